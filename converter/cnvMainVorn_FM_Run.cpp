// The conversion run: its driver, the chain words every step uses, the staff-data deletion and the
// generator step.
#include <algorithm>
#include <iterator>
#include <limits>

#include "Graphics.h"
#include "Jpeg.h"
#include "Streams.h"
#include "StringLists.h"
#include "cnvMainVorn_FM.h"

namespace {

enum TChainSide { csTamsk, csVorn };

struct TChainDef {
    const char* Stem;
    TChainSide Side;
    TClientDataSet* TConvMainFM::*Client;
};

// The chains of CONV_RUN_CHAINS in their order, each with the member its client dataset goes into.
const TChainDef ChainDefs[] = {
#define CONV_CHAIN_DEF(Stem, Side) {#Stem, cs##Side, &TConvMainFM::Stem##CDS},
    CONV_RUN_CHAINS(CONV_CHAIN_DEF)
#undef CONV_CHAIN_DEF
};

// The tables a file must hold to be taken for a database of its kind, in the order they are looked
// for.
const std::vector<std::string> TamskRequiredTables = {
    "STAFF", "STAFF_REF", "STAFF_CARDS", "STAFF_INFO", "REFERENCE", "AREAS_TREE_UNC", "PATTERN_ELM",
    "PATTERN_ELM_DATA", "PATTERN_PIC_CONST", "PATTERN_PIC_DEPEND", "TIME_ZONE_UNCOMMIT",
    "TIME_ZONE_INT_UNCOMMIT", "HOLIDAY_UNCOMMIT", "SHIFT_SCHED_UNCOMMIT", "SHIFT_SCHED_DAYS_UNCOMMIT"};
const std::vector<std::string> VornRequiredTables = {
    "APPOINT_REF", "SUBDIV_REF", "PATTERN_REF", "STAFF_INFO_REF", "STAFF", "STAFF_REF", "STAFF_CARDS",
    "STAFF_INFO_DATA_STR", "PATTERN_ELM", "PATTERN_ELM_DATA", "PATTERN_PIC_CONST", "PATTERN_PIC_DEPEND",
    "TIME_ZONE", "TIME_ZONE_INT", "HOLIDAYS_UNCOMMIT", "WEEK_SCHED_DAYS", "VAR_DAY_SCHED_DAYS",
    "VAR_DAY_SCHED", "WEEK_SCHED", "AREAS_TREE"};

// The employees' data the staff and stop-list steps replace, and what hangs on it; dependants first.
const char* const StaffDataDeletions[] = {
    "delete from STOP_CARDS_DEVICE",
    "delete from AREAS_REACTIONS",
    "delete from AREAS_DEVICES_REACTIONS",
    "delete from AREAS_CONTROLLERS",
    "delete from ACCESS_GROUPS",
    "delete from STAFF_CARDS_AREAS_DEVICE",
    "delete from STAFF_CARDS_AREAS",
    "delete from STAFF_INFO_DATA_BLOB",
    "delete from STAFF_INFO_DATA_STR",
    "delete from STOP_CARDS_DESCRIPTION",
    "delete from STAFF_CARDS",
    "delete from STAFF_REF",
    "delete from STAFF",
};

// The keys the Vorn program draws from GENERAL_GENERATOR: after the run the generator must lie above
// every one of them.
const char* const GeneralKeyMaxima[] = {
    "select Max (ID_STOP_CARDS) as F_MAX from STOP_CARDS_DESCRIPTION",
    "select Max (ID_DATA) as F_MAX from STAFF_INFO_DATA_STR",
    "select Max (ID_CARD) as F_MAX from STAFF_CARDS",
    "select Max (ID_STAFF) as F_MAX from STAFF",
    "select Max (ID_GR_WORK_REGISTER) as F_MAX from GR_WORK_REGISTER",
    "select Max (ID_GR_WORK_DAYS) as F_MAX from GR_WORK_DAYS",
    "select Max (ID_GR_WORK_REFERENCE) as F_MAX from GR_WORK_REFERENCE",
    "select Max (ID_GR_WORK_INTERVALS) as F_MAX from GR_WORK_INTERVALS",
    "select Max (ID_GROUP_WT_MAIN) as F_MAX from GR_WORK_MAIN",
    "select Max (ID_HOLIDAYS) as F_MAX from HOLIDAYS",
    "select Max (ID_REF) as F_MAX from STAFF_INFO_REF",
    "select Max (ID_PATTERN_PIC_CONST) as F_MAX from PATTERN_PIC_CONST",
    "select Max (ID_REF) as F_MAX from PATTERN_REF",
    "select Max (ID_PATTERN_ELM) as F_MAX from PATTERN_ELM",
    "select Max (ID_PATTERN_ELM_DATA) as F_MAX from PATTERN_ELM_DATA",
    "select Max (ID_PATTERN_PIC_DEPEND) as F_MAX from PATTERN_PIC_DEPEND",
    "select Max (ID_REF) as F_MAX from APPOINT_REF",
    "select Max (ID_REF) as F_MAX from SUBDIV_REF",
    "select Max (ID_DAY) as F_MAX from VAR_DAY_SCHED_DAYS",
};

// The margin GENERAL_GENERATOR is left above the largest key when it had fallen behind.
constexpr int64_t GeneralGeneratorMargin = 100;

std::string MessageOf(const std::exception& E)
{
    if (const auto* own = dynamic_cast<const Exception*>(&E)) return own->Message();
    return E.what();
}

}  // namespace

// What the check step needs to know of one database.
struct TConvMainFM::TDatabaseCheck {
    TpQORDatabase* Database;
    const std::vector<std::string>& Required;
    std::string Path;                  // as typed, for the box of a file of another kind
    const char* NotOfKindCaption;
    const char* NotOfKindText;
    const char* OpenErrorText;
};

// ---- the run ----

void TConvMainFM::acConvertExecute(TObject* /*Sender*/)
{
    IConvMainWindow& window = Window();

    // Set-up: the paths are used as typed (a blank may belong to a file name), the password trimmed.
    window.SetCursor(crHourGlass);
    FHeightBeforeRun = window.Height();
    const std::string password = Trim(window.AdminPasswVorn());
    DBTamsk->SetDBName(ConnectString(window.PathDBTamsk()));
    DBTamsk->ConnectParams()->SetPassword(password);
    DBVorn->SetDBName(ConnectString(window.PathDBVorn()));
    DBVorn->ConnectParams()->SetPassword(password);

    // Objects.
    try {
        CreateRunObjects();
    } catch (...) {
        FreeRunObjects();
        window.SetCursor(crDefault);
        throw;
    }
    window.SetEnabled(false);
    FRunFailed = false;

    // From here on the closing step runs in every case. An error that escapes the failure path
    // itself (a message box, a rollback) still counts as a failure and is raised after it.
    std::exception_ptr escaped;
    try {
        if (CheckDatabase({DBTamsk, TamskRequiredTables, window.PathDBTamsk(), ConvMainTexts::CaptionError,
                           ConvMainTexts::NotTamskDatabase, ConvMainTexts::OpenTamskError})) {
            FTableList->Clear();
            if (CheckDatabase({DBVorn, VornRequiredTables, window.PathDBVorn(), ConvMainTexts::CaptionInformation,
                               ConvMainTexts::NotVornDatabase, ConvMainTexts::OpenVornError}))
                ConvertSteps();
        }
    } catch (...) {
        FRunFailed = true;
        escaped = std::current_exception();
    }
    const std::exception_ptr closingError = ClosingStep();
    if (escaped) std::rethrow_exception(escaped);
    if (closingError) std::rethrow_exception(closingError);
}

bool TConvMainFM::CheckDatabase(const TDatabaseCheck& Check)
{
    IConvMainWindow& window = Window();
    std::string openError;
    bool allThere = true;
    try {
        Check.Database->SetConnected(true);
        Check.Database->ListTables(FTableList, false);
        for (const std::string& table : Check.Required) {
            if (FTableList->IndexOf(table) < 0) {
                allThere = false;
                break;
            }
        }
    } catch (const std::exception& E) {
        openError = MessageOf(E);
        window.MessageBox(std::string(Check.OpenErrorText) + "\r\r" + openError, ConvMainTexts::CaptionInformation,
                          MB_OK, mboMainWindow);
        FRunFailed = true;
        return false;
    }
    if (allThere) return true;
    window.MessageBox(std::string(ConvMainTexts::FileText) + "\"" + Check.Path + "\"" + Check.NotOfKindText,
                      Check.NotOfKindCaption, MB_OK | MB_ICONERROR, mboMainWindow);
    FRunFailed = true;
    return false;
}

void TConvMainFM::ConvertSteps()
{
    try {
        pTranUpdateVorn->StartTransaction();
        ActionListOnUpdate = nullptr;
        Window().SetConvertEnabled(false);
        Window().SetEndEnabled(false);

        CopyAreas();
        CopyTimeZones();
        CopyWeekSchedules();
        CopyVarDaySchedules();
        CopySubdivisions();
        CopyAppointments();
        CopyPatterns();
        CopyAdditionalRefs();
        CopySettings();
        CopyHolidays();
        CopyWorkTime();
        CopyRegister();
        DeleteStaffData();
        CopyStaff();
        CopyStopList();
        AdvanceGenerators();
    } catch (const std::exception& E) {
        // The library's errors and the standard ones alike (memory for a huge photograph).
        FailurePath(MessageOf(E));
    }
}

void TConvMainFM::FailurePath(const std::string& Message)
{
    IConvMainWindow& window = Window();
    window.SetFamilyVisible(false);
    window.SetCursor(crDefault);
    // Set before anything below may raise: a failed run must never end with the success message.
    FRunFailed = true;
    window.MessageBox(std::string(ConvMainTexts::ConvertError) + "\r\r" + Message, ConvMainTexts::CaptionError,
                      MB_OK, mboMainWindow);
    // Back to the last commit point reached; what was committed before it stays.
    if (pTranUpdateVorn->Active()) pTranUpdateVorn->RollBack();
}

std::exception_ptr TConvMainFM::ClosingStep()
{
    IConvMainWindow& window = Window();

    // A disconnect that fails must not leave the window disabled: the rest of the step runs, the
    // connection is dropped without further ado, and the first error goes back to the caller.
    std::exception_ptr firstError;
    for (TpQORDatabase* database : {DBTamsk, DBVorn}) {
        try {
            if (database->Connected()) database->SetConnected(false);
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
            if (database->Connected()) database->ForceClose();
        }
    }

    window.SetFamilyVisible(false);
    // However the run ended (a failed staff step leaves the bar shown), the window comes back at
    // the height it had, without the progress bar's row.
    if (window.ProgressVisible()) window.SetProgressVisible(false);
    if (window.Height() != FHeightBeforeRun) window.SetHeight(FHeightBeforeRun);
    FreeRunObjects();
    window.SetCursor(crDefault);
    window.SetEnabled(true);
    if (!FRunFailed) window.MessageBox(ConvMainTexts::ConvertDone, ConvMainTexts::CaptionMessage, MB_OK, mboApplication);
    ActionListOnUpdate = TActionEvent(this, &TConvMainFM::ActionListUpdate);
    window.SetConvertEnabled(true);
    window.SetEndEnabled(true);
    window.ProcessMessages();
    return firstError;
}

// ---- the run's objects ----

void TConvMainFM::BeforeDestruction()
{
    Destroying();
    FreeRunObjects();
    TComponent::BeforeDestruction();
}

void TConvMainFM::CreateRunObjects()
{
    if (FTableList || !FChains.empty() || Q || PhotoJpeg || PhotoStream)
        throw EInvalidOperation("The run's objects exist");
    FTableList = new TStringList();
    FChains.reserve(std::size(ChainDefs));
    for (const TChainDef& def : ChainDefs) {
        // Listed at once, so that a failure halfway still frees what was made.
        TRunChain& chain = FChains.emplace_back(TRunChain{def.Client, nullptr, nullptr});
        const std::string stem = def.Stem;
        chain.Data = new TpQORDataSet(this);
        chain.Data->SetName(stem + "Data");
        chain.Provider = new TDataSetProvider(this);
        chain.Provider->SetName(stem + "Prov");
        TClientDataSet*& client = this->*def.Client;
        client = new TClientDataSet(this);
        client->SetName(stem + "CDS");

        chain.Data->SetDatabase(def.Side == csTamsk ? DBTamsk : DBVorn);
        // Texts are copied as stored: a trailing blank belongs to a name (two schemes that differ
        // by it get a reference each), and to a pattern's data, which is compared exactly.
        TpQORDsOptions options = chain.Data->Options();
        options.Exclude(poTrimCharFields);
        chain.Data->SetOptions(options);
        chain.Provider->SetDataSet(chain.Data);
        client->SetProviderName(chain.Provider->Name());
        chain.Provider->SetOptions(TProviderOptions{poAllowCommandText});
    }
    Q = new TpQORQuery(nullptr);
    Q->SetDatabase(DBVorn);
    Q->SetTransaction(pTranUpdateVorn);
    PhotoJpeg = new TJPEGImage();
    PhotoStream = new TMemoryStream();
}

void TConvMainFM::FreeRunObjects()
{
    FreeAndNil(FTableList);
    auto freeChain = [this](TRunChain& Chain) {
        FreeAndNil(this->*Chain.Client);
        FreeAndNil(Chain.Data);
        FreeAndNil(Chain.Provider);
    };
    // The work chains and the key maps of steps 4 to 15 first, the areas after them, the staff
    // chains last.
    for (size_t i = 1; i < FChains.size() && i < 20; ++i) freeChain(FChains[i]);
    if (!FChains.empty()) freeChain(FChains[0]);
    for (size_t i = 20; i < FChains.size(); ++i) freeChain(FChains[i]);
    FChains.clear();
    if (Q) Q->Close();
    FreeAndNil(Q);
    FreeAndNil(PhotoJpeg);
    FreeAndNil(PhotoStream);
    FreeAndNil(PhotoBitmap);
    FreeAndNil(PhotoResampled);
}

// ---- the chain words ----

void TConvMainFM::GiveText(TClientDataSet* Chain, const std::string& SQL) { Chain->SetCommandText(SQL); }

void TConvMainFM::OpenChain(TClientDataSet* Chain) { Chain->Open(); }

void TConvMainFM::OpenOn(TClientDataSet* Chain, const std::string& SQL)
{
    GiveText(Chain, SQL);
    OpenChain(Chain);
}

void TConvMainFM::ApplyChain(TClientDataSet* Chain)
{
    if (Chain->ApplyUpdates(-1) == 0) return;
    for (const std::string& message : Chain->UpdateErrors())
        if (!message.empty()) throw EDatabaseError(message);
    DatabaseError("Changes could not be applied", Chain);
}

void TConvMainFM::CloseAndClear(TClientDataSet* Chain)
{
    Chain->Close();
    Chain->Fields()->Clear();
    Chain->FieldDefs()->Clear();
}

void TConvMainFM::OpenWithKeyMap(TClientDataSet* Chain, const std::string& SQL, const std::string& Column)
{
    GiveText(Chain, SQL);
    Chain->FieldDefs()->Update();
    for (int i = 0; i < Chain->FieldDefs()->Count(); ++i) Chain->FieldDefs()->Items(i)->CreateField(Chain);
    auto* keyMap = new TIntegerField(Chain);
    keyMap->SetFieldName(Column);
    keyMap->SetFieldKind(fkInternalCalc);
    keyMap->SetDataSet(Chain);
    keyMap->SetName(Chain->Name() + Column);
    Chain->FieldDefs()->Add(Column, ftInteger, 0, false);
    OpenChain(Chain);
}

void TConvMainFM::RunOnQ(const std::vector<std::string>& Lines)
{
    Q->SQL()->Clear();
    for (const std::string& line : Lines) Q->SQL()->Add(line);
    Q->ExecQuery();
}

void TConvMainFM::CommitPoint() { pTranUpdateVorn->CommitRetaining(); }

int32_t TConvMainFM::ReadKeyMaximum(const std::string& SQL)
{
    OpenOn(TempVornCDS, SQL);
    const int32_t maximum = IntegerOf(TempVornCDS, "F_MAX");
    CloseAndClear(TempVornCDS);
    return maximum;
}

// ---- reading and copying columns ----

int32_t IntegerOf(TDataSet* Chain, const std::string& Column) { return Chain->FieldByName(Column)->AsInteger(); }

std::string TextOf(TDataSet* Chain, const std::string& Column) { return Chain->FieldByName(Column)->AsString(); }

void CopyInteger(TDataSet* Target, TDataSet* Source, const std::string& Column)
{
    Target->FieldByName(Column)->SetAsInteger(IntegerOf(Source, Column));
}

void CopyText(TDataSet* Target, TDataSet* Source, const std::string& Column)
{
    Target->FieldByName(Column)->SetAsString(TextOf(Source, Column));
}

void CopyValue(TDataSet* Target, TDataSet* Source, const std::string& Column)
{
    Target->FieldByName(Column)->SetValue(Source->FieldByName(Column)->Value());
}

void SetKey(TDataSet* Map, const std::string& Column, int32_t Key)
{
    Map->Edit();
    Map->FieldByName(Column)->SetAsInteger(Key);
    Map->Post();
}

int32_t TConvMainFM::AdvanceGenerator(const std::string& GeneratorName, int32_t Step)
{
    const int64_t value = DBVorn->Gen_Id(GeneratorName, Step, nullptr);
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        throw ERangeError("Range check error");
    return static_cast<int32_t>(value);
}

// ---- steps 16 and 19 ----

void TConvMainFM::DeleteStaffData()
{
    for (const char* statement : StaffDataDeletions) RunOnQ(statement);
    CommitPoint();
}

void TConvMainFM::AdvanceGenerators()
{
    const int32_t current = AdvanceGenerator("GENERAL_GENERATOR", 0);
    int32_t largest = current;
    for (const char* select : GeneralKeyMaxima) largest = std::max(largest, ReadKeyMaximum(select));
    if (current < largest) {
        // Both values are 32-bit, their distance and the margin need not be.
        const int64_t step = int64_t{largest} - current + GeneralGeneratorMargin;
        if (step > std::numeric_limits<int32_t>::max()) throw ERangeError("Range check error");
        AdvanceGenerator("GENERAL_GENERATOR", static_cast<int32_t>(step));
    }

    // The staff-reference generator grows by the largest key from wherever it stood.
    AdvanceGenerator("GEN_STAFF_REF_ID", ReadKeyMaximum("select Max (ID_STAFF_REF) as F_MAX from STAFF_REF"));

    pTranUpdateVorn->Commit();
}
