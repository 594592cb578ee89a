// The records cache of the buffered dataset: fixed-size record images in blocks that never move,
// the long strings of each record kept apart at their own length, a log of old record versions
// and a map from logical to physical record order created only when records are reordered.
//
// Numbers: records are counted from 1. A logical number N is the record's place in the
// dataset's order; its physical number is where its image lives: N itself while there is no
// order map, else map entry N - 1 (-1 when N lies beyond the map).
//
// Out-of-line strings take their length and four bytes each (TRecordStrings).
//
// Cache record (RecordSize bytes): a dataset record buffer from its status byte on, with the
// out-of-line strings cut out. In a caller's buffer (which starts at that same byte) every
// out-of-line string i sits at its offset as a 32-bit length followed by MaxLen i bytes; the
// bytes after the last string (blob slots, cached calculated fields) are the cache record's tail,
// which follows directly on the bytes before the first string.
//
// Failures raise EMemManagerError with one of "Incompatible Sizes", "Can't read
// Buffer.Incorrect RecordNo", "Can't read LogBuffer.Incorrect RecordNo", "Can't write to
// Buffer.Incorrect RecordNo" and "Can't read  FieldData .Incorrect RecordNo"; nothing is changed
// before the check that raises. A cache belongs to one dataset and is used on its thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Classes.h"
#include "Exceptions.h"

// Memory of the records caches. An area of exactly CachePageSize bytes goes, when freed, to a
// process-wide store of pages (up to CachePagePoolLimit bytes) from which the next cache takes
// its pages: a dataset opened again finds its memory ready instead of having the system hand out
// and clear fresh pages. Other sizes are plain allocations. The contents of a new area are
// undefined. Any thread may allocate and free areas.
constexpr size_t CachePageSize = 32768;
constexpr size_t CachePagePoolLimit = size_t{32} << 20;

class TCacheArea {
public:
    TCacheArea() = default;
    explicit TCacheArea(size_t Size);
    ~TCacheArea();
    TCacheArea(TCacheArea&& Other) noexcept : FData(Other.FData), FSize(Other.FSize)
    {
        Other.FData = nullptr;
        Other.FSize = 0;
    }
    TCacheArea& operator=(TCacheArea&& Other) noexcept;
    TCacheArea(const TCacheArea&) = delete;
    TCacheArea& operator=(const TCacheArea&) = delete;

    char* Data() const { return FData; }
    size_t Size() const { return FSize; }

private:
    char* FData = nullptr;
    size_t FSize = 0;
};

// CopyFewBytes of Count bytes, Width <= Count <= 2 * Width: the first and the last Width bytes.
template <size_t Width>
[[gnu::always_inline]] inline void CopyBothEnds(char* Dest, const char* Source, size_t Count)
{
    char head[Width];
    char tail[Width];
    std::memcpy(head, Source, Width);
    std::memcpy(tail, Source + Count - Width, Width);
    std::memcpy(Dest, head, Width);
    std::memcpy(Dest + Count - Width, tail, Width);
}

// memcpy of the few bytes of a fetched value or a record's head: up to 32 bytes as two
// overlapping moves, without a call; more through memcpy. Source and Dest do not overlap.
[[gnu::always_inline]] inline void CopyFewBytes(void* Dest, const void* Source, size_t Count)
{
    auto* dest = static_cast<char*>(Dest);
    const auto* source = static_cast<const char*>(Source);
    if (Count > 32) {
        std::memcpy(dest, source, Count);
    } else if (Count >= 16) {
        CopyBothEnds<16>(dest, source, Count);
    } else if (Count >= 8) {
        CopyBothEnds<8>(dest, source, Count);
    } else if (Count >= 4) {
        CopyBothEnds<4>(dest, source, Count);
    } else if (Count > 0) {
        dest[0] = source[0];
        dest[Count / 2] = source[Count / 2];
        dest[Count - 1] = source[Count - 1];
    }
}

// The out-of-line strings of the cached records: a fixed number of columns, one row per record.
// A row keeps its strings together in one block (per column a length of one to five bytes, seven
// bits a byte, and the characters); a row of empty strings takes no block at all. Blocks up to
// LargeBlockSize bytes are packed into shared chunks (the first FirstChunkSize bytes, each next
// one twice the last, up to ChunkSize); a larger block is allocated on its own. A row holds a
// 32-bit reference to its block. Space left by a changed or deleted row is reused when the
// chunks are packed again, which happens once such space outweighs the rows' blocks; views
// returned by GetValue stay valid only until the next change of the table.
// A column or row outside the table raises EAssertionFailed as the library's string tables do;
// more than 2 GB of packed blocks raise EMemManagerError "Out of string space".
class TRecordStrings : public TObject {
public:
    static constexpr size_t FirstChunkSize = 1024;
    static constexpr size_t ChunkSize = CachePageSize;
    static constexpr size_t LargeBlockSize = 8192;

    explicit TRecordStrings(int ColCount) : FColCount(ColCount) {}
    ~TRecordStrings() override;
    TRecordStrings(const TRecordStrings&) = delete;
    TRecordStrings& operator=(const TRecordStrings&) = delete;

    int ColCount() const { return FColCount; }
    int RowCount() const { return static_cast<int>(FRows.Size()); }
    // Appends a row of empty strings; the new row count.
    int AddRow();
    // Appends a row whose column X holds S, the others empty. Inline: a fetched row's string
    // comes here.
    [[gnu::always_inline]] void AppendRow(int X, std::string_view S);
    // AppendRow for a column X known to be one of the table's.
    [[gnu::always_inline]] void AppendRowInRange(int X, std::string_view S);
    void DeleteRow(int Row);
    std::string_view GetValue(int X, int Y) const;
    void SetValue(int X, int Y, std::string_view S);
    // Row Y's values in column order for NextValue (valid until the table changes); null when every
    // value of the row is empty. Y is a row of the table.
    const char* RowValues(int Y) const { return BlockAddress(FRows.Get(static_cast<size_t>(Y))); }
    // The value at P (from RowValues), P moved to the next one.
    static std::string_view NextValue(const char*& P);
    // Bytes the table holds: the rows' references, the chunks and the blocks of their own.
    int64_t Bytes() const;

private:
    static constexpr uint32_t NoBlock = 0xFFFFFFFF;
    static constexpr uint32_t LargeFlag = 0x80000000;

    struct TChunk {
        TCacheArea Data;
        uint32_t Size = 0;
        uint32_t Used = 0;
    };

    void CheckIndexes(int X, int Y, const char* Action) const
    {
        if (X < 0 || X >= FColCount || Y < 0 || Y >= RowCount())
            RaiseBadIndex(X, Action);
    }
    [[noreturn]] void RaiseBadIndex(int X, const char* Action) const;
    // Lengths take seven bits a byte, the high bit saying that another byte follows: written at P
    // (answering the bytes taken), or counted.
    static size_t PutLength(char* P, uint32_t Length)
    {
        size_t n = 0;
        while (Length >= 0x80) {
            P[n++] = static_cast<char>((Length & 0x7F) | 0x80);
            Length >>= 7;
        }
        P[n++] = static_cast<char>(Length);
        return n;
    }
    static size_t LengthBytes(uint32_t Length)
    {
        size_t n = 1;
        for (; Length >= 0x80; Length >>= 7)
            ++n;
        return n;
    }
    const char* BlockAddress(uint32_t Ref) const;
    // The block's length in bytes, walked through its columns.
    size_t BlockLength(const char* Block) const;
    // Room for a block of Length bytes (at least one), its reference in Ref.
    [[gnu::always_inline]] char* PlaceBlock(size_t Length, uint32_t& Ref);
    // PlaceBlock's block of its own (over LargeBlockSize bytes).
    char* PlaceLargeBlock(size_t Length, uint32_t& Ref);
    // A fresh last chunk with room for Length bytes.
    void AddChunk(size_t Length);
    // Stores Block (Length bytes, at least one) and answers its reference.
    uint32_t StoreBlock(const char* Block, size_t Length);
    // The block of a row whose only value is S in column X; NoBlock when S is empty.
    [[gnu::always_inline]] uint32_t StoreSingleValue(int X, std::string_view S);
    // SetValue for a row whose block Ref is the last one packed and whose columns from X on are
    // empty (a row's strings written in column order): S is written in place at the block's end,
    // the block becoming what RewriteBlock would make. False, with nothing changed, for any other
    // row, an empty S, or a block that would not stay where it is.
    bool ExtendLastBlock(uint32_t Ref, int X, std::string_view S);
    // SetValue for row Y whose block is Ref: a new block made apart, the old one given up.
    void RewriteBlock(uint32_t Ref, int X, int Y, std::string_view S);
    // Gives the block of Ref up: a block of its own is freed, a packed one counts as unused
    // (unless it was the last one packed, whose bytes are taken back at once).
    void ReleaseBlock(uint32_t Ref);
    // Packs the rows' blocks into fresh chunks, dropping the unused space.
    void Pack();

    int FColCount;
    // The rows' references: the first PageRows in a vector of their own, the rest in pages.
    class TRowRefs {
    public:
        static constexpr size_t PageRows = CachePageSize / sizeof(uint32_t);
        size_t Size() const { return FCount; }
        uint32_t Get(size_t I) const;
        void Set(size_t I, uint32_t Ref);
        [[gnu::always_inline]] void Append(uint32_t Ref)
        {
            // Most rows land in a page already there: a plain store.
            const size_t inPage = (FCount - PageRows) % PageRows;
            if (FCount > PageRows && inPage != 0) {
                std::memcpy(FPages.back().Data() + inPage * sizeof Ref, &Ref, sizeof Ref);
                ++FCount;
                return;
            }
            AppendStartingPage(Ref);
        }
        // Removes entry I; the entries after it move up.
        void Erase(size_t I);
        int64_t Bytes() const;

    private:
        // Append's entry that goes into the first vector or starts a page.
        void AppendStartingPage(uint32_t Ref);
        std::vector<uint32_t> FFirst;
        std::vector<TCacheArea> FPages;
        size_t FCount = 0;
    };
    TRowRefs FRows;
    std::vector<TChunk> FChunks;
    std::vector<std::unique_ptr<char[]>> FLargeBlocks;
    std::vector<uint32_t> FFreeLarge;
    int64_t FLargeBytes = 0;
    int64_t FUnusedBytes = 0;
    int64_t FPackedBytes = 0;
    std::string FScratch;
};

// Most blocks just go after the last one packed.
inline char* TRecordStrings::PlaceBlock(size_t Length, uint32_t& Ref)
{
    if (Length > LargeBlockSize)
        return PlaceLargeBlock(Length, Ref);
    if (FChunks.empty() || FChunks.back().Size - FChunks.back().Used < Length)
        AddChunk(Length);
    TChunk& chunk = FChunks.back();
    const uint32_t offset = chunk.Used;
    chunk.Used += static_cast<uint32_t>(Length);
    FPackedBytes += static_cast<int64_t>(Length);
    Ref = static_cast<uint32_t>((FChunks.size() - 1) << 16) | offset;
    return chunk.Data.Data() + offset;
}

// The block of a row whose only value is S in column X (NoBlock when S is empty), written in
// place: S cannot lie in the new block's space, which nothing used before.
inline uint32_t TRecordStrings::StoreSingleValue(int X, std::string_view S)
{
    if (S.empty())
        return NoBlock;
    const auto length = static_cast<uint32_t>(S.size());
    const size_t before = static_cast<size_t>(X);
    const size_t after = static_cast<size_t>(FColCount - 1 - X);
    uint32_t ref;
    char* p = PlaceBlock(before + LengthBytes(length) + S.size() + after, ref);
    if (before > 0)
        std::memset(p, 0, before);
    p += before;
    p += PutLength(p, length);
    CopyFewBytes(p, S.data(), S.size());
    if (after > 0)
        std::memset(p + S.size(), 0, after);
    return ref;
}

inline void TRecordStrings::AppendRow(int X, std::string_view S)
{
    if (X < 0 || X >= FColCount)
        RaiseBadIndex(X, "write");
    AppendRowInRange(X, S);
}

inline void TRecordStrings::AppendRowInRange(int X, std::string_view S) { FRows.Append(StoreSingleValue(X, S)); }

// Writes an out-of-line string's cell of a record image as a read of the record hands it out: the
// length (32 bits), the characters, and a zero byte when they are fewer than MaxLen. Inline: every
// record read and every fetched row passes here once per string column.
[[gnu::always_inline]] inline void WriteStringCell(uint8_t* Cell, int MaxLen, std::string_view Value)
{
    const auto length = static_cast<int32_t>(Value.size());
    std::memcpy(Cell, &length, sizeof length);
    CopyFewBytes(Cell + 4, Value.data(), Value.size());
    if (length < MaxLen)
        Cell[4 + length] = 0;
}

class TRecordsCache : public TObject {
public:
    // Block size = RecordSize x BufferChunks, but at least 1024 bytes: a smaller product becomes
    // BufferSize + 1024 - (1024 mod BufferSize). "Incompatible Sizes" when a record does not fit
    // a block. With LongStringCount >= 1 the strings get a table of their own. No block yet.
    TRecordsCache(int BufferChunks, int BufferSize, int RecordSize, int LongStringCount);
    ~TRecordsCache() override;

    // --- Blocks
    void SetBlockCount(int N);
    int BlockCount() const { return static_cast<int>(FBlocks.size()); }
    // Appends a zero-filled block; the new block count.
    int AddBlock();
    void SetLogBlockCount(int N);
    // Logged old versions.
    int LogCount() const { return static_cast<int>(FLogIndex.size()); }

    int BlockSize() const { return FBlockSize; }
    int RecordSize() const { return FRecordSize; }
    int BufferSize() const { return FBufferSize; }
    int RecordsPerBlock() const { return FRecordsPerBlock; }
    // The highest physical record number in use.
    int RecordCount() const { return FRecordCount; }
    bool CachedUpdates() const { return FCachedUpdates; }
    void SetCachedUpdates(bool Value) { FCachedUpdates = Value; }
    int LongStringCount() const { return FLongStringCount; }
    // Bytes the cache holds: the slabs its blocks are allocated in (one block, then twice as
    // many each time, up to a CachePageSize page), logged versions, string tables and order map.
    int64_t Bytes() const;

    // --- Addresses
    // Where logical record N is to be written, growing the cache (and the order map, when there
    // is one) to hold it.
    uint8_t* PrepareRecordSpace(int N)
    {
        // Without an order map a record of a block already there needs no more (most fetched rows).
        if (!FHasOrderMap && N >= 1 && BlockOf(N) < BlockCount()) {
            FRecordCount = std::max(FRecordCount, N);
            return FBlocks[static_cast<size_t>(BlockOf(N))] + OffsetOf(N);
        }
        return PrepareNewRecordSpace(N);
    }
    int OffsetInBlock(int N, bool IsPhysical) const;
    // The block of record N; with Extend the space is prepared first.
    int BlockIndex(int N, bool Extend, bool IsPhysical);
    // "Can't read Buffer.Incorrect RecordNo" when its block does not exist.
    uint8_t* RecordPtr(int N) const;
    // Null when its block does not exist.
    uint8_t* RecordAddress(int N) const;

    // --- Record images
    void ReadRecord(int N, uint8_t* Buffer) { ReadRecordVersion(N, Buffer, false); }
    // Record N (FromLog: its logged old version, or the current one when none is logged) into a
    // caller's buffer, strings included; strings longer than their maximum are cut in the cache.
    void ReadRecordVersion(int N, uint8_t* Buffer, bool FromLog);
    // A caller's buffer into record N; a null Buffer zero-fills the record.
    void WriteRecord(int N, const uint8_t* Buffer, bool Extend);

    // --- Numbering
    int PhysicalIndex(int N) const;
    int PhysicalIndexOf(int I) const { return PhysicalIndex(I + 1); }
    // 0-based logical place of physical record P; -1 when it has none.
    int LogicalIndexOf(int P) const;
    bool RecordExists(int P) const;
    bool HasOrderMap() const { return FHasOrderMap; }

    // --- Out-of-line strings
    // String I (from 1) lies at Offset (counted from the status byte) with MaxLen bytes.
    // Ignored unless the cache has strings and I is one of them.
    void SetStringFieldInfo(int I, int Offset, int MaxLen);
    struct TFieldDataRef {
        uint8_t* Data = nullptr;  // in-line: the value's bytes
        bool IsString = false;    // out of line: the string's characters follow
        std::string_view Text;
    };
    // The value at Offset of record N, or the cell of out-of-line string StringIndex (0-based;
    // -1 for an in-line value). RecordAddress receives the record's address. "Can't read
    // FieldData .Incorrect RecordNo" (two blanks before FieldData) when the record is missing.
    TFieldDataRef FieldDataPtr(int N, int Offset, uint8_t*& RecordAddress, int StringIndex);
    // The string StringIndex (0-based) of logical record RecIndex + 1 (0-based RecIndex). A value
    // longer than its maximum is kept right-trimmed of characters up to code 32 when that trims
    // anything, else whole (it is cut when read); a shorter one loses its trailing characters up
    // to code 32 when it ends with a blank.
    void SetStringValue(int StringIndex, int RecIndex, const std::string& Value);
    // A StringIndex that is no string of the record raises EAssertionFailed.
    // Len characters of Buf (Buf holds Len bytes). With Trim: Len < 0 means the maximum, trailing
    // blanks are dropped and a zero byte takes the place of the first one dropped. Answers the
    // characters stored (in Buf), as a read of the record hands them out.
    std::string_view SetStringValueBuf(int StringIndex, int RecIndex, bool Trim, int Len, char* Buf);
    // SetStringValueBuf without Trim, inline for the common case of a fetched row: a record
    // appended at the end of a cache without order map, its first string being written.
    [[gnu::always_inline]] std::string_view SetFetchedStringBuf(int StringIndex, int RecIndex, int Len, char* Buf)
    {
        if (!FHasOrderMap && FStrings && FStrings->RowCount() == RecIndex &&
            static_cast<unsigned>(StringIndex) < static_cast<unsigned>(FLongStringCount) &&
            static_cast<unsigned>(Len) <= static_cast<unsigned>(FStringMaxLens[static_cast<size_t>(StringIndex)])) {
            const std::string_view value(Buf, static_cast<size_t>(Len));
            // The table has a column per long string.
            FStrings->AppendRowInRange(StringIndex, value);
            return value;
        }
        return SetStringValueBuf(StringIndex, RecIndex, false, Len, Buf);
    }
    std::string GetStringValue(int StringIndex, int N) const;

    // --- Old images and the log
    // The old image of record N in the cache's own buffer (BufferSize bytes): with cached
    // updates its logged version (the current one when none is logged); otherwise the image kept
    // by KeepOldImage for that record, read now when another record's image is kept. Beyond
    // the record count: every byte 1 (every null flag set). Kept images follow their record
    // through reordering, inserts and deletes.
    uint8_t* CurrentRecord(int N);
    void KeepOldImage(int N);
    void ClearCurrentRecord();
    // Logs the current image of record N (again: overwrites its logged image).
    void SaveOldVersion(int N);
    // Drops every logged version; the log's string table stays.
    void FreeLog();
    void RevertRecord(int N) { WriteRecord(N, CurrentRecord(N), false); }

    // --- Order map (positions 0-based, except DeleteRecord's 1-based logical number)
    void EnsureOrderMap();
    void SwapRecords(int I, int J);
    void MoveRecord(int From, int To);
    // A new physical record at logical position Pos.
    void InsertRecord(int Pos);
    // Takes logical record N out of the map (nothing without a map). The highest physical record
    // gives its number back (and its logged version goes); any other keeps its number with empty
    // strings.
    void DeleteRecord(int N);

private:
    // PrepareRecordSpace for every other record.
    uint8_t* PrepareNewRecordSpace(int N);
    int LogLookup(int P, bool& Found) const;
    void CheckStringIndex(int StringIndex) const;
    int FuturePhysical(int N) const;
    void CheckRecordForRead(int P, const char* Message) const;
    void EnsureStringRows(TRecordStrings& Strings, int Rows);
    void CopyOut(const uint8_t* Source, TRecordStrings* Strings, int Row, uint8_t* Buffer);
    void FillOwnBuffer();
    // The block of record P (from 1) and the record's byte offset in it.
    int BlockOf(int P) const
    {
        if (P < 1)
            return (P - 1) / FRecordsPerBlock;
        const auto index = static_cast<unsigned __int128>(P - 1);
        return static_cast<int>((index * FBlockReciprocal) >> 62);
    }
    int OffsetOf(int P) const { return (P - 1 - BlockOf(P) * FRecordsPerBlock) * FRecordSize; }
    // Physical record P's address; null when its block does not exist.
    uint8_t* PhysicalAddress(int P) const
    {
        if (P < 1)
            return nullptr;
        const int block = BlockOf(P);
        if (block >= BlockCount())
            return nullptr;
        return FBlocks[static_cast<size_t>(block)] + (P - 1 - block * FRecordsPerBlock) * FRecordSize;
    }

    std::vector<int32_t> FOrderMap;
    bool FHasOrderMap = false;
    std::unique_ptr<TRecordStrings> FStrings;
    std::unique_ptr<TRecordStrings> FLogStrings;
    // The blocks live in slabs of several blocks each, allocated together: one block, then twice
    // as many each time, up to a page's worth (a slab of a page takes the whole page).
    struct TSlab {
        TCacheArea Data;
        int FirstBlock = 0;
        int Blocks = 0;
    };
    std::vector<TSlab> FSlabs;
    std::vector<uint8_t*> FBlocks;
    std::vector<std::unique_ptr<uint8_t[]>> FLogBlocks;
    // (physical record, log number), ascending by record.
    std::vector<std::pair<int32_t, int32_t>> FLogIndex;
    // Log numbers given out since the log was last freed (a given-back record's stays used).
    int FLogSlots = 0;
    // Physical number whose old image the own buffer holds; -1 none.
    int FLoadedRecord = -1;
    std::vector<uint8_t> FOwnBuffer;
    int FBlockSize = 0;
    int FRecordSize = 0;
    int FBufferSize = 0;
    int FRecordsPerBlock = 0;
    // ceil(2^62 / FRecordsPerBlock): BlockOf and OffsetOf divide without a divide instruction,
    // which costs as much as the rest of a fetched record's bookkeeping.
    uint64_t FBlockReciprocal = 1;
    int FRecordCount = 0;
    std::vector<int32_t> FStringOffsets;
    std::vector<int32_t> FStringMaxLens;
    int FLongStringCount = 0;
    bool FCachedUpdates = false;
};
