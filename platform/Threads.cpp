/*
 * Puts Windows-style clock, sleep, thread, lock and event calls on top of POSIX and the C++ thread
 * library. TThread runs Execute through ThreadProc on a std::thread; the finish flag, guarded by
 * FLock and announced on a condition variable, is what WaitFor and BeforeDestruction wait for. The
 * read/write lock and the event follow the same pattern: state changes under one mutex and waiters
 * recheck a predicate when notified. Start must come before WaitFor, and a lock is released by the
 * thread that took it.
 */
#include "Threads.h"

#include <chrono>
#include <climits>
#include <ctime>
#include <system_error>
#include <unistd.h>

#include "CodePage.h"

uint64_t GetTickCount64()
{
    // The monotonic clock does not jump when the date or time is set. 5 s and 250,000,000 ns give
    // 5 * 1000 + 250 = 5250.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

void Sleep(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

uint32_t GetCurrentThreadId() { return static_cast<uint32_t>(gettid()); }

std::string GetComputerName()
{
    // gethostname may leave a cut-off name without a terminator; offering it one byte less than
    // the zeroed buffer keeps the last byte zero.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return Utf8ToAnsi(name);
}

// ---- TThread ----

TThread::TThread() = default;

TThread::~TThread()
{
    if (!FThread.joinable()) return;
    if (FThread.get_id() == std::this_thread::get_id()) {
        FThread.detach();  // FreeOnTerminate: the thread frees itself on its way out
        return;
    }
    Terminate();
    FThread.join();
}

void TThread::BeforeDestruction()
{
    bool running;
    {
        std::lock_guard lock(FLock);
        // A thread that has not started or has already finished leaves nothing to wait for, and
        // the thread itself would wait forever.
        running = FStarted && !FFinished && FThread.get_id() != std::this_thread::get_id();
    }
    if (running) {
        Terminate();
        std::unique_lock lock(FLock);
        FFinishedChanged.wait(lock, [this] { return FFinished; });
    }
}

void TThread::Start()
{
    std::lock_guard lock(FLock);
    if (FStarted) throw EThread("Cannot call Start on a running or terminated thread");
    try {
        // FLock is held here, so the new thread cannot pass the finishing block of ThreadProc, nor
        // free itself, before FThread and FStarted are set. If creation fails, FStarted stays
        // false and Start may be tried again.
        FThread = std::thread(&TThread::ThreadProc, this);
    } catch (const std::system_error& e) {
        throw EThread(std::string("Thread creation error: ") + e.what());
    }
    FStarted = true;
}

void TThread::ThreadProc()
{
    FThreadID = GetCurrentThreadId();
    std::exception_ptr fatal;
    try {
        Execute();
    } catch (...) {
        // An exception leaving the thread function would end the whole process, so it is kept for
        // FatalException.
        fatal = std::current_exception();
    }
    bool freeSelf;
    {
        std::lock_guard lock(FLock);
        FFatalException = fatal;
        FFinished = true;
        // Read after Execute has returned: Execute itself may still call SetFreeOnTerminate, while
        // a later change has no effect.
        freeSelf = FFreeOnTerminate;
        FFinishedChanged.notify_all();
    }
    // Must stay outside the block above, because Free destroys the mutex that the guard still has
    // to unlock.
    if (freeSelf) Free();
}

int TThread::WaitFor()
{
    std::unique_lock lock(FLock);
    if (!FStarted) throw EThread("Cannot wait for a thread that was not started");
    if (FFreeOnTerminate) throw EThread("Cannot call WaitFor on a FreeOnTerminate thread");
    if (FThread.get_id() == std::this_thread::get_id()) throw EThread("A thread cannot wait for itself");
    FFinishedChanged.wait(lock, [this] { return FFinished; });
    return FReturnValue;
}

bool TThread::Finished() const
{
    std::lock_guard lock(FLock);
    return FFinished;
}

bool TThread::Started() const
{
    std::lock_guard lock(FLock);
    return FStarted;
}

bool TThread::FreeOnTerminate() const
{
    std::lock_guard lock(FLock);
    return FFreeOnTerminate;
}

void TThread::SetFreeOnTerminate(bool value)
{
    std::lock_guard lock(FLock);
    FFreeOnTerminate = value;
}

std::exception_ptr TThread::FatalException() const
{
    std::lock_guard lock(FLock);
    return FFatalException;
}

// ---- TCriticalSection ----

void TCriticalSection::Enter()
{
    FMutex.lock();
    FOwner = std::this_thread::get_id();
    ++FDepth;
}

bool TCriticalSection::TryEnter()
{
    if (!FMutex.try_lock()) return false;
    FOwner = std::this_thread::get_id();
    ++FDepth;
    return true;
}

void TCriticalSection::Leave()
{
    if (FOwner != std::this_thread::get_id()) throw EThread("Critical section not held by this thread");
    // Cleared before the unlock: afterwards another thread may already have entered and stored its
    // own id.
    if (--FDepth == 0) FOwner = std::thread::id{};
    FMutex.unlock();
}

// ---- TMultiReadExclusiveWriteSynchronizer ----

void TMultiReadExclusiveWriteSynchronizer::BeginRead()
{
    const auto me = std::this_thread::get_id();
    std::unique_lock lock(FLock);
    auto mine = FReadDepth.find(me);
    if (mine != FReadDepth.end()) {
        ++mine->second;  // nested read: waiting for a queued writer would deadlock
        return;
    }
    // The writer may read inside its own write; waiting for itself would never end.
    if (FWriter != me)
        FChanged.wait(lock, [this] { return FWriter == std::thread::id{} && FWaitingWriters == 0; });
    FReadDepth[me] = 1;
}

void TMultiReadExclusiveWriteSynchronizer::EndRead()
{
    const auto me = std::this_thread::get_id();
    std::lock_guard lock(FLock);
    auto mine = FReadDepth.find(me);
    if (mine == FReadDepth.end()) throw EThread("EndRead without BeginRead");
    if (--mine->second == 0) {
        FReadDepth.erase(mine);
        FChanged.notify_all();
    }
}

bool TMultiReadExclusiveWriteSynchronizer::BeginWrite()
{
    const auto me = std::this_thread::get_id();
    std::unique_lock lock(FLock);
    if (FWriter == me) {
        ++FWriteDepth;
        return true;
    }
    int ownReadDepth = 0;
    if (auto mine = FReadDepth.find(me); mine != FReadDepth.end()) {
        ownReadDepth = mine->second;
        // The caller's own read has to go, or the wait for an empty FReadDepth would never end.
        // The notification lets another queued writer in if this was the last reader.
        FReadDepth.erase(mine);
        FChanged.notify_all();
    }
    const uint64_t writesBefore = FWriteCount;
    ++FWaitingWriters;
    FChanged.wait(lock, [this] { return FWriter == std::thread::id{} && FReadDepth.empty(); });
    --FWaitingWriters;
    FWriter = me;
    FWriteDepth = 1;
    FReadDepthBeforeWrite = ownReadDepth;
    ++FWriteCount;
    // With a count of 5 on entry, an undisturbed write makes it 6 and answers true; one other
    // writer in between makes it 7 and the answer false.
    return FWriteCount == writesBefore + 1;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite()
{
    const auto me = std::this_thread::get_id();
    std::lock_guard lock(FLock);
    if (FWriter != me) throw EThread("EndWrite without BeginWrite");
    if (--FWriteDepth > 0) return;
    FWriter = std::thread::id{};
    // Added, not assigned: a read begun inside the write may still be open. Depth 2 before and 1
    // inside give 3.
    if (FReadDepthBeforeWrite > 0) FReadDepth[me] += FReadDepthBeforeWrite;
    FReadDepthBeforeWrite = 0;
    FChanged.notify_all();
}

// ---- TSimpleEvent ----

void TSimpleEvent::SetEvent()
{
    std::lock_guard lock(FLock);
    // A flag, not a count: two calls before an auto-reset waiter arrives let one waiter through.
    FSignaled = true;
    if (FManualReset)
        FChanged.notify_all();
    else
        FChanged.notify_one();
}

void TSimpleEvent::ResetEvent()
{
    std::lock_guard lock(FLock);
    FSignaled = false;
}

TWaitResult TSimpleEvent::WaitFor(uint32_t timeoutMs)
{
    std::unique_lock lock(FLock);
    auto signaled = [this] { return FSignaled; };
    // The predicate is tested before sleeping, so a set event returns at once and a timeout of 0
    // just polls.
    if (timeoutMs == INFINITE)
        FChanged.wait(lock, signaled);
    else if (!FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), signaled))
        return wrTimeout;
    if (!FManualReset) FSignaled = false;
    return wrSignaled;
}
