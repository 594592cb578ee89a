/*
 * Manages connections to an InterBase or Firebird server, the transactions that span one or more
 * connections, and the links through which other objects use both. Connecting builds a parameter
 * block from text lines, attaches, then reads dialect, character set and clock from the server;
 * starting a transaction passes one entry per connection to a single client call. Connections and
 * transactions list each other, and links store their index in each owner's list, so registration
 * has to be undone on both sides. Disconnecting ends the transactions before it detaches. Teardown
 * happens in BeforeDestruction, and connections still listed when the program ends are closed
 * then.
 */
#include "QORDatabase.h"

#include <fpu_control.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <limits>
#include <mutex>

#include "CodePage.h"
#include "IBBlobFilter.h"
#include "QORConsts.h"
#include "QORQuery.h"
#include "StdFuncs.h"
#include "StrUtil.h"
#include "pQORCacheQueries.h"
#include "pQOREventLists.h"
#include "qor.h"

namespace {

// Texts of failures in the disconnect handlers (the "while destroyed" one of BeforeDisconnect is
// SBeforeDisconnectOnDestroyError).
const char* const SBeforeDisconnectError = "Error of %s.BeforeDisconnect. %s";
const char* const SAfterDisconnectOnDestroyError =
    "Error of %s.AfterDisconnect. Probably you are trying to get access to destroyed components. %s";
const char* const SAfterDisconnectError = "Error of %s.AfterDisconnect. %s";

constexpr short DBInfoBufferLength = 512;
constexpr short VersionInfoBufferLength = 1024;
constexpr short TransactionInfoBufferLength = 32;
// The count byte of the attachment's identification that a remote attachment answers.
constexpr int RemoteConnectionKind = 4;
// Where the version numbers start in a version text ("LI-V3.0.11.33637 ...").
constexpr size_t VersionNumbersStart = 4;

// One entry of the array that isc_start_multiple takes: 24 bytes on x86-64.
struct TISCTeb {
    // Points at the connection's own handle variable rather than holding its value, so the
    // connection must stay alive until the client call returns.
    isc_db_handle* DBHandle;
    ISC_LONG TPBLength;
    const char* TPB;
};
// The layout is 8 bytes of pointer, 4 of length, 4 of padding and 8 of pointer, which makes 24;
// the client steps through the array by this size, so a changed field would make it misread every
// entry after the first.
static_assert(sizeof(TISCTeb) == 24, "isc_start_multiple takes 24-byte entries");

// Prefers the platform exception's own Message and falls back to what for other standard
// exceptions.
std::string MessageOf(const std::exception& e)
{
    if (const auto* platformError = dynamic_cast<const Exception*>(&e)) return platformError->Message();
    return e.what();
}

bool SameTextASCII(const std::string& A, const std::string& B) { return UpperASCII(A) == UpperASCII(B); }

// A line without an equals sign is all name: find answers npos and substr then takes the whole
// line, so "write" gives "write" and "user_name=x" gives "user_name".
std::string LineName(const std::string& Line) { return Line.substr(0, Line.find('=')); }

std::string LineValue(const std::string& Line)
{
    // Splits at the first equals sign only, so a value may contain more of them: "password=a=b"
    // gives "a=b".
    const size_t equals = Line.find('=');
    return equals == std::string::npos ? std::string() : Line.substr(equals + 1);
}

// Tells the links registered at the start of the walk, each only while it is still registered (a
// handler may unregister others, or itself). With SwallowFailures a failing handler does not stop
// the walk.
void FireLinks(const std::vector<TQORBase*>& Links, TNotifyEvent TQORBase::*Event, bool LastToFirst,
               bool SwallowFailures = false)
{
    // Handlers can add or remove links, which would invalidate iterators over the live list, so
    // the walk goes over a copy. Links added meanwhile are not called.
    std::vector<TQORBase*> snapshot = Links;
    if (LastToFirst) std::reverse(snapshot.begin(), snapshot.end());
    for (TQORBase* link : snapshot) {
        // Compares the pointer with the live list before touching the object: a link that was
        // destroyed by an earlier handler has unregistered itself, and its copied pointer must not
        // be followed. Null entries are skipped.
        if (!link || std::find(Links.begin(), Links.end(), link) == Links.end()) continue;
        // Held as a copy, so the handler object outlives the call even if the link is destroyed
        // inside it.
        const TNotifyEvent handler = link->*Event;
        if (!handler) continue;
        if (!SwallowFailures) {
            handler(link);
            continue;
        }
        try {
            handler(link);
        } catch (...) {
        }
    }
}

// The process-wide list of connections. It is closed down once: when the program ends, before the
// client library's own exit handlers run (see EnsureShutDownAtExit), or at the latest when this
// object is destroyed.
class TDatabaseListUnit {
public:
    TDatabaseListUnit() : FList(new TThreadList<TQORDatabase*>) {}
    ~TDatabaseListUnit() { Finalise(); }

    TThreadList<TQORDatabase*>* List() const { return FList.load(); }

    // Closes every connection still listed and frees the list. Nothing may escape from here: it
    // runs while the program ends. A connection that cannot be closed is closed by force, without
    // its disconnect handlers (they typically belong to forms that are gone by now).
    void Finalise()
    {
        // Swapping in null first makes a second call return at once, so the exit handler and the
        // destructor can both call this and the list is freed once. From here on DatabaseList
        // answers null, which its callers test for.
        TThreadList<TQORDatabase*>* list = FList.exchange(nullptr);
        if (!list) return;
        // Copied, so that a change to the list while connections are being closed does not disturb
        // the loop.
        const std::vector<TQORDatabase*> databases = list->LockList();
        for (TQORDatabase* database : databases) {
            try {
                database->Close();
            } catch (...) {
                // DoBeforeDisconnect and DoAfterDisconnect skip an event that is null. A
                // BeforeDisconnect handler left in place could raise again and stop the forced
                // close before it detaches.
                database->BeforeDisconnect = nullptr;
                database->AfterDisconnect = nullptr;
                try {
                    // The first attempt may have failed after the detach, for instance in
                    // AfterDisconnect; ForceClose on a closed connection would raise.
                    if (database->Connected()) database->ForceClose();
                } catch (...) {
                }
            }
        }
        list->UnlockList();
        list->Free();
    }

private:
    std::atomic<TThreadList<TQORDatabase*>*> FList;
};

TDatabaseListUnit& DatabaseListUnit()
{
    // Built on first use, so a connection constructed during static initialisation elsewhere still
    // finds the list.
    static TDatabaseListUnit unit;
    return unit;
}

// Handlers registered with atexit run in reverse order. Registering once a client library is
// loaded makes the close-down run before the handlers that library registered while loading.
void EnsureShutDownAtExit()
{
    static std::once_flag registered;
    // The list already exists at this point, because the constructor of TQORDatabase registers in
    // it. Its destructor therefore runs after this handler and finds the work done.
    std::call_once(registered, [] { std::atexit([] { DatabaseListUnit().Finalise(); }); });
}

// Turns a retaining end into the plain one of the same kind. A retaining end leaves a transaction
// open on the server, which will not do when the connection is closing or the transaction object
// is going away.
TTransactionAction HardAction(TTransactionAction Action)
{
    switch (Action) {
    case TARollbackRetaining:
        return TARollback;
    case TACommitRetaining:
        return TACommit;
    default:
        return Action;
    }
}

using TTransactionTrace = void (*)(TQORTransaction* Transaction, int64_t TransactionID);

// The trace hook's call for an end, null when the trace unit has not set it.
TTransactionTrace EndTrace(TTransactionAction Action)
{
    switch (Action) {
    case TARollback:
        return SQLMonitorCalls.TRRollback;
    case TARollbackRetaining:
        return SQLMonitorCalls.TRRollbackRetaining;
    case TACommit:
        return SQLMonitorCalls.TRCommit;
    case TACommitRetaining:
        return SQLMonitorCalls.TRCommitRetaining;
    }
    return nullptr;
}

// Whether the trace hook wants the events of this transaction; the id is read only then.
bool TransactionTraceWanted(TQORTransaction* Transaction)
{
    // Without a filter hook every transaction counts as wanted.
    return !SQLMonitorCalls.WantsTransaction || SQLMonitorCalls.WantsTransaction(Transaction);
}

const char* EndCaption(TTransactionAction Action)
{
    switch (Action) {
    case TARollback:
        return "RollBack";
    case TARollbackRetaining:
        return "RollBackRetianing";
    case TACommit:
        return "Commit";
    case TACommitRetaining:
        return "CommitRetianing";
    }
    return "";
}

// Runs a disconnect handler of Database; its failure comes back naming the connection, with the
// text for a connection being destroyed when it is.
void RunDisconnectHandler(TQORDatabase* Database, const TNotifyEvent& Handler, const char* FailureText,
                          const char* FailureOnDestroyText)
{
    try {
        Handler(Database);
    } catch (const std::exception& e) {
        // BeforeDestruction sets csDestroying before it closes the connection, so a handler that
        // fails during that close gets the text about destroyed components. The new exception
        // replaces the old one: only its message survives, not its type.
        const bool destroying = Database->ComponentState().Contains(csDestroying);
        throw Exception(Format(destroying ? FailureOnDestroyText : FailureText,
                               {ComponentFullName(Database), MessageOf(e)}));
    }
}

// Arms an owner's idle timer for Interval milliseconds, making it on first use; 0 frees it.
void SetIdleTimer(TQORTimer*& Timer, TComponent* Owner, uint32_t Interval, const TNotifyEvent& OnTick)
{
    // Timeout answers 0 when there is no timer, so freeing it is also what makes the property read
    // back as 0.
    if (Interval == 0) {
        FreeAndNil(Timer);
        return;
    }
    if (!Timer) {
        Timer = new TQORTimer(Owner);
        Timer->SetInterval(Interval);
        Timer->SetOnTimer(OnTick);
    }
    // Covers a timer that already exists, whose interval has to follow the new value.
    Timer->SetInterval(Interval);
    Timer->SetEnabled(true);
}

// Runs Build (of a parameter block) when Changed marks its lines changed since the last build, and
// answers whether it ran. Building writes trimmed lines back, which marks the lines changed again
// only when a line was not trimmed; a failed build leaves them marked, so the next use retries.
template <class F>
bool BuildIfChanged(bool& Changed, F Build)
{
    if (!Changed) return false;
    // Cleared before Build and not after it: if Build rewrites a line, the change handler sets the
    // flag again, and clearing it afterwards would lose that.
    Changed = false;
    try {
        Build();
    } catch (...) {
        Changed = true;
        throw;
    }
    return true;
}

// Puts Item into the first empty (null) place of List, or at its end; answers its index.
template <class T>
int PutInFreeSlot(std::vector<T*>& List, T* Item)
{
    // Filling a gap leaves the indexes of the other entries as they were. With {A, null, B} the
    // new item gets index 1; with {A, B} it is appended and gets 2.
    auto empty = std::find(List.begin(), List.end(), nullptr);
    if (empty != List.end()) {
        *empty = Item;
        return static_cast<int>(empty - List.begin());
    }
    List.push_back(Item);
    return static_cast<int>(List.size()) - 1;
}

// Takes the link at Index out of Links by moving the last link into its place. A link knows its
// owner and its index in the owner's list: the removed one forgets both, the moved one learns its
// new index.
template <class TOwner>
void RemoveLinkAt(std::vector<TQORBase*>& Links, int Index, TOwner* TQORBase::*Owner, int TQORBase::*OwnerIndex)
{
    // Index must be in range, which the callers check. The owner is forgotten here, so the link
    // will not try to unregister a second time later.
    if (TQORBase* link = Links[static_cast<size_t>(Index)]) {
        link->*Owner = nullptr;
        link->*OwnerIndex = -1;
    }
    TQORBase* last = Links.back();
    Links[static_cast<size_t>(Index)] = last;
    // Removing index 0 of {A, B, C} gives {C, B}, and C learns index 0. When the removed link is
    // itself the last one it must keep the -1 set above, hence the test.
    if (last && Index != static_cast<int>(Links.size()) - 1) last->*OwnerIndex = Index;
    Links.pop_back();
}

// Runs each step to its end whatever the earlier ones did; the first failure is raised at the end.
class TFailureCollector {
public:
    template <class F>
    void Run(F Step)
    {
        try {
            Step();
        } catch (...) {
            // Later failures are dropped; keeping the first one reports the cause rather than its
            // consequences.
            if (!FFirst) FFirst = std::current_exception();
        }
    }
    void RaiseFirst()
    {
        // Has to be the caller's last step, as whatever follows would be skipped when a failure
        // was kept.
        if (FFirst) std::rethrow_exception(FFirst);
    }

private:
    std::exception_ptr FFirst;
};

}  // namespace

TThreadList<TQORDatabase*>* DatabaseList() { return DatabaseListUnit().List(); }

// =============================================================================================
// TQORDatabase

TQORDatabase::TQORDatabase(TComponent* AOwner)
    : TComponent(AOwner),
      FLibraryName(DefaultClientLibraryName()),
      FAfterConnectEvents(new TNotifyEventList(nullptr)),
      FBeforeDisconnectEvents(new TNotifyEventList(nullptr)),
      FDatabaseFreeEvents(new TNotifyEventList(nullptr)),
      FBlobFilters(new TIBBlobFilters)
{
    FDBParams.reset(new TDBParams(this));
    // Changing the lines is refused while connected, because the parameter block is read only when
    // attaching. The OnChange handler marks the block for rebuilding at the next attach.
    FDBParams->OnChanging = TNotifyEvent(this, &TQORDatabase::DBParamsChanging);
    FDBParams->OnChange = TNotifyEvent(this, &TQORDatabase::DBParamsChanged);
    FConnectParams.reset(new TConnectParams(this));

    // Owned by this connection, and registered in FTransactions through SetDefaultDatabase, so a
    // disconnect ends it like the others.
    FInternalTransaction = new TQORTransaction(this);
    FInternalTransaction->SetDefaultDatabase(this);
    // Read committed with record versions shows the latest committed data, and with nowait a lock
    // conflict fails at once instead of blocking.
    for (const char* line : {"write", "isc_tpb_nowait", "rec_version", "read_committed"})
        FInternalTransaction->TRParams()->Add(line);

    // The list is null once the shut-down has run; a connection made after that is not registered.
    if (auto* list = DatabaseList()) list->Add(this);
}

TQORDatabase::~TQORDatabase()
{
    // Already done by Free; a connection deleted instead (a release build goes on) must still not
    // be left in the process-wide list, where the shut-down would call into it.
    if (auto* list = DatabaseList()) list->Remove(this);
}

void TQORDatabase::DeclareProperties(TClassProperties<TQORDatabase>& P)
{
    P.Property("Connected", &TQORDatabase::Connected, &TQORDatabase::SetConnected)
        .Stored(&TQORDatabase::IsConnectedStored);
    P.Property("DBName", &TQORDatabase::DBName, &TQORDatabase::SetDBName);
    P.Property("DBParams", &TQORDatabase::DBParams);
    P.Property("DefaultTransaction", &TQORDatabase::DefaultTransaction, &TQORDatabase::SetDefaultTransaction);
    P.Property("DefaultUpdateTransaction", &TQORDatabase::DefaultUpdateTransaction,
               &TQORDatabase::SetDefaultUpdateTransaction);
    P.Property("SQLDialect", &TQORDatabase::SQLDialect, &TQORDatabase::SetSQLDialect, 1);
    P.Property("Timeout", &TQORDatabase::Timeout, &TQORDatabase::SetTimeout, 0u);
    P.Property("UseLoginPrompt", &TQORDatabase::UseLoginPrompt, &TQORDatabase::SetUseLoginPrompt, false);
    P.Property("UpperOldNames", &TQORDatabase::UpperOldNames, &TQORDatabase::SetUpperOldNames, false);
    P.Property("SynchronizeTime", &TQORDatabase::SynchronizeTime, &TQORDatabase::SetSynchronizeTime, true);
    P.Property("DesignDBOptions", &TQORDatabase::DesignDBOptions, &TQORDatabase::SetDesignDBOptions,
               TDesignDBOptions{ddoStoreConnected});
    P.Property("UseRepositories", &TQORDatabase::UseRepositories, &TQORDatabase::SetUseRepositories,
               TQORUseRepositories{urFieldsInfo, urDataSetInfo, urErrorMessagesInfo});
    // A name equal to the default is left out of the stream, so a loaded connection keeps the
    // default its constructor took in the program that loads it.
    P.Property("LibraryName", &TQORDatabase::LibraryName, &TQORDatabase::SetLibraryName)
        .Stored([](TQORDatabase& Database) { return Database.LibraryName() != DefaultClientLibraryName(); });
    P.Property("UseBlrToTextFilter", &TQORDatabase::UseBlrToTextFilter, &TQORDatabase::SetUseBlrToTextFilter,
               false);
    P.Property("BlobSwapSupport", &TQORDatabase::BlobSwapSupport);
}

void TQORDatabase::GetChildren(const TGetChildProc& /*Proc*/, TComponent* /*Root*/)
{
    // The internal transaction and the idle timer are parts of the connection, not of a form.
}

// ---------------------------------------------------------------------------------------------
// Connect and disconnect

void TQORDatabase::Connect()
{
    // The cached version and connection kind belong to the previous attachment; the queries
    // further down must ask the new server.
    ResetServerCaches();
    CheckInactive();
    CheckDatabaseName();
    // Called for its effect of loading the library: the exit handler on the next line has to be
    // registered after that.
    GetClientLibrary();
    EnsureShutDownAtExit();
    FireLinks(FSQLObjects, &TQORBase::OnDatabaseConnecting, false);
    // The dialog's answers are written into the parameter lines, so this has to come before
    // AttachToServer builds the block, and while there is no handle, since the lines refuse
    // changes once connected.
    if (FUseLoginPrompt && !Login()) RaiseClientError(7);
    AttachToServer();
    FireLinks(FSQLObjects, &TQORBase::OnDatabaseConnected, false);
    if (SQLMonitorCalls.DBConnect) SQLMonitorCalls.DBConnect(this);

    // Keeps the offset of an earlier connection from surviving when FSynchronizeTime is off.
    FServerTimeOffset = 0;
    const int databaseDialect = GetDBSQLDialect();
    // The dialect is only ever lowered here: 3 against a dialect 1 database becomes 1, while 1
    // against a dialect 3 database stays 1. The lowered value remains after disconnecting.
    if (databaseDialect < FSQLDialect) FSQLDialect = databaseDialect;
    // Local time minus server time: 12:05 here and 12:00 on the server gives plus five minutes,
    // the amount to add to a server time to get the local one.
    if (FSynchronizeTime) FServerTimeOffset = Now() - GetServerTime();

    FConnectionKind = 0;
    DoOnConnect();
    WriteLog("Connect", std::string(), slkConnect);
}

void TQORDatabase::AttachToServer()
{
    // The extra entry is appended only right after a rebuild. Appending it on every connect would
    // make a reused block grow each time.
    if (BuildIfChanged(FDBParamsChanged, [this] { BuildDPB(*FDBParams, FDPB, FDPBLength); })) {
        // The file name goes to the client as UTF-8 and says so; otherwise the client would take
        // it in the code set of the program's locale.
        FDPB += static_cast<char>(isc_dpb_utf8_filename);
        // The length byte of this entry: zero, as it carries no data.
        FDPB += '\0';
        // BuildDPB set the length before the two bytes were added, so it is taken again from the
        // whole block.
        FDPBLength = static_cast<uint16_t>(FDPB.size());
    }
    // The program's texts are 1251.
    const std::string fileName = AnsiToUtf8(FDBName);
    IIBClientLibrary& library = GetClientLibrary();
    // The length passed is in UTF-8 bytes and can exceed the number of characters: a Cyrillic
    // letter is one byte in 1251 and two here.
    const ISC_STATUS result =
        Call(library.isc_attach_database(StatusVectorArray(), static_cast<short>(fileName.size()), fileName.c_str(),
                                         &FHandle, static_cast<short>(FDPBLength), FDPB.data()),
             false);
    // Call was told not to raise, so that the handle can be cleared first; otherwise a failed
    // attach could leave the object looking connected.
    if (result > 0) {
        FHandle = 0;
        RaiseServerError(library, this);
    }
}

void TQORDatabase::DoOnConnect()
{
    // Comes before the handlers, because once connected IsUnicodeCharSet and
    // IsNoneOrUnicodeCharSet answer from these flags.
    ComputeCharSetFlags();
    if (BlobSwapConnectHook) BlobSwapConnectHook(this);
    if (OnConnect) OnConnect(this);
    // Count is read on each turn, so a handler appended during the walk is called too.
    for (int index = 0; index < FAfterConnectEvents->Count(); ++index)
        if (TNotifyEvent handler = FAfterConnectEvents->GetEvent(index)) handler(this);
}

void TQORDatabase::ComputeCharSetFlags()
{
    // Only a Firebird server of major version 2 or later is asked for the character set of the
    // attachment; for others the connection parameters decide.
    if (IsFirebirdConnect() && ServerMajorVersion() >= 2) {
        // A server that does not answer gives -1, which leaves both flags false.
        const int charSetID = GetAttachmentCharSetID();
        FIsUnicode = charSetID == 3 || charSetID == 4;
        FIsNoneOrUnicode = FIsUnicode || charSetID == 0;
    } else {
        // The same tests that IsUnicodeCharSet and IsNoneOrUnicodeCharSet make while there is no
        // connection.
        const std::string charSet = FConnectParams->CharSet();
        FIsUnicode = charSet == "UNICODE_FSS" || charSet == "UTF8";
        FIsNoneOrUnicode = FIsUnicode || charSet == "NONE" || charSet.empty();
    }
}

void TQORDatabase::Disconnect(bool Force)
{
    CheckActive();
    // Runs before anything is ended, so a handler that raises stops the disconnect with the
    // connection and its transactions intact. Force does not change that.
    DoBeforeDisconnect();
    // Transactions live inside the attachment and have to be ended while it still exists; the
    // links are told next, while the handle is still valid.
    TellTransactionsOfDisconnect(Force);
    TellSQLObjectsOfDisconnect(Force);
    try {
        Call(GetClientLibrary().isc_detach_database(StatusVectorArray(), &FHandle), true);
    } catch (...) {
        // A connection whose server has gone is closed all the same.
    }
    // The client leaves the handle set when the detach fails, so it is cleared here for both
    // outcomes. The links and AfterDisconnect then see a closed connection.
    FHandle = 0;
    if (SQLMonitorCalls.DBDisconnect) SQLMonitorCalls.DBDisconnect(this);
    FireLinks(FSQLObjects, &TQORBase::OnDatabaseDisconnected, false);
    DoAfterDisconnect();
    WriteLog("Disconnect", std::string(), slkConnect);
}

void TQORDatabase::TellTransactionsOfDisconnect(bool Force)
{
    // Walks the live list by index. RemoveTransaction empties a slot instead of erasing it, so a
    // transaction that unregisters during the walk does not shift the others; the empty slots are
    // what the null test skips.
    for (size_t index = 0; index < FTransactions.size(); ++index) {
        TQORTransaction* transaction = FTransactions[index];
        if (!transaction) continue;
        try {
            transaction->EndOnDisconnect(this);
        } catch (...) {
            // Without Force the first failure leaves the connection open, although transactions
            // earlier in the list have already been ended.
            if (!Force) throw;
        }
    }
}

void TQORDatabase::TellSQLObjectsOfDisconnect(bool Force)
{
    // Force becomes SwallowFailures, so in a forced disconnect a failing link handler does not
    // keep the rest from being told.
    FireLinks(FSQLObjects, &TQORBase::OnDatabaseDisconnecting, false, Force);
}

void TQORDatabase::DoBeforeDisconnect()
{
    // A failure of the connection's own event is reported under the connection's name; failures of
    // the listed handlers pass through unchanged.
    if (BeforeDisconnect)
        RunDisconnectHandler(this, BeforeDisconnect, SBeforeDisconnectError, SBeforeDisconnectOnDestroyError);
    for (int index = 0; index < FBeforeDisconnectEvents->Count(); ++index)
        if (TNotifyEvent handler = FBeforeDisconnectEvents->GetEvent(index)) handler(this);
}

void TQORDatabase::DoAfterDisconnect()
{
    if (AfterDisconnect)
        RunDisconnectHandler(this, AfterDisconnect, SAfterDisconnectError, SAfterDisconnectOnDestroyError);
}

void TQORDatabase::Close()
{
    // Closing a closed connection does nothing, whereas ForceClose raises error 12 there, so its
    // callers test the connection first.
    if (Connected()) Disconnect(false);
}

void TQORDatabase::ForceClose() { Disconnect(true); }

void TQORDatabase::CheckActive()
{
    // A connection streamed as connected can be used before its own Loaded has run, for example by
    // a transaction loaded earlier. Running Loaded here connects on demand.
    if (FStreamedConnected) Loaded();
    if (FHandle == 0) RaiseClientError(12, {ComponentFullName(this)});
}

void TQORDatabase::CheckInactive() const
{
    if (FHandle != 0) RaiseClientError(13);
}

void TQORDatabase::CheckDatabaseName() const
{
    if (FDBName.empty()) RaiseClientError(14);
}

// Wraps each client call on this connection. The client function has already run when this is
// entered, since its status is the argument; a status above 0 is a failure. With RaiseOnError
// false the caller can tidy up and then raise by itself.
ISC_STATUS TQORDatabase::Call(ISC_STATUS Result, bool RaiseOnError)
{
    // Puts back the program's floating-point control word, which code in the client library may
    // have altered.
    RestoreDefaultFPUControlWord();
    // Counts the call as use of the connection, so the idle timer starts its two-tick wait afresh.
    FIdle = false;
    if (RaiseOnError && Result > 0) RaiseServerError(GetClientLibrary(), this);
    return Result;
}

IIBClientLibrary& TQORDatabase::GetClientLibrary() { return *ClientLibrary(); }

const std::shared_ptr<IIBClientLibrary>& TQORDatabase::ClientLibrary()
{
    // Looked up on first use and then kept; SetLibraryName drops it, so the next use looks up the
    // new name.
    if (!FClientLibrary) FClientLibrary = ClientLibraryByName(FLibraryName);
    return FClientLibrary;
}

bool TQORDatabase::Login()
{
    if (!LoginDialogProc) throw Exception(std::string(SLoginDialogNotFound) + SAddLoginDialogToUses);
    std::string userName = GetDBParamByCode(isc_dpb_user_name);
    std::string password = GetDBParamByCode(isc_dpb_password);
    std::string roleName = GetDBParamByCode(isc_dpb_sql_role_name);
    // Cancelling leaves the parameter lines untouched, and Connect turns the false into error 7.
    if (!LoginDialogProc(FDBName, userName, password, roleName)) return false;
    // Each written line goes through the change handlers of FDBParams, which mark the parameter
    // block for rebuilding before the attach.
    WriteLoginLine(DpbNames[isc_dpb_user_name], userName);
    WriteLoginLine(DpbNames[isc_dpb_password], password);
    WriteLoginLine(DpbNames[isc_dpb_sql_role_name], roleName);
    return true;
}

void TQORDatabase::WriteLoginLine(const char* Name, const std::string& Value)
{
    // An empty value stays as "name=": the dialog's answer is written as given.
    const std::string line = std::string(Name) + "=" + Value;
    // An existing line is replaced in place whether or not it carried the isc_dpb_ prefix; the new
    // line has none.
    const int index = IndexOfDPBParam(Name);
    if (index >= 0)
        FDBParams->SetStrings(index, line);
    else
        FDBParams->Add(line);
}

// ---------------------------------------------------------------------------------------------
// Loading and properties

void TQORDatabase::Loaded()
{
    TComponent::Loaded();
    // While loading, SetDesignDBOptions does not set GlobalDefaultDatabase, so the option is
    // applied again now that loading is over.
    if (FDesignDBOptions.Contains(ddoIsDefaultDatabase)) SetDesignDBOptions(FDesignDBOptions);
    const bool streamedConnected = FStreamedConnected;
    // Cleared first, so that a failing connect is not tried again by every CheckActive.
    FStreamedConnected = false;
    if (streamedConnected && !Connected()) Connect();
    // Starts a default transaction that was streamed as active and is still waiting. Its flag is
    // cleared first, so its own Loaded does not start it a second time.
    if (Connected() && FDefaultTransaction && FDefaultTransaction->FStreamedActive && !FDefaultTransaction->Active()) {
        FDefaultTransaction->FStreamedActive = false;
        FDefaultTransaction->StartTransaction();
    }
}

void TQORDatabase::SetConnected(bool Value)
{
    // While loading, the value is only noted: properties the connect needs, such as the database
    // name, may not have been read yet. Loaded acts on it.
    if (ComponentState().Contains(csLoading)) {
        FStreamedConnected = Value;
        return;
    }
    if (Value == Connected()) return;
    if (Value)
        Connect();
    else
        Close();
}

bool TQORDatabase::IsConnectedStored() const
{
    // TQORTransaction::IsActiveStored relies on this as well, so dropping ddoStoreConnected also
    // stops its transactions from being stored as active.
    return Connected() && FDesignDBOptions.Contains(ddoStoreConnected);
}

void TQORDatabase::SetDBName(const std::string& Value)
{
    // Assigning the name it already has is accepted while connected; a different one raises.
    if (Value == FDBName) return;
    CheckInactive();
    FDBName = Value;
}

void TQORDatabase::SetDBParams(TStrings* Value) { FDBParams->Assign(Value); }

// Raising before the change happens leaves the lines as they were.
void TQORDatabase::DBParamsChanging(TObject* /*Sender*/) { CheckInactive(); }

void TQORDatabase::DBParamsChanged(TObject* /*Sender*/) { FDBParamsChanged = true; }

void TQORDatabase::SetDefaultTransaction(TQORTransaction* Value)
{
    if (Value && Value != FDefaultTransaction) {
        // Raises when the transaction's connections use another client library, before anything
        // here has changed. On success both sides list each other, and AddTransaction then just
        // finds the existing entry.
        Value->AddDatabase(this);
        AddTransaction(Value);
        // The transaction takes this connection as its default only if it has none, so a
        // transaction shared by several connections keeps the one it had.
        if (!Value->FDefaultDatabase) Value->FDefaultDatabase = this;
    }
    // Only the role changes: the previous default transaction stays registered with this
    // connection.
    FDefaultTransaction = Value;
}

void TQORDatabase::SetDefaultUpdateTransaction(TQORTransaction* Value)
{
    if (Value && Value != FDefaultUpdateTransaction) {
        Value->AddDatabase(this);
        AddTransaction(Value);
        if (!Value->FDefaultDatabase) Value->FDefaultDatabase = this;
    }
    // As with the default transaction, null clears the role and leaves the registration alone.
    FDefaultUpdateTransaction = Value;
}

void TQORDatabase::SetSQLDialect(int Value)
{
    // While disconnected any value from 1 up is taken, and Connect lowers it if the database needs
    // that. While connected, 3 on a dialect 1 database raises error 61 at once.
    if (Value < 1 || (Connected() && Value > GetDBSQLDialect())) RaiseClientError(61);
    FSQLDialect = Value;
}

uint32_t TQORDatabase::Timeout() const { return FIdleTimer ? FIdleTimer->Interval() : 0; }

void TQORDatabase::SetTimeout(uint32_t Value)
{
    SetIdleTimer(FIdleTimer, this, Value, TNotifyEvent(this, &TQORDatabase::IdleTimerTick));
}

void TQORDatabase::IdleTimerTick(TObject* /*Sender*/)
{
    if (!Connected()) return;
    // The first tick only marks the connection idle, and a client call clears the mark. With a 60
    // s interval and the last call at 10 s, the tick at 60 s marks and the one at 120 s closes, so
    // the idle time is between one and two intervals.
    if (!FIdle) {
        FIdle = true;
        return;
    }
    // OnTimeout is told after the close, and not at all if the close raises.
    ForceClose();
    if (OnTimeout) OnTimeout(this);
}

void TQORDatabase::SetDesignDBOptions(TDesignDBOptions Value)
{
    FDesignDBOptions = Value;
    if (Value.Contains(ddoIsDefaultDatabase)) {
        // At most one connection keeps the option. The previous holder's set is edited directly,
        // because its setter would clear GlobalDefaultDatabase.
        if (GlobalDefaultDatabase && GlobalDefaultDatabase != this)
            GlobalDefaultDatabase->FDesignDBOptions.Exclude(ddoIsDefaultDatabase);
        if (!ComponentState().Contains(csLoading)) GlobalDefaultDatabase = this;
    } else if (GlobalDefaultDatabase == this) {
        GlobalDefaultDatabase = nullptr;
    }
}

void TQORDatabase::SetLibraryName(const std::string& Value)
{
    // Checked before the comparison, so while connected even the current name is refused, unlike
    // in SetDBName.
    CheckInactive();
    if (Value == FLibraryName) return;
    FLibraryName = Value;
    FClientLibrary.reset();
}

void TQORDatabase::SetSQLLogger(ISQLLogger* Value)
{
    FSQLLogger = Value;
    if (!Value) return;
    // Asks to be told when the logger component is destroyed, so that Notification can drop the
    // pointer.
    if (auto* component = dynamic_cast<TComponent*>(Value->GetInstance())) component->FreeNotification(this);
    Value->AttachDatabase(this);
}

void TQORDatabase::Notification(TComponent* AComponent, TOperation Operation)
{
    TComponent::Notification(AComponent, Operation);
    // The interface pointer and the component pointer of one object can be different addresses, so
    // the component is cast to the interface before comparing.
    if (Operation == opRemove && FSQLLogger && dynamic_cast<ISQLLogger*>(AComponent) == FSQLLogger)
        FSQLLogger = nullptr;
}

void TQORDatabase::WriteLog(const std::string& Caption, const std::string& Text, int Kind)
{
    if (FSQLLogger) FSQLLogger->WriteData(ComponentFullName(this), Caption, Text, Kind);
}

// ---------------------------------------------------------------------------------------------
// Parameter lines

int TQORDatabase::IndexOfDPBParam(const std::string& Name) const
{
    // Lines may be written with or without the prefix: for the name "user_name" both "user_name=x"
    // and "isc_dpb_user_name=x" match, in any letter case. The first match wins.
    const std::string prefixed = "isc_dpb_" + Name;
    for (int index = 0; index < FDBParams->Count(); ++index) {
        const std::string name = LineName(FDBParams->Strings(index));
        if (SameTextASCII(name, Name) || SameTextASCII(name, prefixed)) return index;
    }
    return -1;
}

std::string TQORDatabase::GetDBParamByCode(int Code) const
{
    // Codes index DpbNames directly, from 1 up to and including DpbNameCount. A code outside that
    // range, a missing line and an empty value all answer an empty string.
    if (Code < 1 || Code > DpbNameCount) return std::string();
    const int index = IndexOfDPBParam(DpbNames[Code]);
    return index < 0 ? std::string() : LineValue(FDBParams->Strings(index));
}

void TQORDatabase::SetDBParamByCode(int Code, const std::string& Value)
{
    if (Code < 1 || Code > DpbNameCount) return;
    const int index = IndexOfDPBParam(DpbNames[Code]);
    // An empty value removes the line, whereas WriteLoginLine keeps it as "name=".
    if (Value.empty()) {
        if (index >= 0) FDBParams->Delete(index);
        return;
    }
    const std::string line = std::string(DpbNames[Code]) + "=" + Value;
    if (index >= 0)
        FDBParams->SetStrings(index, line);
    else
        FDBParams->Add(line);
}

// ---------------------------------------------------------------------------------------------
// Database information

int32_t TQORDatabase::GetDBInfoInteger(uint8_t Item, bool& Answered)
{
    const char items[1] = {static_cast<char>(Item)};
    char buffer[DBInfoBufferLength] = {};
    IIBClientLibrary& library = GetClientLibrary();
    Call(library.isc_database_info(StatusVectorArray(), &FHandle, 1, items, DBInfoBufferLength, buffer), true);
    // The reply starts by repeating the item asked for; any other byte means the server gave no
    // answer to it, and the returned 0 is then not a value.
    Answered = static_cast<uint8_t>(buffer[0]) == Item;
    if (!Answered) return 0;
    // After the item byte come two bytes of length, low byte first, then the value. A reply of
    // item, 1, 0, 3 has length 1 and value 3. The clamp to 509 keeps the read inside the 512
    // bytes.
    const int length = std::clamp<int>(library.isc_vax_integer(buffer + 1, 2), 0, DBInfoBufferLength - 3);
    return library.isc_vax_integer(buffer + 3, static_cast<short>(length));
}

std::string TQORDatabase::GetDBInfoText(uint8_t Item, int BufferLength, bool CheckAnswer)
{
    const char items[1] = {static_cast<char>(Item)};
    std::vector<char> buffer(static_cast<size_t>(BufferLength), '\0');
    Call(GetClientLibrary().isc_database_info(StatusVectorArray(), &FHandle, 1, items,
                                              static_cast<short>(BufferLength), buffer.data()),
         true);
    if (CheckAnswer && static_cast<uint8_t>(buffer[0]) != Item) return std::string();
    // Byte 4 holds the length of the text and the text starts at byte 5, so a 10 there takes bytes
    // 5 to 14. The limit keeps a short buffer from being overrun; BufferLength must be at least 5
    // and fit in a short.
    const int length = std::min<int>(static_cast<uint8_t>(buffer[4]), BufferLength - 5);
    return std::string(buffer.data() + 5, static_cast<size_t>(length));
}

int TQORDatabase::GetBaseLevel()
{
    CheckActive();
    const char items[1] = {isc_info_base_level};
    char buffer[DBInfoBufferLength] = {};
    Call(GetClientLibrary().isc_database_info(StatusVectorArray(), &FHandle, 1, items, DBInfoBufferLength, buffer),
         true);
    // The value starts at byte 3 and the level is its second byte.
    return static_cast<uint8_t>(buffer[4]);
}

bool TQORDatabase::IsRemoteConnect()
{
    CheckActive();
    // Zero means not asked yet; ResetServerCaches puts it back, so each attachment is asked anew.
    if (FConnectionKind == 0) {
        const char items[1] = {isc_info_db_id};
        char buffer[DBInfoBufferLength] = {};
        Call(GetClientLibrary().isc_database_info(StatusVectorArray(), &FHandle, 1, items, DBInfoBufferLength,
                                                  buffer),
             true);
        FConnectionKind = static_cast<uint8_t>(buffer[3]);
    }
    return FConnectionKind == RemoteConnectionKind;
}

std::string TQORDatabase::GetServerVersionText()
{
    return GetDBInfoText(isc_info_version, VersionInfoBufferLength, false);
}

std::string TQORDatabase::GetFirebirdVersionText()
{
    return GetDBInfoText(isc_info_firebird_version, DBInfoBufferLength, true);
}

// Servers other than Firebird do not answer this item, which makes the text empty. The result is
// not cached: each call asks the server.
bool TQORDatabase::IsFirebirdConnect() { return !GetFirebirdVersionText().empty(); }

void TQORDatabase::ResetServerCaches()
{
    // A negative first number marks the version as unread, and ReadServerVersion looks at that
    // element alone.
    std::fill(std::begin(FServerVersion), std::end(FServerVersion), -1);
    FConnectionKind = 0;
}

void TQORDatabase::ReadServerVersion()
{
    CheckActive();
    if (FServerVersion[0] >= 0) return;
    const std::string text = IsFirebirdConnect() ? GetFirebirdVersionText() : GetServerVersionText();
    int numbers[4] = {0, 0, 0, 0};
    size_t stored = 0;
    int current = 0;
    // In "LI-V3.0.11.33637 ..." reading starts at the 3; each non-digit closes a number, so the
    // dots and the space store 3, 0, 11 and 33637. Two non-digits in a row store a 0 between them.
    for (size_t position = VersionNumbersStart; position < text.size() && stored < 4; ++position) {
        const char c = text[position];
        if (c >= '0' && c <= '9') {
            // Computed in 64 bits, so the limit is tested before the number is narrowed to int.
            const int64_t next = int64_t{current} * 10 + (c - '0');
            if (next > std::numeric_limits<int>::max())
                RaiseClientError(33);  // a number no version has
            current = static_cast<int>(next);
        } else {
            numbers[stored++] = current;
            current = 0;
        }
    }
    // A number that ends the text counts as well.
    if (stored < 4 && text.size() > VersionNumbersStart && text.back() >= '0' && text.back() <= '9')
        numbers[stored] = current;
    // Copied only when the whole text has been read, so a failure above leaves the version marked
    // unread. Numbers the text lacks are stored as 0, which counts as read.
    std::copy(std::begin(numbers), std::end(numbers), std::begin(FServerVersion));
}

// The first of the four version getters called after connecting asks the server; the others then
// answer from the cache.
int TQORDatabase::ServerMajorVersion()
{
    ReadServerVersion();
    return FServerVersion[0];
}

int TQORDatabase::ServerMinorVersion()
{
    ReadServerVersion();
    return FServerVersion[1];
}

int TQORDatabase::ServerRelease()
{
    ReadServerVersion();
    return FServerVersion[2];
}

int TQORDatabase::ServerBuild()
{
    ReadServerVersion();
    return FServerVersion[3];
}

int TQORDatabase::GetAttachmentCharSetID()
{
    bool answered = false;
    const int32_t value = GetDBInfoInteger(frb_info_att_charset, answered);
    // A real identifier can be 0, so a missing answer is reported as -1.
    return answered ? value : -1;
}

int TQORDatabase::GetDBSQLDialect()
{
    bool answered = false;
    const int32_t value = GetDBInfoInteger(isc_info_db_sql_dialect, answered);
    // A server that does not know the item is taken as dialect 1, and Connect then lowers the
    // connection's dialect to that.
    return answered ? value : 1;
}

bool TQORDatabase::IsUnicodeCharSet() const
{
    // Once connected the flags from ComputeCharSetFlags count, as they can come from the server
    // itself; before that only the parameters are there to go by.
    if (Connected()) return FIsUnicode;
    const std::string charSet = FConnectParams->CharSet();
    return charSet == "UNICODE_FSS" || charSet == "UTF8";
}

bool TQORDatabase::IsNoneOrUnicodeCharSet() const
{
    if (Connected()) return FIsNoneOrUnicode;
    const std::string charSet = FConnectParams->CharSet();
    return IsUnicodeCharSet() || charSet == "NONE" || charSet.empty();
}

// Below dialect 3 names are folded whatever the option says. In dialect 3 they are folded only
// when FUpperOldNames is set.
bool TQORDatabase::FoldIdentifiersToUpper() const { return !(FSQLDialect >= 3 && !FUpperOldNames); }

// ---------------------------------------------------------------------------------------------
// SQL objects and transactions

int TQORDatabase::AddSQLObject(TQORBase* Link)
{
    // The caller stores the returned index, and RemoveSQLObject needs it later; RemoveLinkAt keeps
    // it up to date when links move.
    FSQLObjects.push_back(Link);
    return static_cast<int>(FSQLObjects.size()) - 1;
}

void TQORDatabase::RemoveSQLObject(int Index)
{
    if (Index < 0 || Index >= SQLObjectCount()) return;
    RemoveLinkAt(FSQLObjects, Index, &TQORBase::FDatabase, &TQORBase::FDatabaseIndex);
}

void TQORDatabase::RemoveAllSQLObjects()
{
    // Going from the end, each removal takes the last link, so none has to be moved.
    for (int index = SQLObjectCount() - 1; index >= 0; --index) RemoveSQLObject(index);
}

TQORBase* TQORDatabase::SQLObjects(int Index) const
{
    if (Index < 0 || Index >= SQLObjectCount()) RaiseListIndexError(Index);
    return FSQLObjects[static_cast<size_t>(Index)];
}

int TQORDatabase::AddTransaction(TQORTransaction* Transaction)
{
    // Registers this side only. TQORTransaction::AddDatabase calls it after adding the connection
    // to its own list, and a repeated call answers the existing index.
    if (!Transaction) return -1;
    const int present = IndexOfTransaction(Transaction);
    if (present >= 0) return present;
    return PutInFreeSlot(FTransactions, Transaction);
}

void TQORDatabase::RemoveTransaction(int Index)
{
    if (Index < 0 || Index >= TransactionCount()) return;
    TQORTransaction* transaction = FTransactions[static_cast<size_t>(Index)];
    if (!transaction) return;
    // Emptied before the transaction is told: its RemoveDatabase looks itself up here and would
    // otherwise call back without end. The slot stays, so the other indexes hold.
    FTransactions[static_cast<size_t>(Index)] = nullptr;
    const int databaseIndex = transaction->IndexOfDatabase(this);
    if (databaseIndex >= 0) transaction->RemoveDatabase(databaseIndex);
    // Clears the remaining references in both directions, which also covers a transaction that did
    // not list this connection.
    if (transaction->FDefaultDatabase == this) transaction->FDefaultDatabase = nullptr;
    if (FDefaultTransaction == transaction) FDefaultTransaction = nullptr;
    if (FDefaultUpdateTransaction == transaction) FDefaultUpdateTransaction = nullptr;
}

void TQORDatabase::RemoveAllTransactions()
{
    for (int index = TransactionCount() - 1; index >= 0; --index) RemoveTransaction(index);
}

TQORTransaction* TQORDatabase::Transactions(int Index) const
{
    if (Index < 0 || Index >= TransactionCount()) RaiseListIndexError(Index);
    // May answer null, for a slot whose transaction has been removed.
    return FTransactions[static_cast<size_t>(Index)];
}

int TQORDatabase::IndexOfTransaction(const TQORTransaction* Transaction) const
{
    // Looking up null would find an emptied slot, so callers pass a real transaction.
    auto found = std::find(FTransactions.begin(), FTransactions.end(), Transaction);
    return found == FTransactions.end() ? -1 : static_cast<int>(found - FTransactions.begin());
}

int TQORDatabase::ActiveTransactionCount() const
{
    return static_cast<int>(std::count_if(FTransactions.begin(), FTransactions.end(),
                                          [](const TQORTransaction* t) { return t && t->Active(); }));
}

TQORTransaction* TQORDatabase::FirstActiveTransaction() const
{
    for (TQORTransaction* transaction : FTransactions)
        if (transaction && transaction->Active()) return transaction;
    return nullptr;
}

void TQORDatabase::ApplyBlobFilter(int32_t SubType, char*& Buffer, int32_t& Size, bool Writing)
{
    FBlobFilters->ApplyFilter(Buffer, Size, Writing, SubType);
}

bool TQORDatabase::HasBlobFilter(int32_t SubType)
{
    int index = 0;
    return FBlobFilters->FindFilter(SubType, index);
}

// ---------------------------------------------------------------------------------------------
// Destruction

void TQORDatabase::BeforeDestruction()
{
    Destroying();
    // Every step runs even when an earlier one fails, so that no transaction or link is left
    // pointing at this connection.
    TFailureCollector failures;
    // Leaves the process-wide list first, so the shut-down cannot reach a connection that is half
    // taken apart.
    if (auto* list = DatabaseList()) list->Remove(this);
    failures.Run([this] {
        if (FInternalTransaction && FInternalTransaction->Active()) FInternalTransaction->Commit();
    });
    // Runs even when the commit failed: the transaction's own BeforeDestruction then ends it by
    // force and unregisters it here.
    failures.Run([this] { FreeAndNil(FInternalTransaction); });
    if (GlobalDefaultDatabase == this) GlobalDefaultDatabase = nullptr;
    // Frees the timer, so that no tick arrives during the rest of the teardown.
    SetTimeout(0);
    failures.Run([this] {
        // Ends the transactions still open, each by its own time-out action, before the handlers
        // below run.
        if (FHandle != 0) ForceClose();
    });
    failures.Run([this] {
        for (int index = FDatabaseFreeEvents->Count() - 1; index >= 0; --index)
            if (TNotifyEvent handler = FDatabaseFreeEvents->GetEvent(index)) handler(this);
    });
    // A copy in reverse order, as handlers and the calls below may change the live list.
    const std::vector<TQORBase*> links(FSQLObjects.rbegin(), FSQLObjects.rend());
    for (TQORBase* link : links) {
        if (!link || std::find(FSQLObjects.begin(), FSQLObjects.end(), link) == FSQLObjects.end()) continue;
        failures.Run([link] {
            if (link->OnDatabaseFree) link->OnDatabaseFree(link);
        });
        // Takes the link out of its transaction's list as well, even when its handler failed.
        // RemoveAllSQLObjects then clears its pointer to this connection.
        link->SetTransaction(nullptr);
    }
    RemoveAllSQLObjects();
    RemoveAllTransactions();
    TComponent::BeforeDestruction();
    failures.RaiseFirst();
}

// =============================================================================================
// TQORTransaction

TQORTransaction::TQORTransaction(TComponent* AOwner)
    : TComponent(AOwner),
      FBeforeStartEvents(new TNotifyEventList(nullptr)),
      FAfterStartEvents(new TNotifyEventList(nullptr)),
      FBeforeEndEvents(new TCallBackList(nullptr)),
      FAfterEndEvents(new TCallBackList(nullptr)),
      FTransactionFreeEvents(new TNotifyEventList(nullptr))
{
    FTRParams.reset(new TStringList);
    // The lines are read only when a transaction starts, so changes are refused while one is
    // running.
    FTRParams->OnChanging = TNotifyEvent(this, &TQORTransaction::TRParamsChanging);
    FTRParams->OnChange = TNotifyEvent(this, &TQORTransaction::TRParamsChanged);
}

TQORTransaction::~TQORTransaction() = default;

void TQORTransaction::DeclareProperties(TClassProperties<TQORTransaction>& P)
{
    P.Property("Active", &TQORTransaction::Active, &TQORTransaction::SetActive)
        .Stored(&TQORTransaction::IsActiveStored);
    P.Property("DefaultDatabase", &TQORTransaction::DefaultDatabase, &TQORTransaction::SetDefaultDatabase);
    P.Property("Timeout", &TQORTransaction::Timeout, &TQORTransaction::SetTimeout, 0u);
    P.Property("TimeoutAction", &TQORTransaction::TimeoutAction, &TQORTransaction::SetTimeoutAction, TARollback);
    P.Property("TRParams", &TQORTransaction::TRParams);
}

void TQORTransaction::GetChildren(const TGetChildProc& /*Proc*/, TComponent* /*Root*/)
{
    // The idle timer is part of the transaction, not of a form.
}

void TQORTransaction::Loaded()
{
    TComponent::Loaded();
    const bool streamedActive = FStreamedActive;
    // Cleared before starting, since CheckInTransaction calls Loaded for as long as the flag is
    // set. The start itself connects any listed connection that is still waiting to be loaded.
    FStreamedActive = false;
    if (streamedActive && !Active()) StartTransaction();
}

void TQORTransaction::SetActive(bool Value)
{
    // While loading, the connections may not be known yet, so the wish is noted for Loaded.
    if (ComponentState().Contains(csLoading)) {
        FStreamedActive = Value;
        return;
    }
    // Setting the property to false rolls back: uncommitted work is discarded, not saved.
    if (Value && !Active())
        StartTransaction();
    else if (!Value && Active())
        RollBack();
}

bool TQORTransaction::IsActiveStored() const
{
    const TQORDatabase* primary = PrimaryDatabase();
    // Stored as active only if the connection is stored as connected, since loading could not
    // start it otherwise.
    return Active() && primary && primary->IsConnectedStored();
}

// ---------------------------------------------------------------------------------------------
// Start

void TQORTransaction::StartTransaction()
{
    CheckNotInTransaction();
    if (FDatabases.empty()) RaiseClientError(18, {ComponentFullName(this)});
    BuildIfChanged(FTRParamsChanged, [this] { BuildTPB(*FTRParams, FTPB, FTPBLength); });
    std::vector<TISCTeb> tebs;
    tebs.reserve(FDatabases.size());
    // CheckActive can connect, and handlers running then may change the list, so the loop uses a
    // copy.
    for (TQORDatabase* database : std::vector<TQORDatabase*>(FDatabases)) {
        database->CheckActive();
        // One entry per connection, all pointing at the same parameter block: two connections give
        // two entries but a single transaction handle. FTPB must stay unchanged until the client
        // call is made.
        tebs.push_back({database->Handle(), FTPBLength, FTPB.data()});
    }
    FireLinks(FSQLObjects, &TQORBase::OnTransactionStarting, false);
    // Code run by the calls above may have started this transaction already; the client must not
    // be asked a second time, and the links below are still told.
    if (!Active()) {
        CallNotifyList(*FBeforeStartEvents, true);
        IIBClientLibrary& library = PrimaryClientLibrary();
        const ISC_STATUS result = Call(
            library.isc_start_multiple(StatusVectorArray(), &FHandle, static_cast<short>(tebs.size()), tebs.data()),
            false);
        if (result > 0) {
            // Cleared before raising, so a failed start leaves the object inactive and able to try
            // again.
            FHandle = 0;
            RaiseServerError(library, this);
        }
        CallNotifyList(*FAfterStartEvents, true);
    }
    FireLinks(FSQLObjects, &TQORBase::OnTransactionStarted, false);
    if (SQLMonitorCalls.TRStart && TransactionTraceWanted(this)) {
        int64_t transactionID = 0;
        try {
            transactionID = GetTransactionID();
        } catch (...) {
            // The trace never fails a transaction that has started.
        }
        SQLMonitorCalls.TRStart(this, transactionID);
    }
    // Set after the handlers and the trace, so these still see the previous state.
    FState = tsActive;
    // A connection is listed, as checked at the top, so the primary one is not null. The id is
    // asked for only when there is a logger.
    if (PrimaryDatabase()->SQLLogger())
        WriteLog("StartTransaction(TransactionID=" + IntToStr(GetTransactionID()) + ")");
}

// ---------------------------------------------------------------------------------------------
// End

void TQORTransaction::EndTransaction(TTransactionAction Action, bool Force)
{
    CheckInTransaction();
    const bool logged = PrimaryDatabase() && PrimaryDatabase()->SQLLogger();
    // The id of the transaction being ended, for the log and the trace; taken before the end,
    // which clears it. Failing to read it must not keep the transaction from ending.
    int64_t transactionID = FTransactionID;
    // Decided before the end, while the transaction is still open and its id can be read.
    const bool traced = EndTrace(Action) && TransactionTraceWanted(this);
    if (logged || traced) {
        try {
            transactionID = GetTransactionID();
        } catch (...) {
            transactionID = 0;
        }
    }
    if (logged) WriteLog(std::string(EndCaption(Action)) + "(TransactionID=" + IntToStr(transactionID) + ") ");
    // Dropped for retaining ends too, so the next GetTransactionID asks the server again instead
    // of answering with the id from before.
    FTransactionID = 0;
    if (Action == TARollbackRetaining || Action == TACommitRetaining)
        EndRetaining(Action, Force);
    else
        EndHard(Action, Force);
    if (traced) TraceEnd(Action, transactionID);
    // A retaining end keeps the handle, so the state goes back to tsActive; a plain end leaves
    // tsClosed. This line is not reached when the end raises, so the helpers set the state
    // themselves in the failures they catch.
    FState = Active() ? tsActive : tsClosed;
}

void TQORTransaction::EndRetaining(TTransactionAction Action, bool Force)
{
    FState = Action == TARollbackRetaining ? tsDoRollbackRetaining : tsDoCommitRetaining;
    try {
        // The handlers run before the server is asked, so one that raises prevents the end.
        DoBeforeEnd(Action, Force);
        IIBClientLibrary& library = PrimaryClientLibrary();
        // A failed retaining end raises even when forced: the handle is still the server's.
        Call(Action == TARollbackRetaining ? library.isc_rollback_retaining(StatusVectorArray(), &FHandle)
                                           : library.isc_commit_retaining(StatusVectorArray(), &FHandle),
             true);
    } catch (...) {
        // The transaction is still open on the server, so it has to look active again.
        FState = tsActive;
        throw;
    }
    DoAfterEnd(Action, Force);
}

void TQORTransaction::EndHard(TTransactionAction Action, bool Force)
{
    // A handle shared with another holder is not ended here, only let go. An action other than the
    // time-out action would thus promise something that does not happen, and raises error 58
    // unless forced.
    if (FSharedHandle && Action != FTimeoutAction && !Force) RaiseClientError(58);
    FState = Action == TARollback ? tsDoRollback : tsDoCommit;
    try {
        DoBeforeEnd(Action, Force);
    } catch (...) {
        FState = tsActive;
        throw;
    }
    std::exception_ptr unconfirmedCommit;
    if (FSharedHandle) {
        // No client call is made: the transaction goes on for whoever else holds the handle.
        FHandle = 0;
        FSharedHandle = false;
    } else {
        IIBClientLibrary& library = PrimaryClientLibrary();
        const ISC_STATUS result = Call(Action == TARollback
                                           ? library.isc_rollback_transaction(StatusVectorArray(), &FHandle)
                                           : library.isc_commit_transaction(StatusVectorArray(), &FHandle),
                                       false);
        if (result > 0) {
            if (!Force) {
                // Still the server's transaction: the caller may roll it back.
                FState = tsActive;
                RaiseServerError(library, this);
            }
            // A commit the server did not confirm is reported as such, never as a success
            // (nor as the rollback that follows it).
            if (Action == TACommit) {
                // Raised and caught at once to keep the server's message: the rollback below
                // overwrites the status array it is read from.
                try {
                    RaiseServerError(library, this);
                } catch (...) {
                    unconfirmedCommit = std::current_exception();
                }
            }
            // The status is ignored, so a forced rollback that fails twice is not reported.
            Call(library.isc_rollback_transaction(StatusVectorArray(), &FHandle), false);
        }
    }
    // Forgets the handle even when the server refused both calls, so that the object can be
    // started again or destroyed.
    if (Force) FHandle = 0;
    if (unconfirmedCommit) {
        try {
            // The links and handlers still learn of the end, but their own failures are dropped,
            // as they would hide the failed commit.
            DoAfterEnd(Action, Force);
        } catch (...) {
        }
        // Rethrowing skips the last line of EndTransaction, so the state is set here; the trace
        // call there is skipped as well.
        FState = tsClosed;
        std::rethrow_exception(unconfirmedCommit);
    }
    DoAfterEnd(Action, Force);
}

void TQORTransaction::TraceEnd(TTransactionAction Action, int64_t TransactionID)
{
    if (auto trace = EndTrace(Action)) trace(this, TransactionID);
}

void TQORTransaction::DoBeforeEnd(TTransactionAction Action, bool Force)
{
    // A failure here goes up to EndRetaining or EndHard, which set the state back to tsActive.
    // Links are told from last to first, the listed handlers from first to last.
    FireLinks(FSQLObjects, &TQORBase::OnTransactionEnding, true);
    CallEndList(*FBeforeEndEvents, Action, Force);
}

void TQORTransaction::DoAfterEnd(TTransactionAction Action, bool Force)
{
    FireLinks(FSQLObjects, &TQORBase::OnTransactionEnded, true);
    CallEndList(*FAfterEndEvents, Action, Force);
}

void TQORTransaction::Commit() { EndTransaction(TACommit, false); }

void TQORTransaction::CommitRetaining() { EndTransaction(TACommitRetaining, false); }

void TQORTransaction::RollBack() { EndTransaction(TARollback, false); }

void TQORTransaction::RollbackRetaining() { EndTransaction(TARollbackRetaining, false); }

void TQORTransaction::NotifySQLExecute(TQORQuery* /*Query*/, int /*Kind*/) {}

void TQORTransaction::EndOnDisconnect(TQORDatabase* /*Database*/)
{
    // Forced, so a server that no longer responds cannot leave the transaction holding a dead
    // handle. The hard form is used because the attachment is about to go.
    if (Active()) EndTransaction(HardAction(FTimeoutAction), true);
}

void TQORTransaction::WriteLog(const std::string& Caption)
{
    TQORDatabase* primary = PrimaryDatabase();
    // Transactions have no logger of their own: the primary connection's is used, and without one
    // nothing is written.
    if (!primary || !primary->SQLLogger()) return;
    primary->SQLLogger()->WriteData(ComponentFullName(this), Caption, "TransactionParams:\r\n" + FTRParams->Text(),
                                    slkTransaction);
}

// ---------------------------------------------------------------------------------------------
// Checks and client calls

void TQORTransaction::RaiseCallError()
{
    // Uses the first listed connection; CheckClientLibrary holds added connections to one library
    // name, so it can read the error whichever of them is the default.
    TQORDatabase* source = FDatabases.empty() ? PrimaryDatabase() : FDatabases.front();
    if (!source) RaiseClientError(18, {ComponentFullName(this)});
    RaiseServerError(source->GetClientLibrary(), this);
}

void TQORTransaction::CheckInTransaction()
{
    // A transaction streamed as active may be used before its Loaded has run; this starts it on
    // demand.
    if (FStreamedActive) Loaded();
    if (FHandle == 0) RaiseClientError(15, {ComponentFullName(this)});
}

void TQORTransaction::CheckNotInTransaction() const
{
    if (FHandle != 0) RaiseClientError(16, {ComponentFullName(this)});
}

IIBClientLibrary& TQORTransaction::PrimaryClientLibrary() const
{
    TQORDatabase* primary = PrimaryDatabase();
    if (!primary) RaiseClientError(18, {ComponentFullName(this)});
    return primary->GetClientLibrary();
}

int64_t TQORTransaction::GetTransactionID()
{
    // The id is kept after the first successful query, until EndTransaction clears it.
    if (FTransactionID > 0) return FTransactionID;
    if (!Active()) return 0;
    const char items[1] = {isc_info_tra_id};
    char buffer[TransactionInfoBufferLength] = {};
    IIBClientLibrary& library = PrimaryClientLibrary();
    Call(library.isc_transaction_info(StatusVectorArray(), &FHandle, 1, items, TransactionInfoBufferLength, buffer),
         true);
    // Without an answer the result is 0, and nothing is cached, so the next call asks again.
    if (static_cast<uint8_t>(buffer[0]) != isc_info_tra_id) return 0;
    // 4 bytes from older servers, 8 from newer ones; little-endian either way.
    const int length = std::clamp<int>(library.isc_vax_integer(buffer + 1, 2), 0, 8);
    uint64_t value = 0;
    // Goes from the highest byte to the lowest. For the four bytes 2A 01 00 00 the value passes 0,
    // 0 and 1 and ends as 1 * 256 + 42 = 298. The limit of 8 bytes keeps it within 64 bits.
    for (int index = length - 1; index >= 0; --index)
        value = (value << 8) | static_cast<uint8_t>(buffer[3 + index]);
    FTransactionID = static_cast<int64_t>(value);
    return FTransactionID;
}

// ---------------------------------------------------------------------------------------------
// Connections

void TQORTransaction::CheckClientLibrary(const TQORDatabase* Database) const
{
    for (const TQORDatabase* listed : FDatabases) {
        // The connection itself may be listed already and would match trivially. One other is
        // enough to compare with, as it passed the same check when it was added. An empty list
        // accepts any library.
        if (listed == Database) continue;
        if (listed->LibraryName() != Database->LibraryName())
            throw Exception(Format(STransactionDifferentLibrary, {ComponentFullName(this)}));
        return;  // the first other listed connection decides
    }
}

int TQORTransaction::AddDatabase(TQORDatabase* Database)
{
    if (!Database) return -1;
    const int present = IndexOfDatabase(Database);
    if (present >= 0) return present;
    // Comes before any change, so a refused connection ends up on neither list. FDefaultDatabase
    // is not touched here; without one the first listed connection acts as primary.
    CheckClientLibrary(Database);
    FDatabases.push_back(Database);
    // Both sides know of each other, so that whichever goes first unregisters from the other.
    Database->AddTransaction(this);
    return DatabaseCount() - 1;
}

void TQORTransaction::RemoveDatabase(int Index)
{
    // Raises on a bad index, whereas TQORDatabase::RemoveTransaction ignores it.
    if (Index < 0 || Index >= DatabaseCount()) RaiseListIndexError(Index);
    TQORDatabase* database = FDatabases[static_cast<size_t>(Index)];
    // Erased before the connection is told, because its RemoveTransaction looks this transaction's
    // entry up and would call back here. Later entries move down by one.
    FDatabases.erase(FDatabases.begin() + Index);
    const int transactionIndex = database->IndexOfTransaction(this);
    if (transactionIndex >= 0) database->RemoveTransaction(transactionIndex);
    if (database->FDefaultTransaction == this) database->FDefaultTransaction = nullptr;
    if (database->FDefaultUpdateTransaction == this) database->FDefaultUpdateTransaction = nullptr;
    if (FDefaultDatabase == database) FDefaultDatabase = nullptr;
}

void TQORTransaction::RemoveAllDatabases()
{
    // Erasing shifts what follows, so going backwards keeps the remaining indexes right.
    for (int index = DatabaseCount() - 1; index >= 0; --index) RemoveDatabase(index);
}

void TQORTransaction::ReplaceDatabase(TQORDatabase* OldDatabase, TQORDatabase* NewDatabase)
{
    const int index = IndexOfDatabase(OldDatabase);
    if (index < 0 || OldDatabase == NewDatabase) return;
    if (NewDatabase && IndexOfDatabase(NewDatabase) < 0) {
        // Done while the old connection is still listed, so the new one must match its library
        // name even when no other connection is listed.
        CheckClientLibrary(NewDatabase);
        // RemoveDatabase clears FDefaultDatabase, so the role is remembered before it.
        const bool wasDefault = FDefaultDatabase == OldDatabase;
        RemoveDatabase(index);
        // Takes the old position, which matters because the first listed connection is the primary
        // one when no default is set.
        FDatabases.insert(FDatabases.begin() + index, NewDatabase);
        NewDatabase->AddTransaction(this);
        if (wasDefault) FDefaultDatabase = NewDatabase;
    } else {
        // With null, or with a connection that is already listed, the old one is simply removed.
        RemoveDatabase(index);
    }
}

int TQORTransaction::IndexOfDatabase(const TQORDatabase* Database) const
{
    auto found = std::find(FDatabases.begin(), FDatabases.end(), Database);
    return found == FDatabases.end() ? -1 : static_cast<int>(found - FDatabases.begin());
}

TQORDatabase* TQORTransaction::Databases(int Index) const
{
    if (Index < 0 || Index >= DatabaseCount()) RaiseListIndexError(Index);
    return FDatabases[static_cast<size_t>(Index)];
}

TQORDatabase* TQORTransaction::PrimaryDatabase() const
{
    if (FDefaultDatabase) return FDefaultDatabase;
    // Null when no connection is listed, so callers test for it or raise.
    return FDatabases.empty() ? nullptr : FDatabases.front();
}

void TQORTransaction::SetDefaultDatabase(TQORDatabase* Value)
{
    // Comes before the comparison, so even assigning the current default raises while a
    // transaction runs.
    CheckNotInTransaction();
    if (Value == FDefaultDatabase) return;
    // Checked before anything changes, so a refused connection leaves both sides as they were.
    if (Value) {
        // Leaves out the old default, which is about to go, so a transaction with only that
        // connection can move to one with another library.
        for (const TQORDatabase* listed : FDatabases)
            if (listed != FDefaultDatabase && listed != Value) {
                if (listed->LibraryName() != Value->LibraryName())
                    throw Exception(Format(STransactionDifferentLibrary, {ComponentFullName(this)}));
                break;
            }
        Value->AddTransaction(this);
    }
    if (FDefaultDatabase) {
        // The old default leaves the transaction altogether. With connections A (default) and B,
        // setting C gives the list B, C.
        const int index = IndexOfDatabase(FDefaultDatabase);
        if (index >= 0) RemoveDatabase(index);
    }
    // For null this adds nothing, and the transaction is left without a default.
    AddDatabase(Value);
    FDefaultDatabase = Value;
}

// ---------------------------------------------------------------------------------------------
// SQL objects and handlers

int TQORTransaction::AddSQLObject(TQORBase* Link) { return PutInFreeSlot(FSQLObjects, Link); }

void TQORTransaction::RemoveSQLObject(int Index)
{
    if (Index < 0 || Index >= SQLObjectCount()) return;
    RemoveLinkAt(FSQLObjects, Index, &TQORBase::FTransaction, &TQORBase::FTransactionIndex);
}

void TQORTransaction::RemoveAllSQLObjects()
{
    for (int index = SQLObjectCount() - 1; index >= 0; --index) RemoveSQLObject(index);
}

TQORBase* TQORTransaction::SQLObjects(int Index) const
{
    if (Index < 0 || Index >= SQLObjectCount()) RaiseListIndexError(Index);
    return FSQLObjects[static_cast<size_t>(Index)];
}

// Kinds 0, 1 and 4 carry plain notify handlers, while 2 and 3 belong to EndList. A kind from the
// other group raises, so a handler cannot land in a list that would call it with the wrong
// arguments.
TNotifyEventList* TQORTransaction::NotifyList(int Kind) const
{
    switch (Kind) {
    case 0:
        return FBeforeStartEvents.get();
    case 1:
        return FAfterStartEvents.get();
    case 4:
        return FTransactionFreeEvents.get();
    default:
        throw EAssertionFailed(Format("Transaction event kind %d takes a notify event", {Kind}));
    }
}

TCallBackList* TQORTransaction::EndList(int Kind) const
{
    switch (Kind) {
    case 2:
        return FBeforeEndEvents.get();
    case 3:
        return FAfterEndEvents.get();
    default:
        throw EAssertionFailed(Format("Transaction event kind %d takes an end event", {Kind}));
    }
}

void TQORTransaction::AddEvent(int Kind, const TNotifyEvent& Event) { NotifyList(Kind)->Add(Event); }

void TQORTransaction::RemoveEvent(int Kind, const TNotifyEvent& Event) { NotifyList(Kind)->Remove(Event); }

void TQORTransaction::AddEndEvent(int Kind, const TEndTrEvent& Event) { EndList(Kind)->Add(Event); }

void TQORTransaction::RemoveEndEvent(int Kind, const TEndTrEvent& Event) { EndList(Kind)->Remove(Event); }

void TQORTransaction::CallNotifyList(TNotifyEventList& List, bool LastToFirst)
{
    // Going down, a handler that removes itself does not shift the ones still to be called.
    if (LastToFirst) {
        for (int index = List.Count() - 1; index >= 0; --index)
            if (TNotifyEvent handler = List.GetEvent(index)) handler(this);
    } else {
        for (int index = 0; index < List.Count(); ++index)
            if (TNotifyEvent handler = List.GetEvent(index)) handler(this);
    }
}

void TQORTransaction::CallEndList(TCallBackList& List, TTransactionAction Action, bool Force)
{
    // The list stores plain method entries; they are turned back into end events here, which holds
    // because AddEndEvent takes nothing else.
    for (int index = 0; index < List.Count(); ++index)
        if (TEndTrEvent handler = TEndTrEvent::FromMethod(List.GetEntry(index))) handler(this, Action, Force);
}

// ---------------------------------------------------------------------------------------------
// Parameters, idle time-out, destruction

void TQORTransaction::SetTRParams(TStrings* Value) { FTRParams->Assign(Value); }

void TQORTransaction::TRParamsChanging(TObject* /*Sender*/) { CheckNotInTransaction(); }

void TQORTransaction::TRParamsChanged(TObject* /*Sender*/) { FTRParamsChanged = true; }

uint32_t TQORTransaction::Timeout() const { return FIdleTimer ? FIdleTimer->Interval() : 0; }

void TQORTransaction::SetTimeout(uint32_t Value)
{
    SetIdleTimer(FIdleTimer, this, Value, TNotifyEvent(this, &TQORTransaction::IdleTimerTick));
}

void TQORTransaction::IdleTimerTick(TObject* /*Sender*/)
{
    if (!Active()) return;
    // Needs two ticks like the connection's timer: the first marks, and the second ends the
    // transaction if the mark is still there.
    if (!FIdle) {
        FIdle = true;
        return;
    }
    // The action is used as set, without HardAction, so a retaining one leaves a transaction open
    // after the time-out.
    EndTransaction(FTimeoutAction, true);
    if (OnTimeout) OnTimeout(this);
}

void TQORTransaction::BeforeDestruction()
{
    Destroying();
    TFailureCollector failures;
    failures.Run([this] {
        // Comes first, while links and connections are still registered and can take part in the
        // end.
        if (Active()) EndTransaction(HardAction(FTimeoutAction), true);
    });
    failures.Run([this] { CallNotifyList(*FTransactionFreeEvents, true); });
    // Failures are swallowed so that each link still gets told; the lists are emptied only
    // afterwards.
    FireLinks(FSQLObjects, &TQORBase::OnTransactionFree, true, true);
    RemoveAllSQLObjects();
    // Also clears the default roles this transaction has in its connections, so none keeps a
    // pointer to it.
    RemoveAllDatabases();
    SetTimeout(0);
    TComponent::BeforeDestruction();
    failures.RaiseFirst();
}

// =============================================================================================
// TQORBase

TQORBase::~TQORBase()
{
    // With null both setters only unregister. This must happen before the memory goes, because
    // FireLinks recognises a destroyed link by its absence from the list.
    SetDatabase(nullptr);
    SetTransaction(nullptr);
}

std::string TQORBase::OwnerName() const
{
    // The owner need not be a component; the error texts then carry an empty name.
    const auto* component = dynamic_cast<const TComponent*>(FOwner);
    return component ? ComponentFullName(component) : std::string();
}

void TQORBase::SetDatabase(TQORDatabase* Value)
{
    if (Value != FDatabase) {
        // The old owner clears FDatabase and the index, so both are set again after this.
        if (FDatabase) FDatabase->RemoveSQLObject(FDatabaseIndex);
        FDatabase = Value;
        FDatabaseIndex = Value ? Value->AddSQLObject(this) : -1;
    }
    // The connection's default transaction is adopted only by a link that has an owner and no
    // transaction yet; one that was set earlier is kept.
    if (!FDatabase || FTransaction || !FOwner) return;
    const auto* ownerComponent = dynamic_cast<const TComponent*>(FOwner);
    // While the owner is loading, its own transaction may still be to come from the stream.
    if (ownerComponent && OwnerIsLoading(ownerComponent)) return;
    SetTransaction(FDatabase->DefaultTransaction());
}

void TQORBase::SetTransaction(TQORTransaction* Value)
{
    if (Value != FTransaction) {
        if (FTransaction) FTransaction->RemoveSQLObject(FTransactionIndex);
        FTransaction = Value;
        FTransactionIndex = Value ? Value->AddSQLObject(this) : -1;
    }
    // Moves the link to the primary connection when its own, or none, is not among the
    // transaction's. The call ends there, because SetDatabase leaves a link that has a transaction
    // alone. A transaction without connections changes nothing.
    if (FTransaction && FTransaction->IndexOfDatabase(FDatabase) < 0 && FTransaction->DatabaseCount() > 0)
        SetDatabase(FTransaction->PrimaryDatabase());
}

void TQORBase::CheckDatabase()
{
    if (!FDatabase) RaiseClientError(21, {OwnerName()});
    // Can connect on demand, as CheckActive runs a pending Loaded.
    FDatabase->CheckActive();
}

void TQORBase::CheckTransaction()
{
    if (!FTransaction) RaiseClientError(22, {OwnerName()});
    FTransaction->CheckInTransaction();
}

isc_db_handle* TQORBase::GetDBHandle()
{
    // Checked first, so the caller gets the address of a handle that is in use. It points into the
    // connection object and must not be kept beyond it.
    CheckDatabase();
    return FDatabase->Handle();
}

isc_tr_handle* TQORBase::GetTRHandle()
{
    // May start a transaction that was streamed as active; otherwise an inactive one raises error
    // 15.
    CheckTransaction();
    return FTransaction->Handle();
}
