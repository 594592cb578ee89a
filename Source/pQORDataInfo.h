// The process-wide cache of table and field metadata that datasets need beyond what a statement's
// description gives: a column's domain (Boolean and GUID fields are made of it), its server default,
// whether it is computed, its character set and the table's primary key. One entry per table (or
// view, or stored procedure) and database file, read from the server's system tables on first use
// and kept until the program ends; plus the per-connection record of which repository tables exist.
//
// Beside it: the dataset repository (stored dataset definitions of the optional table
// QOR$DATASETS_INFO, by DataSet_ID and database file), the error-message cache, the statements that
// bring older repository tables to their current form, and the three cache files in which the
// table entries, the repository entries and the error messages survive between runs.
//
// Threads: the table list is guarded by a re-entrant writer lock, the repository list and the
// presence record by re-entrant critical sections of their own, so any thread may call in;
// TpQORTableInfo::GetPrimaryKeyFields, the field look-ups and the error-message cache take no lock.
// In this program all callers run on the user-interface thread.
#pragma once

#include <cstdint>
#include <string>

#include "Classes.h"
#include "Threads.h"

class TDataSet;
class TQORDatabase;
class TQORTransaction;
class TStream;
class TpQORDataSet;
class TpQORTransaction;
class TpQORTableInfoCollect;

// The repository tables a connection may use, by kind: 1 "QOR$FIELDS_INFO", 2 "QOR$DATASETS_INFO",
// 3 "QOR$ERROR_MESSAGES". A kind is asked for only when the connection's UseRepositories holds it.
constexpr int rkFieldsInfo = 1;
constexpr int rkDataSetsInfo = 2;
constexpr int rkErrorMessages = 3;

// The marker PrimaryKeyFields holds until the key is first read.
inline constexpr const char* DeferredPrimaryKey = "@QOR_DEFERRED";

// ---------------------------------------------------------------------------------------------
// TpQORFieldInfo: the cached facts of one field.

class TpQORFieldInfo : public TObject {
public:
    TpQORFieldInfo();
    ~TpQORFieldInfo() override;

    // The column is computed (its domain has computed BLR).
    bool IsComputed() const { return FIsComputed; }
    void SetIsComputed(bool Value) { FIsComputed = Value; }
    // The column's type is neither blob (261) nor quad (9).
    bool NotBlobType() const { return FNotBlobType; }
    void SetNotBlobType(bool Value) { FNotBlobType = Value; }
    // The column has a default clause that reduces to the empty text (DEFAULT '').
    bool DefaultIsEmptyText() const { return FDefaultIsEmptyText; }
    void SetDefaultIsEmptyText(bool Value) { FDefaultIsEmptyText = Value; }
    // Display settings kept in the database's field repository.
    bool HasRepositoryRow() const { return FHasRepositoryRow; }
    void SetHasRepositoryRow(bool Value) { FHasRepositoryRow = Value; }
    bool Visible() const { return FVisible; }
    void SetVisible(bool Value) { FVisible = Value; }
    bool Triggered() const { return FTriggered; }
    void SetTriggered(bool Value) { FTriggered = Value; }
    int32_t DisplayWidth() const { return FDisplayWidth; }
    void SetDisplayWidth(int32_t Value) { FDisplayWidth = Value; }
    // The character set of the column's domain.
    int32_t CharacterSetID() const { return FCharacterSetID; }
    void SetCharacterSetID(int32_t Value) { FCharacterSetID = Value; }
    // The default clause without the word DEFAULT and without the quotes around a literal:
    // DEFAULT 'abc' gives abc, DEFAULT 0 gives 0; empty without default.
    const std::string& DefaultValue() const { return FDefaultValue; }
    void SetDefaultValue(const std::string& Value) { FDefaultValue = Value; }
    // The column's domain; setting it makes the domain answers below be worked out again.
    const std::string& DomainName() const { return FDomainName; }
    void SetDomainName(const std::string& Value);
    const std::string& DisplayLabel() const { return FDisplayLabel; }
    void SetDisplayLabel(const std::string& Value) { FDisplayLabel = Value; }
    const std::string& EditFormat() const { return FEditFormat; }
    void SetEditFormat(const std::string& Value) { FEditFormat = Value; }
    const std::string& DisplayFormat() const { return FDisplayFormat; }
    void SetDisplayFormat(const std::string& Value) { FDisplayFormat = Value; }
    // Every other repository column as a line "NAME=value". Owned by the field.
    TStrings* OtherInfo() const { return FOtherInfo; }

    // The domain name contains "BOOLEAN" / "GUID"; worked out on first request and remembered.
    bool IsBooleanDomain() const;
    bool IsGuidDomain() const;

    // The field record of the schema-cache file: the six flags, DisplayWidth, CharacterSetID, the
    // five texts and the OtherInfo text. A loaded field works its domain answers out afresh.
    void SaveToStream(TStream& Stream) const;
    void LoadFromStream(TStream& Stream);

private:
    enum : int8_t { dsUnknown = -1, dsNo = 0, dsYes = 1 };

    bool FIsComputed = false;
    bool FNotBlobType = true;
    bool FDefaultIsEmptyText = false;
    bool FHasRepositoryRow = false;
    bool FVisible = false;
    bool FTriggered = false;
    int32_t FDisplayWidth = 0;
    int32_t FCharacterSetID = 0;
    std::string FDefaultValue;
    std::string FDomainName;
    std::string FDisplayLabel;
    std::string FEditFormat;
    std::string FDisplayFormat;
    TStringList* FOtherInfo;
    mutable int8_t FBooleanDomain = dsUnknown;
    mutable int8_t FGuidDomain = dsUnknown;
};

// ---------------------------------------------------------------------------------------------
// TpQORTableInfo: the cached facts of one table, view or stored procedure in one database file.

class TpQORTableInfo : public TObject {
public:
    // Entries are made by their collection (or by whoever reads them back from a file).
    explicit TpQORTableInfo(TpQORTableInfoCollect* Owner);
    ~TpQORTableInfo() override;

    TpQORTableInfoCollect* Owner() const { return FOwner; }
    // The connection's DBName when the entry was loaded.
    const std::string& DBName() const { return FDBName; }
    void SetDBName(const std::string& Value) { FDBName = Value; }
    const std::string& TableName() const { return FTableName; }
    void SetTableName(const std::string& Value) { FTableName = Value; }
    // The ";"-joined key columns as stored: DeferredPrimaryKey until first read.
    const std::string& PrimaryKeyFields() const { return FPrimaryKeyFields; }
    void SetPrimaryKeyFields(const std::string& Value) { FPrimaryKeyFields = Value; }
    // RDB$FORMAT of a table, RDB$RELATION_ID of a view; 0 when the server knows no such relation.
    int32_t FormatVersion() const { return FFormatVersion; }
    void SetFormatVersion(int32_t Value) { FFormatVersion = Value; }
    // The highest QOR$VERSION of the table's field-repository rows; 0 when not read.
    int32_t FieldsInfoVersion() const { return FFieldsInfoVersion; }
    void SetFieldsInfoVersion(int32_t Value) { FFieldsInfoVersion = Value; }
    // Repository rows were asked for when the entry was loaded.
    bool WithFieldsInfo() const { return FWithFieldsInfo; }
    void SetWithFieldsInfo(bool Value) { FWithFieldsInfo = Value; }
    // The entry came from a schema-cache file and has not been checked against the server yet.
    bool LoadedFromFile() const { return FLoadedFromFile; }
    void SetLoadedFromFile(bool Value) { FLoadedFromFile = Value; }

    // Field names in the server's field-position order, each with its TpQORFieldInfo (owned by the
    // entry). Change it only through AddField and ClearFields.
    const TStrings* Fields() const { return FFields; }
    int FieldCount() const;
    TpQORFieldInfo* FieldInfos(int Index) const;
    // Takes ownership of Info.
    void AddField(const std::string& Name, TpQORFieldInfo* Info);
    void ClearFields();
    // The field named FieldName (double quotes removed, trimmed, case ignored); null when absent.
    TpQORFieldInfo* FindField(const std::string& FieldName) const;

    // The table's primary-key columns joined by ";" in key order; empty for a table without one.
    // Read from the server on the first call through a pooled statement in a transaction of the
    // collection's current connection; while it cannot be read (no connection set, or the
    // collection's connection is another database file) the answer is empty and the next call
    // tries again. Server failures propagate.
    std::string GetPrimaryKeyFields();

    // The table record of the schema-cache file: DBName, TableName, WithFieldsInfo, FormatVersion,
    // FieldsInfoVersion, PrimaryKeyFields, then the fields by name. Loading replaces the fields and
    // sets LoadedFromFile.
    void SaveToStream(TStream& Stream) const;
    void LoadFromStream(TStream& Stream);

private:
    TpQORTableInfoCollect* FOwner;
    std::string FDBName;
    std::string FTableName;
    std::string FPrimaryKeyFields = DeferredPrimaryKey;
    int32_t FFormatVersion = 0;
    int32_t FFieldsInfoVersion = 0;
    bool FWithFieldsInfo = false;
    bool FLoadedFromFile = false;
    TStringList* FFields;
};

// ---------------------------------------------------------------------------------------------
// TpQORTableInfoCollect: the table entries of the process (one instance, TableInfoCollect()).

class TpQORTableInfoCollect : public TComponent {
public:
    TpQORTableInfoCollect();
    ~TpQORTableInfoCollect() override;

    // The entry of TableName (double quotes removed, trimmed; case ignored) for Database's file,
    // read from the server when there is none yet. WithFieldsInfo asks for the field-repository
    // rows as well. An entry read from a schema-cache file is checked against the server first
    // when ValidateAfterLoad is set and read again when the table has changed. Server failures
    // propagate; client error 21 without a database. The entry belongs to the collection.
    TpQORTableInfo* GetTableInfo(TQORDatabase* Database, const std::string& TableName, bool WithFieldsInfo);
    // The entry of TableName for the file DBName, or null; reads nothing from the server.
    TpQORTableInfo* FindTableInfo(const std::string& DBName, const std::string& TableName);
    // Frees every entry of TableName (all database files).
    void DropTableInfo(const std::string& TableName);
    // Frees every entry of Database's file.
    void ClearForDatabase(TQORDatabase* Database);
    // Frees every entry.
    void Clear();

    // The entries, sorted by table name; entries of one name for several files stand together.
    int Count();
    TpQORTableInfo* Items(int Index);
    // The database files the collection has read entries for, sorted.
    const TStrings* DatabaseNames() const { return FDatabaseNames; }

    // Check entries read from a schema-cache file against the server before use.
    bool ValidateAfterLoad() const { return FValidateAfterLoad; }
    void SetValidateAfterLoad(bool Value) { FValidateAfterLoad = Value; }

    // The collection's own read-committed transaction for metadata reads, created on first use; its
    // connection is the one last asked about.
    TpQORTransaction* Transaction();

    // Asks Database to tell the collection when it is freed: its entries and presence item go then.
    void WatchDatabase(TQORDatabase* Database);

    // The schema-cache file. Saving an empty collection deletes FileName; otherwise the file is
    // written under a temporary name in its folder (owner-only) and renamed over FileName, so an
    // interrupted save leaves the old file. Saving never raises. Loading clears the collection
    // first and answers whether FileName was read: false when it does not exist, and also when it
    // cannot be read or is damaged (the collection is then empty and the next save rewrites it).
    // A file of another kind or an older format loads nothing.
    void SaveToFile(const std::string& FileName);
    bool LoadFromFile(const std::string& FileName);
    // The same contents on a stream, from position 0. A damaged stream (too short, or a length or
    // count beyond the bytes left) raises EReadError "Stream read error" before anything is
    // allocated for it; the collection keeps what was read so far.
    void SaveToStream(TStream& Stream);
    void LoadFromStream(TStream& Stream);

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;
    void BeforeDestruction() override;

private:
    friend class TpQORTableInfo;

    // Holds the writer side of the lock for a scope.
    class TWriteGuard {
    public:
        explicit TWriteGuard(TMultiReadExclusiveWriteSynchronizer& Lock) : FLock(Lock) { FLock.BeginWrite(); }
        ~TWriteGuard() { FLock.EndWrite(); }
        TWriteGuard(const TWriteGuard&) = delete;
        TWriteGuard& operator=(const TWriteGuard&) = delete;

    private:
        TMultiReadExclusiveWriteSynchronizer& FLock;
    };

    TpQORTableInfo* FindEntry(const std::string& DBName, const std::string& Key);
    void TargetTransaction(TQORDatabase* Database);
    TpQORTableInfo* LoadEntry(TQORDatabase* Database, const std::string& Key, bool WithFieldsInfo);
    void LoadFromServer(TpQORTableInfo* Entry, TQORDatabase* Database, TQORTransaction* Transaction);
    void LoadRepositoryRows(TpQORTableInfo* Entry, TQORDatabase* Database);
    bool EntryIsValid(TpQORTableInfo* Entry, TQORDatabase* Database);
    void DeleteEntry(int Index);
    // Adds the files of the entries to DatabaseNames.
    void NoteDatabaseNames();

    TStringList* FTables;         // key = table name, object = TpQORTableInfo (owned)
    TStringList* FDatabaseNames;  // bookkeeping only
    TpQORTransaction* FTransaction = nullptr;
    TMultiReadExclusiveWriteSynchronizer FLock;
    bool FValidateAfterLoad = false;
};

// The process-wide collection; null once the library has shut down.
TpQORTableInfoCollect* TableInfoCollect();

// ---------------------------------------------------------------------------------------------
// The dataset repository: rows of QOR$DATASETS_INFO, by DataSet_ID and database file.
//
// A dataset's DataSet_ID is passed beside the dataset. Every routine below does nothing (or
// answers null / false) for a DataSet that is not a TpQORDataSet.

class TpDataSetInfo : public TObject {
public:
    // Five empty lists.
    TpDataSetInfo();
    ~TpDataSetInfo() override;
    // A new entry holding the DBName of DataSet's database; Exception "Can't get info for <id>"
    // CR LF "Database is not assigned" when the dataset has no database or its DBName is empty.
    static TpDataSetInfo* CreateForDataSet(TDataSet* DataSet, int32_t DataSetID);

    const std::string& DBName() const { return FDBName; }
    void SetDBName(const std::string& Value) { FDBName = Value; }
    // QOR$VERSION of the row; 0 when the table has no such column or there is no row.
    int32_t Version() const { return FVersion; }
    void SetVersion(int32_t Value) { FVersion = Value; }
    // The statements' lines; owned by the entry.
    TStrings* SelectSQL() const { return FSelectSQL; }
    TStrings* InsertSQL() const { return FInsertSQL; }
    TStrings* UpdateSQL() const { return FUpdateSQL; }
    TStrings* DeleteSQL() const { return FDeleteSQL; }
    TStrings* RefreshSQL() const { return FRefreshSQL; }
    const std::string& KeyField() const { return FKeyField; }
    void SetKeyField(const std::string& Value) { FKeyField = Value; }
    const std::string& NameGenerator() const { return FNameGenerator; }
    void SetNameGenerator(const std::string& Value) { FNameGenerator = Value; }
    const std::string& Description() const { return FDescription; }
    void SetDescription(const std::string& Value) { FDescription = Value; }
    const std::string& UpdateTableName() const { return FUpdateTableName; }
    void SetUpdateTableName(const std::string& Value) { FUpdateTableName = Value; }
    // The stored text of a condition list (TConditions::GetStoredText).
    const std::string& Conditions() const { return FConditions; }
    void SetConditions(const std::string& Value) { FConditions = Value; }
    bool UpdateOnlyModifiedFields() const { return FUpdateOnlyModifiedFields; }
    void SetUpdateOnlyModifiedFields(bool Value) { FUpdateOnlyModifiedFields = Value; }
    // Read from a ".dt" file and not checked against the server yet.
    bool LoadedFromFile() const { return FLoadedFromFile; }
    void SetLoadedFromFile(bool Value) { FLoadedFromFile = Value; }

    // The record of the ".dt" file (after its key): DBName, Version, the five texts, KeyField,
    // NameGenerator, Description, UpdateTableName, Conditions, UpdateOnlyModifiedFields. Loading
    // sets LoadedFromFile.
    void SaveToStream(TStream& Stream) const;
    void LoadFromStream(TStream& Stream);

private:
    std::string FDBName;
    int32_t FVersion = 0;
    std::string FKeyField;
    std::string FNameGenerator;
    std::string FDescription;
    std::string FUpdateTableName;
    std::string FConditions;
    bool FUpdateOnlyModifiedFields = false;
    bool FLoadedFromFile = false;
    TStringList* FSelectSQL;
    TStringList* FInsertSQL;
    TStringList* FUpdateSQL;
    TStringList* FDeleteSQL;
    TStringList* FRefreshSQL;
};

class TpDataSetInfoCollect : public TObject {
public:
    TpDataSetInfoCollect();
    ~TpDataSetInfoCollect() override;

    // The entry of DataSetID for DataSet's database file (the first of that key whose DBName is
    // the database's DBName, exactly), its list position in Index; null when there is none.
    TpDataSetInfo* FindDataSetInfo(TDataSet* DataSet, int32_t DataSetID, int& Index);
    // The entry of DataSetID for DataSet's database file; null without a database or for id 0.
    // Missing, it is read from the server (LoadDataSetRepositoryRow) and kept, also when there
    // is no row (an empty entry); an entry read from a ".dt" file is first checked, when
    // ValidateAfterLoad is set, against the row's QOR$VERSION, read on a pooled statement of the
    // dataset's Transaction (which must be active), and read again when that changed. Server
    // failures and the refusals of LoadDataSetRepositoryRow propagate; nothing is kept then.
    TpDataSetInfo* GetDataSetInfo(TDataSet* DataSet, int32_t DataSetID);
    // Copies the entry of DataSetID (GetDataSetInfo) into DataSet: the five statements where the
    // entry has lines that differ (the select text stays while the dataset's conditions are
    // applied and the entry's text is their saved base text), the generator use (on exactly when
    // the entry has a key field and a generator), KeyFields, GeneratorName,
    // UpdateOnlyModifiedFields, UpdateTableName, the conditions, and the description into
    // *Description when given. The caller applies the conditions again when they were applied
    // before. Always false; failures propagate.
    bool ApplyToDataSet(TDataSet* DataSet, int32_t DataSetID, std::string* Description);
    // Frees the first entry of DataSetID when it is of DataSet's database file.
    void DropDataSetInfo(TDataSet* DataSet, int32_t DataSetID);
    // Frees every entry.
    void Clear();
    int Count();
    // Sorted by key (the id in decimal); entries of one id for several files stand together.
    TpDataSetInfo* Items(int Index);
    std::string Keys(int Index);

    // Check entries read from a ".dt" file against the server before use.
    bool ValidateAfterLoad() const { return FValidateAfterLoad; }
    void SetValidateAfterLoad(bool Value) { FValidateAfterLoad = Value; }

    // The ".dt" file; as TpQORTableInfoCollect::SaveToFile / LoadFromFile.
    void SaveToFile(const std::string& FileName);
    bool LoadFromFile(const std::string& FileName);
    // As TpQORTableInfoCollect::SaveToStream / LoadFromStream.
    void SaveToStream(TStream& Stream);
    void LoadFromStream(TStream& Stream);

private:
    void DeleteEntry(int Index);

    TStringList* FList;  // key = DataSet_ID in decimal, object = TpDataSetInfo (owned)
    TCriticalSection FLock;
    bool FValidateAfterLoad = false;
};

// The process-wide repository collection; null once the library has shut down.
TpDataSetInfoCollect* DataSetInfoCollect();

// Reads (Info given) the QOR$DATASETS_INFO row of DataSetID into Info, or writes (Info null)
// DataSet's current statements, key fields, generator, update table, update mode and conditions
// into that row, creating it, with Description (when not empty; else the row keeps its own).
// Works in a transaction of its own on DataSet's database. A row that does not exist leaves Info
// as it was. Raises Exception, in this order: "<dataset name>.DataSet_ID should be greater than 0"
// for id 0; "Database is not assigned"; "Can't use QOR$DATASETS_INFO.\r\nurDataSetInfo not
// included into Database.UseRepositories."; "Table QOR$DATASETS_INFO does not exist."; when
// writing, "Error of inserting new information record" when the new row cannot be read back.
// Server failures propagate. True when it does not raise.
bool LoadDataSetRepositoryRow(TDataSet* DataSet, int32_t DataSetID, TpDataSetInfo* Info,
                              const std::string& Description);

// Bring QOR$FIELDS_INFO / QOR$DATASETS_INFO of Transaction's default database to the current
// column set (version column and triggers, display width; update table, update mode,
// conditions), each statement's failure ignored, so an upgraded table passes silently. Ends with
// a commit retaining. Only creating the missing QOR$BOOLEAN domain may raise.
void UpgradeFieldsInfoTable(TQORTransaction* Transaction);
void UpgradeDataSetsInfoTable(TQORTransaction* Transaction);

// ---------------------------------------------------------------------------------------------
// The error-message cache: texts of named errors per database key, with a version each, kept
// only through its ".err" file.

class TpErrorMessage : public TObject {
public:
    TpErrorMessage(const std::string& AText, int32_t AVersion) : FText(AText), FVersion(AVersion) {}
    const std::string& Text() const { return FText; }
    int32_t Version() const { return FVersion; }
    // A newer text replaces the held one.
    void Replace(const std::string& AText, int32_t AVersion)
    {
        FText = AText;
        FVersion = AVersion;
    }

private:
    std::string FText;
    int32_t FVersion;
};

class TpErrorMessagesCollect : public TObject {
public:
    TpErrorMessagesCollect();
    ~TpErrorMessagesCollect() override;

    // Whether Name is held for DatabaseKey; its position in MessageIndex and the key's in
    // DatabaseIndex (-1 for an unknown key).
    bool FindMessage(const std::string& DatabaseKey, const std::string& Name, int& MessageIndex, int& DatabaseIndex);
    // A held message takes Text and Version only when Version is greater than its own.
    void AddMessage(const std::string& DatabaseKey, const std::string& Name, int32_t Version, const std::string& Text);
    TpErrorMessage* Message(int DatabaseIndex, int MessageIndex) const;
    // The database keys, sorted.
    const TStrings* Databases() const { return FDatabases; }
    void Clear();
    // The version of the whole cache, kept in its file.
    int32_t Version() const { return FVersion; }
    void SetVersion(int32_t Value) { FVersion = Value; }

    // The ".err" file. Saving: as TpQORTableInfoCollect::SaveToFile (no database key: the file is
    // deleted). Loading a file that does not exist changes nothing; a file with another leading
    // number or magic leaves the cache as it was; a damaged one empties it. True when the file
    // was read.
    void SaveToFile(const std::string& FileName);
    bool LoadFromFile(const std::string& FileName);
    void SaveToStream(TStream& Stream);
    // A damaged stream raises EReadError "Stream read error" (see TpQORTableInfoCollect).
    void LoadFromStream(TStream& Stream);

private:
    TStrings* MessagesOf(int DatabaseIndex) const;

    TStringList* FDatabases;  // key = database key, object = TStringList of TpErrorMessage (owned)
    int32_t FVersion = 0;
};

// The process-wide error-message collection; null once the library has shut down.
TpErrorMessagesCollect* ErrorMessagesCollect();

// ---------------------------------------------------------------------------------------------
// The cache files' encodings, all integers little-endian: int32 (4 bytes, signed), Boolean (one
// byte, 0 or 1; any other byte reads as true), stored string (int32 length n, then n bytes; n <= 0:
// no bytes, empty text). Reading raises EReadError "Stream read error" when the stream is short;
// a length beyond the bytes left raises it before allocating.
void WriteStreamInt32(TStream& Stream, int32_t Value);
int32_t ReadStreamInt32(TStream& Stream);
void WriteStreamBoolean(TStream& Stream, bool Value);
bool ReadStreamBoolean(TStream& Stream);
void WriteStreamString(TStream& Stream, const std::string& Value);
std::string ReadStreamString(TStream& Stream);

// Whether the repository table of Kind (rk...) exists in Database. Asked once per connection and
// kind and remembered; a kind the connection's UseRepositories does not hold is answered false
// without asking. Server failures propagate (nothing is remembered then); a Kind other than 1 to 3
// raises Exception "Unknown repository kind %d".
bool RepositoryTableExists(TQORDatabase* Database, int Kind);
inline bool TableFieldsInfoExists(TQORDatabase* Database) { return RepositoryTableExists(Database, rkFieldsInfo); }
inline bool DataSetsInfoExists(TQORDatabase* Database) { return RepositoryTableExists(Database, rkDataSetsInfo); }
// What the presence record holds for Database: one character per kind, '0' absent, '1' present,
// '2' not asked yet ("222" for a connection never asked about).
std::string RepositoryPresenceState(TQORDatabase* Database);
// Whether the domain "QOR$BOOLEAN" exists in Database (asked every time).
bool BooleanDomainExists(TQORDatabase* Database);

// The select of a table's field-repository rows, the table name standing in a string literal with
// its single quotes doubled. ByTableName orders by TABLE_NAME,FIELD_NAME (rows read into an existing
// entry), else by FIELD_NAME.
std::string FieldsInfoRowsSQL(const std::string& Key, bool ByTableName);

// The field FieldName of TableName's entry (GetTableInfo), or null when the entry has no such field.
TpQORFieldInfo* GetFieldInfo(TQORDatabase* Database, const std::string& TableName, bool WithFieldsInfo,
                             const std::string& FieldName);

// What a dataset asks as it opens, with a column's relation and field names as the server describes
// them:
// - a CHAR(16) column becomes a GUID field when its domain is a GUID domain;
bool ColumnHasGuidDomain(TQORDatabase* Database, const std::string& RelationName, const std::string& FieldName);
// - a SMALLINT column without scale becomes a Boolean field when its domain is a Boolean domain
//   (never a column of the field repository itself);
bool ColumnHasBooleanDomain(TQORDatabase* Database, const std::string& RelationName, const std::string& FieldName);
// - the facts applied to a field after open (its default among them): with repository rows only
//   when the dataset applies the repository and the connection's UseRepositories holds
//   urFieldsInfo. Null when the relation has no such field.
TpQORFieldInfo* ColumnFieldInfo(TQORDatabase* Database, const std::string& RelationName, const std::string& FieldName,
                                bool ApplyRepository);
