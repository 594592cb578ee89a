// The records cache: block sizes, record images with their out-of-line strings, the log of old
// versions, kept old images and the order map. No server is needed.
#include "QORCacheManage.h"

#include <algorithm>

#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "TestHelpers.h"

namespace {

// A record as the dataset hands it to the cache (from its status byte on): four fixed bytes,
// string 1 (at most 5 bytes) at 4, string 2 (at most 8 bytes) at 13, and a four-byte tail at 25.
// The cache keeps 4 + 4 bytes of it.
constexpr int Prefix = 4;
constexpr int String1 = 4;
constexpr int Max1 = 5;
constexpr int String2 = 13;
constexpr int Max2 = 8;
constexpr int Tail = 25;
constexpr int CallerSize = 29;
constexpr int CacheRecordSize = 8;
constexpr int BufferSize = CallerSize + 5;

struct TRecord {
    std::string Fixed;  // Prefix bytes
    std::string S1;
    std::string S2;
    std::string Tail;  // 4 bytes
};

std::vector<uint8_t> BufferOf(const TRecord& Record)
{
    std::vector<uint8_t> buffer(BufferSize, 0xEE);
    std::memcpy(buffer.data(), Record.Fixed.data(), Prefix);
    auto putString = [&](int Offset, const std::string& S) {
        const int32_t length = static_cast<int32_t>(S.size());
        std::memcpy(buffer.data() + Offset, &length, 4);
        std::memcpy(buffer.data() + Offset + 4, S.data(), S.size());
    };
    putString(String1, Record.S1);
    putString(String2, Record.S2);
    std::memcpy(buffer.data() + Tail, Record.Tail.data(), 4);
    return buffer;
}

std::string StringAt(const uint8_t* Buffer, int Offset)
{
    int32_t length;
    std::memcpy(&length, Buffer + Offset, 4);
    return std::string(reinterpret_cast<const char*>(Buffer + Offset + 4), static_cast<size_t>(length));
}

TRecord RecordOf(const uint8_t* Buffer)
{
    return {std::string(reinterpret_cast<const char*>(Buffer), Prefix), StringAt(Buffer, String1),
            StringAt(Buffer, String2), std::string(reinterpret_cast<const char*>(Buffer + Tail), 4)};
}

bool operator==(const TRecord& A, const TRecord& B)
{
    return A.Fixed == B.Fixed && A.S1 == B.S1 && A.S2 == B.S2 && A.Tail == B.Tail;
}

std::ostream& operator<<(std::ostream& Out, const TRecord& R)
{
    return Out << "{" << R.Fixed << "|" << R.S1 << "|" << R.S2 << "|" << R.Tail << "}";
}

TRecord Numbered(int N)
{
    const std::string digit = std::to_string(N);
    std::string fixed = "F" + digit + "xx";
    std::string tail = "T" + digit + "zz";
    fixed.resize(Prefix);
    tail.resize(4);
    return {fixed, "a" + digit, "bb" + digit, tail};
}

TObjectPtr<TRecordsCache> NewStringCache(int Chunks = 32)
{
    TObjectPtr<TRecordsCache> cache(new TRecordsCache(Chunks, BufferSize, CacheRecordSize, 2));
    cache->SetStringFieldInfo(1, String1, Max1);
    cache->SetStringFieldInfo(2, String2, Max2);
    cache->AddBlock();
    return cache;
}

// A cache holding records 1..Count, made by Numbered.
TObjectPtr<TRecordsCache> FilledCache(int Count, int Chunks = 32)
{
    auto cache = NewStringCache(Chunks);
    for (int n = 1; n <= Count; ++n)
        cache->WriteRecord(n, BufferOf(Numbered(n)).data(), true);
    return cache;
}

TRecord Read(TRecordsCache& Cache, int N, bool FromLog = false)
{
    std::vector<uint8_t> buffer(BufferSize, 0);
    Cache.ReadRecordVersion(N, buffer.data(), FromLog);
    return RecordOf(buffer.data());
}

TEST(RecordsCache, BlockSizesAndRecordsPerBlock)
{
    struct TCase {
        int RecordSize, Chunks, BufferSize;
        int BlockSize, PerBlock;
    };
    const std::vector<TCase> cases = {
        {20, 32, 30, 1050, 52},     // under 1024: rounded by the buffer size, not the record size
        {100, 32, 150, 3200, 32},   // large enough as it is
        {20, 1, 2000, 2000, 100},   // a buffer larger than 1024
        {1500, 1, 1600, 1500, 1},   // one record per block
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(testing::Message() << test.RecordSize << "x" << test.Chunks << " buffer " << test.BufferSize);
        TObjectPtr<TRecordsCache> cache(new TRecordsCache(test.Chunks, test.BufferSize, test.RecordSize, 0));
        EXPECT_EQ(test.BlockSize, cache->BlockSize());
        EXPECT_EQ(test.PerBlock, cache->RecordsPerBlock());
        EXPECT_EQ(0, cache->BlockCount());
        EXPECT_EQ(0, cache->RecordCount());
    }
    for (const auto& sizes : std::vector<std::vector<int>>{{32, 0, 20}, {32, 30, 0}, {0, 30, 20}}) {
        EXPECT_EQ("Incompatible Sizes", MessageOf<EMemManagerError>([&] {
                      TObjectPtr<TRecordsCache> cache(new TRecordsCache(sizes[0], sizes[1], sizes[2], 0));
                  }));
    }
}

TEST(RecordsCache, RecordsRoundTripAcrossBlocksWithStringsAndTail)
{
    // Chunks 1: blocks of BufferSize + 1024 - (1024 mod BufferSize) = 1054 bytes, 131 records each.
    auto cache = FilledCache(300, 1);
    EXPECT_EQ(3, cache->BlockCount());
    EXPECT_EQ(300, cache->RecordCount());
    for (int n : {1, 131, 132, 262, 300})
        EXPECT_EQ(Numbered(n), Read(*cache, n)) << n;

    // Shorter strings are followed by a zero byte; a full one is not.
    cache->WriteRecord(2, BufferOf({"abcd", "12345", "x", "tail"}).data(), false);
    std::vector<uint8_t> buffer(BufferSize, 0x55);
    cache->ReadRecord(2, buffer.data());
    EXPECT_EQ(0, buffer[String2 + 4 + 1]);
    EXPECT_EQ((TRecord{"abcd", "12345", "x", "tail"}), RecordOf(buffer.data()));

    // A null buffer zero-fills the record's fixed part.
    cache->WriteRecord(3, nullptr, false);
    EXPECT_EQ(std::string(4, '\0'), Read(*cache, 3).Fixed);
}

TEST(RecordsCache, MissingRecordsRaiseTheirTexts)
{
    auto cache = FilledCache(2);
    std::vector<uint8_t> buffer(BufferSize, 0);
    uint8_t* address = nullptr;
    const int beyond = cache->RecordsPerBlock() + 1;  // in a block that does not exist
    EXPECT_EQ("Can't read Buffer.Incorrect RecordNo",
              MessageOf<EMemManagerError>([&] { cache->ReadRecord(beyond, buffer.data()); }));
    EXPECT_EQ("Can't write to Buffer.Incorrect RecordNo",
              MessageOf<EMemManagerError>([&] { cache->WriteRecord(beyond, buffer.data(), false); }));
    EXPECT_EQ("Can't read  FieldData .Incorrect RecordNo",
              MessageOf<EMemManagerError>([&] { cache->FieldDataPtr(beyond, 0, address, -1); }));
    // In an existing block but without a string row.
    EXPECT_EQ("Can't read  FieldData .Incorrect RecordNo",
              MessageOf<EMemManagerError>([&] { cache->FieldDataPtr(3, 0, address, 1); }));
    EXPECT_EQ(nullptr, cache->RecordAddress(beyond));
    EXPECT_EQ(2, cache->RecordCount());

    // Beyond the record count the old image is the empty pattern, without an error.
    const uint8_t* image = cache->CurrentRecord(beyond);
    EXPECT_EQ(std::vector<uint8_t>(BufferSize, 1), std::vector<uint8_t>(image, image + BufferSize));

    auto data = cache->FieldDataPtr(2, 1, address, -1);
    EXPECT_EQ(cache->RecordPtr(2), address);
    EXPECT_EQ(address + 1, data.Data);
    data = cache->FieldDataPtr(2, 0, address, 1);
    EXPECT_TRUE(data.IsString);
    EXPECT_EQ("bb2", data.Text);
}

TEST(RecordsCache, StringValuesAreTrimmedAndCut)
{
    struct TCase {
        const char* What;
        int Column;  // 0-based
        std::string Value;
        std::string ReadBack;
    };
    const std::string cyrillic = "\xC0\xE1\xE2\xE3\xE4\xE5\xE6\xE7";  // eight letters, codes above 127
    const std::vector<TCase> cases = {
        {"two letters and two blanks", 0, "AB  ", "AB"},
        {"no trailing blank kept as is", 0, " A\x01", " A\x01"},
        {"longer value cut when read", 1, "123456789012345678901234567890", "12345678"},
        {"longer value trimmed inside the maximum", 0, "AB   CDEFG", "AB"},
        {"longer first value cut when read, the second read after it", 0, "ABCDEFGHIJ", "ABCDE"},
        {"letters above 127 are no blanks", 1, cyrillic + "\xE8", cyrillic},
        {"letters above 127 at the end stay", 0, "AB\xE0 ", "AB\xE0"},
        {"empty value empties the cell", 0, "", ""},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.What);
        auto cache = FilledCache(3);
        cache->SetStringValue(test.Column, 1, test.Value);  // record 2
        const TRecord record = Read(*cache, 2);
        EXPECT_EQ(test.ReadBack, test.Column == 0 ? record.S1 : record.S2);
        EXPECT_EQ(test.Column == 0 ? Numbered(2).S2 : Numbered(2).S1, test.Column == 0 ? record.S2 : record.S1)
            << "the record's other string";
        EXPECT_EQ(record, Read(*cache, 2)) << "read again after the cut";
        std::vector<uint8_t> buffer(BufferSize, 0x55);
        cache->ReadRecord(2, buffer.data());
        const int offset = test.Column == 0 ? String1 : String2;
        const int max = test.Column == 0 ? Max1 : Max2;
        if (static_cast<int>(test.ReadBack.size()) < max) {
            EXPECT_EQ(0, buffer[offset + 4 + test.ReadBack.size()]);
        }
        EXPECT_EQ(Numbered(1), Read(*cache, 1));
        EXPECT_EQ(Numbered(3), Read(*cache, 3));
    }
}

TEST(RecordsCache, StringValueFromABufferDropsTrailingBlanksAndEndsIt)
{
    auto cache = NewStringCache();
    cache->WriteRecord(1, BufferOf(Numbered(1)).data(), true);
    char text[Max2 + 1] = "AB      ";
    cache->SetStringValueBuf(1, 0, true, -1, text);
    EXPECT_EQ("AB", Read(*cache, 1).S2);
    EXPECT_EQ('\0', text[2]);
    char full[Max2 + 1] = "ABCDEFGH";
    cache->SetStringValueBuf(1, 0, true, -1, full);
    EXPECT_EQ("ABCDEFGH", Read(*cache, 1).S2);
    EXPECT_EQ('\0', full[8]);
    EXPECT_THROW(cache->SetStringValueBuf(2, 0, true, -1, text), EAssertionFailed);
    EXPECT_THROW(cache->SetStringValue(-1, 0, "x"), EAssertionFailed);
    char varying[] = "XY  Z";
    cache->SetStringValueBuf(0, 0, false, 4, varying);
    EXPECT_EQ("XY  ", Read(*cache, 1).S1);
    // A length past the maximum takes only the maximum.
    char longer[] = "0123456789";
    cache->SetStringValueBuf(0, 0, false, 10, longer);
    EXPECT_EQ("01234", Read(*cache, 1).S1);
}

TEST(RecordsCache, LoggedVersionsAreKeptOncePerRecordAndRevertable)
{
    // With one record per block each logged version needs a log block of its own.
    for (int chunks : {1, 32}) {
        SCOPED_TRACE(chunks);
        TObjectPtr<TRecordsCache> cache(new TRecordsCache(chunks, 2048, 1500, 2));
        cache->SetStringFieldInfo(1, String1, Max1);
        cache->SetStringFieldInfo(2, String2, Max2);
        cache->SetCachedUpdates(true);
        std::vector<uint8_t> big(2048, 0);
        auto write = [&](int N, const TRecord& R) {
            std::vector<uint8_t> buffer = BufferOf(R);
            std::memcpy(big.data(), buffer.data(), CallerSize);
            // The tail lies after the strings; the cache record is 1500 bytes.
            cache->WriteRecord(N, big.data(), true);
        };
        for (int n = 1; n <= 6; ++n)
            write(n, Numbered(n));
        for (int n : {5, 2, 5, 4})
            cache->SaveOldVersion(n);
        EXPECT_EQ(3, cache->LogCount());
        write(5, {"new5", "n5", "nn5", "NEW5"});
        write(2, {"new2", "n2", "nn2", "NEW2"});
        cache->SaveOldVersion(5);  // again: the logged image becomes the current one
        auto head = [&](int N, bool FromLog) {
            std::vector<uint8_t> buffer(2048, 0);
            cache->ReadRecordVersion(N, buffer.data(), FromLog);
            return RecordOf(buffer.data());
        };
        EXPECT_EQ((TRecord{"new5", "n5", "nn5", "NEW5"}).S1, head(5, true).S1);
        EXPECT_EQ(Numbered(2).S1, head(2, true).S1);
        EXPECT_EQ(Numbered(2).Fixed, head(2, true).Fixed);
        EXPECT_EQ(Numbered(3).Fixed, head(3, true).Fixed);  // not logged: the current version
        EXPECT_EQ("F2xx", std::string(reinterpret_cast<char*>(cache->CurrentRecord(2)), 4));
        cache->RevertRecord(2);
        EXPECT_EQ(Numbered(2).S2, head(2, false).S2);
        EXPECT_EQ(Numbered(2).Fixed, head(2, false).Fixed);
        EXPECT_EQ(3, cache->LogCount());
        cache->FreeLog();
        EXPECT_EQ(0, cache->LogCount());
        EXPECT_EQ("new5", head(5, true).Fixed);
        cache->SaveOldVersion(1);
        EXPECT_EQ(Numbered(1).S1, head(1, true).S1);
    }
}

TEST(RecordsCache, KeptOldImageFollowsItsRecordThroughReordering)
{
    auto cache = FilledCache(3);
    cache->KeepOldImage(2);
    cache->WriteRecord(2, BufferOf({"edit", "e", "ee", "EDIT"}).data(), false);
    EXPECT_EQ("F2xx", std::string(reinterpret_cast<char*>(cache->CurrentRecord(2)), 4));
    // A record inserted before it moves it to logical 3; logical 2 is now another record.
    cache->InsertRecord(0);
    cache->WriteRecord(1, BufferOf(Numbered(9)).data(), false);
    EXPECT_EQ("F1xx", std::string(reinterpret_cast<char*>(cache->CurrentRecord(2)), 4));
    cache->KeepOldImage(3);
    cache->SwapRecords(0, 2);  // logical 1 is now the edited record
    EXPECT_EQ("edit", std::string(reinterpret_cast<char*>(cache->CurrentRecord(1)), 4));
    // Beyond the count: the empty pattern.
    EXPECT_EQ(1, cache->CurrentRecord(9)[0]);
    cache->KeepOldImage(1);
    cache->ClearCurrentRecord();
    EXPECT_EQ("edit", std::string(reinterpret_cast<char*>(cache->CurrentRecord(1)), 4));
}

TEST(RecordsCache, OrderMapNumbering)
{
    auto cache = FilledCache(4);
    EXPECT_FALSE(cache->HasOrderMap());
    cache->DeleteRecord(2);  // without a map nothing changes
    EXPECT_EQ(4, cache->RecordCount());
    EXPECT_EQ(Numbered(2), Read(*cache, 2));
    cache->MoveRecord(1, 1);
    EXPECT_FALSE(cache->HasOrderMap());

    cache->MoveRecord(0, 2);   // 2 3 1 4
    cache->SwapRecords(0, 3);  // 4 3 1 2
    cache->MoveRecord(3, 1);   // 4 2 3 1
    cache->InsertRecord(2);    // 4 2 5 3 1
    cache->WriteRecord(3, BufferOf(Numbered(5)).data(), false);
    const std::vector<int> physical = {4, 2, 5, 3, 1};
    for (int n = 1; n <= 5; ++n) {
        EXPECT_EQ(physical[static_cast<size_t>(n - 1)], cache->PhysicalIndex(n));
        EXPECT_EQ(physical[static_cast<size_t>(n - 1)], cache->PhysicalIndexOf(n - 1));
        EXPECT_EQ(n - 1, cache->LogicalIndexOf(physical[static_cast<size_t>(n - 1)]));
        EXPECT_EQ(Numbered(physical[static_cast<size_t>(n - 1)]), Read(*cache, n));
    }
    EXPECT_EQ(-1, cache->PhysicalIndex(6));
    EXPECT_EQ(-1, cache->LogicalIndexOf(6));
    EXPECT_FALSE(cache->RecordExists(6));
    EXPECT_FALSE(cache->RecordExists(0));
    EXPECT_TRUE(cache->RecordExists(5));
    EXPECT_THROW(cache->SwapRecords(0, 5), EListError);
}

TEST(RecordsCache, DeletedRecordsLeaveTheOthersTheirStrings)
{
    auto cache = FilledCache(4);
    cache->EnsureOrderMap();
    cache->DeleteRecord(2);  // physical 2, not the highest: its number stays taken
    EXPECT_EQ(4, cache->RecordCount());
    EXPECT_EQ(Numbered(1), Read(*cache, 1));
    EXPECT_EQ(Numbered(3), Read(*cache, 2));
    EXPECT_EQ(Numbered(4), Read(*cache, 3));
    EXPECT_FALSE(cache->RecordExists(2));

    cache->DeleteRecord(3);  // physical 4, the highest: the count drops
    EXPECT_EQ(3, cache->RecordCount());
    EXPECT_EQ(Numbered(3), Read(*cache, 2));
    // The next appended record takes physical 4 again, with strings of its own.
    cache->WriteRecord(3, BufferOf(Numbered(7)).data(), true);
    EXPECT_EQ(4, cache->PhysicalIndex(3));
    EXPECT_EQ(Numbered(7), Read(*cache, 3));
    EXPECT_EQ(Numbered(1), Read(*cache, 1));
    EXPECT_EQ(Numbered(3), Read(*cache, 2));
}

TEST(RecordStrings, RowsKeepTheirCellsApart)
{
    TRecordStrings table(3);
    EXPECT_EQ(2, (table.AddRow(), table.AddRow()));
    table.SetValue(1, 0, "middle");
    table.SetValue(0, 0, "first");
    table.SetValue(2, 0, std::string("x\0y", 3));
    table.SetValue(1, 1, "other row");
    EXPECT_EQ("first", table.GetValue(0, 0));
    EXPECT_EQ("middle", table.GetValue(1, 0));
    EXPECT_EQ(std::string("x\0y", 3), table.GetValue(2, 0));
    table.SetValue(1, 0, "");
    EXPECT_EQ("", table.GetValue(1, 0));
    EXPECT_EQ("first", table.GetValue(0, 0));
    EXPECT_EQ(std::string("x\0y", 3), table.GetValue(2, 0));
    table.DeleteRow(0);
    EXPECT_EQ(1, table.RowCount());
    EXPECT_EQ("other row", table.GetValue(1, 0));
    EXPECT_EQ("", table.GetValue(0, 0));
    EXPECT_EQ("Can't read value to StrCollection. Bad X-Index", MessageOf<EAssertionFailed>([&] { table.GetValue(3, 0); }));
    EXPECT_EQ("Can't write value to StrCollection. Bad Y-Index",
              MessageOf<EAssertionFailed>([&] { table.SetValue(0, 1, "a"); }));
    EXPECT_THROW(table.DeleteRow(1), EListError);
}

TEST(RecordsCache, AppendingWithAMapExtendsIt)
{
    auto cache = FilledCache(2);
    cache->SwapRecords(0, 1);
    cache->WriteRecord(4, BufferOf(Numbered(4)).data(), true);
    EXPECT_EQ(4, cache->RecordCount());
    EXPECT_EQ(3, cache->PhysicalIndex(3));
    EXPECT_EQ(4, cache->PhysicalIndex(4));
    EXPECT_EQ(Numbered(4), Read(*cache, 4));
    EXPECT_EQ(Numbered(1), Read(*cache, 2));
}

TEST(RecordsCache, AppendedRecordsNeverShareANumberWithALiveOne)
{
    // 10 20 30, an order map, the first deleted (its number stays out of use), 40 appended and
    // 50 inserted in front: five numbers for four live records, each with its own image.
    auto cache = FilledCache(3);
    cache->EnsureOrderMap();
    cache->DeleteRecord(1);
    cache->WriteRecord(3, BufferOf(Numbered(40)).data(), true);
    cache->InsertRecord(0);
    cache->WriteRecord(1, BufferOf(Numbered(50)).data(), false);
    const std::vector<int> expected = {50, 2, 3, 40};
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(Numbered(expected[static_cast<size_t>(n - 1)]), Read(*cache, n)) << n;
    EXPECT_EQ(5, cache->RecordCount());
}

// The cache against a plain list of records: random appends, inserts, moves, swaps, deletes,
// rewrites, string changes, kept and logged old images, reverts and freed logs, each followed
// by a check of every record's image, old image and numbering.
class TCacheModel {
public:
    TCacheModel(uint32_t Seed, bool CachedUpdates, int Chunks) : FRandom(Seed), FCachedUpdates(CachedUpdates)
    {
        FCache = NewStringCache(Chunks);
        FCache->SetCachedUpdates(CachedUpdates);
    }

    void Step()
    {
        const int count = static_cast<int>(FRecords.size());
        switch (count == 0 ? 0 : Pick(10)) {
        case 0: {
            FRecords.push_back({NewId(), FreshRecord(), std::nullopt});
            FCache->WriteRecord(count + 1, BufferOf(FRecords.back().Current).data(), true);
            break;
        }
        case 1: {
            const int pos = Pick(count + 1);
            FCache->InsertRecord(pos);
            FRecords.insert(FRecords.begin() + pos, {NewId(), FreshRecord(), std::nullopt});
            FCache->WriteRecord(pos + 1, BufferOf(FRecords[static_cast<size_t>(pos)].Current).data(), false);
            break;
        }
        case 2: {
            const int from = Pick(count), to = Pick(count);
            FCache->MoveRecord(from, to);
            TEntry entry = FRecords[static_cast<size_t>(from)];
            FRecords.erase(FRecords.begin() + from);
            FRecords.insert(FRecords.begin() + to, entry);
            break;
        }
        case 3: {
            const int i = Pick(count), j = Pick(count);
            FCache->SwapRecords(i, j);
            std::swap(FRecords[static_cast<size_t>(i)], FRecords[static_cast<size_t>(j)]);
            break;
        }
        case 4: {
            const int k = Pick(count);
            FCache->EnsureOrderMap();
            FCache->DeleteRecord(k + 1);
            if (FKept && FKept->first == FRecords[static_cast<size_t>(k)].Id)
                FKept.reset();
            FRecords.erase(FRecords.begin() + k);
            break;
        }
        case 5: {
            TEntry& entry = FRecords[static_cast<size_t>(Pick(count))];
            entry.Current = FreshRecord();
            FCache->WriteRecord(Logical(entry), BufferOf(entry.Current).data(), false);
            break;
        }
        case 6: {
            TEntry& entry = FRecords[static_cast<size_t>(Pick(count))];
            const bool first = Pick(2) == 0;
            std::string& cell = first ? entry.Current.S1 : entry.Current.S2;
            cell = Letters(first ? Max1 : Max2);
            FCache->SetStringValue(first ? 0 : 1, Logical(entry) - 1, cell);
            break;
        }
        case 7: {
            TEntry& entry = FRecords[static_cast<size_t>(Pick(count))];
            FCache->KeepOldImage(Logical(entry));
            if (FCachedUpdates)
                entry.Logged = entry.Current;
            else
                FKept = {entry.Id, entry.Current};
            break;
        }
        case 8: {
            TEntry& entry = FRecords[static_cast<size_t>(Pick(count))];
            const TRecord old = OldImage(entry);
            FCache->RevertRecord(Logical(entry));
            entry.Current = old;
            if (!FCachedUpdates)
                FKept = {entry.Id, old};
            break;
        }
        default:
            if (FCachedUpdates && Pick(4) == 0) {
                FCache->FreeLog();
                for (TEntry& entry : FRecords)
                    entry.Logged.reset();
            } else {
                FRecords.push_back({NewId(), FreshRecord(), std::nullopt});
                FCache->WriteRecord(count + 1, BufferOf(FRecords.back().Current).data(), true);
            }
        }
    }

    // Every record reads back as the model holds it, under a number of its own.
    void Check()
    {
        std::set<int> physical;
        for (int n = 1; n <= static_cast<int>(FRecords.size()); ++n) {
            const TEntry& entry = FRecords[static_cast<size_t>(n - 1)];
            SCOPED_TRACE("logical " + std::to_string(n));
            const int p = FCache->PhysicalIndex(n);
            ASSERT_TRUE(physical.insert(p).second) << "physical " << p << " given twice";
            EXPECT_TRUE(FCache->RecordExists(p));
            EXPECT_EQ(n - 1, FCache->LogicalIndexOf(p));
            EXPECT_EQ(entry.Current, Read(*FCache, n));
            if (FCachedUpdates) {
                EXPECT_EQ(entry.Logged.value_or(entry.Current), Read(*FCache, n, true));
                EXPECT_EQ(entry.Logged.value_or(entry.Current), RecordOf(FCache->CurrentRecord(n)));
            }
        }
        if (!FCachedUpdates && FKept) {
            const auto kept = std::find_if(FRecords.begin(), FRecords.end(),
                                           [&](const TEntry& Entry) { return Entry.Id == FKept->first; });
            ASSERT_NE(FRecords.end(), kept);
            EXPECT_EQ(FKept->second, RecordOf(FCache->CurrentRecord(Logical(*kept))));
        }
    }

private:
    struct TEntry {
        int Id;
        TRecord Current;
        std::optional<TRecord> Logged;
    };

    int Pick(int N) { return static_cast<int>(FRandom() % static_cast<uint32_t>(N)); }
    int NewId() { return ++FLastId; }
    std::string Letters(int Max)
    {
        std::string text(static_cast<size_t>(Pick(Max + 1)), 'x');
        for (char& c : text)
            c = static_cast<char>('a' + Pick(26));
        return text;
    }
    TRecord FreshRecord()
    {
        std::string fixed = Letters(Prefix), tail = Letters(4);
        fixed.resize(Prefix, '.');
        tail.resize(4, '.');
        return {fixed, Letters(Max1), Letters(Max2), tail};
    }
    int Logical(const TEntry& Entry) const
    {
        const auto found = std::find_if(FRecords.begin(), FRecords.end(),
                                        [&](const TEntry& Other) { return Other.Id == Entry.Id; });
        return static_cast<int>(found - FRecords.begin()) + 1;
    }
    TRecord OldImage(const TEntry& Entry) const
    {
        if (FCachedUpdates)
            return Entry.Logged.value_or(Entry.Current);
        return FKept && FKept->first == Entry.Id ? FKept->second : Entry.Current;
    }

    std::mt19937 FRandom;
    bool FCachedUpdates;
    TObjectPtr<TRecordsCache> FCache;
    std::vector<TEntry> FRecords;
    std::optional<std::pair<int, TRecord>> FKept;
    int FLastId = 0;
};

TEST(RecordsCache, RandomChangesKeepEveryRecordAsAPlainListDoes)
{
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        for (bool cachedUpdates : {false, true}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + (cachedUpdates ? " with cached updates" : ""));
            TCacheModel model(seed, cachedUpdates, seed % 2 ? 1 : 32);
            for (int step = 0; step < 300 && !::testing::Test::HasFatalFailure(); ++step) {
                model.Step();
                model.Check();
                if (::testing::Test::HasFailure())
                    return;
            }
        }
    }
}

}  // namespace

// The bytes a cache counts: its blocks, then per record with strings a 32-bit reference, the
// chunks its strings are packed into and the blocks of long rows kept on their own.
TEST(RecordsCache, BytesCountBlocksAndStrings)
{
    auto cache = NewStringCache();
    const int64_t block = cache->BlockSize();
    const int64_t reference = 4;
    EXPECT_EQ(block, cache->Bytes());
    cache->SetStringValue(0, 0, "abc");
    EXPECT_EQ(block + reference + static_cast<int64_t>(TRecordStrings::FirstChunkSize), cache->Bytes());
    cache->SetStringValue(1, 0, "xy");
    const int64_t strings = reference + static_cast<int64_t>(TRecordStrings::FirstChunkSize);
    EXPECT_EQ(block + strings, cache->Bytes());
    // Blocks come in slabs of 1, 2, 4, ... blocks; the slab's room counts.
    cache->SetBlockCount(4);
    EXPECT_EQ(7 * block + strings, cache->Bytes());
    const int inFourth = 3 * cache->RecordsPerBlock() + 1;
    std::memset(cache->RecordPtr(inFourth), 0x5A, static_cast<size_t>(cache->RecordSize()));
    cache->SetBlockCount(3);
    EXPECT_EQ(3 * block + strings, cache->Bytes());
    EXPECT_EQ(4, cache->AddBlock());
    EXPECT_EQ(7 * block + strings, cache->Bytes());
    // A block handed out again is zero-filled.
    const uint8_t* fourth = cache->RecordPtr(inFourth);
    EXPECT_TRUE(std::all_of(fourth, fourth + block, [](uint8_t B) { return B == 0; }));
}

// Rows written again and again, long rows and deleted rows: every row keeps its own values while
// the unused space is packed away, and the bytes stay near what the rows hold.
TEST(RecordStrings, RewrittenRowsKeepTheirValuesAndTheSpaceIsReused)
{
    TRecordStrings table(2);
    const int rows = 2000;
    for (int i = 0; i < rows; ++i)
        table.AddRow();
    auto expected = [](int Row, int Round, int Column) {
        if (Row % 97 == 0 && Column == 1)
            return std::string(TRecordStrings::LargeBlockSize + static_cast<size_t>(Round), 'L');
        return "row " + std::to_string(Row) + " round " + std::to_string(Round) + " col " + std::to_string(Column) +
               std::string(static_cast<size_t>(Row % 200), 'x');
    };
    const int rounds = 6;
    for (int round = 0; round < rounds; ++round)
        for (int row = 0; row < rows; ++row)
            for (int column = 0; column < 2; ++column)
                table.SetValue(column, row, expected(row, round, column));
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < 2; ++column)
            ASSERT_EQ(expected(row, rounds - 1, column), table.GetValue(column, row)) << row << " " << column;
    int64_t held = 0;
    for (int row = 0; row < rows; ++row)
        held += static_cast<int64_t>(expected(row, rounds - 1, 0).size() + expected(row, rounds - 1, 1).size());
    EXPECT_LT(table.Bytes(), held * 3);
    // Deleting rows, then emptying the rest, leaves no blocks behind.
    for (int row = rows - 1; row >= 0; row -= 2)
        table.DeleteRow(row);
    ASSERT_EQ(rows / 2, table.RowCount());
    for (int row = 0; row < rows / 2; ++row)
        ASSERT_EQ(expected(row * 2, rounds - 1, 1), table.GetValue(1, row)) << row;
    for (int round = 0; round < 3; ++round)
        for (int row = 0; row < rows / 2; ++row) {
            table.SetValue(0, row, "");
            table.SetValue(1, row, round == 2 ? "" : "short");
        }
    EXPECT_EQ("", table.GetValue(1, 7));
    EXPECT_LT(table.Bytes(), static_cast<int64_t>(rows / 2 * 4) + 2 * static_cast<int64_t>(TRecordStrings::ChunkSize));
}

// A freed page goes to the next area of a page's size; other sizes are allocations of their own.
TEST(CacheArea, FreedPagesAreTakenAgain)
{
    const char* first = nullptr;
    {
        TCacheArea page(CachePageSize);
        ASSERT_NE(nullptr, page.Data());
        first = page.Data();
        page.Data()[CachePageSize - 1] = 'x';
    }
    TCacheArea again(CachePageSize);
    EXPECT_EQ(first, again.Data());
    TCacheArea moved(std::move(again));
    EXPECT_EQ(first, moved.Data());
    EXPECT_EQ(nullptr, again.Data());
    TCacheArea small(100);
    EXPECT_EQ(100u, small.Size());
    EXPECT_NE(first, small.Data());
}

// Tens of thousands of rows: the rows' references span several pages, and deleting a row moves
// the later ones up across the pages' edges.
TEST(RecordStrings, ManyRowsAcrossPagesKeepTheirValues)
{
    TRecordStrings table(1);
    const int rows = 2 * static_cast<int>(CachePageSize / sizeof(uint32_t)) + 5;
    std::vector<std::string> expected;
    for (int row = 0; row < rows; ++row) {
        table.AddRow();
        expected.push_back(row % 3 == 0 ? "r" + std::to_string(row) : std::string());
        if (!expected.back().empty())
            table.SetValue(0, row, expected.back());
    }
    for (const int row : {rows - 1, rows / 2, 3, 0}) {
        table.DeleteRow(row);
        expected.erase(expected.begin() + row);
    }
    ASSERT_EQ(static_cast<int>(expected.size()), table.RowCount());
    for (int row = 0; row < table.RowCount(); ++row)
        ASSERT_EQ(expected[static_cast<size_t>(row)], table.GetValue(0, row)) << row;
    while (table.RowCount() > 1)
        table.DeleteRow(table.RowCount() - 1);
    EXPECT_EQ(expected[0], table.GetValue(0, 0));
}

// A row's strings written in column order go in place at the end of its block, which is the
// last one packed; every other write makes the block anew. Both ways must give the same values
// and the same bytes: a second table gets each row's strings in reverse order, so that it never
// goes the first way. Then both get the same rewrites, among them values too long for a packed
// block.
namespace {

struct TOrderCase {
    const char* Name;
    int Rows;
    // Column c of row r when the row is first written ("" leaves it empty).
    std::string (*Value)(int Row, int Column);
    // Rewrites of (row, column) after all rows are written; row -1 means the last row.
    std::vector<std::tuple<int, int, std::string>> Rewrites;
};

std::string ShortValue(int Row, int Column)
{
    return "r" + std::to_string(Row) + "c" + std::to_string(Column);
}

std::string GappedValue(int Row, int Column)
{
    return (Row + Column) % 3 == 0 ? std::string() : ShortValue(Row, Column) + std::string(static_cast<size_t>(Row % 150), 'g');
}

std::string GrowingValue(int Row, int Column)
{
    // Lengths over 127 take two length bytes.
    return std::string(static_cast<size_t>((Row * 37 + Column * 11) % 300), static_cast<char>('a' + Column));
}

}  // namespace

TEST(RecordStrings, RowsWrittenInColumnOrderMatchRowsWrittenOtherwise)
{
    const std::string large(TRecordStrings::LargeBlockSize, 'L');
    const std::vector<TOrderCase> cases = {
        {"short rows", 3, ShortValue, {}},
        {"short rows across chunks", 5000, ShortValue, {}},
        {"empty columns between", 3000, GappedValue, {}},
        {"long rows", 400, GrowingValue, {}},
        {"last row rewritten shorter, longer, empty",
         200,
         ShortValue,
         {{-1, 1, "x"}, {-1, 2, "a longer value than before"}, {-1, 0, ""}, {-1, 1, ""}, {-1, 2, ""}, {-1, 2, "back"}}},
        {"earlier rows rewritten", 200, ShortValue, {{5, 0, "five"}, {5, 2, ""}, {0, 1, large}, {-1, 0, large}, {-1, 1, "after large"}}},
    };
    for (const TOrderCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const int columns = 3;
        TRecordStrings inOrder(columns);
        TRecordStrings reversed(columns);
        std::vector<std::vector<std::string>> expected;
        for (int row = 0; row < c.Rows; ++row) {
            std::vector<std::string> values;
            for (int column = 0; column < columns; ++column)
                values.push_back(c.Value(row, column));
            // As a fetched row comes: the first value appends the row, the others follow it.
            inOrder.AppendRow(0, values[0]);
            for (int column = 1; column < columns; ++column)
                if (!values[static_cast<size_t>(column)].empty())
                    inOrder.SetValue(column, row, values[static_cast<size_t>(column)]);
            reversed.AddRow();
            for (int column = columns - 1; column >= 0; --column)
                if (!values[static_cast<size_t>(column)].empty())
                    reversed.SetValue(column, row, values[static_cast<size_t>(column)]);
            expected.push_back(values);
        }
        for (const auto& [rewriteRow, column, value] : c.Rewrites) {
            const int row = rewriteRow < 0 ? c.Rows - 1 : rewriteRow;
            inOrder.SetValue(column, row, value);
            reversed.SetValue(column, row, value);
            expected[static_cast<size_t>(row)][static_cast<size_t>(column)] = value;
        }
        for (int row = 0; row < c.Rows; ++row)
            for (int column = 0; column < columns; ++column) {
                const std::string& value = expected[static_cast<size_t>(row)][static_cast<size_t>(column)];
                ASSERT_EQ(value, inOrder.GetValue(column, row)) << row << " " << column;
                ASSERT_EQ(value, reversed.GetValue(column, row)) << row << " " << column;
            }
        EXPECT_EQ(reversed.Bytes(), inOrder.Bytes());
    }
}
