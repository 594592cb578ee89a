// The extended dataset as a provider's source, on the private server: a client dataset reading
// through it, the statements a client's changes become, the update transaction, the dataset's own
// statements and update objects, parameters, table name and quote character.
#include <gtest/gtest.h>

#include "ClientDataSet.h"
#include "Provider.h"
#include "QORDataSetFixture.h"
#include "pQORCacheQueries.h"

namespace {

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
        while (query->Next()) {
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

}  // namespace
