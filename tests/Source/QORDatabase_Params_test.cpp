// Copying parameter values from the fields and parameters of statements on the private test
// server into another statement's parameters.
#include <gtest/gtest.h>

#include <string>

#include "QORDatabase.h"
#include "QORQuery.h"
#include "TestHelpers.h"
#include "TestServer.h"

namespace {

// Fills the parameters of one statement by name from other statements, then executes it. One
// source is open on a row and offers its fields; the other is not executed and offers only the
// parameter value it was given. The update that follows shows that the copied values reach the
// server, and the rollback leaves the table as it was.
TEST(AssignSQLObjectParams, StatementsAsSourcesAndTarget)
{
    TestDatabase server("sqlobjparams");
    server.Execute("CREATE TABLE PEOPLE (ID INTEGER NOT NULL, NAME VARCHAR(20));"
                   "INSERT INTO PEOPLE VALUES (7, 'Ann');");
    TObjectPtr<TQORDatabase> database = NewConnection(server.ConnectString());
    database->SetSQLDialect(3);
    TObjectPtr<TQORTransaction> transaction(new TQORTransaction(nullptr));
    transaction->SetDefaultDatabase(database.get());
    database->Connect();
    transaction->StartTransaction();
    auto newQuery = [&](const std::string& SQL) {
        TObjectPtr<TQORQuery> query(new TQORQuery(nullptr));
        query->SetDatabase(database.get());
        query->SetTransaction(transaction.get());
        query->SQL()->SetText(SQL);
        return query;
    };
    auto people = newQuery("select ID, NAME from PEOPLE");
    people->ExecQuery();
    auto master = newQuery("select ID from PEOPLE where ID = :MAS_ID");
    master->ParamByName("MAS_ID")->SetAsInteger(42);
    auto target = newQuery("update PEOPLE set NAME = :NEW_NAME where ID = :OLD_ID and ID <> :MAS_ID");

    // Prefixed names find the plain field: NEW_NAME takes 'Ann' from NAME and OLD_ID takes 7 from
    // ID. MAS_ID takes 42 from the parameter of the same name. The null source is passed over.
    AssignSQLObjectParams(&target->AsSQLObject(), {&master->AsSQLObject(), nullptr, &people->AsSQLObject()});
    EXPECT_EQ("Ann", target->ParamByName("NEW_NAME")->GetAsString());
    EXPECT_EQ(7, target->ParamByName("OLD_ID")->GetAsInteger());
    EXPECT_EQ(42, target->ParamByName("MAS_ID")->GetAsInteger());

    // The condition becomes ID = 7 and ID <> 42, which holds for the single row.
    target->ExecQuery();
    EXPECT_EQ(1, target->GetRowsAffected());
    transaction->RollBack();
}

}  // namespace
