// Connections, transactions and the link through which statements and datasets use them.
//
// TQORDatabase is one attachment to one database; TQORTransaction one server transaction over
// one or more connections; TQORBase the small object that every statement and dataset owns to
// register with its connection and transaction and to hear their events.
#pragma once

#include <fpu_control.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Classes.h"
#include "IB_Intf.h"
#include "StoredForms.h"
#include "SysUtils.h"
#include "Variants.h"
#include "ibase.h"
#include "pQORInterfaces.h"
#include "pQORProps.h"

// The program's default x87 control word: extended precision, rounding to nearest. Exceptions
// stay masked: unmasked they would be SIGFPE crashes here, not exceptions.
inline void RestoreDefaultFPUControlWord()
{
#if defined(__i386__) || defined(__x86_64__)
    // Loading the control word stalls the processor; reading it does not, and it mostly holds
    // the default already (every client call passes here).
    fpu_control_t controlWord;
    _FPU_GETCW(controlWord);
    if (controlWord != _FPU_DEFAULT) {
        controlWord = _FPU_DEFAULT;
        _FPU_SETCW(controlWord);
    }
#endif
}

class TQORBase;
class TQORDatabase;
class TQORTransaction;
class TQORQuery;
class TQORTimer;
class TNotifyEventList;
class TCallBackList;
class TIBBlobFilters;
class TQORBlobStream;

enum TDesignDBOption { ddoIsDefaultDatabase, ddoStoreConnected, ddoNotSavePassword };
using TDesignDBOptions = TSet<TDesignDBOption>;

enum TQORUseRepository { urFieldsInfo, urDataSetInfo, urErrorMessagesInfo };
using TQORUseRepositories = TSet<TQORUseRepository>;

enum TTransactionAction { TARollback, TARollbackRetaining, TACommit, TACommitRetaining };

// What a transaction is doing; statements and datasets read it while a transaction ends, to close
// their cursors only on a hard commit or rollback.
enum TTransactionState { tsActive, tsClosed, tsDoRollback, tsDoRollbackRetaining, tsDoCommit, tsDoCommitRetaining };

// Handlers told before and after a transaction ends.
using TEndTrEvent = TEvent<void(TQORTransaction* EndingTR, TTransactionAction Action, bool Force)>;

// The login hook: shows the database name, lets the user edit the three values and answers
// whether the user confirmed. Set by the login dialog's unit; null without it.
using TLoginDialogProc = bool (*)(const std::string& DBName, std::string& UserName, std::string& Password,
                                  std::string& RoleName);
inline TLoginDialogProc LoginDialogProc = nullptr;

// The connection whose DesignDBOptions hold ddoIsDefaultDatabase (at most one), or null.
inline TQORDatabase* GlobalDefaultDatabase = nullptr;

// Every connection of the process. Null once the library has shut down: then every connection
// still listed has been closed.
TThreadList<TQORDatabase*>* DatabaseList();

// Calls into the SQL trace hook, filled in by the trace unit when it is part of the program; an
// unset entry is skipped. The transaction calls carry the server's id of the transaction as it was
// before the operation. The id is read from the server only when WantsTransaction (when set)
// answers true for the transaction.
struct TSQLMonitorCalls {
    bool (*WantsTransaction)(TQORTransaction* Transaction) = nullptr;
    void (*DBConnect)(TQORDatabase* Database) = nullptr;
    void (*DBDisconnect)(TQORDatabase* Database) = nullptr;
    void (*TRStart)(TQORTransaction* Transaction, int64_t TransactionID) = nullptr;
    void (*TRCommit)(TQORTransaction* Transaction, int64_t TransactionID) = nullptr;
    void (*TRCommitRetaining)(TQORTransaction* Transaction, int64_t TransactionID) = nullptr;
    void (*TRRollback)(TQORTransaction* Transaction, int64_t TransactionID) = nullptr;
    void (*TRRollbackRetaining)(TQORTransaction* Transaction, int64_t TransactionID) = nullptr;
};
inline TSQLMonitorCalls SQLMonitorCalls;

// The blob swap events: table name, field name and record key values of the cached value, then
// (before saving) the stream, the file name the handler may change and the flag it may clear.
using TBeforeSaveBlobToSwap =
    TEvent<void(const std::string& TableName, const std::string& FieldName, const std::vector<Variant>& KeyValues,
                TQORBlobStream* BlobStream, std::string& FileName, bool& CanSave)>;
using TAfterSaveLoadBlobSwap = TEvent<void(const std::string& TableName, const std::string& FieldName,
                                           const std::vector<Variant>& KeyValues, const std::string& FileName)>;
using TBeforeLoadBlobFromSwap =
    TEvent<void(const std::string& TableName, const std::string& FieldName, const std::vector<Variant>& KeyValues,
                std::string& FileName, bool& CanLoad)>;

// Called after every connect when the blob swap cache is part of the program: it starts checking
// the connection's swap folder when the connection's blob swapping is active.
inline void (*BlobSwapConnectHook)(TQORDatabase* Database) = nullptr;

// ---------------------------------------------------------------------------------------------
// TQORDatabase

class TQORDatabase : public TComponent {
public:
    explicit TQORDatabase(TComponent* AOwner);
    ~TQORDatabase() override;

    static void DeclareProperties(TClassProperties<TQORDatabase>& P);

    void Loaded() override;
    void GetChildren(const TGetChildProc& Proc, TComponent* Root) override;

    // Attaches with DBName and DBParams; see the class notes in the source for the steps.
    virtual void Connect();
    // Detaches. With Force, failures of the transactions and SQL objects told about it are
    // swallowed; a failed detach never reaches the caller.
    virtual void Disconnect(bool Force);
    // Disconnect(false) when connected.
    void Close();
    void ForceClose();

    // Raises client error 12 unless connected (applying a streamed Connected first).
    void CheckActive();
    // Client error 13 while connected.
    void CheckInactive() const;
    // Client error 14 when DBName is empty.
    void CheckDatabaseName() const;

    // The result check of every client call made for this connection: restores the floating-point
    // control word, counts as activity for the idle time-out and, when asked, raises the server
    // error of a failed call (Result above 0) with the connection as sender.
    ISC_STATUS Call(ISC_STATUS Result, bool RaiseOnError);

    // The client library of LibraryName, bound on first need.
    IIBClientLibrary& GetClientLibrary();
    const std::shared_ptr<IIBClientLibrary>& ClientLibrary();

    // Lines of DBParams by DPB item code (1..67) or DPB name ("user_name"; the "isc_dpb_" prefix
    // and ASCII case do not matter). An empty value deletes the line.
    std::string GetDBParamByCode(int Code) const;
    void SetDBParamByCode(int Code, const std::string& Value);
    int IndexOfDPBParam(const std::string& Name) const;

    // Database information. GetDBInfoInteger answers 0 for an item the server did not answer.
    int32_t GetDBInfoInteger(uint8_t Item, bool& Answered);
    int GetBaseLevel();
    bool IsRemoteConnect();
    std::string GetServerVersionText();
    std::string GetFirebirdVersionText();
    bool IsFirebirdConnect();
    // Numbers of the server's version text, e.g. 3, 0, 11, 33637 of "LI-V3.0.11.33637 ...".
    int ServerMajorVersion();
    int ServerMinorVersion();
    int ServerRelease();
    int ServerBuild();
    // The character-set id of the attachment; -1 when not answered.
    int GetAttachmentCharSetID();
    // The database's SQL dialect; 1 when not answered.
    int GetDBSQLDialect();
    bool IsUnicodeCharSet() const;
    bool IsNoneOrUnicodeCharSet() const;
    bool FoldIdentifiersToUpper() const;

    // Single-row queries and generators on pooled statements.
    Variant QueryValues(const std::string& SQL, int FieldIndex, const std::vector<Variant>& ParamValues,
                        TQORTransaction* Transaction);
    Variant QueryValue(const std::string& SQL, int FieldIndex, TQORTransaction* Transaction);
    TDateTime GetServerTime();
    int64_t Gen_Id(const std::string& GeneratorName, int64_t Step, TQORTransaction* Transaction);
    // Local time minus server time in days, measured at connect when SynchronizeTime is set.
    double ServerTimeOffset() const { return FServerTimeOffset; }

    // Runs LoginDialogProc over the user name, password and role lines; writes them back when
    // the user confirmed, and answers that.
    bool Login();

    // Registered statements and datasets.
    int AddSQLObject(TQORBase* Link);
    void RemoveSQLObject(int Index);
    void RemoveAllSQLObjects();
    int SQLObjectCount() const { return static_cast<int>(FSQLObjects.size()); }
    TQORBase* SQLObjects(int Index) const;

    // Transactions that include this connection; a slot may be empty (null).
    int AddTransaction(TQORTransaction* Transaction);
    void RemoveTransaction(int Index);
    void RemoveAllTransactions();
    int TransactionCount() const { return static_cast<int>(FTransactions.size()); }
    TQORTransaction* Transactions(int Index) const;
    int IndexOfTransaction(const TQORTransaction* Transaction) const;
    int ActiveTransactionCount() const;
    TQORTransaction* FirstActiveTransaction() const;
    // The transaction the connection runs its own queries in.
    TQORTransaction* InternalTransaction() const { return FInternalTransaction; }

    // Handlers called with the connection: after each connect, before each disconnect, and when
    // it is destroyed.
    TNotifyEventList& AfterConnectEvents() { return *FAfterConnectEvents; }
    TNotifyEventList& BeforeDisconnectEvents() { return *FBeforeDisconnectEvents; }
    TNotifyEventList& DatabaseFreeEvents() { return *FDatabaseFreeEvents; }

    // The connection's blob filters.
    void ApplyBlobFilter(int32_t SubType, char*& Buffer, int32_t& Size, bool Writing);
    bool HasBlobFilter(int32_t SubType);

    // The attachment handle, by address as the client calls take it; 0 when not connected.
    isc_db_handle* Handle() { return &FHandle; }

    // Properties.
    bool Connected() const { return FHandle != 0; }
    void SetConnected(bool Value);
    const std::string& DBName() const { return FDBName; }
    void SetDBName(const std::string& Value);
    TDBParams* DBParams() const { return FDBParams.get(); }
    void SetDBParams(TStrings* Value);
    TConnectParams* ConnectParams() const { return FConnectParams.get(); }
    TQORTransaction* DefaultTransaction() const { return FDefaultTransaction; }
    void SetDefaultTransaction(TQORTransaction* Value);
    TQORTransaction* DefaultUpdateTransaction() const { return FDefaultUpdateTransaction; }
    void SetDefaultUpdateTransaction(TQORTransaction* Value);
    int SQLDialect() const { return FSQLDialect; }
    void SetSQLDialect(int Value);
    // Milliseconds without client calls after which the connection closes itself; 0 = never.
    uint32_t Timeout() const;
    void SetTimeout(uint32_t Value);
    bool UseLoginPrompt() const { return FUseLoginPrompt; }
    void SetUseLoginPrompt(bool Value) { FUseLoginPrompt = Value; }
    bool UpperOldNames() const { return FUpperOldNames; }
    void SetUpperOldNames(bool Value) { FUpperOldNames = Value; }
    bool SynchronizeTime() const { return FSynchronizeTime; }
    void SetSynchronizeTime(bool Value) { FSynchronizeTime = Value; }
    TDesignDBOptions DesignDBOptions() const { return FDesignDBOptions; }
    void SetDesignDBOptions(TDesignDBOptions Value);
    TQORUseRepositories UseRepositories() const { return FUseRepositories; }
    void SetUseRepositories(TQORUseRepositories Value) { FUseRepositories = Value; }
    const std::string& LibraryName() const { return FLibraryName; }
    void SetLibraryName(const std::string& Value);
    ISQLLogger* SQLLogger() const { return FSQLLogger; }
    void SetSQLLogger(ISQLLogger* Value);
    bool UseBlrToTextFilter() const { return FUseBlrToTextFilter; }
    void SetUseBlrToTextFilter(bool Value) { FUseBlrToTextFilter = Value; }
    // The blob swap cache options; setting copies the given object's content.
    TBlobSwapSupport* BlobSwapSupport() const { return FBlobSwapSupport.get(); }
    void SetBlobSwapSupport(TBlobSwapSupport* Value) { FBlobSwapSupport->Assign(Value); }

    // Stored forms keep Connected only while connected and ddoStoreConnected is set.
    bool IsConnectedStored() const;

    TNotifyEvent OnTimeout;
    TNotifyEvent BeforeDisconnect;
    TNotifyEvent AfterDisconnect;
    TNotifyEvent OnConnect;
    // Fired by the blob stream around the blob swap cache.
    TBeforeSaveBlobToSwap BeforeSaveBlobToSwap;
    TAfterSaveLoadBlobSwap AfterSaveBlobToSwap;
    TAfterSaveLoadBlobSwap AfterLoadBlobFromSwap;
    TBeforeLoadBlobFromSwap BeforeLoadBlobFromSwap;

protected:
    void BeforeDestruction() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

    void DoOnConnect();
    void DoBeforeDisconnect();
    void DoAfterDisconnect();
    // An entry for the logger, when there is one.
    void WriteLog(const std::string& Caption, const std::string& Text, int Kind);

private:
    friend class TQORTransaction;

    void DBParamsChanging(TObject* Sender);
    void DBParamsChanged(TObject* Sender);
    void IdleTimerTick(TObject* Sender);
    void ClearIdle() { FIdle = false; }
    std::string GetDBInfoText(uint8_t Item, int BufferLength, bool CheckAnswer);
    void ReadServerVersion();
    void ResetServerCaches();
    void AttachToServer();
    void ComputeCharSetFlags();
    // Calls Step for each transaction (or link) as Disconnect does: a failure propagates unless
    // Force.
    void TellTransactionsOfDisconnect(bool Force);
    void TellSQLObjectsOfDisconnect(bool Force);
    void WriteLoginLine(const char* Name, const std::string& Value);

    // Parameters.
    std::string FDBName;
    TObjectPtr<TDBParams> FDBParams;
    TObjectPtr<TConnectParams> FConnectParams;
    TQORTransaction* FDefaultTransaction = nullptr;
    TQORTransaction* FDefaultUpdateTransaction = nullptr;
    int FSQLDialect = 1;
    bool FUseLoginPrompt = false;
    bool FUpperOldNames = false;
    bool FSynchronizeTime = true;
    TDesignDBOptions FDesignDBOptions{ddoStoreConnected};
    TQORUseRepositories FUseRepositories{urFieldsInfo, urDataSetInfo, urErrorMessagesInfo};
    std::string FLibraryName;
    ISQLLogger* FSQLLogger = nullptr;
    bool FUseBlrToTextFilter = false;
    bool FStreamedConnected = false;

    // The attachment.
    std::shared_ptr<IIBClientLibrary> FClientLibrary;
    isc_db_handle FHandle = 0;
    std::string FDPB;
    uint16_t FDPBLength = 0;
    bool FDBParamsChanged = true;

    std::vector<TQORBase*> FSQLObjects;
    std::vector<TQORTransaction*> FTransactions;
    TQORTransaction* FInternalTransaction = nullptr;
    TObjectPtr<TNotifyEventList> FAfterConnectEvents;
    TObjectPtr<TNotifyEventList> FBeforeDisconnectEvents;
    TObjectPtr<TNotifyEventList> FDatabaseFreeEvents;
    TObjectPtr<TIBBlobFilters> FBlobFilters;
    TObjectPtr<TBlobSwapSupport> FBlobSwapSupport{new TBlobSwapSupport};

    TQORTimer* FIdleTimer = nullptr;
    bool FIdle = false;

    // Caches, read again after each connect.
    double FServerTimeOffset = 0;
    int FConnectionKind = 0;  // byte 3 of the answer to item 4; 0 = not read
    int FServerVersion[4] = {-1, -1, -1, -1};
    bool FIsUnicode = false;
    bool FIsNoneOrUnicode = false;
};

// ---------------------------------------------------------------------------------------------
// TQORTransaction

class TQORTransaction : public TComponent {
public:
    explicit TQORTransaction(TComponent* AOwner);
    ~TQORTransaction() override;

    static void DeclareProperties(TClassProperties<TQORTransaction>& P);

    void Loaded() override;
    void GetChildren(const TGetChildProc& Proc, TComponent* Root) override;

    // Ends the transaction: commit or rollback, hard or retaining. With Force a hard end always
    // leaves the transaction inactive.
    virtual void EndTransaction(TTransactionAction Action, bool Force);
    // Told by a statement before (Kind 0) and after (Kind 1) each execute.
    virtual void NotifySQLExecute(TQORQuery* Query, int Kind);
    // Starts one transaction over every listed connection.
    virtual void StartTransaction();
    virtual void Commit();
    virtual void CommitRetaining();
    virtual void RollBack();
    virtual void RollbackRetaining();

    // Ends an active transaction as its time-out action says, hard and forced; the connection
    // calls it while disconnecting.
    void EndOnDisconnect(TQORDatabase* Database);

    // The result check of every client call made for this transaction (see TQORDatabase::Call);
    // the server error is raised with the transaction as sender. Inline: every fetched row of a
    // statement passes here.
    ISC_STATUS Call(ISC_STATUS Result, bool RaiseOnError)
    {
        RestoreDefaultFPUControlWord();
        for (TQORDatabase* database : FDatabases) database->ClearIdle();
        FIdle = false;
        if (RaiseOnError && Result > 0) RaiseCallError();
        return Result;
    }
    // Client error 15 unless active (applying a streamed Active first).
    void CheckInTransaction();
    // Client error 16 while active.
    void CheckNotInTransaction() const;

    // The connections the transaction spans.
    int AddDatabase(TQORDatabase* Database);
    void RemoveDatabase(int Index);
    void RemoveAllDatabases();
    void ReplaceDatabase(TQORDatabase* OldDatabase, TQORDatabase* NewDatabase);
    int IndexOfDatabase(const TQORDatabase* Database) const;
    int DatabaseCount() const { return static_cast<int>(FDatabases.size()); }
    TQORDatabase* Databases(int Index) const;
    // DefaultDatabase, else the first listed connection, else null.
    TQORDatabase* PrimaryDatabase() const;

    // Registered statements and datasets; a slot may be empty (null).
    int AddSQLObject(TQORBase* Link);
    void RemoveSQLObject(int Index);
    void RemoveAllSQLObjects();
    int SQLObjectCount() const { return static_cast<int>(FSQLObjects.size()); }
    TQORBase* SQLObjects(int Index) const;

    // Handlers: kinds 0 before start, 1 after start, 4 transaction freed (notify events); 2 before
    // end, 3 after end (TEndTrEvent). Another kind raises EAssertionFailed.
    void AddEvent(int Kind, const TNotifyEvent& Event);
    void RemoveEvent(int Kind, const TNotifyEvent& Event);
    void AddEndEvent(int Kind, const TEndTrEvent& Event);
    void RemoveEndEvent(int Kind, const TEndTrEvent& Event);

    // The server's id of the active transaction, read once per start or end; 0 when inactive.
    int64_t GetTransactionID();
    TTransactionState State() const { return FState; }
    // The transaction handle, by address as the client calls take it; 0 when inactive.
    isc_tr_handle* Handle() { return &FHandle; }
    // Set when the handle belongs to another owner: a hard end then makes no server call.
    bool SharedHandle() const { return FSharedHandle; }
    void SetSharedHandle(bool Value) { FSharedHandle = Value; }

    // Properties.
    bool Active() const { return FHandle != 0; }
    void SetActive(bool Value);
    TQORDatabase* DefaultDatabase() const { return FDefaultDatabase; }
    void SetDefaultDatabase(TQORDatabase* Value);
    uint32_t Timeout() const;
    void SetTimeout(uint32_t Value);
    TTransactionAction TimeoutAction() const { return FTimeoutAction; }
    void SetTimeoutAction(TTransactionAction Value) { FTimeoutAction = Value; }
    // One transaction parameter name per line ("read_committed", ...).
    TStrings* TRParams() const { return FTRParams.get(); }
    void SetTRParams(TStrings* Value);

    // Stored forms keep Active only while active and the primary connection's Connected is kept.
    bool IsActiveStored() const;

    TNotifyEvent OnTimeout;

protected:
    void BeforeDestruction() override;

    void DoBeforeEnd(TTransactionAction Action, bool Force);
    void DoAfterEnd(TTransactionAction Action, bool Force);

private:
    friend class TQORDatabase;

    void TRParamsChanging(TObject* Sender);
    void TRParamsChanged(TObject* Sender);
    void IdleTimerTick(TObject* Sender);
    IIBClientLibrary& PrimaryClientLibrary() const;
    void CallNotifyList(TNotifyEventList& List, bool LastToFirst);
    void CallEndList(TCallBackList& List, TTransactionAction Action, bool Force);
    // Call's failure: kept out of line, as every fetched row passes Call.
    [[noreturn, gnu::noinline, gnu::cold]] void RaiseCallError();
    void EndRetaining(TTransactionAction Action, bool Force);
    void EndHard(TTransactionAction Action, bool Force);
    void TraceEnd(TTransactionAction Action, int64_t TransactionID);
    void WriteLog(const std::string& Caption);
    void CheckClientLibrary(const TQORDatabase* Database) const;
    TNotifyEventList* NotifyList(int Kind) const;
    TCallBackList* EndList(int Kind) const;

    isc_tr_handle FHandle = 0;
    std::string FTPB;
    uint16_t FTPBLength = 0;
    bool FTRParamsChanged = true;
    TObjectPtr<TStringList> FTRParams;
    TQORDatabase* FDefaultDatabase = nullptr;
    TTransactionAction FTimeoutAction = TARollback;
    std::vector<TQORDatabase*> FDatabases;
    std::vector<TQORBase*> FSQLObjects;
    bool FSharedHandle = false;
    TQORTimer* FIdleTimer = nullptr;
    bool FIdle = false;
    bool FStreamedActive = false;
    int64_t FTransactionID = 0;
    TTransactionState FState = tsClosed;

    TObjectPtr<TNotifyEventList> FBeforeStartEvents;
    TObjectPtr<TNotifyEventList> FAfterStartEvents;
    TObjectPtr<TCallBackList> FBeforeEndEvents;
    TObjectPtr<TCallBackList> FAfterEndEvents;
    TObjectPtr<TNotifyEventList> FTransactionFreeEvents;
};

// ---------------------------------------------------------------------------------------------
// TQORBase

// The link of a statement or dataset (its owner) to a connection and a transaction. Setting one
// registers the link with it; a link given a connection adopts that connection's
// DefaultTransaction when it has none, and a link given a transaction over other connections
// moves to the transaction's primary connection.
class TQORBase : public TObject {
public:
    explicit TQORBase(TObject* AOwner) : FOwner(AOwner) {}
    ~TQORBase() override;

    TObject* Owner() const { return FOwner; }
    TQORDatabase* Database() const { return FDatabase; }
    void SetDatabase(TQORDatabase* Value);
    TQORTransaction* Transaction() const { return FTransaction; }
    void SetTransaction(TQORTransaction* Value);

    // Client error 21 without a connection, then the connection's CheckActive.
    virtual void CheckDatabase();
    // Client error 22 without a transaction, then the transaction's CheckInTransaction.
    virtual void CheckTransaction();
    isc_db_handle* GetDBHandle();
    isc_tr_handle* GetTRHandle();

    // Each is called with the link as sender; an unassigned one is skipped.
    TNotifyEvent OnDatabaseConnecting;
    TNotifyEvent OnDatabaseConnected;
    TNotifyEvent OnDatabaseDisconnecting;
    TNotifyEvent OnDatabaseDisconnected;
    TNotifyEvent OnDatabaseFree;
    TNotifyEvent OnTransactionStarting;
    TNotifyEvent OnTransactionStarted;
    TNotifyEvent OnTransactionEnding;
    TNotifyEvent OnTransactionEnded;
    TNotifyEvent OnTransactionFree;

private:
    friend class TQORDatabase;
    friend class TQORTransaction;

    std::string OwnerName() const;

    TObject* FOwner;
    TQORDatabase* FDatabase = nullptr;
    int FDatabaseIndex = -1;
    TQORTransaction* FTransaction = nullptr;
    int FTransactionIndex = -1;
};

// ---------------------------------------------------------------------------------------------
// Copying parameter values between SQL objects

// Gives each parameter of Dest (nothing when Dest is null) the value of the same-named field of a
// source, or else of the source's parameter of the full name. A name beginning with NEW_ (any
// case, longer than four characters) is looked up without the prefix; OLD_ likewise, taking the
// field's old value. Null sources are skipped; every source that matches assigns, so the last one
// in the list decides.
void AssignSQLObjectParams(ISQLObject* Dest, const std::vector<ISQLObject*>& Sources);

inline const bool TDesignDBOptionNamed =
    RegisterEnum<TDesignDBOption>({"ddoIsDefaultDatabase", "ddoStoreConnected", "ddoNotSavePassword"});
inline const bool TQORUseRepositoryNamed =
    RegisterEnum<TQORUseRepository>({"urFieldsInfo", "urDataSetInfo", "urErrorMessagesInfo"});
inline const bool TTransactionActionNamed =
    RegisterEnum<TTransactionAction>({"TARollback", "TARollbackRetaining", "TACommit", "TACommitRetaining"});
inline const bool TQORDatabaseRegistered = RegisterClass<TQORDatabase, TComponent>();
inline const bool TQORTransactionRegistered = RegisterClass<TQORTransaction, TComponent>();
