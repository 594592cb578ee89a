/*
 * Stores fixed-size records in blocks carved from pooled memory, with their long strings apart in
 * packed rows, and joins the two when a record is copied out. Logical record numbers pass through
 * an optional order map to physical ones, which address blocks, string rows and logged versions;
 * without the map both are equal. Physical numbers count from 1 and string rows from 0, so record
 * p owns row p - 1. Under cached updates old versions go to a log that reads of the current record
 * prefer; otherwise one buffer keeps the latest old image.
 */
#include "QORCacheManage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "StdFuncs.h"


namespace {

const char* const IncompatibleSizes = "Incompatible Sizes";
const char* const CantReadBuffer = "Can't read Buffer.Incorrect RecordNo";
const char* const CantReadLogBuffer = "Can't read LogBuffer.Incorrect RecordNo";
const char* const CantWriteBuffer = "Can't write to Buffer.Incorrect RecordNo";
const char* const CantReadFieldData = "Can't read  FieldData .Incorrect RecordNo";

std::unique_ptr<uint8_t[]> NewBlock(int Size)
{
    // The empty parentheses after the array size zero the block.
    return std::unique_ptr<uint8_t[]>(new uint8_t[static_cast<size_t>(Size)]());
}

// Characters count as blanks up to code 32; 8-bit text is compared unsigned.
size_t LengthWithoutTrailingBlanks(const std::string& S, size_t Length)
{
    while (Length > 0 && static_cast<unsigned char>(S[Length - 1]) <= 32)
        --Length;
    return Length;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TCacheArea

namespace {

// Freed cache pages kept for the next cache. Never destroyed: caches may be freed while the
// process ends, after the destructors of function statics have run.
class TCachePagePool {
public:
    // The lock ends before the allocation, so other threads need not wait for it. A reused page
    // still holds its last user's bytes; whoever needs zeros must clear it.
    char* Take()
    {
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (!FPages.empty()) {
                char* page = FPages.back();
                FPages.pop_back();
                return page;
            }
        }
        return new char[CachePageSize];
    }
    void Give(char* Page)
    {
        {
            std::lock_guard<std::mutex> guard(FLock);
            // Past the limit the page is freed instead, which bounds the memory the pool can hold
            // back.
            if (FPages.size() < CachePagePoolLimit / CachePageSize) {
                FPages.push_back(Page);
                return;
            }
        }
        delete[] Page;
    }

private:
    std::mutex FLock;
    std::vector<char*> FPages;
};

TCachePagePool& CachePagePool()
{
    static TCachePagePool* const pool = new TCachePagePool;
    return *pool;
}

}  // namespace

TCacheArea::TCacheArea(size_t Size) : FSize(Size)
{
    // The size alone decides where the memory comes from, and the destructor makes the same test
    // to send it back to the same place. FSize must therefore stay what it was at allocation.
    FData = Size == CachePageSize ? CachePagePool().Take() : new char[Size];
}

TCacheArea::~TCacheArea()
{
    if (FSize == CachePageSize)
        CachePagePool().Give(FData);
    else
        delete[] FData;
}

TCacheArea& TCacheArea::operator=(TCacheArea&& Other) noexcept
{
    if (this != &Other) {
        // This temporary takes over the present memory and gives it back on leaving the block, to
        // the pool or the heap as its size demands.
        TCacheArea old(std::move(*this));
        FData = Other.FData;
        FSize = Other.FSize;
        Other.FData = nullptr;
        Other.FSize = 0;
    }
    return *this;
}

// ---------------------------------------------------------------------------------------------
// TRecordStrings

namespace {

const char* const OutOfStringSpace = "Out of string space";

// Reads a length stored in groups of 7 bits, lowest first, where a set high bit means another byte
// follows, and moves P past it. The bytes AC 02 give 44 + (2 << 7) = 300. Lengths below 128 take
// one byte, so an empty string is a single zero byte. No end is checked: P must stand at a
// well-formed length.
uint32_t GetLength(const char*& P)
{
    uint32_t length = 0;
    for (int shift = 0;; shift += 7) {
        const uint8_t byte = static_cast<uint8_t>(*P++);
        length |= static_cast<uint32_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return length;
    }
}

}  // namespace

// The first PageRows references lie in a growing vector and the rest in pages of PageRows each, so
// small tables need no page. Index PageRows + 5 is slot 5 of page 0. Pages are plain bytes, hence
// the memcpy.
uint32_t TRecordStrings::TRowRefs::Get(size_t I) const
{
    if (I < PageRows)
        return FFirst[I];
    I -= PageRows;
    uint32_t ref;
    std::memcpy(&ref, FPages[I / PageRows].Data() + (I % PageRows) * sizeof ref, sizeof ref);
    return ref;
}

void TRecordStrings::TRowRefs::Set(size_t I, uint32_t Ref)
{
    if (I < PageRows) {
        FFirst[I] = Ref;
        return;
    }
    I -= PageRows;
    std::memcpy(FPages[I / PageRows].Data() + (I % PageRows) * sizeof Ref, &Ref, sizeof Ref);
}

// The page test uses the count before it grows: at FCount == PageRows with no page yet, 0 == 0 and
// the first page is made. If that allocation raises, the count is still right.
void TRecordStrings::TRowRefs::AppendStartingPage(uint32_t Ref)
{
    if (FCount < PageRows) {
        FFirst.push_back(Ref);
    } else if ((FCount - PageRows) / PageRows == FPages.size()) {
        FPages.emplace_back(CachePageSize);
    }
    ++FCount;
    // References in the vector were written by push_back; those in pages are written here, once
    // the count covers them.
    if (FCount > PageRows)
        Set(FCount - 1, Ref);
}

// Moves each later reference down by one, so the cost grows with the number of rows behind I.
void TRecordStrings::TRowRefs::Erase(size_t I)
{
    for (size_t k = I; k + 1 < FCount; ++k)
        Set(k, Get(k + 1));
    --FCount;
    // The count is already lowered here, and the pages still needed are rounded up. Going from
    // PageRows + 1 rows to PageRows needs (PageRows - 1) / PageRows = 0 pages, so the one page is
    // dropped.
    if (FCount < PageRows)
        FFirst.pop_back();
    else if ((FCount - PageRows + PageRows - 1) / PageRows < FPages.size())
        FPages.pop_back();
}

int64_t TRecordStrings::TRowRefs::Bytes() const
{
    return static_cast<int64_t>(FFirst.size() * sizeof(uint32_t) + FPages.size() * CachePageSize);
}

TRecordStrings::~TRecordStrings() = default;

void TRecordStrings::RaiseBadIndex(int X, const char* Action) const
{
    // A bad column is named first; if the column is in range, the row must have been the cause.
    const char* const index = X < 0 || X >= FColCount ? "X" : "Y";
    throw EAssertionFailed(std::string("Can't ") + Action + " value to StrCollection. Bad " + index + "-Index");
}

int TRecordStrings::AddRow()
{
    // A row starts without a block, which reads as empty strings throughout and takes no string
    // space. The result is the new row count, not the row's index.
    FRows.Append(NoBlock);
    return RowCount();
}

void TRecordStrings::DeleteRow(int Row)
{
    if (Row < 0 || Row >= RowCount())
        throw EListError("List index out of bounds (" + std::to_string(Row) + ")");
    // The block must be released while the row still holds its reference. Erasing then shifts the
    // later rows down by one.
    ReleaseBlock(FRows.Get(static_cast<size_t>(Row)));
    FRows.Erase(static_cast<size_t>(Row));
}

int64_t TRecordStrings::Bytes() const
{
    // Chunks count with their full size, used or not, while large blocks count with their exact
    // length.
    int64_t bytes = FRows.Bytes() + FLargeBytes;
    for (const TChunk& chunk : FChunks)
        bytes += chunk.Size;
    return bytes;
}

// A reference is either NoBlock, a large block's index with LargeFlag set, or a chunk number in
// the high 16 bits and an offset in the low 16. Without the flag, 0x00030010 is offset 16 in chunk
// 3.
const char* TRecordStrings::BlockAddress(uint32_t Ref) const
{
    if (Ref == NoBlock)
        return nullptr;
    if (Ref & LargeFlag)
        return FLargeBlocks[Ref & ~LargeFlag].get();
    return FChunks[Ref >> 16].Data.Data() + (Ref & 0xFFFF);
}

// A block does not store its total length, so its columns are walked. In the addition the right
// side is evaluated first, so p has already passed the length bytes when the text length is added.
size_t TRecordStrings::BlockLength(const char* Block) const
{
    const char* p = Block;
    for (int column = 0; column < FColCount; ++column)
        p += GetLength(p);
    return static_cast<size_t>(p - Block);
}

char* TRecordStrings::PlaceLargeBlock(size_t Length, uint32_t& Ref)
{
    // The limit keeps new indexes below the one that, with LargeFlag added, would equal NoBlock.
    if (FFreeLarge.empty() && FLargeBlocks.size() >= (NoBlock & ~LargeFlag))
        throw EMemManagerError(OutOfStringSpace);
    // Allocating before the lists are touched means a failed allocation changes nothing. The
    // memory is not filled; the caller writes the block.
    std::unique_ptr<char[]> block(new char[Length]);
    char* place = block.get();
    if (FFreeLarge.empty()) {
        FLargeBlocks.push_back(std::move(block));
        Ref = LargeFlag | static_cast<uint32_t>(FLargeBlocks.size() - 1);
    } else {
        // Indexes of released large blocks are used again, so the references of other rows stay
        // valid and the vector need not grow.
        Ref = LargeFlag | FFreeLarge.back();
        FFreeLarge.pop_back();
        FLargeBlocks[Ref & ~LargeFlag] = std::move(block);
    }
    FLargeBytes += static_cast<int64_t>(Length);
    return place;
}

void TRecordStrings::AddChunk(size_t Length)
{
    // The chunk number shares the reference with LargeFlag and must stay below that bit.
    if (FChunks.size() >= (LargeFlag >> 16))
        throw EMemManagerError(OutOfStringSpace);
    // Chunks start small and double up to ChunkSize, so a small table wastes little and a large
    // one needs few allocations. A longer block gets a chunk of its own length.
    const size_t size = FChunks.empty() ? FirstChunkSize : std::min<size_t>(ChunkSize, size_t{FChunks.back().Size} * 2);
    TChunk chunk;
    chunk.Size = static_cast<uint32_t>(std::max(size, Length));
    chunk.Data = TCacheArea(chunk.Size);
    FChunks.push_back(std::move(chunk));
}

uint32_t TRecordStrings::StoreBlock(const char* Block, size_t Length)
{
    uint32_t ref;
    std::memcpy(PlaceBlock(Length, ref), Block, Length);
    return ref;
}

// Gives back the space of a block but leaves the row's reference alone; the caller must replace or
// erase it.
void TRecordStrings::ReleaseBlock(uint32_t Ref)
{
    if (Ref == NoBlock)
        return;
    // The length has to be measured before the block's memory goes.
    const size_t length = BlockLength(BlockAddress(Ref));
    if (Ref & LargeFlag) {
        const uint32_t index = Ref & ~LargeFlag;
        FLargeBlocks[index].reset();
        FFreeLarge.push_back(index);
        FLargeBytes -= static_cast<int64_t>(length);
        return;
    }
    FPackedBytes -= static_cast<int64_t>(length);
    TChunk& chunk = FChunks[Ref >> 16];
    // The last block of the last chunk can be handed back at once: with 100 bytes used, a block at
    // offset 80 of length 20 lowers the mark to 80. Elsewhere it leaves a gap, which is counted
    // for Pack.
    if ((Ref >> 16) == FChunks.size() - 1 && (Ref & 0xFFFF) + length == chunk.Used)
        chunk.Used -= static_cast<uint32_t>(length);
    else
        FUnusedBytes += static_cast<int64_t>(length);
}

// Copies the live blocks into fresh chunks in row order, which removes the gaps. Large blocks stay
// where they are. Views and pointers into the old chunks are invalid afterwards.
void TRecordStrings::Pack()
{
    // The old chunks must outlive the loop, because the blocks are copied out of them; they are
    // freed on return.
    std::vector<TChunk> old = std::move(FChunks);
    FChunks.clear();
    FPackedBytes = 0;
    FUnusedBytes = 0;
    for (size_t row = 0; row < FRows.Size(); ++row) {
        const uint32_t ref = FRows.Get(row);
        if (ref == NoBlock || (ref & LargeFlag))
            continue;
        const char* block = old[ref >> 16].Data.Data() + (ref & 0xFFFF);
        FRows.Set(row, StoreBlock(block, BlockLength(block)));
    }
}

// The result is a view into the row's block, not a copy, and holds until the strings are next
// changed or packed.
std::string_view TRecordStrings::GetValue(int X, int Y) const
{
    CheckIndexes(X, Y, "read");
    const char* p = BlockAddress(FRows.Get(static_cast<size_t>(Y)));
    if (!p)
        return std::string_view();
    // The loop has no end test of its own; it relies on the index check above having refused a
    // column past the last.
    for (int column = 0;; ++column) {
        const uint32_t length = GetLength(p);
        if (column == X)
            return std::string_view(p, length);
        p += length;
    }
}

// Steps through a row's values in column order. The caller counts the columns, since nothing in
// the block marks its end, and must not pass null.
std::string_view TRecordStrings::NextValue(const char*& P)
{
    const uint32_t length = GetLength(P);
    const std::string_view value(P, length);
    P += length;
    return value;
}

void TRecordStrings::SetValue(int X, int Y, std::string_view S)
{
    CheckIndexes(X, Y, "write");
    const uint32_t ref = FRows.Get(static_cast<size_t>(Y));
    // A row of empty strings (a freshly fetched one) gets its block written in place.
    if (ref == NoBlock) {
        FRows.Set(static_cast<size_t>(Y), StoreSingleValue(X, S));
        return;
    }
    // Extending in place is tried first because a record's strings often arrive in column order;
    // rewriting copies the whole row.
    if (!ExtendLastBlock(ref, X, S))
        RewriteBlock(ref, X, Y, S);
    // Packing waits until the gaps exceed both a chunk's size and the live bytes, so its copying
    // is spread over many changes. Small tables are left alone.
    if (FUnusedBytes > static_cast<int64_t>(ChunkSize) && FUnusedBytes > FPackedBytes)
        Pack();
}

void TRecordStrings::RewriteBlock(uint32_t Ref, int X, int Y, std::string_view S)
{
    // The new block is made apart first: S and the other values may lie in the old one.
    FScratch.clear();
    bool empty = true;
    // A 32-bit length needs at most five groups of 7 bits.
    char length[5];
    const char* p = BlockAddress(Ref);
    for (int column = 0; column < FColCount; ++column) {
        std::string_view value;
        if (p) {
            const uint32_t oldLength = GetLength(p);
            value = std::string_view(p, oldLength);
            p += oldLength;
        }
        if (column == X)
            value = S;
        FScratch.append(length, PutLength(length, static_cast<uint32_t>(value.size())));
        FScratch.append(value);
        empty = empty && value.empty();
    }
    // Releasing before storing lets a row at the end of the last chunk use its own space again.
    // The new content is already in FScratch, so nothing is lost.
    ReleaseBlock(Ref);
    // A row whose strings have all become empty goes back to having no block.
    FRows.Set(static_cast<size_t>(Y), empty ? NoBlock : StoreBlock(FScratch.data(), FScratch.size()));
}

// Writes S in place when the row's block is the last one in the last chunk and its columns from X
// on are still empty. It changes nothing and returns false when the general way must be taken.
bool TRecordStrings::ExtendLastBlock(uint32_t Ref, int X, std::string_view S)
{
    if (S.empty() || (Ref & LargeFlag) || (Ref >> 16) != FChunks.size() - 1)
        return false;
    TChunk& chunk = FChunks.back();
    char* const block = chunk.Data.Data() + (Ref & 0xFFFF);
    const char* p = block;
    for (int column = 0; column < X; ++column)
        p += GetLength(p);
    // The walk uses a const pointer; its distance from the block's start gives the writable
    // address.
    char* const tail = block + (p - block);
    // Each empty column from X on is one zero byte, and the block ends where the chunk's used
    // bytes do.
    const auto emptyColumns = static_cast<size_t>(FColCount - X);
    char* const used = chunk.Data.Data() + chunk.Used;
    // The length comparison comes first: if it holds, the bytes up to the used mark are exactly
    // the empty columns, and the zero test confirms it. Otherwise other values or blocks would be
    // overwritten.
    if (tail + emptyColumns != used || std::any_of(tail, used, [](char Byte) { return Byte != 0; }))
        return false;
    const auto length = static_cast<uint32_t>(S.size());
    // The empty columns behind X move along. With 3 columns, X = 1 and a 5-byte text, 2 zero bytes
    // become 1 + 5 + 1 = 7 bytes, and the used mark grows by 5.
    const size_t newTail = LengthBytes(length) + S.size() + emptyColumns - 1;
    const auto blockOffset = static_cast<size_t>(Ref & 0xFFFF);
    // Where the rewritten block would not stay in place, SetValue's own way places it.
    if (static_cast<size_t>(tail - block) + newTail > LargeBlockSize || blockOffset + static_cast<size_t>(tail - block) + newTail > chunk.Size)
        return false;
    char* q = tail + PutLength(tail, length);
    std::memcpy(q, S.data(), S.size());
    std::memset(q + S.size(), 0, emptyColumns - 1);
    chunk.Used = static_cast<uint32_t>(tail - chunk.Data.Data() + static_cast<ptrdiff_t>(newTail));
    FPackedBytes += static_cast<int64_t>(newTail) - static_cast<int64_t>(emptyColumns);
    return true;
}

// ---------------------------------------------------------------------------------------------
// TRecordsCache

TRecordsCache::TRecordsCache(int BufferChunks, int BufferSize, int RecordSize, int LongStringCount)
{
    if (BufferChunks < 1 || BufferSize < 1 || RecordSize < 1)
        throw EMemManagerError(IncompatibleSizes);
    const int64_t product = static_cast<int64_t>(RecordSize) * BufferChunks;
    int64_t blockSize = product;
    // Small blocks are raised to a multiple of BufferSize of at least 1024. A buffer of 120 gives
    // 120 + 1024 - 64 = 1080, nine buffers; one of 128 divides 1024 and gives 1152. With 100-byte
    // records, 1080 bytes hold 10 records and leave 80 unused.
    if (product < 1024)
        blockSize = BufferSize + 1024 - (1024 % BufferSize);
    // At least one record must fit in a block, or the divisions by the records per block below
    // would be by zero.
    if (RecordSize > blockSize || blockSize > INT32_MAX)
        throw EMemManagerError(IncompatibleSizes);
    FBlockSize = static_cast<int>(blockSize);
    FRecordSize = RecordSize;
    FBufferSize = BufferSize;
    FRecordsPerBlock = FBlockSize / RecordSize;
    // This is 2^62 over the records per block, rounded up. Multiplying a small number by it in
    // wide arithmetic and shifting right by 62 equals the division; rounding down could put exact
    // multiples one block too low.
    FBlockReciprocal = ((uint64_t{1} << 62) + static_cast<uint64_t>(FRecordsPerBlock) - 1) / static_cast<uint64_t>(FRecordsPerBlock);
    if (LongStringCount >= 1) {
        FLongStringCount = LongStringCount;
        FStrings.reset(new TRecordStrings(LongStringCount));
        // Offsets and lengths stay 0 until SetStringFieldInfo gives them. They must be set for
        // each string column before record images are read or written.
        FStringOffsets.assign(static_cast<size_t>(LongStringCount), 0);
        FStringMaxLens.assign(static_cast<size_t>(LongStringCount), 0);
    }
    FOwnBuffer.assign(static_cast<size_t>(BufferSize), 1);
}

TRecordsCache::~TRecordsCache() = default;

// ---------------------------------------------------------------------------------------------
// Blocks

void TRecordsCache::SetBlockCount(int N)
{
    N = std::max(N, 0);
    if (static_cast<int>(FBlocks.capacity()) < N)
        FBlocks.reserve(static_cast<size_t>(N) + 10);
    while (BlockCount() < N)
        AddBlock();
    // FBlocks holds just addresses inside the slabs, so shortening it frees nothing. A slab that
    // keeps some blocks stays whole, and AddBlock fills its free places again.
    FBlocks.resize(static_cast<size_t>(N));
    // Slabs holding none of the remaining blocks go.
    while (!FSlabs.empty() && FSlabs.back().FirstBlock >= N)
        FSlabs.pop_back();
}

int TRecordsCache::AddBlock()
{
    const int index = BlockCount();
    const bool slabFull = FSlabs.empty() || index >= FSlabs.back().FirstBlock + FSlabs.back().Blocks;
    if (slabFull) {
        const size_t blockSize = static_cast<size_t>(FBlockSize);
        const int pageBlocks = static_cast<int>(std::max<size_t>(1, CachePageSize / blockSize));
        TSlab slab;
        slab.FirstBlock = index;
        // Slabs double from one block up to a page's worth: with 10 blocks to a page the sizes run
        // 1, 2, 4, 8, 10, 10. A block larger than a page gets a slab of its own.
        slab.Blocks = FSlabs.empty() ? 1 : std::min(pageBlocks, FSlabs.back().Blocks * 2);
        const bool wholePage = slab.Blocks == pageBlocks && blockSize <= CachePageSize;
        // A full-grown slab asks for exactly CachePageSize, even if its blocks leave a rest,
        // because that is the size the page pool serves.
        slab.Data = TCacheArea(wholePage ? CachePageSize : static_cast<size_t>(slab.Blocks) * blockSize);
        FSlabs.push_back(std::move(slab));
    }
    const TSlab& slab = FSlabs.back();
    uint8_t* block = reinterpret_cast<uint8_t*>(slab.Data.Data()) +
                     static_cast<size_t>(index - slab.FirstBlock) * static_cast<size_t>(FBlockSize);
    // Pooled pages and places freed by SetBlockCount hold old bytes, while a new block must read
    // as zeros.
    std::memset(block, 0, static_cast<size_t>(FBlockSize));
    FBlocks.push_back(block);
    return BlockCount();
}

void TRecordsCache::SetLogBlockCount(int N)
{
    N = std::max(N, 0);
    while (static_cast<int>(FLogBlocks.size()) < N)
        FLogBlocks.push_back(NewBlock(FBlockSize));
    FLogBlocks.resize(static_cast<size_t>(N));
}

// ---------------------------------------------------------------------------------------------
// Numbering

int TRecordsCache::PhysicalIndex(int N) const
{
    // Without a map the number comes back unchanged, even when it is out of range; with one, an
    // unknown number gives -1. With the map 3, 1, 2, logical record 1 is physical record 3.
    if (!FHasOrderMap)
        return N;
    if (N < 1 || N > static_cast<int>(FOrderMap.size()))
        return -1;
    return FOrderMap[static_cast<size_t>(N - 1)];
}

int TRecordsCache::FuturePhysical(int N) const
{
    if (!FHasOrderMap || N <= static_cast<int>(FOrderMap.size()))
        return PhysicalIndex(N);
    // Records appended beyond the map take the next physical numbers in order.
    return FRecordCount + N - static_cast<int>(FOrderMap.size());
}

int TRecordsCache::LogicalIndexOf(int P) const
{
    if (!FHasOrderMap)
        return P - 1;
    // Records that have not moved are found at their own place at once; the others need a search
    // through the map. The result counts from 0.
    if (P >= 1 && P <= static_cast<int>(FOrderMap.size()) && FOrderMap[static_cast<size_t>(P - 1)] == P)
        return P - 1;
    const auto found = std::find(FOrderMap.begin(), FOrderMap.end(), P);
    return found == FOrderMap.end() ? -1 : static_cast<int>(found - FOrderMap.begin());
}

bool TRecordsCache::RecordExists(int P) const
{
    if (P < 1)
        return false;
    if (!FHasOrderMap)
        return P <= FRecordCount;
    // With a map the count is no proof, since a deleted record's number may lie below it.
    if (P <= static_cast<int>(FOrderMap.size()) && FOrderMap[static_cast<size_t>(P - 1)] == P)
        return true;
    return std::find(FOrderMap.begin(), FOrderMap.end(), P) != FOrderMap.end();
}

// ---------------------------------------------------------------------------------------------
// Addresses

int TRecordsCache::OffsetInBlock(int N, bool IsPhysical) const
{
    return OffsetOf(IsPhysical ? N : PhysicalIndex(N));
}

uint8_t* TRecordsCache::PrepareNewRecordSpace(int N)
{
    if (N < 1)
        throw EMemManagerError(CantWriteBuffer);
    if (FHasOrderMap && static_cast<int>(FOrderMap.size()) < N) {
        // New records take numbers above every one given out: a deleted record below the
        // highest keeps its number out of use, so the map may be shorter than the count.
        while (static_cast<int>(FOrderMap.size()) < N)
            FOrderMap.push_back(++FRecordCount);
        if (FStrings)
            EnsureStringRows(*FStrings, FRecordCount);
    } else {
        FRecordCount = std::max(FRecordCount, N);
    }
    const int p = PhysicalIndex(N);
    const int block = BlockOf(p);
    // The highest new number decides, so blocks for records added on the way to N are made too.
    // The physical number can be larger than N, and blocks are counted by it.
    while (BlockCount() <= block)
        AddBlock();
    return FBlocks[static_cast<size_t>(block)] + OffsetOf(p);
}

int TRecordsCache::BlockIndex(int N, bool Extend, bool IsPhysical)
{
    if (Extend)
        PrepareRecordSpace(N);
    return BlockOf(IsPhysical ? N : PhysicalIndex(N));
}

uint8_t* TRecordsCache::RecordAddress(int N) const
{
    return PhysicalAddress(PhysicalIndex(N));
}

uint8_t* TRecordsCache::RecordPtr(int N) const
{
    uint8_t* address = RecordAddress(N);
    if (!address)
        throw EMemManagerError(CantReadBuffer);
    return address;
}

// ---------------------------------------------------------------------------------------------
// Record images

void TRecordsCache::EnsureStringRows(TRecordStrings& Strings, int Rows)
{
    while (Strings.RowCount() < Rows)
        Strings.AddRow();
}

// Builds the full image from the compact one. With a 20-byte record whose first string area starts
// at 8 and holds 10 characters, 8 bytes are copied, then a 4-byte length and the text area, and
// the other 12 bytes go to 8 + 4 + 10 = 22. String areas must follow one another in column order.
void TRecordsCache::CopyOut(const uint8_t* Source, TRecordStrings* Strings, int Row, uint8_t* Buffer)
{
    if (FLongStringCount == 0 || !Strings) {
        std::memcpy(Buffer, Source, static_cast<size_t>(FRecordSize));
        return;
    }
    const int first = FStringOffsets[0];
    std::memcpy(Buffer, Source, static_cast<size_t>(first));
    // The row's values are walked once, in column order.
    const char* values = Row < Strings->RowCount() ? Strings->RowValues(Row) : nullptr;
    for (int i = 0; i < FLongStringCount; ++i) {
        const int offset = FStringOffsets[static_cast<size_t>(i)];
        const int maxLen = FStringMaxLens[static_cast<size_t>(i)];
        std::string_view cell = values ? TRecordStrings::NextValue(values) : std::string_view();
        // SetStringValue can store a text longer than its area. The cut is made in the string
        // table as well, so later reads of the value see the short one.
        if (static_cast<int>(cell.size()) > maxLen) {
            Strings->SetValue(i, Row, std::string(cell.substr(0, static_cast<size_t>(maxLen))));
            cell = Strings->GetValue(i, Row);
            // The row's values may have moved: the walk goes on after the value just cut.
            values = Strings->RowValues(Row);
            for (int done = 0; done <= i; ++done)
                TRecordStrings::NextValue(values);
        }
        WriteStringCell(Buffer + offset, maxLen, cell);
    }
    if (first < FRecordSize) {
        const int last = FLongStringCount - 1;
        const int tail = FStringOffsets[static_cast<size_t>(last)] + 4 + FStringMaxLens[static_cast<size_t>(last)];
        // The compact record has no gap for the strings: what follows them in Buffer follows
        // directly after the first part in Source.
        std::memcpy(Buffer + tail, Source + first, static_cast<size_t>(FRecordSize - first));
    }
}

void TRecordsCache::ReadRecordVersion(int N, uint8_t* Buffer, bool FromLog)
{
    const int p = PhysicalIndex(N);
    // A logged version wins over the current record; without one the current record is read.
    if (FromLog) {
        bool found = false;
        const int position = LogLookup(p, found);
        if (found) {
            // Log slots count from 1 like physical numbers, so the same block and offset
            // arithmetic serves both, and slot l has string row l - 1.
            const int l = FLogIndex[static_cast<size_t>(position)].second;
            const int block = BlockOf(l);
            if (block >= static_cast<int>(FLogBlocks.size()))
                throw EMemManagerError(CantReadLogBuffer);
            const uint8_t* source = FLogBlocks[static_cast<size_t>(block)].get() + OffsetOf(l);
            CopyOut(source, FLogStrings.get(), l - 1, Buffer);
            return;
        }
    }
    const uint8_t* source = RecordPtr(N);
    CopyOut(source, FStrings.get(), p - 1, Buffer);
}

void TRecordsCache::WriteRecord(int N, const uint8_t* Buffer, bool Extend)
{
    const int block = BlockIndex(N, Extend, false);
    // This must follow the call above, which may extend the map and so give the record its number.
    const int p = PhysicalIndex(N);
    if (p < 1 || block >= BlockCount())
        throw EMemManagerError(CantWriteBuffer);
    uint8_t* target = FBlocks[static_cast<size_t>(block)] + OffsetInBlock(p, true);
    // Without a buffer the fixed part is zeroed and the strings are left untouched.
    if (!Buffer) {
        std::memset(target, 0, static_cast<size_t>(FRecordSize));
        return;
    }
    if (FLongStringCount == 0) {
        std::memcpy(target, Buffer, static_cast<size_t>(FRecordSize));
        return;
    }
    const int first = FStringOffsets[0];
    const int last = FLongStringCount - 1;
    const int tail = FStringOffsets[static_cast<size_t>(last)] + 4 + FStringMaxLens[static_cast<size_t>(last)];
    std::memcpy(target, Buffer, static_cast<size_t>(first));
    // Closes the gap of the string areas, the reverse of what CopyOut does.
    std::memcpy(target + first, Buffer + tail, static_cast<size_t>(FRecordSize - first));
    EnsureStringRows(*FStrings, p);
    for (int i = 0; i < FLongStringCount; ++i) {
        const int offset = FStringOffsets[static_cast<size_t>(i)];
        // A length outside the string's area is taken as far as the area goes.
        const int length = std::clamp(QORRecordBytes::Load<int32_t>(Buffer + offset), 0, FStringMaxLens[static_cast<size_t>(i)]);
        FStrings->SetValue(i, p - 1,
                           std::string_view(reinterpret_cast<const char*>(Buffer + offset + 4), static_cast<size_t>(length)));
    }
}

// ---------------------------------------------------------------------------------------------
// Out-of-line strings

void TRecordsCache::SetStringFieldInfo(int I, int Offset, int MaxLen)
{
    if (!FStrings || I < 1 || I > FStrings->ColCount())
        return;
    FStringOffsets[static_cast<size_t>(I - 1)] = Offset;
    FStringMaxLens[static_cast<size_t>(I - 1)] = MaxLen;
}

TRecordsCache::TFieldDataRef TRecordsCache::FieldDataPtr(int N, int Offset, uint8_t*& RecordAddressOut,
                                                         int StringIndex)
{
    const int p = PhysicalIndex(N);
    uint8_t* address = PhysicalAddress(p);
    if (!address)
        throw EMemManagerError(CantReadFieldData);
    TFieldDataRef result;
    if (FStrings && StringIndex != -1) {
        // A string field needs its row to exist already; reading does not add one.
        if (FStrings->RowCount() < p)
            throw EMemManagerError(CantReadFieldData);
        RecordAddressOut = address;
        result.IsString = true;
        // The text is a view into the string table and holds until the strings change. The data
        // pointer below likewise points into the block itself.
        result.Text = FStrings->GetValue(StringIndex, p - 1);
        return result;
    }
    RecordAddressOut = address;
    result.Data = address + Offset;
    return result;
}

namespace {

[[noreturn]] void RaiseBadStringIndex()
{
    throw EAssertionFailed("Can't write value to StrCollection. Bad X-Index");
}

}  // namespace

// Inline: every fetched string passes here.
inline void TRecordsCache::CheckStringIndex(int StringIndex) const
{
    // As the string table itself says it, before the lengths are looked up.
    if (StringIndex < 0 || StringIndex >= FLongStringCount)
        RaiseBadStringIndex();
}

void TRecordsCache::SetStringValue(int StringIndex, int RecIndex, const std::string& Value)
{
    CheckStringIndex(StringIndex);
    // RecIndex counts from 0, record numbers from 1.
    const int p = PhysicalIndex(RecIndex + 1);
    if (p < 1)
        throw EMemManagerError(CantWriteBuffer);
    if (!FStrings)
        return;
    const bool newRow = FStrings->RowCount() < p;
    EnsureStringRows(*FStrings, p);
    const size_t maxLen = static_cast<size_t>(FStringMaxLens[static_cast<size_t>(StringIndex)]);
    if (Value.empty()) {
        // A row just added is empty already, so an empty value needs writing just for an older
        // row.
        if (!newRow)
            FStrings->SetValue(StringIndex, p - 1, std::string());
        return;
    }
    if (Value.size() > maxLen) {
        // Blanks are judged within the first maxLen characters. With a maximum of 5, \"abc  xyz\"
        // is stored as \"abc\", but \"abcdefg\" has no blank to drop there and is stored whole
        // until CopyOut cuts it.
        const size_t trimmed = LengthWithoutTrailingBlanks(Value, maxLen);
        FStrings->SetValue(StringIndex, p - 1, trimmed < maxLen ? Value.substr(0, trimmed) : Value);
        return;
    }
    // A final space starts the trimming, which then also drops control characters: \"ab\", tab,
    // space becomes \"ab\", while \"ab\", tab is kept as it is.
    if (Value.back() == ' ')
        FStrings->SetValue(StringIndex, p - 1, Value.substr(0, LengthWithoutTrailingBlanks(Value, Value.size())));
    else
        FStrings->SetValue(StringIndex, p - 1, Value);
}

std::string_view TRecordsCache::SetStringValueBuf(int StringIndex, int RecIndex, bool Trim, int Len, char* Buf)
{
    CheckStringIndex(StringIndex);
    const int p = PhysicalIndex(RecIndex + 1);
    if (p < 1)
        throw EMemManagerError(CantWriteBuffer);
    if (!FStrings)
        return std::string_view();
    // The rows are filled up to the one before this record, so that its own row can be appended
    // together with the value below.
    EnsureStringRows(*FStrings, p - 1);
    const int maxLen = FStringMaxLens[static_cast<size_t>(StringIndex)];
    // A negative length means the full area, so Buf must then hold that many bytes.
    if (Len < 0 || Len > maxLen)
        Len = maxLen;
    if (Trim) {
        // Buf holds Len bytes: the zero byte may only take the place of a dropped blank.
        const int given = Len;
        // Unlike SetStringValue, this drops spaces alone. A length of 4 for \"ab\" and two spaces
        // becomes 2, and the zero byte goes to Buf[2].
        while (Len > 0 && Buf[Len - 1] == ' ')
            --Len;
        if (Len < given)
            Buf[Len] = 0;
    }
    const std::string_view value(Buf, static_cast<size_t>(Len));
    // A record fetched at the end adds its row of strings with the value.
    if (FStrings->RowCount() == p - 1)
        FStrings->AppendRow(StringIndex, value);
    else
        FStrings->SetValue(StringIndex, p - 1, value);
    // The view points into Buf, not into the table, so it lasts as long as the caller leaves the
    // buffer alone.
    return value;
}

std::string TRecordsCache::GetStringValue(int StringIndex, int N) const
{
    const int p = PhysicalIndex(N);
    // N counts from 1 here, while the setters count from 0. A record without a string row reads as
    // empty.
    if (!FStrings || p < 1 || p > FStrings->RowCount())
        return std::string();
    return std::string(FStrings->GetValue(StringIndex, p - 1));
}

// ---------------------------------------------------------------------------------------------
// Old images and the log

void TRecordsCache::FillOwnBuffer()
{
    std::fill(FOwnBuffer.begin(), FOwnBuffer.end(), uint8_t{1});
}

void TRecordsCache::ClearCurrentRecord()
{
    FillOwnBuffer();
    // No physical number is -1, so the next CurrentRecord loads the buffer afresh.
    FLoadedRecord = -1;
}

// Must be called before the record is changed, as it copies what is stored now. Without cached
// updates, CurrentRecord then keeps returning this image until another record is loaded or the
// buffer is cleared.
void TRecordsCache::KeepOldImage(int N)
{
    if (FCachedUpdates) {
        SaveOldVersion(N);
        return;
    }
    if (N > FRecordCount || N < 1)
        FillOwnBuffer();
    else
        ReadRecord(N, FOwnBuffer.data());
    // The image is tagged with the physical number, so reordering the records does not attach it
    // to another one.
    FLoadedRecord = FuturePhysical(N);
}

// The returned pointer is to the one shared buffer, which the next load overwrites.
uint8_t* TRecordsCache::CurrentRecord(int N)
{
    if (FCachedUpdates) {
        if (N > FRecordCount || N < 1) {
            FillOwnBuffer();
        } else {
            ReadRecordVersion(N, FOwnBuffer.data(), true);
        }
        // The buffer may now hold a logged version. Dropping the tag keeps it from being taken for
        // a plain image once cached updates are off.
        FLoadedRecord = -1;
        return FOwnBuffer.data();
    }
    const int key = FuturePhysical(N);
    // Keys below 1 stand for no record and could equal the -1 of an empty buffer, so they force a
    // load.
    if (key != FLoadedRecord || key < 1) {
        if (N > FRecordCount || N < 1)
            FillOwnBuffer();
        else
            ReadRecord(N, FOwnBuffer.data());
        FLoadedRecord = key;
    }
    return FOwnBuffer.data();
}

// The index is kept sorted by physical number. When the number is missing, the result is the
// position where its entry must be inserted to keep that order.
int TRecordsCache::LogLookup(int P, bool& Found) const
{
    const auto position = std::lower_bound(FLogIndex.begin(), FLogIndex.end(), P,
                                           [](const std::pair<int32_t, int32_t>& Entry, int Key) {
                                               return Entry.first < Key;
                                           });
    Found = position != FLogIndex.end() && position->first == P;
    return static_cast<int>(position - FLogIndex.begin());
}

void TRecordsCache::SaveOldVersion(int N)
{
    const int p = PhysicalIndex(N);
    // Fetched before the log is touched, so a missing record raises without leaving an entry
    // behind.
    const uint8_t* source = RecordPtr(N);
    bool found = false;
    const int position = LogLookup(p, found);
    int l;
    if (found) {
        // A record logged before keeps its slot, and the new save overwrites the earlier version.
        l = FLogIndex[static_cast<size_t>(position)].second;
    } else {
        l = ++FLogSlots;
        FLogIndex.insert(FLogIndex.begin() + position, {p, l});
    }
    while (static_cast<int>(FLogBlocks.size()) <= BlockOf(l)) {
        FLogBlocks.push_back(NewBlock(FBlockSize));
        if (FLongStringCount > 0 && !FLogStrings)
            FLogStrings.reset(new TRecordStrings(FLongStringCount));
    }
    std::memcpy(FLogBlocks[static_cast<size_t>(BlockOf(l))].get() + OffsetOf(l), source, static_cast<size_t>(FRecordSize));
    if (FLogStrings) {
        EnsureStringRows(*FLogStrings, l);
        // Empty strings are written as well, because the slot's row may still hold the texts of an
        // older version.
        for (int i = 0; i < FLongStringCount; ++i)
            FLogStrings->SetValue(i, l - 1,
                                  p <= FStrings->RowCount() ? std::string(FStrings->GetValue(i, p - 1)) : std::string());
    }
}

void TRecordsCache::FreeLog()
{
    FLogBlocks.clear();
    FLogIndex.clear();
    // Slots start from 1 again. The log's string table is kept, and SaveOldVersion overwrites its
    // rows as the slots are reused.
    FLogSlots = 0;
    FLogIndex.shrink_to_fit();
}

// ---------------------------------------------------------------------------------------------
// Order map

void TRecordsCache::EnsureOrderMap()
{
    if (FHasOrderMap)
        return;
    // The map starts as the plain order, 1, 2, 3 for three records, so introducing it changes no
    // record's position.
    FOrderMap.resize(static_cast<size_t>(FRecordCount));
    for (int i = 0; i < FRecordCount; ++i)
        FOrderMap[static_cast<size_t>(i)] = i + 1;
    FHasOrderMap = true;
}

void TRecordsCache::SwapRecords(int I, int J)
{
    // The indexes count from 0. Just the map entries change places; record bytes, strings and
    // logged versions stay under their physical numbers.
    EnsureOrderMap();
    const int count = static_cast<int>(FOrderMap.size());
    if (I < 0 || I >= count || J < 0 || J >= count)
        throw EListError("List index out of bounds (" + std::to_string(I < 0 || I >= count ? I : J) + ")");
    std::swap(FOrderMap[static_cast<size_t>(I)], FOrderMap[static_cast<size_t>(J)]);
}

void TRecordsCache::MoveRecord(int From, int To)
{
    if (From == To)
        return;
    EnsureOrderMap();
    const int count = static_cast<int>(FOrderMap.size());
    if (From < 0 || From >= count || To < 0 || To >= count)
        throw EListError("List index out of bounds (" + std::to_string(From < 0 || From >= count ? From : To) + ")");
    const int32_t entry = FOrderMap[static_cast<size_t>(From)];
    FOrderMap.erase(FOrderMap.begin() + From);
    // To is the position after the removal: moving 0 to 2 in 1, 2, 3, 4 leaves 2, 3, 4 and then
    // gives 2, 3, 1, 4.
    FOrderMap.insert(FOrderMap.begin() + To, entry);
}

void TRecordsCache::InsertRecord(int Pos)
{
    EnsureOrderMap();
    if (Pos < 0 || Pos > static_cast<int>(FOrderMap.size()))
        throw EListError("List index out of bounds (" + std::to_string(Pos) + ")");
    // The new record takes the next physical number wherever it is inserted: with three records,
    // inserting at 0 gives 4, 1, 2, 3. Pos may equal the map's size, which appends.
    ++FRecordCount;
    FOrderMap.insert(FOrderMap.begin() + Pos, FRecordCount);
    if (FStrings)
        EnsureStringRows(*FStrings, FRecordCount);
}

void TRecordsCache::DeleteRecord(int N)
{
    if (!FHasOrderMap)
        return;
    if (N < 1 || N > static_cast<int>(FOrderMap.size()))
        throw EListError("List index out of bounds (" + std::to_string(N - 1) + ")");
    const int p = FOrderMap[static_cast<size_t>(N - 1)];
    // With the map 3, 1, 2, deleting record 1 removes physical 3, the highest, and lowers the
    // count to 2. Deleting record 2 instead removes physical 1, whose number stays out of use.
    if (p == FRecordCount) {
        // The number is given back and will be used by the next new record, which must not find
        // this record's logged version.
        --FRecordCount;
        if (FStrings && FStrings->RowCount() >= p)
            FStrings->DeleteRow(p - 1);
        bool logged = false;
        const int position = LogLookup(p, logged);
        if (logged)
            FLogIndex.erase(FLogIndex.begin() + position);
    } else if (FStrings && FStrings->RowCount() >= p) {
        // Rows of the records after it stay where they are.
        for (int i = 0; i < FLongStringCount; ++i)
            FStrings->SetValue(i, p - 1, std::string());
    }
    // Otherwise a new record that takes over this number would be given the deleted one's buffered
    // image.
    if (FLoadedRecord == p)
        FLoadedRecord = -1;
    FOrderMap.erase(FOrderMap.begin() + (N - 1));
}

int64_t TRecordsCache::Bytes() const
{
    // Slabs count whole, including places not yet used. The small index vectors and the record
    // buffer are left out.
    int64_t bytes = static_cast<int64_t>(FLogBlocks.size()) * FBlockSize;
    for (const TSlab& slab : FSlabs)
        bytes += static_cast<int64_t>(slab.Data.Size());
    bytes += static_cast<int64_t>(FOrderMap.size() * sizeof(int32_t));
    if (FStrings)
        bytes += FStrings->Bytes();
    if (FLogStrings)
        bytes += FLogStrings->Bytes();
    return bytes;
}
