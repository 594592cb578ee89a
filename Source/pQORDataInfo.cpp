/*
 * Answers questions about tables, columns and dataset definitions from the system tables and the
 * QOR$ repository tables, and keeps the answers in process-wide collections. A column question
 * goes through GetFieldInfo to GetTableInfo, which returns the kept entry for that table name and
 * database name or has LoadEntry read a new one. Metadata is read in the connection's first active
 * transaction if there is one, otherwise in the collection's own, which is then committed. A
 * presence record with its own lock remembers which repository tables each connection has.
 * Repository tables of an older form are upgraded when a statement on them fails.
 */
#include "pQORDataInfo.h"

#include <atomic>
#include <optional>
#include <utility>
#include <vector>

#include "CodePage.h"
#include "QORDatabase.h"
#include "QORQuery.h"
#include "StrUtil.h"
#include "SysUtils.h"
#include "pQORCacheQueries.h"
#include "pQORDataSet.h"
#include "pQORDatabase.h"
#include "qor.h"

namespace {

// --- The statements, as the server is to receive them

const char* const PresenceSQL =
    "select COUNT(RDB$RELATION_NAME)\r\nfrom RDB$RELATIONS where RDB$FLAGS = 1\r\nand RDB$RELATION_NAME=?RT";

// A count without GROUP BY gives exactly one row, so BooleanDomainExists reads column 0 without
// testing Eof.
const char* const BooleanDomainSQL =
    "Select Count(*) FROM RDB$FIELDS FLD\r\nWHERE FLD.RDB$FIELD_NAME = 'QOR$BOOLEAN'";

// It names the version column, so it fails on a repository table that lacks it.
// ReadFieldsInfoVersion takes that failure as the sign of an older form.
const char* const FieldsInfoVersionSQL = "Select Max(qor$version) From QOR$FIELDS_INFO Where table_name=?TN";

// The two halves exclude each other through the test on view_blr: a view gives its relation id, a
// table its format. A name therefore yields one row at most. Relations whose system flag is not 0
// yield none, which ReadFormatVersion turns into 0.
const char* const VersionSQL =
    "select a1.RDB$RELATION_ID VER  from RDB$RELATIONS a1\r\n"
    "where a1.RDB$SYSTEM_FLAG = 0  and a1.rdb$relation_name=?TN\r\n"
    "and not  a1.rdb$view_blr is null\r\n"
    "union\r\n"
    "select RDB$FORMAT from RDB$RELATIONS R\r\n"
    "where R.RDB$SYSTEM_FLAG = 0    and R.rdb$relation_name=?TN\r\n"
    "and  R.rdb$view_blr is null";

// FieldFromRow reads these columns by position: 0 name, 1 domain, 2 computed source, 3 column
// default, 4 domain default, 5 type, 6 character set. A column put in between shifts them all. The
// ORDER BY decides the order of the fields in the entry.
const char* const FieldsSQL =
    "Select R.RDB$FIELD_NAME,R.RDB$FIELD_SOURCE,F.RDB$COMPUTED_BLR, \r\n"
    "R.RDB$DEFAULT_SOURCE DS,F.RDB$DEFAULT_SOURCE DS1, \r\n"
    "F.RDB$FIELD_TYPE, \r\n"
    "F.RDB$CHARACTER_SET_ID \r\n"
    "from  RDB$RELATION_FIELDS R \r\n"
    "JOIN RDB$FIELDS F ON (R.RDB$FIELD_SOURCE = F.RDB$FIELD_NAME) \r\n"
    "where  R.RDB$RELATION_NAME=:TN \r\n"
    "order by R.RDB$FIELD_POSITION";

// Has the same seven positions as FieldsSQL, so that FieldFromRow can read both. The literal zeros
// in positions 2 to 4 are not blobs, and so an output parameter is neither computed nor given a
// default.
const char* const ProcedureOutputsSQL =
    "Select P.RDB$PARAMETER_NAME,0,0,0,0,\r\n"
    "P.RDB$PARAMETER_TYPE,\r\n"
    "F.RDB$CHARACTER_SET_ID\r\n"
    "from RDB$PROCEDURE_PARAMETERS P\r\n"
    "JOIN RDB$FIELDS F ON (P.RDB$FIELD_SOURCE = F.RDB$FIELD_NAME)WHERE P.RDB$PROCEDURE_NAME=:PN\r\n"
    "AND P.RDB$PARAMETER_TYPE=1";

// Ordered by segment position, so the parts of a composite key come in the order the index has
// them; GetPrimaryKeyFields joins them as they arrive.
const char* const PrimaryKeySQL =
    "select i.rdb$field_name\r\n"
    "from    rdb$relation_constraints r, rdb$index_segments i\r\n"
    "where   r.rdb$relation_name=:TN and\r\n"
    "r.rdb$constraint_type='PRIMARY KEY' and\r\n"
    "r.rdb$index_name=i.rdb$index_name\r\n"
    "order by i.rdb$field_position";

const char* const DataSetVersionSQL = "SELECT QOR$VERSION FROM QOR$DATASETS_INFO WHERE DS_ID=:DS_ID";

// UPDATE_ONLY_MODIFIED_FIELDS is declared with this domain, so the domain has to exist before the
// column statements run.
const char* const CreateBooleanDomainSQL =
    "CREATE DOMAIN QOR$BOOLEAN AS SMALLINT DEFAULT 1 NOT NULL CHECK (VALUE IN (0,1))";
// The triggers of both repository tables draw their versions from this one generator. Both
// upgrades therefore try to create it, and the one that comes second fails here without harm
// because it goes through TryRun.
const char* const CreateVersionGeneratorSQL = "CREATE GENERATOR QOR$FIELD_INFO_VERSION";

// Columns of the current QOR$DATASETS_INFO, each added on its own.
const char* const DataSetsInfoColumnsSQL[] = {
    "ALTER TABLE QOR$DATASETS_INFO ADD UPDATE_TABLE_NAME  VARCHAR(68)",
    "ALTER TABLE QOR$DATASETS_INFO ADD UPDATE_ONLY_MODIFIED_FIELDS  QOR$BOOLEAN NOT NULL",
    "ALTER TABLE QOR$DATASETS_INFO ADD CONDITIONS  BLOB sub_type 1 segment size 80",
};
// The version column and its triggers: all or nothing.
const char* const DataSetsInfoVersionSQL[] = {
    "ALTER TABLE QOR$DATASETS_INFO ADD qor$version  INTEGER",
    "CREATE TRIGGER QOR$DATASETS_INFO_BI FOR QOR$DATASETS_INFO ACTIVE BEFORE INSERT POSITION 0 as \r\n"
    "begin\r\nnew.qor$version=gen_id(qor$field_info_version,1);\r\nend",
    "CREATE TRIGGER QOR$DATASETS_INFO_BU FOR QOR$DATASETS_INFO ACTIVE BEFORE UPDATE POSITION 0 as \r\n"
    "begin\r\nnew.qor$version=gen_id(qor$field_info_version,1);\r\nend",
};
// The statements of the current QOR$FIELDS_INFO, each on its own.
const char* const FieldsInfoUpgradeSQL[] = {
    CreateVersionGeneratorSQL,
    "ALTER TABLE QOR$FIELDS_INFO ADD DISPLAY_WIDTH INTEGER DEFAULT 0",
    "ALTER TABLE QOR$FIELDS_INFO ADD QOR$VERSION INTEGER",
    "CREATE TRIGGER QOR$FIELDS_INFO_BI FOR QOR$FIELDS_INFO ACTIVE BEFORE INSERT POSITION 0 as \r\n"
    "begin \r\nnew.qor$version=gen_id(qor$field_info_version,1);\r\nend",
    "CREATE TRIGGER QOR$FIELDS_INFO_BU FOR QOR$FIELDS_INFO ACTIVE BEFORE UPDATE POSITION 0 as \r\n"
    "begin \r\nnew.qor$version=gen_id(qor$field_info_version,1);\r\nend",
};

// The pseudo table whose fields exist only in the field repository.
const char* const AliasTable = "ALIAS";
const char* const FieldsInfoTable = "QOR$FIELDS_INFO";

// RepositoryTableExists calls this before anything else, so an unknown kind throws before Kind - 1
// is used as a position in the state characters.
const char* RepositoryTableName(int Kind)
{
    switch (Kind) {
    case rkFieldsInfo:
        return "QOR$FIELDS_INFO";
    case rkDataSetsInfo:
        return "QOR$DATASETS_INFO";
    case rkErrorMessages:
        return "QOR$ERROR_MESSAGES";
    default:
        throw Exception(Format("Unknown repository kind %d", {Kind}));
    }
}

// Frees an object on a path that must go on; the object is gone either way.
void FreeQuietly(TObject* Object)
{
    try {
        Object->Free();
    } catch (...) {
    }
}

// The list key of a table name: double quotes removed, then trimmed.
std::string TableKey(const std::string& TableName) { return Trim(ReplaceStr(TableName, "\"", "")); }

// --- Process-wide state: the presence lock, the table collection, the repository collection, the
// presence record and the error messages, made in that order when the program starts and freed
// in reverse order when it ends.

class TDataInfoUnit {
public:
    // Members are initialised in the order of their declarations below, whatever the order of this
    // list. Moving a field changes the order of creation.
    TDataInfoUnit()
        : FCollect(new TpQORTableInfoCollect),
          FDataSets(new TpDataSetInfoCollect),
          FPresence(new TStringList),
          FMessages(new TpErrorMessagesCollect)
    {
    }
    // Each pointer is exchanged for null before its object is freed. Code that runs during the
    // freeing and asks for a collection then gets null and not an object that is half gone.
    ~TDataInfoUnit()
    {
        if (TpErrorMessagesCollect* messages = FMessages.exchange(nullptr)) FreeQuietly(messages);
        {
            // The presence list is read under this lock everywhere else, so it may go only when no
            // other thread is inside such a read.
            TCriticalSectionGuard guard(PresenceLock);
            if (TStringList* presence = FPresence.exchange(nullptr)) FreeQuietly(presence);
        }
        if (TpDataSetInfoCollect* dataSets = FDataSets.exchange(nullptr)) FreeQuietly(dataSets);
        if (TpQORTableInfoCollect* collect = FCollect.exchange(nullptr)) FreeQuietly(collect);
    }

    TCriticalSection PresenceLock;
    TpQORTableInfoCollect* Collect() const { return FCollect.load(); }
    TpDataSetInfoCollect* DataSets() const { return FDataSets.load(); }
    // Lines of three state characters ('0' absent, '1' present, '2' not asked yet), one per
    // connection (the line's object). Read and written under PresenceLock only.
    TStringList* Presence() const { return FPresence.load(); }
    TpErrorMessagesCollect* Messages() const { return FMessages.load(); }

private:
    // Atomic because the accessors read these pointers without a lock. That covers the pointer
    // alone: the contents of a collection are guarded by the collection's own lock, those of the
    // presence list by PresenceLock.
    std::atomic<TpQORTableInfoCollect*> FCollect;
    std::atomic<TpDataSetInfoCollect*> FDataSets;
    std::atomic<TStringList*> FPresence;
    std::atomic<TpErrorMessagesCollect*> FMessages;
};

// A local static is built at the first call, once even with several threads. Start-up code of
// another source file can therefore call in before the constant below has been initialised.
TDataInfoUnit& DataInfoUnit()
{
    static TDataInfoUnit unit;
    return unit;
}

// Forces the state into being at program start; without it the first question would create it. The
// comma expression drops the reference and yields true.
[[maybe_unused]] const bool DataInfoCreated = (DataInfoUnit(), true);

// Forgets what is known about Database, so that the next question about a connection at this
// address starts from "222" and asks the server again.
void DropPresenceItem(TQORDatabase* Database)
{
    TDataInfoUnit& unit = DataInfoUnit();
    TCriticalSectionGuard guard(unit.PresenceLock);
    TStringList* presence = unit.Presence();
    if (!presence) return;
    // The search starts anew after each deletion because Delete moves the following lines up by
    // one.
    for (int index = presence->IndexOfObject(Database); index >= 0; index = presence->IndexOfObject(Database))
        presence->Delete(index);
}

// --- Statements

// A pooled statement of Database's pool on Transaction, given back to the pool when the holder goes.
class TPooledStatement {
public:
    TPooledStatement(TQORDatabase* Database, TQORTransaction* Transaction, const char* SQL,
                     TpQORQueryOptions Options)
    {
        TCacheList* pools = CacheList();
        if (!pools) throw Exception("The statement pool is no longer available");
        // The pool is chosen by Database and not by the transaction's default database, as
        // AcquirePooledQuery would do. A transaction borrowed from the connection can span several
        // databases and have another default.
        FQuery = pools->GetCacheQueries(Database)->GetQuery(Transaction, SQL);
        // Set on each acquisition: the pool shares a statement among all who use the same text,
        // and the previous user may have left other options on it.
        FQuery->SetOptions(Options);
    }
    ~TPooledStatement() { GiveBack(); }
    // A copy would hold the same statement and give it back a second time.
    TPooledStatement(const TPooledStatement&) = delete;
    TPooledStatement& operator=(const TPooledStatement&) = delete;

    TQORQuery* operator->() const { return FQuery; }
    TQORQuery* Query() const { return FQuery; }

    // Can be called early to free the statement before the holder goes. FQuery is cleared first,
    // so the destructor's later call does nothing; after this call the holder must not be used to
    // reach the statement.
    void GiveBack()
    {
        TQORQuery* query = FQuery;
        FQuery = nullptr;
        if (!query) return;
        try {
            ReleasePooledQuery(query);
        } catch (...) {
            // A statement that cannot be closed is still not ours any more.
        }
    }

private:
    TQORQuery* FQuery = nullptr;
};

// The text of a blob column of the current row. The statement's connection and transaction are
// used to read it.
std::string ReadTextBlob(TQORQuery* Query, TQORXSQLVAR* Column)
{
    TQORDatabase* database = Query->Database();
    IIBClientLibrary& library = database->GetClientLibrary();
    // The call that opens the blob wants the address of the id, hence the local copy.
    ISC_QUAD id = Column->GetAsQuad();
    isc_blob_handle blob = 0;
    database->Call(library.isc_open_blob2(StatusVectorArray(), Query->Base()->GetDBHandle(),
                                          Query->Base()->GetTRHandle(), &blob, &id, 0, nullptr),
                   true);
    std::string text;
    try {
        char segment[4096];
        for (;;) {
            unsigned short length = 0;
            const ISC_STATUS result =
                library.isc_get_segment(StatusVectorArray(), &blob, &length, sizeof segment, segment);
            // isc_segment is no failure: the segment was longer than the buffer, and the next call
            // goes on with the rest. A segment of 10000 bytes arrives as 4096, 4096 and 1808.
            // isc_segstr_eof ends the loop, and any other status goes to the connection's error
            // handling.
            if (result != 0 && result != isc_segment) {
                if (result == isc_segstr_eof) break;
                database->Call(result, true);
            }
            text.append(segment, length);
        }
    } catch (...) {
        // The status of this close is dropped on purpose, so that the failure which led here is
        // the one passed on. After a normal read the close below is checked.
        library.isc_close_blob(StatusVectorArray(), &blob);
        throw;
    }
    database->Call(library.isc_close_blob(StatusVectorArray(), &blob), true);
    return text;
}

// The default clause reduced to its value: the word DEFAULT dropped, a quoted literal unquoted.
void ApplyDefaultClause(TpQORFieldInfo& Info)
{
    std::string value = Info.DefaultValue();
    if (value.empty()) return;
    // Positions count from 1 and DEFAULT has seven letters, so the value starts at 8: "DEFAULT 0"
    // gives "0".
    value = Trim(SubString(value, 8, static_cast<int>(value.size())));
    // DEFAULT NULL gives no value: the column has no default to offer.
    if (UpperASCII(value) == "NULL") {
        Info.SetDefaultValue(std::string());
        return;
    }
    // Whatever stands before the first quote is dropped, such as a character set introducer:
    // "_UTF8 'abc'" becomes "abc". For "'O''Neil'" the quotes go first, then the doubled quote is
    // reduced, giving "O'Neil". A value without quotes, such as a number, is kept as it stands.
    const int quote = FirstPosOfAny("'\"", value);
    if (quote > 0) {
        const std::string literal = Trim(SubString(value, quote, static_cast<int>(value.size())));
        value = StripQuotes(literal);
        // Inside a string literal a quote is written twice: the value holds it once.
        if (value != literal && literal.front() == '\'') value = ReplaceStr(value, "''", "'");
    }
    Info.SetDefaultValue(value);
    // Only a quoted empty literal gets here with nothing left, since a missing clause and DEFAULT
    // NULL have returned above. The flag keeps "the default is an empty text" apart from "there is
    // no default".
    if (value.empty()) Info.SetDefaultIsEmptyText(true);
}

// One field of a fields (or procedure outputs) row.
TpQORFieldInfo* FieldFromRow(TQORQuery* Query)
{
    // The new object belongs to this function until it is returned; a failure in any column frees
    // it in the handler below.
    auto* info = new TpQORFieldInfo;
    try {
        info->SetDomainName(Trim(Query->Fields(1)->GetAsString()));
        TQORXSQLVAR* computed = Query->Fields(2);
        // The blob test comes first because the procedure statement delivers a plain 0 here, which
        // is not null and would otherwise mark each output parameter as computed.
        info->SetIsComputed(computed->GetSQLType() == SQL_BLOB && !computed->GetIsNull());
        TQORXSQLVAR* columnDefault = Query->Fields(3);
        if (columnDefault->GetSQLType() == SQL_BLOB) {
            if (!columnDefault->GetIsNull()) info->SetDefaultValue(Trim(ReadTextBlob(Query, columnDefault)));
            TQORXSQLVAR* domainDefault = Query->Fields(4);
            // The domain's default counts only when the column has none of its own. A column's
            // explicit DEFAULT NULL is still non-empty text at this point, so it hides the
            // domain's default, and ApplyDefaultClause then reduces it to no value.
            if (info->DefaultValue().empty() && !domainDefault->GetIsNull())
                info->SetDefaultValue(Trim(ReadTextBlob(Query, domainDefault)));
        }
        const int type = Query->Fields(5)->GetAsInteger();
        info->SetNotBlobType(type != 9 && type != 261);
        info->SetCharacterSetID(Query->Fields(6)->GetAsInteger());
        // Has to come after both sources were tried, since it strips the keyword from whichever
        // clause was kept.
        ApplyDefaultClause(*info);
    } catch (...) {
        info->Free();
        throw;
    }
    return info;
}

// The relation's format (a table) or id (a view); 0 when the server has no such relation.
int32_t ReadFormatVersion(TQORDatabase* Database, TQORTransaction* Transaction, const std::string& Key)
{
    TPooledStatement version(Database, Transaction, VersionSQL, TpQORQueryOptions{qoStartTransaction});
    version->Prepare();
    version->ParamByName("TN")->SetAsString(Key);
    version->ExecQuery();
    return version->Eof() ? 0 : version->Fields(0)->GetAsInteger();
}

// The highest repository version of the table's rows. Failed is set when the statement fails,
// which means a repository table of an older form.
int32_t ReadFieldsInfoVersion(TQORDatabase* Database, TQORTransaction* Transaction, const std::string& Key,
                              bool& Failed)
{
    Failed = false;
    // Both a failure and a table without versions return 0, so the caller has to look at Failed to
    // tell them apart.
    try {
        TPooledStatement version(Database, Transaction, FieldsInfoVersionSQL, TpQORQueryOptions{qoStartTransaction});
        version->ParamByName("TN")->SetAsString(Key);
        version->ExecQuery();
        return version->Eof() ? 0 : version->Fields(0)->GetAsInteger();
    } catch (const std::exception&) {
        Failed = true;
        return 0;
    }
}

// The transaction metadata of Database is read in: the connection's first active transaction,
// else Own (which the caller commits afterwards: OwnChosen).
TQORTransaction* ReadTransaction(TQORDatabase* Database, TQORTransaction* Own, bool& OwnChosen)
{
    // A borrowed transaction belongs to whoever started it. OwnChosen is therefore handed back, so
    // that CommitOwn ends only the collection's own transaction.
    TQORTransaction* active = Database->FirstActiveTransaction();
    OwnChosen = active == nullptr;
    return active ? active : Own;
}

// Commits the collection's own transaction after use, when it was the one chosen.
void CommitOwn(TQORTransaction* Own, bool OwnChosen)
{
    // The own transaction may have been chosen without being started, for example when LoadEntry
    // gets an empty name and runs no statement; then there is nothing to commit.
    if (OwnChosen && Own->Active()) Own->Commit();
}

// The same after a failure: the first failure is the one to report.
void CommitOwnQuietly(TQORTransaction* Own, bool OwnChosen)
{
    try {
        CommitOwn(Own, OwnChosen);
    } catch (...) {
    }
}

// The repository version, bringing a repository table of an older form up to date: its version
// statement fails, the upgrade statements run in Transaction and the version counts as 0.
int32_t ReadFieldsInfoVersionUpgrading(TQORDatabase* Database, TQORTransaction* Transaction, const std::string& Key)
{
    bool failed = false;
    const int32_t version = ReadFieldsInfoVersion(Database, Transaction, Key, failed);
    if (failed) UpgradeFieldsInfoTable(Transaction);
    return version;
}

// One row of the field repository: its FIELD_NAME (the second column, trailing blanks removed)
// and every column by name with its value as text.
struct TRepositoryRow {
    std::string FieldName;
    std::vector<std::pair<std::string, std::string>> Columns;
};
using TRepositoryRows = std::vector<TRepositoryRow>;

// The repository rows of a table, in the statement's order; none when they cannot be read.
TRepositoryRows ReadRepositoryRows(TQORDatabase* Database, TQORTransaction* Transaction, const std::string& Key,
                                   bool ByTableName)
{
    TRepositoryRows rows;
    try {
        // A statement of its own instead of a pooled one: the table name is part of the text, so
        // the pool would end up keeping an idle statement for each table asked about.
        TObjectPtr<TQORQuery> query(new TQORQuery(nullptr));
        // The text is complete, with the name as a quoted literal, so no character of the name may
        // be taken for a parameter mark.
        query->SetParamCheck(false);
        query->SetDatabase(Database);
        query->SetTransaction(Transaction);
        query->SetOptions(TpQORQueryOptions{qoStartTransaction});
        query->SQL()->SetText(FieldsInfoRowsSQL(Key, ByTableName));
        query->ExecQuery();
        for (; !query->Eof(); query->Next()) {
            TRepositoryRow row;
            for (int index = 0; index < query->GetFieldCount(); ++index) {
                TQORXSQLVAR* column = query->Fields(index);
                // Null and empty text become the same here. For a number column that means 0, so a
                // row whose VISIBLE is null makes its field invisible.
                row.Columns.emplace_back(column->Name(), column->GetIsNull() ? std::string() : column->GetAsString());
            }
            if (row.Columns.size() > 1) row.FieldName = TrimRight(row.Columns[1].second);
            rows.push_back(std::move(row));
        }
    } catch (const std::exception&) {
        // Rows read before the failure go too: callers get the whole set or nothing.
        rows.clear();
    }
    return rows;
}

// Text that is not a number makes StrToInt throw, and that is what ends the filling in
// FillFromRepositoryRow.
int32_t IntegerOf(const std::string& Value) { return Value.empty() ? 0 : StrToInt(Trim(Value)); }

// The display settings of a repository row; a value that cannot be taken stops the filling and
// leaves the field as filled so far.
void FillFromRepositoryRow(TpQORFieldInfo& Info, const TRepositoryRow& Row)
{
    try {
        // Set before the columns are taken, so the field counts as having a row even when a bad
        // value stops the loop.
        Info.SetHasRepositoryRow(true);
        for (const auto& [column, value] : Row.Columns) {
            // The key and version columns are no display settings. Without this test they would
            // reach the last branch, which collects each column not named here as "NAME=value" in
            // OtherInfo.
            if (column == "TABLE_NAME" || column == "FIELD_NAME" || column == "QOR$VERSION") continue;
            if (column == "DISPLAY_LABEL")
                Info.SetDisplayLabel(value);
            else if (column == "DISPLAY_WIDTH")
                Info.SetDisplayWidth(IntegerOf(value));
            else if (column == "DISPLAY_FORMAT")
                Info.SetDisplayFormat(value);
            else if (column == "EDIT_FORMAT")
                Info.SetEditFormat(value);
            else if (column == "VISIBLE")
                Info.SetVisible(IntegerOf(value) == 1);
            else if (column == "TRIGGERED")
                Info.SetTriggered(IntegerOf(value) == 1);
            else
                Info.OtherInfo()->Add(column + "=" + value);
        }
    } catch (const std::exception&) {
    }
}

// The repository row of FieldName (trailing blanks removed, case kept), when there is one.
void ApplyRepositoryRow(TpQORFieldInfo& Info, const std::string& FieldName, const TRepositoryRows& Rows)
{
    // Both names have lost their trailing blanks, which CHAR columns are padded with. The first
    // matching row wins; a field without a row keeps its settings.
    const std::string name = TrimRight(FieldName);
    for (const TRepositoryRow& row : Rows) {
        if (row.FieldName != name) continue;
        FillFromRepositoryRow(Info, row);
        return;
    }
}

// The pseudo table's fields are its repository rows, in their order.
void FieldsFromRepository(TpQORTableInfo& Entry, const TRepositoryRows& Rows)
{
    // Earlier fields are freed, so a second filling replaces the first instead of adding to it.
    // The new fields hold display settings only; their domain, default and character set stay as
    // the constructor made them.
    Entry.ClearFields();
    for (const TRepositoryRow& row : Rows) {
        TObjectPtr<TpQORFieldInfo> info(new TpQORFieldInfo);
        FillFromRepositoryRow(*info, row);
        Entry.AddField(Trim(row.FieldName), info.release());
    }
}

// Upgrade statements on a transaction's default database, parameters not looked for.
class TUpgradeStatements {
public:
    explicit TUpgradeStatements(TQORTransaction* Transaction) : FTransaction(Transaction)
    {
        // Tested before the statement is set up, because the connection is taken from the
        // transaction a few lines on.
        if (!Transaction) RaiseClientError(22, {"the repository upgrade"});
        FQuery.reset(new TQORQuery(nullptr));
        FQuery->SetParamCheck(false);
        FQuery->SetDatabase(Transaction->DefaultDatabase());
        FQuery->SetTransaction(Transaction);
    }

    void Run(const char* SQL)
    {
        // One statement object serves the whole upgrade, so it is closed before it gets the next
        // text.
        FQuery->Close();
        FQuery->SQL()->SetText(SQL);
        FQuery->ExecQuery();
    }
    // False when the statement failed (its error dropped).
    bool TryRun(const char* SQL)
    {
        try {
            Run(SQL);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    void StartWhenInactive()
    {
        if (!FTransaction->Active()) FTransaction->StartTransaction();
    }
    // What was done stays, and the transaction goes on.
    void CommitRetaining()
    {
        if (FTransaction->Active()) FTransaction->CommitRetaining();
    }

private:
    TQORTransaction* FTransaction;
    TObjectPtr<TQORQuery> FQuery;
};

}  // namespace

// =============================================================================================
// TpQORFieldInfo

TpQORFieldInfo::TpQORFieldInfo() : FOtherInfo(new TStringList) {}

TpQORFieldInfo::~TpQORFieldInfo() { FOtherInfo->Free(); }

// The two cached answers were worked out from the old name, so they are reset along with it.
void TpQORFieldInfo::SetDomainName(const std::string& Value)
{
    FDomainName = Value;
    FBooleanDomain = dsUnknown;
    FGuidDomain = dsUnknown;
}

// Any domain whose name contains BOOLEAN counts, such as QOR$BOOLEAN or D_BOOLEAN_YN. Case
// matters, so a domain created as "Boolean" in quotes does not. The answer is worked out at the
// first question and kept until SetDomainName.
bool TpQORFieldInfo::IsBooleanDomain() const
{
    if (FBooleanDomain == dsUnknown) FBooleanDomain = FDomainName.find("BOOLEAN") != std::string::npos ? dsYes : dsNo;
    return FBooleanDomain == dsYes;
}

// Works as IsBooleanDomain does, with GUID as the text looked for.
bool TpQORFieldInfo::IsGuidDomain() const
{
    if (FGuidDomain == dsUnknown) FGuidDomain = FDomainName.find("GUID") != std::string::npos ? dsYes : dsNo;
    return FGuidDomain == dsYes;
}

// =============================================================================================
// TpQORTableInfo

TpQORTableInfo::TpQORTableInfo(TpQORTableInfoCollect* Owner) : FOwner(Owner), FFields(new TStringList) {}

TpQORTableInfo::~TpQORTableInfo()
{
    ClearFields();
    FFields->Free();
}

int TpQORTableInfo::FieldCount() const { return FFields->Count(); }

TpQORFieldInfo* TpQORTableInfo::FieldInfos(int Index) const
{
    return static_cast<TpQORFieldInfo*>(FFields->Objects(Index));
}

// The entry takes over Info and frees it in ClearFields. The list is not sorted, so an index is
// the field's place in the order of loading.
void TpQORTableInfo::AddField(const std::string& Name, TpQORFieldInfo* Info) { FFields->AddObject(Name, Info); }

void TpQORTableInfo::ClearFields()
{
    // Each slot is emptied before its object is freed, so the list holds no pointer to a freed
    // field at any moment.
    for (int index = 0; index < FFields->Count(); ++index) {
        TObject* info = FFields->Objects(index);
        FFields->SetObjects(index, nullptr);
        if (info) info->Free();
    }
    FFields->Clear();
}

TpQORFieldInfo* TpQORTableInfo::FindField(const std::string& FieldName) const
{
    // The name is cleaned like a table name, so a quoted "Name" finds the field Name. A field that
    // is not there gives null.
    const int index = FFields->IndexOf(TableKey(FieldName));
    return index < 0 ? nullptr : FieldInfos(index);
}

// Reads the key at the first question and keeps it, parts joined with semicolons: ORDER_ID and
// LINE_NO give "ORDER_ID;LINE_NO". A table without a primary key gives an empty text, which is
// kept as well, so the server is not asked again. The empty answer for a connection that does not
// match is not kept, and a later call can still read the keys.
std::string TpQORTableInfo::GetPrimaryKeyFields()
{
    if (FPrimaryKeyFields != DeferredPrimaryKey) return FPrimaryKeyFields;
    TpQORTransaction* own = FOwner ? FOwner->Transaction() : nullptr;
    TQORDatabase* database = own ? own->DefaultDatabase() : nullptr;
    // Keys are read from the collection's current connection: of another file they would be the
    // keys of another table.
    if (!database || database->DBName() != FDBName) return std::string();
    TQORTransaction* transaction = own;
    bool ownChosen = false;
    // An own transaction that is already active is used as it is. OwnChosen then stays false, so
    // it is left running for the code that started it.
    if (!own->Active()) transaction = ReadTransaction(database, own, ownChosen);
    std::string keys;
    try {
        TPooledStatement statement(database, transaction, PrimaryKeySQL, TpQORQueryOptions{qoStartTransaction});
        statement->ParamByName("TN")->SetAsString(FTableName);
        statement->ExecQuery();
        while (!statement->Eof()) {
            if (!keys.empty()) keys += ';';
            keys += Trim(statement->Fields(0)->GetAsString());
            statement->Next();
        }
    } catch (...) {
        CommitOwnQuietly(own, ownChosen);
        throw;
    }
    CommitOwn(own, ownChosen);
    // Stored only after reading and commit have both succeeded; after a failure the next call
    // tries again.
    FPrimaryKeyFields = keys;
    return keys;
}

// =============================================================================================
// TpQORTableInfoCollect

TpQORTableInfoCollect::TpQORTableInfoCollect()
    : TComponent(nullptr), FTables(new TStringList), FDatabaseNames(new TStringList)
{
    // Sorted with duplicates allowed: tables of the same name in different databases each have an
    // entry, and these stand next to one another. FindEntry depends on that.
    FTables->SetSorted(true);
    FTables->SetDuplicates(dupAccept);
    FDatabaseNames->SetSorted(true);
    FDatabaseNames->SetDuplicates(dupIgnore);
}

TpQORTableInfoCollect::~TpQORTableInfoCollect()
{
    // Normally emptied in BeforeDestruction; here only for a collection deleted without Free.
    if (FTables) {
        for (int index = 0; index < FTables->Count(); ++index)
            if (TObject* entry = FTables->Objects(index)) FreeQuietly(entry);
        FTables->Free();
    }
    if (FDatabaseNames) FDatabaseNames->Free();
}

void TpQORTableInfoCollect::BeforeDestruction()
{
    Destroying();
    {
        // Clear takes the same lock again, as DropTableInfo does when GetTableInfo calls it. The
        // lock must therefore let the thread that holds it in a second time.
        TWriteGuard guard(FLock);
        Clear();
    }
    // The own transaction is owned: TComponent frees it, after ending it as its time-out action says.
    TComponent::BeforeDestruction();
}

// Made at first use with this collection as its owner. When the transaction is destroyed from
// elsewhere, Notification clears the pointer and the next call makes a new one.
TpQORTransaction* TpQORTableInfoCollect::Transaction()
{
    if (!FTransaction) {
        auto* transaction = new TpQORTransaction(this);
        transaction->TRParams()->Add("read");
        transaction->TRParams()->Add("read_committed");
        transaction->SetTimeoutAction(TACommit);
        FTransaction = transaction;
    }
    return FTransaction;
}

// Registers for the news of the connection's destruction, which arrives in Notification. Both the
// table entries and the presence record rely on it, so whoever stores something about a connection
// has to call this.
void TpQORTableInfoCollect::WatchDatabase(TQORDatabase* Database)
{
    if (Database) Database->FreeNotification(this);
}

void TpQORTableInfoCollect::Notification(TComponent* AComponent, TOperation Operation)
{
    if (Operation == opRemove) {
        if (AComponent == FTransaction) {
            // Without this the next use would reach a transaction that no longer exists.
            FTransaction = nullptr;
        } else if (auto* database = dynamic_cast<TQORDatabase*>(AComponent)) {
            // A connection made later at the same address must not inherit these answers.
            DropPresenceItem(database);
            ClearForDatabase(database);
        }
    }
    TComponent::Notification(AComponent, Operation);
}

int TpQORTableInfoCollect::Count()
{
    TWriteGuard guard(FLock);
    return FTables->Count();
}

// The lock covers the lookup, not the use. The entry still belongs to the collection and ends when
// it is dropped, found out of date or cleared.
TpQORTableInfo* TpQORTableInfoCollect::Items(int Index)
{
    TWriteGuard guard(FLock);
    return static_cast<TpQORTableInfo*>(FTables->Objects(Index));
}

TpQORTableInfo* TpQORTableInfoCollect::FindTableInfo(const std::string& DBName, const std::string& TableName)
{
    TWriteGuard guard(FLock);
    return FindEntry(DBName, TableKey(TableName));
}

// The entries of one name stand together; the first of them that belongs to DBName.
TpQORTableInfo* TpQORTableInfoCollect::FindEntry(const std::string& DBName, const std::string& Key)
{
    int index = 0;
    if (!FTables->Find(Key, index)) return nullptr;
    // With CUSTOMER of database A, CUSTOMER of B and ORDERS of A in the list, a question for
    // CUSTOMER of B stops at index 1. One for CUSTOMER of C runs on to ORDERS, where the name
    // changes, and gives null.
    for (; index < FTables->Count() && AnsiCompareText(FTables->Strings(index), Key) == 0; ++index) {
        auto* entry = static_cast<TpQORTableInfo*>(FTables->Objects(index));
        if (entry->DBName() == DBName) return entry;
    }
    return nullptr;
}

void TpQORTableInfoCollect::DeleteEntry(int Index)
{
    // The line leaves the list before the entry is freed, so a search does not meet a freed entry.
    TObject* entry = FTables->Objects(Index);
    FTables->Delete(Index);
    if (entry) FreeQuietly(entry);
}

// Drops the table's entries for all databases, not just for one: the loop searches again until the
// name is gone. A name that is not listed changes nothing.
void TpQORTableInfoCollect::DropTableInfo(const std::string& TableName)
{
    TWriteGuard guard(FLock);
    const std::string key = TableKey(TableName);
    int index = 0;
    while (FTables->Find(key, index)) DeleteEntry(index);
}

void TpQORTableInfoCollect::ClearForDatabase(TQORDatabase* Database)
{
    if (!Database) return;
    TWriteGuard guard(FLock);
    // Runs backwards because a deletion moves the lines behind it, and those have been looked at
    // already. Entries are matched by database name, so connections to the same file share them
    // and lose them together.
    for (int index = FTables->Count() - 1; index >= 0; --index)
        if (static_cast<TpQORTableInfo*>(FTables->Objects(index))->DBName() == Database->DBName()) DeleteEntry(index);
}

void TpQORTableInfoCollect::Clear()
{
    TWriteGuard guard(FLock);
    for (int index = FTables->Count() - 1; index >= 0; --index) DeleteEntry(index);
    FDatabaseNames->Clear();
}

// The own transaction is pointed at Database; when it served another connection, what it did
// there is committed first.
void TpQORTableInfoCollect::TargetTransaction(TQORDatabase* Database)
{
    TpQORTransaction* transaction = Transaction();
    // A transaction that already serves exactly this connection is left alone, active or not. The
    // count catches one to which further databases were added.
    if (transaction->DefaultDatabase() == Database && transaction->DatabaseCount() == 1) return;
    if (transaction->Active()) transaction->Commit();
    transaction->RemoveAllDatabases();
    transaction->SetDefaultDatabase(Database);
}

TpQORTableInfo* TpQORTableInfoCollect::GetTableInfo(TQORDatabase* Database, const std::string& TableName,
                                                    bool WithFieldsInfo)
{
    if (!Database) RaiseClientError(21, {ClassName()});
    const std::string key = TableKey(TableName);
    TWriteGuard guard(FLock);
    // Runs twice at most. An entry from a file that fails its check is dropped, the second pass
    // finds nothing under the name and loads it from the server.
    for (;;) {
        // Comes before all else in the pass: it creates the own transaction that LoadEntry and the
        // check use without testing, and EntryIsValid compares the entry with that transaction's
        // database.
        TargetTransaction(Database);
        TpQORTableInfo* entry = FindEntry(Database->DBName(), key);
        if (!entry) return LoadEntry(Database, key, WithFieldsInfo);
        if (entry->LoadedFromFile() && FValidateAfterLoad) {
            if (!EntryIsValid(entry, Database)) {
                DropTableInfo(key);
                continue;
            }
            // The mark is removed after one successful check, so later calls return the entry
            // without asking the server.
            entry->SetLoadedFromFile(false);
        }
        // An entry first loaded without repository settings is completed in place. In the other
        // direction nothing happens: a caller who did not ask for the settings may get an entry
        // that has them.
        if (WithFieldsInfo && !entry->WithFieldsInfo()) {
            LoadRepositoryRows(entry, Database);
            // Set even when the connection has no repository table and nothing was read, which
            // saves asking again at each call.
            entry->SetWithFieldsInfo(true);
            if (FTransaction && FTransaction->Active()) FTransaction->Commit();
        }
        return entry;
    }
}

// The entry joins the list only after everything was read. A failing load frees it and leaves the
// collection as it was.
TpQORTableInfo* TpQORTableInfoCollect::LoadEntry(TQORDatabase* Database, const std::string& Key, bool WithFieldsInfo)
{
    auto* entry = new TpQORTableInfo(this);
    try {
        entry->SetTableName(Key);
        entry->SetDBName(Database->DBName());
        entry->SetWithFieldsInfo(WithFieldsInfo);
        bool ownChosen = false;
        TQORTransaction* transaction = ReadTransaction(Database, FTransaction, ownChosen);
        try {
            // An empty name asks the server nothing and gives an entry without fields, which is
            // listed like the others.
            if (!Key.empty()) LoadFromServer(entry, Database, transaction);
        } catch (...) {
            CommitOwnQuietly(FTransaction, ownChosen);
            throw;
        }
        CommitOwn(FTransaction, ownChosen);
    } catch (...) {
        entry->Free();
        throw;
    }
    FTables->AddObject(Key, entry);
    FDatabaseNames->Add(Database->DBName());
    WatchDatabase(Database);
    return entry;
}

void TpQORTableInfoCollect::LoadFromServer(TpQORTableInfo* Entry, TQORDatabase* Database, TQORTransaction* Transaction)
{
    const std::string& key = Entry->TableName();
    const bool withRepository = Entry->WithFieldsInfo() && TableFieldsInfoExists(Database);
    TRepositoryRows repository;
    if (withRepository) {
        // Has to come before the rows are read: on a table of an older form this step adds the
        // missing columns.
        Entry->SetFieldsInfoVersion(ReadFieldsInfoVersionUpgrading(Database, Transaction, key));
        repository = ReadRepositoryRows(Database, Transaction, key, false);
    }
    // No relation stands behind this name, so the system tables are not asked. Without a
    // repository the entry has no fields at all.
    if (key == AliasTable) {
        FieldsFromRepository(*Entry, repository);
        return;
    }

    Entry->SetFormatVersion(ReadFormatVersion(Database, Transaction, key));

    TPooledStatement fields(Database, Transaction, FieldsSQL, TpQORQueryOptions{qoStartTransaction, qoTrimCharFields});
    fields->ParamByName("TN")->SetAsString(key);
    fields->ExecQuery();
    TQORQuery* rows = fields.Query();
    // No fields: the name is a stored procedure, whose output parameters take their place.
    std::optional<TPooledStatement> outputs;
    if (rows->Eof()) {
        // The statement goes back to the pool before the second one is taken. From here until it
        // is assigned again below, rows points to a statement that is no longer ours.
        fields.GiveBack();
        // Held in the optional declared outside this block, because rows goes on using the
        // statement in the loop after it.
        outputs.emplace(Database, Transaction, ProcedureOutputsSQL, TpQORQueryOptions{qoStartTransaction});
        (*outputs)->ParamByName("PN")->SetAsString(key);
        (*outputs)->ExecQuery();
        rows = outputs->Query();
    }
    Entry->ClearFields();
    while (!rows->Eof()) {
        const std::string name = Trim(rows->Fields(0)->GetAsString());
        TpQORFieldInfo* info = FieldFromRow(rows);
        // Applied after FieldFromRow, so the display settings of the repository are laid over what
        // the system tables say.
        if (withRepository) ApplyRepositoryRow(*info, name, repository);
        Entry->AddField(name, info);
        rows->Next();
    }
}

// Repository rows for an entry loaded without them: the pseudo table's fields are made of them,
// a table's fields take the settings of theirs.
void TpQORTableInfoCollect::LoadRepositoryRows(TpQORTableInfo* Entry, TQORDatabase* Database)
{
    if (!TableFieldsInfoExists(Database)) return;
    bool ownChosen = false;
    TQORTransaction* transaction = ReadTransaction(Database, FTransaction, ownChosen);
    const std::string& key = Entry->TableName();
    TRepositoryRows repository;
    try {
        // Before the rows for the same reason as in LoadFromServer: the upgrade may add columns to
        // the table they come from.
        Entry->SetFieldsInfoVersion(ReadFieldsInfoVersionUpgrading(Database, transaction, key));
        repository = ReadRepositoryRows(Database, transaction, key, true);
    } catch (...) {
        CommitOwnQuietly(FTransaction, ownChosen);
        throw;
    }
    CommitOwn(FTransaction, ownChosen);
    if (key == AliasTable) {
        FieldsFromRepository(*Entry, repository);
        return;
    }
    // Fields and rows are matched by name, so the order of the rows plays no part here.
    for (int index = 0; index < Entry->FieldCount(); ++index)
        ApplyRepositoryRow(*Entry->FieldInfos(index), Entry->Fields()->Strings(index), repository);
}

// An entry read from a file still describes the table: same file, same table format, same
// repository version.
bool TpQORTableInfoCollect::EntryIsValid(TpQORTableInfo* Entry, TQORDatabase* Database)
{
    TQORDatabase* current = FTransaction ? FTransaction->DefaultDatabase() : nullptr;
    if (!current || current->DBName() != Entry->DBName()) return false;
    bool ownChosen = false;
    TQORTransaction* transaction = ReadTransaction(Database, FTransaction, ownChosen);
    bool valid = true;
    try {
        // The pseudo table has no format on the server, so only its repository version is
        // compared. For a table, format 3 in the file against 4 on the server, as after an ALTER
        // TABLE, makes the entry invalid, and GetTableInfo loads it anew.
        if (Entry->TableName() != AliasTable &&
            ReadFormatVersion(Database, transaction, Entry->TableName()) != Entry->FormatVersion())
            valid = false;
        // Asked only of an entry that has passed so far and holds repository settings; for others
        // the repository version says nothing about their contents.
        if (valid && Entry->WithFieldsInfo() && TableFieldsInfoExists(Database)) {
            bool failed = false;
            const int32_t version = ReadFieldsInfoVersion(Database, transaction, Entry->TableName(), failed);
            // A repository of an older form is brought up to date; the entry passes.
            if (failed) {
                UpgradeFieldsInfoTable(transaction);
                if (FTransaction->Active()) FTransaction->Commit();
            } else if (version != Entry->FieldsInfoVersion()) {
                valid = false;
            }
        }
    } catch (...) {
        CommitOwnQuietly(FTransaction, ownChosen);
        throw;
    }
    CommitOwn(FTransaction, ownChosen);
    return valid;
}

// =============================================================================================
// Free routines

TpQORTableInfoCollect* TableInfoCollect() { return DataInfoUnit().Collect(); }

// Each connection has three state characters, and Kind - 1 is the place of the answer. A
// connection asked first about kind 2 goes from "222" to "212" when the table exists, and to "202"
// when it does not. Later questions of that kind are answered from the record.
bool RepositoryTableExists(TQORDatabase* Database, int Kind)
{
    const char* table = RepositoryTableName(Kind);
    if (!Database) RaiseClientError(21, {"RepositoryTableExists"});
    TDataInfoUnit& unit = DataInfoUnit();
    // Held while the server is asked as well. That keeps item pointing to the same line until the
    // answer is written, and two threads do not ask the same question at once.
    TCriticalSectionGuard guard(unit.PresenceLock);
    TStringList* presence = unit.Presence();
    if (!presence) return false;
    const int item = presence->IndexOfObject(Database);
    const char state = item >= 0 ? presence->Strings(item)[static_cast<size_t>(Kind - 1)] : '2';
    if (state == '0' || state == '1') return state == '1';
    // This "no" is not recorded, so the server is still asked once the connection is set to use
    // the repository.
    if (!Database->UseRepositories().Contains(static_cast<TQORUseRepository>(Kind - 1))) return false;

    // A transaction made for this one question leaves those of the application and of the table
    // collection untouched.
    TObjectPtr<TQORTransaction> transaction(new TQORTransaction(nullptr));
    transaction->SetTimeoutAction(TACommit);
    transaction->SetDefaultDatabase(Database);
    TObjectPtr<TQORQuery> query(new TQORQuery(nullptr));
    query->SetParamCheck(true);
    query->SetDatabase(Database);
    query->SetTransaction(transaction.get());
    query->SQL()->SetText(PresenceSQL);
    transaction->StartTransaction();
    query->ParamByName("RT")->SetAsString(table);
    query->ExecQuery();
    const char found = query->Fields(0)->GetAsInteger() < 1 ? '0' : '1';
    // The statement goes before the transaction it runs in. When something throws, the order of
    // the declarations gives the same sequence.
    query.reset();
    transaction.reset();

    // The line is copied and one character replaced, so the answers for the other two kinds stay.
    std::string states = item >= 0 ? presence->Strings(item) : std::string("222");
    states[static_cast<size_t>(Kind - 1)] = found;
    if (item >= 0) {
        presence->SetStrings(item, states);
    } else {
        // The connection is watched when its line is made, and its destruction then removes the
        // line through DropPresenceItem. Later answers only change the line and need no new
        // registration.
        presence->AddObject(states, Database);
        if (TpQORTableInfoCollect* collect = unit.Collect()) collect->WatchDatabase(Database);
    }
    return found == '1';
}

// Looks at the record only and asks the server nothing: a connection without a line gives "222",
// as does the time after shutdown.
std::string RepositoryPresenceState(TQORDatabase* Database)
{
    TDataInfoUnit& unit = DataInfoUnit();
    TCriticalSectionGuard guard(unit.PresenceLock);
    TStringList* presence = unit.Presence();
    const int item = presence ? presence->IndexOfObject(Database) : -1;
    return item >= 0 ? presence->Strings(item) : std::string("222");
}

// Asks the server at each call and keeps nothing, so a domain created and committed in the
// meantime is noticed. Its separate transaction does not see a domain that another transaction has
// yet to commit.
bool BooleanDomainExists(TQORDatabase* Database)
{
    if (!Database) RaiseClientError(21, {"BooleanDomainExists"});
    TObjectPtr<TQORTransaction> transaction(new TQORTransaction(nullptr));
    transaction->SetTimeoutAction(TACommit);
    transaction->SetDefaultDatabase(Database);
    TObjectPtr<TQORQuery> query(new TQORQuery(nullptr));
    query->SetParamCheck(false);
    query->SetDatabase(Database);
    query->SetTransaction(transaction.get());
    query->SQL()->SetText(BooleanDomainSQL);
    transaction->StartTransaction();
    query->ExecQuery();
    return query->Fields(0)->GetAsInteger() != 0;
}

std::string FieldsInfoRowsSQL(const std::string& Key, bool ByTableName)
{
    // Quotes in the name are doubled, so O'NEIL is written 'O''NEIL' and stays one literal. As the
    // WHERE clause allows a single table name, both orderings come down to the field name.
    return "Select * from QOR$FIELDS_INFO where TABLE_NAME='" + ReplaceStr(Key, "'", "''") +
           (ByTableName ? "' ORDER BY TABLE_NAME,FIELD_NAME" : "' ORDER BY FIELD_NAME");
}

TpQORFieldInfo* GetFieldInfo(TQORDatabase* Database, const std::string& TableName, bool WithFieldsInfo,
                             const std::string& FieldName)
{
    TpQORTableInfoCollect* collect = TableInfoCollect();
    // After shutdown the question gets the same null as an unknown field.
    if (!collect) return nullptr;
    // The field belongs to its entry in the collection; callers must not free it, nor keep it past
    // the dropping of that entry.
    return collect->GetTableInfo(Database, TableName, WithFieldsInfo)->FindField(FieldName);
}

bool ColumnHasGuidDomain(TQORDatabase* Database, const std::string& RelationName, const std::string& FieldName)
{
    // Domain names come from the system tables, so the repository rows are not asked for.
    const TpQORFieldInfo* info = GetFieldInfo(Database, RelationName, false, FieldName);
    return info && info->IsGuidDomain();
}

bool ColumnHasBooleanDomain(TQORDatabase* Database, const std::string& RelationName, const std::string& FieldName)
{
    // The field repository table is answered without a lookup, so a question about its own columns
    // does not lead into GetTableInfo, which itself reads that table.
    if (RelationName == FieldsInfoTable) return false;
    const TpQORFieldInfo* info = GetFieldInfo(Database, RelationName, false, FieldName);
    return info && info->IsBooleanDomain();
}

TpQORFieldInfo* ColumnFieldInfo(TQORDatabase* Database, const std::string& RelationName, const std::string& FieldName,
                                bool ApplyRepository)
{
    // Settings are read only when the caller wants them and the connection uses the field
    // repository. A null Database passes this line, and GetTableInfo then reports it.
    const bool withFieldsInfo = ApplyRepository && Database && Database->UseRepositories().Contains(urFieldsInfo);
    return GetFieldInfo(Database, RelationName, withFieldsInfo, FieldName);
}

// =============================================================================================
// Repository upgrades

void UpgradeFieldsInfoTable(TQORTransaction* Transaction)
{
    TUpgradeStatements statements(Transaction);
    statements.StartWhenInactive();
    // Each statement may fail on its own, as it does when its object already exists. On a table
    // that has DISPLAY_WIDTH but no version column, the second statement fails and the third still
    // adds the column.
    for (const char* sql : FieldsInfoUpgradeSQL) statements.TryRun(sql);
    // Retaining, because the callers go on reading in this transaction.
    statements.CommitRetaining();
}

void UpgradeDataSetsInfoTable(TQORTransaction* Transaction)
{
    TUpgradeStatements statements(Transaction);
    try {
        // The domain comes first because one of the columns below is declared with it. A failure
        // here ends the upgrade, while those of the columns are passed over.
        if (!BooleanDomainExists(Transaction->DefaultDatabase())) statements.Run(CreateBooleanDomainSQL);
    } catch (...) {
        try {
            statements.CommitRetaining();
        } catch (...) {
            // The domain's failure is the one to report.
        }
        throw;
    }
    for (const char* sql : DataSetsInfoColumnsSQL) statements.TryRun(sql);
    statements.StartWhenInactive();
    statements.TryRun(CreateVersionGeneratorSQL);
    // The triggers assign the version column. When that column cannot be added, the loop stops and
    // they are not tried.
    for (const char* sql : DataSetsInfoVersionSQL)
        if (!statements.TryRun(sql)) break;
    statements.CommitRetaining();
}

// =============================================================================================
// The dataset repository

namespace {

// The extended dataset behind DataSet, or null.
TpQORDataSet* RepositoryDataSet(TDataSet* DataSet) { return dynamic_cast<TpQORDataSet*>(DataSet); }

std::string DataSetKey(int32_t DataSetID) { return IntToStr(DataSetID); }

// The same lines in the same order, case kept.
bool SameLines(const TStrings* Left, const TStrings* Right)
{
    if (Left->Count() != Right->Count()) return false;
    for (int index = 0; index < Left->Count(); ++index)
        if (Left->Strings(index) != Right->Strings(index)) return false;
    return true;
}

// The refusals of the repository row, in their order.
void CheckRepositoryUse(TpQORDataSet* DataSet, int32_t DataSetID)
{
    // The order matters beyond the messages: the connection has to be known before its settings
    // can be asked.
    if (DataSetID == 0) throw Exception(DataSet->Name() + ".DataSet_ID should be greater than 0");
    TQORDatabase* database = DataSet->Database();
    if (!database) throw Exception("Database is not assigned");
    if (!database->UseRepositories().Contains(urDataSetInfo))
        throw Exception("Can't use QOR$DATASETS_INFO.\r\nurDataSetInfo not included into Database.UseRepositories.");
    if (!DataSetsInfoExists(database)) throw Exception("Table QOR$DATASETS_INFO does not exist.");
}

// Reads null as empty text. It is meant for columns that are there; a column found only in the
// current form has to be tested with FindField first.
std::string ColumnText(TQORQuery* Query, const std::string& Column)
{
    TQORXSQLVAR* field = Query->FieldByName(Column);
    return field->GetIsNull() ? std::string() : field->GetAsString();
}

void ReadRepositoryRow(TQORQuery* Row, TpDataSetInfo& Info)
{
    // Columns the table does not have are passed over further down, so Info keeps for them what it
    // was created with.
    Info.SelectSQL()->SetText(ColumnText(Row, "SELECT_SQL"));
    Info.UpdateSQL()->SetText(ColumnText(Row, "UPDATE_SQL"));
    Info.InsertSQL()->SetText(ColumnText(Row, "INSERT_SQL"));
    Info.DeleteSQL()->SetText(ColumnText(Row, "DELETE_SQL"));
    Info.RefreshSQL()->SetText(ColumnText(Row, "REFRESH_SQL"));
    Info.SetKeyField(ColumnText(Row, "KEY_FIELD"));
    Info.SetNameGenerator(ColumnText(Row, "NAME_GENERATOR"));
    Info.SetDescription(ColumnText(Row, "DESCRIPTION"));
    // Columns of the current form only.
    if (TQORXSQLVAR* version = Row->FindField("QOR$VERSION")) Info.SetVersion(version->GetAsInteger());
    if (Row->FindField("UPDATE_TABLE_NAME")) Info.SetUpdateTableName(ColumnText(Row, "UPDATE_TABLE_NAME"));
    if (TQORXSQLVAR* mode = Row->FindField("UPDATE_ONLY_MODIFIED_FIELDS"))
        Info.SetUpdateOnlyModifiedFields(mode->GetAsInteger() == 1);
    if (Row->FindField("CONDITIONS")) Info.SetConditions(ColumnText(Row, "CONDITIONS"));
}

// Writes DataSet's definition into the row of Row's select, making the row when it is missing.
void WriteRepositoryRow(TpQORDataSet* DataSet, const std::string& Key, TQORTransaction* Transaction, TQORQuery* Row,
                        const std::string& Description)
{
    TQORDatabase* database = DataSet->Database();
    TObjectPtr<TQORQuery> update(new TQORQuery(nullptr));
    update->SetDatabase(database);
    update->SetTransaction(Transaction);
    // The key comes from IntToStr and consists of digits and perhaps a sign, so it can stand in
    // the text without quotes. The other values go in as parameters.
    update->SQL()->SetText(
        "UPDATE QOR$DATASETS_INFO SET SELECT_SQL=?SELECT_SQL,DESCRIPTION=?DESCRIPTION,UPDATE_SQL=?UPDATE_SQL,"
        "INSERT_SQL=?INSERT_SQL,DELETE_SQL=?DELETE_SQL,REFRESH_SQL=?REFRESH_SQL,NAME_GENERATOR=?NAME_GENERATOR,"
        "KEY_FIELD=?KEY_FIELD, UPDATE_TABLE_NAME=?UPDATE_TABLE_NAME, "
        "UPDATE_ONLY_MODIFIED_FIELDS=?UPDATE_ONLY_MODIFIED_FIELDS, CONDITIONS=?CONDITIONS WHERE DS_ID=" +
        Key);
    try {
        // Done before anything is written: the text names all columns of the current form, so a
        // table that lacks one fails here.
        update->Prepare();
    } catch (const std::exception&) {
        // A table of an older form lacks columns: it is brought up to date.
        UpgradeDataSetsInfoTable(Transaction);
        // The upgrade's own commit was a retaining one, which keeps the old transaction context. A
        // full commit and a new start let the rest run in a transaction begun after the change.
        Transaction->Commit();
        Transaction->StartTransaction();
    }

    Row->ExecQuery();
    if (Row->Eof()) {
        TObjectPtr<TQORQuery> insert(new TQORQuery(nullptr));
        insert->SetDatabase(database);
        insert->SetTransaction(Transaction);
        // Only the key and the flag, which must not be null, are given. The update at the end
        // fills in everything else.
        insert->SQL()->SetText("INSERT INTO QOR$DATASETS_INFO (DS_ID,UPDATE_ONLY_MODIFIED_FIELDS) VALUES(" + Key + ",1)");
        insert->ExecQuery();
        Row->Close();
        Row->ExecQuery();
        // The row was opened again both to confirm that it is there and to have its description at
        // hand.
        if (Row->Eof()) throw Exception("Error of inserting new information record");
    }
    // An empty Description means "keep the stored one", which has to be read while the row is
    // still open.
    const std::string description = Description.empty() ? ColumnText(Row, "DESCRIPTION") : Description;
    Row->Close();

    TAutoUpdateOptions* options = DataSet->AutoUpdateOptions();
    const std::pair<const char*, std::string> texts[] = {
        {"SELECT_SQL", DataSet->SelectSQL()->Text()},
        {"INSERT_SQL", DataSet->InsertSQL()->Text()},
        {"DELETE_SQL", DataSet->DeleteSQL()->Text()},
        {"UPDATE_SQL", DataSet->UpdateSQL()->Text()},
        {"REFRESH_SQL", DataSet->RefreshSQL()->Text()},
        {"KEY_FIELD", options->KeyFields()},
        {"NAME_GENERATOR", options->GeneratorName()},
        {"DESCRIPTION", description},
        {"UPDATE_TABLE_NAME", options->UpdateTableName()},
        {"CONDITIONS", DataSet->SelectQuery()->Conditions()->GetStoredText()},
    };
    // Values are bound by parameter name, so the order of the pairs is free, but each name has to
    // occur in the update text.
    for (const auto& [param, text] : texts) update->ParamByName(param)->SetAsString(text);
    update->ParamByName("UPDATE_ONLY_MODIFIED_FIELDS")->SetAsInteger(options->UpdateOnlyModifiedFields() ? 1 : 0);
    update->ExecQuery();
}

}  // namespace

// Info decides the direction: with an Info the stored row is read into it, without one the
// dataset's current definition is written to the row. A dataset that is not a TpQORDataSet is
// passed over with true.
bool LoadDataSetRepositoryRow(TDataSet* DataSet, int32_t DataSetID, TpDataSetInfo* Info,
                              const std::string& Description)
{
    TpQORDataSet* dataSet = RepositoryDataSet(DataSet);
    if (!dataSet) return true;
    CheckRepositoryUse(dataSet, DataSetID);
    const std::string key = DataSetKey(DataSetID);
    // The statement goes after the transaction, which ends (as its destruction ends it) on a
    // failure.
    TObjectPtr<TQORQuery> row(new TQORQuery(nullptr));
    TObjectPtr<TQORTransaction> transaction(new TQORTransaction(nullptr));
    transaction->SetDefaultDatabase(dataSet->Database());
    row->SetDatabase(dataSet->Database());
    row->SetTransaction(transaction.get());
    transaction->StartTransaction();
    row->SQL()->SetText("SELECT * FROM QOR$DATASETS_INFO WHERE DS_ID=" + key);
    if (Info) {
        row->ExecQuery();
        // A missing row is no error: Info keeps what it was created with. The transaction is ended
        // by its destruction.
        if (row->Eof()) return true;
        ReadRepositoryRow(row.get(), *Info);
        row->Close();
    } else {
        WriteRepositoryRow(dataSet, key, transaction.get(), row.get(), Description);
    }
    transaction->Commit();
    return true;
}

// ---------------------------------------------------------------------------------------------
// TpDataSetInfo

TpDataSetInfo::TpDataSetInfo()
    : FSelectSQL(new TStringList),
      FInsertSQL(new TStringList),
      FUpdateSQL(new TStringList),
      FDeleteSQL(new TStringList),
      FRefreshSQL(new TStringList)
{
}

TpDataSetInfo::~TpDataSetInfo()
{
    for (TStringList* lines : {FSelectSQL, FInsertSQL, FUpdateSQL, FDeleteSQL, FRefreshSQL}) lines->Free();
}

// Fills in the database name only; the definition itself comes from LoadDataSetRepositoryRow. An
// empty name is refused because entries are told apart by ID and database name, and the ID is used
// here just for the message.
TpDataSetInfo* TpDataSetInfo::CreateForDataSet(TDataSet* DataSet, int32_t DataSetID)
{
    TpQORDataSet* dataSet = RepositoryDataSet(DataSet);
    TQORDatabase* database = dataSet ? dataSet->Database() : nullptr;
    if (!database || database->DBName().empty())
        throw Exception("Can't get info for " + DataSetKey(DataSetID) + "\r\nDatabase is not assigned");
    auto* info = new TpDataSetInfo;
    info->SetDBName(database->DBName());
    return info;
}

// ---------------------------------------------------------------------------------------------
// TpDataSetInfoCollect

TpDataSetInfoCollect::TpDataSetInfoCollect() : FList(new TStringList)
{
    // Keys are IDs written as text, so "10" stands before "9". The same ID may occur once per
    // database, and those entries stand together for FindDataSetInfo.
    FList->SetSorted(true);
    FList->SetDuplicates(dupAccept);
}

TpDataSetInfoCollect::~TpDataSetInfoCollect()
{
    Clear();
    FList->Free();
}

int TpDataSetInfoCollect::Count()
{
    TCriticalSectionGuard guard(FLock);
    return FList->Count();
}

TpDataSetInfo* TpDataSetInfoCollect::Items(int Index)
{
    TCriticalSectionGuard guard(FLock);
    return static_cast<TpDataSetInfo*>(FList->Objects(Index));
}

std::string TpDataSetInfoCollect::Keys(int Index)
{
    TCriticalSectionGuard guard(FLock);
    return FList->Strings(Index);
}

void TpDataSetInfoCollect::DeleteEntry(int Index)
{
    // Taken out of the list first and freed afterwards, as in the table collection.
    TObject* entry = FList->Objects(Index);
    FList->Delete(Index);
    if (entry) FreeQuietly(entry);
}

void TpDataSetInfoCollect::Clear()
{
    TCriticalSectionGuard guard(FLock);
    for (int index = FList->Count() - 1; index >= 0; --index) DeleteEntry(index);
}

// Index is -1 unless an entry is returned. It stays good only while the list does not change, so a
// caller who uses it must hold the lock around both steps, as GetDataSetInfo does.
TpDataSetInfo* TpDataSetInfoCollect::FindDataSetInfo(TDataSet* DataSet, int32_t DataSetID, int& Index)
{
    TCriticalSectionGuard guard(FLock);
    Index = -1;
    TpQORDataSet* dataSet = RepositoryDataSet(DataSet);
    if (!dataSet || !dataSet->Database()) return nullptr;
    const std::string key = DataSetKey(DataSetID);
    int index = 0;
    if (!FList->Find(key, index)) return nullptr;
    for (; index < FList->Count() && AnsiCompareText(FList->Strings(index), key) == 0; ++index) {
        auto* entry = static_cast<TpDataSetInfo*>(FList->Objects(index));
        // The same ID in another database is a different definition, so the search goes on through
        // the run of equal keys.
        if (entry->DBName() != dataSet->Database()->DBName()) continue;
        Index = index;
        return entry;
    }
    return nullptr;
}

TpDataSetInfo* TpDataSetInfoCollect::GetDataSetInfo(TDataSet* DataSet, int32_t DataSetID)
{
    TpQORDataSet* dataSet = RepositoryDataSet(DataSet);
    // An ID of 0 stands for no repository entry and ends here quietly, whereas CheckRepositoryUse
    // would throw for it.
    if (!dataSet || !dataSet->Database() || DataSetID == 0) return nullptr;
    TCriticalSectionGuard guard(FLock);
    int index = -1;
    if (TpDataSetInfo* entry = FindDataSetInfo(DataSet, DataSetID, index)) {
        // Entries read from the server, or already checked once, are returned without a query.
        if (!entry->LoadedFromFile() || !FValidateAfterLoad) return entry;
        TPooledStatement version(dataSet->Database(), dataSet->Transaction(), DataSetVersionSQL, TpQORQueryOptions{});
        version->ParamByName("DS_ID")->SetAsInteger(DataSetID);
        version->ExecQuery();
        const int32_t serverVersion = version->Eof() ? 0 : version->Fields(0)->GetAsInteger();
        version.GiveBack();
        // With version 12 in the file and 15 on the server the entry is deleted and read again
        // below. With equal versions it is accepted and not checked any more. A row missing on the
        // server counts as version 0.
        if (serverVersion == entry->Version()) {
            entry->SetLoadedFromFile(false);
            return entry;
        }
        // The index from the search still fits, as the lock has been held since and nothing has
        // changed the list.
        DeleteEntry(index);
    }
    // The holder frees the entry when reading fails, and the list then does not know it. It lets
    // go only after AddObject has taken the pointer.
    TObjectPtr<TpDataSetInfo> entry(TpDataSetInfo::CreateForDataSet(DataSet, DataSetID));
    LoadDataSetRepositoryRow(DataSet, DataSetID, entry.get(), std::string());
    FList->AddObject(DataSetKey(DataSetID), entry.get());
    return entry.release();
}

bool TpDataSetInfoCollect::ApplyToDataSet(TDataSet* DataSet, int32_t DataSetID, std::string* Description)
{
    TpQORDataSet* dataSet = RepositoryDataSet(DataSet);
    if (!dataSet) return false;
    TCriticalSectionGuard guard(FLock);
    // At design time the kept entry is thrown away first, so that changes made to the stored row
    // show at the next call.
    if (dataSet->ComponentState().Contains(csDesigning)) DropDataSetInfo(DataSet, DataSetID);
    const TpDataSetInfo* entry = GetDataSetInfo(DataSet, DataSetID);
    if (!entry) return false;

    TConditions* conditions = dataSet->SelectQuery()->Conditions();
    // An empty stored text leaves the dataset's own statement in place, and an equal one is not
    // set again.
    if (entry->SelectSQL()->Count() > 0 && !SameLines(entry->SelectSQL(), dataSet->SelectSQL())) {
        // Applied conditions changed the select text from the one stored: it stays.
        if (!(conditions->Applied() && entry->SelectSQL()->Text() == conditions->BaseSQLText()))
            dataSet->SetSelectSQL(entry->SelectSQL());
    }
    const std::pair<TStrings*, void (TQORCustomDataSet::*)(TStrings*)> statements[] = {
        {entry->InsertSQL(), &TQORCustomDataSet::SetInsertSQL},
        {entry->UpdateSQL(), &TQORCustomDataSet::SetUpdateSQL},
        {entry->DeleteSQL(), &TQORCustomDataSet::SetDeleteSQL},
        {entry->RefreshSQL(), &TQORCustomDataSet::SetRefreshSQL},
    };
    // Has to list the statements in the same order as the array above, because one index is used
    // for both.
    const TStrings* current[] = {dataSet->InsertSQL(), dataSet->UpdateSQL(), dataSet->DeleteSQL(),
                                 dataSet->RefreshSQL()};
    for (size_t index = 0; index < std::size(statements); ++index) {
        const auto& [lines, setter] = statements[index];
        if (lines->Count() > 0 && !SameLines(lines, current[index])) (dataSet->*setter)(lines);
    }

    TAutoUpdateOptions* options = dataSet->AutoUpdateOptions();
    // A new key value can be fetched only when both the key field and the generator are known.
    // Unlike the SQL texts, the options from here on are overwritten even when the stored values
    // are empty.
    options->SetSelectGenID(!entry->KeyField().empty() && !entry->NameGenerator().empty());
    options->SetKeyFields(entry->KeyField());
    options->SetGeneratorName(entry->NameGenerator());
    options->SetUpdateOnlyModifiedFields(entry->UpdateOnlyModifiedFields());
    options->SetUpdateTableName(entry->UpdateTableName());
    conditions->SetStoredText(entry->Conditions());
    if (Description) *Description = entry->Description();
    return false;
}

void TpDataSetInfoCollect::DropDataSetInfo(TDataSet* DataSet, int32_t DataSetID)
{
    TpQORDataSet* dataSet = RepositoryDataSet(DataSet);
    if (!dataSet || DataSetID == 0) return;
    TCriticalSectionGuard guard(FLock);
    int index = 0;
    if (!FList->Find(DataSetKey(DataSetID), index)) return;
    const TQORDatabase* database = dataSet->Database();
    if (database && static_cast<TpDataSetInfo*>(FList->Objects(index))->DBName() == database->DBName())
        DeleteEntry(index);
}

// =============================================================================================
// Process-wide collections

TpDataSetInfoCollect* DataSetInfoCollect() { return DataInfoUnit().DataSets(); }

// Null after the process-wide state has been freed, as with the two other collections.
TpErrorMessagesCollect* ErrorMessagesCollect() { return DataInfoUnit().Messages(); }
