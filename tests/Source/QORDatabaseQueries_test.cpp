// The connection's own queries on pooled statements against the private test server: single-row
// queries, the server time taken at connect, generators, and the statement pool under them.
#include "QORDatabase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "PrepareCounter.h"
#include "QORQuery.h"
#include "TestHelpers.h"
#include "TestServer.h"
#include "pQORCacheQueries.h"
#include "qor.h"

namespace {

// Returns a connection that is set up but not yet open, so a test can attach a logger or change an
// option before Connect. The dialect must match the one the test database was created with.
TObjectPtr<TQORDatabase> NewConnection(const TestDatabase& Server, int Dialect, bool SynchronizeTime = false)
{
    TObjectPtr<TQORDatabase> database(new TQORDatabase(nullptr));
    database->SetName("DB");
    database->SetDBName(Server.ConnectString());
    database->SetSQLDialect(Dialect);
    database->SetSynchronizeTime(SynchronizeTime);
    database->ConnectParams()->SetUserName(TestServer().User);
    database->ConnectParams()->SetPassword(TestServer().Password);
    database->ConnectParams()->SetCharSet("WIN1251");
    return database;
}

TObjectPtr<TQORTransaction> NewTransaction(TQORDatabase& Database)
{
    TObjectPtr<TQORTransaction> transaction(new TQORTransaction(nullptr));
    transaction->SetName("TR");
    transaction->SetDefaultDatabase(&Database);
    // With nowait a lock conflict raises an error at once instead of hanging the test, and
    // read_committed with rec_version reads the latest committed version of a row that another
    // transaction is changing.
    for (const char* line : {"write", "nowait", "rec_version", "read_committed"}) transaction->TRParams()->Add(line);
    return transaction;
}

// The tests count on exactly these two ITEMS rows: key 1 is taken and makes a duplicate, key 3 is
// absent, and row 2 has a null blob. A test that adds a row has to delete it or roll it back. The
// quoted generator exists in lower case only.
const char* const Schema = R"(
CREATE GENERATOR GEN_PLAIN;
CREATE GENERATOR "gen_lower";
CREATE TABLE ITEMS (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), NOTE BLOB SUB_TYPE TEXT);
INSERT INTO ITEMS (ID, NAME, NOTE) VALUES (1, 'one', 'first note');
INSERT INTO ITEMS (ID, NAME, NOTE) VALUES (2, 'two', NULL);
)";

class QueriesTest : public ::testing::Test {
protected:
    // The two databases serve the whole suite, so generator values and committed rows carry over
    // from one test to the next. The dialect 1 database has a generator but no ITEMS table.
    static void SetUpTestSuite()
    {
        Dialect3 = new TestDatabase("queries3");
        Dialect3->Execute(Schema);
        Dialect1 = new TestDatabase("queries1", "WIN1251", 1);
        Dialect1->Execute("CREATE GENERATOR GEN_PLAIN");
    }
    static void TearDownTestSuite()
    {
        delete Dialect3;
        delete Dialect1;
        Dialect3 = Dialect1 = nullptr;
    }

    // A new connection for every test means that its statement pool starts without statements from
    // earlier tests. Time synchronization is off, so connecting leaves no statement there either.
    void SetUp() override
    {
        Database = NewConnection(*Dialect3, 3);
        Database->Connect();
    }

    static TestDatabase* Dialect3;
    static TestDatabase* Dialect1;
    TObjectPtr<TQORDatabase> Database;
};

TestDatabase* QueriesTest::Dialect3 = nullptr;
TestDatabase* QueriesTest::Dialect1 = nullptr;

// Times are counted in days, as Now() gives them, so five minutes is 5/1440, about 0.0035.
constexpr double FiveMinutes = 5.0 / (24 * 60);

}  // namespace

// ---------------------------------------------------------------------------------------------
// Server time

TEST_F(QueriesTest, ServerTimeIsTakenAtConnect)
{
    for (int dialect : {3, 1}) {
        SCOPED_TRACE(dialect);
        auto database = NewConnection(dialect == 3 ? *Dialect3 : *Dialect1, dialect, true);
        database->Connect();
        // Server and tests run on one machine: local time and server time agree.
        EXPECT_LT(std::fabs(database->ServerTimeOffset()), FiveMinutes);
        // The absolute difference is used because the server's clock may be ahead or behind; the
        // margin absorbs the time that passes between the two readings.
        EXPECT_LT(std::fabs(database->GetServerTime() - Now()), FiveMinutes);
        // The time is read in the internal transaction, which is named to the query and so is
        // left running; the next query without a transaction of its own commits it.
        EXPECT_TRUE(database->InternalTransaction()->Active());
        database->QueryValue("select 1 from RDB$DATABASE", 0, nullptr);
        EXPECT_FALSE(database->InternalTransaction()->Active());
    }
}

TEST_F(QueriesTest, WithoutSynchronizeTimeNoOffsetIsMeasured)
{
    EXPECT_EQ(Database->ServerTimeOffset(), 0.0);
    // Connecting runs no query at all.
    TObjectPtr<TPrepareCounter> counter(new TPrepareCounter());
    auto database = NewConnection(*Dialect3, 3, false);
    // The logger is attached before Connect, otherwise a query run while connecting would go
    // unseen.
    database->SetSQLLogger(counter.get());
    database->Connect();
    EXPECT_EQ(std::vector<std::string>{}, counter->Prepared);
    EXPECT_EQ(database->ServerTimeOffset(), 0.0);
    EXPECT_FALSE(database->InternalTransaction()->Active());
    // Detached for the close and attached again before the second connect, so the counter sees
    // only what connecting prepares. It is still empty at this point, which is why the total below
    // is 1.
    database->SetSQLLogger(nullptr);

    // The same connection with the option runs one.
    database->Close();
    // The option is changed while the connection is closed, because the time is taken during
    // Connect.
    database->SetSynchronizeTime(true);
    database->SetSQLLogger(counter.get());
    database->Connect();
    EXPECT_EQ(1u, counter->Prepared.size());
    database->SetSQLLogger(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Generators

TEST_F(QueriesTest, GenIdStepsOnPlainAndQuotedNames)
{
    struct TName {
        int Dialect;
        const char* Generator;  // as passed
        const char* Stored;     // as SET GENERATOR names it
    };
    const TName names[] = {
        {3, "GEN_PLAIN", "GEN_PLAIN"},
        {3, "gen_lower", "\"gen_lower\""},  // dialect 3 quotes a lower-case name
        {1, "gen_plain", "GEN_PLAIN"},      // dialect 1 upper-cases it
    };
    struct TStep {
        int64_t Step;
        int64_t Expected;
    };
    // The steps run on one generator and add up: from 10, a step of 1 gives 11, 100 gives 111 and
    // -11 gives 100. Step 0 reads the value without moving it, and Gen_Id returns the value after
    // the step.
    const TStep steps[] = {{0, 10}, {1, 11}, {100, 111}, {-11, 100}, {0, 100}};

    for (const TName& name : names) {
        SCOPED_TRACE(name.Generator);
        TestDatabase& server = name.Dialect == 3 ? *Dialect3 : *Dialect1;
        // Generators are shared across the suite, so the value is put back to 10 for each name;
        // without this the expected numbers would depend on which tests ran earlier.
        server.Execute(std::string("SET GENERATOR ") + name.Stored + " TO 10");
        auto database = NewConnection(server, name.Dialect);
        database->Connect();
        for (const TStep& step : steps) {
            SCOPED_TRACE(step.Step);
            EXPECT_EQ(database->Gen_Id(name.Generator, step.Step, nullptr), step.Expected);
        }
        // A transaction started for the call is committed after it.
        EXPECT_FALSE(database->InternalTransaction()->Active());
    }
}

TEST_F(QueriesTest, GenIdPreparesItsStatementOnce)
{
    TObjectPtr<TPrepareCounter> counterOwned(new TPrepareCounter());
    TPrepareCounter& counter = *counterOwned;
    Database->SetSQLLogger(&counter);
    for (int i = 0; i < 3; ++i) Database->Gen_Id("GEN_PLAIN", 1, nullptr);
    // The step is part of the statement text and not a parameter, so repeated calls with the same
    // step share one prepared statement, while every new step value costs another prepare.
    EXPECT_EQ(counter.PrepareCount("gen_id(GEN_PLAIN, 1)"), 1);
    Database->Gen_Id("GEN_PLAIN", 2, nullptr);  // another text, another statement
    EXPECT_EQ(counter.PrepareCount("gen_id(GEN_PLAIN, 2)"), 1);
    // The counter dies with this test body but the connection lives on in the fixture, so it must
    // let go of the logger first.
    Database->SetSQLLogger(nullptr);
}

TEST_F(QueriesTest, GenIdRunsInTheFirstActiveTransactionAndLeavesItActive)
{
    auto transaction = NewTransaction(*Database);
    Database->SetDefaultTransaction(transaction.get());
    transaction->StartTransaction();
    const int64_t first = Database->Gen_Id("GEN_PLAIN", 1, nullptr);
    // Compared with the first result and not with a fixed number, because other tests move the
    // same generator.
    EXPECT_EQ(Database->Gen_Id("GEN_PLAIN", 1, nullptr), first + 1);
    EXPECT_TRUE(transaction->Active());
    // No transaction was passed, yet the internal one stayed idle: the call joined the transaction
    // that was already running, and so had no right to end it.
    EXPECT_FALSE(Database->InternalTransaction()->Active());
    transaction->Commit();
}

TEST_F(QueriesTest, FailedGenIdGivesItsStatementBack)
{
    // A dialect-3 lower-case name is quoted: no generator of that exact name exists.
    EXPECT_THROW(Database->Gen_Id("gen_plain", 1, nullptr), EQORInterBaseError);
    // The failed statement must go back to the pool on the error path too, or each failure would
    // leave one more marked as in use.
    EXPECT_EQ(CacheList()->GetCacheQueries(Database.get())->InUseCount(), 0);
    EXPECT_GT(Database->Gen_Id("GEN_PLAIN", 1, nullptr), 0);
}

TEST_F(QueriesTest, FailedGenIdLeavesTheTransactionAsItWas)
{
    // Started for the call: ended again, whether it was the internal or the caller's transaction.
    EXPECT_THROW(Database->Gen_Id("gen_plain", 1, nullptr), EQORInterBaseError);
    EXPECT_FALSE(Database->InternalTransaction()->Active());
    auto transaction = NewTransaction(*Database);
    // The caller's transaction was inactive, so the call has to start it. After the error it is
    // ended again, and the caller gets it back as it was.
    EXPECT_THROW(Database->Gen_Id("gen_plain", 1, transaction.get()), EQORInterBaseError);
    EXPECT_FALSE(transaction->Active());

    // Already active: kept active with its work.
    transaction->StartTransaction();
    // The inserted row is the evidence: if the failed call had rolled the transaction back and
    // started it anew, Active would still be true but row 70 would be gone.
    Database->QueryValues("insert into ITEMS (ID, NAME) values (:ID, 'pending')", 0, {Variant(70)}, transaction.get());
    EXPECT_THROW(Database->Gen_Id("gen_plain", 1, nullptr), EQORInterBaseError);
    EXPECT_TRUE(transaction->Active());
    EXPECT_EQ(Database->QueryValue("select NAME from ITEMS where ID = 70", 0, transaction.get()).AsString(), "pending");
    // Rolling back removes row 70, which keeps ITEMS at the two rows that a later count expects.
    transaction->RollBack();
}

// ---------------------------------------------------------------------------------------------
// Single-row queries

TEST_F(QueriesTest, QueryValuesReadsOneColumnOrTheWholeRow)
{
    const std::string byId = "select ID, NAME, NOTE from ITEMS where ID = :ID";
    const std::string withoutBlob = "select ID, NAME from ITEMS where ID = :ID";
    // The number is a zero-based column index, so 1 picks NAME and 2 picks NOTE; -1 asks for the
    // whole row as an array.
    EXPECT_EQ(Database->QueryValues(byId, 1, {Variant(1)}, nullptr).AsString(), "one");
    // A blob column answers its text; a null one the null value.
    EXPECT_EQ(Database->QueryValues(byId, 2, {Variant(1)}, nullptr).AsString(), "first note");
    EXPECT_TRUE(Database->QueryValues(byId, 2, {Variant(2)}, nullptr).IsNull());
    const Variant withBlob = Database->QueryValues(byId, -1, {Variant(1)}, nullptr);
    ASSERT_TRUE(withBlob.IsArray());
    EXPECT_EQ(VarArrayGet(withBlob, {2}).AsString(), "first note");
    // The internal transaction has already ended, so the array holds the blob's text itself and
    // does not depend on an open transaction.
    EXPECT_FALSE(Database->InternalTransaction()->Active());
    // No matching row and a null column both answer Null, so a caller who needs to tell them apart
    // must ask in another way, for example with count(*).
    EXPECT_TRUE(Database->QueryValues(byId, 1, {Variant(3)}, nullptr).IsNull());                // no row

    const Variant row = Database->QueryValues(withoutBlob, -1, {Variant(2)}, nullptr);
    ASSERT_TRUE(row.IsArray());
    // The second argument is the dimension, counted from 1, while the elements are counted from 0:
    // two columns give the bounds 0 and 1.
    EXPECT_EQ(VarArrayLowBound(row, 1), 0);
    EXPECT_EQ(VarArrayHighBound(row, 1), 1);
    EXPECT_EQ(VarArrayGet(row, {0}).AsInteger(), 2);
    EXPECT_EQ(VarArrayGet(row, {1}).AsString(), "two");

    // A statement without columns answers False.
    const Variant nothing = Database->QueryValues("update ITEMS set NAME = NAME where ID = :ID", 0, {Variant(1)}, nullptr);
    EXPECT_EQ(nothing.Type(), varBoolean);
    EXPECT_FALSE(nothing.AsBoolean());
    EXPECT_FALSE(Database->InternalTransaction()->Active());
}

TEST_F(QueriesTest, EmptyParameterValuesAreLeftUnset)
{
    const std::string text = "select count(*) from ITEMS where ID = :A or NAME = :B";
    // The first value is Empty, so the ID half of the condition matches nothing and just the row
    // named 'two' is counted. With A set to 1 both rows match.
    EXPECT_EQ(Database->QueryValues(text, 0, {Variant(), Variant("two")}, nullptr).AsInteger(), 1);
    EXPECT_EQ(Database->QueryValues(text, 0, {Variant(1), Variant("two")}, nullptr).AsInteger(), 2);
}

TEST_F(QueriesTest, RepeatedQueryWithParametersIsPreparedOnce)
{
    TObjectPtr<TPrepareCounter> counterOwned(new TPrepareCounter());
    TPrepareCounter& counter = *counterOwned;
    Database->SetSQLLogger(&counter);
    const std::string text = "select NAME from ITEMS where ID = :ID";
    EXPECT_EQ(Database->QueryValues(text, 0, {Variant(1)}, nullptr).AsString(), "one");
    // Leading spaces and a trailing line break must not make this a different statement: the text
    // is trimmed before the pool is searched, so the second call reuses the first one's statement.
    EXPECT_EQ(Database->QueryValues("  " + text + "\r\n", 0, {Variant(2)}, nullptr).AsString(), "two");
    // The server is sent the text with "?" in place of the parameter name.
    EXPECT_EQ(counter.PrepareCount("select NAME from ITEMS where ID = ?"), 1);
    Database->SetSQLLogger(nullptr);
}

TEST_F(QueriesTest, QueryValueWithoutTransactionCommitsItsOwnWork)
{
    Database->QueryValues("insert into ITEMS (ID, NAME) values (:ID, 'committed')", 0, {Variant(50)}, nullptr);
    EXPECT_FALSE(Database->InternalTransaction()->Active());
    // The row is read over a second connection, which can see it only once it is committed; the
    // first connection could see its own uncommitted work and would prove nothing.
    auto other = NewConnection(*Dialect3, 3);
    other->Connect();
    EXPECT_EQ(other->QueryValue("select NAME from ITEMS where ID = 50", 0, nullptr).AsString(), "committed");
    // The insert was really committed, so it has to be deleted to leave ITEMS as the other tests
    // expect.
    Database->QueryValues("delete from ITEMS where ID = :ID", 0, {Variant(50)}, nullptr);
}

TEST_F(QueriesTest, FailingQueryValueLeavesTheCallersTransactionAsItWas)
{
    struct TCase {
        const char* What;
        bool ActiveBefore;
        bool Fails;
        bool ActiveAfter;
    };
    // The rule is that a failure restores the state found: an active transaction stays active and
    // one started for the call is ended. After a success, a transaction started for the caller is
    // left running, so the caller must commit it or roll it back.
    const TCase cases[] = {
        {"active, failing", true, true, true},
        {"inactive, failing", false, true, false},
        {"active, succeeding", true, false, true},
        {"inactive, succeeding", false, false, true},  // started for the caller, not committed
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        auto transaction = NewTransaction(*Database);
        if (c.ActiveBefore) {
            transaction->StartTransaction();
            Database->QueryValues("insert into ITEMS (ID, NAME) values (:ID, 'pending')", 0, {Variant(60)},
                                  transaction.get());
        }
        // A duplicate key fails at execute.
        const std::string insert = "insert into ITEMS (ID, NAME) values (:ID, 'again')";
        // Key 1 is in the table from the start and violates the primary key; 61 is free and
        // inserts normally.
        const int id = c.Fails ? 1 : 61;
        // The macro may stand in an if and else without braces, because Google Test guards its
        // macros against capturing the else.
        if (c.Fails)
            EXPECT_THROW(Database->QueryValues(insert, 0, {Variant(id)}, transaction.get()), EQORInterBaseError);
        else
            Database->QueryValues(insert, 0, {Variant(id)}, transaction.get());
        EXPECT_EQ(transaction->Active(), c.ActiveAfter);
        if (c.ActiveBefore) {
            // The caller's uncommitted row survived the failure.
            EXPECT_EQ(Database->QueryValue("select NAME from ITEMS where ID = 60", 0, transaction.get()).AsString(),
                      "pending");
        }
        // Drops rows 60 and 61 before the next pass, which inserts the same keys again. The
        // failing case that began inactive has already been ended.
        if (transaction->Active()) transaction->RollBack();
    }
    // Back to the two rows of the schema, so none of the four cases committed anything.
    EXPECT_EQ(Database->QueryValue("select count(*) from ITEMS", 0, nullptr).AsInteger(), 2);
}

TEST_F(QueriesTest, FailingQueryWithoutTransactionRollsBackTheInternalOne)
{
    EXPECT_THROW(Database->QueryValues("insert into ITEMS (ID) values (:ID)", 0, {Variant(1)}, nullptr),
                 EQORInterBaseError);
    EXPECT_FALSE(Database->InternalTransaction()->Active());
    // Besides ending its transaction, the failed query has released its pooled statement.
    EXPECT_EQ(CacheList()->GetCacheQueries(Database.get())->InUseCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// The pool under the connection

TEST_F(QueriesTest, TwoStatementsOfOneTextRunAtOnce)
{
    auto transaction = NewTransaction(*Database);
    transaction->StartTransaction();
    const std::string text = "select ID from ITEMS order by ID";
    TQORQuery* first = AcquirePooledQuery(transaction.get(), text);
    TQORQuery* second = AcquirePooledQuery(transaction.get(), text);
    // Both are held at once, so the pool must hand out two objects for one text. With a shared
    // one, the two cursors would disturb each other and it would be released twice.
    ASSERT_NE(first, second);
    first->ExecQuery();
    second->ExecQuery();
    // ExecQuery already stands on the first row, so one Next brings this cursor to ID 2 while the
    // other stays on ID 1.
    first->Next();
    EXPECT_EQ(first->FieldByName("ID")->GetAsInteger(), 2);
    EXPECT_EQ(second->FieldByName("ID")->GetAsInteger(), 1);
    ReleasePooledQuery(first);
    ReleasePooledQuery(second);
    EXPECT_EQ(CacheList()->GetCacheQueries(Database.get())->InUseCount(), 0);
    transaction->Commit();
}

TEST_F(QueriesTest, StatementLeftOpenIsHandedOutClosedAndStillPrepared)
{
    TObjectPtr<TPrepareCounter> counterOwned(new TPrepareCounter());
    TPrepareCounter& counter = *counterOwned;
    Database->SetSQLLogger(&counter);
    auto transaction = NewTransaction(*Database);
    transaction->StartTransaction();
    const std::string text = "select NAME from ITEMS order by ID";
    TQORQuery* query = AcquirePooledQuery(transaction.get(), text);
    query->ExecQuery();
    // Makes sure that the statement really goes back with an open cursor; otherwise the check for
    // a closed one below would show nothing.
    ASSERT_TRUE(query->Open());
    ReleasePooledQuery(query);

    TQORQuery* again = AcquirePooledQuery(transaction.get(), text);
    // Getting the same object back shows that the pool looks for an idle statement with this text
    // before it makes a new one.
    EXPECT_EQ(again, query);
    EXPECT_FALSE(again->Open());
    EXPECT_TRUE(again->Prepared());
    again->ExecQuery();
    // The query runs afresh from the first row and does not carry on from the cursor left open
    // earlier.
    EXPECT_EQ(again->FieldByName("NAME")->GetAsString(), "one");
    ReleasePooledQuery(again);
    EXPECT_EQ(counter.PrepareCount(text), 1);
    transaction->Commit();
    Database->SetSQLLogger(nullptr);
}

TEST_F(QueriesTest, DestroyedConnectionFreesItsPool)
{
    TObjectPtr<TFreeWatcher> watcherOwned(new TFreeWatcher());
    TFreeWatcher& watcher = *watcherOwned;
    Database->Gen_Id("GEN_PLAIN", 1, nullptr);  // leaves an idle, prepared statement
    auto transaction = NewTransaction(*Database);
    transaction->StartTransaction();
    // Deliberately never released: the connection has to clean up a statement that is still in use
    // as well as an idle one.
    TQORQuery* busy = AcquirePooledQuery(transaction.get(), "select ID from ITEMS");
    busy->ExecQuery();  // in use, with an open cursor
    TCacheQueries* pool = CacheList()->GetCacheQueries(Database.get());
    // The generator's statement is idle and the select is not counted, so both kinds are present
    // when the connection goes.
    EXPECT_EQ(pool->IdleCount(), 1);
    watcher.Watch(pool);
    watcher.Watch(busy);
    // Other connections may have pools of their own, so the count is compared with the one before
    // and not with zero.
    const int pools = CacheList()->Count();

    Database.reset();
    // From here on the two pointers serve only as addresses to ask the watcher about; they must
    // not be dereferenced.
    EXPECT_TRUE(watcher.Freed(pool));
    EXPECT_TRUE(watcher.Freed(busy));
    EXPECT_EQ(CacheList()->Count(), pools - 1);
}
