// The extended dataset writing its own statements against the private test server: the texts
// it generates, posting through them, the blob update object, new records filled from defaults,
// links and generators, the server's record count and the parameter-to-field links.
#include "pQORDataSet.h"

#include <cmath>
#include <string>

#include "Exceptions.h"
#include "QORDataSetFixture.h"
#include "SysUtils.h"
#include "pQORProps.h"

namespace {

// GOODS_LOG gets a row from the GOODS_AU trigger for every updated row of GOODS, so its count
// tells whether an UPDATE reached the server. The trigger bodies contain semicolons, which is why
// SET TERM changes the terminator around them. G_BIG starts above the 32-bit range, so a key value
// cut to 32 bits would show.
constexpr const char* Schema = R"(
CREATE TABLE CATS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(30));
INSERT INTO CATS VALUES (1, 'tools');
CREATE TABLE GOODS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(30), PRICE NUMERIC(9,2), CAT_ID INTEGER,
  MEMO BLOB SUB_TYPE 1, TOTAL COMPUTED BY (PRICE * 2));
INSERT INTO GOODS (ID, NAME, PRICE, CAT_ID) VALUES (1, 'hammer', 10.50, 1);
INSERT INTO GOODS (ID, NAME, PRICE, CAT_ID) VALUES (2, 'saw', 20.00, 1);
CREATE TABLE GOODS_LOG (WHAT VARCHAR(20));
SET TERM ^ ;
CREATE TRIGGER GOODS_AU FOR GOODS AFTER UPDATE AS BEGIN INSERT INTO GOODS_LOG VALUES ('update'); END^
SET TERM ; ^
CREATE TABLE PAIRS (ID INTEGER NOT NULL, CODE VARCHAR(10) NOT NULL, VAL INTEGER, PRIMARY KEY (ID, CODE));
INSERT INTO PAIRS VALUES (1, 'a', 10);
INSERT INTO PAIRS VALUES (1, 'b', 20);
INSERT INTO PAIRS VALUES (2, 'a', 30);
CREATE TABLE DFLT (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20) DEFAULT 'dflt', QTY INTEGER DEFAULT 7);
CREATE GENERATOR GEN_DFLT;
SET TERM ^ ;
CREATE TRIGGER DFLT_BI FOR DFLT BEFORE INSERT AS BEGIN IF (NEW.ID IS NULL) THEN NEW.ID = GEN_ID(GEN_DFLT, 1); END^
SET TERM ; ^
CREATE TABLE DEFS (ID INTEGER NOT NULL PRIMARY KEY, T_NOW TIMESTAMP DEFAULT 'NOW', D_TODAY DATE DEFAULT 'TODAY',
  U VARCHAR(31) DEFAULT USER, S VARCHAR(10) DEFAULT 'abc', N VARCHAR(10) DEFAULT NULL, SN VARCHAR(10) DEFAULT 'NULL',
  Q INTEGER DEFAULT 5);
CREATE TABLE K_NUM (ID NUMERIC(18,0) NOT NULL PRIMARY KEY, NAME VARCHAR(10));
CREATE TABLE K_BIG (ID BIGINT NOT NULL PRIMARY KEY, NAME VARCHAR(10));
CREATE TABLE K_INT (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(10));
CREATE GENERATOR G_BIG;
SET GENERATOR G_BIG TO 5000000000;
CREATE GENERATOR G_INT;
SET GENERATOR G_INT TO 100;
)";

constexpr const char* Dialect1Schema = R"(
CREATE TABLE GOODS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(30), PRICE NUMERIC(9,2));
INSERT INTO GOODS VALUES (1, 'hammer', 10.50);
)";

// The fixture keeps one server database for the suite. A test builds its dataset with Generating,
// lets the dataset write its statements, then compares the texts and asks the server with
// ServerText what was really stored.
class GenSQLTest : public DataSetFixture {
protected:
    // googletest runs this once before the first test of the suite, not before each test.
    static void SetUpTestSuite() { CreateServer("gensql", Schema); }

    // A dataset over SQL that writes to Table, keyed by Keys; UpdateOnlyModifiedFields as asked.
    TpQORDataSet* Generating(const std::string& SQL, const std::string& Table, const std::string& Keys,
                             bool OnlyModified)
    {
        // The raw pointer passes to the caller, who puts it at once into DataSet or a TObjectPtr.
        // Keys may be empty when the key is to be found from the table's primary key after the
        // open.
        TpQORDataSet* dataSet = NewDataSet(SQL);
        TAutoUpdateOptions* options = dataSet->AutoUpdateOptions();
        options->SetAutoReWriteSqls(true);
        options->SetCanChangeSQLs(true);
        options->SetUpdateTableName(Table);
        options->SetKeyFields(Keys);
        options->SetUpdateOnlyModifiedFields(OnlyModified);
        return dataSet;
    }

    // Returns the text BuildUpdateSql writes into its by-reference argument. As used here, Kind 0
    // is the update, 2 the delete and 3 the refresh statement; BlobMode 2 asks for the update of
    // the blob columns alone. An exception from the generation passes through to the test.
    std::string Generated(TpQORDataSet* Generator, int Kind, int BlobMode = 0)
    {
        std::string text;
        TAutoUpdateOptions* options = Generator->AutoUpdateOptions();
        Generator->BuildUpdateSql(options->UpdateTableName(), options->KeyFields(), text, BlobMode, Kind);
        return text;
    }

};

// The text of the example: two changed fields of an aliased table in dialect 1.
TEST_F(GenSQLTest, UpdateOfChangedFieldsIsTheFiveLineText)
{
    // Declared first so that it is destroyed last, after the dataset, transaction and connection
    // that use it. The dialect belongs to the database, so this test cannot share the suite's one.
    TestDatabase dialect1("gensql_d1", "WIN1251", 1);
    dialect1.Execute(Dialect1Schema);
    TObjectPtr<TQORDatabase> database = NewConnection(dialect1.ConnectString());
    database->SetSQLDialect(1);
    TObjectPtr<TQORTransaction> transaction(new TQORTransaction(nullptr));
    transaction->SetDefaultDatabase(database.get());
    database->Connect();
    transaction->StartTransaction();
    TObjectPtr<TpQORDataSet> dataSet(new TpQORDataSet(nullptr));
    dataSet->SetDatabase(database.get());
    dataSet->SetTransaction(transaction.get());
    dataSet->SelectSQL()->SetText("select G.ID, G.NAME, G.PRICE from GOODS G");
    TAutoUpdateOptions* options = dataSet->AutoUpdateOptions();
    options->SetAutoReWriteSqls(true);
    options->SetCanChangeSQLs(true);
    // The alias is part of the table name here and has to match the one in the select text; it is
    // what qualifies the key in the WHERE clause as G.ID.
    options->SetUpdateTableName("GOODS G");
    options->SetKeyFields("ID");
    options->SetUpdateOnlyModifiedFields(true);
    ASSERT_TRUE(dataSet->CanGenerateModifySQL());
    dataSet->Open();
    dataSet->Edit();
    dataSet->FieldByName("NAME")->SetAsString("mallet");
    dataSet->FieldByName("PRICE")->SetAsFloat(11.25);
    // With modified fields only, the text depends on the values in the edited record, so it is
    // made after the assignments and before Post. No BeforePost handler does it in this test. The
    // state argument picks the update statement.
    dataSet->RegenerateModifiedFieldsSQL(dsEdit);
    // ID was not changed and so is missing from the SET list. The condition uses the OLD_ value,
    // which finds the row as it was fetched. There is no line break at the end because this is the
    // raw text, not the Text of a string list.
    EXPECT_EQ("Update GOODS G Set\r\n"
              "     NAME=?NEW_NAME,\r\n"
              "     PRICE=?NEW_PRICE\r\n"
              "where G.ID=?OLD_ID",
              Generated(dataSet.get(), 0));
    // The regeneration has also stored the statement in UpdateSQL, which is what Post then
    // executes.
    EXPECT_EQ("Update GOODS G Set", dataSet->UpdateSQL()->Strings(0));
    dataSet->Post();
    dataSet.reset();
    transaction->Commit();
    TObjectPtr<TQORQuery> check(new TQORQuery(nullptr));
    check->SetDatabase(database.get());
    check->SetTransaction(transaction.get());
    // Joining both columns in SQL checks them with one comparison; the server writes PRICE with
    // its two decimals, so 11.25 arrives as 11.25.
    check->SQL()->SetText("select NAME || '/' || PRICE from GOODS where ID = 1");
    transaction->StartTransaction();
    check->ExecQuery();
    EXPECT_EQ("mallet/11.25", check->Fields(0)->GetAsString());
    check->Close();
    transaction->Commit();
}

// The key condition goes from the last key field to the first; the generated delete removes
// exactly the row of both keys.
TEST_F(GenSQLTest, KeyConditionRunsFromTheLastKeyFieldToTheFirst)
{
    DataSet.reset(Generating("select * from PAIRS order by ID, CODE", "PAIRS", "ID;CODE", false));
    DataSet->Open();
    // A table name given without an alias is repeated as its own alias, hence PAIRS PAIRS and the
    // qualifier PAIRS in the condition.
    EXPECT_EQ("Delete from PAIRS PAIRS\r\nwhere PAIRS.CODE=?OLD_CODE and PAIRS.ID=?OLD_ID", Generated(DataSet.get(), 2));
    DataSet->GenerateModifySQLs();
    EXPECT_EQ("where PAIRS.CODE=?OLD_CODE and PAIRS.ID=?OLD_ID", DataSet->DeleteSQL()->Strings(1));
    DataSet->Next();  // 1, 'b'
    // The rows are (1, a), (1, b) and (2, a). A condition on ID alone would remove two of them and
    // leave a count of 1; with both keys just (1, b) goes and 2 remain.
    DataSet->Delete();
    EXPECT_EQ("2", ServerText("select count(*) from PAIRS"));
    EXPECT_EQ("<none>", ServerText("select VAL from PAIRS where ID = 1 and CODE = 'b'"));
}

// A field of the joined table, a computed column and a blob in the blob-less modes are never
// written; the edit of the joined table's field does not reach it.
TEST_F(GenSQLTest, FieldsOfAJoinedTableAreNeverWritten)
{
    DataSet.reset(Generating("select G.ID, G.NAME, G.TOTAL, G.MEMO, C.NAME as CAT_NAME from GOODS G "
                             "join CATS C on C.ID = G.CAT_ID order by G.ID",
                             "GOODS G", "ID", false));
    // Set before the generation, because it decides that MEMO stays out of the main update and
    // insert and gets a statement of its own.
    DataSet->AutoUpdateOptions()->SetSeparateBlobUpdate(true);
    DataSet->Open();
    DataSet->GenerateModifySQLs();
    // Nothing has been edited yet: with UpdateOnlyModifiedFields off, the list holds the writable
    // fields whether changed or not, the key included. TOTAL, MEMO and CAT_NAME drop out.
    EXPECT_EQ("Update GOODS G Set\r\n     ID=?NEW_ID,\r\n     NAME=?NEW_NAME\r\nwhere G.ID=?OLD_ID\r\n",
              DataSet->UpdateSQL()->Text());
    EXPECT_EQ("Insert into GOODS(\r\n     ID,\r\n     NAME\r\n)\r\nvalues (\r\n     ?NEW_ID,\r\n     ?NEW_NAME\r\n)\r\n",
              DataSet->InsertSQL()->Text());
    EXPECT_EQ("Update GOODS G Set\r\n     MEMO=?NEW_MEMO\r\nwhere G.ID=?OLD_ID", Generated(DataSet.get(), 0, 2));
    const std::string refresh = DataSet->RefreshSQL()->Text();
    // The refresh text is the select with the key condition added; the ORDER BY is dropped, as one
    // row is read.
    EXPECT_NE(std::string::npos, refresh.find("G.ID=?OLD_ID")) << refresh;
    EXPECT_EQ(std::string::npos, refresh.find("order by")) << refresh;

    DataSet->Edit();
    DataSet->FieldByName("NAME")->SetAsString("claw hammer");
    // The assignment to the joined field is accepted in the record, but the update has no
    // parameter for it, so the value goes nowhere.
    DataSet->FieldByName("CAT_NAME")->SetAsString("changed");
    DataSet->Post();
    EXPECT_EQ("claw hammer", ServerText("select NAME from GOODS where ID = 1"));
    EXPECT_EQ("tools", ServerText("select NAME from CATS where ID = 1"));
}

// A post without a changed field sends nothing: no update fires the table's trigger.
TEST_F(GenSQLTest, NoChangedFieldIsNoActionAndSendsNothing)
{
    DataSet.reset(Generating("select * from GOODS order by ID", "GOODS", "ID", true));
    // BeforePost is the last point at which the changes are complete and the statement has not yet
    // run. The dataset's state at that moment chooses between the update and the insert text.
    DataSet->BeforePost = TDataSetNotifyEvent([](TDataSet* Sender) {
        static_cast<TpQORDataSet*>(Sender)->RegenerateModifiedFieldsSQL(Sender->State());
    });
    DataSet->Open();
    DataSet->Edit();
    // A field counts as changed by comparing values, not by having been assigned: writing hammer
    // over hammer leaves nothing to update.
    DataSet->FieldByName("NAME")->SetAsString("hammer");  // the value it had
    DataSet->Post();
    // The text No Action stands in place of a statement and Post skips it; the empty log below
    // proves that no UPDATE was sent, which the unchanged row alone could not show.
    EXPECT_EQ("No Action", DataSet->UpdateSQL()->Text().substr(0, 9));
    EXPECT_EQ("0", ServerText("select count(*) from GOODS_LOG"));

    DataSet->Edit();
    DataSet->FieldByName("PRICE")->SetAsFloat(12);
    DataSet->Post();
    EXPECT_EQ("Update GOODS GOODS Set\r\n     PRICE=?NEW_PRICE\r\nwhere GOODS.ID=?OLD_ID\r\n", DataSet->UpdateSQL()->Text());
    EXPECT_EQ("1", ServerText("select count(*) from GOODS_LOG"));
    // PRICE is read as a number here and comes without decimals, unlike the texts joined by the
    // server in other tests, where 25 reads 25.00.
    EXPECT_EQ("12", ServerText("select PRICE from GOODS where ID = 1"));
}

// Before, the insert of a record without values was "No Action": the post showed success and
// no row was made.
TEST_F(GenSQLTest, InsertOfAnEmptyRecordMakesARowWithTheServerDefaults)
{
    DataSet.reset(Generating("select * from DFLT", "DFLT", "ID", true));
    // Without this the client would fill the new record from the column defaults and it would no
    // longer be empty. With it off, dflt and 7 can come from the server alone.
    DataSet->SetPrepareOptions(DataSet->PrepareOptions() - TpPrepareOptions{pfImportDefaultValues});
    DataSet->BeforePost = TDataSetNotifyEvent([](TDataSet* Sender) {
        static_cast<TpQORDataSet*>(Sender)->RegenerateModifiedFieldsSQL(Sender->State());
    });
    DataSet->Open();
    DataSet->Append();
    DataSet->Post();
    // The string list's Text ends with a line break, which Trim takes off.
    EXPECT_EQ("INSERT INTO DFLT DEFAULT VALUES", Trim(DataSet->InsertSQL()->Text()));
    // One row, with NAME and QTY from their column defaults. The ID, a required key that was never
    // set, comes from the DFLT_BI trigger.
    EXPECT_EQ("1/dflt/7", ServerText("select count(*) || '/' || max(NAME) || '/' || max(QTY) from DFLT"));

    DataSet->Append();
    DataSet->FieldByName("NAME")->SetAsString("named");
    DataSet->Post();
    // Columns without a value are left out instead of being sent as NULL. An explicit NULL for QTY
    // would be stored as NULL, while the missing column gets its default 7.
    EXPECT_EQ("Insert into DFLT(\r\n     NAME\r\n)\r\nvalues (\r\n     ?NEW_NAME\r\n)\r\n", DataSet->InsertSQL()->Text());
    EXPECT_EQ("7", ServerText("select QTY from DFLT where NAME = 'named'"));
}

// Applying cached updates generates each record's text from its own changes.
TEST_F(GenSQLTest, CachedUpdatesApplyTheChangedFieldsOfEachRecord)
{
    DataSet.reset(Generating("select ID, NAME, PRICE from GOODS order by ID", "GOODS", "ID", true));
    // From here Post keeps the changes in the client, and the server sees them at
    // ApplyCachedUpdates. No BeforePost handler is set, so the apply itself has to make the texts,
    // with a different field changed in each of the three records.
    DataSet->SetCachedUpdates(true);
    DataSet->Open();
    DataSet->Edit();
    DataSet->FieldByName("NAME")->SetAsString("sledge");
    DataSet->Post();
    DataSet->Next();
    DataSet->Edit();
    DataSet->FieldByName("PRICE")->SetAsFloat(25);
    DataSet->Post();
    DataSet->Append();
    DataSet->FieldByName("ID")->SetAsInteger(40);
    DataSet->Post();
    DataSet->ApplyCachedUpdates();
    EXPECT_EQ("sledge/10.50", ServerText("select NAME || '/' || PRICE from GOODS where ID = 1"));
    EXPECT_EQ("saw/25.00", ServerText("select NAME || '/' || PRICE from GOODS where ID = 2"));
    EXPECT_EQ("", ServerText("select NAME from GOODS where ID = 40"));
    // The two edits fired the update trigger once each; the insert does not fire it.
    EXPECT_EQ("2", ServerText("select count(*) from GOODS_LOG"));
}

// The texts come from the select text of the open, not from one before a change of SelectSQL.
TEST_F(GenSQLTest, ChangedSelectTextGivesANewRefreshText)
{
    DataSet.reset(Generating("select * from GOODS", "GOODS", "ID", false));
    DataSet->Open();
    // A find result of 0 means that the text begins with the select statement.
    EXPECT_EQ(0u, Generated(DataSet.get(), 3).find("select * from GOODS"));
    DataSet->Close();
    DataSet->SelectSQL()->SetText("select ID, NAME from GOODS order by NAME");
    DataSet->Open();
    const std::string refresh = Generated(DataSet.get(), 3);
    EXPECT_EQ(0u, refresh.find("select ID, NAME from GOODS")) << refresh;
    EXPECT_EQ(std::string::npos, refresh.find("order by")) << refresh;
}

TEST_F(GenSQLTest, AfterOpenKeyFieldsComeFromThePrimaryKey)
{
    DataSet.reset(Generating("select * from GOODS", "GOODS", "", true));
    DataSet->Open();
    // Delete and refresh do not depend on which fields change, so they can be made now. The empty
    // KeyFields is filled from the primary key first, since both need the key condition.
    DataSet->GenerateSQLsAfterOpen();
    EXPECT_EQ("ID", DataSet->AutoUpdateOptions()->KeyFields());
    EXPECT_EQ("Delete from GOODS GOODS\r\nwhere GOODS.ID=?OLD_ID\r\n", DataSet->DeleteSQL()->Text());
    EXPECT_FALSE(IsBlankText(DataSet->RefreshSQL()));
    EXPECT_TRUE(IsBlankText(DataSet->UpdateSQL()));  // made at each post

    // A protected edit gets an update of every field, the refresh text kept.
    DataSet->GenerateSQLForProtectedEdit(0);
    EXPECT_EQ("     PRICE=?NEW_PRICE,", DataSet->UpdateSQL()->Strings(3));
    // The full update was made without leaving the option switched off, so later posts still write
    // changed fields only.
    EXPECT_TRUE(DataSet->AutoUpdateOptions()->UpdateOnlyModifiedFields());

    // The only key field is one of the joined table: the generation after open refuses it.
    TObjectPtr<TpQORDataSet> noKey(Generating(
        "select C.ID, G.NAME from GOODS G join CATS C on C.ID = G.CAT_ID", "GOODS G", "ID", false));
    // The dataset does have a field called ID, but it belongs to CATS; key fields are matched by
    // their table as well as by name. Opening runs the generation, and the delete text is the
    // first to fail.
    EXPECT_EQ("DS: unable to generate DeleteSQL because fields for \"GOODS G\" do not exist in dataset.",
              MessageOf<Exception>([&] { noKey->Open(); }));
    // The exception comes after the cursor is open, so a caller that catches it holds an active
    // dataset.
    ASSERT_TRUE(noKey->Active());
    try {
        Generated(noKey.get(), 0);
        FAIL() << "no key field of the table";
    } catch (const Exception& E) {
        EXPECT_EQ("DS: unable to generate UpdateSQL because fields for \"GOODS G\" do not exist in dataset.", E.Message());
    }
}

// The blobs of a new record are written by the blob update object right after the insert; the
// object is back in the modify list afterwards, also when the post failed.
TEST_F(GenSQLTest, BlobUpdateObjectWritesTheBlobsOfANewRecord)
{
    DataSet.reset(Generating("select ID, NAME, MEMO from GOODS order by ID", "GOODS", "ID", false));
    DataSet->AutoUpdateOptions()->SetSeparateBlobUpdate(true);
    DataSet->Open();
    DataSet->GenerateModifySQLs();
    // The pointer is borrowed from the dataset and stays valid while the dataset lives; the test
    // must not free it.
    TpQORUpdateObject* blobs = DataSet->BlobUpdateObject();
    ASSERT_NE(nullptr, blobs);
    EXPECT_EQ(std::string::npos, DataSet->InsertSQL()->Text().find("MEMO"));
    DataSet->Append();
    DataSet->FieldByName("ID")->SetAsInteger(30);
    DataSet->FieldByName("MEMO")->SetAsString("a long story");
    DataSet->Post();
    EXPECT_EQ("a long story", ServerText("select MEMO from GOODS where ID = 30"));
    // The object has to act as an insert object during the post of a new record, then return to
    // ukModify so that later edits find it.
    EXPECT_EQ(ukModify, blobs->KindUpdate());

    // The dataset is the owner, so there is no delete here. Running after the default insert, its
    // statement on a missing table makes Post fail at the stage where the blob object's kind may
    // already have been switched.
    auto* failing = new TpQORUpdateObject(DataSet.get());
    failing->SetKindUpdate(ukInsert);
    failing->SetExecuteOrder(oeAfterDefault);
    failing->SQL()->SetText("update NO_SUCH_TABLE set X = 1");
    failing->SetDataSet(DataSet.get());
    DataSet->Append();
    DataSet->FieldByName("ID")->SetAsInteger(31);
    DataSet->FieldByName("MEMO")->SetAsString("lost?");
    EXPECT_THROW(DataSet->Post(), EQORError);
    EXPECT_EQ(ukModify, blobs->KindUpdate());
    // The failed post leaves the new record pending, and Cancel discards it.
    DataSet->Cancel();
}

// ---------------------------------------------------------------------------------------------
// New records

TEST_F(GenSQLTest, NewRecordTakesTheColumnDefaults)
{
    DataSet.reset(Generating("select * from DEFS", "DEFS", "ID", true));
    // Setting Applied to true tells the dataset that the handler has dealt with the field, so its
    // own default is skipped. Q would otherwise get 5; the handler assigns nothing and it stays
    // NULL.
    DataSet->OnApplyDefaultValue = TOnApplyDefaultValue([](TDataSet*, TField* Field, bool& Applied) {
        Applied = Field->FieldName() == "Q";
    });
    DataSet->Open();
    const TDateTime before = Now();
    DataSet->Append();
    const TDateTime after = Now();
    const TDateTime stamp = DataSet->FieldByName("T_NOW")->AsDateTime();
    // A TDateTime counts days, so 1.0 / 86400 is one second of tolerance on either side of the two
    // clock readings.
    EXPECT_GE(stamp, before - 1.0 / 86400);
    EXPECT_LE(stamp, after + 1.0 / 86400);
    EXPECT_EQ(std::trunc(after), DataSet->FieldByName("D_TODAY")->AsDateTime());
    EXPECT_EQ(Database->ConnectParams()->UserName(), DataSet->FieldByName("U")->AsString());
    EXPECT_EQ("abc", DataSet->FieldByName("S")->AsString());
    EXPECT_TRUE(DataSet->FieldByName("N")->IsNull());
    EXPECT_TRUE(DataSet->FieldByName("SN")->IsNull());  // the word NULL as its default text
    EXPECT_TRUE(DataSet->FieldByName("Q")->IsNull());   // taken over by the handler
    DataSet->Cancel();
}

TEST_F(GenSQLTest, GeneratorFillsTheKeyOfEachNumericType)
{
    struct TCase {
        const char* Table;
        const char* Generator;
        int64_t Expected;
    };
    // The order of the cases matters: the first two share G_BIG, which starts at 5000000000, so
    // they draw 5000000001 and then 5000000002. Cancelling a record does not give a generator
    // value back.
    for (const TCase& c : {TCase{"K_NUM", "G_BIG", 5000000001}, TCase{"K_BIG", "G_BIG", 5000000002},
                           TCase{"K_INT", "G_INT", 101}}) {
        SCOPED_TRACE(c.Table);
        TObjectPtr<TpQORDataSet> dataSet(Generating(std::string("select * from ") + c.Table, c.Table, "ID", true));
        TAutoUpdateOptions* options = dataSet->AutoUpdateOptions();
        options->SetGeneratorName(c.Generator);
        // The value is drawn at Append and can be read before any post.
        options->SetWhenGetGenID(wgOnNewRecord);
        dataSet->Open();
        dataSet->Append();
        EXPECT_EQ(c.Expected, dataSet->FieldByName("ID")->AsLargeInt());
        dataSet->Cancel();
    }
    // Several key fields: no generator value.
    TObjectPtr<TpQORDataSet> pairs(Generating("select * from PAIRS", "PAIRS", "ID;CODE", true));
    pairs->AutoUpdateOptions()->SetGeneratorName("G_INT");
    pairs->AutoUpdateOptions()->SetWhenGetGenID(wgOnNewRecord);
    pairs->Open();
    pairs->Append();
    EXPECT_TRUE(pairs->FieldByName("ID")->IsNull());
    pairs->Cancel();
    // gen_id with a step of 0 reads the generator without moving it. It still stands at 101 from
    // the K_INT case, so the two-key dataset did not draw a value and throw it away.
    EXPECT_EQ("101", ServerText("select gen_id(G_INT, 0) from RDB$DATABASE"));
}

// Links from the WHERE clause: a qualified column (a "?" parameter keeps its qualifier) names the
// dataset's field of that column, under its alias; a bare one is taken as written. A new record
// takes the linked parameter's value.
TEST_F(GenSQLTest, ParameterLinksNameTheFieldsComparedWith)
{
    DataSet.reset(Generating("select G.ID, G.NAME as GOOD_NAME from GOODS G where G.CAT_ID = :CAT or G.NAME = ?NM",
                             "GOODS G", "ID", true));
    DataSet->Open();
    TStrings* links = DataSet->AutoUpdateOptions()->ParamsToFieldsLinks();
    // The links are written into the options' own list, as field name = parameter name, which is
    // where the later Append finds them. CAT_ID is not among the selected fields and still gets
    // its entry.
    DataSet->BuildParamsToFieldsLinks(links);
    EXPECT_EQ("CAT", links->Values("CAT_ID"));
    EXPECT_EQ("NM", links->Values("GOOD_NAME")) << links->Text();
    DataSet->Close();
    // The value is set while the dataset is closed, so the reopened query and the new record both
    // use it.
    DataSet->GetParams()->ByName("NM")->SetAsString("saw");
    DataSet->Open();
    DataSet->Append();
    EXPECT_EQ("saw", DataSet->FieldByName("GOOD_NAME")->AsString());
    DataSet->Cancel();
}

// ---------------------------------------------------------------------------------------------
// The server's record count

TEST_F(GenSQLTest, RecordCountComesFromTheServerWithTheSelectParameters)
{
    DataSet.reset(NewDataSet("select * from T where ID > :MIN order by ID"));
    // With this option RecordCount asks the server, so the answer is the full 7 right after the
    // open, independent of how many rows have been fetched.
    DataSet->SetPrepareOptions(DataSet->PrepareOptions() + TpPrepareOptions{psAskRecordCount});
    DataSet->GetParams()->ByName("MIN")->SetAsInteger(3);
    DataSet->Open();
    EXPECT_EQ(7, DataSet->RecordCount());
    EXPECT_EQ(7, DataSet->QueryRecordCount());

    // The handler replaces the count statement, but its parameters are still filled from the
    // dataset: MIN is 3, so ID <= 3 counts 3 rows.
    DataSet->OnAskRecordCount = TOnGetSQLTextProc([](TDataSet*, std::string& SQL) {
        SQL = "select count(*) from T where ID <= :MIN";
    });
    EXPECT_EQ(3, DataSet->QueryRecordCount());
    DataSet->OnAskRecordCount = TOnGetSQLTextProc([](TDataSet*, std::string& SQL) { SQL = "select count(*) from NO_SUCH"; });
    try {
        DataSet->QueryRecordCount();
        FAIL() << "a count statement the server refuses";
    } catch (const Exception& E) {
        // The server's own message follows the fixed first line, which keeps the name of the
        // missing table visible to the user.
        EXPECT_EQ(0u, E.Message().find("DS unable to get number of records\r\n")) << E.Message();
        EXPECT_NE(std::string::npos, E.Message().find("NO_SUCH")) << E.Message();
    }
    Transaction->Commit();
    // The handler still supplies the refused statement, so a result of 0 without an exception
    // shows that nothing was sent.
    EXPECT_EQ(0, DataSet->QueryRecordCount());  // no active transaction
    // Leaves the fixture's transaction active again, as the test found it.
    Transaction->StartTransaction();
}

}  // namespace
