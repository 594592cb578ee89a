// The extended dataset locking its current record against the private test server, with a second
// attachment as the other user: the lock's results, the lock-error handler's answers, and that a
// lock leaves another user's committed change alone.
#include "pQORDataSet.h"

#include <string>

#include "Exceptions.h"
#include "QORDataSetFixture.h"
#include "pQORProps.h"

namespace {

constexpr const char* Schema = R"(
CREATE TABLE LK (NAME VARCHAR(20), ID INTEGER NOT NULL PRIMARY KEY);
INSERT INTO LK VALUES ('n1', 1);
INSERT INTO LK VALUES ('n2', 2);
INSERT INTO LK VALUES ('n3', 3);
)";

// A transaction that reads committed rows and never waits for a lock.
TQORTransaction* NoWaitTransaction(TQORDatabase* Database)
{
    auto* transaction = new TQORTransaction(nullptr);
    transaction->SetDefaultDatabase(Database);
    for (const char* param : {"read_committed", "rec_version", "nowait"})
        transaction->TRParams()->Add(param);
    return transaction;
}

class RecordLockTest : public DataSetFixture {
protected:
    static void SetUpTestSuite() { CreateServer("dslock", Schema); }

    void SetUp() override
    {
        DataSetFixture::SetUp();
        Other = NewConnection(Server->ConnectString());
        Other->SetSQLDialect(3);
        Other->Connect();
        OtherTransaction.reset(NoWaitTransaction(Other.get()));
        OtherTransaction->StartTransaction();
        UpdateTransaction.reset(NoWaitTransaction(Database.get()));
        DataSet.reset(NewDataSet("select NAME, ID from LK order by ID"));
        DataSet->SetUpdateTransaction(UpdateTransaction.get());
        DataSet->AutoUpdateOptions()->SetUpdateTableName("LK");
        DataSet->AutoUpdateOptions()->SetKeyFields("ID");
        DataSet->AutoUpdateOptions()->SetAutoReWriteSqls(true);
    }

    void TearDown() override
    {
        DataSet.reset();
        UpdateTransaction.reset();
        OtherTransaction.reset();
        Other.reset();
        DataSetFixture::TearDown();
    }

    // Runs SQL as the other user, in its transaction.
    void OtherRuns(const std::string& SQL)
    {
        TObjectPtr<TQORQuery> query(new TQORQuery(nullptr));
        query->SetDatabase(Other.get());
        query->SetTransaction(OtherTransaction.get());
        query->SQL()->SetText(SQL);
        query->ExecQuery();
    }
    void OtherCommits()
    {
        OtherTransaction->Commit();
        OtherTransaction->StartTransaction();
    }

    TObjectPtr<TQORDatabase> Other;
    TObjectPtr<TQORTransaction> OtherTransaction;
    TObjectPtr<TQORTransaction> UpdateTransaction;
};

TEST_F(RecordLockTest, LockOfADeletedRowSaysTheRecordDoesNotExist)
{
    DataSet->Open();
    DataSet->Last();
    ASSERT_EQ(3, CurrentID());
    OtherRuns("delete from LK where ID = 3");
    OtherCommits();
    EXPECT_EQ(lrRecordNotExists, DataSet->LockCurrentRecord(false));
    try {
        DataSet->LockCurrentRecord(true);
        FAIL() << "the row is gone";
    } catch (const EAbort&) {
        FAIL() << "no silent end without a handler";
    } catch (const Exception& E) {
        EXPECT_EQ("Error of record updating:Record does not exist", E.Message());
    }
}

TEST_F(RecordLockTest, LockWithoutKeyOrUpdateStatementIsRefused)
{
    DataSet->AutoUpdateOptions()->SetAutoReWriteSqls(false);
    DataSet->Open();
    try {
        DataSet->LockCurrentRecord(true);
        FAIL() << "nothing to lock by";
    } catch (const Exception& E) {
        EXPECT_EQ("Unable to lock record. Update query is empty", E.Message());
    }
}

// The other user holds the row: the handler's answer decides. Retry (after the other user has
// committed) takes the lock; abort ends silently; fail raises the message.
TEST_F(RecordLockTest, LockConflictGoesThroughTheLockErrorHandler)
{
    DataSet->Open();
    OtherRuns("update LK set NAME = 'held' where ID = 1");
    EXPECT_EQ(lrDeadlock, DataSet->LockCurrentRecord(false));

    struct TCase {
        TDataAction Answer;
        const char* Outcome;
    };
    for (const TCase& c : {TCase{daFail, "raised"}, TCase{daAbort, "aborted"}, TCase{daRetry, "locked"}}) {
        SCOPED_TRACE(c.Outcome);
        int calls = 0;
        TLockResult seen = lrLocked;
        std::string seenMessage;
        DataSet->OnLockError = TLockErrorEvent(
            [&](TDataSet*, TLockResult LockError, std::string& Message, TDataAction& Action) {
                ++calls;
                seen = LockError;
                seenMessage = Message;
                EXPECT_EQ(daFail, Action);
                Action = c.Answer;
                if (c.Answer == daRetry)
                    OtherCommits();
            });
        std::string outcome;
        try {
            outcome = DataSet->LockCurrentRecord(true) == lrLocked ? "locked" : "not locked";
        } catch (const EAbort&) {
            outcome = "aborted";
        } catch (const Exception& E) {
            outcome = "raised";
            EXPECT_EQ("Error of record updating:Deadlock detected", E.Message());
        }
        EXPECT_EQ(c.Outcome, outcome);
        EXPECT_EQ(1, calls);
        EXPECT_EQ(lrDeadlock, seen);
        EXPECT_EQ("Error of record updating:Deadlock detected", seenMessage);
    }
}

// Before, the lock wrote our fetched value back: the other user's committed change of the first
// column was lost when our update transaction committed.
TEST_F(RecordLockTest, LockKeepsAChangeTheOtherUserCommittedMeanwhile)
{
    DataSet->Open();
    ASSERT_NE("theirs", DataSet->FieldByName("NAME")->AsString());
    OtherRuns("update LK set NAME = 'theirs' where ID = 1");
    OtherCommits();
    ASSERT_EQ(lrLocked, DataSet->LockCurrentRecord(true));
    // The row is ours now: the other user cannot change it.
    EXPECT_THROW(OtherRuns("update LK set NAME = 'again' where ID = 1"), EQORError);
    UpdateTransaction->Commit();
    OtherCommits();
    TObjectPtr<TQORQuery> query(new TQORQuery(nullptr));
    query->SetDatabase(Other.get());
    query->SetTransaction(OtherTransaction.get());
    query->SQL()->SetText("select NAME from LK where ID = 1");
    query->ExecQuery();
    EXPECT_EQ("theirs", query->Fields(0)->GetAsString());
}

// Without generated texts the lock takes the update statement's table and WHERE clause.
TEST_F(RecordLockTest, LockByTheUpdateStatementsCondition)
{
    struct TCase {
        const char* Where;
        TLockResult Expected;
    };
    DataSet->AutoUpdateOptions()->SetAutoReWriteSqls(false);
    DataSet->Open();
    for (const TCase& c : {TCase{"ID >= :OLD_ID", lrMultipleRecords}, TCase{"ID = :OLD_ID", lrLocked}}) {
        SCOPED_TRACE(c.Where);
        DataSet->UpdateSQL()->SetText(std::string("update LK set NAME = :NAME where ") + c.Where);
        EXPECT_EQ(c.Expected, DataSet->LockCurrentRecord(false));
    }
    EXPECT_THROW(OtherRuns("update LK set NAME = 'again' where ID = 1"), EQORError);
}

}  // namespace
