/*
 * Maps owner-only shared-memory segments and builds on one of them a mutex and events that several
 * processes use together. The process that wins the exclusive creation sizes and fills the
 * segment; a later one opens it, polling first for its size and then for the Version word, which
 * is stored last. After that, Lock works on the robust mutex inside the block, while events are
 * atomic flags plus a Sequence word on which waiters sleep in the kernel. The mutex does not guard
 * the events.
 */
#include "SharedObjects.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>

namespace {

// How long an opener waits for a creator in another process to finish sizing or initialising.
constexpr uint32_t CreatorWaitMs = 2000;
constexpr uint32_t CreatorPollMs = 2;

[[noreturn]] void RaiseError(int ErrorCode) { RaiseLastOSError(ErrorCode); }

// Closes the descriptor on every way out of a scope, exceptions included. A mapping outlives the
// descriptor it was made from, so CreateNew and OpenExisting need theirs only until they return.
class TFileDescriptor {
public:
    explicit TFileDescriptor(int Fd) : FFd(Fd) {}
    ~TFileDescriptor()
    {
        if (FFd >= 0) close(FFd);
    }
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

// MAP_SHARED is what makes writes visible to the other processes. The caller hands the address to
// a TSharedMemory, which unmaps it.
uint8_t* MapSegment(int Fd, size_t Size)
{
    void* data = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0);
    if (data == MAP_FAILED) RaiseError(errno);
    return static_cast<uint8_t*>(data);
}

// A size of 0 means the creator has not sized the segment yet.
struct stat WaitForSizedSegment(int Fd)
{
    struct stat info{};
    const uint64_t start = GetTickCount64();
    for (;;) {
        if (fstat(Fd, &info) != 0) RaiseError(errno);
        // On a timeout the size is still 0 and no error is raised here; OpenExisting turns that
        // case into ETIMEDOUT.
        if (info.st_size != 0 || GetTickCount64() - start >= CreatorWaitMs) return info;
        Sleep(CreatorPollMs);
    }
}

void CheckIndex(int Index)
{
    if (Index < 0 || Index >= SharedEventCount) throw Exception("Shared event index out of range");
}

// Direct system call, as the C library offers no wrapper. The operations passed in carry no
// private flag, because sleepers on the word may belong to other processes.
long Futex(uint32_t* Word, int Operation, uint32_t Value, const timespec* Timeout)
{
    return syscall(SYS_futex, Word, Operation, Value, Timeout, nullptr, 0);
}

// The writers' mutex as every segment of ours holds it: process-shared, robust, recursive.
int InitSharedMutex(pthread_mutex_t& Mutex)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Process-shared allows use from several mappings, robust makes a later lock report a dead
    // owner, and recursive lets the owner lock again.
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    const int error = pthread_mutex_init(&Mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    return error;
}

// Whether a segment's mutex is of the kind InitSharedMutex makes. Another program (another build)
// may have made it otherwise, for example not recursive, and a second take of it by its owner
// would then wait for ever. The C library keeps the kind in the mutex itself.
bool IsOurMutexKind(const pthread_mutex_t& Mutex)
{
    // Found once, by making a throwaway mutex with the same attributes and reading its kind, so
    // the C library's internal values need not be spelled out.
    static const int ourKind = [] {
        pthread_mutex_t reference;
        InitSharedMutex(reference);
        const int kind = reference.__data.__kind;
        pthread_mutex_destroy(&reference);
        return kind;
    }();
    return std::atomic_ref<int>(const_cast<int&>(Mutex.__data.__kind)).load() == ourKind;
}

timespec Milliseconds(uint64_t Ms)
{
    // 2500 ms becomes 2 s and 500000000 ns; the nanosecond part stays below one second.
    return timespec{static_cast<time_t>(Ms / 1000), static_cast<long>(Ms % 1000) * 1000000L};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TSharedMemory

std::unique_ptr<TSharedMemory> TSharedMemory::CreateNew(const std::string& Name, size_t Size)
{
    // O_EXCL lets exactly one process create the name; the others fail with EEXIST, on which
    // TSharedSync::Open depends.
    TFileDescriptor fd(shm_open(Name.c_str(), O_RDWR | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR));
    if (fd.Get() < 0) RaiseError(errno);
    // The umask may have taken bits away but never adds any; set the mode the channel relies on.
    if (fchmod(fd.Get(), S_IRUSR | S_IWUSR) != 0 || ftruncate(fd.Get(), static_cast<off_t>(Size)) != 0) {
        // Saved at once, since shm_unlink may overwrite errno.
        const int error = errno;
        // Nobody can have used a segment that never got its size.
        shm_unlink(Name.c_str());
        RaiseError(error);
    }
    return std::unique_ptr<TSharedMemory>(new TSharedMemory(MapSegment(fd.Get(), Size), Size));
}

std::unique_ptr<TSharedMemory> TSharedMemory::OpenExisting(const std::string& Name, size_t Size)
{
    TFileDescriptor fd(shm_open(Name.c_str(), O_RDWR | O_NOFOLLOW, 0));
    if (fd.Get() < 0) RaiseError(errno);
    const struct stat info = WaitForSizedSegment(fd.Get());
    // These checks use the status of the opened descriptor, so they describe the very object that
    // is mapped below.
    if (!S_ISREG(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        RaiseError(EACCES);
    // The size must match before mapping, because touching pages beyond the end of the object
    // would kill the process with SIGBUS.
    if (info.st_size != static_cast<off_t>(Size)) RaiseError(info.st_size == 0 ? ETIMEDOUT : EINVAL);
    return std::unique_ptr<TSharedMemory>(new TSharedMemory(MapSegment(fd.Get(), Size), Size));
}

TSharedMemory::~TSharedMemory() { munmap(FData, FSize); }

// ---------------------------------------------------------------------------------------------
// TSharedSync

TSharedSync::TSharedSync(std::unique_ptr<TSharedMemory> Memory)
    : FMemory(std::move(Memory)), FBlock(reinterpret_cast<TSharedSyncBlock*>(FMemory->Data()))
{
}

std::unique_ptr<TSharedSync> TSharedSync::Open(const std::string& Name, const bool (&Initial)[SharedEventCount])
{
    std::unique_ptr<TSharedMemory> memory;
    try {
        memory = TSharedMemory::CreateNew(Name, sizeof(TSharedSyncBlock));
    } catch (const EOSError& e) {
        // EEXIST leaves memory null and leads to the opening path below; other errors go to the
        // caller.
        if (e.ErrorCode() != EEXIST) throw;
    }
    if (memory) {
        auto* block = reinterpret_cast<TSharedSyncBlock*>(memory->Data());
        const int error = InitSharedMutex(block->Mutex);
        if (error != 0) RaiseError(error);
        for (int i = 0; i < SharedEventCount; ++i) block->Signalled[i] = Initial[i] ? 1 : 0;
        // The release store pairs with the acquire load in the opening loop: a process that sees
        // this version also sees the finished mutex and flags.
        std::atomic_ref<uint32_t>(block->Version).store(SharedSyncVersion, std::memory_order_release);
        return std::unique_ptr<TSharedSync>(new TSharedSync(std::move(memory)));
    }

    memory = TSharedMemory::OpenExisting(Name, sizeof(TSharedSyncBlock));
    auto* block = reinterpret_cast<TSharedSyncBlock*>(memory->Data());
    const uint64_t start = GetTickCount64();
    for (;;) {
        const uint32_t version = std::atomic_ref<uint32_t>(block->Version).load(std::memory_order_acquire);
        if (version == SharedSyncVersion) break;
        // Zero means the creator is still at work. Another nonzero value is a different layout,
        // which waiting would not change.
        if (version != 0) RaiseError(EINVAL);
        if (GetTickCount64() - start >= CreatorWaitMs) RaiseError(ETIMEDOUT);
        Sleep(CreatorPollMs);
    }
    // Can be checked only after the version has appeared, as the mutex may not be initialised
    // before that.
    if (!IsOurMutexKind(block->Mutex)) RaiseError(EINVAL);
    return std::unique_ptr<TSharedSync>(new TSharedSync(std::move(memory)));
}

TWaitResult TSharedSync::Lock(uint32_t TimeoutMs)
{
    int result;
    if (TimeoutMs == INFINITE) {
        result = pthread_mutex_lock(&FBlock->Mutex);
    } else {
        // pthread_mutex_timedlock takes an absolute CLOCK_REALTIME time, not a duration. A timeout
        // of 0 still takes a mutex that is free.
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        const timespec step = Milliseconds(TimeoutMs);
        deadline.tv_sec += step.tv_sec;
        deadline.tv_nsec += step.tv_nsec;
        // Both parts are below one second, so one carry is enough: 700000000 + 600000000 ns
        // becomes 1 s and 300000000 ns.
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_nsec -= 1000000000L;
            ++deadline.tv_sec;
        }
        result = pthread_mutex_timedlock(&FBlock->Mutex, &deadline);
    }
    switch (result) {
    case 0:
        return wrSignaled;
    case EOWNERDEAD:
        // The caller now owns the mutex and must unlock it from this thread. Without this call,
        // that unlock would leave the mutex unusable for everyone.
        pthread_mutex_consistent(&FBlock->Mutex);
        return wrAbandoned;
    case ETIMEDOUT:
        return wrTimeout;
    default:
        return wrError;
    }
}

void TSharedSync::Unlock() { pthread_mutex_unlock(&FBlock->Mutex); }

void TSharedSync::SetEvent(int Index)
{
    CheckIndex(Index);
    std::atomic_ref<uint32_t>(FBlock->Signalled[Index]).store(1);
    // Raised after the flag, so a waiter that reads the new sequence also finds the flag set.
    std::atomic_ref<uint32_t>(FBlock->Sequence).fetch_add(1);
    // Wakes all sleepers, because the one word serves every event; those waiting for another event
    // check their flag and sleep again.
    Futex(&FBlock->Sequence, FUTEX_WAKE, INT_MAX, nullptr);
}

void TSharedSync::ResetEvent(int Index)
{
    CheckIndex(Index);
    // Sequence stays as it is, since nobody sleeps waiting for an event to be cleared.
    std::atomic_ref<uint32_t>(FBlock->Signalled[Index]).store(0);
}

bool TSharedSync::IsSet(int Index)
{
    CheckIndex(Index);
    return std::atomic_ref<uint32_t>(FBlock->Signalled[Index]).load() != 0;
}

TWaitResult TSharedSync::WaitFor(int Index, uint32_t TimeoutMs)
{
    CheckIndex(Index);
    const uint64_t start = GetTickCount64();
    for (;;) {
        // Read the sequence before the flag: a set after this read changes the sequence, so the
        // sleep below returns at once instead of missing it.
        const uint32_t sequence = std::atomic_ref<uint32_t>(FBlock->Sequence).load();
        if (IsSet(Index)) return wrSignaled;
        const uint64_t waited = GetTickCount64() - start;
        // Checked after the flag, so a timeout of 0 works as a plain poll and a set event wins
        // over an expired wait.
        if (TimeoutMs != INFINITE && waited >= TimeoutMs) return wrTimeout;
        const timespec remaining = Milliseconds(TimeoutMs - waited);
        // The kernel sleeps only while the word still equals sequence. The result is not needed: a
        // wake, a timeout, a signal or a changed word all lead back to the checks above. The
        // timeout is relative, hence recomputed in each round.
        Futex(&FBlock->Sequence, FUTEX_WAIT, sequence, TimeoutMs == INFINITE ? nullptr : &remaining);
    }
}
