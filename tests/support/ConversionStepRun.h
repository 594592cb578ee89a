// The conversion run's objects on a main window connected to a Tamsk/Vorn test pair, made by the
// run's object step, so that a test can call copy steps one by one inside the run's
// update transaction and read the Vorn rows back afterwards. Header only: the converter's tests
// link the converter, the shared test support does not.
#pragma once

#include <ibase.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CodePage.h"
#include "ConversionFixtures.h"
#include "QORQuery.h"
#include "TestHelpers.h"
#include "TestServer.h"
#include "cnvMainVorn_FM.h"

// A main window with the 29 chains and Q, both connections open and pTranUpdateVorn started.
// Counts the commit points (CommitRetaining of pTranUpdateVorn). Ending it rolls back what is
// still uncommitted, frees the run's objects and disconnects.
class TConversionStepRun {
public:
    explicit TConversionStepRun(TConversionDatabases& Files) : FForm(TConvMainFM::Create(nullptr))
    {
        TConvMainFM& form = *FForm;
        form.SetServerPart(TestServer().Server);
        form.DBTamsk->SetDBName(form.ConnectString(Files.Tamsk().FilePath()));
        form.DBVorn->SetDBName(form.ConnectString(Files.Vorn().FilePath()));
        for (TpQORDatabase* database : {form.DBTamsk, form.DBVorn})
            database->ConnectParams()->SetPassword(TestServer().Password);

        form.CreateRunObjects();

        form.pTranUpdateVorn->AddEndEvent(
            3, TEndTrEvent([this](TQORTransaction*, TTransactionAction Action, bool) {
                if (Action == TACommitRetaining) ++FCommitPoints;
            }));
        form.DBTamsk->SetConnected(true);
        form.DBVorn->SetConnected(true);
        form.pTranUpdateVorn->StartTransaction();
    }

    ~TConversionStepRun()
    {
        if (FForm->pTranUpdateVorn->Active()) FForm->pTranUpdateVorn->RollBack();
        FForm->FreeRunObjects();
        FForm->DBTamsk->SetConnected(false);
        FForm->DBVorn->SetConnected(false);
    }

    TConversionStepRun(const TConversionStepRun&) = delete;
    TConversionStepRun& operator=(const TConversionStepRun&) = delete;

    TConvMainFM& Form() { return *FForm; }
    TConvMainFM* operator->() { return FForm.get(); }
    int CommitPoints() const { return FCommitPoints; }

    // The run's final commit; what a test reads back afterwards is what the run left.
    void Commit() { FForm->pTranUpdateVorn->Commit(); }
    // The failure path's rollback: undoes what followed the last commit point.
    void Rollback() { FForm->pTranUpdateVorn->RollBack(); }

private:
    TObjectPtr<TConvMainFM> FForm;
    int FCommitPoints = 0;
};

// The rows of Select on Database, read in a connection of their own: each row its columns joined
// by "|", null as "null", blobs as x'hex', texts from code page 1251 into UTF-8. Select is UTF-8.
inline std::vector<std::string> ReadRows(TestDatabase& Database, const std::string& Select)
{
    TObjectPtr<TQORDatabase> connection = NewConnection(Database.ConnectString());
    connection->SetSQLDialect(Database.Dialect());
    auto* transaction = new TQORTransaction(connection.get());
    transaction->SetDefaultDatabase(connection.get());
    connection->Connect();
    transaction->StartTransaction();
    auto* query = new TQORQuery(connection.get());
    query->SetDatabase(connection.get());
    query->SetTransaction(transaction);
    query->SQL()->Add(Utf8ToAnsi(Select));
    query->ExecQuery();

    std::vector<std::string> rows;
    for (; !query->Eof(); query->Next()) {
        std::string row;
        for (int i = 0; i < query->GetFieldCount(); ++i) {
            TQORXSQLVAR* column = query->Fields(i);
            if (i > 0) row += "|";
            if (column->GetIsNull()) {
                row += "null";
            } else if (column->GetSQLType() == SQL_BLOB) {
                row += "x'";
                for (const unsigned char byte : column->GetAsString()) {
                    char hex[3];
                    std::snprintf(hex, sizeof hex, "%02X", byte);
                    row += hex;
                }
                row += "'";
            } else {
                row += AnsiToUtf8(column->GetAsString());
            }
        }
        rows.push_back(row);
    }
    query->Close();
    transaction->Commit();
    connection->Disconnect(false);
    return rows;
}

// The one value of a one-row, one-column Select, as ReadRows gives it; "<no row>" without a row.
inline std::string ReadValue(TestDatabase& Database, const std::string& Select)
{
    const std::vector<std::string> rows = ReadRows(Database, Select);
    return rows.empty() ? "<no row>" : rows.front();
}
