// The connection and transaction components that applications put on their forms.
//
// TpQORDatabase adds to TQORDatabase: connection parameters kept under an alias name in the
// registry, a hook before connecting that may cancel it, schema-cache files, detection of a lost
// server connection with a choice of what to do and an optional reconnect timer, database-wide
// transaction events and the list of the database's tables. TpQORTransaction adds preset
// parameter modes, named parameter sets and events around its start, end and statements.
#pragma once

#include <cstdint>
#include <string>

#include "Classes.h"
#include "QORDatabase.h"
#include "StoredForms.h"
#include "pQORProps.h"
#include "qor.h"

class TQORQuery;
class TQORTimer;
class TReader;

// The library's version, "6.45.0".
std::string QORLibraryVersion();

// What to do with a connection found lost. The numbering is what handlers and stored forms use.
enum TOnLostConnectActions : uint8_t {
    lcaQuitApplication,  // drop the connection and end the program
    lcaDropConnection,   // drop the connection
    lcaKeepConnection,   // do nothing
    lcaDropAndRestore,   // drop the connection and start the reconnect timer
};

enum TTPBMode { tpbDefault, tpbReadCommitted, tpbRepeatableRead };

// A statement's type code as the server reports it (SQLSelect, SQLInsert, ...).
using TQORSQLTypes = int;

// Before connecting: LoginParams is the connection's DBParams; clearing DoConnect cancels.
using TQORLoginEvent = TEvent<void(TQORDatabase* Database, TStrings* LoginParams, bool& DoConnect)>;
using TQORLostConnectEvent = TEvent<void(TQORDatabase* Database, EQORError& E, TOnLostConnectActions& Actions)>;
using TQORRestoreConnectEvent = TEvent<void(TQORDatabase* Database)>;
using TpQORAcceptCacheSchema = TEvent<void(const std::string& ObjName, bool& Accept)>;
using TOnSQLExecute = TEvent<void(TQORQuery* Query, TQORSQLTypes SQLType)>;

// ---------------------------------------------------------------------------------------------
// Ending the program after a lost connection

// Procedures asked before the library ends the program; each may refuse.
using TTerminateProc = bool (*)();
void AddTerminateProc(TTerminateProc Proc);
void RemoveTerminateProc(TTerminateProc Proc);
// True when every procedure agrees (also when there are none).
bool CallTerminateProcs();
// Shows a failure to the user (a message box). The user interface sets it; unset, the text goes
// to the standard error stream.
inline void (*ShowErrorMessageProc)(const std::string& Text) = nullptr;

// ---------------------------------------------------------------------------------------------
// TpQORDatabase

class TpQORDatabase : public TQORDatabase {
public:
    explicit TpQORDatabase(TComponent* AOwner);
    ~TpQORDatabase() override;

    static void DeclareProperties(TClassProperties<TpQORDatabase>& P);
    // Reads the "SaveDBParams" of forms of earlier releases into SaveAliasParamsAfterConnect.
    void DefineProperties(TFiler* Filer) override;

    // BeforeConnect may cancel; after the attach the schema-cache files are loaded (AutoLoadFromFile
    // and the file exists) and the alias values saved when asked. Does nothing when connected.
    void Connect() override;
    // Saves the schema-cache files first when AutoSaveToFile (connected or not). Then probes the
    // server: a lost connection is dropped (action lcaDropConnection unless OnLostConnect chooses
    // another) without the usual disconnect; nothing happens when not connected.
    void Disconnect(bool Force) override;

    virtual void DoLostConnect(EQORError& E, TOnLostConnectActions& Actions);
    virtual void DoErrorRestoreConnect(EQORError& E, TOnLostConnectActions& Actions);
    virtual void DoAfterRestoreConnect();
    // Applies the alias values present in the registry; a missing key changes nothing.
    virtual void ReadAliasParams();
    virtual void SaveAliasParams();
    // Writes the five alias values (never the password), creating the keys.
    void WriteAliasParams();

    // The names of the database's tables (never views; system tables only WithSystem), in the
    // server's order.
    void ListTables(TStrings* List, bool WithSystem);
    // Asks the server for the base level. False when not connected, or when the connection is
    // lost: then DoLostConnect has run with DefaultAction.
    bool CheckConnectionAlive(TOnLostConnectActions DefaultAction);
    // Forgets the server connection without a detach: statements lose their handles (each is
    // still released in the client library, its failure ignored) and active transactions are
    // ended without a server call.
    void DropLostConnection();
    // The reconnect timer's handler.
    void RestoreConnectTick(TObject* Sender);

    // The schema-cache files of the process-wide caches (pQORDataInfo): the table entries in
    // FileName, the dataset repository in FileName with the extension ".dt" and the error messages
    // with ".err" (the extension replaced, or appended to a name without one). Loading replaces the
    // table and repository entries (a missing or damaged file leaves them empty), sets both
    // collections' ValidateAfterLoad to Validate and answers whether FileName itself was read.
    // Saving writes the three files, deleting the file of an empty cache; it never raises.
    bool LoadSchemaCache(const std::string& FileName, bool Validate);
    void SaveSchemaCache(const std::string& FileName);

    // Properties.
    const std::string& AliasName() const { return FAliasName; }
    void SetAliasName(const std::string& Value);
    // The reconnect timer's interval; 0 while there is no timer. 0 frees the timer.
    uint32_t WaitForRestoreConnect() const;
    void SetWaitForRestoreConnect(uint32_t Value);
    bool SaveAliasParamsAfterConnect() const { return FSaveAliasParamsAfterConnect; }
    void SetSaveAliasParamsAfterConnect(bool Value) { FSaveAliasParamsAfterConnect = Value; }
    TCacheSchemaOptions* CacheSchemaOptions() const { return FCacheSchemaOptions.get(); }
    std::string About() const;
    void SetAbout(const std::string&) {}
    // The reconnect timer, or null.
    TQORTimer* RestoreConnectTimer() const { return FRestoreTimer; }

    TQORLoginEvent BeforeConnect;
    TQORLoginEvent& OnLogin = BeforeConnect;
    TNotifyEvent& AfterConnect = OnConnect;
    TQORLostConnectEvent OnLostConnect;
    TQORLostConnectEvent OnErrorRestoreConnect;
    TQORRestoreConnectEvent AfterRestoreConnect;
    // Raised by every TpQORTransaction whose DefaultDatabase is this one; Sender is the transaction.
    TNotifyEvent BeforeStartTransaction;
    TNotifyEvent AfterStartTransaction;
    TEndTrEvent BeforeEndTransaction;
    TEndTrEvent AfterEndTransaction;
    // Kept with the stored form; nothing raises it.
    TpQORAcceptCacheSchema OnAcceptCacheSchema;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    void ReadSaveDBParams(TReader* Reader);
    // Ends the program when the terminate procedures agree.
    void QuitApplication();
    void EndTableList(TStrings* List, TQORQuery* Query);

    std::string FAliasName;
    bool FSaveAliasParamsAfterConnect = true;
    TObjectPtr<TCacheSchemaOptions> FCacheSchemaOptions;
    TQORTimer* FRestoreTimer = nullptr;
};

// ---------------------------------------------------------------------------------------------
// TpQORTransaction

class TpQORTransaction : public TQORTransaction {
public:
    explicit TpQORTransaction(TComponent* AOwner);

    static void DeclareProperties(TClassProperties<TpQORTransaction>& P);

    // Nothing at all when active. Otherwise TPBMode rewrites TRParams, then the database's
    // BeforeStartTransaction, BeforeStart, the start, AfterStart, the database's
    // AfterStartTransaction.
    void StartTransaction() override;
    // The database's BeforeEndTransaction, BeforeEnd, the end, AfterEnd, the database's
    // AfterEndTransaction.
    void EndTransaction(TTransactionAction Action, bool Force) override;
    // Kind 0: BeforeSQLExecute, kind 1: AfterSQLExecute, with the statement's type.
    void NotifySQLExecute(TQORQuery* Query, int Kind) override;

    TTPBMode TPBMode() const { return FTPBMode; }
    void SetTPBMode(TTPBMode Value) { FTPBMode = Value; }
    const std::string& UserKindTransaction() const { return FUserKindTransaction; }
    // Takes effect only in a form designer; at run time the name is only kept.
    void SetUserKindTransaction(const std::string& Value);
    std::string About() const;
    void SetAbout(const std::string&) {}

    TNotifyEvent BeforeStart;
    TNotifyEvent AfterStart;
    TEndTrEvent BeforeEnd;
    TEndTrEvent AfterEnd;
    TOnSQLExecute BeforeSQLExecute;
    TOnSQLExecute AfterSQLExecute;

private:
    TpQORDatabase* ExtendedDatabase() const { return dynamic_cast<TpQORDatabase*>(DefaultDatabase()); }
    void ApplyTPBMode();
    void ReadUserKindParams(const std::string& Name);

    TTPBMode FTPBMode = tpbReadCommitted;
    std::string FUserKindTransaction;
};

inline const bool TOnLostConnectActionsNamed = RegisterEnum<TOnLostConnectActions>(
    {"lcaQuitApplication", "lcaDropConnection", "lcaKeepConnection", "lcaDropAndRestore"});
inline const bool TTPBModeNamed = RegisterEnum<TTPBMode>({"tpbDefault", "tpbReadCommitted", "tpbRepeatableRead"});
inline const bool TpQORDatabaseRegistered = RegisterClass<TpQORDatabase, TQORDatabase>();
inline const bool TpQORTransactionRegistered = RegisterClass<TpQORTransaction, TQORTransaction>();
