/*
 * Checks three containers: a list of string keys that owns its objects, a list of distinct sorted
 * integers and a growing table of strings. The key list runs in two modes, ordered by signed hash
 * with exact keys or by the key itself without regard to case. Ownership decides how its tests
 * clean up: deleting an entry by key hands the object back to the caller, while freeing the list
 * frees the objects still in it. The integer list remembers where its last search ended, so a long
 * mixed run is compared with a std::set. Bad indexes must raise without changing the data.
 */
#include "pQORLists.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "TestHelpers.h"

namespace {

// An object that counts its destructions, to see what a list frees.
class TCountedObject : public TObject {
public:
    // Keeps a reference to the caller's counter, so the counter has to outlive the object, also
    // when a list frees the object during its own destruction.
    explicit TCountedObject(int& destroyed) : FDestroyed(destroyed) {}
    ~TCountedObject() override { ++FDestroyed; }

private:
    int& FDestroyed;
};

std::vector<int32_t> ValuesOf(const TSortedList& list)
{
    std::vector<int32_t> values;
    for (int i = 0; i < list.Count(); ++i) values.push_back(list.GetValue(i));
    return values;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TObjStringList

TEST(ObjStringList, HashOfKnownKeys)
{
    // In a short key each character counts as its code less 32, and the running value is
    // multiplied by 37 before the next is added. "AZ" gives 33 * 37 + 58 = 1279 and "B5" gives 34
    // * 37 + 21 = 1279, which is why later tests use this pair as a collision. The high-byte key
    // starts from 192 - 32 = 160; a signed char would start from a negative number and end
    // elsewhere.
    struct Case {
        std::string Key;
        uint32_t Hash;
    };
    const Case cases[] = {
        {"", 0},
        {"A", 33},
        {"AZ", 1279},
        {"B5", 1279},                                     // the same hash as "AZ"
        {"SELECT", 3608166496u},                          // wraps around; negative as signed
        {"\xC0\xE8\xF1\xF2", 8386223},                    // 8-bit codes count unsigned
        {"abcdefghijklmno", 2279438776u},                 // 15 characters: every one counts
        {"abcdefghijklmnop", 1000195240},                 // 16: every second one, factor 39
        {"select * from rdb$database", 1925671031},      // 26: every third one
    };
    for (const Case& c : cases) EXPECT_EQ(TObjStringList::HashOf(c.Key), c.Hash) << c.Key;
}

TEST(ObjStringList, HashedAddKeepsOneEntryPerKey)
{
    TObjStringList list(true);
    // A second Add of the same key returns the index of the entry already there, so callers can
    // use the result without asking first whether the key is new.
    const int first = list.Add("select 1", nullptr);
    EXPECT_EQ(list.Add("select 1", nullptr), first);
    EXPECT_EQ(list.Count(), 1);
    int index = -1;
    EXPECT_FALSE(list.Find("SELECT 1", index));  // exact comparison
}

TEST(ObjStringList, EqualHashesAreBothFoundAndDeletedApart)
{
    // Declared before the list on purpose: locals are destroyed in reverse order, so the list can
    // still count the freeing of b5 when the test ends.
    int destroyed = 0;
    TObjStringList list(true);
    auto* az = new TCountedObject(destroyed);
    auto* b5 = new TCountedObject(destroyed);
    list.Add("AZ", az);
    // The run of equal hashes reaches the end of the list: the new key goes after it.
    EXPECT_EQ(list.Add("B5", b5), 1);

    int index = -1;
    // Finding the hash is not enough here, since both entries have 1279. Find has to compare the
    // keys within the run, or one key would return the other's object.
    ASSERT_TRUE(list.Find("AZ", index));
    EXPECT_EQ(list.GetObject(index), az);
    ASSERT_TRUE(list.Find("B5", index));
    EXPECT_EQ(list.GetObject(index), b5);

    list.Delete("AZ");
    EXPECT_EQ(destroyed, 0);  // deleting an entry does not free its object
    EXPECT_FALSE(list.Find("AZ", index));
    ASSERT_TRUE(list.Find("B5", index));
    EXPECT_EQ(list.GetObject(index), b5);
    // After Delete the list no longer knows this object, so the test has to free it; b5 is still
    // listed and goes with the list.
    az->Free();
}

TEST(ObjStringList, KeyWithEqualHashBeforeGreaterHashesGoesToTheRunStart)
{
    // The other insertion case of a colliding key. With 1925671031 standing behind the run, "B5"
    // is put in front of "AZ", so the order within a run is not the order of insertion and callers
    // may not rely on it.
    TObjStringList list(true);
    list.Add("AZ", nullptr);
    list.Add("select * from rdb$database", nullptr);  // a greater hash after the run
    EXPECT_EQ(list.Add("B5", nullptr), 0);
    int index = -1;
    ASSERT_TRUE(list.Find("AZ", index));
    EXPECT_EQ(index, 1);
    ASSERT_TRUE(list.Find("select * from rdb$database", index));
    EXPECT_EQ(index, 2);
}

TEST(ObjStringList, HashesOrderAsSignedNumbers)
{
    // The final order is SELECT, ZZZZZZ, AZ. As signed numbers the hashes are -686800800,
    // -161296972 and 1279; compared as unsigned, 1279 would come first and both indexes would
    // differ. Insertion and search have to use the same signed comparison, or a binary search
    // misses entries.
    TObjStringList list(true);
    list.Add("AZ", nullptr);                  // 1279
    EXPECT_EQ(list.Add("SELECT", nullptr), 0);  // negative as signed: before it
    EXPECT_EQ(list.Add("ZZZZZZ", nullptr), 1);  // -161296972: between the two
}

TEST(ObjStringList, ManyKeysStayFindable)
{
    std::vector<std::string> keys;
    // These keys are 21 to 27 characters long, so their hash takes in only a sample of the
    // characters and keys differing in a skipped digit can collide. The factor varies the digits
    // from key to key while keeping the keys distinct.
    for (int i = 0; i < 500; ++i) keys.push_back("select field_" + std::to_string(i * 7919) + " from t");
    for (int i = 0; i < 20; ++i) keys.push_back(std::string(1, static_cast<char>('A' + i)) + "Z");
    int destroyed = 0;
    std::vector<TObject*> objects;
    auto* list = new TObjStringList(true);
    for (const std::string& key : keys) {
        objects.push_back(new TCountedObject(destroyed));
        list->Add(key, objects.back());
    }
    ASSERT_EQ(list->Count(), static_cast<int>(keys.size()));

    // Every even position is deleted, 260 of 520 keys, so the search afterwards has to cope with
    // gaps torn into the order and into runs of equal hashes.
    for (size_t i = 0; i < keys.size(); i += 2) list->Delete(keys[i]);
    for (size_t i = 0; i < keys.size(); ++i) {
        int index = -1;
        const bool found = list->Find(keys[i], index);
        ASSERT_EQ(found, i % 2 == 1) << keys[i];
        if (found) {
            EXPECT_EQ(list->GetObject(index), objects[i]) << keys[i];
        }
    }
    EXPECT_EQ(destroyed, 0);
    // The deleted entries' objects are the caller's again; the others go with the list.
    for (size_t i = 0; i < keys.size(); i += 2) objects[i]->Free();
    list->Free();
    EXPECT_EQ(destroyed, static_cast<int>(keys.size()));
}

TEST(ObjStringList, DestroyFreesEveryObject)
{
    int destroyed = 0;
    for (bool withHash : {true, false}) {
        auto* list = new TObjStringList(withHash);
        list->Add("one", new TCountedObject(destroyed));
        list->Add("two", new TCountedObject(destroyed));
        // A null object is allowed and adds nothing to the count: two objects in each of two modes
        // make the 4 expected below.
        list->Add("three", nullptr);
        list->Free();
    }
    EXPECT_EQ(destroyed, 4);
}

TEST(ObjStringList, UnhashedKeysIgnoreCase)
{
    // Without hashes the index is the alphabetical place: "alpha" goes in at 0 and pushes "beta"
    // to 1. The comparison also folds case for letters above 127, so 0xC0 and 0xE0 at the start
    // name one key.
    TObjStringList list(false);
    list.Add("beta", nullptr);
    const int alpha = list.Add("alpha", nullptr);
    EXPECT_EQ(list.Add("ALPHA", nullptr), alpha);
    EXPECT_EQ(list.Add("\xC0\xE8\xF1\xF2", nullptr), 2);  // Аист
    EXPECT_EQ(list.Add("\xE0\xe8\xF1\xF2", nullptr), 2);  // аист: the same key
    EXPECT_EQ(list.Count(), 3);

    int index = -1;
    ASSERT_TRUE(list.Find("Beta", index));
    EXPECT_EQ(index, 1);
    list.Delete("BETA");
    EXPECT_FALSE(list.Find("beta", index));
    EXPECT_EQ(list.Count(), 2);
}

TEST(ObjStringList, BadIndexRaisesListError)
{
    for (bool withHash : {true, false}) {
        TObjStringList list(withHash);
        list.Add("a", nullptr);
        // With one entry the valid index is 0, so 1 tests the first place past the end and -1 the
        // place before the start. The entry must still be there and findable after both failures.
        EXPECT_THROW(list.DeleteByIndex(1), EListError);
        EXPECT_THROW(list.GetObject(-1), EListError);
        EXPECT_EQ(list.Count(), 1);
        int index = -1;
        EXPECT_TRUE(list.Find("a", index));
    }
}

// ---------------------------------------------------------------------------------------------
// TSortedList

TEST(SortedList, AddKeepsDistinctValuesInOrder)
{
    TSortedList list;
    // An empty list answers -1 instead of raising, so -1 alone does not tell an empty list from
    // one whose greatest value is -1.
    EXPECT_EQ(list.LastValue(), -1);
    EXPECT_EQ(list.Add(5), 0);
    EXPECT_EQ(list.Add(3), 0);
    EXPECT_EQ(list.Add(5), 1);
    EXPECT_EQ(list.Add(9), 2);
    EXPECT_EQ(ValuesOf(list), (std::vector<int32_t>{3, 5, 9}));
    EXPECT_EQ(list.LastValue(), 9);

    // Raises the values from 5 upwards by 10 and leaves 3 alone. Shifting the whole upper end by a
    // positive amount keeps the list sorted without moving entries.
    list.IncValues(5, 10);
    EXPECT_EQ(ValuesOf(list), (std::vector<int32_t>{3, 15, 19}));

    list.Remove(15);
    // 4 is not in the list, and removing it changes nothing.
    list.Remove(4);
    EXPECT_EQ(ValuesOf(list), (std::vector<int32_t>{3, 19}));
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.LastValue(), -1);
}

// The list starts each search and each Add where the last one ended: whatever that place, after any
// change, the answers stay those of a plain ordered set.
TEST(SortedList, SearchesFromAnyEarlierPlaceAnswerAsAnOrderedSet)
{
    TSortedList list;
    std::set<int32_t> model;
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same sequence on
    // each run, so a failing step number can be reproduced.
    uint32_t seed = 12345;
    const auto next = [&](uint32_t Range) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int32_t>((seed >> 8) % Range);
    };
    for (int step = 0; step < 4000; ++step) {
        // Runs forwards, backwards and jumps, as walks and lookups make them.
        const int32_t value = step % 3 == 0 ? next(200) : (step % 3 == 1 ? step % 200 : 199 - step % 200);
        switch (next(9)) {
        case 0: case 1: case 2: {
            int index = -1;
            const bool found = list.Find(value, index);
            EXPECT_EQ(model.count(value) == 1, found) << step;
            // For a missing value the index is the count of smaller values, which is the distance
            // to lower_bound; for a present one it is the value's own place. One expression
            // therefore covers both.
            EXPECT_EQ(std::distance(model.begin(), model.lower_bound(value)), index) << step;
            break;
        }
        case 3: case 4: case 5:
            model.insert(value);
            // Its place, whether just inserted or found (also next to the last place found).
            EXPECT_EQ(std::distance(model.begin(), model.find(value)), list.Add(value)) << step;
            break;
        case 6: case 7:
            list.Remove(value);
            model.erase(value);
            break;
        default:
            if (next(20) == 0) {
                list.Clear();
                model.clear();
            }
            break;
        }
        // Comparing the full contents after each step stops the run at the first operation that
        // went wrong, not at a later search that merely shows it.
        ASSERT_EQ(ValuesOf(list), std::vector<int32_t>(model.begin(), model.end())) << step;
    }
}

TEST(SortedList, FindGivesPositionOrInsertionPoint)
{
    TSortedList list;
    for (int32_t value : {-7, 0, 4, 10}) list.Add(value);
    struct Case {
        int32_t Value;
        bool Found;
        int Index;
    };
    // The two extreme values show that the order may not be found by subtraction: INT32_MAX - (-7)
    // overflows, and the sign of the result could send the search the wrong way.
    const Case cases[] = {
        {-8, false, 0}, {-7, true, 0}, {-1, false, 1}, {0, true, 1}, {4, true, 2}, {9, false, 3}, {10, true, 3},
        {11, false, 4}, {INT32_MIN, false, 0}, {INT32_MAX, false, 4},
    };
    for (const Case& c : cases) {
        int index = -1;
        EXPECT_EQ(list.Find(c.Value, index), c.Found) << c.Value;
        EXPECT_EQ(index, c.Index) << c.Value;
    }
}

TEST(SortedList, GetValueOutsideRaisesListError)
{
    TSortedList list;
    list.Add(1);
    EXPECT_THROW(list.GetValue(1), EListError);
    EXPECT_THROW(list.GetValue(-1), EListError);
}

// ---------------------------------------------------------------------------------------------
// TStringCollection

TEST(StringCollection, GrowsBy128ThenByHalf)
{
    TStringCollection table(2);
    EXPECT_EQ(table.Capacity(), 0);
    struct Step {
        int Rows;
        int Capacity;
    };
    const Step steps[] = {{1, 128}, {128, 128}, {129, 192}, {192, 192}, {193, 288}, {289, 432}};
    for (const Step& step : steps) {
        while (table.RowCount() < step.Rows) {
            // AddRow returns the new number of rows, so the index of the row just added is one
            // less.
            const int rows = table.AddRow();
            table.SetValue(1, rows - 1, "row " + std::to_string(rows - 1));
        }
        // Capacity changes only when a row no longer fits: row 129 takes it from 128 to 128 + 64 =
        // 192, row 193 to 192 + 96 = 288 and row 289 to 288 + 144 = 432.
        EXPECT_EQ(table.Capacity(), step.Capacity) << step.Rows;
    }
    // Growing kept every cell.
    EXPECT_EQ(table.GetValue(1, 0), "row 0");
    EXPECT_EQ(table.GetValue(1, 288), "row 288");
    EXPECT_EQ(table.GetValue(0, 288), "");

    table.Clear();
    EXPECT_EQ(table.RowCount(), 0);
    // Clear gives the storage back too, while the two columns stay, so column 1 of the next row
    // can be read.
    EXPECT_EQ(table.Capacity(), 0);
    EXPECT_EQ(table.AddRow(), 1);
    EXPECT_EQ(table.GetValue(1, 0), "");
}

TEST(StringCollection, DeleteRowMovesLaterRowsUp)
{
    TStringCollection table(2);
    for (int row = 0; row < 3; ++row) {
        table.AddRow();
        table.SetValue(0, row, "a" + std::to_string(row));
        table.SetValue(1, row, "b" + std::to_string(row));
    }
    table.DeleteRow(0);
    ASSERT_EQ(table.RowCount(), 2);
    EXPECT_EQ(table.GetValue(0, 0), "a1");
    EXPECT_EQ(table.GetValue(1, 1), "b2");
    EXPECT_EQ(table.AddRow(), 3);  // the freed slot comes back empty
    EXPECT_EQ(table.GetValue(0, 2), "");
    EXPECT_EQ(table.GetValue(1, 2), "");
    // A bad row raises EListError here, unlike the cell accessors, which raise EAssertionFailed
    // for a bad index.
    EXPECT_THROW(table.DeleteRow(3), EListError);
}

TEST(StringCollection, SetValueBufLengths)
{
    TStringCollection table(1);
    table.AddRow();
    const char text[] = "abc\0def";
    struct Case {
        int Len;
        std::string Expected;
    };
    // A length of -1 means up to the first NUL, giving "abc", while 7 copies across it. The
    // expected string needs its explicit length, as the constructor from a plain pointer would
    // stop at that NUL too.
    const Case cases[] = {{2, "ab"}, {-1, "abc"}, {7, std::string("abc\0def", 7)}, {0, ""}};
    for (const Case& c : cases) {
        // Filling the cell first makes a call that leaves it untouched fail, above all for length
        // 0 and for the null buffer, where the result must be empty.
        table.SetValue(0, 0, "old");
        table.SetValueBuf(0, 0, c.Len, text);
        EXPECT_EQ(table.GetValue(0, 0), c.Expected) << c.Len;
    }
    table.SetValue(0, 0, "old");
    table.SetValueBuf(0, 0, 5, nullptr);
    EXPECT_EQ(table.GetValue(0, 0), "");

    *table.GetValuePtr(0, 0) = "through the pointer";
    EXPECT_EQ(table.GetValue(0, 0), "through the pointer");
}

TEST(StringCollection, BadIndexesRaiseAssertions)
{
    TStringCollection table(2);
    table.AddRow();
    const std::string readX = "Can't read value to StrCollection. Bad X-Index";
    const std::string readY = "Can't read value to StrCollection. Bad Y-Index";
    const std::string writeX = "Can't write value to StrCollection. Bad X-Index";
    const std::string writeY = "Can't write value to StrCollection. Bad Y-Index";
    struct Case {
        int X;
        int Y;
        std::string Read;
        std::string Write;
    };
    const Case cases[] = {
        {2, 0, readX, writeX}, {-1, 0, readX, writeX}, {0, 1, readY, writeY},
        {1, -1, readY, writeY}, {5, 5, readX, writeX},  // the column is tested first
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MessageOf<EAssertionFailed>([&] { table.GetValue(c.X, c.Y); }), c.Read);
        EXPECT_EQ(MessageOf<EAssertionFailed>([&] { table.GetValuePtr(c.X, c.Y); }), c.Read);
        EXPECT_EQ(MessageOf<EAssertionFailed>([&] { table.SetValue(c.X, c.Y, "x"); }), c.Write);
        EXPECT_EQ(MessageOf<EAssertionFailed>([&] { table.SetValueBuf(c.X, c.Y, 1, "x"); }), c.Write);
    }
    // A table without rows refuses every row.
    TStringCollection empty(1);
    EXPECT_EQ(MessageOf<EAssertionFailed>([&] { empty.SetValue(0, 0, "x"); }), writeY);
}
