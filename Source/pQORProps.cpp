#include "pQORProps.h"

#include <ibase.h>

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
