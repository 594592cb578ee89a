// Named objects shared between the processes of one user: a block of shared memory, and a named
// mutex with four manual-reset events kept in a segment of their own.
//
// Both live in POSIX shared memory ("/name" segments). They are created owner-only (mode 0600) and
// an existing one is used only when it belongs to the calling user, grants nothing to group or
// others and has the exact size expected; anything else is refused, so another user can neither
// read what we write nor hand us a segment of his making. Segments outlive the processes that use
// them and are never removed here: another process may be using them.
//
// Failures raise EOSError whose ErrorCode is the errno of the failing call (EEXIST, EACCES,
// EINVAL for a segment of the wrong size or layout, ETIMEDOUT when a creator never finished).
// The objects may be used from any thread of the process.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Threads.h"

// One mapped shared-memory segment of a fixed size.
class TSharedMemory {
public:
    // Creates the segment Name (mode 0600, zero-filled) of Size bytes; EEXIST when it exists.
    static std::unique_ptr<TSharedMemory> CreateNew(const std::string& Name, size_t Size);
    // Opens the existing segment Name. A segment still of size 0 is being created by another
    // process: it is awaited for a short bounded time. Refused (EACCES) unless it is ours with no
    // group or other bits; refused (EINVAL) unless it has exactly Size bytes.
    static std::unique_ptr<TSharedMemory> OpenExisting(const std::string& Name, size_t Size);

    ~TSharedMemory();
    TSharedMemory(const TSharedMemory&) = delete;
    TSharedMemory& operator=(const TSharedMemory&) = delete;

    uint8_t* Data() const { return FData; }
    size_t Size() const { return FSize; }

private:
    TSharedMemory(uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}

    uint8_t* FData;
    size_t FSize;
};

// Layout of the segment that holds a named mutex and its events. Shared with other processes:
// change it only together with SharedSyncVersion.
//
// The events are plain flags with a sequence word that waiters sleep on (a futex, timed on
// CLOCK_MONOTONIC). A process-shared condition variable is not used on purpose: a process killed
// while waiting on one can leave it so that the next signal never returns.
constexpr uint32_t SharedSyncVersion = 0x51530002;
constexpr int SharedEventCount = 4;

struct TSharedSyncBlock {
    // Written last by the creator, once every object below is initialised; zero before.
    uint32_t Version;
    // Bumped, and its sleepers woken, whenever an event is set.
    uint32_t Sequence;
    // The manual-reset events: 1 signalled, 0 not.
    uint32_t Signalled[SharedEventCount];
    // The named mutex: process-shared, robust (a dead owner's lock is recovered), recursive.
    pthread_mutex_t Mutex;
};

// A named mutex and four manual-reset events in one shared segment.
class TSharedSync {
public:
    // Creates the segment Name with the events in the states Initial, or opens it when another
    // process has created it (waiting a short bounded time until its creator has finished). An
    // existing segment whose mutex is not of the kind made here (robust, recursive,
    // process-shared) is refused with EINVAL.
    static std::unique_ptr<TSharedSync> Open(const std::string& Name, const bool (&Initial)[SharedEventCount]);

    // Takes the mutex, waiting at most TimeoutMs (INFINITE only for programs that may wait for
    // ever): wrSignaled when taken, wrAbandoned when taken from
    // an owner that died holding it (what it guarded may be half-written), wrTimeout, or wrError.
    // The owner may take it again; each take needs its Unlock.
    TWaitResult Lock(uint32_t TimeoutMs);
    void Unlock();

    void SetEvent(int Index);
    void ResetEvent(int Index);
    bool IsSet(int Index);
    // Waits at most TimeoutMs for the event: wrSignaled or wrTimeout.
    TWaitResult WaitFor(int Index, uint32_t TimeoutMs);

    ~TSharedSync() = default;
    TSharedSync(const TSharedSync&) = delete;
    TSharedSync& operator=(const TSharedSync&) = delete;

    // The mapped block itself, for programs at the other end of the channel.
    TSharedSyncBlock& Block() { return *FBlock; }

private:
    explicit TSharedSync(std::unique_ptr<TSharedMemory> Memory);

    std::unique_ptr<TSharedMemory> FMemory;
    TSharedSyncBlock* FBlock;
};
