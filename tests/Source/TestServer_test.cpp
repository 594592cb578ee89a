// Proves the whole chain: the private server runs, a database is created on it, DDL runs, and the file is
// dropped again.
#include "TestServer.h"

#include <ibase.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>

TEST(TestServer, CreatesRunsScriptAndDrops)
{
    std::string path;
    {
        TestDatabase db("smoke");
        path = db.FilePath();
        db.Execute("create table T (A integer, B varchar(10));\n"
                   "insert into T values (1, 'x; y');\n"
                   "SET TERM ^ ;\n"
                   "create procedure P returns (R integer) as begin R = 1; suspend; end^\n"
                   "SET TERM ; ^\n"
                   "insert into T values (2, 'z');");
        EXPECT_EQ(0, access(path.c_str(), F_OK));
    }
    EXPECT_NE(0, access(path.c_str(), F_OK));
}

TEST(TestServer, ScriptInOneTransactionIsAllOrNothing)
{
    TestDatabase db("onetransaction");
    db.Execute("create table T (A integer not null primary key)");
    // The second insert breaks the key: the first one goes back with it, so it can be made again.
    EXPECT_THROW(db.ExecuteInOneTransaction("insert into T values (1);\ninsert into T values (1);"),
                 std::runtime_error);
    EXPECT_NO_THROW(db.ExecuteInOneTransaction("insert into T values (1);\ninsert into T values (2);"));
    EXPECT_THROW(db.ExecuteInOneTransaction("insert into T values (2)"), std::runtime_error);
}
