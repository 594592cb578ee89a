/*
 * Moves bytes through one stream interface backed either by a growing memory block or by a POSIX
 * file descriptor. The raw reads and writes may come up short and report how much they moved; the
 * base class builds the all-or-raise transfers and the stream-to-stream copy on them. Memory
 * streams keep a block that can be larger than the used size, so growth goes through one capacity
 * path that must run before the block is addressed. File streams add opening and closing to the
 * descriptor code, and loading or saving a memory stream goes through them.
 */
#include "Streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "CodePage.h"

// ---- TStream ----

int64_t TStream::Size()
{
    // The size is found by seeking to the end, so the position is noted first and put back
    // afterwards.
    const int64_t position = Seek(0, soCurrent);
    const int64_t size = Seek(0, soEnd);
    Seek(position, soBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count)
{
    // A short read has already advanced the position when this raises. A count of zero never
    // reaches Read, so the buffer may then be null.
    if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count)
{
    if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count)
{
    // Zero or less means the whole source from its start; a positive count copies from the
    // source's current position.
    if (count <= 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    auto* memory = dynamic_cast<TMemoryStream*>(&source);
    if (memory && memory != this) {
        // Straight from its block, in one piece (a stream copied into itself may move its block).
        const int64_t at = memory->Position();
        if (at < 0 || at + count > memory->Size()) throw EReadError("Stream read error");
        WriteBuffer(static_cast<const uint8_t*>(memory->Memory()) + at, count);
        // Taking the bytes from the block does not move the source, so its position is advanced by
        // hand, as the chunked path does through reading.
        memory->SetPosition(at + count);
        return count;
    }
    constexpr int64_t chunkSize = 64 * 1024;
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min(count, chunkSize)));
    // 150000 bytes go as 65536, 65536 and 18928. If the source ends early, ReadBuffer raises with
    // the earlier pieces already written.
    for (int64_t left = count; left > 0;) {
        const int64_t piece = std::min(left, chunkSize);
        source.ReadBuffer(chunk.data(), piece);
        WriteBuffer(chunk.data(), piece);
        left -= piece;
    }
    return count;
}

// ---- TMemoryStream ----

namespace {
constexpr int64_t MemoryDelta = 8192;

// Rounds up to a multiple of 8192: 1 gives 8192, 8192 stays, 8193 gives 16384.
int64_t RoundUpToDelta(int64_t n) { return (n + MemoryDelta - 1) / MemoryDelta * MemoryDelta; }
}  // namespace

int64_t TMemoryStream::Read(void* buffer, int64_t count)
{
    if (count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
    const int64_t moved = std::min(count, FSize - FPosition);
    std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(moved));
    FPosition += moved;
    return moved;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0 || FPosition < 0) return 0;
    const int64_t end = FPosition + count;
    if (end > FSize) {
        // Only a gap before the position is zeroed: the bytes written need no clearing first.
        EnsureCapacity(end);
        // With size 10 and position 15, bytes 10 to 14 are zeroed. This follows EnsureCapacity
        // because growing can replace the block.
        if (FPosition > FSize) std::memset(FData.data() + FSize, 0, static_cast<size_t>(FPosition - FSize));
        FSize = end;
    }
    std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    // The position is not clamped: past the end, Read returns 0 and Write fills the gap; when
    // negative, both return 0.
    switch (origin) {
    case soBeginning: FPosition = offset; break;
    case soCurrent: FPosition += offset; break;
    case soEnd: FPosition = FSize + offset; break;
    }
    return FPosition;
}

void TMemoryStream::SetSize(int64_t newSize)
{
    Resize(std::max<int64_t>(newSize, 0));
    if (FPosition > FSize) FPosition = FSize;
}

void TMemoryStream::Resize(int64_t newSize)
{
    EnsureCapacity(newSize);
    // Shrinking leaves old bytes in the block, so growing again must clear them or they would
    // reappear.
    if (newSize > FSize) std::memset(FData.data() + FSize, 0, static_cast<size_t>(newSize - FSize));
    FSize = newSize;
}

void TMemoryStream::EnsureCapacity(int64_t needed)
{
    if (needed <= Capacity()) return;
    // Growing by at least half keeps many small writes from copying the block each time. From
    // 8192, a need of 8193 asks for 12288, which SetCapacity rounds to 16384.
    SetCapacity(std::max(needed, Capacity() + Capacity() / 2));
}

void TMemoryStream::SetCapacity(int64_t capacity)
{
    // Capacity never drops below the bytes in use.
    capacity = RoundUpToDelta(std::max(capacity, FSize));
    if (capacity == Capacity()) return;
    try {
        std::vector<uint8_t> data(static_cast<size_t>(capacity));
        if (FSize > 0) std::memcpy(data.data(), FData.data(), static_cast<size_t>(FSize));
        // The swap comes last, so a failed allocation leaves the old contents intact.
        FData.swap(data);
    } catch (const std::bad_alloc&) {
        throw EStreamError("Out of memory while expanding memory stream");
    } catch (const std::length_error&) {
        throw EStreamError("Out of memory while expanding memory stream");
    }
}

void TMemoryStream::Clear()
{
    // Swapping with an empty vector releases the memory, which clear() would keep.
    std::vector<uint8_t>().swap(FData);
    FSize = 0;
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source)
{
    source.SetPosition(0);
    const int64_t count = source.Size();
    SetSize(count);
    source.ReadBuffer(FData.data(), count);
    FPosition = 0;
}

// Writes the full contents whatever the current position, and leaves that position alone.
void TMemoryStream::SaveToStream(TStream& target) { target.WriteBuffer(FData.data(), FSize); }

void TMemoryStream::LoadFromFile(const std::string& fileName)
{
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const std::string& fileName)
{
    TFileStream file(fileName, fmCreate);
    SaveToStream(file);
}

// ---- TStringStream ----

TStringStream::TStringStream(const std::string& data)
{
    WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    // Back to the start, so the first read returns the initial text.
    SetPosition(0);
}

std::string TStringStream::DataString() const
{
    const auto* text = static_cast<const char*>(Memory());
    // The explicit length keeps embedded zero bytes.
    return text ? std::string(text, static_cast<size_t>(Size())) : std::string();
}

// ---- THandleStream ----

namespace {
// One system call moves at most this much; larger requests are split.
constexpr int64_t MaxTransfer = 1 << 30;
}  // namespace

int64_t THandleStream::Read(void* buffer, int64_t count)
{
    int64_t done = 0;
    // The system may deliver less than asked, so this repeats until the count is met, the file
    // ends or an error occurs. An interrupted call is retried; an error shows only as a smaller
    // result.
    while (done < count) {
        const ssize_t got = ::read(FHandle, static_cast<char*>(buffer) + done,
                                   static_cast<size_t>(std::min(count - done, MaxTransfer)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += got;
    }
    return done;
}

int64_t THandleStream::Write(const void* buffer, int64_t count)
{
    int64_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(FHandle, static_cast<const char*>(buffer) + done,
                                    static_cast<size_t>(std::min(count - done, MaxTransfer)));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += put;
    }
    return done;
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin)
{
    const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    const off_t position = ::lseek(FHandle, offset, whence);
    if (position < 0) throw EStreamError("Stream seek error");
    return position;
}

int64_t THandleStream::Size()
{
    struct stat info {};
    if (::fstat(FHandle, &info) != 0) RaiseLastOSError();
    return info.st_size;
}

void THandleStream::SetSize(int64_t newSize)
{
    if (::ftruncate(FHandle, newSize) != 0) RaiseLastOSError();
    // Truncating does not move the file offset; left past the new end, the next write would leave
    // a hole.
    if (Position() > newSize) Seek(0, soEnd);
}

// ---- TFileStream ----

namespace {
int OpenFlags(uint16_t mode)
{
    // The whole fmCreate pattern must match before the file is truncated, so a mode sharing only
    // some of its bits falls through to the access switch.
    if ((mode & fmCreate) == fmCreate) return O_RDWR | O_CREAT | O_TRUNC;
    switch (mode & 0x0003) {
    case fmOpenRead: return O_RDONLY;
    case fmOpenWrite: return O_WRONLY;
    case fmOpenReadWrite: return O_RDWR;
    default: return -1;
    }
}

// The descriptor, or -1 with the reason in error.
int OpenFile(const std::string& fileName, uint16_t mode, int& error)
{
    const int flags = OpenFlags(mode);
    if (flags < 0) {
        error = EINVAL;
        return -1;
    }
    int fd;
    do {
        fd = ::open(AnsiToUtf8(fileName).c_str(), flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    // A folder opens for reading on this system; as a stream it is of no use.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        // The reason is taken before the close, which may change errno.
        error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        return -1;
    }
    return fd;
}
}  // namespace

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : THandleStream(-1), FFileName(fileName)
{
    int error = 0;
    // OpenFile closes its own descriptor on failure; the destructor would not run after a throw
    // here.
    FHandle = OpenFile(fileName, mode, error);
    if (FHandle >= 0) return;
    const std::string reason = std::strerror(error);
    if ((mode & fmCreate) == fmCreate) throw EFCreateError("Cannot create file \"" + fileName + "\". " + reason);
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + reason);
}

TFileStream::~TFileStream()
{
    if (FHandle >= 0) ::close(FHandle);
}
