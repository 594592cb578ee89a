/*
 * Implements three small containers whose parallel data must stay in step. The string list pairs
 * FList with one signed hash per entry in FHashes when hashing is on, so inserts and deletes touch
 * both at the same index. The integer list remembers where its last search ended, which means that
 * even the const Find writes state. The string table is stored by column, every column sized to
 * FCapacity, with FRowCount marking the part in use.
 */
#include "pQORLists.h"

#include <algorithm>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// TObjStringList

TObjStringList::TObjStringList(bool WithHash) : FWithHash(WithHash)
{
    // Only the plain mode lets the string list sort itself. In hashed mode it stays unsorted, so
    // that InsertObject can place entries in hash order.
    if (!FWithHash) {
        FList.SetSorted(true);
        FList.SetDuplicates(dupIgnore);
    }
}

TObjStringList::~TObjStringList()
{
    for (int i = 0; i < FList.Count(); ++i)
        if (TObject* object = FList.Objects(i)) object->Free();
}

uint32_t TObjStringList::HashOf(const std::string& Key)
{
    const size_t length = Key.size();
    uint32_t hash = 0;
    if (length < 16) {
        // "ab" gives 97 - 32 = 65 for the first character, then 98 + 65 * 37 - 32 = 2471.
        for (unsigned char c : Key) hash = c + hash * 37u - 32u;
    } else {
        // A key of 20 characters has step 2, so 10 of them are hashed. Long keys that differ only
        // in skipped characters share a hash, which is why a lookup compares the whole key too.
        const size_t step = length / 8;
        for (size_t i = 0; i < length; i += step)
            hash = static_cast<unsigned char>(Key[i]) + hash * 39u - 32u;
    }
    return hash;
}

bool TObjStringList::FindWithHash(const std::string& Key, int32_t& Hash, int& Index) const
{
    // The cast must match the signed order of FHashes: hashes from 0x80000000 up count as negative
    // and come first.
    Hash = static_cast<int32_t>(HashOf(Key));
    // The first entry whose hash is not smaller than Key's: where the run of equal hashes starts.
    Index = static_cast<int>(std::lower_bound(FHashes.begin(), FHashes.end(), Hash) - FHashes.begin());
    int position = Index;
    // With hashes 5, 9, 9, 12 an unknown key of hash 9 is to be inserted at 1, the start of its
    // run; with 5, 9, 9 the run reaches the end and the place is 3. Both keep the hashes
    // ascending.
    for (; position < Count() && FHashes[static_cast<size_t>(position)] == Hash; ++position) {
        if (FList.Strings(position) == Key) {
            Index = position;
            return true;
        }
    }
    // A run of equal hashes that reaches the end of the list puts a new key after it.
    if (position == Count() && position > Index) Index = Count();
    return false;
}

int TObjStringList::Add(const std::string& Key, TObject* Object)
{
    if (!FWithHash) return FList.AddObject(Key, Object);
    int32_t hash = 0;
    int index = 0;
    if (FindWithHash(Key, hash, index)) return index;
    FList.InsertObject(index, Key, Object);
    FHashes.insert(FHashes.begin() + index, hash);
    return index;
}

bool TObjStringList::Find(const std::string& Key, int& Index) const
{
    if (!FWithHash) return FList.Find(Key, Index);
    int32_t hash = 0;
    return FindWithHash(Key, hash, Index);
}

void TObjStringList::Delete(const std::string& Key)
{
    int index = 0;
    if (Find(Key, index)) DeleteByIndex(index);
}

void TObjStringList::DeleteByIndex(int Index)
{
    // Runs before the hash is erased, so a bad index raises while both lists are still unchanged.
    FList.Delete(Index);  // checks Index
    if (FWithHash) FHashes.erase(FHashes.begin() + Index);
}

TObject* TObjStringList::GetObject(int Index) const
{
    return FList.Objects(Index);
}

// ---------------------------------------------------------------------------------------------
// TSortedList

bool TSortedList::Find(int32_t Value, int& Index) const
{
    // Callers mostly go through the records in order: the place of the last search, and the one
    // after it, are tried before searching.
    const int count = Count();
    // A guess is right when the entry before it is smaller and the entry at it is not. In 10, 20,
    // 30 with the last place 0, a search for 20 rejects 0 and accepts 1. Removals can leave the
    // remembered place past the end, hence the range test.
    for (int guess : {FLastPlace, FLastPlace + 1}) {
        if (guess < 0 || guess > count) continue;
        if ((guess == 0 || FValues[static_cast<size_t>(guess - 1)] < Value) &&
            (guess == count || FValues[static_cast<size_t>(guess)] >= Value)) {
            Index = FLastPlace = guess;
            return guess < count && FValues[static_cast<size_t>(guess)] == Value;
        }
    }
    int lo = 0;
    int hi = Count() - 1;
    bool found = false;
    // A match does not stop the loop; it goes on to the left, and lo ends at the first entry not
    // smaller than Value. Searching 10, 20, 30 for 25 moves lo to 2, the place to insert at.
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const int32_t entry = FValues[static_cast<size_t>(mid)];
        if (entry < Value) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (entry == Value) found = true;
        }
    }
    Index = FLastPlace = lo;
    return found;
}

int TSortedList::Insert(int32_t Value)
{
    int index = 0;
    if (!Find(Value, index)) FValues.insert(FValues.begin() + index, Value);
    return index;
}

void TSortedList::Remove(int32_t Value)
{
    // The emptiness test must come first, since back() needs an entry.
    if (FValues.empty() || Value > FValues.back())
        return;
    int index = 0;
    if (Find(Value, index)) FValues.erase(FValues.begin() + index);
}

void TSortedList::IncValues(int32_t From, int32_t Delta)
{
    // The sum is taken unsigned so that overflow wraps. Nothing is sorted again: a negative Delta
    // must not bring the shifted entries down to those below From.
    for (int32_t& value : FValues)
        if (value >= From)
            value = static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(Delta));
}

int32_t TSortedList::GetValue(int Index) const
{
    if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
    return FValues[static_cast<size_t>(Index)];
}

// ---------------------------------------------------------------------------------------------
// TStringCollection

TStringCollection::TStringCollection(int ColCount) : FColumns(static_cast<size_t>(std::max(ColCount, 0))) {}

void TStringCollection::Grow()
{
    // The capacities run 128, 192, 288 and so on.
    FCapacity = FCapacity == 0 ? 128 : FCapacity + FCapacity / 2;
    for (std::vector<std::string>& column : FColumns) column.resize(static_cast<size_t>(FCapacity));
}

int TStringCollection::AddRow()
{
    if (FRowCount == FCapacity) Grow();
    for (std::vector<std::string>& column : FColumns) column[static_cast<size_t>(FRowCount)].clear();
    return ++FRowCount;
}

void TStringCollection::DeleteRow(int Row)
{
    if (Row < 0 || Row >= FRowCount) RaiseListIndexError(Row);
    // Deleting row 1 of A, B, C, D rotates the column to A, C, D, B and then empties B, leaving a
    // blank cell for the next AddRow.
    for (std::vector<std::string>& column : FColumns) {
        // The deleted cell ends up past the last row, emptied.
        std::rotate(column.begin() + Row, column.begin() + Row + 1, column.begin() + FRowCount);
        column[static_cast<size_t>(FRowCount - 1)].clear();
    }
    --FRowCount;
}

void TStringCollection::Clear()
{
    // Swapping with a temporary gives the memory back, which clear() alone would not do.
    for (std::vector<std::string>& column : FColumns) std::vector<std::string>().swap(column);
    FRowCount = 0;
    FCapacity = 0;
}

void TStringCollection::CheckReadIndexes(int X, int Y) const
{
    if (X < 0 || X >= ColCount()) throw EAssertionFailed("Can't read value to StrCollection. Bad X-Index");
    if (Y < 0 || Y >= FRowCount) throw EAssertionFailed("Can't read value to StrCollection. Bad Y-Index");
}

void TStringCollection::CheckWriteIndexes(int X, int Y) const
{
    if (X < 0 || X >= ColCount()) throw EAssertionFailed("Can't write value to StrCollection. Bad X-Index");
    if (Y < 0 || Y >= FRowCount) throw EAssertionFailed("Can't write value to StrCollection. Bad Y-Index");
}

std::string TStringCollection::GetValue(int X, int Y) const
{
    CheckReadIndexes(X, Y);
    return FColumns[static_cast<size_t>(X)][static_cast<size_t>(Y)];
}

std::string* TStringCollection::GetValuePtr(int X, int Y)
{
    CheckReadIndexes(X, Y);
    // The pointer holds good only until rows are added, deleted or cleared, as those may move or
    // free the cells.
    return &FColumns[static_cast<size_t>(X)][static_cast<size_t>(Y)];
}

void TStringCollection::SetValue(int X, int Y, const std::string& S)
{
    CheckWriteIndexes(X, Y);
    FColumns[static_cast<size_t>(X)][static_cast<size_t>(Y)] = S;
}

void TStringCollection::SetValueBuf(int X, int Y, int Len, const char* Buf)
{
    CheckWriteIndexes(X, Y);
    std::string& cell = FColumns[static_cast<size_t>(X)][static_cast<size_t>(Y)];
    if (!Buf || Len == 0)
        cell.clear();
    else
        cell.assign(Buf, Len < 0 ? std::strlen(Buf) : static_cast<size_t>(Len));
}
