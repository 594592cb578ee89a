// Shared-memory segments and the shared mutex and events: what an existing segment must be to be
// used, events seen through another mapping, and a mutex whose owner died holding it.
#include "SharedObjects.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

namespace {

class SharedObjectsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test name keep runs in parallel from meeting in one segment, as
        // shared-memory names are visible system-wide. Forked children inherit the finished name
        // and so reach their parent's segment.
        FName = "/qor-shared-test." + std::to_string(getpid()) + "." + info->name();
    }

    // Removes the name even when a test stopped halfway; a name that is already gone only makes
    // the call fail, which is ignored.
    void TearDown() override { shm_unlink(FName.c_str()); }

    // The errno of the EOSError that Action raises; 0 when it raises none.
    template <class F>
    static int ErrorOf(F Action)
    {
        try {
            Action();
        } catch (const EOSError& e) {
            return e.ErrorCode();
        }
        return 0;
    }

    std::string FName;
};

TEST_F(SharedObjectsTest, ExistingSegmentIsUsedOnlyWhenItIsOursAloneAndOfTheExactSize)
{
    // Any access for group or others gives EACCES, and a segment of 32 bytes where 64 are wanted
    // gives EINVAL.
    const struct {
        const char* Name;
        bool Create;
        mode_t Mode;
        off_t Size;
        int Error;
    } cases[] = {
        {"ours, 0600, exact size", true, 0600, 64, 0},
        {"group may read", true, 0640, 64, EACCES},
        {"others may write", true, 0602, 64, EACCES},
        {"too small", true, 0600, 32, EINVAL},
        {"absent", false, 0600, 0, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Create) {
            const int fd = shm_open(FName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(fd, 0);
            // The mode passed to shm_open is cut down by the umask, which would usually drop the
            // write bit of 0602, so the exact mode is set afterwards.
            ASSERT_EQ(0, fchmod(fd, c.Mode));
            ASSERT_EQ(0, ftruncate(fd, c.Size));
            close(fd);
        }
        EXPECT_EQ(c.Error, ErrorOf([&] { TSharedMemory::OpenExisting(FName, 64); }));
        // The next row creates the same name with O_EXCL, which fails while the old segment still
        // has it.
        shm_unlink(FName.c_str());
    }
}

TEST_F(SharedObjectsTest, NewSegmentIsOwnerOnlyZeroFilledAndNeverCreatedTwice)
{
    // With the umask cleared, the 0600 found below must come from CreateNew itself. The old mask
    // is put back because it applies to the whole process.
    const mode_t oldMask = umask(0);
    auto memory = TSharedMemory::CreateNew(FName, 100);
    umask(oldMask);
    struct stat info{};
    const int fd = shm_open(FName.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, fstat(fd, &info));
    close(fd);
    EXPECT_EQ(static_cast<mode_t>(0600), info.st_mode & 0777);
    EXPECT_EQ(100, info.st_size);
    EXPECT_EQ(std::string(100, '\0'), std::string(reinterpret_cast<char*>(memory->Data()), 100));
    EXPECT_EQ(EEXIST, ErrorOf([&] { TSharedMemory::CreateNew(FName, 100); }));
}

TEST_F(SharedObjectsTest, EventsAreSeenThroughEveryMapping)
{
    const bool initial[SharedEventCount] = {false, true, false, false};
    auto creator = TSharedSync::Open(FName, initial);
    // Passing false for every event makes the check on event 1 meaningful: it can only be set if
    // the state from the first Open was kept.
    auto opener = TSharedSync::Open(FName, {false, false, false, false});  // opened: states kept
    EXPECT_FALSE(opener->IsSet(0));
    EXPECT_TRUE(opener->IsSet(1));
    EXPECT_EQ(wrTimeout, opener->WaitFor(0, 20));

    std::thread setter([&] {
        // The pause gives the main thread time to be blocked in WaitFor, so that waking a waiter
        // is tested and not just finding the event set.
        Sleep(50);
        creator->SetEvent(0);
    });
    EXPECT_EQ(wrSignaled, opener->WaitFor(0, INFINITE));
    setter.join();
    EXPECT_EQ(wrSignaled, opener->WaitFor(0, 0));  // manual reset: stays set
    opener->ResetEvent(0);
    EXPECT_FALSE(creator->IsSet(0));
}

TEST_F(SharedObjectsTest, MutexIsRecursiveAndTakenOverFromADeadOwner)
{
    auto sync = TSharedSync::Open(FName, {false, false, false, false});
    const pid_t child = fork();
    if (child == 0) {
        auto own = TSharedSync::Open(FName, {false, false, false, false});
        // _exit skips destructors, so nothing unlocks the mutex on the way out.
        _exit(own->Lock(INFINITE) == wrSignaled ? 0 : 1);  // dies holding it
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_EQ(0, WEXITSTATUS(status));

    // wrAbandoned still means that the lock was taken, which is why two calls to Unlock follow:
    // one for this Lock and one for the next.
    EXPECT_EQ(wrAbandoned, sync->Lock(1000));
    EXPECT_EQ(wrSignaled, sync->Lock(0));  // the owner takes it again
    sync->Unlock();
    sync->Unlock();

    // Held here, it keeps other threads out; released, it lets them in.
    ASSERT_EQ(wrSignaled, sync->Lock(0));
    // The attempt must come from another thread, since the owner would simply take the recursive
    // mutex again.
    std::thread other([&] { EXPECT_EQ(wrTimeout, sync->Lock(20)); });
    other.join();
    sync->Unlock();
    std::thread after([&] {
        EXPECT_EQ(wrSignaled, sync->Lock(1000));
        sync->Unlock();
    });
    after.join();
}

TEST_F(SharedObjectsTest, SegmentWhoseMutexIsOfAnotherKindIsRefused)
{
    // The layout and version of ours, as another build could make them, with mutexes of other
    // kinds: not recursive, or not robust.
    const struct {
        const char* What;
        int Type;
        int Robust;
        int Shared;
    } cases[] = {
        {"not recursive", PTHREAD_MUTEX_NORMAL, PTHREAD_MUTEX_ROBUST, PTHREAD_PROCESS_SHARED},
        {"error checking", PTHREAD_MUTEX_ERRORCHECK, PTHREAD_MUTEX_ROBUST, PTHREAD_PROCESS_SHARED},
        {"not robust", PTHREAD_MUTEX_RECURSIVE, PTHREAD_MUTEX_STALLED, PTHREAD_PROCESS_SHARED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // Clears the segment of the row before; otherwise CreateNew would fail with EEXIST.
        shm_unlink(FName.c_str());
        // Size, permissions and version all match what Open accepts, so the mutex is the one thing
        // left that can cause EINVAL.
        auto memory = TSharedMemory::CreateNew(FName, sizeof(TSharedSyncBlock));
        auto* block = reinterpret_cast<TSharedSyncBlock*>(memory->Data());
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, c.Type);
        pthread_mutexattr_setrobust(&attributes, c.Robust);
        pthread_mutexattr_setpshared(&attributes, c.Shared);
        ASSERT_EQ(0, pthread_mutex_init(&block->Mutex, &attributes));
        pthread_mutexattr_destroy(&attributes);
        block->Version = SharedSyncVersion;
        EXPECT_EQ(EINVAL, ErrorOf([&] { TSharedSync::Open(FName, {false, true, false, false}); }));
    }
    // One of ours is opened.
    shm_unlink(FName.c_str());
    TSharedSync::Open(FName, {false, true, false, false});
    EXPECT_EQ(0, ErrorOf([&] { TSharedSync::Open(FName, {false, true, false, false}); }));
}

}  // namespace
