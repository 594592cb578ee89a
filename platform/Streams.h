// Byte streams: the abstract stream, memory, file and string streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Components.h"
#include "Exceptions.h"

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };
// The older names of the same origins.
constexpr TSeekOrigin soFromBeginning = soBeginning;
constexpr TSeekOrigin soFromCurrent = soCurrent;
constexpr TSeekOrigin soFromEnd = soEnd;

// File open modes: one access mode, optionally or-ed with one share mode; fmCreate creates the
// file or empties an existing one, and opens it for reading and writing.
// The share modes are accepted and not enforced: files are not locked against other openers.
constexpr uint16_t fmCreate = 0xFF00;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;

class TStream : public TObject {
public:
    // Copy up to count bytes from the position and advance it; the number of bytes moved.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // The new position.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t Size();
    virtual void SetSize(int64_t newSize) = 0;

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t position) { Seek(position, soBeginning); }

    // Exactly count bytes or EReadError "Stream read error" / EWriteError "Stream write error".
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies count bytes from the source's position; count 0 (or less) copies the whole source
    // from its start. The number of bytes copied.
    int64_t CopyFrom(TStream& source, int64_t count);
};

// A stream over a growable block of memory. Positions past the end are allowed; writing there
// fills the gap with zeros. Memory() is valid until the size or capacity changes.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return FSize; }
    int64_t Size() const { return FSize; }
    // A position past the new end moves to the end; bytes added by growing are zero.
    void SetSize(int64_t newSize) override;

    void* Memory() { return FSize > 0 ? FData.data() : nullptr; }
    const void* Memory() const { return FSize > 0 ? FData.data() : nullptr; }
    int64_t Capacity() const { return static_cast<int64_t>(FData.size()); }
    void SetCapacity(int64_t capacity);
    // Empty, memory released, position 0.
    void Clear();

    // The whole source from its start replaces the content; position 0 afterwards.
    void LoadFromStream(TStream& source);
    // Writes the whole content at the target's position; the own position is unchanged.
    void SaveToStream(TStream& target);
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);

private:
    void EnsureCapacity(int64_t needed);
    void Resize(int64_t newSize);

    std::vector<uint8_t> FData;  // size() is the capacity
    int64_t FSize = 0;
    int64_t FPosition = 0;
};

// The memory stream seen as 8-bit text.
class TStringStream : public TMemoryStream {
public:
    explicit TStringStream(const std::string& data = {});
    std::string DataString() const;
};

// A stream over an open file descriptor, which it does not own.
class THandleStream : public TStream {
public:
    explicit THandleStream(int handle) : FHandle(handle) {}

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    // Raises EStreamError "Stream seek error" when the position cannot be set (a negative one).
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;
    // A position past the new end moves to the end; failures raise EOSError.
    void SetSize(int64_t newSize) override;

    int Handle() const { return FHandle; }

protected:
    int FHandle;
};

// A file opened or created by its name (8-bit text, converted to UTF-8 for the file system).
// Failures raise EFCreateError "Cannot create file "<name>". <reason>" or
// EFOpenError "Cannot open file "<name>". <reason>".
class TFileStream : public THandleStream {
public:
    TFileStream(const std::string& fileName, uint16_t mode);
    ~TFileStream() override;

    const std::string& FileName() const { return FFileName; }

private:
    std::string FFileName;
};
