// Threads, locks, events and the system's clock and host services.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "Components.h"
#include "Exceptions.h"

// "Wait without limit" for every timeout given in milliseconds.
constexpr uint32_t INFINITE = 0xFFFFFFFFu;

// Milliseconds since an arbitrary fixed point, never going backwards. GetTickCount wraps after
// 2^32 ms (about 49.7 days) as the platform's does; compute differences in uint32_t arithmetic.
uint32_t GetTickCount();
uint64_t GetTickCount64();
void Sleep(uint32_t milliseconds);
// The kernel's id of the calling thread.
uint32_t GetCurrentThreadId();
// The host name of this machine (8-bit text); empty when it cannot be read.
std::string GetComputerName();

// A background thread. Derive, override Execute and call Start.
//
// A thread is always created suspended: a constructor cannot start it, because Execute is virtual
// and the derived object does not exist yet while the base constructor runs. A creator that wants
// it running calls Start right after construction.
//
// Freeing a running thread (Free) asks it to terminate and waits for it before any destructor
// runs. A plain delete waits only in this base destructor, when the derived part is already gone:
// free threads, do not delete them. With FreeOnTerminate the thread frees itself when Execute
// returns.
class TThread : public TObject {
public:
    TThread();
    ~TThread() override;

    // Runs Execute on a new thread. A second Start raises EThread.
    void Start();
    // Asks Execute to stop: only sets the flag that Execute polls through Terminated().
    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }
    // Waits until Execute has returned and answers ReturnValue. Raises EThread for a thread that
    // was never started, for a FreeOnTerminate thread (it may already be gone) and from the thread
    // itself (it would wait forever).
    int WaitFor();
    // Execute has returned (false before Start).
    bool Finished() const;
    bool Started() const;

    bool FreeOnTerminate() const;
    void SetFreeOnTerminate(bool value);
    int ReturnValue() const { return FReturnValue; }
    void SetReturnValue(int value) { FReturnValue = value; }
    // The exception that left Execute, if any; the thread ends quietly otherwise.
    std::exception_ptr FatalException() const;
    // The kernel's id of the thread; 0 until it runs.
    uint32_t ThreadID() const { return FThreadID; }

protected:
    virtual void Execute() = 0;
    void BeforeDestruction() override;

private:
    void ThreadProc();

    mutable std::mutex FLock;
    std::condition_variable FFinishedChanged;
    std::thread FThread;
    std::atomic<bool> FTerminated{false};
    std::atomic<int> FReturnValue{0};
    std::atomic<uint32_t> FThreadID{0};
    bool FStarted = false;
    bool FFinished = false;
    bool FFreeOnTerminate = false;
    std::exception_ptr FFatalException;
};

// A lock the owning thread may take again; every Enter needs its Leave.
class TCriticalSection {
public:
    TCriticalSection() = default;
    TCriticalSection(const TCriticalSection&) = delete;
    TCriticalSection& operator=(const TCriticalSection&) = delete;

    void Enter();
    // Raises EThread when the calling thread does not hold the section.
    void Leave();
    bool TryEnter();

private:
    std::recursive_mutex FMutex;
    std::atomic<std::thread::id> FOwner{};
    int FDepth = 0;  // written by the owner only
};

// Holds a critical section for the lifetime of the guard.
class TCriticalSectionGuard {
public:
    explicit TCriticalSectionGuard(TCriticalSection& section) : FSection(section) { FSection.Enter(); }
    ~TCriticalSectionGuard() { FSection.Leave(); }
    TCriticalSectionGuard(const TCriticalSectionGuard&) = delete;
    TCriticalSectionGuard& operator=(const TCriticalSectionGuard&) = delete;

private:
    TCriticalSection& FSection;
};

// Many readers or one writer.
// - A waiting writer goes before new readers, so writers are not starved; a thread that already
//   reads may read again without waiting.
// - The writing thread may BeginWrite again (nested) and may BeginRead inside its write.
// - A reader may BeginWrite: its read is given up while it waits and given back by EndWrite. Another
//   writer may get in meanwhile; BeginWrite then answers false (re-check what was read).
// Unbalanced EndRead / EndWrite raise EThread.
class TMultiReadExclusiveWriteSynchronizer {
public:
    TMultiReadExclusiveWriteSynchronizer() = default;
    TMultiReadExclusiveWriteSynchronizer(const TMultiReadExclusiveWriteSynchronizer&) = delete;
    TMultiReadExclusiveWriteSynchronizer& operator=(const TMultiReadExclusiveWriteSynchronizer&) = delete;

    void BeginRead();
    void EndRead();
    // True when no other thread wrote between the call and getting the lock.
    bool BeginWrite();
    void EndWrite();

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::map<std::thread::id, int> FReadDepth;  // threads reading, with their nesting depth
    std::thread::id FWriter{};
    int FWriteDepth = 0;
    int FReadDepthBeforeWrite = 0;  // the writer's own read, given up by BeginWrite
    int FWaitingWriters = 0;
    uint64_t FWriteCount = 0;
};

enum TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

// An event within the process: manual reset stays signalled until ResetEvent; auto reset lets one
// waiter through per SetEvent and resets itself.
class TSimpleEvent {
public:
    explicit TSimpleEvent(bool manualReset = true, bool initialState = false)
        : FManualReset(manualReset), FSignaled(initialState) {}
    TSimpleEvent(const TSimpleEvent&) = delete;
    TSimpleEvent& operator=(const TSimpleEvent&) = delete;

    void SetEvent();
    void ResetEvent();
    TWaitResult WaitFor(uint32_t timeoutMs = INFINITE);

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    const bool FManualReset;
    bool FSignaled;
};
