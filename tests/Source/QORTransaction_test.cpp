// Transactions and the SQL-object link against the private test server: start and the four ends
// over one and two connections, their states, handlers and link events, the logger and trace texts,
// lost connections and the idle time-out.
#include "QORDatabase.h"

#include <ibase.h>

#include <cstring>
#if defined(__i386__) || defined(__x86_64__)
#include <fpu_control.h>
#endif
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EventLoop.h"
#include "Filer.h"
#include "QORQuery.h"
#include "TestHelpers.h"
#include "TestServer.h"
#include "pQOREventLists.h"
#include "qor.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Helpers

// Runs a statement in the transaction of a connection, through the client's handles.
void ExecuteIn(TQORDatabase& Database, TQORTransaction& Transaction, const std::string& SQL)
{
    // A length of 0 tells the client library that the text ends at its NUL byte, and 3 is the SQL
    // dialect. FAIL() returns from this helper only: the test is marked as failed, but the calling
    // test goes on with its next line.
    ISC_STATUS_ARRAY status{};
    if (isc_dsql_execute_immediate(status, Database.Handle(), Transaction.Handle(), 0, SQL.c_str(), 3, nullptr))
        FAIL() << SQL << ": " << StatusText(status);
}

// The single integer a statement answers, read in a transaction of its own.
int64_t QueryInteger(TQORDatabase& Database, const std::string& SQL)
{
    // The checks are EXPECT ones because a fatal assertion can't be used in a function that
    // returns a value. A failed statement is recorded as a test failure, and the start value of 0
    // is what the caller is meant to get then.
    ISC_STATUS_ARRAY status{};
    isc_tr_handle transaction = 0;
    // One connection and no parameter buffer, so this transaction runs with the server's defaults.
    // As a separate snapshot it sees what others have committed, never the open work of the
    // transaction under test.
    EXPECT_EQ(0, isc_start_transaction(status, &transaction, 1, Database.Handle(), 0, nullptr)) << StatusText(status);
    XSQLDA out{};
    int64_t value = 0;
    short null = 0;
    out.version = SQLDA_VERSION1;
    out.sqln = out.sqld = 1;
    // The added 1 marks the column as nullable, which is why sqlind must point at an indicator.
    // The server converts the answer to the 64-bit type named here, so an integer column of
    // another width also fits.
    out.sqlvar[0].sqltype = SQL_INT64 + 1;
    out.sqlvar[0].sqllen = sizeof value;
    out.sqlvar[0].sqldata = reinterpret_cast<char*>(&value);
    out.sqlvar[0].sqlind = &null;
    EXPECT_EQ(0, isc_dsql_exec_immed2(status, Database.Handle(), &transaction, 0, SQL.c_str(), 3, nullptr, &out))
        << SQL << ": " << StatusText(status);
    isc_commit_transaction(status, &transaction);
    return value;
}

// Counts from outside the transaction under test. A row inserted there but not yet committed is
// not in the number, so the tests use this to tell kept work from discarded work.
int64_t RowCount(TQORDatabase& Database) { return QueryInteger(Database, "select count(*) from T"); }

// Records the handlers that ran, and the transaction's state each saw.
class TEventRecorder : public TComponent {
public:
    TEventRecorder() : TComponent(nullptr) {}

    // The A and B variants differ only in the name they write, so that the order of entries in
    // Calls shows the order in which two handlers of one kind ran.
    void NotifyA(TObject*) { Calls.push_back("A"); }
    void NotifyB(TObject*) { Calls.push_back("B"); }
    void EndA(TQORTransaction* Transaction, TTransactionAction, bool) { Record("A", Transaction); }
    void EndB(TQORTransaction* Transaction, TTransactionAction, bool) { Record("B", Transaction); }

    std::vector<std::string> Calls;
    // Filled by the end handlers only; the notify handlers add to Calls alone, so the two vectors
    // match entry for entry only when no notify handler is registered.
    std::vector<TTransactionState> States;

private:
    // Runs inside the transaction's own call of its handler, so State() gives the state in the
    // middle of the ending, such as tsDoCommit, and not the one that is left afterwards.
    void Record(const char* Name, TQORTransaction* Transaction)
    {
        Calls.push_back(Name);
        States.push_back(Transaction->State());
    }
};

// A statement-like object that registers through a link and writes down what it hears.
class TLinkedObject : public TComponent {
public:
    // Heard is kept by reference and may be shared by several objects, which puts their events
    // into one common order. The vector must outlive them, because events also arrive while
    // connections and transactions are being freed.
    explicit TLinkedObject(const std::string& Name, std::vector<std::string>& Heard) : TComponent(nullptr), FHeard(Heard)
    {
        SetName(Name);
        Link.reset(new TQORBase(this));
        Hear(Link->OnDatabaseConnecting, "DatabaseConnecting");
        Hear(Link->OnDatabaseConnected, "DatabaseConnected");
        Hear(Link->OnDatabaseDisconnecting, "DatabaseDisconnecting");
        Hear(Link->OnDatabaseDisconnected, "DatabaseDisconnected");
        Hear(Link->OnDatabaseFree, "DatabaseFree");
        Hear(Link->OnTransactionStarting, "TransactionStarting");
        Hear(Link->OnTransactionStarted, "TransactionStarted");
        Hear(Link->OnTransactionEnding, "TransactionEnding");
        Hear(Link->OnTransactionEnded, "TransactionEnded");
        Hear(Link->OnTransactionFree, "TransactionFree");
    }

    // As a member, the link is destroyed before the TComponent base, so the name its handlers read
    // is still there while the link unregisters.
    TObjectPtr<TQORBase> Link;

private:
    // The handler holds this, so the object must stay at its address; the tests therefore keep it
    // behind a pointer. What is copied into the handler, while the name is read when the event
    // comes, giving entries such as "Q1.TransactionStarted". The sender has to be the link itself,
    // not the connection or transaction behind it.
    void Hear(TNotifyEvent& Event, const std::string& What)
    {
        Event = [this, What](TObject* Sender) {
            EXPECT_EQ(Link.get(), Sender);
            FHeard.push_back(Name() + "." + What);
        };
    }

    std::vector<std::string>& FHeard;
};

// Returns an open connection that the caller owns. Tests that use two connections give them
// different names, since the default would name both alike.
TObjectPtr<TQORDatabase> Connect(TestDatabase& Server, const std::string& Name = "DB")
{
    TObjectPtr<TQORDatabase> database = NewConnection(Server.ConnectString());
    database->SetName(Name);
    database->Connect();
    return database;
}

// Returns a transaction that is set up but not started, and already listed by the given
// connection. It has no owner component, so the returned pointer alone frees it. With nowait, a
// lock conflict comes back as an error at once instead of holding up the test run.
TObjectPtr<TQORTransaction> NewTransaction(TQORDatabase* Database)
{
    TObjectPtr<TQORTransaction> transaction(new TQORTransaction(nullptr));
    transaction->SetName("TR");
    for (const char* line : {"write", "nowait", "read_committed", "rec_version"})
        transaction->TRParams()->Add(line);
    transaction->SetDefaultDatabase(Database);
    return transaction;
}

// Both databases are created once and shared by all tests of the suite; only the rows of T are
// reset between tests. A test that changed anything else in them would be felt by those that
// follow.
class TransactionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        First = new TestDatabase("tr_first");
        Second = new TestDatabase("tr_second");
        for (TestDatabase* database : {First, Second}) database->Execute("create table T (ID integer)");
    }
    static void TearDownTestSuite()
    {
        delete First;
        delete Second;
        First = Second = nullptr;
    }

    void SetUp() override
    {
        // The rows are cleared before each test and not after it, so whatever a failed test left
        // behind can't change the counts of the next one.
        for (TestDatabase* database : {First, Second}) database->Execute("delete from T");
    }

    // Static because SetUpTestSuite runs before there is any fixture object, and each test gets a
    // new one.
    static TestDatabase* First;
    static TestDatabase* Second;
};

TestDatabase* TransactionTest::First = nullptr;
TestDatabase* TransactionTest::Second = nullptr;

// ---------------------------------------------------------------------------------------------
// Start and end

TEST_F(TransactionTest, CommitKeepsAndRollbackDiscardsTheWork)
{
    auto database = Connect(*First);
    auto transaction = NewTransaction(database.get());
    EXPECT_EQ(tsClosed, transaction->State());

    transaction->StartTransaction();
    EXPECT_TRUE(transaction->Active());
    EXPECT_EQ(tsActive, transaction->State());
    EXPECT_GT(transaction->GetTransactionID(), 0);
    ExecuteIn(*database, *transaction, "insert into T values (1)");
    transaction->Commit();
    EXPECT_FALSE(transaction->Active());
    EXPECT_EQ(tsClosed, transaction->State());
    // A closed transaction answers 0, so an ID above 0 is found only while it runs.
    EXPECT_EQ(0, transaction->GetTransactionID());
    EXPECT_EQ(1, RowCount(*database));

    // SetActive is the second way in and out: true starts the transaction as StartTransaction
    // does, and false ends it without keeping the work.
    transaction->SetActive(true);
    ExecuteIn(*database, *transaction, "insert into T values (2)");
    transaction->SetActive(false);  // rolls back
    EXPECT_EQ(tsClosed, transaction->State());
    // Still the one row from the first half; a commit on SetActive(false) would have made it 2.
    EXPECT_EQ(1, RowCount(*database));
}

#if defined(__i386__) || defined(__x86_64__)
// The x87 control word holds the precision and rounding of the floating-point unit for the running
// thread. The test disturbs it, makes a client call and expects the program default afterwards,
// not the disturbed value that was in force when the call began.
TEST_F(TransactionTest, ClientCallsLeaveTheProgramsDefaultControlWord)
{
    auto database = Connect(*First);
    auto transaction = NewTransaction(database.get());
    fpu_control_t saved;
    _FPU_GETCW(saved);
    // Double precision, rounding toward zero: changed, e.g. by a library called in between.
    fpu_control_t changed = (_FPU_DEFAULT & ~_FPU_EXTENDED) | _FPU_DOUBLE | _FPU_RC_ZERO;
    // With the header's usual values this turns 0x037F into 0x0E7F: the precision bits go from
    // extended (0x300) to double (0x200), and the rounding bits 0xC00 are added. Two fields differ
    // from the default, so a call that put back only one of them would fail the test.
    _FPU_SETCW(changed);
    transaction->StartTransaction();
    fpu_control_t after;
    // Read directly after the start, so that the value comes from that call and not from the
    // commit or a test macro.
    _FPU_GETCW(after);
    transaction->Commit();
    // The word found at the beginning goes back before the comparison, so neither the test
    // framework nor later tests run with the changed rounding.
    _FPU_SETCW(saved);
    EXPECT_EQ(_FPU_DEFAULT, after);
}
#endif

TEST_F(TransactionTest, RetainingEndsKeepTheHandleAndTakeANewID)
{
    auto database = Connect(*First);
    auto transaction = NewTransaction(database.get());
    transaction->StartTransaction();
    // Handle() gives a pointer to the transaction's own handle. The value is copied here because
    // comparing the pointers later would say nothing about whether the handle had changed.
    const isc_tr_handle handle = *transaction->Handle();
    const int64_t firstID = transaction->GetTransactionID();

    ExecuteIn(*database, *transaction, "insert into T values (1)");
    transaction->CommitRetaining();
    EXPECT_TRUE(transaction->Active());
    EXPECT_EQ(tsActive, transaction->State());
    EXPECT_EQ(handle, *transaction->Handle());
    const int64_t secondID = transaction->GetTransactionID();
    EXPECT_GT(secondID, firstID);
    // The outside count already sees the row while the transaction is still running, so the
    // retaining commit really wrote the work and did not just put it off until the final commit.
    EXPECT_EQ(1, RowCount(*database));

    ExecuteIn(*database, *transaction, "insert into T values (2)");
    transaction->RollbackRetaining();
    EXPECT_TRUE(transaction->Active());
    EXPECT_EQ(handle, *transaction->Handle());
    // A retaining rollback opens a new server transaction under the old handle just as a retaining
    // commit does, so the ID has to grow a second time.
    EXPECT_GT(transaction->GetTransactionID(), secondID);
    transaction->Commit();
    // Row 2 was discarded by the retaining rollback; the commit that follows has nothing of it
    // left to keep, so the count stays at 1.
    EXPECT_EQ(1, RowCount(*database));
}

TEST_F(TransactionTest, OneTransactionSpansTwoConnections)
{
    auto first = Connect(*First, "DB1");
    auto second = Connect(*Second, "DB2");
    auto transaction = NewTransaction(first.get());
    // The result is the position in the transaction's list. The default database took position 0
    // in NewTransaction, so the second connection gets 1, and adding it again answers the same
    // position instead of making a new entry.
    EXPECT_EQ(1, transaction->AddDatabase(second.get()));
    EXPECT_EQ(1, transaction->AddDatabase(second.get()));  // listed once
    EXPECT_EQ(2, transaction->DatabaseCount());
    // The listing goes both ways: the connection must know the transaction too, because it has to
    // end it when it disconnects.
    EXPECT_GE(second->IndexOfTransaction(transaction.get()), 0);

    transaction->StartTransaction();
    ExecuteIn(*first, *transaction, "insert into T values (1)");
    ExecuteIn(*second, *transaction, "insert into T values (2)");
    transaction->Commit();
    // One Commit call has to reach both databases. Each count is read over its own connection, so
    // a commit that covered only the first would show as 0 in the second.
    EXPECT_EQ(1, RowCount(*first));
    EXPECT_EQ(1, RowCount(*second));

    transaction->StartTransaction();
    ExecuteIn(*second, *transaction, "insert into T values (3)");
    transaction->RollBack();
    EXPECT_EQ(1, RowCount(*second));

    // A connection that goes first leaves the transaction's list.
    second.reset();
    EXPECT_EQ(1, transaction->DatabaseCount());
    // The transaction must still start with the connection that is left; a stale entry for the
    // freed one would be handed to the client library here.
    transaction->StartTransaction();
    transaction->Commit();
}

// The server's monitoring table is asked about the transaction it is running, so the test checks
// the parameters that arrived and not just the lines that were set.
TEST_F(TransactionTest, EmptyParameterLinesStartWithTheServersDefaults)
{
    auto database = Connect(*First);
    auto transaction = NewTransaction(database.get());
    // What the server says of the running transaction: isolation, lock wait and read-only.
    auto serverView = [&] {
        // The query runs inside the transaction under test, because CURRENT_TRANSACTION has to
        // name that very transaction. The values are copied into a vector before the query object
        // goes.
        TObjectPtr<TQORQuery> query(new TQORQuery(nullptr));
        query->SetDatabase(database.get());
        query->SetTransaction(transaction.get());
        query->SQL()->SetText("select MON$ISOLATION_MODE, MON$LOCK_TIMEOUT, MON$READ_ONLY from MON$TRANSACTIONS "
                              "where MON$TRANSACTION_ID = CURRENT_TRANSACTION");
        query->ExecQuery();
        return std::vector<int>{query->Fields(0)->GetAsInteger(), query->Fields(1)->GetAsInteger(),
                                query->Fields(2)->GetAsInteger()};
    };
    transaction->TRParams()->SetText("read\r\nnowait\r\nread_committed\r\nrec_version");
    transaction->StartTransaction();
    // In the order of the select list: 2 for read_committed with rec_version, 0 for nowait, 1 for
    // read. All three differ from the defaults checked below, so a parameter buffer left over from
    // this start would be noticed there.
    EXPECT_EQ((std::vector<int>{2, 0, 1}), serverView());
    transaction->Commit();

    // No lines: an empty parameter buffer, so the server's defaults (snapshot, wait, read-write).
    transaction->TRParams()->Clear();
    transaction->StartTransaction();
    EXPECT_TRUE(transaction->Active());
    EXPECT_EQ((std::vector<int>{1, -1, 0}), serverView());
    transaction->Commit();
}

TEST_F(TransactionTest, RefusesWhatNeedsAnotherState)
{
    auto database = Connect(*First);
    // Built by hand and not by NewTransaction, because the first checks need a transaction that
    // lists no connection at all.
    TObjectPtr<TQORTransaction> transaction(new TQORTransaction(nullptr));
    transaction->SetName("TR");

    auto noDatabases = CaptureError<EQORClientError>([&] { transaction->StartTransaction(); });
    EXPECT_EQ(18, noDatabases.ErrorCode());
    EXPECT_NE(std::string::npos, noDatabases.Message().find("TR :No databases are listed in transaction component."));
    auto notActive = CaptureError<EQORClientError>([&] { transaction->Commit(); });
    EXPECT_EQ(15, notActive.ErrorCode());
    EXPECT_NE(std::string::npos, notActive.Message().find("TR :Transaction is not active."));
    // A null connection is turned down with -1 and without an exception, unlike the refusals
    // around it.
    EXPECT_EQ(-1, transaction->AddDatabase(nullptr));

    transaction->SetDefaultDatabase(database.get());
    transaction->StartTransaction();
    // Three calls that are allowed only on a closed transaction: a second start, a change of
    // connection and a change of parameters. Each has to raise the same error while the
    // transaction runs.
    for (auto action : std::vector<std::function<void()>>{
             [&] { transaction->StartTransaction(); },
             [&] { transaction->SetDefaultDatabase(nullptr); },
             [&] { transaction->TRParams()->Add("read"); },
         }) {
        auto active = CaptureError<EQORClientError>(action);
        EXPECT_EQ(16, active.ErrorCode());
        EXPECT_NE(std::string::npos, active.Message().find("TR :Transaction is active."));
    }
    // The refused calls must leave nothing behind. The connection is unchanged, and the line
    // offered to TRParams is not in the list, which was empty from the start because
    // NewTransaction did not fill it.
    EXPECT_EQ(database.get(), transaction->DefaultDatabase());
    EXPECT_EQ(0, transaction->TRParams()->Count());
    transaction->Commit();

    // This connection is never opened; its library name alone makes it unfit to share a
    // transaction with the first. One start covers all listed connections through one client
    // library, so the names have to agree.
    TObjectPtr<TQORDatabase> other(new TQORDatabase(nullptr));
    other->SetLibraryName("libotherclient.so");
    auto mixed = CaptureError<Exception>([&] { transaction->AddDatabase(other.get()); });
    EXPECT_EQ("TR.\r\nTransaction can't work with different client library.", mixed.Message());
    EXPECT_EQ(1, transaction->DatabaseCount());
    // The refusal comes before either side has listed the other: the transaction still counts one
    // connection and the second knows of no transaction.
    EXPECT_EQ(-1, other->IndexOfTransaction(transaction.get()));

    database->Close();
    // The transaction still lists its connection, so this is not the empty-list error 18 from
    // above but one of its own, 12, for a connection that is listed and closed.
    auto closed = CaptureError<EQORClientError>([&] { transaction->StartTransaction(); });
    EXPECT_EQ(12, closed.ErrorCode());
}

// The end of a transaction in every action, with and without Force: the state the before-end and
// after-end handlers see, and what is left afterwards.
TEST_F(TransactionTest, EndingPassesThroughItsStates)
{
    struct TCase {
        TTransactionAction Action;
        // The state expected inside the handlers, before the transaction settles at tsActive or
        // tsClosed.
        TTransactionState During;
        bool ActiveAfter;
    };
    const std::vector<TCase> cases = {
        {TARollback, tsDoRollback, false},
        {TARollbackRetaining, tsDoRollbackRetaining, true},
        {TACommit, tsDoCommit, false},
        {TACommitRetaining, tsDoCommitRetaining, true},
    };
    auto database = Connect(*First);
    for (bool force : {false, true}) {
        for (const TCase& test : cases) {
            SCOPED_TRACE(std::to_string(test.Action) + (force ? " forced" : ""));
            auto transaction = NewTransaction(database.get());
            TObjectPtr<TEventRecorder> recorderOwned(new TEventRecorder());
            TEventRecorder& recorder = *recorderOwned;
            // Kind 2 runs before the end and kind 3 after it, so every case should leave two
            // entries in the recorder.
            transaction->AddEndEvent(2, TEndTrEvent(&recorder, &TEventRecorder::EndA));
            transaction->AddEndEvent(3, TEndTrEvent(&recorder, &TEventRecorder::EndB));
            transaction->StartTransaction();
            transaction->EndTransaction(test.Action, force);
            // The same state twice: the after-end handlers run while the transaction still shows
            // the action in progress, and only then does it settle. A handler that asks State()
            // can therefore tell a commit from a rollback, but not yet whether the transaction is
            // closed.
            EXPECT_EQ((std::vector<TTransactionState>{test.During, test.During}), recorder.States);
            EXPECT_EQ(test.ActiveAfter, transaction->Active());
            EXPECT_EQ(test.ActiveAfter ? tsActive : tsClosed, transaction->State());
            // The retaining actions leave the transaction running. It is rolled back here, after
            // the checks, so its destruction has nothing left to end.
            if (transaction->Active()) transaction->RollBack();
        }
    }
}

// A transaction whose connection the server has dropped.
class TLostTransaction {
public:
    explicit TLostTransaction(TestDatabase& Server) : Database(Connect(Server))
    {
        Transaction = NewTransaction(Database.get());
        Transaction->StartTransaction();
        // Deleting a row of MON$ATTACHMENTS is the server's way of cutting off a connection. The
        // client objects hear nothing of it: both still count as active and connected until their
        // next call fails, and that is the situation the tests need.
        Server.Execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " +
                       std::to_string(AttachmentID(*Database)));
    }
    // An exception that left a destructor would end the program, so the forced forms are used
    // here; a plain RollBack raises on a lost connection. The pointer is tested first because a
    // test may have released the transaction.
    ~TLostTransaction()
    {
        if (Transaction && Transaction->Active()) Transaction->EndTransaction(TARollback, true);
        if (Database->Connected()) Database->ForceClose();
    }

    // The order of declaration matters: the connection is opened before the transaction that needs
    // it, and it is destroyed after it.
    TObjectPtr<TQORDatabase> Database;
    TObjectPtr<TQORTransaction> Transaction;
};

TEST_F(TransactionTest, UnconfirmedCommitIsAnErrorAndLeavesRollbackPossible)
{
    TLostTransaction lost(*First);
    auto error = CaptureError<EQORInterBaseError>([&] { lost.Transaction->Commit(); });
    // The error names the transaction as its sender, and the server's own code is passed on, so a
    // handler can tell which transaction failed and why.
    EXPECT_EQ(lost.Transaction.get(), error.Sender());
    EXPECT_NE(0, error.ServerErrorCode());
    // A commit without an answer must not close the transaction quietly, or the caller would take
    // the work for saved. It goes back from tsDoCommit to tsActive and leaves the decision to the
    // caller.
    EXPECT_TRUE(lost.Transaction->Active());
    EXPECT_EQ(tsActive, lost.Transaction->State());

    // The caller can still end it; by force it ends whatever the server says.
    EXPECT_THROW(lost.Transaction->RollBack(), EQORInterBaseError);
    EXPECT_EQ(tsActive, lost.Transaction->State());
    lost.Transaction->EndTransaction(TARollback, true);
    EXPECT_FALSE(lost.Transaction->Active());
    EXPECT_EQ(tsClosed, lost.Transaction->State());
}

// Force decides whether the transaction is closed, not whether the failure is told. A hard end
// closes it in any case, and a failed commit is still raised; a retaining end has to go on with a
// running transaction, which a lost connection can't give, so it raises and stays active.
TEST_F(TransactionTest, ForcedEndsOfALostTransaction)
{
    struct TCase {
        const char* What;
        TTransactionAction Action;
        bool Raises;
        bool ActiveAfter;
    };
    const std::vector<TCase> cases = {
        {"forced commit is reported as failed", TACommit, true, false},
        {"forced rollback ends quietly", TARollback, false, false},
        {"retaining commit raises even forced", TACommitRetaining, true, true},
        {"retaining rollback raises even forced", TARollbackRetaining, true, true},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.What);
        TLostTransaction lost(*First);
        TObjectPtr<TEventRecorder> recorderOwned(new TEventRecorder());
        TEventRecorder& recorder = *recorderOwned;
        lost.Transaction->AddEndEvent(3, TEndTrEvent(&recorder, &TEventRecorder::EndA));
        if (test.Raises)
            EXPECT_THROW(lost.Transaction->EndTransaction(test.Action, true), EQORInterBaseError);
        else
            lost.Transaction->EndTransaction(test.Action, true);
        EXPECT_EQ(test.ActiveAfter, lost.Transaction->Active());
        EXPECT_EQ(test.ActiveAfter ? tsActive : tsClosed, lost.Transaction->State());
        // After-end handlers hear a hard end (cursors must close), not a failed retaining one.
        EXPECT_EQ(test.ActiveAfter ? 0u : 1u, recorder.Calls.size());
    }
}

TEST_F(TransactionTest, DisconnectEndsTransactionsHardByTheirTimeoutAction)
{
    // RowsKept is what is left of the one row inserted in each round, 1 for the committing actions
    // and 0 for those that roll back.
    struct TCase {
        TTransactionAction TimeoutAction;
        int64_t RowsKept;
    };
    for (const TCase& test : std::vector<TCase>{{TARollback, 0}, {TARollbackRetaining, 0}, {TACommit, 1},
                                                  {TACommitRetaining, 1}}) {
        SCOPED_TRACE(test.TimeoutAction);
        // SetUp runs once for the whole test and not once for each round, so the row of an earlier
        // round has to be cleared here.
        First->Execute("delete from T");
        auto database = Connect(*First);
        auto transaction = NewTransaction(database.get());
        transaction->SetTimeoutAction(test.TimeoutAction);
        transaction->StartTransaction();
        ExecuteIn(*database, *transaction, "insert into T values (1)");
        database->Close();
        // No transaction can outlive its connection, so the retaining actions become their hard
        // forms: TACommitRetaining keeps the row, yet the transaction is closed just as with
        // TACommit.
        EXPECT_FALSE(transaction->Active());
        EXPECT_EQ(tsClosed, transaction->State());
        // The connection must be open again before the rows can be counted through it. The count
        // then also shows that the commit took place before the detach.
        database->Connect();
        EXPECT_EQ(test.RowsKept, RowCount(*database));
    }
}

TEST_F(TransactionTest, DestroyedActiveTransactionEndsByItsTimeoutAction)
{
    auto database = Connect(*First);
    auto transaction = NewTransaction(database.get());
    // A retaining action is chosen on purpose: a transaction that is being freed can't go on, so
    // only the commit half of it can apply, and the row is kept.
    transaction->SetTimeoutAction(TACommitRetaining);
    transaction->StartTransaction();
    ExecuteIn(*database, *transaction, "insert into T values (1)");
    transaction.reset();
    EXPECT_EQ(1, RowCount(*database));
    EXPECT_EQ(nullptr, database->FirstActiveTransaction());
}

TEST_F(TransactionTest, CloseOfALostConnectionReportsTheUnconfirmedCommit)
{
    TLostTransaction lost(*First);
    lost.Transaction->SetTimeoutAction(TACommit);
    // The disconnect ends the transaction by force; the commit it tried is not passed off as done.
    EXPECT_THROW(lost.Database->Close(), EQORInterBaseError);
    // The transaction is closed although the call raised, while the connection stays open. The
    // exception broke off the disconnect after the transaction had ended.
    EXPECT_FALSE(lost.Transaction->Active());
    EXPECT_EQ(tsClosed, lost.Transaction->State());
    EXPECT_TRUE(lost.Database->Connected());
    // The second attempt finds no active transaction and so no commit to report; this time the
    // lost connection closes without an error.
    lost.Database->Close();
    EXPECT_FALSE(lost.Database->Connected());
}

TEST_F(TransactionTest, FreeingALostCommittingTransactionReportsTheCommit)
{
    TLostTransaction lost(*First);
    lost.Transaction->SetTimeoutAction(TACommit);
    // The pointer gives up the object first, because Free() destroys it even when it raises. Left
    // in place, the pointer would free it a second time in the destructor of the helper.
    TQORTransaction* transaction = lost.Transaction.release();
    EXPECT_THROW(transaction->Free(), EQORInterBaseError);
    // Gone all the same: its connection no longer lists it.
    EXPECT_EQ(-1, lost.Database->IndexOfTransaction(transaction));
    EXPECT_EQ(nullptr, lost.Database->FirstActiveTransaction());
}

TEST_F(TransactionTest, FreedSlotsOfTheConnectionsListAreReused)
{
    auto database = Connect(*First);
    auto gone = NewTransaction(database.get());
    auto kept = NewTransaction(database.get());
    const int goneIndex = database->IndexOfTransaction(gone.get());
    // Taken as a starting value and compared later, so the test does not depend on how many slots
    // the connection has in all.
    const int count = database->TransactionCount();
    kept->StartTransaction();

    gone.reset();
    // Freeing a transaction empties its slot but does not shorten the list, so the others keep
    // their index. Code that walks Transactions(i) up to TransactionCount() has to expect null
    // entries.
    EXPECT_EQ(count, database->TransactionCount());
    EXPECT_EQ(nullptr, database->Transactions(goneIndex));
    EXPECT_EQ(1, database->ActiveTransactionCount());
    EXPECT_EQ(kept.get(), database->FirstActiveTransaction());

    auto next = NewTransaction(database.get());
    // The new transaction goes into the empty slot, so the list does not grow with each
    // transaction that comes and goes.
    EXPECT_EQ(goneIndex, database->IndexOfTransaction(next.get()));
    EXPECT_EQ(count, database->TransactionCount());
    // Adding one that is already listed answers its present index and makes no second entry.
    EXPECT_EQ(database->IndexOfTransaction(kept.get()), database->AddTransaction(kept.get()));
    database->Close();  // ends the active one, skipping no slot
    EXPECT_FALSE(kept->Active());
}

TEST_F(TransactionTest, SwitchingTheDefaultDatabaseMovesTheTransaction)
{
    auto first = Connect(*First, "DB1");
    auto second = Connect(*Second, "DB2");
    auto transaction = NewTransaction(first.get());
    // Both default roles are given to the transaction, because leaving the connection has to clear
    // each of them. A role left standing would point at a transaction that works elsewhere.
    first->SetDefaultTransaction(transaction.get());
    first->SetDefaultUpdateTransaction(transaction.get());

    transaction->SetDefaultDatabase(second.get());
    // Setting another default database replaces the old one, whereas AddDatabase puts one beside
    // it: the count stays at 1 and the new connection takes position 0.
    EXPECT_EQ(1, transaction->DatabaseCount());
    EXPECT_EQ(second.get(), transaction->Databases(0));
    EXPECT_EQ(second.get(), transaction->PrimaryDatabase());
    EXPECT_EQ(-1, first->IndexOfTransaction(transaction.get()));
    EXPECT_EQ(nullptr, first->DefaultTransaction());
    EXPECT_EQ(nullptr, first->DefaultUpdateTransaction());
    EXPECT_GE(second->IndexOfTransaction(transaction.get()), 0);

    transaction->StartTransaction();
    ExecuteIn(*second, *transaction, "insert into T values (1)");
    transaction->Commit();
    EXPECT_EQ(1, RowCount(*second));
    EXPECT_EQ(0, RowCount(*first));

    // Null takes the default connection off the list without putting another in its place, so the
    // transaction ends up with none and the connection forgets it as well.
    transaction->SetDefaultDatabase(nullptr);
    EXPECT_EQ(0, transaction->DatabaseCount());
    EXPECT_EQ(nullptr, transaction->PrimaryDatabase());
    EXPECT_EQ(-1, second->IndexOfTransaction(transaction.get()));
}

// ---------------------------------------------------------------------------------------------
// Handlers, link events, logger, trace

TEST_F(TransactionTest, HandlersRunInTheirOrder)
{
    auto database = Connect(*First);
    auto transaction = NewTransaction(database.get());
    TObjectPtr<TEventRecorder> recorderOwned(new TEventRecorder());
    TEventRecorder& recorder = *recorderOwned;
    // Kinds 0 and 1 run before and after a start, and 4 when the transaction is freed. Kinds 2 and
    // 3 belong to the end and have another signature, so they are registered through AddEndEvent
    // below.
    for (int kind : {0, 1, 4}) {
        transaction->AddEvent(kind, TNotifyEvent(&recorder, &TEventRecorder::NotifyA));
        transaction->AddEvent(kind, TNotifyEvent(&recorder, &TEventRecorder::NotifyB));
    }
    for (int kind : {2, 3}) {
        transaction->AddEndEvent(kind, TEndTrEvent(&recorder, &TEventRecorder::EndA));
        transaction->AddEndEvent(kind, TEndTrEvent(&recorder, &TEventRecorder::EndB));
    }
    transaction->StartTransaction();
    // B was added last and runs first: notify handlers run from the newest to the oldest, while
    // the end handlers checked next run in the order in which they were added.
    EXPECT_EQ((std::vector<std::string>{"B", "A", "B", "A"}), recorder.Calls);  // before and after start
    recorder.Calls.clear();
    transaction->Commit();
    EXPECT_EQ((std::vector<std::string>{"A", "B", "A", "B"}), recorder.Calls);  // before and after end
    recorder.Calls.clear();

    transaction->RemoveEvent(1, TNotifyEvent(&recorder, &TEventRecorder::NotifyA));
    transaction->RemoveEndEvent(3, TEndTrEvent(&recorder, &TEventRecorder::EndB));
    transaction->StartTransaction();
    transaction->RollBack();
    // Without A at kind 1 and B at kind 3 the calls are: B, A before the start; B after it; A, B
    // before the end; A after it. Removal thus takes out one handler of one kind and leaves the
    // same handler in place for the other kinds.
    EXPECT_EQ((std::vector<std::string>{"B", "A", "B", "A", "B", "A"}), recorder.Calls);
    recorder.Calls.clear();

    // The transaction is already closed, so freeing it runs the handlers of kind 4 alone and none
    // of those for an end.
    transaction.reset();
    EXPECT_EQ((std::vector<std::string>{"B", "A"}), recorder.Calls);  // transaction freed

    TObjectPtr<TQORTransaction> other(new TQORTransaction(nullptr));
    // Each call takes its own kinds only: 2 belongs to AddEndEvent, 1 belongs to AddEvent, and 5
    // lies beyond the last kind. A wrong kind is refused at registration, before a handler could
    // be called with the wrong arguments.
    EXPECT_THROW(other->AddEvent(2, TNotifyEvent(&recorder, &TEventRecorder::NotifyA)), EAssertionFailed);
    EXPECT_THROW(other->AddEndEvent(1, TEndTrEvent(&recorder, &TEventRecorder::EndA)), EAssertionFailed);
    EXPECT_THROW(other->AddEvent(5, TNotifyEvent(&recorder, &TEventRecorder::NotifyA)), EAssertionFailed);
}

TEST_F(TransactionTest, RegisteredObjectsHearTheLinkEvents)
{
    std::vector<std::string> heard;
    auto database = Connect(*First);
    // Closed again so that the objects can register before the connection opens; otherwise they
    // would miss the connecting events.
    database->Close();
    auto transaction = NewTransaction(database.get());
    TObjectPtr<TLinkedObject> q1Owned(new TLinkedObject("Q1", heard));
    TLinkedObject& q1 = *q1Owned;
    TObjectPtr<TLinkedObject> q2Owned(new TLinkedObject("Q2", heard));
    TLinkedObject& q2 = *q2Owned;
    q1.Link->SetTransaction(transaction.get());  // moves to the transaction's connection
    // Q1 reaches the connection through its transaction, while Q2 names both itself. Each must be
    // listed once, so the later SetTransaction may not add Q2 to the connection again.
    q2.Link->SetDatabase(database.get());
    q2.Link->SetTransaction(transaction.get());
    EXPECT_EQ(database.get(), q1.Link->Database());
    EXPECT_EQ(2, database->SQLObjectCount());
    EXPECT_EQ(2, transaction->SQLObjectCount());

    database->Connect();
    transaction->StartTransaction();
    transaction->Commit();
    database->Close();
    // The connection's events and the start of the transaction go through the objects in the order
    // of registration, Q1 before Q2. The end of a transaction goes the other way, Q2 before Q1.
    EXPECT_EQ((std::vector<std::string>{
                  "Q1.DatabaseConnecting", "Q2.DatabaseConnecting", "Q1.DatabaseConnected", "Q2.DatabaseConnected",
                  "Q1.TransactionStarting", "Q2.TransactionStarting", "Q1.TransactionStarted",
                  "Q2.TransactionStarted", "Q2.TransactionEnding", "Q1.TransactionEnding", "Q2.TransactionEnded",
                  "Q1.TransactionEnded", "Q1.DatabaseDisconnecting", "Q2.DatabaseDisconnecting",
                  "Q1.DatabaseDisconnected", "Q2.DatabaseDisconnected"}),
              heard);
    heard.clear();

    // Freed while the links still refer to it: they are told in reverse order and their pointer is
    // cleared, so no link is left with a transaction that no longer exists.
    transaction.reset();
    EXPECT_EQ((std::vector<std::string>{"Q2.TransactionFree", "Q1.TransactionFree"}), heard);
    EXPECT_EQ(nullptr, q1.Link->Transaction());
    heard.clear();

    // The connection goes before the objects here, against the usual order of destruction, so the
    // links have to let go of it on their own.
    database.reset();
    EXPECT_EQ((std::vector<std::string>{"Q2.DatabaseFree", "Q1.DatabaseFree"}), heard);
    EXPECT_EQ(nullptr, q1.Link->Database());
    EXPECT_EQ(nullptr, q2.Link->Database());
}

// A link that leaves moves the last one into its place; the moved link must still be able to leave.
TEST_F(TransactionTest, LinksLeavingInAnyOrderKeepTheListsRight)
{
    std::vector<std::string> heard;
    auto database = Connect(*First);
    auto transaction = NewTransaction(database.get());
    std::vector<TObjectPtr<TLinkedObject>> objects;
    for (const char* name : {"Q1", "Q2", "Q3", "Q4"}) {
        objects.emplace_back(new TLinkedObject(name, heard));
        objects.back()->Link->SetTransaction(transaction.get());
    }
    objects[0].reset();  // Q4 takes its place
    // After Q1 left, the transaction's list reads Q4, Q2, Q3. Q4 now has to leave from the place
    // it was moved to; if it still went by its old place, the wrong entry would be removed. Q3
    // then fills the gap, which gives Q3, Q2.
    objects[3].reset();
    objects[1]->Link->SetDatabase(nullptr);  // Q3 takes its place in the connection's list
    ASSERT_EQ(1, database->SQLObjectCount());
    EXPECT_EQ(objects[2]->Link.get(), database->SQLObjects(0));
    // Giving up the connection does not give up the transaction: Q2 is gone from the first list
    // and still stands second in the other.
    ASSERT_EQ(2, transaction->SQLObjectCount());
    EXPECT_EQ(objects[2]->Link.get(), transaction->SQLObjects(0));
    EXPECT_EQ(objects[1]->Link.get(), transaction->SQLObjects(1));

    transaction->StartTransaction();
    transaction->Commit();
    database->Close();
    // The calls follow the present places and not the order of registration: Q3 then Q2 for the
    // start, reversed for the end. Q2 has no connection any more, so only Q3 hears the disconnect.
    EXPECT_EQ((std::vector<std::string>{"Q3.TransactionStarting", "Q2.TransactionStarting", "Q3.TransactionStarted",
                                        "Q2.TransactionStarted", "Q2.TransactionEnding", "Q3.TransactionEnding",
                                        "Q2.TransactionEnded", "Q3.TransactionEnded", "Q3.DatabaseDisconnecting",
                                        "Q3.DatabaseDisconnected"}),
              heard);
    objects[2].reset();
    EXPECT_EQ(0, database->SQLObjectCount());
    EXPECT_EQ(1, transaction->SQLObjectCount());
}

TEST_F(TransactionTest, LinkAdoptsTheConnectionsDefaultTransaction)
{
    auto first = Connect(*First, "DB1");
    auto second = Connect(*Second, "DB2");
    auto readTransaction = NewTransaction(first.get());
    auto otherTransaction = NewTransaction(second.get());
    first->SetDefaultTransaction(readTransaction.get());
    EXPECT_GE(first->IndexOfTransaction(readTransaction.get()), 0);

    TObjectPtr<TComponent> owner(new TComponent(nullptr));
    owner->SetName("Query");
    TQORBase link(owner.get());
    // The link had no transaction of its own, so it takes over the default one of the connection
    // it is given.
    link.SetDatabase(first.get());
    EXPECT_EQ(readTransaction.get(), link.Transaction());

    // The transaction decides: its connection is the second one, so the link leaves the first
    // connection and the adopted transaction and registers anew. The three counts below show that
    // no old entry stays behind.
    link.SetTransaction(otherTransaction.get());
    EXPECT_EQ(second.get(), link.Database());
    EXPECT_EQ(0, first->SQLObjectCount());
    EXPECT_EQ(1, second->SQLObjectCount());
    EXPECT_EQ(0, readTransaction->SQLObjectCount());

    // While its owner loads, a link takes no transaction by itself.
    TQORBase loading(owner.get());
    // During loading a stored transaction may still be on its way, so taking the default one would
    // be too early; the link waits with what it has been given.
    owner->Loading();
    loading.SetDatabase(first.get());
    EXPECT_EQ(nullptr, loading.Transaction());
    owner->Loaded();

    // A freed default transaction is forgotten by its connection.
    readTransaction.reset();
    EXPECT_EQ(nullptr, first->DefaultTransaction());
}

TEST_F(TransactionTest, LinkChecksNameItsOwner)
{
    TObjectPtr<TComponent> owner(new TComponent(nullptr));
    owner->SetName("Query");
    TQORBase link(owner.get());
    // The text names the owner and not the link, since the owner is what a user of the component
    // knows.
    auto noDatabase = CaptureError<EQORClientError>([&] { link.GetDBHandle(); });
    EXPECT_EQ(21, noDatabase.ErrorCode());
    EXPECT_NE(std::string::npos, noDatabase.Message().find("Database not assigned for Query."));
    auto noTransaction = CaptureError<EQORClientError>([&] { link.GetTRHandle(); });
    EXPECT_EQ(22, noTransaction.ErrorCode());
    EXPECT_NE(std::string::npos, noTransaction.Message().find("Transaction not assigned for Query."));

    auto database = Connect(*First);
    auto transaction = NewTransaction(database.get());
    link.SetTransaction(transaction.get());
    // The link passes on the connection's own handle pointer and not a copy, so a later change of
    // the handle is seen through it as well.
    EXPECT_EQ(database->Handle(), link.GetDBHandle());
    // Assigned but not started is a different error from not assigned: 15, the same code that
    // Commit raises on a closed transaction, and not 22.
    EXPECT_EQ(15, CaptureError<EQORClientError>([&] { link.GetTRHandle(); }).ErrorCode());
    transaction->StartTransaction();
    EXPECT_EQ(transaction->Handle(), link.GetTRHandle());
    transaction->Commit();
}

TEST_F(TransactionTest, LoggerSeesStartsAndEnds)
{
    auto database = Connect(*First);
    TObjectPtr<TRecordingLogger> loggerOwned(new TRecordingLogger(nullptr));
    TRecordingLogger& logger = *loggerOwned;
    database->SetSQLLogger(&logger);
    auto transaction = NewTransaction(database.get());
    const std::string params = "TransactionParams:\r\nwrite\r\nnowait\r\nread_committed\r\nrec_version\r\n";

    transaction->StartTransaction();
    // Each ID is read before the next step, because a retaining end replaces it and a hard end
    // resets it to 0.
    const std::string firstID = std::to_string(transaction->GetTransactionID());
    transaction->CommitRetaining();
    const std::string secondID = std::to_string(transaction->GetTransactionID());
    transaction->RollbackRetaining();
    const std::string thirdID = std::to_string(transaction->GetTransactionID());
    transaction->Commit();
    transaction->StartTransaction();
    const std::string fourthID = std::to_string(transaction->GetTransactionID());
    transaction->RollBack();

    // An end is logged with the ID it ended and not with the one that follows, so CommitRetaining
    // carries the first ID and RollbackRetaining the second. The captions are compared character
    // by character, including the blank after those of the ends.
    const std::vector<std::string> captions = {
        "StartTransaction(TransactionID=" + firstID + ")", "CommitRetianing(TransactionID=" + firstID + ") ",
        "RollBackRetianing(TransactionID=" + secondID + ") ", "Commit(TransactionID=" + thirdID + ") ",
        "StartTransaction(TransactionID=" + fourthID + ")", "RollBack(TransactionID=" + fourthID + ") "};
    ASSERT_EQ(captions.size(), logger.Entries.size());
    for (size_t i = 0; i < captions.size(); ++i) {
        EXPECT_EQ("TR", logger.Entries[i].Sender);
        EXPECT_EQ(captions[i], logger.Entries[i].Caption);
        // The text is the same for all six entries: a heading and then every parameter line, each
        // closed by a carriage return and line feed.
        EXPECT_EQ(params, logger.Entries[i].Text);
        EXPECT_EQ(4, logger.Entries[i].Kind);
    }
    // The logger was created after the connection and is destroyed before it, so the connection
    // has to let go of it first.
    database->SetSQLLogger(nullptr);
}

struct TTraced {
    std::string What;
    int64_t TransactionID;
};
// The functions put into the trace table capture nothing, so they write to this shared list. Each
// test that uses it clears it first.
std::vector<TTraced> Traced;

TEST_F(TransactionTest, TraceGetsTheIDOfTheEndedTransaction)
{
    SQLMonitorCalls = TSQLMonitorCalls();  // a table of the test's own, without the trace unit's calls
    SQLMonitorCalls.TRStart = [](TQORTransaction*, int64_t ID) { Traced.push_back({"start", ID}); };
    SQLMonitorCalls.TRCommit = [](TQORTransaction*, int64_t ID) { Traced.push_back({"commit", ID}); };
    SQLMonitorCalls.TRCommitRetaining = [](TQORTransaction*, int64_t ID) { Traced.push_back({"retain", ID}); };
    SQLMonitorCalls.TRRollback = [](TQORTransaction*, int64_t ID) { Traced.push_back({"rollback", ID}); };
    Traced.clear();
    {
        // The inner block frees the transaction and the connection while the test's own table is
        // still in place.
        auto database = Connect(*First);
        auto transaction = NewTransaction(database.get());
        transaction->StartTransaction();
        const int64_t firstID = transaction->GetTransactionID();
        transaction->CommitRetaining();
        const int64_t secondID = transaction->GetTransactionID();
        transaction->Commit();
        transaction->StartTransaction();
        const int64_t thirdID = transaction->GetTransactionID();
        transaction->RollBack();
        // Start, retaining commit, commit, start and rollback make five entries. The first two
        // carry the same ID: the retaining commit reports the transaction it ended and not the one
        // it opened.
        ASSERT_EQ(5u, Traced.size());
        EXPECT_EQ("start", Traced[0].What);
        EXPECT_EQ(firstID, Traced[0].TransactionID);
        EXPECT_EQ(firstID, Traced[1].TransactionID);
        EXPECT_EQ("commit", Traced[2].What);
        EXPECT_EQ(secondID, Traced[2].TransactionID);
        EXPECT_EQ(thirdID, Traced[4].TransactionID);
        EXPECT_EQ("rollback", Traced[4].What);
    }
    // The table is shared by the whole program, so an empty one goes back in, and later tests no
    // longer write to Traced.
    SQLMonitorCalls = TSQLMonitorCalls();
}

TEST_F(TransactionTest, TraceOfARetainingEndAloneGetsTheEndedID)
{
    SQLMonitorCalls = TSQLMonitorCalls();  // a table of the test's own, without the trace unit's calls
    SQLMonitorCalls.TRRollbackRetaining = [](TQORTransaction*, int64_t ID) { Traced.push_back({"rollback", ID}); };
    Traced.clear();
    {
        auto database = Connect(*First);
        auto transaction = NewTransaction(database.get());
        // Because nobody has read the ID yet, the transaction can't rely on a remembered one. It
        // has to ask for it before the retaining rollback, as the server gives a new one
        // afterwards.
        transaction->StartTransaction();  // nobody asks for its id
        transaction->RollbackRetaining();
        ASSERT_EQ(1u, Traced.size());
        EXPECT_GT(Traced[0].TransactionID, 0);
        // IDs grow, so the traced one must be smaller than the one now running; equal values would
        // mean that it was read after the end.
        EXPECT_LT(Traced[0].TransactionID, transaction->GetTransactionID());
        transaction->Commit();
    }
    SQLMonitorCalls = TSQLMonitorCalls();
}

// ---------------------------------------------------------------------------------------------
// Stored forms

TEST_F(TransactionTest, StoredActiveStartsAfterLoading)
{
    // The order in the form is awkward on purpose of the check: the connection names TR before
    // that object exists, and TR is to be active before its DefaultDatabase line is read. Neither
    // can take effect until the whole form has been loaded.
    const std::string form = "object Form: TComponent\n"
                             "  object DB: TQORDatabase\n"
                             "    Connected = True\n"
                             "    DBName = '" + First->ConnectString() + "'\n"
                             "    DBParams.Strings = (\n"
                             "      'user_name=" + TestServer().User + "'\n"
                             "      'password=" + TestServer().Password + "')\n"
                             "    DefaultTransaction = TR\n"
                             "    SynchronizeTime = False\n"
                             "  end\n"
                             "  object TR: TQORTransaction\n"
                             "    Active = True\n"
                             "    DefaultDatabase = DB\n"
                             "    TimeoutAction = TACommit\n"
                             "    TRParams.Strings = (\n"
                             "      'write'\n"
                             "      'read_committed')\n"
                             "  end\n"
                             "end\n";
    TObjectPtr<TComponent> root(ReadComponentText(form, nullptr));
    auto* database = dynamic_cast<TQORDatabase*>(root->FindComponent("DB"));
    auto* transaction = dynamic_cast<TQORTransaction*>(root->FindComponent("TR"));
    // Stops the test if a component is missing or of another class, since both pointers are used
    // right after this.
    ASSERT_TRUE(database && transaction);
    EXPECT_TRUE(database->Connected());
    EXPECT_TRUE(transaction->Active());
    EXPECT_EQ(transaction, database->DefaultTransaction());
    EXPECT_EQ(TACommit, transaction->TimeoutAction());
    // The form comes back word for word, so properties it did not mention are not added when it is
    // written, and the order of the lines is kept.
    EXPECT_EQ(form, WriteComponentText(root.get()));

    transaction->Commit();
    const std::string written = WriteComponentText(root.get());
    // The state is stored only while the transaction runs; a closed one writes no Active line at
    // all.
    EXPECT_EQ(std::string::npos, written.find("Active")) << written;
}

// ---------------------------------------------------------------------------------------------
// Idle time-out

TEST_F(TransactionTest, IdleTransactionEndsByItsTimeoutAction)
{
    // Declared outside the inner block so that it outlives the connection and the transaction
    // whose time-outs depend on it. Time moves only through Tick, which makes the test independent
    // of real waiting.
    TManualLoopClock clock;
    auto tick = [&] { clock.Tick(1000); };
    {
        auto database = Connect(*First);
        auto transaction = NewTransaction(database.get());
        int timeouts = 0;
        transaction->OnTimeout = [&](TObject*) { ++timeouts; };
        transaction->SetTimeoutAction(TACommitRetaining);
        transaction->SetTimeout(1000);
        EXPECT_EQ(1000u, transaction->Timeout());
        transaction->StartTransaction();
        ExecuteIn(*database, *transaction, "insert into T values (1)");

        tick();  // marks it idle
        transaction->GetTransactionID();  // a client call: busy again
        tick();
        EXPECT_EQ(0, timeouts);
        tick();  // an interval without a call: committed, retaining
        EXPECT_EQ(1, timeouts);
        // The transaction goes on after the time-out because the action is a retaining one, and
        // the outside count below shows that its row was committed.
        EXPECT_TRUE(transaction->Active());
        EXPECT_EQ(1, RowCount(*database));

        transaction->SetTimeoutAction(TARollback);
        ExecuteIn(*database, *transaction, "insert into T values (2)");
        // The statement made it busy again, so it takes two ticks once more: the first marks it
        // idle and the second ends it. The rollback drops row 2, leaves row 1 and closes the
        // transaction.
        tick();
        tick();
        EXPECT_EQ(2, timeouts);
        EXPECT_FALSE(transaction->Active());
        EXPECT_EQ(1, RowCount(*database));
        transaction->SetTimeout(0);
        EXPECT_EQ(0u, transaction->Timeout());
    }
}

TEST_F(TransactionTest, TransactionCallsKeepItsConnectionsBusy)
{
    TManualLoopClock clock;
    auto tick = [&] { clock.Tick(1000); };
    {
        auto first = Connect(*First, "DB1");
        auto second = Connect(*Second, "DB2");
        auto transaction = NewTransaction(first.get());
        transaction->AddDatabase(second.get());
        // The time-out is set on the connections and not on the transaction, so only they can run
        // out here.
        for (TQORDatabase* database : {first.get(), second.get()}) database->SetTimeout(1000);
        transaction->StartTransaction();
        for (int round = 0; round < 3; ++round) {
            tick();
            // Each tick marks both connections idle, and this call makes both busy again before
            // the next one. Without it they would run out on the second round, although a call
            // went through the transaction all the time.
            transaction->CommitRetaining();
        }
        EXPECT_TRUE(first->Connected());
        EXPECT_TRUE(second->Connected());
        // The first to close ends the transaction, a call that keeps the other busy a tick longer.
        for (int round = 0; round < 3; ++round) tick();
        EXPECT_FALSE(first->Connected());
        EXPECT_FALSE(second->Connected());
        EXPECT_FALSE(transaction->Active());
    }
}

}  // namespace
