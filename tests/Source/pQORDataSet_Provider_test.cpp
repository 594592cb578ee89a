// The extended dataset as a provider's source, on the private server: a client dataset reading
// through it, the statements a client's changes become, the update transaction, the dataset's own
// statements and update objects, parameters, table name and quote character.
#include <gtest/gtest.h>

#include "ClientDataSet.h"
#include "Provider.h"
#include "QORDataSetFixture.h"
#include "pQORCacheQueries.h"

namespace {

Variant Text(const std::string& Value) { return Variant(Value); }

// T (ID 1..10, NAME "N1".."N10") and the tables the writing tests change.
class ProviderFixture : public DataSetFixture {
protected:
    static void SetUpTestSuite()
    {
        CreateServer("pqords_provider",
                     "CREATE TABLE P (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), NOTE VARCHAR(20),"
                     " AMOUNT NUMERIC(15,2), BIG BIGINT, STARTS TIME, STAMP TIMESTAMP,"
                     " CONSTRAINT P_NAME CHECK (NAME IS NULL OR NAME <> 'bad'));\n"
                     "CREATE TABLE K (ID INTEGER, NAME VARCHAR(20));\n"
                     "CREATE GENERATOR G_P;\n"
                     "SET GENERATOR G_P TO 100;\n");
    }

    void SetUp() override
    {
        DataSetFixture::SetUp();
        UpdateTransaction.reset(new TQORTransaction(nullptr));
        UpdateTransaction->SetDefaultDatabase(Database.get());
        UpdateTransaction->TRParams()->Add("read_committed");
        UpdateTransaction->TRParams()->Add("rec_version");
        UpdateTransaction->TRParams()->Add("nowait");
        Run("delete from P");
        Run("delete from K");
        Source = NewDataSet("select * from T order by ID", Form.get());
        Source->SetName("PSource");
        Source->SetUpdateTransaction(UpdateTransaction.get());
        Provider = new TDataSetProvider(Form.get());
        Provider->SetName("PProv");
        Provider->SetDataSet(Source);
        Provider->SetOptions({poAllowCommandText});
        Client = new TClientDataSet(Form.get());
        Client->SetName("PCDS");
        Client->SetProviderName("PProv");
    }

    void TearDown() override
    {
        Form.reset();
        if (UpdateTransaction->Active()) UpdateTransaction->RollBack();
        UpdateTransaction.reset();
        DataSetFixture::TearDown();
    }

    // Runs SQL in a transaction of its own, committed.
    void Run(const std::string& SQL)
    {
        TObjectPtr<TQORTransaction> transaction(new TQORTransaction(nullptr));
        transaction->SetDefaultDatabase(Database.get());
        transaction->StartTransaction();
        TObjectPtr<TQORQuery> query(new TQORQuery(nullptr));
        query->SetDatabase(Database.get());
        query->SetTransaction(transaction.get());
        query->SQL()->SetText(SQL);
        query->ExecQuery();
        transaction->Commit();
    }

    // The rows of SQL as seen by a new transaction, one text per row, columns joined by "|".
    std::vector<std::string> Committed(const std::string& SQL) { return Rows(SQL, nullptr); }

    // The rows of SQL through Transaction (a new committed-read transaction when null).
    std::vector<std::string> Rows(const std::string& SQL, TQORTransaction* Through)
    {
        TObjectPtr<TQORTransaction> own;
        if (!Through) {
            own.reset(new TQORTransaction(nullptr));
            own->SetDefaultDatabase(Database.get());
            own->StartTransaction();
            Through = own.get();
        }
        TObjectPtr<TQORQuery> query(new TQORQuery(nullptr));
        query->SetDatabase(Database.get());
        query->SetTransaction(Through);
        query->SQL()->SetText(SQL);
        query->ExecQuery();
        std::vector<std::string> rows;
        // The execute brings the first row already.
        for (; !query->Eof(); query->Next()) {
            std::string row;
            for (int i = 0; i < query->GetFieldCount(); ++i) {
                if (i > 0) row += "|";
                row += query->Fields(i)->GetIsNull() ? "<null>" : query->Fields(i)->GetAsString();
            }
            rows.push_back(row);
        }
        query->Close();
        return rows;
    }

    std::vector<std::string> ClientColumn(const std::string& Name)
    {
        std::vector<std::string> values;
        for (Client->First(); !Client->Eof(); Client->Next()) {
            TField* field = Client->FieldByName(Name);
            values.push_back(field->IsNull() ? "<null>" : field->AsString());
        }
        return values;
    }

    TObjectPtr<TComponent> Form{new TComponent(nullptr)};
    TObjectPtr<TQORTransaction> UpdateTransaction;
    TpQORDataSet* Source = nullptr;
    TDataSetProvider* Provider = nullptr;
    TClientDataSet* Client = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Reading through the dataset

TEST_F(ProviderFixture, ClientOpensOverTheDatasetWithACommandText)
{
    Client->SetCommandText("select ID, NAME from T where ID <= 3 order by ID desc");
    Client->Open();
    EXPECT_EQ(3, Client->RecordCount());
    EXPECT_EQ(3, Client->FieldByName("ID")->AsInteger());
    EXPECT_EQ((std::vector<std::string>{"N3", "N2", "N1"}), ClientColumn("NAME"));
    EXPECT_FALSE(Source->Active());
    // The text replaced the dataset's select as a whole.
    EXPECT_EQ("select ID, NAME from T where ID <= 3 order by ID desc", Trim(Source->SelectSQL()->Text()));
}

TEST_F(ProviderFixture, ClientParamsExistBeforeOpenAndReachTheSelect)
{
    Client->SetCommandText("select ID, NAME from T where ID > :LO and ID < :HI order by ID");
    ASSERT_EQ(2, Client->Params()->Count());
    EXPECT_EQ("LO", Client->Params()->Items(0)->Name());
    EXPECT_EQ("HI", Client->Params()->Items(1)->Name());
    Client->Params()->Items(0)->SetAsInteger(7);
    Client->Params()->Items(1)->SetAsInteger(10);
    Client->Open();
    EXPECT_EQ((std::vector<std::string>{"8", "9"}), ClientColumn("ID"));
    Client->Close();
    Client->Params()->ParamByName("LO")->SetAsInteger(0);
    Client->Params()->ParamByName("HI")->SetAsInteger(3);
    Client->Open();
    EXPECT_EQ((std::vector<std::string>{"1", "2"}), ClientColumn("ID"));
}

TEST_F(ProviderFixture, EmptyResultIsEofAtOnceAndANewTextBringsItsOwnFields)
{
    Client->SetCommandText("select ID from T where ID > 100");
    Client->Open();
    EXPECT_TRUE(Client->Eof());
    EXPECT_EQ(0, Client->RecordCount());
    Client->Close();
    Client->SetCommandText("select NAME, ID from T where ID = 5");
    Client->Open();
    EXPECT_EQ(2, Client->FieldCount());
    EXPECT_EQ("N5", Client->FieldByName("NAME")->AsString());
    EXPECT_EQ(nullptr, Client->FindField("NOTHING"));
}

// ---------------------------------------------------------------------------------------------
// A client's changes applied through the dataset

class ApplyFixture : public ProviderFixture {
protected:
    void OpenPeople()
    {
        Client->SetCommandText("select ID, NAME, NOTE, AMOUNT, BIG, STARTS, STAMP from P order by ID");
        Client->Open();
    }
    void AppendPerson(int Id, const Variant& Name, const Variant& Note)
    {
        Client->Append();
        Client->FieldByName("ID")->SetAsInteger(Id);
        Client->FieldByName("NAME")->SetValue(Name);
        Client->FieldByName("NOTE")->SetValue(Note);
        Client->Post();
    }
    void EditName(int Id, const std::string& Name)
    {
        ASSERT_TRUE(Client->Locate("ID", Id, {}));
        Client->Edit();
        Client->FieldByName("NAME")->SetAsString(Name);
        Client->Post();
    }
};

TEST_F(ApplyFixture, InsertsWithNullsAndUpdatesOnlyChangedColumns)
{
    OpenPeople();
    Client->Append();
    Client->FieldByName("ID")->SetAsInteger(1);
    Client->FieldByName("NAME")->SetAsString("Anna");
    Client->FieldByName("AMOUNT")->SetAsFloat(12.34);
    Client->FieldByName("BIG")->SetValue(Variant(123456789012LL));
    Client->FieldByName("STARTS")->SetAsDateTime(EncodeTime(8, 30, 0, 0));
    Client->Post();
    AppendPerson(2, Text("Boris"), Text("x"));
    EXPECT_EQ(0, Client->ApplyUpdates(-1));
    EXPECT_EQ(0, Client->ChangeCount());
    EXPECT_EQ((std::vector<std::string>{"1|Anna|<null>|12.34|123456789012|08:30:00", "2|Boris|x|<null>|<null>|<null>"}),
              Committed("select ID, NAME, NOTE, AMOUNT, BIG, STARTS from P order by ID"));

    // Somebody else changes NOTE of Boris meanwhile: an update that sent NOTE would overwrite it.
    // Anna's NOTE is null, so her where clause must say "is null" to find her.
    Run("update P set NOTE = 'y' where ID = 2");
    EditName(1, "Anya");
    ASSERT_TRUE(Client->Locate("ID", 2, {}));
    Client->Edit();
    Client->FieldByName("AMOUNT")->SetAsFloat(1.5);
    Client->Post();
    EXPECT_EQ(1, Client->ApplyUpdates(-1));  // Boris's old NOTE no longer matches
    EXPECT_EQ(std::vector<std::string>{ProviderText::RecordChanged}, Client->UpdateErrors());
    EXPECT_EQ((std::vector<std::string>{"1|Anya|<null>", "2|Boris|y"}), Committed("select ID, NAME, NOTE from P order by ID"));
}

TEST_F(ApplyFixture, TimesAreLeftOutOfTheWhereClauseAndAnUnchangedEditSendsNothing)
{
    // Stored finer than the millisecond the client keeps.
    Run("insert into P (ID, NAME, STARTS, STAMP) values (3, 'C', '08:30:00.1234', '2020-01-02 10:00:00.1234')");
    OpenPeople();
    EditName(3, "Cyril");
    EXPECT_EQ(0, Client->ApplyUpdates(-1));
    EXPECT_EQ((std::vector<std::string>{"3|Cyril"}), Committed("select ID, NAME from P"));

    Run("update P set NAME = 'server' where ID = 3");
    EditName(3, "Cyril");  // the value it had
    EXPECT_EQ(0, Client->ChangeCount());
    EXPECT_EQ(0, Client->ApplyUpdates(-1));
    EXPECT_EQ((std::vector<std::string>{"3|server"}), Committed("select ID, NAME from P"));
}

TEST_F(ApplyFixture, ACheckRefusesOneOfThreeRowsAndTheOthersAreApplied)
{
    OpenPeople();
    AppendPerson(1, Text("a"), Null());
    AppendPerson(2, Text("bad"), Null());
    AppendPerson(3, Text("c"), Null());
    EXPECT_EQ(1, Client->ApplyUpdates(-1));
    EXPECT_EQ((std::vector<std::string>{"1|a", "3|c"}), Committed("select ID, NAME from P order by ID"));
    EXPECT_EQ(1, Client->ChangeCount());
    const std::vector<std::string> errors = Client->UpdateErrors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, errors[0].find("P_NAME")) << errors[0];
    // The refused row stays as it was, logged, and goes through once it is mended.
    ASSERT_TRUE(Client->Locate("ID", 2, {}));
    EXPECT_EQ(usInserted, Client->UpdateStatus());
    EditName(2, "b");
    EXPECT_EQ(0, Client->ApplyUpdates(-1));
    EXPECT_EQ((std::vector<std::string>{"1|a", "2|b", "3|c"}), Committed("select ID, NAME from P order by ID"));
}

TEST_F(ApplyFixture, NoRowAndTwoRowsGiveTheirTexts)
{
    Run("insert into K (ID, NAME) values (1, 'twin')");
    Run("insert into K (ID, NAME) values (1, 'twin')");
    Run("insert into K (ID, NAME) values (2, 'gone')");
    Client->SetCommandText("select ID, NAME from K order by ID");
    Client->Open();
    ASSERT_EQ(3, Client->RecordCount());
    Run("delete from K where ID = 2");
    Client->First();
    Client->Edit();
    Client->FieldByName("NAME")->SetAsString("one");
    Client->Post();
    Client->Last();
    Client->Edit();
    Client->FieldByName("NAME")->SetAsString("back");
    Client->Post();
    EXPECT_EQ(2, Client->ApplyUpdates(-1));
    EXPECT_EQ((std::vector<std::string>{ProviderText::TooManyRecords, ProviderText::RecordChanged}), Client->UpdateErrors());
}

TEST_F(ApplyFixture, AnActiveUpdateTransactionIsNeitherStartedNorEnded)
{
    OpenPeople();
    UpdateTransaction->StartTransaction();
    const int64_t id = UpdateTransaction->GetTransactionID();
    AppendPerson(1, Text("a"), Null());
    EXPECT_EQ(0, Client->ApplyUpdates(-1));
    EXPECT_TRUE(UpdateTransaction->Active());
    EXPECT_EQ(id, UpdateTransaction->GetTransactionID());
    // The read transaction does not see the write until the update transaction commits it.
    EXPECT_TRUE(Rows("select ID from P", Transaction.get()).empty());
    EXPECT_EQ((std::vector<std::string>{"1"}), Rows("select ID from P", UpdateTransaction.get()));
    UpdateTransaction->CommitRetaining();
    EXPECT_EQ((std::vector<std::string>{"1"}), Rows("select ID from P", Transaction.get()));
}

TEST_F(ApplyFixture, AnInactiveUpdateTransactionIsStartedAndCommitted)
{
    OpenPeople();
    AppendPerson(1, Text("a"), Null());
    EXPECT_EQ(0, Client->ApplyUpdates(-1));
    EXPECT_FALSE(UpdateTransaction->Active());
    EXPECT_EQ((std::vector<std::string>{"1"}), Committed("select ID from P"));
}

TEST_F(ApplyFixture, KeyMapColumnIsNeverSent)
{
    Client->SetCommandText("select ID, NAME from K");
    Client->FieldDefs()->Update();
    for (int i = 0; i < Client->FieldDefs()->Count(); ++i) Client->FieldDefs()->Items(i)->CreateField(Client);
    auto* map = new TIntegerField(Client);
    map->SetFieldName("ID_Vorn");
    map->SetFieldKind(fkInternalCalc);
    map->SetDataSet(Client);
    Client->FieldDefs()->Add("ID_Vorn", ftInteger, 0, false);
    Client->Open();
    Client->Edit();  // on an empty dataset: an insert
    EXPECT_EQ(dsInsert, Client->State());
    EXPECT_EQ(0, map->AsInteger());
    Client->FieldByName("ID")->SetAsInteger(5);
    map->SetAsInteger(77);
    Client->Post();
    EXPECT_EQ(0, Client->ApplyUpdates(-1));
    EXPECT_EQ((std::vector<std::string>{"5|<null>"}), Committed("select ID, NAME from K"));
    EXPECT_EQ(77, map->AsInteger());
}

// ---------------------------------------------------------------------------------------------
// Navigation, indexes, ranges and searches over rows read from the server

TEST_F(ProviderFixture, NavigationEdgesOnServerRows)
{
    Client->SetCommandText("select ID, NAME from T order by ID");
    Client->Open();
    EXPECT_EQ(9, Client->MoveBy(100));
    EXPECT_TRUE(Client->Eof());
    EXPECT_EQ(10, Client->FieldByName("ID")->AsInteger());
    Client->Next();
    EXPECT_EQ(10, Client->FieldByName("ID")->AsInteger());
    Client->First();
    EXPECT_EQ(1, Client->FieldByName("ID")->AsInteger());
}

TEST_F(ProviderFixture, IndexRangeLocateAndFindKeyOnServerRows)
{
    Client->SetCommandText("select ID, NAME from T order by ID desc");
    Client->Open();
    Client->AddIndex("ByName", "NAME");
    Client->SetIndexName("ByName");
    EXPECT_EQ((std::vector<std::string>{"N1", "N10", "N2", "N3", "N4", "N5", "N6", "N7", "N8", "N9"}), ClientColumn("NAME"));
    Client->SetRange({Text("N3")}, {Text("N5")});
    EXPECT_EQ(3, Client->RecordCount());
    EXPECT_TRUE(Client->Locate("ID", 4, {}));
    EXPECT_FALSE(Client->Locate("ID", 6, {}));
    EXPECT_EQ(4, Client->FieldByName("ID")->AsInteger());
    Client->CancelRange();
    EXPECT_TRUE(Client->FindKey({Text("N10")}));
    EXPECT_EQ(10, Client->FieldByName("ID")->AsInteger());
    // A row not yet applied is found too.
    Client->Append();
    Client->FieldByName("ID")->SetAsInteger(11);
    Client->FieldByName("NAME")->SetAsString("M");
    Client->Post();
    EXPECT_TRUE(Client->Locate("NAME", Text("M"), {}));
    // Reopened, no index is current and the rows come in the source's order.
    Client->Close();
    Client->Open();
    EXPECT_EQ("", Client->IndexName());
    EXPECT_EQ(10, Client->FieldByName("ID")->AsInteger());
}

}  // namespace
