// The statement pool without a server: which statement an acquire hands out, what a release keeps,
// and what becomes of the statements when they, or their connection, are destroyed.
#include "pQORCacheQueries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QORDatabase.h"
#include "QORQuery.h"
#include "TestHelpers.h"

namespace {

// A connection that is never attached and two transactions on it.
class PoolTest : public ::testing::Test {
protected:
    // Both transactions share the one connection, so a test can tell what depends on the
    // connection from what depends on the transaction.
    void SetUp() override
    {
        Database.reset(new TQORDatabase(nullptr));
        Database->SetSynchronizeTime(false);
        First.reset(new TQORTransaction(nullptr));
        First->SetDefaultDatabase(Database.get());
        Second.reset(new TQORTransaction(nullptr));
        Second->SetDefaultDatabase(Database.get());
    }
    // The transactions go before the connection they name as their default. A test may have reset
    // Database already, and then its reset here finds nothing to free.
    void TearDown() override
    {
        First.reset();
        Second.reset();
        Database.reset();
    }

    // Looks the pool up afresh through the current Database, so it is of use only while the
    // connection lives. A test that destroys the connection has to keep the pool's pointer
    // beforehand.
    TCacheQueries* Pool() { return CacheList()->GetCacheQueries(Database.get()); }

    TObjectPtr<TQORDatabase> Database;
    TObjectPtr<TQORTransaction> First;
    TObjectPtr<TQORTransaction> Second;
};

const char* const SelectText = "select 1 from RDB$DATABASE";

}  // namespace

TEST_F(PoolTest, AcquireWithoutTransactionOrDefaultDatabaseGivesNothing)
{
    EXPECT_EQ(AcquirePooledQuery(nullptr, SelectText), nullptr);
    // This transaction exists but names no connection, so there is no pool to choose a statement
    // from.
    TObjectPtr<TQORTransaction> orphan(new TQORTransaction(nullptr));
    EXPECT_EQ(AcquirePooledQuery(orphan.get(), SelectText), nullptr);
    ReleasePooledQuery(nullptr);  // nothing happens
}

TEST_F(PoolTest, NewStatementIsSetUpForTheCaller)
{
    // Leading blanks and the closing line break are there on purpose: the pool may ignore them
    // when it looks for a match, but the statement has to carry them unchanged.
    const std::string text = "  select 1\r\nfrom RDB$DATABASE\r\n";
    TQORQuery* query = AcquirePooledQuery(First.get(), text);
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query->Owner(), nullptr);
    EXPECT_EQ(query->Database(), Database.get());
    EXPECT_EQ(query->Transaction(), First.get());
    EXPECT_EQ(query->SQL()->Text(), text);  // the text as given, not trimmed
    EXPECT_FALSE(query->Open());
    // Acquire and release move a statement between two sets: 1 in use and 0 idle here, 0 and 1
    // after the release.
    EXPECT_EQ(Pool()->InUseCount(), 1);
    EXPECT_EQ(Pool()->IdleCount(), 0);
    ReleasePooledQuery(query);
    EXPECT_EQ(Pool()->InUseCount(), 0);
    EXPECT_EQ(Pool()->IdleCount(), 1);
}

TEST_F(PoolTest, ReleasedStatementIsHandedOutAgainWithTheNewTransaction)
{
    TQORQuery* query = AcquirePooledQuery(First.get(), SelectText);
    ReleasePooledQuery(query);
    // The transaction is no part of the key. A statement last used under First is found for Second
    // and has its transaction replaced on the way out.
    TQORQuery* again = AcquirePooledQuery(Second.get(), SelectText);
    EXPECT_EQ(again, query);
    EXPECT_EQ(again->Transaction(), Second.get());
    EXPECT_EQ(Pool()->IdleCount(), 0);
    ReleasePooledQuery(again);
}

TEST_F(PoolTest, TextsDifferingOnlyInOuterBlanksAndLineBreaksShareOneStatement)
{
    struct TCase {
        const char* Released;
        const char* Acquired;
    };
    // Each pair has its own number in the text, so no case can be served by a statement left over
    // from an earlier one.
    const TCase cases[] = {
        {"select 1 from RDB$DATABASE", "  select 1 from RDB$DATABASE  "},
        {"\r\n\tselect 2 from RDB$DATABASE\r\n", "select 2 from RDB$DATABASE"},
        {"select 3\r\nfrom RDB$DATABASE", "select 3\nfrom RDB$DATABASE\n"},
        {"select 4\nfrom\nRDB$DATABASE", "select 4\r\nfrom\r\nRDB$DATABASE"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Acquired);
        TQORQuery* query = AcquirePooledQuery(First.get(), c.Released);
        ReleasePooledQuery(query);
        TQORQuery* again = AcquirePooledQuery(First.get(), c.Acquired);
        EXPECT_EQ(again, query);
        ReleasePooledQuery(again);
    }
    // One idle statement for each of the four pairs. If a pair had been given two keys, the second
    // acquire would have made a further statement and the count would be higher.
    EXPECT_EQ(Pool()->IdleCount(), 4);
}

TEST_F(PoolTest, DifferentTextsGetDifferentStatements)
{
    TQORQuery* one = AcquirePooledQuery(First.get(), "select 1 from RDB$DATABASE");
    ReleasePooledQuery(one);
    TQORQuery* other = AcquirePooledQuery(First.get(), "SELECT 1 FROM RDB$DATABASE");
    EXPECT_NE(other, one);  // keys compare exactly
    ReleasePooledQuery(other);
    EXPECT_EQ(Pool()->IdleCount(), 2);
}

TEST_F(PoolTest, TwoStatementsOfOneTextAtOnceAndOnlyOneStaysIdle)
{
    TObjectPtr<TFreeWatcher> watcherOwned(new TFreeWatcher());
    TFreeWatcher& watcher = *watcherOwned;
    // Nothing is released between the two acquires, so the second cannot be served by the first
    // statement although the text is the same.
    TQORQuery* first = AcquirePooledQuery(First.get(), SelectText);
    TQORQuery* second = AcquirePooledQuery(First.get(), SelectText);
    ASSERT_NE(first, second);
    // Watching has to start before the releases. The second statement is gone after its release,
    // and from then on its pointer serves only as the value to ask Freed about.
    watcher.Watch(first);
    watcher.Watch(second);
    EXPECT_EQ(Pool()->InUseCount(), 2);

    ReleasePooledQuery(first);
    ReleasePooledQuery(second);  // its text is already idle: it is freed, not leaked
    EXPECT_EQ(Pool()->InUseCount(), 0);
    EXPECT_EQ(Pool()->IdleCount(), 1);
    EXPECT_FALSE(watcher.Freed(first));
    EXPECT_TRUE(watcher.Freed(second));
    TQORQuery* again = AcquirePooledQuery(First.get(), SelectText);
    EXPECT_EQ(again, first);
    ReleasePooledQuery(again);
}

TEST_F(PoolTest, ReleaseKeysTheStatementByItsCurrentText)
{
    TQORQuery* query = AcquirePooledQuery(First.get(), SelectText);
    // The text changes while the statement is in use. The release files it under the new text, so
    // the acquire below, asking for that text, gets this same statement back.
    query->SQL()->SetText("select 5 from RDB$DATABASE");
    ReleasePooledQuery(query);
    EXPECT_EQ(AcquirePooledQuery(First.get(), "select 5 from RDB$DATABASE"), query);
    ReleasePooledQuery(query);
}

TEST_F(PoolTest, ReleaseIgnoresStatementsThePoolDidNotHandOut)
{
    // Same connection and same text as a pooled statement, but made directly. If the release took
    // it in, both the pool and this pointer would own it.
    TObjectPtr<TQORQuery> stranger(new TQORQuery(nullptr));
    stranger->SetDatabase(Database.get());
    stranger->SQL()->SetText(SelectText);
    ReleasePooledQuery(stranger.get());
    EXPECT_EQ(Pool()->IdleCount(), 0);

    TQORQuery* query = AcquirePooledQuery(First.get(), SelectText);
    ReleasePooledQuery(query);
    // The statement is no longer in use, so this release must do nothing. Treated as a second
    // statement of an idle text it would be freed while the idle list still held it.
    ReleasePooledQuery(query);  // already idle
    EXPECT_EQ(Pool()->IdleCount(), 1);
    EXPECT_EQ(AcquirePooledQuery(First.get(), SelectText), query);
    ReleasePooledQuery(query);

    TObjectPtr<TQORQuery> unattached(new TQORQuery(nullptr));
    ReleasePooledQuery(unattached.get());  // no connection: nothing
}

TEST_F(PoolTest, StatementFreedByItsUserLeavesThePool)
{
    TQORQuery* query = AcquirePooledQuery(First.get(), SelectText);
    query->Free();
    EXPECT_EQ(Pool()->InUseCount(), 0);
    // The new statement may get the address of the one just freed, so the test compares counts and
    // not pointers.
    TQORQuery* fresh = AcquirePooledQuery(First.get(), SelectText);
    ReleasePooledQuery(fresh);

    // An idle statement freed from outside leaves the idle list.
    fresh->Free();
    EXPECT_EQ(Pool()->IdleCount(), 0);
}

TEST_F(PoolTest, FreeingADuplicateInUseKeepsTheIdleStatementOfItsText)
{
    TQORQuery* idle = AcquirePooledQuery(First.get(), SelectText);
    TQORQuery* busy = AcquirePooledQuery(First.get(), SelectText);
    ReleasePooledQuery(idle);
    // Both statements have one text, but only the idle one is filed under it. Forgetting the freed
    // statement by text alone would drop the wrong one.
    busy->Free();
    EXPECT_EQ(Pool()->InUseCount(), 0);
    EXPECT_EQ(Pool()->IdleCount(), 1);
    EXPECT_EQ(AcquirePooledQuery(First.get(), SelectText), idle);
    ReleasePooledQuery(idle);
}

TEST_F(PoolTest, IdleStatementWhoseTextChangedIsForgottenWhenFreed)
{
    TQORQuery* query = AcquirePooledQuery(First.get(), SelectText);
    ReleasePooledQuery(query);
    // The statement was filed under the old text. A search by its present text would miss the
    // entry and leave a pointer to a destroyed object in the pool.
    query->SQL()->SetText("select 6 from RDB$DATABASE");
    query->Free();
    EXPECT_EQ(Pool()->IdleCount(), 0);
}

TEST_F(PoolTest, FreeingTheConnectionFreesItsPoolWithEveryStatement)
{
    TObjectPtr<TFreeWatcher> watcherOwned(new TFreeWatcher());
    TFreeWatcher& watcher = *watcherOwned;
    TQORQuery* idle = AcquirePooledQuery(First.get(), "select 1 from RDB$DATABASE");
    ReleasePooledQuery(idle);
    TQORQuery* busy = AcquirePooledQuery(Second.get(), "select 2 from RDB$DATABASE");
    watcher.Watch(idle);
    watcher.Watch(busy);
    TCacheQueries* pool = Pool();
    watcher.Watch(pool);
    // The list of pools is shared by the whole process, so the test expects one fewer than before
    // and not a fixed number.
    const int pools = CacheList()->Count();

    Database.reset();
    EXPECT_TRUE(watcher.Freed(idle));
    EXPECT_TRUE(watcher.Freed(busy));
    EXPECT_TRUE(watcher.Freed(pool));
    EXPECT_EQ(CacheList()->Count(), pools - 1);
}

TEST_F(PoolTest, EachConnectionHasItsOwnPool)
{
    TObjectPtr<TQORDatabase> other(new TQORDatabase(nullptr));
    // Declared after its connection and therefore destroyed before it, the same order as in
    // TearDown.
    TObjectPtr<TQORTransaction> otherTransaction(new TQORTransaction(nullptr));
    otherTransaction->SetDefaultDatabase(other.get());

    TQORQuery* mine = AcquirePooledQuery(First.get(), SelectText);
    ReleasePooledQuery(mine);
    TQORQuery* theirs = AcquirePooledQuery(otherTransaction.get(), SelectText);
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(theirs->Database(), other.get());
    ReleasePooledQuery(theirs);
    EXPECT_NE(CacheList()->GetCacheQueries(other.get()), Pool());
    EXPECT_EQ(CacheList()->GetCacheQueries(other.get())->IdleCount(), 1);
    EXPECT_EQ(Pool()->IdleCount(), 1);
}

TEST(CachePool, AStandAlonePoolFreesItsStatements)
{
    TObjectPtr<TFreeWatcher> watcherOwned(new TFreeWatcher());
    TFreeWatcher& watcher = *watcherOwned;
    TObjectPtr<TQORDatabase> database(new TQORDatabase(nullptr));
    TObjectPtr<TQORTransaction> transaction(new TQORTransaction(nullptr));
    transaction->SetDefaultDatabase(database.get());
    // Built directly and not through CacheList(), so this pointer owns the pool. Being declared
    // last it is also destroyed first, while connection, transaction and watcher still exist.
    TObjectPtr<TCacheQueries> pool(new TCacheQueries(database.get()));
    TQORQuery* idle = pool->GetQuery(transaction.get(), SelectText);
    TQORQuery* busy = pool->GetQuery(transaction.get(), SelectText);
    pool->ReleaseQuery(idle);
    watcher.Watch(idle);
    watcher.Watch(busy);

    // FreeAll destroys the statements in use and leaves the idle ones. Those go when the pool
    // itself is destroyed, as the end of the test shows.
    pool->FreeAll();
    EXPECT_TRUE(watcher.Freed(busy));
    EXPECT_FALSE(watcher.Freed(idle));
    EXPECT_EQ(pool->InUseCount(), 0);
    pool.reset();
    EXPECT_TRUE(watcher.Freed(idle));
}
