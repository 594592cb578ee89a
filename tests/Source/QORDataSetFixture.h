// A connection, a started transaction and a TpQORDataSet named "DS" over a small table on the
// private test server, for the buffered dataset's tests.
#pragma once

#include <gtest/gtest.h>

#include "TestHelpers.h"
#include "TestServer.h"
#include "pQORDataSet.h"

class DataSetFixture : public ::testing::Test {
protected:
    // T holds IDs 1..RowCount with the names "N1", "N2", ...
    static constexpr int RowCount = 10;

    static void CreateServer(const char* Name, const std::string& MoreSchema)
    {
        Server = new TestDatabase(Name);
        std::string schema = "CREATE TABLE T (ID INTEGER NOT NULL, NAME VARCHAR(20));\n";
        for (int i = 1; i <= RowCount; ++i)
            schema += "INSERT INTO T VALUES (" + std::to_string(i) + ", 'N" + std::to_string(i) + "');\n";
        Server->Execute(schema + MoreSchema);
    }
    static void TearDownTestSuite()
    {
        delete Server;
        Server = nullptr;
    }

    void SetUp() override
    {
        Database = NewConnection(Server->ConnectString());
        Database->SetSQLDialect(3);
        if (!ClientLibraryName.empty())
            Database->SetLibraryName(ClientLibraryName);
        Transaction.reset(new TQORTransaction(nullptr));
        Transaction->SetDefaultDatabase(Database.get());
        Transaction->TRParams()->Add("read_committed");
        Transaction->TRParams()->Add("rec_version");
        Database->Connect();
        Transaction->StartTransaction();
        DataSet.reset(NewDataSet("select * from T order by ID"));
    }

    void TearDown() override
    {
        DataSet.reset();
        Transaction.reset();
        Database.reset();
    }

    TpQORDataSet* NewDataSet(const std::string& SQL, TComponent* Owner = nullptr)
    {
        auto* dataSet = new TpQORDataSet(Owner);
        dataSet->SetName("DS");
        dataSet->SetDatabase(Database.get());
        dataSet->SetTransaction(Transaction.get());
        dataSet->SelectSQL()->SetText(SQL);
        return dataSet;
    }

    int CurrentID() { return DataSet->FieldByName("ID")->AsInteger(); }

    // A calculated field of class FieldClass named Name in the closed dataset, beside fields made
    // for every column (made here when it has no fields yet).
    template <class FieldClass>
    FieldClass* AddCalculated(const char* Name)
    {
        if (DataSet->FieldCount() == 0) {
            DataSet->FieldDefs()->Update();
            DataSet->CreateFields();
        }
        auto* field = new FieldClass(DataSet.get());
        field->SetFieldName(Name);
        field->SetFieldKind(fkCalculated);
        field->SetDataSet(DataSet.get());
        return field;
    }

    // The first column of SQL's first row, as text ("<none>" without a row), read in the
    // dataset's transaction.
    std::string ServerText(const std::string& SQL)
    {
        TObjectPtr<TQORQuery> query(new TQORQuery(nullptr));
        query->SetDatabase(Database.get());
        query->SetTransaction(Transaction.get());
        query->SetGoToFirstRecordOnExecute(false);
        query->SQL()->SetText(SQL);
        query->ExecQuery();
        const std::string text = query->Next() ? query->Fields(0)->GetAsString() : "<none>";
        query->Close();
        return text;
    }

    static inline TestDatabase* Server = nullptr;
    // The client library the connection goes through, set before SetUp; empty keeps the default.
    std::string ClientLibraryName;
    TObjectPtr<TQORDatabase> Database;
    TObjectPtr<TQORTransaction> Transaction;
    TObjectPtr<TpQORDataSet> DataSet;
};
