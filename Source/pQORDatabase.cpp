/*
 * Adds registry aliases, schema-cache files, loss detection and events to the inherited connection
 * and transaction components. Connect and Disconnect wrap the inherited steps: a hook may cancel
 * the attach, cache files are loaded after it, and a probe of the server precedes the detach. A
 * failed probe leads from CheckConnectionAlive to DoLostConnect, which may clear the handles
 * locally and enable a timer whose ticks retry the connect. Transactions look up their database at
 * run time and raise its events around their own. The terminate procedures are process-wide,
 * guarded by one mutex and asked before the event loop is told to quit.
 */
#include "pQORDatabase.h"

#include <ibase.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <vector>

#include "EventLoop.h"
#include "Filer.h"
#include "QORQuery.h"
#include "pQORCacheQueries.h"
#include "pQORDataInfo.h"
#include "RegUtils.h"
#include "StdFuncs.h"

namespace {

// Stands for no named parameter set: the constructor's value, the declared property default, and
// the one name SetUserKindTransaction does not look up.
const char* const NoUserKind = "NoUserKind";

// Connection parameters kept per alias below HKEY_CURRENT_USER, in this order.
const std::vector<std::string>& AliasValueNames()
{
    // WriteAliasParams pushes its values in this order and ReadAliasParams picks the setter by
    // index, so a name added or moved here needs the same change in the index constants,
    // AliasDPBCodes and both methods.
    static const std::vector<std::string> names = {"Database Name", "user_name", "lc_ctype", "sql_role_name",
                                                   "SQL_DIALECT"};
    return names;
}
constexpr int AliasDatabaseName = 0;
constexpr int AliasDialect = 4;
// The DBParams lines of alias values 1 to 3.
constexpr int AliasDPBCodes[] = {isc_dpb_user_name, isc_dpb_lc_ctype, isc_dpb_sql_role_name};

std::vector<std::string> AliasKeyPath(const std::string& AliasName)
{
    return {"Software", "QORC_Software", "Aliases", AliasName};
}

// ReadUserKindParams searches below this key and then reads through a path spelled out again
// there. The two spellings must stay identical, or a kind would be found but its Params would not.
const char* const TransactionKindsKey = "Software\\QORC_Software\\Transation Kinds";

constexpr uint32_t DefaultRestoreInterval = 30000;

std::vector<TTerminateProc>& TerminateProcs()
{
    // A function-local static is built on first use, so procedures can be registered even while
    // other static objects are still being initialized.
    static std::vector<TTerminateProc> procs;
    return procs;
}

std::mutex& TerminateProcsLock()
{
    static std::mutex lock;
    return lock;
}

void ShowErrorMessage(const std::string& Text)
{
    if (ShowErrorMessageProc)
        ShowErrorMessageProc(Text);
    else
        std::fprintf(stderr, "%s\n", Text.c_str());
}

// Row 1 of a registry value list says whether the value of column Index was read.
bool RegistryValueRead(const Variant& Values, int Index)
{
    const Variant read = VarArrayGet(Values, {1, Index});
    // Anything but a boolean true counts as not read.
    return read.Type() == varBoolean && read.AsBoolean();
}

}  // namespace

std::string QORLibraryVersion() { return "6.45.0"; }

void AddTerminateProc(TTerminateProc Proc)
{
    // Null is turned away here because CallTerminateProcs calls each entry without a test.
    // Duplicates are kept: a procedure added twice is asked twice.
    if (!Proc) return;
    std::lock_guard<std::mutex> guard(TerminateProcsLock());
    TerminateProcs().push_back(Proc);
}

void RemoveTerminateProc(TTerminateProc Proc)
{
    std::lock_guard<std::mutex> guard(TerminateProcsLock());
    auto& procs = TerminateProcs();
    // Removes every registration of Proc, however often it was added; an unknown one changes
    // nothing.
    procs.erase(std::remove(procs.begin(), procs.end(), Proc), procs.end());
}

bool CallTerminateProcs()
{
    // The procedures run on a copy, outside the lock. One that adds or removes procedures would
    // otherwise lock the non-recursive mutex a second time on the same thread. Such changes count
    // from the next call on.
    std::vector<TTerminateProc> procs;
    {
        std::lock_guard<std::mutex> guard(TerminateProcsLock());
        procs = TerminateProcs();
    }
    // Asks in order of registration and stops at the first refusal, so later procedures may not be
    // called at all.
    return std::all_of(procs.begin(), procs.end(), [](TTerminateProc proc) { return proc(); });
}

// =============================================================================================
// TpQORDatabase

TpQORDatabase::TpQORDatabase(TComponent* AOwner)
    : TQORDatabase(AOwner), FCacheSchemaOptions(new TCacheSchemaOptions)
{
}

TpQORDatabase::~TpQORDatabase() = default;

void TpQORDatabase::DeclareProperties(TClassProperties<TpQORDatabase>& P)
{
    // Not stored with the form: the text is computed from the library version and the setter
    // ignores its argument.
    P.Property("About", &TpQORDatabase::About, &TpQORDatabase::SetAbout).Stored(false);
    P.Property("AliasName", &TpQORDatabase::AliasName, &TpQORDatabase::SetAliasName);
    P.Property("CacheSchemaOptions", &TpQORDatabase::CacheSchemaOptions);
    P.Property("SaveAliasParamsAfterConnect", &TpQORDatabase::SaveAliasParamsAfterConnect,
               &TpQORDatabase::SetSaveAliasParamsAfterConnect, true);
    P.Property("WaitForRestoreConnect", &TpQORDatabase::WaitForRestoreConnect,
               &TpQORDatabase::SetWaitForRestoreConnect, DefaultRestoreInterval);
}

void TpQORDatabase::DefineProperties(TFiler* Filer)
{
    TQORDatabase::DefineProperties(Filer);
    // With no writer and a false last argument, the old name is accepted when reading but not
    // written back.
    Filer->DefineProperty("SaveDBParams", TReaderProc(this, &TpQORDatabase::ReadSaveDBParams), TWriterProc(),
                          false);
}

void TpQORDatabase::ReadSaveDBParams(TReader* Reader) { FSaveAliasParamsAfterConnect = Reader->ReadBoolean(); }

std::string TpQORDatabase::About() const { return QORLibraryVersion() + " Release"; }

// ---------------------------------------------------------------------------------------------
// Connect and disconnect

void TpQORDatabase::Connect()
{
    if (Connected()) return;
    bool doConnect = true;
    // The handler runs before the attach, so it can still edit the parameters in DBParams. Without
    // a handler doConnect stays true.
    if (BeforeConnect) BeforeConnect(this, DBParams(), doConnect);
    // A cancel returns without an exception, so a caller has to test Connected() afterwards, as
    // RestoreConnectTick does.
    if (!doConnect) return;
    TQORDatabase::Connect();
    const TCacheSchemaOptions& cache = *FCacheSchemaOptions;
    if (cache.AutoLoadFromFile() && !ComponentState().Contains(csDesigning) && FileExists(cache.LocalCacheFile()))
        LoadSchemaCache(cache.LocalCacheFile(), cache.ValidateAfterLoad());
    // An exception from the inherited Connect skips this line, so parameters that failed to
    // connect do not overwrite the alias.
    if (FSaveAliasParamsAfterConnect && !FAliasName.empty()) SaveAliasParams();
}

void TpQORDatabase::Disconnect(bool Force)
{
    if (FCacheSchemaOptions->AutoSaveToFile() && !ComponentState().Contains(csDesigning))
        SaveSchemaCache(FCacheSchemaOptions->LocalCacheFile());
    // The probe comes first so that the inherited disconnect runs only against a server that
    // answers. When it fails, DoLostConnect has already dealt with the connection and the
    // inherited step is skipped, whatever Force says.
    if (Connected() && CheckConnectionAlive(lcaDropConnection)) TQORDatabase::Disconnect(Force);
}

bool TpQORDatabase::LoadSchemaCache(const std::string& FileName, bool Validate)
{
    bool loaded = false;
    if (TpQORTableInfoCollect* tables = TableInfoCollect()) {
        loaded = tables->LoadFromFile(FileName);
        tables->SetValidateAfterLoad(Validate);
    }
    if (TpDataSetInfoCollect* dataSets = DataSetInfoCollect()) {
        // For a FileName of base.tbl the three files are base.tbl, base.dt and base.err.
        // SaveSchemaCache derives the same names, so both methods must change together.
        dataSets->LoadFromFile(ChangeFileExt(FileName, ".dt"));
        dataSets->SetValidateAfterLoad(Validate);
    }
    if (TpErrorMessagesCollect* messages = ErrorMessagesCollect()) messages->LoadFromFile(ChangeFileExt(FileName, ".err"));
    return loaded;
}

void TpQORDatabase::SaveSchemaCache(const std::string& FileName)
{
    if (TpQORTableInfoCollect* tables = TableInfoCollect()) tables->SaveToFile(FileName);
    if (TpDataSetInfoCollect* dataSets = DataSetInfoCollect()) dataSets->SaveToFile(ChangeFileExt(FileName, ".dt"));
    if (TpErrorMessagesCollect* messages = ErrorMessagesCollect()) messages->SaveToFile(ChangeFileExt(FileName, ".err"));
}

// ---------------------------------------------------------------------------------------------
// Lost connection

bool TpQORDatabase::CheckConnectionAlive(TOnLostConnectActions DefaultAction)
{
    if (!Connected()) return false;
    try {
        // Only the round trip matters; the answer is thrown away. An EQORError is taken as a lost
        // connection, while other exceptions go on to the caller.
        GetBaseLevel();
        return true;
    } catch (EQORError& E) {
        // A local copy: the handler may change it for DoLostConnect, but the caller learns only
        // that the result is false.
        TOnLostConnectActions actions = DefaultAction;
        DoLostConnect(E, actions);
        return false;
    }
}

void TpQORDatabase::DoLostConnect(EQORError& E, TOnLostConnectActions& Actions)
{
    // The handler runs before anything is dropped, and the switch acts on the value it leaves in
    // Actions, not on the one passed in.
    if (OnLostConnect) OnLostConnect(this, E, Actions);
    switch (Actions) {
    case lcaQuitApplication:
        // The drop comes before the question to the terminate procedures, so if one refuses, the
        // program goes on without the connection.
        DropLostConnection();
        QuitApplication();
        break;
    case lcaDropConnection:
        DropLostConnection();
        break;
    case lcaDropAndRestore:
        DropLostConnection();
        // Without a timer, that is with WaitForRestoreConnect at 0, this action amounts to
        // lcaDropConnection.
        if (FRestoreTimer) FRestoreTimer->SetEnabled(true);
        break;
    case lcaKeepConnection:
        break;
    }
}

// Clears the attachment handle, then the statements, then the transactions. Each query and
// transaction has its own try blocks, so one that fails does not keep the others from being
// released.
void TpQORDatabase::DropLostConnection()
{
    *Handle() = 0;
    for (int index = 0; index < SQLObjectCount(); ++index) {
        TQORBase* link = SQLObjects(index);
        // Only links owned by a TQORQuery have a statement to release here; empty slots and other
        // owners are passed over.
        auto* query = link ? dynamic_cast<TQORQuery*>(link->Owner()) : nullptr;
        if (!query) continue;
        try {
            // The server statement went with the attachment, but the client library still holds
            // its record of it: one left there with an open cursor crashes the library when the
            // program ends. Freeing it fails on the dead attachment, and that answer is ignored.
            query->FreeHandle();
        } catch (...) {
        }
        // A separate try block, so this runs even when the release above threw. The handle is
        // zeroed by hand because a failed release may have left it set, and closing the query
        // should not use the dead statement.
        try {
            *query->Handle() = 0;
            query->Close();
            query->FreeHandle();
        } catch (...) {
        }
    }
    for (int index = 0; index < TransactionCount(); ++index) {
        TQORTransaction* transaction = Transactions(index);
        if (!transaction || !transaction->Active()) continue;
        try {
            // A shared handle is ended without a server call.
            transaction->SetSharedHandle(true);
            // TACommit sends nothing to the server here, so pending work is not made permanent by
            // it. A TpQORTransaction still raises its end events, and an exception from their
            // handlers is swallowed.
            transaction->EndTransaction(TACommit, true);
        } catch (...) {
        }
    }
}

void TpQORDatabase::QuitApplication()
{
    if (CallTerminateProcs()) TEventLoop::Current().Quit(0);
}

// ---------------------------------------------------------------------------------------------
// Reconnect timer

uint32_t TpQORDatabase::WaitForRestoreConnect() const { return FRestoreTimer ? FRestoreTimer->Interval() : 0; }

void TpQORDatabase::SetWaitForRestoreConnect(uint32_t Value)
{
    if (Value == 0) {
        FreeAndNil(FRestoreTimer);
        return;
    }
    if (!FRestoreTimer) {
        FRestoreTimer = new TQORTimer(this);
        // Setting an interval only prepares the timer; it stays off until DoLostConnect enables it
        // for lcaDropAndRestore.
        FRestoreTimer->SetEnabled(false);
        FRestoreTimer->SetInterval(DefaultRestoreInterval);
        FRestoreTimer->SetOnTimer(TNotifyEvent(this, &TpQORDatabase::RestoreConnectTick));
    }
    // Applies to a new and to an existing timer alike; whether an existing one is enabled is not
    // touched here.
    FRestoreTimer->SetInterval(Value);
}

void TpQORDatabase::RestoreConnectTick(TObject* /*Sender*/)
{
    if (Connected()) return;
    // Starts as lcaKeepConnection, so without a handler a failed attempt is passed over and the
    // next tick tries again.
    TOnLostConnectActions actions = lcaKeepConnection;
    try {
        SetConnected(true);
    } catch (EQORError& E) {
        DoErrorRestoreConnect(E, actions);
        return;
    }
    // A connect cancelled by BeforeConnect is no reconnect: the timer goes on.
    if (!Connected()) return;
    // Tested because this method is public and may be called without a timer. Stopping comes
    // before the event, so a handler that enables the timer again is not overruled.
    if (FRestoreTimer) FRestoreTimer->SetEnabled(false);
    DoAfterRestoreConnect();
}

void TpQORDatabase::DoErrorRestoreConnect(EQORError& E, TOnLostConnectActions& Actions)
{
    if (OnErrorRestoreConnect) OnErrorRestoreConnect(this, E, Actions);
    // Only quitting has an effect here. The other actions are ignored, as there is no connection
    // to drop, and the timer goes on trying.
    if (Actions != lcaQuitApplication) return;
    ShowErrorMessage(E.Message());
    QuitApplication();
}

void TpQORDatabase::DoAfterRestoreConnect()
{
    if (AfterRestoreConnect) AfterRestoreConnect(this);
}

void TpQORDatabase::Notification(TComponent* AComponent, TOperation Operation)
{
    TQORDatabase::Notification(AComponent, Operation);
    // The pointer must not outlive the timer: the methods here take a non-null FRestoreTimer as
    // usable.
    if (Operation == opRemove && AComponent == FRestoreTimer) FRestoreTimer = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Alias values in the registry

void TpQORDatabase::SetAliasName(const std::string& Value)
{
    // A new alias replaces connection parameters, hence the check for an open connection; it is
    // skipped while a form is loading.
    if (!ComponentState().Contains(csLoading)) CheckInactive();
    FAliasName = Value;
    // Clearing the name keeps the parameters applied earlier.
    if (!Value.empty()) ReadAliasParams();
}

void TpQORDatabase::ReadAliasParams()
{
    if (FAliasName.empty()) return;
    Variant values;
    ReadUserRegistryValues(AliasKeyPath(FAliasName), AliasValueNames(), values);
    if (!values.IsArray()) return;
    for (int index = 0; index < static_cast<int>(AliasValueNames().size()); ++index) {
        // A value absent from the key leaves its parameter alone: a key holding only "Database
        // Name" changes nothing but DBName.
        if (!RegistryValueRead(values, index)) continue;
        // Row 0 holds the values. Index 2, for example, is "lc_ctype" and goes to
        // AliasDPBCodes[1], isc_dpb_lc_ctype.
        const Variant value = VarArrayGet(values, {0, index});
        if (index == AliasDatabaseName)
            SetDBName(value.AsString());
        else if (index == AliasDialect)
            SetSQLDialect(value.AsInteger());
        else
            SetDBParamByCode(AliasDPBCodes[index - 1], value.AsString());
    }
}

// Connect saves through this virtual method, so a derived class can change what is saved, while
// WriteAliasParams remains the plain registry writer.
void TpQORDatabase::SaveAliasParams() { WriteAliasParams(); }

void TpQORDatabase::WriteAliasParams()
{
    if (FAliasName.empty()) return;
    std::vector<Variant> values;
    values.emplace_back(DBName());
    for (int code : AliasDPBCodes) values.emplace_back(GetDBParamByCode(code));
    // Stored as text like the others; dialect 3 becomes "3", and ReadAliasParams turns it back
    // with AsInteger.
    values.emplace_back(IntToStr(SQLDialect()));
    WriteUserRegistryValues(AliasKeyPath(FAliasName), AliasValueNames(), values);
}

// ---------------------------------------------------------------------------------------------
// Table list

void TpQORDatabase::ListTables(TStrings* List, bool WithSystem)
{
    CheckActive();
    TQORQuery* query = AcquirePooledQuery(
        InternalTransaction(),
        "Select RDB$RELATION_NAME from RDB$RELATIONS where RDB$VIEW_BLR is NULL @SYS ORDER BY RDB$RELATION_NAME");
    // Raised before the list is touched, so the caller's list keeps its old content in this case.
    if (!query) RaiseClientError(22, {ComponentFullName(this)});
    List->Clear();
    // Paired with the EndUpdate in EndTableList, which both the normal and the failing path reach.
    List->BeginUpdate();
    try {
        // The query comes from a pool, so it is closed and given its options here instead of
        // relying on how its last user left it.
        query->Close();
        query->SetOptions(TpQORQueryOptions{qoStartTransaction, qoTrimCharFields});
        // @SYS is replaced by a piece of SQL, not by a value: without system tables the condition
        // reads "RDB$VIEW_BLR is NULL and RDB$SYSTEM_FLAG = 0".
        query->ParamByName("@SYS")->SetAsString(WithSystem ? "" : "and RDB$SYSTEM_FLAG = 0");
        query->ExecQuery();
        while (!query->Eof()) {
            // The system tables keep names as blank-padded CHAR; the padding must go or the names
            // would not compare equal to plain ones.
            List->Add(TrimRight(query->GetFields(0)->GetAsString()));
            query->Next();
        }
    } catch (...) {
        try {
            EndTableList(List, query);
        } catch (...) {
            // The first failure is the one to report.
        }
        throw;
    }
    // Outside the try block, so the clean-up does not run twice. On this path its own failure does
    // reach the caller.
    EndTableList(List, query);
}

// Ends the table list, also after a failure: the internal transaction is committed, then the
// list's change handlers run, then the statement is given back.
void TpQORDatabase::EndTableList(TStrings* List, TQORQuery* Query)
{
    // Every step runs; the first failure is the one reported.
    std::exception_ptr failure;
    auto step = [&failure](auto&& Action) {
        try {
            Action();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    };
    step([&] {
        if (InternalTransaction()->Active()) InternalTransaction()->Commit();
    });
    step([&] { List->EndUpdate(); });
    step([&] { ReleasePooledQuery(Query); });
    // Thrown only now, so a failing commit or change handler cannot keep the query from going back
    // to the pool.
    if (failure) std::rethrow_exception(failure);
}

// =============================================================================================
// TpQORTransaction

TpQORTransaction::TpQORTransaction(TComponent* AOwner) : TQORTransaction(AOwner), FUserKindTransaction(NoUserKind)
{
}

void TpQORTransaction::DeclareProperties(TClassProperties<TpQORTransaction>& P)
{
    P.Property("About", &TpQORTransaction::About, &TpQORTransaction::SetAbout).Stored(false);
    P.Property("TPBMode", &TpQORTransaction::TPBMode, &TpQORTransaction::SetTPBMode, tpbReadCommitted);
    // The lines matter only without a preset mode, which rewrites them at every start.
    P.Property("TRParams", &TpQORTransaction::TRParams).Stored([](TpQORTransaction& Transaction) {
        return Transaction.TPBMode() == tpbDefault;
    });
    P.Property("UserKindTransaction", &TpQORTransaction::UserKindTransaction,
               &TpQORTransaction::SetUserKindTransaction, std::string(NoUserKind));
}

std::string TpQORTransaction::About() const { return QORLibraryVersion(); }

void TpQORTransaction::StartTransaction()
{
    if (Active()) return;
    // The preset is written before the events, so a BeforeStart handler can still adjust TRParams
    // for this start. Unless the mode is tpbDefault, the next start overwrites that change.
    ApplyTPBMode();
    // Null when DefaultDatabase is not a TpQORDatabase; then only the transaction's own events are
    // raised.
    if (TpQORDatabase* database = ExtendedDatabase(); database && database->BeforeStartTransaction)
        database->BeforeStartTransaction(this);
    if (BeforeStart) BeforeStart(this);
    TQORTransaction::StartTransaction();
    if (AfterStart) AfterStart(this);
    // Looked up again instead of reusing the first result, since a handler may have changed
    // DefaultDatabase meanwhile. An exception from the start skips both After events.
    if (TpQORDatabase* database = ExtendedDatabase(); database && database->AfterStartTransaction)
        database->AfterStartTransaction(this);
}

void TpQORTransaction::ApplyTPBMode()
{
    if (FTPBMode == tpbDefault) return;
    TStrings* lines = TRParams();
    lines->BeginUpdate();
    try {
        lines->Clear();
        lines->Add("write");
        // With nowait a lock conflict fails at once instead of blocking until the other
        // transaction ends.
        lines->Add("isc_tpb_nowait");
        // The server refuses "rec_version" without read committed: repeatable read names its
        // isolation instead.
        if (FTPBMode == tpbReadCommitted) {
            // Read committed thus yields write, isc_tpb_nowait, rec_version, read_committed;
            // repeatable read yields write, isc_tpb_nowait, concurrency.
            lines->Add("rec_version");
            lines->Add("read_committed");
        } else {
            lines->Add("concurrency");
        }
    } catch (...) {
        lines->EndUpdate();
        throw;
    }
    lines->EndUpdate();
}

void TpQORTransaction::EndTransaction(TTransactionAction Action, bool Force)
{
    // Unlike StartTransaction there is no test of Active(), so the Before events are raised on
    // every call.
    if (TpQORDatabase* database = ExtendedDatabase(); database && database->BeforeEndTransaction)
        database->BeforeEndTransaction(this, Action, Force);
    if (BeforeEnd) BeforeEnd(this, Action, Force);
    TQORTransaction::EndTransaction(Action, Force);
    // Reached only when the inherited end did not throw, so an After event means that the call
    // returned normally.
    if (AfterEnd) AfterEnd(this, Action, Force);
    if (TpQORDatabase* database = ExtendedDatabase(); database && database->AfterEndTransaction)
        database->AfterEndTransaction(this, Action, Force);
}

void TpQORTransaction::NotifySQLExecute(TQORQuery* Query, int Kind)
{
    TQORTransaction::NotifySQLExecute(Query, Kind);
    // Other kinds get the inherited handling alone. The sender passed on is the query, not the
    // transaction.
    if (Kind == 0 && BeforeSQLExecute)
        BeforeSQLExecute(Query, Query->SQLType());
    else if (Kind == 1 && AfterSQLExecute)
        AfterSQLExecute(Query, Query->SQLType());
}

void TpQORTransaction::SetUserKindTransaction(const std::string& Value)
{
    FUserKindTransaction = Value;
    const TComponentState state = ComponentState();
    // While a form loads, its stored parameters must win, so the registry is read only when the
    // name is set afterwards in the designer.
    if (state.Contains(csDesigning) && !state.Contains(csLoading) && Value != NoUserKind) ReadUserKindParams(Value);
}

void TpQORTransaction::ReadUserKindParams(const std::string& Name)
{
    // The kind's name is a value inside the subkey, not the subkey's own name, hence the search.
    // An unknown name leaves mode and parameters as they were.
    const std::string kindKey = FindRegistrySubKeyByValue(TransactionKindsKey, "Name", Name);
    if (kindKey.empty()) return;
    Variant values;
    ReadUserRegistryValues({"Software", "QORC_Software", "Transation Kinds", kindKey}, {"Params"}, values);
    if (!values.IsArray() || !RegistryValueRead(values, 0)) return;
    // Needed for the text to last: under a preset mode ApplyTPBMode would replace it at the next
    // start. tpbDefault also makes the TRParams property stored with the form.
    FTPBMode = tpbDefault;
    TRParams()->SetText(VarArrayGet(values, {0, 0}).AsString());
}
