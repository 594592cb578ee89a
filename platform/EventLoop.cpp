/*
 * Gives each thread a loop that runs queued calls and timer callbacks when the thread pumps it. A
 * pump runs posted calls first and then the due timers, and Run repeats this, sleeping on
 * FWorkArrived in between. FLock guards the queue, timers, quit state, hook, clock and handler.
 * Posted calls, timer callbacks, the wake-up hook and the exception handler run with it released,
 * so they may call the loop again. Methods that bring or remove work change the state under FLock,
 * release it, then call WakeUp.
 */
#include "EventLoop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <tuple>
#include <vector>

#include "Exceptions.h"
#include "Threads.h"

namespace {
// The calling thread's loop. The plain pointer stays usable while the thread's storage is torn
// down; once the thread's loop is gone, late callers (destructors of objects that killed their
// timers) get a loop of their own that nothing pumps.
thread_local TEventLoop* tlsLoop = nullptr;
thread_local bool tlsLoopReleased = false;

// The destructor body runs before the Loop member is destroyed. Callbacks destroyed along with the
// loop that ask for the current loop therefore already find the flag set and get the late loop,
// not the one being torn down.
struct TThreadLoopSlot {
    std::shared_ptr<TEventLoop> Loop;
    ~TThreadLoopSlot()
    {
        tlsLoop = nullptr;
        tlsLoopReleased = true;
    }
};
thread_local TThreadLoopSlot tlsSlot;

// One loop shared by all threads that ask late. It is created with new and not deleted, so it also
// outlasts the destruction of static objects.
const std::shared_ptr<TEventLoop>& LateLoop()
{
    static auto* late = new std::shared_ptr<TEventLoop>(std::make_shared<TEventLoop>());
    return *late;
}

void WriteToStdErr(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Unknown exception\n");
    }
}
}  // namespace

TEventLoop::TEventLoop() = default;
TEventLoop::~TEventLoop() = default;

std::shared_ptr<TEventLoop> TEventLoop::CurrentShared()
{
    if (tlsLoopReleased) return LateLoop();
    if (!tlsSlot.Loop) {
        tlsSlot.Loop = std::make_shared<TEventLoop>();
        tlsLoop = tlsSlot.Loop.get();
    }
    return tlsSlot.Loop;
}

TEventLoop& TEventLoop::Current()
{
    // tlsLoop is null both before first use and after the thread's teardown; CurrentShared tells
    // the two apart by tlsLoopReleased.
    if (tlsLoop) return *tlsLoop;
    return *CurrentShared();
}

// ---- timers ----

bool TEventLoop::SetTimer(const void* owner, uintptr_t id, uint32_t intervalMs, TCallback callback)
{
    TCallback replaced;  // destroyed outside the lock, as in KillTimer
    {
        std::lock_guard lock(FLock);
        const TTimerKey key{owner, id};
        auto found = FTimers.find(key);
        // The limit applies to new keys alone: re-arming an existing timer succeeds even when the
        // map is full.
        if (found == FTimers.end() && FTimers.size() >= FMaxTimers) return false;
        // An interval of 0 would leave the timer permanently due, and Run would spin without ever
        // waiting.
        const uint32_t interval = std::max<uint32_t>(intervalMs, 1);
        TTimer timer{interval, NowLocked() + interval, FNextSerial++, std::move(callback)};
        if (found == FTimers.end())
            FTimers.emplace(key, std::move(timer));
        else {
            replaced = std::move(found->second.Callback);
            found->second = std::move(timer);
        }
    }
    // WakeUp locks FLock itself and the mutex is not recursive, so the inner block must have ended
    // first.
    WakeUp();
    return true;
}

bool TEventLoop::KillTimer(const void* owner, uintptr_t id)
{
    TCallback callback;  // destroyed outside the lock: it may own objects that use this loop
    {
        std::lock_guard lock(FLock);
        auto found = FTimers.find(TTimerKey{owner, id});
        if (found == FTimers.end()) return false;
        callback = std::move(found->second.Callback);
        FTimers.erase(found);
    }
    WakeUp();
    return true;
}

size_t TEventLoop::TimerCount() const
{
    std::lock_guard lock(FLock);
    return FTimers.size();
}

size_t TEventLoop::MaxTimers() const
{
    std::lock_guard lock(FLock);
    return FMaxTimers;
}

void TEventLoop::SetMaxTimers(size_t maxTimers)
{
    std::lock_guard lock(FLock);
    FMaxTimers = maxTimers;
}

// ---- pumping ----

void TEventLoop::Post(TCallback call)
{
    {
        std::lock_guard lock(FLock);
        FPosted.push_back(std::move(call));
    }
    WakeUp();
}

void TEventLoop::ProcessMessages()
{
    RunPostedCalls();
    RunDueTimers();
}

// Calls posted while these run wait for the next pump, so a call that posts itself again cannot
// keep the loop here for ever.
void TEventLoop::RunPostedCalls()
{
    size_t count;
    {
        std::lock_guard lock(FLock);
        count = FPosted.size();
    }
    for (; count > 0; --count) {
        TCallback call;
        {
            std::lock_guard lock(FLock);
            call = std::move(FPosted.front());
            FPosted.pop_front();
        }
        Invoke(call);
    }
}

void TEventLoop::RunDueTimers()
{
    // Due timers are noted by key and serial, not by iterator, because callbacks may change
    // FTimers while the list is worked through. Timers armed by those callbacks wait for a later
    // pump.
    std::vector<std::tuple<uint64_t, TTimerKey, uint64_t>> due;  // due time, key, serial
    {
        std::lock_guard lock(FLock);
        const uint64_t now = NowLocked();
        for (const auto& [key, timer] : FTimers)
            if (timer.DueAt <= now) due.emplace_back(timer.DueAt, key, timer.Serial);
    }
    // Earliest due time first; timers due at the same time keep the map's key order.
    std::stable_sort(due.begin(), due.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    for (const auto& [dueAt, key, serial] : due) {
        TCallback callback;
        if (TakeDueTimer(key, serial, callback)) Invoke(callback);
    }
}

// A callback run earlier in this pump may have killed or re-armed the timer; only the timer that
// was found due fires. The callback is copied: the timer may be killed while it runs.
bool TEventLoop::TakeDueTimer(const TTimerKey& key, uint64_t serial, TCallback& callback)
{
    std::lock_guard lock(FLock);
    auto found = FTimers.find(key);
    if (found == FTimers.end() || found->second.Serial != serial) return false;
    TTimer& timer = found->second;
    // The next due time counts from now, not from the missed one: with interval 100, a timer due
    // at 1000 and pumped at 1350 fires once and is next due at 1450. It is set before the callback
    // runs, so the callback can still kill or re-arm its own timer.
    timer.DueAt = NowLocked() + timer.Interval;
    callback = timer.Callback;
    return true;
}

void TEventLoop::Invoke(const TCallback& call)
{
    if (!call) return;
    try {
        call();
    } catch (const EAbort&) {
    } catch (...) {
        HandleException(std::current_exception());
    }
}

void TEventLoop::HandleException(std::exception_ptr error)
{
    TExceptionHandler handler;
    {
        std::lock_guard lock(FLock);
        handler = FExceptionHandler;
    }
    if (handler)
        handler(error);
    else
        WriteToStdErr(error);
}

int TEventLoop::Run()
{
    for (;;) {
        ProcessMessages();
        // The lock is held from these checks until the wait releases it, so work added in between
        // cannot slip past unnoticed. A wake-up without work merely goes round the loop again.
        std::unique_lock lock(FLock);
        if (!FPosted.empty()) continue;
        // Looked at only when the queue is empty, so calls posted before Quit still run. Clearing
        // the flag lets Run be used again.
        if (FQuit) {
            FQuit = false;
            return FExitCode;
        }
        const int64_t timeout = NextTimeoutLocked();
        if (timeout < 0)
            FWorkArrived.wait(lock);
        else if (timeout > 0)
            FWorkArrived.wait_for(lock, std::chrono::milliseconds(timeout));
    }
}

void TEventLoop::Quit(int exitCode)
{
    {
        std::lock_guard lock(FLock);
        FQuit = true;
        FExitCode = exitCode;
    }
    WakeUp();
}

bool TEventLoop::QuitRequested() const
{
    std::lock_guard lock(FLock);
    return FQuit;
}

// ---- the outside loop ----

void TEventLoop::SetWakeUpHook(TCallback hook)
{
    std::lock_guard lock(FLock);
    FWakeUpHook = std::move(hook);
}

void TEventLoop::WakeUp()
{
    TCallback hook;
    {
        std::lock_guard lock(FLock);
        // Calling a copy outside the lock lets the hook ask NextTimeoutMs, which takes FLock.
        hook = FWakeUpHook;
    }
    FWorkArrived.notify_all();
    if (hook) hook();
}

int64_t TEventLoop::NextTimeoutMs() const
{
    std::lock_guard lock(FLock);
    return NextTimeoutLocked();
}

int64_t TEventLoop::NextTimeoutLocked() const
{
    if (!FPosted.empty()) return 0;
    if (FTimers.empty()) return -1;
    const uint64_t now = NowLocked();
    uint64_t next = UINT64_MAX;
    for (const auto& entry : FTimers) next = std::min(next, entry.second.DueAt);
    // The comparison comes first because the unsigned subtraction would wrap for an overdue timer.
    return next <= now ? 0 : static_cast<int64_t>(next - now);
}

// ---- clock and errors ----

void TEventLoop::SetClock(TClock clock)
{
    {
        std::lock_guard lock(FLock);
        const uint64_t oldNow = NowLocked();
        FClock = std::move(clock);
        const uint64_t newNow = NowLocked();
        for (auto& entry : FTimers) {
            TTimer& timer = entry.second;
            // A timer due at 1500 when the old clock says 1200 has 300 left, so with a new clock
            // at 5000 it is due at 5300. An overdue timer becomes due at once.
            timer.DueAt = newNow + (timer.DueAt > oldNow ? timer.DueAt - oldNow : 0);
        }
    }
    WakeUp();
}

uint64_t TEventLoop::Now() const
{
    std::lock_guard lock(FLock);
    return NowLocked();
}

// Runs with FLock held, so a clock function must not call back into the loop's locking methods.
uint64_t TEventLoop::NowLocked() const { return FClock ? FClock() : GetTickCount64(); }

void TEventLoop::SetExceptionHandler(TExceptionHandler handler)
{
    std::lock_guard lock(FLock);
    FExceptionHandler = std::move(handler);
}

void ProcessMessages() { TEventLoop::Current().ProcessMessages(); }
