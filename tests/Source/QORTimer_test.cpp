// The timer component on the event loop of its thread, pumped by hand against a manual clock.
#include "StdFuncs.h"

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "EventLoop.h"

namespace {

// Counts the ticks it hears and who sent them.
class TTickLog : public TObject {
public:
    void Tick(TObject* Sender)
    {
        ++Ticks;
        Senders.push_back(Sender);
    }
    int Ticks = 0;
    // Kept for comparing addresses; a timer may be gone by then, so the pointers must not be
    // followed.
    std::vector<TObject*> Senders;
};

class QORTimerTest : public ::testing::Test {
protected:
    // Current() gives the loop of the test's thread, which outlives the fixture. The handler
    // collects errors thrown by event handlers, so a test can count them.
    QORTimerTest() : Loop(TEventLoop::Current())
    {
        Loop.SetClock(Clock.AsClock());
        Loop.SetExceptionHandler([this](std::exception_ptr error) { Errors.push_back(error); });
    }
    // Clock and Errors die with the fixture, so the loop must let go of them; the timer limit is
    // put back for the tests that follow.
    ~QORTimerTest() override
    {
        Loop.SetClock(nullptr);
        Loop.SetExceptionHandler(nullptr);
        Loop.SetMaxTimers(TEventLoop::DefaultMaxTimers);
    }

    // Both steps are needed: moving the clock makes a timer due, and the pump calls its handler.
    void AdvanceAndPump(uint64_t milliseconds)
    {
        Clock.Advance(milliseconds);
        Loop.ProcessMessages();
    }

    TManualClock Clock;
    TEventLoop& Loop;
    std::vector<std::exception_ptr> Errors;
    TTickLog Log;
};

}  // namespace

TEST_F(QORTimerTest, DefaultsAndNoLoopTimerWithoutOnTimer)
{
    TObjectPtr<TQORTimer> timer(new TQORTimer(nullptr));
    EXPECT_TRUE(timer->Enabled());
    EXPECT_EQ(timer->Interval(), 1000u);
    EXPECT_FALSE(timer->OnTimer().Assigned());
    EXPECT_EQ(Loop.TimerCount(), 0u);

    timer->SetInterval(10);
    timer->SetEnabled(false);
    // Switching the timer off and on would arm it if a handler were set.
    timer->SetEnabled(true);
    EXPECT_EQ(Loop.TimerCount(), 0u) << "nothing to call";
    AdvanceAndPump(5000);
    EXPECT_EQ(Log.Ticks, 0);
}

TEST_F(QORTimerTest, FiresOnThePumpedLoopWithItselfAsSender)
{
    TObjectPtr<TQORTimer> timer(new TQORTimer(nullptr));
    timer->SetOnTimer(TNotifyEvent(&Log, &TTickLog::Tick));
    EXPECT_EQ(Loop.TimerCount(), 1u);

    // The default interval is 1000 ms, so 999 falls one short.
    AdvanceAndPump(999);
    EXPECT_EQ(Log.Ticks, 0);
    Clock.Advance(1);
    EXPECT_EQ(Log.Ticks, 0) << "only a pump delivers the tick";
    Loop.ProcessMessages();
    ASSERT_EQ(Log.Ticks, 1);
    EXPECT_EQ(Log.Senders[0], timer.get());
    AdvanceAndPump(1000);
    EXPECT_EQ(Log.Ticks, 2);
}

TEST_F(QORTimerTest, EachChangeArmsTheTimerAnew)
{
    TObjectPtr<TQORTimer> timer(new TQORTimer(nullptr));
    timer->SetInterval(500);
    timer->SetOnTimer(TNotifyEvent(&Log, &TTickLog::Tick));

    // At 400 ms the new interval makes it due at 700. Nothing comes at 600, and the first tick at
    // 700.
    AdvanceAndPump(400);
    timer->SetInterval(300);  // due 300 ms from now, not 100
    AdvanceAndPump(200);
    EXPECT_EQ(Log.Ticks, 0);
    AdvanceAndPump(100);
    EXPECT_EQ(Log.Ticks, 1);

    // The next tick is due at 1000. Setting the same interval at 900 does not move it, so it comes
    // on time.
    AdvanceAndPump(200);
    timer->SetInterval(300);  // unchanged: keeps running
    AdvanceAndPump(100);
    EXPECT_EQ(Log.Ticks, 2);

    // At 1200 the handler is set again, which moves the next tick from 1300 to 1500: none at 1400,
    // the third at 1500.
    AdvanceAndPump(200);
    timer->SetOnTimer(TNotifyEvent(&Log, &TTickLog::Tick));  // the same handler still re-arms
    AdvanceAndPump(200);
    EXPECT_EQ(Log.Ticks, 2);
    AdvanceAndPump(100);
    EXPECT_EQ(Log.Ticks, 3);
}

TEST_F(QORTimerTest, DisabledZeroIntervalOrNoHandlerKillsTheLoopTimer)
{
    TObjectPtr<TQORTimer> timer(new TQORTimer(nullptr));
    timer->SetInterval(100);
    timer->SetOnTimer(TNotifyEvent(&Log, &TTickLog::Tick));

    timer->SetEnabled(false);
    EXPECT_EQ(Loop.TimerCount(), 0u);
    AdvanceAndPump(1000);
    // The time spent disabled does not count; a full interval of 100 ms starts here.
    timer->SetEnabled(true);
    EXPECT_EQ(Loop.TimerCount(), 1u);
    AdvanceAndPump(100);
    EXPECT_EQ(Log.Ticks, 1);

    // An interval of 0 stops the timer although Enabled is still true, and a later interval above
    // 0 starts it again.
    timer->SetInterval(0);
    EXPECT_EQ(Loop.TimerCount(), 0u);
    AdvanceAndPump(1000);
    timer->SetInterval(100);
    EXPECT_EQ(Loop.TimerCount(), 1u);

    timer->SetOnTimer(nullptr);
    EXPECT_EQ(Loop.TimerCount(), 0u);
    AdvanceAndPump(1000);
    EXPECT_EQ(Log.Ticks, 1);
}

TEST_F(QORTimerTest, RefusedTimerRaisesAndKeepsTheNewValue)
{
    TObjectPtr<TQORTimer> timer(new TQORTimer(nullptr));
    timer->SetOnTimer(TNotifyEvent(&Log, &TTickLog::Tick));
    // Disabled first to give its loop timer back, so that enabling must ask for a new one and
    // meets the limit of 0.
    timer->SetEnabled(false);
    Loop.SetMaxTimers(0);

    try {
        timer->SetEnabled(true);
        FAIL() << "no exception";
    } catch (const EOutOfResources& e) {
        EXPECT_EQ(e.Message(), "Not enough timers available");
    }
    // The property takes its value before the loop is asked, so it stays changed when the
    // exception comes.
    EXPECT_TRUE(timer->Enabled());
    EXPECT_THROW(timer->SetInterval(50), EOutOfResources);
    EXPECT_EQ(timer->Interval(), 50u);

    Loop.SetMaxTimers(TEventLoop::DefaultMaxTimers);
    // Nothing is retried by itself; the next real change, from 50 to 60, arms the timer.
    timer->SetInterval(60);
    AdvanceAndPump(60);
    EXPECT_EQ(Log.Ticks, 1);
}

TEST_F(QORTimerTest, DestructionKillsTheLoopTimer)
{
    // The owner has no handler and so no loop timer, which is why two are counted and not three.
    TObjectPtr<TQORTimer> owner(new TQORTimer(nullptr));
    auto* owned = new TQORTimer(owner.get());
    owned->SetOnTimer(TNotifyEvent(&Log, &TTickLog::Tick));
    auto* alone = new TQORTimer(nullptr);
    alone->SetOnTimer(TNotifyEvent(&Log, &TTickLog::Tick));
    EXPECT_EQ(Loop.TimerCount(), 2u);

    alone->Free();
    // Freeing the owner frees the timer it owns, and with it the second loop timer.
    owner.reset();
    EXPECT_EQ(Loop.TimerCount(), 0u);
    AdvanceAndPump(5000);
    EXPECT_EQ(Log.Ticks, 0);
}

TEST_F(QORTimerTest, HandlerMayFreeTheTimerOrReplaceItself)
{
    auto* doomed = new TQORTimer(nullptr);
    doomed->SetInterval(10);
    // The pointer is captured by value, so the handler can free its own timer while it runs.
    doomed->SetOnTimer(TNotifyEvent([doomed](TObject*) { doomed->Free(); }));

    TObjectPtr<TQORTimer> fickle(new TQORTimer(nullptr));
    fickle->SetInterval(10);
    int firstCalls = 0;
    fickle->SetOnTimer(TNotifyEvent([&](TObject*) {
        ++firstCalls;
        // Replacing the handler from inside arms the timer anew, so Log hears its first tick 10 ms
        // later, at 20.
        fickle->SetOnTimer(TNotifyEvent(&Log, &TTickLog::Tick));
    }));

    AdvanceAndPump(10);
    EXPECT_EQ(Loop.TimerCount(), 1u) << "the freed timer is gone";
    EXPECT_EQ(firstCalls, 1);
    AdvanceAndPump(10);
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(Log.Ticks, 1);
}

TEST_F(QORTimerTest, HandlerErrorGoesToTheLoopAndTheTimerGoesOn)
{
    TObjectPtr<TQORTimer> timer(new TQORTimer(nullptr));
    timer->SetInterval(10);
    int calls = 0;
    timer->SetOnTimer(TNotifyEvent([&](TObject*) {
        ++calls;
        throw std::runtime_error("handler failed");
    }));
    // The exception does not leave the pump; it goes to the loop's handler, and the second round
    // shows that the timer is still armed.
    AdvanceAndPump(10);
    AdvanceAndPump(10);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(Errors.size(), 2u);
}

TEST_F(QORTimerTest, BelongsToTheLoopOfTheCreatingThread)
{
    size_t otherThreadTimers = 0;
    std::thread worker([&] {
        TTickLog log;
        TObjectPtr<TQORTimer> timer(new TQORTimer(nullptr));
        timer->SetOnTimer(TNotifyEvent(&log, &TTickLog::Tick));
        // Counted on the worker's own loop while the timer is alive, as it is freed when the
        // lambda ends.
        otherThreadTimers = TEventLoop::Current().TimerCount();
    });
    worker.join();
    EXPECT_EQ(otherThreadTimers, 1u);
    EXPECT_EQ(Loop.TimerCount(), 0u);
}
