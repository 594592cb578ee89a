/*
 * Runs real threads against the threading layer: the thread life cycle, a re-entrant critical
 * section, a reader/writer lock, an event, and two small system queries. Several thread tests hand
 * a lambda to a subclass whose destructor stops and joins the thread, so locals captured by
 * reference outlive the running body. The lock tests start plain standard threads, either one that
 * probes whether it gets in or a group that works on shared counters. In several tests a broken
 * lock or event would show as a hang, not as a failed expectation.
 */
#include "Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A thread whose Execute is given as a function; it stops itself before its members go.
class TFunctionThread : public TThread {
public:
    explicit TFunctionThread(std::function<void(TFunctionThread&)> body) : FBody(std::move(body)) {}
    // The join has to happen in this destructor: once it returns, FBody is destroyed while Execute
    // might still be calling it. A thread that never started is skipped because WaitFor throws on
    // it, and a throw leaving a destructor ends the program.
    ~TFunctionThread() override
    {
        if (Started() && !FreeOnTerminate()) {
            Terminate();
            WaitFor();
        }
    }
    using TThread::Terminated;

protected:
    void Execute() override { FBody(*this); }

private:
    std::function<void(TFunctionThread&)> FBody;
};

// Runs body on `count` threads at once and waits for all of them.
void RunConcurrently(int count, const std::function<void(int)>& body)
{
    std::vector<std::thread> threads;
    // Each thread gets its own copy of body, but whatever body captured by reference is shared
    // between them.
    for (int i = 0; i < count; ++i) threads.emplace_back(body, i);
    // The joins keep those captures alive long enough and make the threads' plain writes visible
    // to the caller, so non-atomic counters can be read afterwards.
    for (auto& t : threads) t.join();
}

}  // namespace

TEST(Thread, RunsUntilTerminatedAndAnswersItsReturnValue)
{
    TSimpleEvent running;
    uint32_t idInside = 0;
    TFunctionThread thread([&](TFunctionThread& self) {
        idInside = GetCurrentThreadId();
        running.SetEvent();
        while (!self.Terminated()) Sleep(1);
        // Set after the loop, so a 42 from WaitFor also shows that the body ran to its end.
        self.SetReturnValue(42);
    });
    EXPECT_FALSE(thread.Started());
    thread.Start();
    // Once this returns the body has been entered and idInside is written. Finished must then be
    // false, because the loop cannot end before Terminate is called.
    running.WaitFor();
    EXPECT_FALSE(thread.Finished());
    thread.Terminate();
    EXPECT_EQ(thread.WaitFor(), 42);
    EXPECT_TRUE(thread.Finished());
    EXPECT_EQ(thread.ThreadID(), idInside);
    EXPECT_NE(idInside, GetCurrentThreadId());
    EXPECT_EQ(thread.FatalException(), nullptr);
}

TEST(Thread, MisuseRaisesEThread)
{
    TFunctionThread thread([](TFunctionThread&) {});
    EXPECT_THROW(thread.WaitFor(), EThread) << "never started: would wait for ever";
    thread.Start();
    // The empty body may be running or already done here; a second Start is refused either way.
    EXPECT_THROW(thread.Start(), EThread);
    thread.WaitFor();

    std::atomic<bool> raised{false};
    TFunctionThread selfWaiter([&](TFunctionThread& self) {
        try {
            // Waiting for itself could never end. The exception is caught inside the body because
            // one that leaves Execute is stored in the thread and would not reach this test.
            self.WaitFor();
        } catch (const EThread&) {
            raised = true;
        }
    });
    selfWaiter.Start();
    selfWaiter.WaitFor();
    EXPECT_TRUE(raised);
}

TEST(Thread, ExceptionFromExecuteIsKept)
{
    TFunctionThread thread([](TFunctionThread&) { throw EDatabaseError("lost"); });
    thread.Start();
    // WaitFor returns normally although Execute threw; the exception is only available through
    // FatalException.
    thread.WaitFor();
    // Asserted, not just expected: rethrowing a null exception_ptr is undefined behaviour.
    ASSERT_NE(thread.FatalException(), nullptr);
    EXPECT_THROW(std::rethrow_exception(thread.FatalException()), EDatabaseError);
}

TEST(Thread, FreeOnTerminateDeletesItself)
{
    class TSelfFreeing : public TThread {
    public:
        explicit TSelfFreeing(std::shared_ptr<TSimpleEvent> destroyed) : FDestroyed(std::move(destroyed)) {}
        ~TSelfFreeing() override { FDestroyed->SetEvent(); }

    protected:
        void Execute() override {}

    private:
        std::shared_ptr<TSimpleEvent> FDestroyed;  // shared: the test may end while this one finishes
    };
    auto destroyed = std::make_shared<TSimpleEvent>();
    auto* thread = new TSelfFreeing(destroyed);
    thread->SetFreeOnTerminate(true);
    EXPECT_THROW(thread->WaitFor(), EThread);
    // The pointer must not be used after this call, since Execute is empty and the object may
    // already have deleted itself. The shared event is the only way left to observe it.
    thread->Start();
    EXPECT_EQ(destroyed->WaitFor(), wrSignaled);  // the sanitizer reports a leak otherwise
}

TEST(Thread, FreeStopsARunningThreadBeforeItsDestructorRuns)
{
    class TLooping : public TThread {
    public:
        explicit TLooping(bool& finishedInDestructor) : FFinishedInDestructor(finishedInDestructor) {}
        // This destructor does not wait, so it records true only if the thread had ended before
        // deletion began.
        ~TLooping() override { FFinishedInDestructor = Finished(); }

    protected:
        void Execute() override
        {
            while (!Terminated()) Sleep(1);
        }

    private:
        bool& FFinishedInDestructor;
    };
    bool finishedInDestructor = false;
    auto* thread = new TLooping(finishedInDestructor);
    thread->Start();
    // Free has to end the loop and wait for it first; deleting directly would leave Execute
    // running on a dying object.
    thread->Free();
    EXPECT_TRUE(finishedInDestructor);
}

TEST(Thread, DestroyingASuspendedThreadIsFine)
{
    bool ran = false;
    { TFunctionThread thread([&](TFunctionThread&) { ran = true; }); }
    EXPECT_FALSE(ran);
}

TEST(CriticalSection, IsReentrantForItsOwnerOnly)
{
    TCriticalSection section;
    // The probe needs a second thread because the owner itself would be let in again. If it gets
    // in, it leaves at once, so the hold count is unchanged.
    auto otherThreadGetsIn = [&] {
        bool entered = false;
        std::thread other([&] {
            entered = section.TryEnter();
            if (entered) section.Leave();
        });
        other.join();
        return entered;
    };
    // Holds go 1 with Enter, 2 with TryEnter, 3 with the guard, back to 2 after its block, then 1
    // and 0 with the two Leave calls. Only at 0 does the other thread get in.
    section.Enter();
    EXPECT_TRUE(section.TryEnter());
    {
        TCriticalSectionGuard guard(section);
        EXPECT_FALSE(otherThreadGetsIn());
    }
    section.Leave();
    EXPECT_FALSE(otherThreadGetsIn()) << "still held once";
    section.Leave();
    EXPECT_TRUE(otherThreadGetsIn());
    EXPECT_THROW(section.Leave(), EThread);
}

TEST(CriticalSection, SerialisesThreads)
{
    TCriticalSection section;
    long counter = 0;  // plain on purpose: only the section protects it
    RunConcurrently(4, [&](int) {
        for (int i = 0; i < 20000; ++i) {
            TCriticalSectionGuard guard(section);
            // The second guard puts the re-entrant path under contention too. A lost increment
            // would leave the total below 80000.
            TCriticalSectionGuard nested(section);
            ++counter;
        }
    });
    EXPECT_EQ(counter, 4 * 20000);
}

TEST(MultiReadExclusiveWrite, WritersExcludeReadersAndEachOther)
{
    TMultiReadExclusiveWriteSynchronizer lock;
    long first = 0, second = 0;  // a writer changes both; a reader must never see them differ
    std::atomic<int> tornReads{0};
    RunConcurrently(6, [&](int index) {
        for (int i = 0; i < 3000; ++i) {
            // Of the indexes 0 to 5, 0 and 3 write and the other four read, hence the expected 2 *
            // 3000 for both counters.
            if (index % 3 == 0) {
                lock.BeginWrite();
                ++first;
                ++second;
                lock.EndWrite();
            } else {
                lock.BeginRead();
                if (first != second) ++tornReads;
                lock.EndRead();
            }
        }
    });
    EXPECT_EQ(tornReads, 0);
    EXPECT_EQ(first, 2 * 3000);
    EXPECT_EQ(second, 2 * 3000);
}

TEST(MultiReadExclusiveWrite, ReadersShareTheLock)
{
    TMultiReadExclusiveWriteSynchronizer lock;
    lock.BeginRead();
    std::thread other([&] {  // would block for ever if readers excluded each other
        lock.BeginRead();
        lock.EndRead();
    });
    // Joined while this thread still holds its read, so the two reads must overlap.
    other.join();
    lock.EndRead();
}

TEST(MultiReadExclusiveWrite, WriterMayReenterAndReadInside)
{
    TMultiReadExclusiveWriteSynchronizer lock;
    EXPECT_TRUE(lock.BeginWrite());
    EXPECT_TRUE(lock.BeginWrite());
    lock.BeginRead();
    lock.EndRead();
    lock.EndWrite();
    lock.EndWrite();
    std::thread other([&] {  // fully released: another writer gets in
        lock.BeginWrite();
        lock.EndWrite();
    });
    other.join();
    EXPECT_THROW(lock.EndWrite(), EThread);
    EXPECT_THROW(lock.EndRead(), EThread);
}

TEST(MultiReadExclusiveWrite, ReaderMayBecomeWriterAndGetsItsReadBack)
{
    TMultiReadExclusiveWriteSynchronizer lock;
    // The upgrade sets the read aside and EndWrite gives it back, so exactly one EndRead is still
    // owed and the second one throws.
    lock.BeginRead();
    EXPECT_TRUE(lock.BeginWrite()) << "no other writer came between";
    lock.EndWrite();
    lock.EndRead();  // the read taken before the write is held again
    EXPECT_THROW(lock.EndRead(), EThread);
}

TEST(SimpleEvent, ManualAndAutoReset)
{
    struct EventCase {
        bool manualReset;
        // A manual-reset event stays signalled after a wait; an auto-reset one is used up by the
        // first successful wait.
        TWaitResult secondWait;
    };
    for (const EventCase c : {EventCase{true, wrSignaled}, EventCase{false, wrTimeout}}) {
        SCOPED_TRACE(c.manualReset);
        TSimpleEvent event(c.manualReset, false);
        // A timeout of 0 polls the state without blocking.
        EXPECT_EQ(event.WaitFor(0), wrTimeout);
        event.SetEvent();
        EXPECT_EQ(event.WaitFor(0), wrSignaled);
        EXPECT_EQ(event.WaitFor(0), c.secondWait);
        event.SetEvent();
        event.ResetEvent();
        EXPECT_EQ(event.WaitFor(0), wrTimeout);
    }
    EXPECT_EQ(TSimpleEvent(false, true).WaitFor(0), wrSignaled);
}

TEST(SimpleEvent, WakesAWaiterOnAnotherThread)
{
    TSimpleEvent event;
    std::thread setter([&] { event.SetEvent(); });
    // Works in either order: if the setter runs first, the event keeps the signal until this wait.
    EXPECT_EQ(event.WaitFor(INFINITE), wrSignaled);
    setter.join();
}

TEST(SystemServices, ComputerNameIsTheHostName)
{
    char host[256] = {};
    // One byte less is offered so that the zeroed last byte still ends the text if the name is cut
    // off.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(GetComputerName(), host);
}

TEST(SystemServices, TickCountsNeverGoBack)
{
    uint64_t previous = GetTickCount64();
    for (int i = 0; i < 1000; ++i) {
        const uint64_t now = GetTickCount64();
        // Equal values are allowed because many calls fall within the same millisecond.
        ASSERT_GE(now, previous);
        previous = now;
    }
}
