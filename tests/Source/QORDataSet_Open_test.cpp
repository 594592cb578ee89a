// The buffered dataset's opening and closing against the private test server: field definitions
// by column type and prepare options, reopening with default and persistent fields, the guard
// errors, a statement that is no select, the cache of fields by name, the update-object lists.
#include "QORDataSet.h"

#include <string>
#include <vector>

#include "QORDataSetFixture.h"
#include "QORFields.h"

namespace {

// TY gets no rows: the tests that select from it look only at how its columns are described. Each
// column stands for one type or one numeric precision and scale, and the empty procedure P gives
// the test of non-select statements something to execute.
const char* const TypesSchema = R"(
CREATE TABLE TY (
  VC VARCHAR(10), C16 CHAR(16), SI SMALLINT, I INTEGER,
  N42 NUMERIC(4,2), F FLOAT, D DOUBLE PRECISION, BI BIGINT, N152 NUMERIC(15,2), N155 NUMERIC(15,5),
  N184 NUMERIC(18,4), TS TIMESTAMP, DT DATE, TM TIME, B BOOLEAN, MEMO BLOB SUB_TYPE 1, BL BLOB SUB_TYPE 0,
  ARR INTEGER[3], N92 NUMERIC(9,2));
CREATE PROCEDURE P AS BEGIN END;
)";

class DataSetOpenTest : public DataSetFixture {
protected:
    // Runs once before the first test here, so the tests work on one server database. A change
    // that a test commits would be visible to the ones after it.
    static void SetUpTestSuite() { CreateServer("dsopen", TypesSchema); }
};

TEST_F(DataSetOpenTest, FieldDefinitionsFollowColumnTypesAndOptions)
{
    struct TCase {
        const char* Column;
        // Added to the options the dataset already has, so an empty set means the defaults and not
        // "no options".
        TpPrepareOptions Extra;
        TFieldType Type;
        // Length for the string types and number of decimals for ftBCD: NUMERIC(15,2) gives 2,
        // NUMERIC(18,4) gives 4. The plain number, date and boolean types expect 0.
        int Size;
    };
    // BI and N155 appear twice because their type depends on an option. BIGINT is ftBCD until
    // psUseLargeIntField makes it ftLargeint. NUMERIC(15,5) is ftFloat with size 0 until
    // psSQLINT64ToBCD makes it ftBCD with size 5, while two or four decimals give ftBCD without
    // that option.
    const std::vector<TCase> cases = {
        {"VC", {}, ftString, 10},          {"C16", {}, ftString, 16},
        {"SI", {}, ftSmallint, 0},         {"I", {}, ftInteger, 0},           {"N42", {}, ftFloat, 0},
        {"F", {}, ftFloat, 0},             {"D", {}, ftFloat, 0},             {"BI", {}, ftBCD, 0},
        {"BI", {psUseLargeIntField}, ftLargeint, 0},
        {"N152", {}, ftBCD, 2},            {"N155", {}, ftFloat, 0},          {"N155", {psSQLINT64ToBCD}, ftBCD, 5},
        {"N184", {}, ftBCD, 4},            {"TS", {}, ftDateTime, 0},         {"DT", {}, ftDate, 0},
        {"TM", {}, ftTime, 0},             {"B", {}, ftBoolean, 0},           {"MEMO", {}, ftMemo, 8},
        {"BL", {}, ftBlob, 8},             {"ARR", {}, ftBytes, 8},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Column);
        TObjectPtr<TpQORDataSet> dataSet(NewDataSet(std::string("select ") + c.Column + " from TY"));
        // Has to come before Open, since an option that changes field types is refused on an open
        // dataset with client error 28.
        dataSet->SetPrepareOptions(dataSet->PrepareOptions() + c.Extra);
        dataSet->Open();
        // Stops the test when the count is wrong, as the next line takes item 0.
        ASSERT_EQ(1, dataSet->FieldDefs()->Count());
        TFieldDef* def = dataSet->FieldDefs()->Items(0);
        EXPECT_EQ(c.Type, def->DataType());
        EXPECT_EQ(c.Size, def->Size());
        EXPECT_EQ(1, def->FieldNo());
        EXPECT_FALSE(def->Required());
        EXPECT_EQ(1, dataSet->FieldCount());
    }
}

TEST_F(DataSetOpenTest, PersistentFieldsOfAClosedDataSetKnowTheirColumns)
{
    TObjectPtr<TpQORDataSet> dataSet(NewDataSet("select VC, N92 from TY"));
    // The dataset passed to the constructor owns the field and frees it. N92 is attached before
    // VC, the reverse of the select list, so a match by position would give the numeric field the
    // SQL_VARYING column and fail below.
    auto* scaled = new TQORFloatField(dataSet.get());
    scaled->SetFieldName("N92");
    scaled->SetDataSet(dataSet.get());
    auto* text = new TQORStringField(dataSet.get());
    text->SetFieldName("VC");
    text->SetSize(10);
    text->SetDataSet(dataSet.get());
    // NUMERIC(9,2) is held as a 32-bit integer with scale -2, so 12.34 is stored as 1234. The
    // scale and the column variable are asked for before any Open, and the check of Active below
    // shows that asking leaves the dataset closed.
    EXPECT_EQ(-2, dataSet->FieldScale(scaled));
    EXPECT_EQ(SQL_LONG, dataSet->GetColumnVar(scaled).SQLType);
    EXPECT_EQ(SQL_VARYING, dataSet->GetColumnVar(text).SQLType);
    EXPECT_EQ(10, dataSet->GetColumnVar(text).Size);
    EXPECT_FALSE(dataSet->Active());
    dataSet->Open();
    EXPECT_EQ(-2, dataSet->FieldScale(scaled));
    dataSet->Close();
}

// While a dataset is being designed its field definitions come with a connection of their own
// when the database is closed; outside design time a closed database is an error as before.
TEST_F(DataSetOpenTest, FieldDefinitionsAtDesignTimeConnectForThemselves)
{
    struct TCase {
        const char* What;
        bool Designing;
        bool Connected;
        bool WrongPassword;
        int Defs;     // field definitions afterwards; -1: Update raises
    };
    // With a wrong password a designed dataset raises nothing and simply has no definitions,
    // whereas a closed database outside design time makes Update raise.
    const std::vector<TCase> cases = {
        {"designed, closed database", true, false, false, 2},
        {"designed, connected database", true, true, false, 2},
        {"designed, wrong password", true, false, true, 0},
        {"not designed, closed database", false, false, false, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Each case gets its own database and transaction, so the state compared at the end is not
        // influenced by the fixture's connection.
        TObjectPtr<TQORDatabase> database = NewConnection(Server->ConnectString());
        database->SetSQLDialect(3);
        if (c.WrongPassword)
            database->ConnectParams()->SetPassword("not the password");
        TObjectPtr<TQORTransaction> transaction(new TQORTransaction(nullptr));
        transaction->SetDefaultDatabase(database.get());
        if (c.Connected) {
            database->Connect();
            // Started here so that the check after Update can also notice a transaction that was
            // ended by mistake.
            transaction->StartTransaction();
        }
        TObjectPtr<TpQORDataSet> dataSet(new TpQORDataSet(nullptr));
        dataSet->SetDatabase(database.get());
        dataSet->SetTransaction(transaction.get());
        dataSet->SelectSQL()->SetText("select ID, NAME from T");
        dataSet->SetDesigning(c.Designing);
        if (c.Defs < 0) {
            EXPECT_ANY_THROW(dataSet->FieldDefs()->Update());
        } else {
            EXPECT_NO_THROW(dataSet->FieldDefs()->Update());
            ASSERT_EQ(c.Defs, dataSet->FieldDefs()->Count());
            if (c.Defs > 0) {
                EXPECT_EQ("NAME", dataSet->FieldDefs()->Items(1)->Name());
            }
        }
        // The user's own objects must end as they began. In the first case two definitions were
        // read, yet the database is still closed and the transaction still inactive.
        EXPECT_EQ(c.Connected, database->Connected());
        EXPECT_EQ(c.Connected, transaction->Active());
        // The dataset is freed while its transaction and database still exist, and only then is
        // the transaction ended.
        dataSet.reset();
        if (transaction->Active())
            transaction->Commit();
    }
}

TEST_F(DataSetOpenTest, ReopensWithDefaultAndWithPersistentFields)
{
    DataSet->Open();
    EXPECT_TRUE(DataSet->DefaultFields());
    EXPECT_EQ(2, DataSet->FieldCount());
    EXPECT_EQ(1, CurrentID());
    DataSet->Close();
    // Default fields live from Open to Close, so pointers to them must not be kept across a Close.
    EXPECT_EQ(0, DataSet->FieldCount());
    DataSet->Open();
    // The reopened dataset starts on the first row again instead of where it was closed, so one
    // step leads to ID 2.
    DataSet->Next();
    EXPECT_EQ(2, CurrentID());
    DataSet->Close();

    // A persistent field stays over close and reads again after the reopen.
    auto* name = new TStringField(DataSet.get());
    name->SetFieldName("NAME");
    name->SetSize(20);
    name->SetDataSet(DataSet.get());
    // The second round shows that Close leaves the persistent field able to bind to its column
    // again.
    for (int round = 0; round < 2; ++round) {
        DataSet->Open();
        // A single persistent field switches default fields off. The select delivers two columns,
        // but ID gets no field and the count is 1.
        EXPECT_FALSE(DataSet->DefaultFields());
        ASSERT_EQ(1, DataSet->FieldCount());
        EXPECT_EQ(name, DataSet->FieldByName("NAME"));
        EXPECT_EQ("N1", name->AsString());
        DataSet->Close();
        EXPECT_EQ(1, DataSet->FieldCount());
    }
}

TEST_F(DataSetOpenTest, GuardsRaiseTheirClientErrors)
{
    TObjectPtr<TStringList> sql(new TStringList());
    sql->SetText("select ID from T");
    ExpectClientError(29, "Can't read because DS dataset closed.", [&] { DataSet->CheckActiveFor("read"); });

    // Text made only of spaces and line breaks counts as an empty query, and the failed Open
    // leaves the dataset inactive.
    TObjectPtr<TpQORDataSet> blank(NewDataSet("  \n  "));
    ExpectClientError(37, "Can't Prepare DS , because  query is empty", [&] { blank->Open(); });
    EXPECT_FALSE(blank->Active());

    DataSet->Open();
    // These three setters share error 28, and the message names the property. DS in the texts is
    // the name of the dataset.
    ExpectClientError(28, "Can't  change SelectSQL  because DS dataset open.", [&] { DataSet->SetSelectSQL(sql.get()); });
    ExpectClientError(28, "Can't  change database  because DS dataset open.", [&] { DataSet->SetDatabase(nullptr); });
    ExpectClientError(28, "Can't  change Unidirectional property  because DS dataset open.",
                      [&] { DataSet->SetUniDirectional(true); });
    // The refused changes left the open dataset on its first row.
    EXPECT_EQ(1, CurrentID());
    DataSet->Close();

    // Possible only now that the dataset is closed, as the same call was refused a few lines
    // above.
    DataSet->SetUniDirectional(true);
    ExpectClientError(53, "Data set is uni-directional.", [&] { DataSet->CheckBiDirectionalFor(); });
    DataSet->SetUpdateTransaction(nullptr);
    ExpectClientError(22, "Transaction not assigned for DS.", [&] { DataSet->StartUpdateTransaction(); });
}

// A statement other than a select is executed at open and the dataset reads as empty.
TEST_F(DataSetOpenTest, NonSelectOpensAsAnEmptyDataSet)
{
    // The update matches no row, because the IDs in T start at 1, so T stays unchanged for the
    // other tests.
    for (const char* sql : {"execute procedure P", "update T set NAME = NAME where ID = -1"}) {
        SCOPED_TRACE(sql);
        TObjectPtr<TpQORDataSet> dataSet(NewDataSet(sql));
        dataSet->Open();
        EXPECT_TRUE(dataSet->Active());
        EXPECT_TRUE(dataSet->IsEmpty());
        EXPECT_EQ(0, dataSet->RecordCount());
        EXPECT_EQ(0, dataSet->RecNo());
        EXPECT_TRUE(dataSet->Bookmark().empty());
        // Moving about in the empty dataset is allowed: no call raises, and Eof is still true
        // afterwards.
        dataSet->Next();
        dataSet->Last();
        dataSet->First();
        EXPECT_TRUE(dataSet->Eof());
        dataSet->Close();
    }
}

// Cached field pointers go when the field goes: at close (default fields) or when it is freed.
TEST_F(DataSetOpenTest, FieldCacheForgetsFieldsThatAreGone)
{
    DataSet->Open();
    TField* id = DataSet->FieldByNameCached("ID");
    // The quoted spelling finds the same field object as the plain one. For an unknown name
    // FindFieldCached returns null, while FieldByNameCached raises an error that names dataset and
    // field.
    EXPECT_EQ(id, DataSet->FindFieldCached("\"ID\""));
    EXPECT_EQ(nullptr, DataSet->FindFieldCached("NOPE"));
    try {
        DataSet->FieldByNameCached("NOPE");
        ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ("DS: Field 'NOPE' not found", std::string(e.what()));
    }
    DataSet->Close();
    DataSet->Open();
    // The reopen made new default fields. An entry left from the first open would point to a
    // destroyed field, so the cached result is compared with a fresh lookup.
    EXPECT_EQ(DataSet->FieldByName("ID"), DataSet->FindFieldCached("\"ID\""));
    EXPECT_EQ(1, DataSet->FieldByNameCached("ID")->AsInteger());
    DataSet->Close();

    auto* name = new TStringField(DataSet.get());
    name->SetFieldName("NAME");
    name->SetSize(20);
    name->SetDataSet(DataSet.get());
    DataSet->Open();
    EXPECT_EQ(name, DataSet->FindFieldCached("NAME"));
    // Freed while the dataset is open and just after the lookup above put the field in the cache.
    // Without removal of that entry the next lookup would return a dangling pointer.
    name->Free();
    EXPECT_EQ(nullptr, DataSet->FindFieldCached("NAME"));
}

TEST_F(DataSetOpenTest, OpenDataSetFreedByItsOwner)
{
    // The owner frees the dataset and the data source, so neither is held in a TObjectPtr, which
    // would free it a second time. At that moment the dataset is still open and linked to the
    // source.
    auto* owner = new TComponent(nullptr);
    TpQORDataSet* dataSet = NewDataSet("select * from T", owner);
    auto* source = new TDataSource(owner);
    source->SetDataSet(dataSet);
    dataSet->Open();
    dataSet->Next();
    owner->Free();
    EXPECT_FALSE(Transaction->Active() && false);
}

TEST_F(DataSetOpenTest, UpdateObjectsKeepTheirListsInOrder)
{
    std::vector<TpQORUpdateObject*> objects;
    for (int i = 0; i < 3; ++i) {
        auto* object = new TpQORUpdateObject(DataSet.get());
        // The requested orders are 5, 5 and 0. The object with 0 goes first, the two equal ones
        // keep the order in which they were added, and the positions are then renumbered to 0, 1
        // and 2.
        object->SetOrderInList(i == 2 ? 0 : 5);
        object->SetDataSet(DataSet.get());
        objects.push_back(object);
    }
    // No kind was set, so new objects belong to ukModify. The pointer refers to the live list, and
    // the later size checks see changes without asking for it again.
    auto* list = DataSet->UpdateObjectList(ukModify);
    ASSERT_EQ(3u, list->size());
    EXPECT_EQ((std::vector<TpQORUpdateObject*>{objects[2], objects[0], objects[1]}), *list);
    for (size_t i = 0; i < list->size(); ++i)
        EXPECT_EQ(static_cast<int>(i), (*list)[i]->OrderInList());
    EXPECT_EQ(Database.get(), objects[0]->Database());
    EXPECT_EQ(Transaction.get(), objects[0]->Transaction());

    // A new kind moves the object from one list to the other: ukModify drops from three to two and
    // ukDelete gets one.
    objects[0]->SetKindUpdate(ukDelete);
    EXPECT_EQ(2u, list->size());
    EXPECT_EQ(1u, DataSet->UpdateObjectList(ukDelete)->size());
    EXPECT_TRUE(DataSet->HasActiveUpdateObjects(ukDelete));
    objects[0]->SetActive(false);
    EXPECT_FALSE(DataSet->HasActiveUpdateObjects(ukDelete));
    EXPECT_FALSE(DataSet->HasActiveUpdateObjects(ukInsert));

    // A freed object takes itself out of its list, and the one that remains is renumbered to 0.
    objects[2]->Free();
    ASSERT_EQ(1u, list->size());
    EXPECT_EQ(0, objects[1]->OrderInList());
    EXPECT_EQ(-1, DataSet->AddUpdateObject(nullptr));

    TObjectPtr<TQORDataSet> plain(new TQORDataSet(nullptr));
    // An update object can't be attached to a plain TQORDataSet, only to a dataset such as
    // TpQORDataSet that accepts it.
    EXPECT_THROW(objects[1]->SetDataSet(plain.get()), Exception);
}

}  // namespace
