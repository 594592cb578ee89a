// The table and field metadata cache against the private test server: what is read once per table
// and database file and how, the facts of fields, views and procedures, primary keys, domains,
// repository presence, entries read from a file that no longer match, and the cache's own
// transaction.
#include "pQORDataInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "QORQuery.h"
#include "StrUtil.h"
#include "TestHelpers.h"
#include "TestServer.h"
#include "pQORCacheQueries.h"
#include "pQORDatabase.h"
#include "qor.h"

namespace {

// Each test drives one process-wide cache, reached through TableInfoCollect(), and judges it in
// two ways: by the entries it hands back and by the statements the connection logged while it
// worked. A recording logger sits on the connection, Executed turns its log into plain statement
// texts, and CountOf or AnyContains compares these with the constants below, so an extra read
// fails a test just as a wrong value does. Because the cache outlives a single test, the fixture
// empties it before each one. Tests that alter tables, domains or repository rows mostly create a
// database of their own and leave the two shared ones alone.
const char* const Schema = R"(
CREATE DOMAIN D_BOOLEAN AS SMALLINT;
CREATE DOMAIN "D_Guid" AS CHAR(16) CHARACTER SET OCTETS;
CREATE DOMAIN GUID_KEY AS CHAR(16) CHARACTER SET OCTETS;
CREATE DOMAIN D_LABEL AS VARCHAR(10) DEFAULT 'from domain';
CREATE TABLE ITEMS (
  ID INTEGER NOT NULL,
  CODE INTEGER NOT NULL,
  NAME VARCHAR(20) DEFAULT 'abc',
  QUOTED VARCHAR(20) DEFAULT 'it''s',
  BLANK_TEXT VARCHAR(10) DEFAULT '',
  QTY INTEGER DEFAULT 0,
  STAMP TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  PLAIN VARCHAR(5) CHARACTER SET WIN1251,
  FLAG D_BOOLEAN,
  UID GUID_KEY,
  LABEL D_LABEL,
  OWN_LABEL D_LABEL DEFAULT 'own',
  NOTE BLOB SUB_TYPE TEXT,
  TOTAL COMPUTED BY (QTY * 2),
  CONSTRAINT PK_ITEMS PRIMARY KEY (CODE, ID)
);
CREATE TABLE NO_KEY (X INTEGER);
CREATE TABLE "Quoted Name" (K INTEGER NOT NULL PRIMARY KEY);
CREATE VIEW ITEM_NAMES AS SELECT ID, NAME FROM ITEMS;
SET TERM ^;
CREATE PROCEDURE SPLIT (A INTEGER) RETURNS (LO INTEGER, HI VARCHAR(10)) AS BEGIN LO = A; HI = 'x'; SUSPEND; END^
SET TERM ;^
)";

// The statements as the cache writes them.
const char* const VersionText =
    "select a1.RDB$RELATION_ID VER  from RDB$RELATIONS a1\r\n"
    "where a1.RDB$SYSTEM_FLAG = 0  and a1.rdb$relation_name=?TN\r\n"
    "and not  a1.rdb$view_blr is null\r\n"
    "union\r\n"
    "select RDB$FORMAT from RDB$RELATIONS R\r\n"
    "where R.RDB$SYSTEM_FLAG = 0    and R.rdb$relation_name=?TN\r\n"
    "and  R.rdb$view_blr is null";
// DS is the column's own default and DS1 its domain's; both are fetched because the domain's
// counts only when the column has none. The order by field position is what lets tests rely on
// indexes, such as ID at 0 and TOTAL at 13.
const char* const FieldsText =
    "Select R.RDB$FIELD_NAME,R.RDB$FIELD_SOURCE,F.RDB$COMPUTED_BLR, \r\n"
    "R.RDB$DEFAULT_SOURCE DS,F.RDB$DEFAULT_SOURCE DS1, \r\n"
    "F.RDB$FIELD_TYPE, \r\n"
    "F.RDB$CHARACTER_SET_ID \r\n"
    "from  RDB$RELATION_FIELDS R \r\n"
    "JOIN RDB$FIELDS F ON (R.RDB$FIELD_SOURCE = F.RDB$FIELD_NAME) \r\n"
    "where  R.RDB$RELATION_NAME=:TN \r\n"
    "order by R.RDB$FIELD_POSITION";
// The four zeros fill the places that the fields statement gives to source, computed code and the
// two defaults, so both statements return seven columns with the name first and the character set
// last. Parameter type 1 keeps the output parameters; for SPLIT that leaves LO and HI and drops A.
const char* const ProcedureText =
    "Select P.RDB$PARAMETER_NAME,0,0,0,0,\r\n"
    "P.RDB$PARAMETER_TYPE,\r\n"
    "F.RDB$CHARACTER_SET_ID\r\n"
    "from RDB$PROCEDURE_PARAMETERS P\r\n"
    "JOIN RDB$FIELDS F ON (P.RDB$FIELD_SOURCE = F.RDB$FIELD_NAME)WHERE P.RDB$PROCEDURE_NAME=:PN\r\n"
    "AND P.RDB$PARAMETER_TYPE=1";
// Sorted by position inside the key's index, not by position in the table. ITEMS declares ID
// before CODE but its key as (CODE, ID), so the expected answer is "CODE;ID".
const char* const PrimaryKeyText =
    "select i.rdb$field_name\r\n"
    "from    rdb$relation_constraints r, rdb$index_segments i\r\n"
    "where   r.rdb$relation_name=:TN and\r\n"
    "r.rdb$constraint_type='PRIMARY KEY' and\r\n"
    "r.rdb$index_name=i.rdb$index_name\r\n"
    "order by i.rdb$field_position";
// This is the one statement here that mentions RDB$FLAGS, so tests search the log for that word to
// show that no presence question was sent.
const char* const PresenceText =
    "select COUNT(RDB$RELATION_NAME)\r\nfrom RDB$RELATIONS where RDB$FLAGS = 1\r\nand RDB$RELATION_NAME=?RT";
// It carries no parameter marker, so AsSent only adds the closing line break to it.
const char* const BooleanDomainText = "Select Count(*) FROM RDB$FIELDS FLD\r\nWHERE FLD.RDB$FIELD_NAME = 'QOR$BOOLEAN'";

// A statement as the connection logs its execution: each named marker becomes "?" padded to the
// marker's length, and a line break ends the text.
std::string AsSent(std::string Text)
{
    // The markers are three characters long, hence "?" and two blanks: "=?TN" becomes "=?  ". Text
    // without a marker passes unchanged, so one helper serves all the statements.
    for (const char* marker : {"?TN", ":TN", ":PN", "?RT"})
        Text = ReplaceStr(Text, marker, "?  ");
    return Text + "\r\n";
}

// The statements a connection executed, each as its text without the parameter lines.
std::vector<std::string> Executed(const TRecordingLogger& Logger)
{
    std::vector<std::string> texts;
    for (const auto& entry : Logger.Entries) {
        if (entry.Caption != "Execute query:") continue;
        // When no parameter lines follow, find gives npos and substr keeps the whole text. When
        // they do, the cut falls before the line break that leads into them, and the statement's
        // own closing break stays, which AsSent adds as well.
        const size_t params = entry.Text.find("\r\nParams[");
        texts.push_back(entry.Text.substr(0, params));
    }
    return texts;
}

// Compares whole texts, so a statement that differs by one blank or line break counts as zero. A
// change to the wording of a cache statement has to be repeated in the constants above.
int CountOf(const std::vector<std::string>& Texts, const std::string& Text)
{
    int count = 0;
    for (const std::string& text : Texts)
        if (text == AsSent(Text)) ++count;
    return count;
}

// A search for a fragment, used mainly to prove absence. The fragment is taken literally, without
// the marker replacement that CountOf applies, so it should not contain a parameter marker.
bool AnyContains(const std::vector<std::string>& Texts, const std::string& Part)
{
    for (const std::string& text : Texts)
        if (text.find(Part) != std::string::npos) return true;
    return false;
}

// Holds two databases that both have a table called ITEMS but with different columns and keys, so
// an entry taken from the wrong file shows at once. The databases are made once for the suite,
// while the connection and its log are new for each test.
class DataInfoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Main = new TestDatabase("datainfo_main");
        Main->Execute(Schema);
        Other = new TestDatabase("datainfo_other");
        // The name matches Main's table on purpose; the single-column key OTHER_ID differs from
        // Main's "CODE;ID", which lets a test see whose key was read.
        Other->Execute("CREATE TABLE ITEMS (OTHER_ID INTEGER NOT NULL PRIMARY KEY, WHAT VARCHAR(5))");
    }
    static void TearDownTestSuite()
    {
        delete Main;
        delete Other;
        Main = Other = nullptr;
    }

    void SetUp() override
    {
        // Entries left by an earlier test would answer without any statement and spoil the counts,
        // so the cache is emptied before the new connection is made.
        TableInfoCollect()->Clear();
        TableInfoCollect()->SetValidateAfterLoad(false);
        Database = Connect(*Main, Logger);
    }
    // The validation switch belongs to the shared collection, not to the fixture. Tests that turn
    // it on rely on this to keep it from reaching tests outside this fixture.
    void TearDown() override { TableInfoCollect()->SetValidateAfterLoad(false); }

    // The logger is attached before Connect, so the record starts with the connection itself. The
    // connection is given only the logger's address, so the caller has to keep the logger alive
    // for as long as the connection.
    static TObjectPtr<TQORDatabase> Connect(const TestDatabase& Server, TRecordingLogger& Log)
    {
        auto database = NewConnection(Server.ConnectString());
        database->SetSQLDialect(3);
        Log.Flags = slfLogExecute;
        database->SetSQLLogger(&Log);
        database->Connect();
        return database;
    }

    // Returns a plain pointer that the collection keeps control of: the caller must not delete it,
    // and must not use it after the entry has been dropped or the collection cleared.
    TpQORTableInfo* Info(const std::string& Table, bool WithFieldsInfo = false)
    {
        return TableInfoCollect()->GetTableInfo(Database.get(), Table, WithFieldsInfo);
    }

    static TestDatabase* Main;
    static TestDatabase* Other;
    // Declared before Database because members are destroyed in reverse order: the connection goes
    // first, while the logger it points to still exists.
    TObjectPtr<TRecordingLogger> LoggerObject{new TRecordingLogger};
    TRecordingLogger& Logger = *LoggerObject;
    TObjectPtr<TQORDatabase> Database;
};

TestDatabase* DataInfoTest::Main = nullptr;
TestDatabase* DataInfoTest::Other = nullptr;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reading an entry

TEST_F(DataInfoTest, ATableIsReadOncePerNameAndFileWithTheVersionAndFieldsStatementsOnly)
{
    TpQORTableInfo* first = Info("ITEMS");
    // Quoted, blank-padded and lower-case spellings name the same entry.
    for (const char* spelling : {"\"ITEMS\"", "  ITEMS ", "items"}) {
        SCOPED_TRACE(spelling);
        EXPECT_EQ(first, Info(spelling));
    }
    // The single-field look-up goes through the same entry, so it yields the very same field
    // object and not a copy, again whatever the letter case.
    EXPECT_EQ(first->FindField("NAME"), GetFieldInfo(Database.get(), "ITEMS", false, "name"));

    const std::vector<std::string> executed = Executed(Logger);
    EXPECT_EQ(1, CountOf(executed, VersionText));
    EXPECT_EQ(1, CountOf(executed, FieldsText));
    // The total matters as much as the two counts above: five requests were made by now, and only
    // the first reached the server. It also shows that a table never causes the procedure
    // statement.
    EXPECT_EQ(2u, executed.size());
    EXPECT_FALSE(AnyContains(executed, "QOR$FIELDS_INFO"));
    EXPECT_FALSE(AnyContains(executed, "RDB$FLAGS"));
    EXPECT_EQ("ITEMS", first->TableName());
    EXPECT_EQ(Database->DBName(), first->DBName());
    EXPECT_FALSE(first->WithFieldsInfo());
    EXPECT_FALSE(first->LoadedFromFile());
    // The key is not read with the entry. Until GetPrimaryKeyFields is called, PrimaryKeyFields
    // returns this placeholder, which keeps "not read yet" apart from the empty text of a table
    // without a key.
    EXPECT_EQ(DeferredPrimaryKey, first->PrimaryKeyFields());

    // The same name in another file is another entry, read from that file, next to the first.
    TObjectPtr<TRecordingLogger> otherLogObject(new TRecordingLogger);
    TRecordingLogger& otherLog = *otherLogObject;
    auto other = Connect(*Other, otherLog);
    TpQORTableInfo* second = TableInfoCollect()->GetTableInfo(other.get(), "ITEMS", false);
    EXPECT_NE(first, second);
    EXPECT_EQ(other->DBName(), second->DBName());
    ASSERT_EQ(2, second->FieldCount());
    EXPECT_EQ("OTHER_ID", second->Fields()->Strings(0));
    EXPECT_EQ(1, CountOf(Executed(otherLog), FieldsText));
    EXPECT_EQ(first, TableInfoCollect()->FindTableInfo(Database->DBName(), "ITEMS"));
    EXPECT_EQ(second, TableInfoCollect()->FindTableInfo(other->DBName(), "\"ITEMS\""));
    // FindTableInfo only looks among the entries already held, by file and table name, and gives
    // null where GetTableInfo would go to the server.
    EXPECT_EQ(nullptr, TableInfoCollect()->FindTableInfo("nowhere", "ITEMS"));
    // Whichever of the two was asked for first, both are found from either file.
    EXPECT_EQ(first, Info("ITEMS"));
    // Still two statements on the first connection, although the collection had turned to the
    // other file in between: changing files does not discard what was read.
    EXPECT_EQ(2u, Executed(Logger).size());
    EXPECT_EQ(2, TableInfoCollect()->DatabaseNames()->Count());
}

TEST_F(DataInfoTest, FieldFactsComeFromTheSystemTables)
{
    // DefaultIsEmptyText exists because DefaultValue is "" in two different situations. ID has no
    // default and BLANK_TEXT has DEFAULT ''; both give an empty value, and only the flag tells
    // them apart.
    struct TCase {
        const char* Field;
        const char* DefaultValue;
        bool DefaultIsEmptyText;
        bool IsComputed;
        bool NotBlobType;
    };
    const TCase cases[] = {
        {"ID", "", false, false, true},
        {"NAME", "abc", false, false, true},
        {"QUOTED", "it's", false, false, true},  // a quote doubled in the literal is one in the value
        {"BLANK_TEXT", "", true, false, true},
        {"QTY", "0", false, false, true},
        {"STAMP", "CURRENT_TIMESTAMP", false, false, true},
        {"PLAIN", "", false, false, true},
        {"LABEL", "from domain", false, false, true},  // the domain's default when the column has none
        {"OWN_LABEL", "own", false, false, true},      // the column's own default goes first
        {"NOTE", "", false, false, false},
        {"TOTAL", "", false, true, true},
    };
    TpQORTableInfo* info = Info("ITEMS");
    // An assertion that stops the test, since the index 13 used further down is valid only if all
    // fourteen columns of ITEMS were read.
    ASSERT_EQ(14, info->FieldCount());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Field);
        TpQORFieldInfo* field = info->FindField(c.Field);
        ASSERT_NE(nullptr, field);
        EXPECT_EQ(c.DefaultValue, field->DefaultValue());
        EXPECT_EQ(c.DefaultIsEmptyText, field->DefaultIsEmptyText());
        EXPECT_EQ(c.IsComputed, field->IsComputed());
        EXPECT_EQ(c.NotBlobType, field->NotBlobType());
    }
    // Server order, names trimmed; look-ups ignore case and quotes.
    EXPECT_EQ("ID", info->Fields()->Strings(0));
    EXPECT_EQ("TOTAL", info->Fields()->Strings(13));
    EXPECT_EQ(info->FindField("PLAIN"), info->FindField(" \"plain\" "));
    EXPECT_EQ(nullptr, info->FindField("MISSING"));
    EXPECT_EQ(nullptr, GetFieldInfo(Database.get(), "ITEMS", false, "MISSING"));
    EXPECT_EQ("GUID_KEY", info->FindField("UID")->DomainName());
    EXPECT_EQ(52, info->FindField("PLAIN")->CharacterSetID());  // WIN1251
}

TEST_F(DataInfoTest, ViewsTablesAndProceduresGetTheirVersionsAndFields)
{
    const int viewID = Database->QueryValue(
        "select RDB$RELATION_ID from RDB$RELATIONS where RDB$RELATION_NAME = 'ITEM_NAMES'", 0, nullptr).AsInteger();
    const int tableFormat = Database->QueryValue(
        "select RDB$FORMAT from RDB$RELATIONS where RDB$RELATION_NAME = 'ITEMS'", 0, nullptr).AsInteger();
    // The version statement takes a view's relation ID but a table's format number. If the two
    // numbers happened to be equal, the checks below could not tell one kind of version from the
    // other.
    ASSERT_NE(viewID, tableFormat);

    TpQORTableInfo* view = Info("ITEM_NAMES");
    EXPECT_EQ(viewID, view->FormatVersion());
    EXPECT_EQ(2, view->FieldCount());
    EXPECT_EQ(tableFormat, Info("ITEMS")->FormatVersion());

    // A procedure: no relation version, its output parameters as fields, the input left out.
    Logger.Entries.clear();
    // For a name that is no relation the fields statement finds nothing, and the procedure
    // statement supplies the fields. The log is cleared just before, so the counts below belong to
    // this one request.
    TpQORTableInfo* procedure = Info("SPLIT");
    EXPECT_EQ(0, procedure->FormatVersion());
    ASSERT_EQ(2, procedure->FieldCount());
    EXPECT_EQ("LO", procedure->Fields()->Strings(0));
    EXPECT_EQ("HI", procedure->Fields()->Strings(1));
    // HI is declared without a character set, so the server gives it the database's default one.
    // The expected 52 therefore depends on how the test database is created.
    EXPECT_EQ(52, procedure->FindField("HI")->CharacterSetID());
    const std::vector<std::string> executed = Executed(Logger);
    EXPECT_EQ(1, CountOf(executed, FieldsText));
    EXPECT_EQ(1, CountOf(executed, ProcedureText));

    // Neither: an entry without fields, kept like any other.
    TpQORTableInfo* nothing = Info("NO_SUCH_THING");
    // The empty result is kept as an entry too, so the second request gets the same pointer. A
    // table created later under that name would not be noticed until the entry is dropped.
    EXPECT_EQ(0, nothing->FieldCount());
    EXPECT_EQ(nothing, Info("NO_SUCH_THING"));

    // The pseudo table of repository-only fields is not looked for on the server.
    Logger.Entries.clear();
    EXPECT_EQ(0, Info("ALIAS")->FieldCount());
    EXPECT_TRUE(Executed(Logger).empty());
}

TEST_F(DataInfoTest, LoadingUsesTheConnectionsActiveTransactionElseItsOwnCommittedAfterwards)
{
    TObjectPtr<TQORTransaction> user(new TQORTransaction(nullptr));
    user->SetDefaultDatabase(Database.get());
    // Having an active transaction on the connection is what makes the cache borrow it and leave
    // its own alone.
    user->StartTransaction();
    // A table the user's transaction made and has not committed is seen through that transaction.
    TObjectPtr<TQORQuery> ddl(new TQORQuery(nullptr));
    ddl->SetDatabase(Database.get());
    ddl->SetTransaction(user.get());
    ddl->SQL()->SetText("CREATE TABLE UNCOMMITTED_TABLE (A INTEGER)");
    ddl->ExecQuery();
    // One field is the proof: any other transaction would not see the uncommitted table and the
    // entry would come back with no fields.
    EXPECT_EQ(1, Info("UNCOMMITTED_TABLE")->FieldCount());
    // A borrowed transaction must be left running. Ending it would commit or lose the user's
    // unfinished work as a side effect of a metadata look-up.
    EXPECT_TRUE(user->Active());
    // With this the connection has no active transaction left, so the next request has to use the
    // cache's own. The entry for the vanished table stays in the cache until the next clearing.
    user->RollBack();

    Info("NO_KEY");
    EXPECT_FALSE(TableInfoCollect()->Transaction()->Active());
    EXPECT_EQ(Database.get(), TableInfoCollect()->Transaction()->DefaultDatabase());
}

TEST_F(DataInfoTest, FailuresPropagateAndLeaveNoEntryNorStatementInUse)
{
    Database->Close();
    EXPECT_THROW(Info("ITEMS"), EQORClientError);
    // A half-filled entry kept after the failure would be returned by later requests as if it were
    // complete, so a failed read must leave nothing behind.
    EXPECT_EQ(nullptr, TableInfoCollect()->FindTableInfo(Database->DBName(), "ITEMS"));
    // Statements are borrowed from a per-connection store. One that was not handed back when the
    // exception passed through would stay marked as in use.
    EXPECT_EQ(0, CacheList()->GetCacheQueries(Database.get())->InUseCount());
    // The lock was given back: the next call works.
    Database->Connect();
    EXPECT_EQ(14, Info("ITEMS")->FieldCount());
    ExpectClientError(21, "", [] { TableInfoCollect()->GetTableInfo(nullptr, "ITEMS", false); });
}

// ---------------------------------------------------------------------------------------------
// Primary keys

TEST_F(DataInfoTest, PrimaryKeysAreReadOnceInKeyOrder)
{
    struct TCase {
        const char* Table;
        const char* Keys;
    };
    const TCase cases[] = {{"ITEMS", "CODE;ID"}, {"NO_KEY", ""}, {"\"Quoted Name\"", "K"}, {"ITEM_NAMES", ""}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Table);
        TpQORTableInfo* info = Info(c.Table);
        // Cleared after the entry has been loaded, so the count at the end of the round covers the
        // key reading alone.
        Logger.Entries.clear();
        EXPECT_EQ(c.Keys, info->GetPrimaryKeyFields());
        EXPECT_EQ(c.Keys, info->PrimaryKeyFields());
        EXPECT_EQ(c.Keys, info->GetPrimaryKeyFields());
        // One statement for two calls of GetPrimaryKeyFields, also for NO_KEY and the view. Their
        // empty answer is remembered as a result and replaces the placeholder, otherwise each call
        // would ask the server again.
        EXPECT_EQ(1, CountOf(Executed(Logger), PrimaryKeyText));
    }
    EXPECT_FALSE(TableInfoCollect()->Transaction()->Active());
}

TEST_F(DataInfoTest, AKeyThatCannotBeReadIsEmptyAndAskedForAgainLater)
{
    // An entry without a collection has no connection to read from: one attempt, no endless wait.
    TObjectPtr<TpQORTableInfo> orphan(new TpQORTableInfo(nullptr));
    orphan->SetTableName("ITEMS");
    EXPECT_EQ("", orphan->GetPrimaryKeyFields());
    // The caller gets an empty text, but the entry keeps the placeholder. Storing the empty text
    // would turn a failed attempt into the lasting statement that the table has no key.
    EXPECT_EQ(DeferredPrimaryKey, orphan->PrimaryKeyFields());

    // The collection has moved on to another file: that file's ITEMS has another key.
    TpQORTableInfo* items = Info("ITEMS");
    TObjectPtr<TRecordingLogger> otherLogObject(new TRecordingLogger);
    TRecordingLogger& otherLog = *otherLogObject;
    auto other = Connect(*Other, otherLog);
    // Asking about the other file moves the collection's own transaction to that connection, which
    // leaves the first entry without a way to reach its own file.
    TableInfoCollect()->GetTableInfo(other.get(), "ITEMS", false);
    EXPECT_EQ("", items->GetPrimaryKeyFields());
    EXPECT_EQ(DeferredPrimaryKey, items->PrimaryKeyFields());
    // Had the statement been sent here, it would have found OTHER_ID and stored it as the key of
    // Main's ITEMS.
    EXPECT_EQ(0, CountOf(Executed(otherLog), PrimaryKeyText));

    // Back on the entry's own file the key is read.
    EXPECT_EQ(items, Info("ITEMS"));
    // The request just before this returned a cached entry, yet it also turned the collection back
    // to the first connection. That is why the key can be read now.
    EXPECT_EQ("CODE;ID", items->GetPrimaryKeyFields());
}

// ---------------------------------------------------------------------------------------------
// Domains

TEST_F(DataInfoTest, GuidAndBooleanColumnsAreKnownByTheirDomains)
{
    struct TCase {
        const char* Relation;
        const char* Field;
        bool Guid;
        bool Boolean;
    };
    // The two recognised columns use domains GUID_KEY and D_BOOLEAN, neither of which is an exact,
    // fixed name. A column that does not exist answers false to both questions and raises no
    // error.
    const TCase cases[] = {
        {"ITEMS", "UID", true, false},
        {"ITEMS", "FLAG", false, true},
        {"ITEMS", "ID", false, false},
        {"ITEMS", "MISSING", false, false},
        {"ITEM_NAMES", "NAME", false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Relation) + "." + c.Field);
        EXPECT_EQ(c.Guid, ColumnHasGuidDomain(Database.get(), c.Relation, c.Field));
        EXPECT_EQ(c.Boolean, ColumnHasBooleanDomain(Database.get(), c.Relation, c.Field));
    }
    // The field repository's own columns are never Boolean fields; nothing is asked for them.
    Logger.Entries.clear();
    EXPECT_FALSE(ColumnHasBooleanDomain(Database.get(), "QOR$FIELDS_INFO", "VISIBLE"));
    EXPECT_TRUE(Executed(Logger).empty());
}

TEST(FieldInfo, DomainAnswersFollowTheDomainName)
{
    struct TCase {
        const char* Domain;
        bool Guid;
        bool Boolean;
    };
    // The answer depends on GUID or BOOLEAN appearing anywhere in the name, in capitals. So
    // GUID_BOOLEAN is both at once, while D_Guid is neither.
    const TCase cases[] = {
        {"D_GUID", true, false}, {"QOR$BOOLEAN", false, true}, {"GUID_BOOLEAN", true, true},
        {"D_Guid", false, false},  // the names are compared as the server keeps them
        {"", false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Domain);
        TObjectPtr<TpQORFieldInfo> field(new TpQORFieldInfo);
        field->SetDomainName(c.Domain);
        EXPECT_EQ(c.Guid, field->IsGuidDomain());
        EXPECT_EQ(c.Boolean, field->IsBooleanDomain());
    }
    // A new domain name is worked out again.
    TObjectPtr<TpQORFieldInfo> field(new TpQORFieldInfo);
    // The first answer is asked for before the name changes, so that a remembered "yes" would
    // survive into the second check if setting the name did not reset it.
    field->SetDomainName("D_BOOLEAN");
    EXPECT_TRUE(field->IsBooleanDomain());
    field->SetDomainName("D_INT");
    EXPECT_FALSE(field->IsBooleanDomain());
}

TEST_F(DataInfoTest, BooleanDomainTestAsksEveryTime)
{
    TestDatabase server("datainfo_booldomain");
    TObjectPtr<TRecordingLogger> logObject(new TRecordingLogger);
    TRecordingLogger& log = *logObject;
    auto database = Connect(server, log);
    EXPECT_FALSE(BooleanDomainExists(database.get()));
    server.Execute("CREATE DOMAIN QOR$BOOLEAN AS SMALLINT DEFAULT 1 NOT NULL CHECK (VALUE IN (0,1))");
    // The domain was created between two calls on the same connection. A remembered "no" would be
    // wrong here, which is why both calls must appear in the log.
    EXPECT_TRUE(BooleanDomainExists(database.get()));
    EXPECT_EQ(2, CountOf(Executed(log), BooleanDomainText));
    EXPECT_EQ(0, database->ActiveTransactionCount());
}

// ---------------------------------------------------------------------------------------------
// Repository presence

TEST_F(DataInfoTest, RepositoryPresenceIsAskedOncePerConnectionAndKind)
{
    TestDatabase server("datainfo_repository");
    server.Execute("CREATE TABLE QOR$FIELDS_INFO (TABLE_NAME VARCHAR(31), FIELD_NAME VARCHAR(31), QOR$VERSION INTEGER)");
    TObjectPtr<TRecordingLogger> logObject(new TRecordingLogger);
    TRecordingLogger& log = *logObject;
    auto database = Connect(server, log);
    // One digit for each kind of repository: 2 means not asked yet, 1 present and 0 absent.
    // Reading the state sends no statement itself, as the count of two further down shows.
    EXPECT_EQ("222", RepositoryPresenceState(database.get()));
    EXPECT_TRUE(TableFieldsInfoExists(database.get()));
    EXPECT_FALSE(DataSetsInfoExists(database.get()));
    // The first digit became 1 for the field repository and the second 0 for the datasets. The
    // third is still 2, because nobody has asked about error messages.
    EXPECT_EQ("102", RepositoryPresenceState(database.get()));
    EXPECT_TRUE(TableFieldsInfoExists(database.get()));
    EXPECT_FALSE(DataSetsInfoExists(database.get()));
    EXPECT_EQ(2, CountOf(Executed(log), PresenceText));
    EXPECT_EQ(0, database->ActiveTransactionCount());

    // A kind the connection does not use is not asked for.
    database->SetUseRepositories(TQORUseRepositories{urFieldsInfo});
    // False here means "not used", not "looked for and not found". The state stays at "102", so
    // the question remains open should the connection start to use that kind.
    EXPECT_FALSE(RepositoryTableExists(database.get(), rkErrorMessages));
    EXPECT_EQ("102", RepositoryPresenceState(database.get()));
    EXPECT_EQ(2, CountOf(Executed(log), PresenceText));
    EXPECT_EQ("Unknown repository kind 4", MessageOf<Exception>([&] { RepositoryTableExists(database.get(), 4); }));

    // The answers go with the connection: a later one asks again.
    TQORDatabase* gone = database.get();
    database.reset();
    // The state is looked up under the address of the connection that was just destroyed. Answers
    // left behind would show as "102" and could be taken for those of a new connection at the same
    // address.
    EXPECT_EQ("222", RepositoryPresenceState(gone));
}

TEST_F(DataInfoTest, RepositoryRowsAreAskedForOnlyWhereTheConnectionUsesThem)
{
    // Without urFieldsInfo: no presence statement, nothing of the repository.
    Database->SetUseRepositories(TQORUseRepositories{urDataSetInfo, urErrorMessagesInfo});
    TpQORTableInfo* info = Info("ITEMS", true);
    // The flag records that repository information was requested for the entry, not that any was
    // found. Without it, each further request would try the repository again.
    EXPECT_TRUE(info->WithFieldsInfo());
    EXPECT_EQ(0, info->FieldsInfoVersion());
    std::vector<std::string> executed = Executed(Logger);
    EXPECT_FALSE(AnyContains(executed, "RDB$FLAGS"));
    EXPECT_FALSE(AnyContains(executed, "QOR$FIELDS_INFO"));

    // With it, asked for an entry read without: the presence is asked once; no repository table here.
    Database->SetUseRepositories(TQORUseRepositories{urFieldsInfo});
    TpQORTableInfo* noKey = Info("NO_KEY");
    EXPECT_FALSE(noKey->WithFieldsInfo());
    // The entry is completed in place: the pointer is the same and the fields are not read a
    // second time, so pointers handed out earlier stay usable.
    EXPECT_EQ(noKey, Info("NO_KEY", true));
    EXPECT_TRUE(noKey->WithFieldsInfo());
    EXPECT_EQ(noKey, Info("NO_KEY", true));
    executed = Executed(Logger);
    // The log has not been cleared since the start of the test, so this single presence statement
    // covers both parts, including the last request for NO_KEY.
    EXPECT_EQ(1, CountOf(executed, PresenceText));
    EXPECT_FALSE(AnyContains(executed, "QOR$FIELDS_INFO"));
    EXPECT_EQ(2, CountOf(executed, FieldsText));  // ITEMS and NO_KEY, once each
    EXPECT_FALSE(TableInfoCollect()->Transaction()->Active());
}

TEST_F(DataInfoTest, TheRepositoryVersionIsReadAndCheckedWhereTheRepositoryExists)
{
    TestDatabase server("datainfo_fieldsinfo");
    server.Execute(R"(
CREATE TABLE QOR$FIELDS_INFO (TABLE_NAME VARCHAR(31), FIELD_NAME VARCHAR(31), QOR$VERSION INTEGER);
CREATE TABLE T (A INTEGER);
CREATE TABLE U (A INTEGER);
INSERT INTO QOR$FIELDS_INFO VALUES ('T', 'A', 3);
)");
    TObjectPtr<TRecordingLogger> logObject(new TRecordingLogger);
    TRecordingLogger& log = *logObject;
    auto database = Connect(server, log);
    auto info = [&](const char* Table, bool WithFieldsInfo) {
        return TableInfoCollect()->GetTableInfo(database.get(), Table, WithFieldsInfo);
    };
    TpQORTableInfo* t = info("T", true);
    // T has one row with version 3, and the entry keeps the highest version among the rows of its
    // table. That number is what a later check compares.
    EXPECT_EQ(3, t->FieldsInfoVersion());
    EXPECT_EQ(1, CountOf(Executed(log), "Select Max(qor$version) From QOR$FIELDS_INFO Where table_name=?TN"));
    EXPECT_FALSE(TableInfoCollect()->Transaction()->Active());

    // A changed repository row makes an entry read from a file be read again.
    t->SetLoadedFromFile(true);
    TableInfoCollect()->SetValidateAfterLoad(true);
    server.Execute("UPDATE QOR$FIELDS_INFO SET QOR$VERSION = 4");
    TpQORTableInfo* reread = info("T", true);
    EXPECT_EQ(4, reread->FieldsInfoVersion());
    EXPECT_FALSE(reread->LoadedFromFile());

    // What a dataset asks for: repository rows only when it applies them and the connection uses them.
    struct TCase {
        bool ApplyRepository;
        bool UsesFieldsInfo;
        bool WithFieldsInfo;
    };
    const TCase cases[] = {{false, true, false}, {true, false, false}, {true, true, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ApplyRepository << c.UsesFieldsInfo);
        // Without clearing, an entry from an earlier round would still be there with its flag, and
        // the round would not show what its own settings lead to.
        TableInfoCollect()->Clear();
        database->SetUseRepositories(c.UsesFieldsInfo ? TQORUseRepositories{urFieldsInfo} : TQORUseRepositories{});
        ASSERT_NE(nullptr, ColumnFieldInfo(database.get(), "U", "A", c.ApplyRepository));
        EXPECT_EQ(c.WithFieldsInfo, TableInfoCollect()->FindTableInfo(database->DBName(), "U")->WithFieldsInfo());
    }
}

TEST_F(DataInfoTest, ARepositoryOfAnOlderFormCountsAsVersionZero)
{
    TestDatabase server("datainfo_oldrepository");
    server.Execute("CREATE TABLE QOR$FIELDS_INFO (TABLE_NAME VARCHAR(31), FIELD_NAME VARCHAR(31)); CREATE TABLE T (A INTEGER)");
    TObjectPtr<TRecordingLogger> logObject(new TRecordingLogger);
    TRecordingLogger& log = *logObject;
    auto database = Connect(server, log);
    TpQORTableInfo* t = TableInfoCollect()->GetTableInfo(database.get(), "T", true);
    EXPECT_EQ(0, t->FieldsInfoVersion());
    EXPECT_EQ(1, t->FieldCount());
    // The table was brought to the current form on the way: its check reads the version (none
    // yet, so 0) and the entry passes without a second upgrade.
    const std::string addVersion = "ALTER TABLE QOR$FIELDS_INFO ADD QOR$VERSION INTEGER";
    // The upgrade is done by the cache itself while it loads the entry: the table was created
    // without the version column, and the ALTER appears in this connection's log.
    EXPECT_TRUE(AnyContains(Executed(log), addVersion));
    log.Entries.clear();
    t->SetLoadedFromFile(true);
    TableInfoCollect()->SetValidateAfterLoad(true);
    // The entry holds version 0 and the upgraded table has no rows for T, which also counts as 0.
    // The two agree, so the same entry is kept and only its file mark is removed.
    EXPECT_EQ(t, TableInfoCollect()->GetTableInfo(database.get(), "T", true));
    EXPECT_FALSE(t->LoadedFromFile());
    EXPECT_FALSE(AnyContains(Executed(log), addVersion));
    EXPECT_EQ(0, CacheList()->GetCacheQueries(database.get())->InUseCount());
}

TEST(FieldsInfoRows, TheTableNameStandsInALiteralWithItsQuotesDoubled)
{
    struct TCase {
        const char* Key;
        bool ByTableName;
        const char* SQL;
    };
    // Each quote in the key is written twice, so the server reads the whole key as one literal
    // value, however many quotes it holds. ByTableName changes nothing but the sort order.
    const TCase cases[] = {
        {"ITEMS", false, "Select * from QOR$FIELDS_INFO where TABLE_NAME='ITEMS' ORDER BY FIELD_NAME"},
        {"ITEMS", true, "Select * from QOR$FIELDS_INFO where TABLE_NAME='ITEMS' ORDER BY TABLE_NAME,FIELD_NAME"},
        {"O'BRIEN", false, "Select * from QOR$FIELDS_INFO where TABLE_NAME='O''BRIEN' ORDER BY FIELD_NAME"},
        {"X' OR '1'='1", false,
         "Select * from QOR$FIELDS_INFO where TABLE_NAME='X'' OR ''1''=''1' ORDER BY FIELD_NAME"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Key);
        EXPECT_EQ(c.SQL, FieldsInfoRowsSQL(c.Key, c.ByTableName));
    }
}

// ---------------------------------------------------------------------------------------------
// Entries read from a file

TEST_F(DataInfoTest, AnEntryFromAFileIsCheckedAndReadAgainWhenItsTableChanged)
{
    TestDatabase server("datainfo_validate");
    server.Execute("CREATE TABLE CHANGING (A INTEGER); CREATE TABLE STEADY (A INTEGER)");
    TObjectPtr<TRecordingLogger> logObject(new TRecordingLogger);
    TRecordingLogger& log = *logObject;
    auto database = Connect(server, log);
    auto info = [&](const char* Table) { return TableInfoCollect()->GetTableInfo(database.get(), Table, false); };
    // Both entries are read before the ALTER, so CHANGING is held with one field and its old
    // format number while the server already has two fields and a newer number.
    TpQORTableInfo* steady = info("STEADY");
    TpQORTableInfo* changing = info("CHANGING");
    server.Execute("ALTER TABLE CHANGING ADD B INTEGER");
    for (TpQORTableInfo* entry : {steady, changing}) entry->SetLoadedFromFile(true);

    // Without validation the entries are taken as they are.
    EXPECT_EQ(changing, info("CHANGING"));
    EXPECT_EQ(1, changing->FieldCount());

    TableInfoCollect()->SetValidateAfterLoad(true);
    log.Entries.clear();
    EXPECT_EQ(steady, info("STEADY"));
    // Passing the check removes the file mark, and that is what spares the entry a second check in
    // the last lines of this test.
    EXPECT_FALSE(steady->LoadedFromFile());
    TpQORTableInfo* reread = info("CHANGING");
    // The test goes on with the newly returned pointer and not with the old one, since reading
    // again may put another entry in its place.
    ASSERT_EQ(2, reread->FieldCount());
    EXPECT_EQ("B", reread->Fields()->Strings(1));
    EXPECT_FALSE(reread->LoadedFromFile());
    EXPECT_EQ(reread, TableInfoCollect()->FindTableInfo(database->DBName(), "CHANGING"));
    const std::vector<std::string> executed = Executed(log);
    EXPECT_EQ(3, CountOf(executed, VersionText));  // two checks and the new read
    EXPECT_EQ(1, CountOf(executed, FieldsText));
    // A checked entry is not checked again.
    EXPECT_EQ(steady, info("STEADY"));
    EXPECT_EQ(executed.size(), Executed(log).size());
}

// ---------------------------------------------------------------------------------------------
// The collection

TEST_F(DataInfoTest, EntriesAreDroppedByNameByFileAndWithTheirConnection)
{
    TObjectPtr<TRecordingLogger> otherLogObject(new TRecordingLogger);
    TRecordingLogger& otherLog = *otherLogObject;
    auto other = Connect(*Other, otherLog);
    Info("ITEMS");
    Info("NO_KEY");
    TableInfoCollect()->GetTableInfo(other.get(), "ITEMS", false);
    ASSERT_EQ(3, TableInfoCollect()->Count());

    TableInfoCollect()->DropTableInfo("\"items\"");
    // Dropping by name goes across files: both ITEMS entries are gone, Main's and the other one's,
    // and of the three only NO_KEY is left.
    EXPECT_EQ(1, TableInfoCollect()->Count());
    EXPECT_EQ("NO_KEY", TableInfoCollect()->Items(0)->TableName());

    TableInfoCollect()->GetTableInfo(other.get(), "ITEMS", false);
    // Clearing by connection goes across names instead. It removes Main's NO_KEY and leaves the
    // ITEMS entry that was just read again from the other file.
    TableInfoCollect()->ClearForDatabase(Database.get());
    ASSERT_EQ(1, TableInfoCollect()->Count());
    EXPECT_EQ(other->DBName(), TableInfoCollect()->Items(0)->DBName());

    // A connection that goes takes its file's entries along.
    other.reset();
    EXPECT_EQ(0, TableInfoCollect()->Count());
    Info("ITEMS");
    TableInfoCollect()->Clear();
    EXPECT_EQ(0, TableInfoCollect()->Count());
}

TEST_F(DataInfoTest, TheOwnTransactionFollowsTheConnectionAskedAbout)
{
    TObjectPtr<TRecordingLogger> otherLogObject(new TRecordingLogger);
    TRecordingLogger& otherLog = *otherLogObject;
    auto other = Connect(*Other, otherLog);
    Info("ITEMS");
    TpQORTransaction* own = TableInfoCollect()->Transaction();
    ASSERT_EQ(Database.get(), own->DefaultDatabase());
    EXPECT_EQ(TACommit, own->TimeoutAction());
    // Still running on the first connection, it is committed before it moves on.
    own->StartTransaction();
    TableInfoCollect()->GetTableInfo(other.get(), "ITEMS", false);
    EXPECT_EQ(other.get(), own->DefaultDatabase());
    // The transaction must belong to one connection at a time. If the first stayed attached, the
    // next start would span both databases.
    EXPECT_EQ(1, own->DatabaseCount());
    EXPECT_FALSE(own->Active());
    EXPECT_EQ(-1, Database->IndexOfTransaction(own));

    // While it runs on the entry's connection it reads the key and stays running.
    TpQORTableInfo* otherItems = TableInfoCollect()->FindTableInfo(other->DBName(), "ITEMS");
    own->StartTransaction();
    EXPECT_EQ("OTHER_ID", otherItems->GetPrimaryKeyFields());
    // The cache ends its transaction only when it started it for the read. Here it was already
    // running, so the key is read inside it and ending it is left to the test.
    EXPECT_TRUE(own->Active());
    own->Commit();
}

TEST_F(DataInfoTest, ThreadsAskingForOneNewTableShareOneEntry)
{
    constexpr int Threads = 4;
    // Each thread gets its own connection, opened here before any thread starts, so the cache is
    // the only thing they contend for. These connections have no logger, which would otherwise be
    // shared too.
    std::vector<TObjectPtr<TQORDatabase>> connections;
    for (int i = 0; i < Threads; ++i) {
        connections.push_back(NewConnection(Main->ConnectString()));
        connections.back()->Connect();
    }
    // Both vectors get their full size first. Each thread then writes only its own element, and no
    // growth can move the storage while others are writing.
    std::vector<TpQORTableInfo*> seen(Threads, nullptr);
    std::vector<std::string> failures(Threads);
    std::vector<std::thread> workers;
    for (int i = 0; i < Threads; ++i)
        workers.emplace_back([&, i] {
            // An exception that leaves a thread's function ends the whole program, so its text is
            // kept and compared after the join, where it fails just this test.
            try {
                seen[i] = TableInfoCollect()->GetTableInfo(connections[i].get(), "NO_KEY", false);
            } catch (const std::exception& e) {
                failures[i] = e.what();
            }
        });
    for (std::thread& worker : workers) worker.join();
    for (int i = 0; i < Threads; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ("", failures[i]);
        // Equal pointers mean that the thread which came first made the entry and the others
        // received it. Separate reads would show as different pointers or as a count above one.
        EXPECT_EQ(seen[0], seen[i]);
    }
    EXPECT_EQ(1, TableInfoCollect()->Count());
    EXPECT_EQ(1, seen[0]->FieldCount());
}

TEST_F(DataInfoTest, ACyrillicDefaultArrivesInTheConnectionsCodePage)
{
    TObjectPtr<TQORTransaction> transaction(new TQORTransaction(nullptr));
    transaction->SetDefaultDatabase(Database.get());
    transaction->StartTransaction();
    TObjectPtr<TQORQuery> ddl(new TQORQuery(nullptr));
    ddl->SetDatabase(Database.get());
    ddl->SetTransaction(transaction.get());
    // Sent through the fixture's own connection and not through Main->Execute, so the bytes go out
    // and come back under the same connection settings.
    ddl->SQL()->SetText("CREATE TABLE CYRILLIC (A VARCHAR(10) DEFAULT '\xCF\xF0\xE8')");
    ddl->ExecQuery();
    // The commit is needed before the look-up: no transaction is active afterwards, so the cache
    // reads through its own, which would not see an uncommitted table.
    transaction->Commit();
    EXPECT_EQ("\xCF\xF0\xE8", Info("CYRILLIC")->FindField("A")->DefaultValue());
}
