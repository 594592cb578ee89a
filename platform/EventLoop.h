// The per-thread message loop: queued calls and timers, run on the thread that owns the loop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

// Every thread has its own loop, made on first use. Work reaches it in two ways:
// - Post: a call queued from any thread, run in order by the loop's thread;
// - timers: armed per (owner, id), fired on the loop's thread every interval until killed.
// Nothing runs by itself: the thread pumps the loop with ProcessMessages or Run, or an outside
// loop (the user interface) drives it, told by the wake-up hook when there is new work and by
// NextTimeoutMs when the next timer is due.
//
// Timers keep the platform's semantics: a timer that is due fires once per pump, however many
// intervals have passed (missed ticks are not made up), and is then due one interval after that
// pump's time. Arming an (owner, id) that is armed replaces it and starts its interval anew.
//
// An exception that leaves a posted call or a timer callback goes to the loop's exception handler
// and the loop goes on; EAbort is dropped silently. Without a handler the message is written to
// the standard error stream.
class TEventLoop {
public:
    using TCallback = std::function<void()>;
    using TClock = std::function<uint64_t()>;  // milliseconds, never going backwards
    using TExceptionHandler = std::function<void(std::exception_ptr)>;

    // The platform's limit on timers per process; a loop refuses timers beyond its maximum.
    static constexpr size_t DefaultMaxTimers = 10000;

    TEventLoop();
    ~TEventLoop();
    TEventLoop(const TEventLoop&) = delete;
    TEventLoop& operator=(const TEventLoop&) = delete;

    // The loop of the calling thread.
    static TEventLoop& Current();
    // The same, as a handle another thread may keep to post to it; posting to the loop of a thread
    // that has ended is harmless (nothing runs).
    static std::shared_ptr<TEventLoop> CurrentShared();

    // Arms or re-arms timer (owner, id); false when the loop holds its maximum of timers already.
    // An interval of 0 counts as 1 ms.
    bool SetTimer(const void* owner, uintptr_t id, uint32_t intervalMs, TCallback callback);
    // False when that timer was not armed.
    bool KillTimer(const void* owner, uintptr_t id);
    size_t TimerCount() const;
    size_t MaxTimers() const;
    void SetMaxTimers(size_t maxTimers);

    // Queues a call for the loop's thread; safe from any thread.
    void Post(TCallback call);
    // Runs the calls queued before this call, then every timer that is due; returns when done.
    void ProcessMessages();
    // Pumps and waits for work until Quit; answers the exit code given to Quit.
    int Run();
    // Ends Run (also one that has not started yet); safe from any thread.
    void Quit(int exitCode = 0);
    bool QuitRequested() const;

    // Called, from whichever thread caused it, when a call is posted, a timer is armed or killed,
    // or Quit is asked: an outside loop then asks NextTimeoutMs again. Must not block.
    void SetWakeUpHook(TCallback hook);
    // 0 when something waits to run now, -1 when nothing is queued and no timer is armed, else the
    // milliseconds until the next timer is due.
    int64_t NextTimeoutMs() const;

    // The loop's time source (GetTickCount64 by default; nullptr restores it). Armed timers keep
    // the time left until they are due.
    void SetClock(TClock clock);
    uint64_t Now() const;

    void SetExceptionHandler(TExceptionHandler handler);
    // Hands an exception that nobody can catch any more (from a queued call, a timer, or an object
    // freed at the end of a scope) to the handler, or writes it to the standard error stream.
    void HandleException(std::exception_ptr error);

private:
    struct TTimerKey {
        const void* Owner;
        uintptr_t Id;
        bool operator<(const TTimerKey& other) const
        {
            return std::less<const void*>()(Owner, other.Owner) ||
                   (Owner == other.Owner && Id < other.Id);
        }
    };
    struct TTimer {
        uint32_t Interval;
        uint64_t DueAt;
        uint64_t Serial;  // tells a timer from one re-armed under the same key
        TCallback Callback;
    };

    uint64_t NowLocked() const;
    int64_t NextTimeoutLocked() const;
    void RunPostedCalls();
    void RunDueTimers();
    bool TakeDueTimer(const TTimerKey& key, uint64_t serial, TCallback& callback);
    void Invoke(const TCallback& call);
    void WakeUp();

    mutable std::mutex FLock;
    std::condition_variable FWorkArrived;
    std::deque<TCallback> FPosted;
    std::map<TTimerKey, TTimer> FTimers;
    size_t FMaxTimers = DefaultMaxTimers;
    uint64_t FNextSerial = 1;
    bool FQuit = false;
    int FExitCode = 0;
    TCallback FWakeUpHook;
    TClock FClock;
    TExceptionHandler FExceptionHandler;
};

// ProcessMessages of the calling thread's loop.
void ProcessMessages();

// A clock for tests: time moves only when told to. Give it to a loop with SetClock(clock.AsClock())
// and keep it alive while the loop uses it.
class TManualClock {
public:
    explicit TManualClock(uint64_t start = 1000) : FNow(start) {}
    uint64_t Now() const { return FNow; }
    void Advance(uint64_t milliseconds) { FNow += milliseconds; }
    TEventLoop::TClock AsClock() { return [this] { return FNow.load(); }; }

private:
    std::atomic<uint64_t> FNow;
};
