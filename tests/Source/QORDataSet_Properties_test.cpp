// The buffered dataset's properties against the private test server: what a transaction's end
// and a disconnect do to an open dataset, the names older forms stored, statement options,
// field origins, full refresh and the dataset as an ISQLObject.
#include "QORDataSet.h"

#include <string>
#include <vector>

#include "DSContainer.h"
#include "DataSource.h"
#include "Exceptions.h"
#include "Filer.h"
#include "QORDataSetFixture.h"
#include "QORFields.h"

namespace {

class DataSetPropertiesTest : public DataSetFixture {
protected:
    // L is filled from T, so both tables hold the same IDs. The insert relies on T being there
    // already when this script runs.
    static void SetUpTestSuite()
    {
        CreateServer("dsproperties", "CREATE TABLE L (ID INTEGER NOT NULL PRIMARY KEY, N VARCHAR(20) NOT NULL);\n"
                                     "INSERT INTO L SELECT ID, 'N' || ID FROM T;\n");
    }
};

TEST_F(DataSetPropertiesTest, HardEndOfTheTransactionClosesTheDatasetUnlessChangesAreCached)
{
    struct Case {
        bool CachedUpdates;
        bool Retaining;
        bool StaysOpen;
    };
    // A plain commit closes the dataset. A retaining commit keeps it open, and so does a plain
    // commit when updates are cached.
    const std::vector<Case> cases = {{false, false, false}, {false, true, true}, {true, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.CachedUpdates) + std::to_string(c.Retaining));
        // The plain commit of an earlier case ended the transaction, and the next case needs a
        // running one.
        if (!Transaction->Active())
            Transaction->StartTransaction();
        DataSet.reset(NewDataSet("select * from T order by ID"));
        DataSet->SetCachedUpdates(c.CachedUpdates);
        DataSet->Open();
        // Precondition of the test: Open has fetched only part of the rows. Otherwise the full
        // count after the commit would not show that ending the transaction fetched the rest.
        ASSERT_LT(DataSet->RecordCount(), RowCount);
        if (c.Retaining)
            Transaction->CommitRetaining();
        else
            Transaction->Commit();
        EXPECT_EQ(c.StaysOpen, DataSet->Active());
        if (c.CachedUpdates) {
            // Every row was fetched before the cursor went.
            EXPECT_EQ(RowCount, DataSet->RecordCount());
            // The select statement is closed although the dataset is still active, so Last below
            // has to work from the buffered rows. The IDs run from 1 to RowCount, which makes the
            // last one equal to the count.
            EXPECT_FALSE(DataSet->SelectQuery()->Open());
            DataSet->Last();
            EXPECT_EQ(RowCount, CurrentID());
        }
    }
}

TEST_F(DataSetPropertiesTest, DisconnectingClosesTheDataset)
{
    DataSet->Open();
    Database->Close();
    EXPECT_FALSE(DataSet->Active());
    // The definitions are no longer valid either, so they can't be taken for those of the next
    // connection.
    EXPECT_FALSE(DataSet->FieldDefsValid());
}

TEST_F(DataSetPropertiesTest, TransactionEventsReachTheHandlers)
{
    // The handlers add to one list, so the comparison at the end checks their order as well as the
    // fact that they ran.
    std::vector<std::string> calls;
    DataSet->BeforeEndTransaction = TEndTrEvent([&](TQORTransaction*, TTransactionAction Action, bool) {
        calls.push_back(Action == TACommit ? "before commit" : "before other");
    });
    DataSet->AfterEndUpdateTransaction = TEndTrEvent([&](TQORTransaction*, TTransactionAction, bool) {
        calls.push_back("after update end");
    });
    DataSet->TransactionEnding = TNotifyEvent([&](TObject*) { calls.push_back("ending"); });
    // The dataset was not opened, yet it hears of the commit. The same transaction also serves as
    // its update transaction here, which is why the event for the end of that one arrives too.
    Transaction->Commit();
    EXPECT_EQ((std::vector<std::string>{"ending", "before commit", "after update end"}), calls);
}

TEST_F(DataSetPropertiesTest, OlderFormNamesAreRead)
{
    DataSet.reset(new TpQORDataSet(nullptr));
    DataSet->SetName("DS");
    // Each older boolean name stands for one member of a set: True includes it and False takes it
    // out. BufferChunks is passed on to the cache model options, and the two conditions that are
    // True end up in DetailConditions.
    ReadComponentText("object DS: TpQORDataSet\n"
                      "  oFetchAll = True\n"
                      "  oStartTransaction = False\n"
                      "  poUseGuidField = True\n"
                      "  poUseBooleanField = False\n"
                      "  BufferChunks = 64\n"
                      "  ObjectView = True\n"
                      "  WaitEndMasterScroll = True\n"
                      "  dcForceOpen = True\n"
                      "  dcIgnoreMasterClose = False\n"
                      "end\n",
                      DataSet.get());
    EXPECT_TRUE(DataSet->Options().Contains(poFetchAll));
    EXPECT_FALSE(DataSet->Options().Contains(poStartTransaction));
    EXPECT_TRUE(DataSet->PrepareOptions().Contains(psUseGuidField));
    EXPECT_FALSE(DataSet->PrepareOptions().Contains(psUseBooleanField));
    EXPECT_EQ(64, DataSet->CacheModelOptions()->BufferChunks());
    EXPECT_EQ((TDetailConditions{dcWaitEndMasterScroll, dcForceOpen}), DataSet->DetailConditions());
    // Only the current names are written back.
    const std::string text = WriteComponentText(DataSet.get());
    // The search needs the " =" because "oFetchAll" alone is also part of the current name
    // poFetchAll and would be found there.
    EXPECT_EQ(std::string::npos, text.find("oFetchAll ="));
    EXPECT_NE(std::string::npos, text.find("poFetchAll"));
    DataSet->SetDatabase(Database.get());
    DataSet->SetTransaction(Transaction.get());
    DataSet->SelectSQL()->SetText("select * from T");
    DataSet->Open();
    // The option that was read is in force: the full count is there right after Open, with no move
    // to the last row.
    EXPECT_EQ(RowCount, DataSet->RecordCount());
}

TEST_F(DataSetPropertiesTest, AMasterLinkTimersAndAContainerAreWrittenAndReadBack)
{
    // The dataset is the form's root: it owns the master, the master's data source and a container.
    TObjectPtr<TpQORDataSet> detail(new TpQORDataSet(nullptr));
    detail->SetName("Detail");
    // Owned by the dataset that refers to it, so writing the root also writes the master, its
    // source and the container as nested objects.
    auto* master = new TpQORDataSet(detail.get());
    master->SetName("Master");
    auto* source = new TDataSource(detail.get());
    source->SetName("MasterSource");
    source->SetDataSet(master);
    auto* container = new TDataSetsContainer(detail.get());
    container->SetName("Box");
    detail->SetDataSource(source);
    // Both make timers the dataset owns; they are no part of the form.
    detail->SetDetailConditions({dcWaitEndMasterScroll, dcForceOpen});
    detail->SetOnEndScroll(TNotifyEvent([](TObject*) {}));
    detail->SetContainer(container);
    detail->ReceiveEvents()->Add("REFRESH*");
    detail->SelectSQL()->SetText("select * from T where ID = :ID");

    const std::string text = WriteComponentText(detail.get());
    // Neither the timers nor the statement objects inside the dataset may show up in the text, or
    // reading it would create them a second time.
    EXPECT_EQ(std::string::npos, text.find("TQORTimer"));
    EXPECT_EQ(std::string::npos, text.find("TQORQuery"));
    // The members of a set are written in a fixed order. The code above named
    // dcWaitEndMasterScroll first, but the text begins with dcForceOpen.
    for (const char* line : {"DataSource = MasterSource", "DetailConditions = [dcForceOpen, dcWaitEndMasterScroll]",
                             "Container = Box", "REFRESH*", "object Master: TpQORDataSet",
                             "object MasterSource: TDataSource"})
        EXPECT_NE(std::string::npos, text.find(line)) << line;

    TObjectPtr<TComponent> back(ReadComponentText(text, nullptr));
    auto* read = dynamic_cast<TpQORDataSet*>(back.get());
    ASSERT_NE(nullptr, read);
    EXPECT_EQ((TDetailConditions{dcWaitEndMasterScroll, dcForceOpen}), read->DetailConditions());
    ASSERT_NE(nullptr, read->DataSource());
    EXPECT_EQ("MasterSource", read->DataSource()->Name());
    // The references must lead to the objects of the new tree, so they are compared with what the
    // component that was read finds among its own children.
    EXPECT_EQ(read->FindComponent("Master"), read->DataSource()->DataSet());
    EXPECT_EQ(read->FindComponent("Box"), read->Container());
    // Only the first 8 characters, the length of "REFRESH*", are compared, because the text of a
    // string list goes on with a line break.
    EXPECT_EQ("REFRESH*", read->ReceiveEvents()->Text().substr(0, 8));
    // Writing what was read must give the same text, which also covers properties not checked one
    // by one above.
    EXPECT_EQ(text, WriteComponentText(read));

    // Defaults are not written.
    const std::string plain = WriteComponentText(master);
    for (const char* name : {"DataSource", "DetailConditions", "Container", "ReceiveEvents"})
        EXPECT_EQ(std::string::npos, plain.find(name)) << name;
}

TEST_F(DataSetPropertiesTest, TableAliasesNameTheTablesOfTheColumns)
{
    struct Case {
        std::string SQL;
        std::string SelectAlias;
        std::vector<std::string> Origins;
    };
    // Aliases come back in upper case, as the server stores unquoted names: x becomes X. Without
    // an alias the table name takes its place, and in a join the alias of the select is that of
    // the first table.
    const std::vector<Case> cases = {
        {"select x.ID, x.NAME from T x", "X", {"X.ID", "X.NAME"}},
        {"select ID, NAME from T", "T", {"T.ID", "T.NAME"}},
        {"select a.ID, b.N from T a join L b on b.ID = a.ID", "A", {"A.ID", "B.N"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.SQL);
        DataSet.reset(NewDataSet(c.SQL));
        DataSet->SetFieldOriginRule(forTableAliasAndFieldName);
        DataSet->Open();
        EXPECT_EQ(c.SelectAlias, DataSet->SelectTableAlias());
        for (size_t i = 0; i < c.Origins.size(); ++i) {
            TField* field = DataSet->Fields()->Fields(static_cast<int>(i));
            EXPECT_EQ(c.Origins[i], field->Origin());
            EXPECT_EQ(c.Origins[i], DataSet->FieldOrigin(field));
            // Taking one character works because each alias in the cases is a single letter:
            // "X.ID" gives "X". A case with a longer alias would need another way to split the
            // origin.
            EXPECT_EQ(c.Origins[i].substr(0, 1), DataSet->ColumnTableAlias(field->FieldNo()));
        }
    }
    // The alias kept is forgotten when the select text changes.
    DataSet->Close();
    DataSet->SelectSQL()->SetText("select y.ID from T y");
    // Answered while the dataset is closed, straight from the new text.
    EXPECT_EQ("Y", DataSet->SelectTableAlias());
    // An ORDER BY entry qualified by an alias names the column of that alias, also in a self-join.
    DataSet.reset(NewDataSet("select a.ID, b.ID as ID2 from T a join T b on b.ID = 11 - a.ID order by b.ID"));
    DataSet->Open();
    // With IDs 1 to 10 the join pairs each a.ID with b.ID = 11 - a.ID. The lowest b.ID is 1 and
    // belongs to a.ID = 10, so the first row has ID 10. Taking b.ID for the column ID would give
    // the wrong sort field.
    EXPECT_EQ("ID2", DataSet->SortFieldNames());
    EXPECT_EQ(10, CurrentID());
}

TEST_F(DataSetPropertiesTest, OptionsReachTheStatements)
{
    TpQORDsOptions options = DataSet->Options();
    // Exclude and Include change the set in place and return it, so calls can be chained. The
    // dataset notices nothing until the set is handed back through SetOptions.
    options.Exclude(poStartTransaction).Include(poNoForceIsNull);
    DataSet->SetOptions(options);
    // One dataset option has to reach all four statements, or the select and the modifying
    // statements would treat transactions differently.
    for (TQORQuery* query :
         {DataSet->SelectQuery(), DataSet->UpdateQuery(), DataSet->DeleteQuery(), DataSet->InsertQuery()}) {
        EXPECT_FALSE(query->Options().Contains(qoStartTransaction));
        EXPECT_TRUE(query->Options().Contains(qoNoForceIsNull));
    }
    DataSet->SetOptions(options.Include(poStartTransaction));
    EXPECT_TRUE(DataSet->SelectQuery()->Options().Contains(qoStartTransaction));

    DataSet->Open();
    const TpPrepareOptions prepare = DataSet->PrepareOptions();
    // A copy, because Include would otherwise add the refused option to the set that the second
    // attempt starts from.
    TpPrepareOptions largeInt = prepare;
    ExpectClientError(28, "", [&] { DataSet->SetPrepareOptions(largeInt.Include(psUseLargeIntField)); });
    TpPrepareOptions askCount = prepare;
    // While open, only the kind of option decides. psUseLargeIntField changes the type of fields
    // that already exist and is refused, but psAskRecordCount leaves them alone and is accepted.
    DataSet->SetPrepareOptions(askCount.Include(psAskRecordCount));
    EXPECT_TRUE(DataSet->PrepareOptions().Contains(psAskRecordCount));
}

TEST_F(DataSetPropertiesTest, FieldOriginsFollowTheRule)
{
    // Opening once fills the field definitions. They remain after Close and are used below to
    // create persistent fields.
    DataSet->Open();
    DataSet->Close();
    auto* calculated = new TIntegerField(DataSet.get());
    calculated->SetFieldName("CALC");
    calculated->SetFieldKind(fkCalculated);
    calculated->SetDataSet(DataSet.get());
    // The calculated field is persistent and so switches default fields off. ID and NAME must be
    // created by hand or the dataset would open without them.
    for (TFieldDef* def : {DataSet->FieldDefs()->Find("ID"), DataSet->FieldDefs()->Find("NAME")})
        def->CreateField(DataSet.get());
    DataSet->Open();
    EXPECT_EQ("T.ID", DataSet->FieldOrigin(DataSet->FieldByName("ID")));
    // A calculated field has no column or table behind it, so its origin gets the fixed prefix
    // CALCULATED.
    EXPECT_EQ("CALCULATED.CALC", DataSet->FieldOrigin(calculated));
    EXPECT_EQ("T.ID", DataSet->FieldByName("ID")->Origin());
    EXPECT_EQ(DataSet->FieldByName("NAME"), DataSet->FieldByOriginText("T.NAME"));
    // The rule may change while the dataset is open, and FieldOrigin follows it at once: table and
    // column, then the field name alone, then an empty text.
    DataSet->SetFieldOriginRule(forClientFieldName);
    EXPECT_EQ("NAME", DataSet->FieldOrigin(DataSet->FieldByName("NAME")));
    DataSet->SetFieldOriginRule(forNoRule);
    EXPECT_EQ("", DataSet->FieldOrigin(DataSet->FieldByName("NAME")));
}

TEST_F(DataSetPropertiesTest, FullRefreshFindsTheRecordAgain)
{
    DataSet->Open();
    DataSet->MoveBy(4);
    ASSERT_EQ(5, CurrentID());
    TObjectPtr<TQORQuery> insert(new TQORQuery(nullptr));
    insert->SetDatabase(Database.get());
    // The insert runs in the dataset's own transaction, so the refresh sees the new row without a
    // commit.
    insert->SetTransaction(Transaction.get());
    insert->SQL()->SetText("insert into T values (0, 'first')");
    insert->ExecQuery();
    DataSet->FullRefreshStandard("ID");
    EXPECT_EQ(5, CurrentID());
    // The record is found by its ID and not by its position. The new row 0 sorts before it, so ID
    // 5 moves from the fifth place to the sixth.
    EXPECT_EQ(6, DataSet->RecNo());

    // The limited model reads its window again around the record.
    DataSet.reset(NewDataSet("select * from L order by ID"));
    DataSet->SetAutoCommit(true);
    // Set before Open, so that the rows are read in this model from the start.
    DataSet->CacheModelOptions()->SetCacheModelKind(cmkLimitedBufferSize);
    DataSet->Open();
    DataSet->MoveBy(3);
    insert->SQL()->SetText("insert into L values (0, 'first')");
    insert->ExecQuery();
    DataSet->FullRefresh();
    // Three steps from ID 1 led to ID 4, and the refresh stays there. First then reaches the
    // inserted row 0, so the window can also move to rows before the record.
    EXPECT_EQ(4, CurrentID());
    DataSet->First();
    EXPECT_EQ(0, CurrentID());
    // Takes back both inserts, so the tests that share these tables don't meet a row with ID 0.
    Transaction->RollBack();
}

TEST_F(DataSetPropertiesTest, TheDatasetServesAsAnSQLObject)
{
    DataSet.reset(NewDataSet("select * from T where ID >= :FROM_ID order by ID"));
    // The parameter needs its value before Open, which executes the select. With 3 the first row
    // is N3.
    DataSet->SelectQuery()->ParamByName("FROM_ID")->SetAsInteger(3);
    DataSet->Open();
    ISQLObject& object = *DataSet;
    int index = -1;
    // Also returns the position of the field through its second argument, counted from 0, so NAME
    // gives 1.
    EXPECT_TRUE(object.FieldExist("NAME", index));
    EXPECT_EQ(1, index);
    EXPECT_EQ("NAME", object.FieldName(index));
    EXPECT_EQ("N3", VarToStr(object.FieldValue("NAME", false)));
    EXPECT_EQ(1, object.ParamCount());
    EXPECT_EQ("FROM_ID", object.ParamName(0));
    EXPECT_EQ(3, object.ParamValue("FROM_ID").AsInteger());
    // The interface moves the dataset itself and has no cursor of its own, so the next value read
    // is N4.
    object.Next();
    EXPECT_EQ("N4", VarToStr(object.FieldValueByIndex(1, false)));
    EXPECT_FALSE(object.Eof());
}

}  // namespace
