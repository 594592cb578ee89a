/*
 * Checks an event loop that fires timers and runs posted calls when it is pumped. The fixture
 * tests pump a loop of their own by hand: they move a manual clock, call ProcessMessages and look
 * at variables that the callbacks changed through references. Since timers and posts wait for a
 * pump, the expected counts follow from the clock readings alone. The plain tests use the current
 * thread's loop or a local one, and some bring in a second thread to check where callbacks run and
 * how Run ends.
 */
#include "EventLoop.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Exceptions.h"
#include "Threads.h"

namespace {

// A loop of its own, pumped by hand against a clock that moves only when told to.
class EventLoopTest : public ::testing::Test {
protected:
    EventLoopTest() { Loop.SetClock(Clock.AsClock()); }

    // Counts the ticks of a timer.
    TEventLoop::TCallback Counter(int& ticks)
    {
        // The timer keeps a reference to the test's local counter, so no pump may follow once that
        // local has gone.
        return [&ticks] { ++ticks; };
    }

    void AdvanceAndPump(uint64_t milliseconds)
    {
        Clock.Advance(milliseconds);
        Loop.ProcessMessages();
    }

    // Declared before Loop so that it is built first and destroyed last; Loop takes its time from
    // it.
    TManualClock Clock;
    TEventLoop Loop;
    // Only the addresses serve as keys. Both members hold 0, yet as separate objects they have
    // different addresses and count as two owners.
    const int OwnerA = 0;
    const int OwnerB = 0;
};

}  // namespace

TEST_F(EventLoopTest, TimerFiresOnlyWhenDueAndPumped)
{
    int ticks = 0;
    ASSERT_TRUE(Loop.SetTimer(&OwnerA, 1, 100, Counter(ticks)));
    Loop.ProcessMessages();
    AdvanceAndPump(99);
    EXPECT_EQ(ticks, 0);
    Clock.Advance(1);
    EXPECT_EQ(ticks, 0) << "nothing fires without a pump";
    Loop.ProcessMessages();
    EXPECT_EQ(ticks, 1);
    Loop.ProcessMessages();
    EXPECT_EQ(ticks, 1) << "not due again within the same moment";
}

TEST_F(EventLoopTest, TimerRepeatsOncePerPumpWithoutCatchingUp)
{
    int ticks = 0;
    Loop.SetTimer(&OwnerA, 1, 100, Counter(ticks));
    AdvanceAndPump(100);
    AdvanceAndPump(100);
    EXPECT_EQ(ticks, 2);
    // The clock goes from 200 to 550. The next tick is then due at 650, not at 600, which the
    // steps of 99 and 1 below tell apart.
    AdvanceAndPump(350);  // three intervals passed: one tick, as the platform's timer message
    EXPECT_EQ(ticks, 3);
    AdvanceAndPump(99);  // the next interval counts from that pump
    EXPECT_EQ(ticks, 3);
    AdvanceAndPump(1);
    EXPECT_EQ(ticks, 4);
}

TEST_F(EventLoopTest, KilledTimerStops)
{
    int ticks = 0;
    Loop.SetTimer(&OwnerA, 1, 10, Counter(ticks));
    AdvanceAndPump(10);
    EXPECT_TRUE(Loop.KillTimer(&OwnerA, 1));
    AdvanceAndPump(100);
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(Loop.KillTimer(&OwnerA, 1));
    EXPECT_EQ(Loop.TimerCount(), 0u);
}

TEST_F(EventLoopTest, RearmingReplacesAndRestartsTheInterval)
{
    int first = 0, second = 0;
    Loop.SetTimer(&OwnerA, 1, 100, Counter(first));
    AdvanceAndPump(60);
    // Armed again at 60, the timer is due at 160: the pump at 120 finds nothing and the one at 160
    // runs the second callback.
    Loop.SetTimer(&OwnerA, 1, 100, Counter(second));
    EXPECT_EQ(Loop.TimerCount(), 1u);
    AdvanceAndPump(60);  // the first one would have been due now
    EXPECT_EQ(first + second, 0);
    AdvanceAndPump(40);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST_F(EventLoopTest, TimersAreKeyedByOwnerAndId)
{
    int a1 = 0, a2 = 0, b1 = 0;
    Loop.SetTimer(&OwnerA, 1, 10, Counter(a1));
    Loop.SetTimer(&OwnerA, 2, 10, Counter(a2));
    Loop.SetTimer(&OwnerB, 1, 10, Counter(b1));
    EXPECT_EQ(Loop.TimerCount(), 3u);
    Loop.KillTimer(&OwnerA, 1);
    AdvanceAndPump(10);
    EXPECT_EQ(a1, 0);
    EXPECT_EQ(a2, 1);
    EXPECT_EQ(b1, 1);
}

TEST_F(EventLoopTest, RefusesTimersBeyondItsMaximum)
{
    int ticks = 0;
    Loop.SetMaxTimers(2);
    EXPECT_TRUE(Loop.SetTimer(&OwnerA, 1, 10, Counter(ticks)));
    EXPECT_TRUE(Loop.SetTimer(&OwnerA, 2, 10, Counter(ticks)));
    EXPECT_FALSE(Loop.SetTimer(&OwnerA, 3, 10, Counter(ticks)));
    // The limit of 2 is reached, but this key exists already and its entry is replaced. The new
    // due time is 20, past the pump at 10.
    EXPECT_TRUE(Loop.SetTimer(&OwnerA, 2, 20, Counter(ticks))) << "re-arming needs no new timer";
    Loop.KillTimer(&OwnerA, 1);
    EXPECT_TRUE(Loop.SetTimer(&OwnerA, 3, 10, Counter(ticks)));
    AdvanceAndPump(10);
    EXPECT_EQ(ticks, 1);  // only timer 3; timer 2 now runs every 20
}

TEST_F(EventLoopTest, CallbacksMayKillAndRearmTimers)
{
    int other = 0;
    int self = 0;
    // Due first: kills itself and the other due timer, then arms a new one under its own key.
    Loop.SetTimer(&OwnerA, 1, 10, [&] {
        // The body goes on using its captures after its own timer is killed and replaced, so the
        // loop has to keep a running callback alive until it returns.
        ++self;
        Loop.KillTimer(&OwnerA, 2);
        Loop.KillTimer(&OwnerA, 1);
        Loop.SetTimer(&OwnerA, 1, 50, [&] { self += 10; });
    });
    // Armed at 5 with an interval of 5, timer 2 falls due at 10 together with timer 1, so one pump
    // finds both due.
    Clock.Advance(5);
    Loop.SetTimer(&OwnerA, 2, 5, Counter(other));
    AdvanceAndPump(5);
    EXPECT_EQ(self, 1);
    EXPECT_EQ(other, 0) << "killed before its turn in the same pump";
    AdvanceAndPump(50);
    EXPECT_EQ(self, 11);
}

TEST_F(EventLoopTest, PostedCallsRunInOrderOnThePump)
{
    std::vector<int> order;
    Loop.Post([&] {
        order.push_back(1);
        Loop.Post([&] { order.push_back(3); });  // waits for the next pump
    });
    Loop.Post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    Loop.ProcessMessages();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    Loop.ProcessMessages();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(EventLoop, CallPostedFromAnotherThreadRunsOnTheLoopThread)
{
    TEventLoop& mine = TEventLoop::Current();
    const auto loopThread = std::this_thread::get_id();
    std::thread::id ranOn;
    std::thread poster([&] { mine.Post([&] { ranOn = std::this_thread::get_id(); }); });
    // After the join the call is surely queued, so an id that is still empty proves that posting
    // alone does not run it.
    poster.join();
    EXPECT_EQ(ranOn, std::thread::id{});
    ProcessMessages();
    EXPECT_EQ(ranOn, loopThread);
}

TEST(EventLoop, TimersFireOnlyOnTheThreadThatArmedThem)
{
    TEventLoop* workerLoop = nullptr;
    int ticks = 0;
    std::thread::id firedOn;
    TManualClock clock;
    // These fix the order: the timer is armed and already due before the main thread pumps, and
    // the armer pumps only after that. They also make it safe to share the plain variables between
    // the threads.
    TSimpleEvent armed, mainPumped;
    const int owner = 0;

    std::thread armer([&] {
        workerLoop = &TEventLoop::Current();
        workerLoop->SetClock(clock.AsClock());
        workerLoop->SetTimer(&owner, 1, 10, [&] {
            ++ticks;
            firedOn = std::this_thread::get_id();
        });
        clock.Advance(10);
        armed.SetEvent();
        mainPumped.WaitFor();
        ProcessMessages();
    });
    // Taken before the join, because a joined thread object returns the empty id.
    const auto armerId = armer.get_id();
    armed.WaitFor();
    EXPECT_NE(workerLoop, &TEventLoop::Current());
    ProcessMessages();  // this thread's loop knows nothing of that timer
    EXPECT_EQ(ticks, 0);
    mainPumped.SetEvent();
    armer.join();
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(firedOn, armerId);
}

TEST(EventLoop, PostingToTheLoopOfAFinishedThreadIsHarmless)
{
    // The shared pointer keeps the loop object alive after its thread has ended, so the Post below
    // has a valid target.
    std::shared_ptr<TEventLoop> gone;
    std::thread worker([&] { gone = TEventLoop::CurrentShared(); });
    worker.join();
    bool ran = false;
    gone->Post([&] { ran = true; });
    EXPECT_FALSE(ran);
}

TEST_F(EventLoopTest, ExceptionsGoToTheHandlerAndTheLoopGoesOn)
{
    std::vector<std::string> reported;
    Loop.SetExceptionHandler([&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const Exception& e) {
            reported.push_back(e.Message());
        }
    });
    bool after = false;
    int ticks = 0;
    Loop.Post([] { throw EDatabaseError("broken"); });
    Loop.Post([] { throw EAbort(); });
    Loop.Post([&] { after = true; });
    Loop.SetTimer(&OwnerA, 1, 10, [&] {
        ++ticks;
        throw EOutOfResources("tick failed");
    });
    // The first pump reports "broken" and then "tick failed", the second "tick failed" again.
    // EAbort leaves no entry in the list.
    AdvanceAndPump(10);
    AdvanceAndPump(10);
    EXPECT_TRUE(after);
    EXPECT_EQ(ticks, 2) << "a failing timer keeps running";
    EXPECT_EQ(reported, (std::vector<std::string>{"broken", "tick failed", "tick failed"}));
}

TEST_F(EventLoopTest, NextTimeoutAndWakeUpHookForAnOutsideLoop)
{
    int wakeUps = 0;
    // The hook runs on SetTimer, Post and KillTimer, as each can change how long an outside loop
    // may sleep; the pumps below add nothing to the count.
    Loop.SetWakeUpHook([&] { ++wakeUps; });
    EXPECT_EQ(Loop.NextTimeoutMs(), -1);

    Loop.SetTimer(&OwnerA, 1, 100, [] {});
    Loop.SetTimer(&OwnerA, 2, 40, [] {});
    EXPECT_EQ(wakeUps, 2);
    EXPECT_EQ(Loop.NextTimeoutMs(), 40);
    Clock.Advance(30);
    EXPECT_EQ(Loop.NextTimeoutMs(), 10);
    // The clock is now at 50 and timer 2 was due at 40; an overdue timer gives 0, since -1 means
    // that nothing is waiting.
    Clock.Advance(20);
    EXPECT_EQ(Loop.NextTimeoutMs(), 0);
    Loop.ProcessMessages();
    EXPECT_EQ(Loop.NextTimeoutMs(), 40);  // timer 2 again at 50 + 40; timer 1 at 100

    Loop.Post([] {});
    EXPECT_EQ(wakeUps, 3);
    EXPECT_EQ(Loop.NextTimeoutMs(), 0);
    Loop.ProcessMessages();
    Loop.KillTimer(&OwnerA, 1);
    Loop.KillTimer(&OwnerA, 2);
    EXPECT_EQ(wakeUps, 5);
    EXPECT_EQ(Loop.NextTimeoutMs(), -1);
}

TEST_F(EventLoopTest, ChangingTheClockKeepsTheTimeLeft)
{
    Loop.SetTimer(&OwnerA, 1, 100, [] {});
    Clock.Advance(30);
    // With 30 of 100 used up, the remaining 70 are carried over to a clock that starts at a quite
    // different reading.
    TManualClock later(500000);
    Loop.SetClock(later.AsClock());
    EXPECT_EQ(Loop.NextTimeoutMs(), 70);
    Loop.SetClock(nullptr);  // back to the system clock before `later` goes
}

TEST(EventLoop, RunEndsOnQuitFromAnotherThreadAfterEarlierPosts)
{
    TEventLoop loop;
    bool ran = false;
    std::thread other([&] {
        loop.Post([&] { ran = true; });
        loop.Quit(3);
    });
    // The other thread may post and quit before or after Run starts; the result has to be the
    // same. Run also clears the quit request, as checked below.
    EXPECT_EQ(loop.Run(), 3);
    other.join();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(loop.QuitRequested());
}

TEST(EventLoop, RunWaitsForTimers)
{
    TEventLoop loop;
    int ticks = 0;
    const int owner = 0;
    loop.SetTimer(&owner, 1, 1, [&] {
        // Runs on the real clock and quits from inside a callback, so Run must wait between ticks
        // by itself and leave after the third.
        if (++ticks == 3) loop.Quit(0);
    });
    EXPECT_EQ(loop.Run(), 0);
    EXPECT_EQ(ticks, 3);
}
