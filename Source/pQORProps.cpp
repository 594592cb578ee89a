#include "pQORProps.h"

#include <ibase.h>

#include <filesystem>
#include <system_error>

#include "CodePage.h"
#include "Filer.h"
#include "QORDatabase.h"
#include "StrUtil.h"
#include "qor.h"

// ---------------------------------------------------------------------------------------------
// TDBParams

TDBParams::TDBParams(TPersistent* AOwner) : FOwner(AOwner) {}

void TDBParams::DefineProperties(TFiler* Filer)
{
    // Replaces the platform's own line streaming of string lists.
    Filer->DefineProperty("Strings", TReaderProc(this, &TDBParams::ReadStrings),
                          TWriterProc(this, &TDBParams::WriteStrings), HasStoredLines(Filer->Ancestor()));
}

bool TDBParams::HasStoredLines(TPersistent* Ancestor) const
{
    if (const auto* ancestorLines = dynamic_cast<const TStrings*>(Ancestor)) return !Equals(ancestorLines);
    return Count() > 0;
}

std::vector<std::string> TDBParams::StoredLines() const
{
    int passwordLine = -1;
    const auto* database = dynamic_cast<const TQORDatabase*>(FOwner);
    if (database && database->DesignDBOptions().Contains(ddoNotSavePassword))
        passwordLine = database->IndexOfDPBParam(DpbNames[isc_dpb_password]);
    // The password line is skipped rather than taken out and put back, so writing a form never
    // counts as a change of the lines of a live connection.
    std::vector<std::string> lines;
    for (int index = 0; index < Count(); ++index)
        if (index != passwordLine) lines.push_back(Strings(index));
    return lines;
}

void TDBParams::ReadStrings(TReader* Reader)
{
    Reader->ReadListBegin();
    BeginUpdate();
    try {
        Clear();
        while (!Reader->EndOfList()) Add(Reader->ReadString());
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
    Reader->ReadListEnd();
}

void TDBParams::WriteStrings(TWriter* Writer)
{
    Writer->WriteListBegin();
    for (const std::string& line : StoredLines()) Writer->WriteString(line);
    Writer->WriteListEnd();
}

// ---------------------------------------------------------------------------------------------
// TConnectParams

std::string TConnectParams::GetParam(int DPBCode) const
{
    const auto* database = dynamic_cast<const TQORDatabase*>(FOwner);
    return database ? database->GetDBParamByCode(DPBCode) : std::string();
}

void TConnectParams::SetParam(int DPBCode, const std::string& Value)
{
    if (auto* database = dynamic_cast<TQORDatabase*>(FOwner)) database->SetDBParamByCode(DPBCode, Value);
}

std::string TConnectParams::UserName() const { return GetParam(isc_dpb_user_name); }

void TConnectParams::SetUserName(const std::string& Value) { SetParam(isc_dpb_user_name, Value); }

std::string TConnectParams::RoleName() const { return GetParam(isc_dpb_sql_role_name); }

void TConnectParams::SetRoleName(const std::string& Value) { SetParam(isc_dpb_sql_role_name, Value); }

std::string TConnectParams::Password() const { return GetParam(isc_dpb_password); }

void TConnectParams::SetPassword(const std::string& Value) { SetParam(isc_dpb_password, Value); }

std::string TConnectParams::CharSet() const { return GetParam(isc_dpb_lc_ctype); }

void TConnectParams::SetCharSet(const std::string& Value) { SetParam(isc_dpb_lc_ctype, UpperASCII(Value)); }

// ---------------------------------------------------------------------------------------------
// TBlobSwapSupport

namespace {

const char* const AppPathMacro = "{APP_PATH}";
constexpr size_t AppPathMacroLength = 10;

}  // namespace

void TBlobSwapSupport::DeclareProperties(TClassProperties<TBlobSwapSupport>& P)
{
    P.Property("Active", &TBlobSwapSupport::Active, &TBlobSwapSupport::SetActive, false);
    P.Property("SwapDir", &TBlobSwapSupport::SwapDir, &TBlobSwapSupport::SetSwapDir)
        .Stored([](TBlobSwapSupport& Support) { return Support.SwapDir() != AppPathMacro; });
    P.Property("MinBlobSizeToSwap", &TBlobSwapSupport::MinBlobSizeToSwap, &TBlobSwapSupport::SetMinBlobSizeToSwap,
               0);
}

void TBlobSwapSupport::Assign(TPersistent* Source)
{
    if (auto* support = dynamic_cast<TBlobSwapSupport*>(Source)) {
        FActive = support->FActive;
        FSwapDir = support->FSwapDir;
        FMinBlobSizeToSwap = support->FMinBlobSizeToSwap;
        return;
    }
    TPersistent::Assign(Source);
}

std::string TBlobSwapSupport::ActualSwapDir() const
{
    if (!FActive) return std::string();
    std::string folder = FSwapDir;
    if (UpperASCII(folder.substr(0, AppPathMacroLength)) == AppPathMacro)
        folder = ApplicationFolder() + folder.substr(AppPathMacroLength);
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

std::string ApplicationFolder()
{
    std::error_code failure;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failure);
    if (failure) return std::string();
    std::string folder = Utf8ToAnsi(program.parent_path().string());
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}
