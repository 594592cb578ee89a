// The dataset repository and the repository upgrades against the private test server: reading,
// writing and applying rows of QOR$DATASETS_INFO, the refusals, entries read back from a ".dt"
// stream and checked against the server, the field repository's display settings, and the
// upgrade statements on tables of an older form.
#include "pQORDataInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QORQuery.h"
#include "Streams.h"
#include "TestHelpers.h"
#include "TestServer.h"
#include "pQORDataSet.h"
#include "qor.h"

namespace {

// The repository tables as an older release created them.
const char* const OldFormSchema = R"(
CREATE TABLE QOR$DATASETS_INFO (
  DS_ID INTEGER NOT NULL PRIMARY KEY,
  SELECT_SQL BLOB SUB_TYPE 1, INSERT_SQL BLOB SUB_TYPE 1, UPDATE_SQL BLOB SUB_TYPE 1,
  DELETE_SQL BLOB SUB_TYPE 1, REFRESH_SQL BLOB SUB_TYPE 1,
  KEY_FIELD VARCHAR(68), NAME_GENERATOR VARCHAR(68), DESCRIPTION VARCHAR(250));
CREATE TABLE QOR$FIELDS_INFO (
  TABLE_NAME VARCHAR(68) NOT NULL, FIELD_NAME VARCHAR(68) NOT NULL,
  DISPLAY_LABEL VARCHAR(68), VISIBLE SMALLINT, TRIGGERED SMALLINT,
  EDIT_FORMAT VARCHAR(30), DISPLAY_FORMAT VARCHAR(30), EXTRA VARCHAR(20));
CREATE TABLE T (A INTEGER NOT NULL PRIMARY KEY, B VARCHAR(10));
)";

// The two test databases live as long as the suite, while the connection, transaction and data set
// are made anew for each test. Current has the repository tables in their upgraded form. Bare has
// none of them, so it serves both as the database that gets refused and as a second database
// beside Current.
class RepositoryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Current = new TestDatabase("repository_current");
        Current->Execute(OldFormSchema);
        // Brought to the current form once for the suite.
        auto database = Connect(*Current);
        // Declared after the connection it uses, so it is destroyed before it when the function
        // ends.
        TObjectPtr<TQORTransaction> transaction(NewTransaction(database.get()));
        UpgradeDataSetsInfoTable(transaction.get());
        UpgradeFieldsInfoTable(transaction.get());
        // The upgrade functions leave the transaction active, so it has to be ended here before
        // the connection goes away.
        transaction->Commit();
        // It gets a table T but no QOR$ tables, so a repository call on it can fail for the
        // missing table while the connection itself works.
        Bare = new TestDatabase("repository_bare");
        Bare->Execute("CREATE TABLE T (A INTEGER)");
    }
    // The pointers are plain statics with no owner of their own. They are set back to null so that
    // nothing keeps pointing at a deleted database if the suite is set up again.
    static void TearDownTestSuite()
    {
        delete Current;
        delete Bare;
        Current = Bare = nullptr;
    }

    void SetUp() override
    {
        // The collections are reached through free functions and outlive a test. Without clearing
        // them, an entry cached by an earlier test would be returned instead of the row being read
        // from the server.
        DataSetInfoCollect()->Clear();
        DataSetInfoCollect()->SetValidateAfterLoad(false);
        TableInfoCollect()->Clear();
        Database = Connect(*Current);
        Transaction.reset(NewTransaction(Database.get()));
        // Made last because it is given both the connection and the transaction, which have to
        // exist by then.
        DataSet.reset(NewDataSet(Database.get(), Transaction.get()));
    }
    // Releases in the reverse of the order in SetUp: the data set refers to the transaction and
    // the connection, and the transaction refers to the connection.
    void TearDown() override
    {
        DataSet.reset();
        Transaction.reset();
        Database.reset();
        DataSetInfoCollect()->Clear();
        DataSetInfoCollect()->SetValidateAfterLoad(false);
    }

    // Returns an open connection that the caller owns. The dialect is set before Connect so that
    // it applies to the connection from the start.
    static TObjectPtr<TQORDatabase> Connect(const TestDatabase& Server)
    {
        auto database = NewConnection(Server.ConnectString());
        database->SetSQLDialect(3);
        database->Connect();
        return database;
    }
    // Returns a transaction that is already started. The caller owns it and has to destroy it
    // before Database.
    static TQORTransaction* NewTransaction(TQORDatabase* Database)
    {
        auto* transaction = new TQORTransaction(nullptr);
        transaction->SetDefaultDatabase(Database);
        // Tests add rows through Current after this transaction has started, and read committed
        // lets it see them once they are committed. With nowait, a lock conflict is reported at
        // once as an error instead of leaving the test hanging.
        transaction->TRParams()->SetText("read_committed\nrec_version\nnowait");
        transaction->StartTransaction();
        return transaction;
    }
    // Returns a data set owned by the caller. Reading and updating share one transaction, which
    // must outlive the data set.
    static TpQORDataSet* NewDataSet(TQORDatabase* Database, TQORTransaction* Transaction)
    {
        auto* dataSet = new TpQORDataSet(nullptr);
        dataSet->SetName("DS");
        dataSet->SetDatabase(Database);
        dataSet->SetTransaction(Transaction);
        dataSet->SetUpdateTransaction(Transaction);
        return dataSet;
    }

    // A definition of every kind on DataSet.
    static void DefineDataSet(TpQORDataSet* DataSet)
    {
        // Two lines on purpose, so that writing and reading back also shows that the line break
        // survives.
        DataSet->SelectSQL()->SetText("select * from T\r\nwhere A > 0");
        DataSet->InsertSQL()->SetText("insert into T (A, B) values (?A, ?B)");
        DataSet->UpdateSQL()->SetText("update T set B=?B where A=?OLD_A");
        DataSet->DeleteSQL()->SetText("delete from T where A=?OLD_A");
        DataSet->RefreshSQL()->SetText("select * from T where A=?A");
        // Key field, generator and update table have columns of their own in the repository row:
        // "A" comes back as KeyField, "GEN_T" as NameGenerator and "T" as UpdateTableName.
        TAutoUpdateOptions* options = DataSet->AutoUpdateOptions();
        options->SetAutoReWriteSqls(true);
        options->SetCanChangeSQLs(true);
        options->SetUpdateOnlyModifiedFields(true);
        options->SetKeyFields("A");
        options->SetGeneratorName("GEN_T");
        options->SetSelectGenID(true);
        options->SetUpdateTableName("T");
        // Conditions are stored in a single column as one text, its parts separated by #$#$. The
        // row made by InsertRow shows the form: "C#$#$A > 1#$#$1" holds the name C and the text A
        // > 1.
        DataSet->SelectQuery()->Conditions()->AddCondition("POSITIVE", "B > ''", true);
    }

    // Adds a row through Current, outside the test's own transaction. The arguments are put into
    // the statement as they are, so they must not contain single quotes. UPDATE_SQL, DELETE_SQL
    // and REFRESH_SQL stay null, which AnEntryIsAppliedToADataSet needs to show that an empty
    // statement replaces nothing. For Id 21 the description becomes "Row 21".
    void InsertRow(int Id, const std::string& Select, const std::string& Key, const std::string& Generator)
    {
        Current->Execute("INSERT INTO QOR$DATASETS_INFO (DS_ID, SELECT_SQL, KEY_FIELD, NAME_GENERATOR, DESCRIPTION, "
                         "UPDATE_TABLE_NAME, UPDATE_ONLY_MODIFIED_FIELDS, CONDITIONS, INSERT_SQL) VALUES (" +
                         std::to_string(Id) + ", '" + Select + "', '" + Key + "', '" + Generator +
                         "', 'Row " + std::to_string(Id) + "', 'T', 1, 'C#$#$A > 1#$#$1', 'insert into T (A) values (?A)')");
    }

    // Created in SetUpTestSuite and deleted in TearDownTestSuite; the tests use them without
    // owning them.
    static TestDatabase* Current;
    static TestDatabase* Bare;
    // The order of these three matters: members are destroyed from the last to the first, so the
    // data set goes before the transaction and the transaction before the connection, even without
    // TearDown.
    TObjectPtr<TQORDatabase> Database;
    TObjectPtr<TQORTransaction> Transaction;
    TObjectPtr<TpQORDataSet> DataSet;
};

TestDatabase* RepositoryTest::Current = nullptr;
TestDatabase* RepositoryTest::Bare = nullptr;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Upgrades

TEST(RepositoryUpgrade, AnOldFormTableIsUpgradedAndUpgradingTwicePasses)
{
    // A database of its own, since the shared one has already been upgraded by SetUpTestSuite.
    TestDatabase server("repository_upgrade");
    server.Execute(OldFormSchema);
    // This row exists before the QOR$VERSION column does, so it can show later that an update
    // gives an older row its number.
    server.Execute("INSERT INTO QOR$DATASETS_INFO (DS_ID) VALUES (1)");
    auto database = NewConnection(server.ConnectString());
    database->Connect();
    TObjectPtr<TQORTransaction> transaction(new TQORTransaction(nullptr));
    transaction->SetDefaultDatabase(database.get());
    transaction->StartTransaction();
    // The second round meets tables that already have the new columns. Adding a column again would
    // be an error in the server, so the upgrade has to notice what is there.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        UpgradeDataSetsInfoTable(transaction.get());
        UpgradeFieldsInfoTable(transaction.get());
        // Committed retaining: the transaction goes on.
        EXPECT_TRUE(transaction->Active());
    }
    transaction->Commit();
    EXPECT_TRUE(BooleanDomainExists(database.get()));

    TObjectPtr<TQORQuery> query(new TQORQuery(nullptr));
    query->SetDatabase(database.get());
    query->SetTransaction(transaction.get());
    // The transaction was committed above and is not started again by hand. With
    // qoStartTransaction, ExecQuery starts it, here and again after the next Commit.
    query->SetOptions(TpQORQueryOptions{qoStartTransaction, qoTrimCharFields});
    // Names in the system tables are padded with blanks, so both parts are trimmed to give texts
    // such as QOR$FIELDS_INFO.DISPLAY_WIDTH that can be compared directly.
    query->SQL()->SetText(
        "select trim(RDB$RELATION_NAME) || '.' || trim(RDB$FIELD_NAME) from RDB$RELATION_FIELDS "
        "where RDB$RELATION_NAME starting with 'QOR$' order by 1");
    query->ExecQuery();
    std::vector<std::string> columns;
    for (; !query->Eof(); query->Next()) columns.push_back(query->Fields(0)->GetAsString());
    for (const char* column : {"QOR$DATASETS_INFO.UPDATE_TABLE_NAME", "QOR$DATASETS_INFO.UPDATE_ONLY_MODIFIED_FIELDS",
                               "QOR$DATASETS_INFO.CONDITIONS", "QOR$DATASETS_INFO.QOR$VERSION",
                               "QOR$FIELDS_INFO.DISPLAY_WIDTH", "QOR$FIELDS_INFO.QOR$VERSION"})
        EXPECT_NE(columns.end(), std::find(columns.begin(), columns.end(), column)) << column;
    query->Close();
    // Ends the transaction of the first query, so that the next ExecQuery starts a new one that
    // sees the rows written in between.
    transaction->Commit();

    // The triggers number every insert and update from one generator for both tables.
    server.Execute("UPDATE QOR$DATASETS_INFO SET KEY_FIELD = 'X' WHERE DS_ID = 1;"
                   "INSERT INTO QOR$FIELDS_INFO (TABLE_NAME, FIELD_NAME) VALUES ('T', 'A');"
                   "INSERT INTO QOR$DATASETS_INFO (DS_ID) VALUES (2)");
    // RDB$DATABASE has exactly one row, so the four values come back as one record. The subquery
    // on QOR$FIELDS_INFO needs no condition because the table holds a single row at this point.
    query->SQL()->SetText(
        "select (select QOR$VERSION from QOR$DATASETS_INFO where DS_ID = 1), (select QOR$VERSION from "
        "QOR$FIELDS_INFO), (select QOR$VERSION from QOR$DATASETS_INFO where DS_ID = 2), "
        "(select UPDATE_ONLY_MODIFIED_FIELDS from QOR$DATASETS_INFO where DS_ID = 2) from RDB$DATABASE");
    query->ExecQuery();
    // The first number depends on where the generator stands, so just the distances are checked.
    // The statements ran in the order update, field row, second row: if the update got 5, the
    // other two must have 6 and 7.
    const int first = query->Fields(0)->GetAsInteger();
    EXPECT_FALSE(query->Fields(0)->GetIsNull());
    EXPECT_EQ(first + 1, query->Fields(1)->GetAsInteger());
    EXPECT_EQ(first + 2, query->Fields(2)->GetAsInteger());
    // Row 2 was inserted with nothing but its id, so the 1 comes from the upgraded table and not
    // from the statement.
    EXPECT_EQ(1, query->Fields(3)->GetAsInteger());
}

// ---------------------------------------------------------------------------------------------
// Rows

TEST_F(RepositoryTest, RefusalsComeInTheirOrder)
{
    auto bare = Connect(*Bare);
    TObjectPtr<TQORTransaction> bareTransaction(NewTransaction(bare.get()));
    TObjectPtr<TpQORDataSet> onBare(NewDataSet(bare.get(), bareTransaction.get()));
    // Has a name but no database. The name is needed because the message about the id begins with
    // it.
    TObjectPtr<TpQORDataSet> unconnected(new TpQORDataSet(nullptr));
    unconnected->SetName("LOOSE");
    TpDataSetInfo info;
    struct TCase {
        TpQORDataSet* DataSet;
        int32_t Id;
        const char* Message;
    };
    // Each case gets past the check that stopped the one before. The first has both a bad id and
    // no database, and the message about the id shows that the id is checked first. The second has
    // a good id and fails on the database, and the third has both and fails on the table.
    const TCase cases[] = {
        {unconnected.get(), 0, "LOOSE.DataSet_ID should be greater than 0"},
        {unconnected.get(), 3, "Database is not assigned"},
        {onBare.get(), 3, "Table QOR$DATASETS_INFO does not exist."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Message);
        EXPECT_EQ(c.Message, MessageOf<Exception>([&] { LoadDataSetRepositoryRow(c.DataSet, c.Id, &info, ""); }));
    }

    // Without urDataSetInfo the table is not even looked for; preparing through the collection
    // fails the same way and keeps nothing.
    Database->SetUseRepositories(TQORUseRepositories{urFieldsInfo, urErrorMessagesInfo});
    // Database is connected to Current, where the table does exist, so this refusal can come from
    // the UseRepositories setting alone.
    const std::string refused = "Can't use QOR$DATASETS_INFO.\r\nurDataSetInfo not included into Database.UseRepositories.";
    EXPECT_EQ(refused, MessageOf<Exception>([&] { LoadDataSetRepositoryRow(DataSet.get(), 3, &info, ""); }));
    EXPECT_EQ(refused, MessageOf<Exception>([&] { DataSetInfoCollect()->ApplyToDataSet(DataSet.get(), 3, nullptr); }));
    EXPECT_EQ(0, DataSetInfoCollect()->Count());
    // CreateForDataSet puts a line with the id in front of the message of the failure below it.
    // The delete matters just if no exception comes, so that the entry would not leak.
    EXPECT_EQ("Can't get info for 3\r\nDatabase is not assigned",
              MessageOf<Exception>([&] { delete TpDataSetInfo::CreateForDataSet(unconnected.get(), 3); }));
}

TEST_F(RepositoryTest, ADefinitionWrittenIsReadBackAndAnOldFormTableIsUpgradedOnTheWay)
{
    // Starts in the old form, without UPDATE_TABLE_NAME, CONDITIONS or QOR$VERSION, so the first
    // write can succeed only if the table is upgraded on the way.
    TestDatabase server("repository_write");
    server.Execute(OldFormSchema);
    auto database = Connect(server);
    TObjectPtr<TQORTransaction> transaction(NewTransaction(database.get()));
    TObjectPtr<TpQORDataSet> dataSet(NewDataSet(database.get(), transaction.get()));
    DefineDataSet(dataSet.get());

    // With a null Info the call writes the data set's definition under the id. With an Info, as
    // further down, it reads the row into it and the description argument is left empty.
    EXPECT_TRUE(LoadDataSetRepositoryRow(dataSet.get(), 12, nullptr, "First"));
    // An empty description keeps the stored one.
    EXPECT_TRUE(LoadDataSetRepositoryRow(dataSet.get(), 12, nullptr, ""));

    TpDataSetInfo info;
    EXPECT_TRUE(LoadDataSetRepositoryRow(dataSet.get(), 12, &info, ""));
    EXPECT_EQ(dataSet->SelectSQL()->Text(), info.SelectSQL()->Text());
    EXPECT_EQ(dataSet->InsertSQL()->Text(), info.InsertSQL()->Text());
    EXPECT_EQ(dataSet->UpdateSQL()->Text(), info.UpdateSQL()->Text());
    EXPECT_EQ(dataSet->DeleteSQL()->Text(), info.DeleteSQL()->Text());
    EXPECT_EQ(dataSet->RefreshSQL()->Text(), info.RefreshSQL()->Text());
    EXPECT_EQ("A", info.KeyField());
    EXPECT_EQ("GEN_T", info.NameGenerator());
    EXPECT_EQ("First", info.Description());
    EXPECT_EQ("T", info.UpdateTableName());
    // Compared in the stored form, since Info holds the conditions as one text and not as a list.
    EXPECT_EQ(dataSet->SelectQuery()->Conditions()->GetStoredText(), info.Conditions());
    EXPECT_TRUE(info.UpdateOnlyModifiedFields());
    // The version is not set by this test. A number other than 0 comes from the trigger that the
    // upgrade added.
    EXPECT_NE(0, info.Version());

    // A row that does not exist leaves what Info held; the repository's own transaction is gone.
    EXPECT_TRUE(LoadDataSetRepositoryRow(dataSet.get(), 13, &info, ""));
    // The call for row 13 returned true as well, so its result does not tell whether a row was
    // found. A caller that reuses an Info would still see the values of the previous row.
    EXPECT_EQ("First", info.Description());
    // The one left is the transaction started by NewTransaction above.
    EXPECT_EQ(1, database->ActiveTransactionCount());
}

TEST_F(RepositoryTest, AMissingRowYieldsAnEmptyEntryThatClearsTheSettingsButNotTheStatements)
{
    // Every setting checked below is filled first, so that an empty value afterwards can only come
    // from applying the entry.
    DefineDataSet(DataSet.get());
    const std::string selectText = DataSet->SelectSQL()->Text();
    std::string description = "before";
    // The result is false because there is no row 404, but the empty entry is applied all the
    // same.
    EXPECT_FALSE(DataSetInfoCollect()->ApplyToDataSet(DataSet.get(), 404, &description));

    EXPECT_EQ(selectText, DataSet->SelectSQL()->Text());
    // The text was set without a line break. Text ends every line with one, hence the added \r\n
    // in this and the later comparisons.
    EXPECT_EQ("insert into T (A, B) values (?A, ?B)\r\n", DataSet->InsertSQL()->Text());
    TAutoUpdateOptions* options = DataSet->AutoUpdateOptions();
    EXPECT_FALSE(options->GetSelectGenID());
    EXPECT_EQ("", options->KeyFields());
    EXPECT_EQ("", options->GeneratorName());
    EXPECT_EQ("", options->UpdateTableName());
    EXPECT_FALSE(options->UpdateOnlyModifiedFields());
    EXPECT_EQ(0, DataSet->SelectQuery()->Conditions()->Count());
    EXPECT_EQ("", description);
    // The empty entry is kept.
    ASSERT_EQ(1, DataSetInfoCollect()->Count());
    EXPECT_EQ("404", DataSetInfoCollect()->Keys(0));
    // Entries are kept per database as well as per id, so the entry records which database it
    // belongs to.
    EXPECT_EQ(Database->DBName(), DataSetInfoCollect()->Items(0)->DBName());
}

TEST_F(RepositoryTest, AnEntryIsAppliedToADataSet)
{
    InsertRow(21, "select A from T", "A", "GEN_T");
    DataSet->SelectSQL()->SetText("select * from T");
    // Row 21 has no update statement, so this text has to survive while the select statement above
    // is replaced.
    DataSet->UpdateSQL()->SetText("update T set B=?B where A=?OLD_A");
    std::string description;
    DataSetInfoCollect()->ApplyToDataSet(DataSet.get(), 21, &description);

    EXPECT_EQ("select A from T\r\n", DataSet->SelectSQL()->Text());
    EXPECT_EQ("insert into T (A) values (?A)\r\n", DataSet->InsertSQL()->Text());
    // An empty statement of the entry leaves the dataset's own.
    EXPECT_EQ("update T set B=?B where A=?OLD_A\r\n", DataSet->UpdateSQL()->Text());
    TAutoUpdateOptions* options = DataSet->AutoUpdateOptions();
    // Nothing sets this directly: it follows from the row having both a key field and a generator.
    // Row 22 below has the key field "A" but an empty generator, and there it turns false.
    EXPECT_TRUE(options->GetSelectGenID());
    EXPECT_EQ("A", options->KeyFields());
    EXPECT_EQ("GEN_T", options->GeneratorName());
    EXPECT_EQ("T", options->UpdateTableName());
    TConditions* conditions = DataSet->SelectQuery()->Conditions();
    ASSERT_EQ(1, conditions->Count());
    EXPECT_EQ("C#$#$A > 1#$#$1", conditions->GetStoredText());
    EXPECT_EQ("Row 21", description);

    // A key field without generator switches the generator use off.
    InsertRow(22, "select A from T", "A", "");
    // The description is optional; null means that the caller does not want it.
    DataSetInfoCollect()->ApplyToDataSet(DataSet.get(), 22, nullptr);
    // Row 21 had set this to true on the same data set, so false here shows that applying row 22
    // resets it and does not merely leave it alone.
    EXPECT_FALSE(options->GetSelectGenID());
    EXPECT_EQ(2, DataSetInfoCollect()->Count());
}

TEST_F(RepositoryTest, PrepareAppliesTheRowOfItsIdOnce)
{
    InsertRow(31, "select A from T", "A", "GEN_T");
    DataSet->SelectSQL()->SetText("select * from T");
    DataSet->SetDataSet_ID(31);
    // Setting the id alone is not what is checked here. Prepare fetches the row and puts its
    // statements in place of the data set's own, so "select *" becomes "select A".
    DataSet->Prepare();
    EXPECT_EQ("select A from T\r\n", DataSet->SelectSQL()->Text());
    EXPECT_EQ("insert into T (A) values (?A)\r\n", DataSet->InsertSQL()->Text());
    EXPECT_EQ("Row 31", DataSet->Description());
    EXPECT_EQ("T", DataSet->AutoUpdateOptions()->UpdateTableName());

    // The same id is not applied again: a text set since stays.
    DataSet->SelectSQL()->SetText("select A, B from T");
    DataSet->Prepare();
    EXPECT_EQ("select A, B from T\r\n", DataSet->SelectSQL()->Text());
}

TEST_F(RepositoryTest, AnEntryFromTheFileIsReadAgainWhenItsRowChangedOnTheServer)
{
    InsertRow(31, "select A from T", "A", "GEN_T");
    TpDataSetInfoCollect& collect = *DataSetInfoCollect();
    TpDataSetInfo* fromServer = collect.GetDataSetInfo(DataSet.get(), 31);
    ASSERT_NE(nullptr, fromServer);
    // The same pointer again: the second call is answered from the collection without making a new
    // entry.
    EXPECT_EQ(fromServer, collect.GetDataSetInfo(DataSet.get(), 31));
    // Kept as a number, to be compared with the version of the entry that is read again after the
    // row has changed.
    const int32_t version = fromServer->Version();
    TMemoryStream file;
    // Saved before the row is changed, so loading this stream later brings back an entry that is
    // out of date.
    collect.SaveToStream(file);

    auto reload = [&] {
        // Saving and loading both leave the position at the end of what they handled, so the
        // stream has to be rewound before each load.
        file.SetPosition(0);
        collect.LoadFromStream(file);
        int index = -1;
        // FindDataSetInfo looks in the collection and reports the position through index, so the
        // entry can be examined before GetDataSetInfo validates it.
        TpDataSetInfo* loaded = collect.FindDataSetInfo(DataSet.get(), 31, index);
        EXPECT_NE(nullptr, loaded);
        EXPECT_EQ(0, index);
        return loaded;
    };

    // Without validation the stored entry is used as it stands.
    TpDataSetInfo* loaded = reload();
    EXPECT_TRUE(loaded->LoadedFromFile());
    EXPECT_EQ(loaded, collect.GetDataSetInfo(DataSet.get(), 31));
    EXPECT_TRUE(loaded->LoadedFromFile());

    // With it, an unchanged row keeps the entry.
    collect.SetValidateAfterLoad(true);
    EXPECT_EQ(loaded, collect.GetDataSetInfo(DataSet.get(), 31));
    // Validation clears the mark even though the entry itself is kept, which tells a checked entry
    // from one just loaded.
    EXPECT_FALSE(loaded->LoadedFromFile());

    // A changed row (a new QOR$VERSION) makes it be read again.
    Current->Execute("UPDATE QOR$DATASETS_INFO SET SELECT_SQL = 'select B from T' WHERE DS_ID = 31");
    // Brings back the entry with the old statement and the old version, marked as loaded from the
    // file. Validation is still switched on from the step before.
    reload();
    TpDataSetInfo* reread = collect.GetDataSetInfo(DataSet.get(), 31);
    ASSERT_NE(nullptr, reread);
    EXPECT_FALSE(reread->LoadedFromFile());
    EXPECT_EQ("select B from T\r\n", reread->SelectSQL()->Text());
    // The update trigger drew a new number from the generator, so the version is higher than the
    // one saved in the stream.
    EXPECT_GT(reread->Version(), version);
    // The entry read again takes the place of the old one and is not added beside it.
    EXPECT_EQ(1, collect.Count());

    // Another database file has an entry of its own.
    auto bare = Connect(*Bare);
    TObjectPtr<TQORTransaction> bareTransaction(NewTransaction(bare.get()));
    TObjectPtr<TpQORDataSet> onBare(NewDataSet(bare.get(), bareTransaction.get()));
    int index = -1;
    // The id is the same but the data set is on Bare, so the entry made for Current must not be
    // found, and index keeps saying that there is none.
    EXPECT_EQ(nullptr, collect.FindDataSetInfo(onBare.get(), 31, index));
    EXPECT_EQ(-1, index);
    // Dropping an entry that does not exist for this database is harmless and must leave the one
    // of Current in place.
    collect.DropDataSetInfo(onBare.get(), 31);
    EXPECT_EQ(1, collect.Count());
    collect.DropDataSetInfo(DataSet.get(), 31);
    EXPECT_EQ(0, collect.Count());
}

// ---------------------------------------------------------------------------------------------
// The field repository

TEST_F(RepositoryTest, FieldsTakeTheirRepositoryRowsAndTheAliasTableIsMadeOfThem)
{
    // The schema has no table named ALIAS, so its two rows describe fields that exist in the
    // repository alone. The row for B fills each display setting with a value that can be
    // recognised.
    Current->Execute(
        "INSERT INTO QOR$FIELDS_INFO (TABLE_NAME, FIELD_NAME, DISPLAY_LABEL, DISPLAY_WIDTH, VISIBLE, TRIGGERED, "
        "EDIT_FORMAT, DISPLAY_FORMAT, EXTRA) VALUES ('T', 'B', 'Name', 25, 1, 0, '#', '0.0', 'more');"
        "INSERT INTO QOR$FIELDS_INFO (TABLE_NAME, FIELD_NAME, DISPLAY_LABEL, VISIBLE) VALUES ('ALIAS', 'X', 'Ex', 1);"
        "INSERT INTO QOR$FIELDS_INFO (TABLE_NAME, FIELD_NAME, DISPLAY_LABEL, VISIBLE) VALUES ('ALIAS', 'W', 'Dbl', 0)");

    // Read with the entry, and into an entry read without them.
    for (bool withFirst : {true, false}) {
        SCOPED_TRACE(withFirst);
        // Without this the second round would find the complete entry of the first and prove
        // nothing.
        TableInfoCollect()->Clear();
        // Puts an entry without field rows into the collection first. The next call then has to
        // add them to an entry that is already there.
        if (!withFirst) TableInfoCollect()->GetTableInfo(Database.get(), "T", false);
        TpQORTableInfo* entry = TableInfoCollect()->GetTableInfo(Database.get(), "T", true);
        EXPECT_NE(0, entry->FieldsInfoVersion());
        const TpQORFieldInfo* b = entry->FindField("B");
        ASSERT_NE(nullptr, b);
        EXPECT_TRUE(b->HasRepositoryRow());
        EXPECT_EQ("Name", b->DisplayLabel());
        EXPECT_EQ(25, b->DisplayWidth());
        EXPECT_TRUE(b->Visible());
        EXPECT_FALSE(b->Triggered());
        EXPECT_EQ("#", b->EditFormat());
        EXPECT_EQ("0.0", b->DisplayFormat());
        // EXTRA is a column that the field entry has no member for. Such a value is kept in
        // OtherInfo as NAME=value.
        EXPECT_EQ("EXTRA=more\r\n", b->OtherInfo()->Text());
        // A is a real column of T with no row in QOR$FIELDS_INFO: it is part of the entry but is
        // marked as having no repository settings.
        EXPECT_FALSE(entry->FindField("A")->HasRepositoryRow());

        TpQORTableInfo* alias = TableInfoCollect()->GetTableInfo(Database.get(), "ALIAS", true);
        ASSERT_EQ(2, alias->FieldCount());
        // W was inserted after X and still comes first, so the fields do not follow the order of
        // insertion.
        EXPECT_EQ("W", alias->Fields()->Strings(0));
        EXPECT_EQ("Ex", alias->FindField("X")->DisplayLabel());
        EXPECT_TRUE(alias->FindField("X")->Visible());
    }
}
