// Small containers of the library: a string-to-object list with an optional hash index, a sorted
// list of distinct integers and a growable table of strings by column and row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Classes.h"

// Keys with their objects. With the hash index the entries are ordered by the keys' hashes (compared
// as signed 32-bit numbers) and keys compare exactly; without it the entries are sorted by key
// without regard to case. A key is held once. The list owns the objects: they are freed with the
// list, not when an entry is deleted.
class TObjStringList : public TObject {
public:
    explicit TObjStringList(bool WithHash);
    ~TObjStringList() override;

    // The index of Key; an existing key keeps its entry (and its object) and Object is not taken.
    int Add(const std::string& Key, TObject* Object);
    bool Find(const std::string& Key, int& Index) const;
    // Removes the entry of Key, when there is one; its object is not freed.
    void Delete(const std::string& Key);
    // Removes the entry at Index; EListError outside the list.
    void DeleteByIndex(int Index);
    TObject* GetObject(int Index) const;
    int Count() const { return FList.Count(); }

    // The key's hash, computed with wrap-around: below 16 characters every character counts,
    // longer keys are sampled every (length div 8) characters.
    static uint32_t HashOf(const std::string& Key);
    // Hash of Key and, when found (exact comparison), its Index; else the Index to insert it at.
    bool FindWithHash(const std::string& Key, int32_t& Hash, int& Index) const;

private:
    bool FWithHash;
    TStringList FList;
    // With the hash index: the hash of each entry, position for position, ascending (signed).
    std::vector<int32_t> FHashes;
};

// Distinct 32-bit integers in ascending order.
class TSortedList : public TObject {
public:
    // Inserts Value at its place unless present; its position either way.
    int Add(int32_t Value)
    {
        // Values past the last one (a list filled in order) go to the end without a search.
        if (FValues.empty() || Value > FValues.back()) {
            FValues.push_back(Value);
            return FLastPlace = Count() - 1;
        }
        // A list filled before in the same order: the value is often the one after the last found.
        const int next = FLastPlace + 1;
        if (next >= 0 && next < Count() && FValues[static_cast<size_t>(next)] == Value)
            return FLastPlace = next;
        return Insert(Value);
    }
    // True with the position of Value, or false with the position it would take.
    bool Find(int32_t Value, int& Index) const;
    void Remove(int32_t Value);
    // Adds Delta to every entry not smaller than From.
    void IncValues(int32_t From, int32_t Delta);
    // EListError outside 0 .. Count - 1.
    int32_t GetValue(int Index) const;
    int Count() const { return static_cast<int>(FValues.size()); }
    void Clear() { FValues.clear(); }
    // The largest entry; -1 when the list is empty.
    int32_t LastValue() const { return FValues.empty() ? -1 : FValues.back(); }

private:
    // Add of a value not past the last one: found or inserted at its place.
    int Insert(int32_t Value);

    std::vector<int32_t> FValues;
    // Where the last search ended: the next one tries there first.
    mutable int FLastPlace = 0;
};

// A table of strings: a fixed number of columns, rows added at the end. Every cell access checks
// its indexes and raises EAssertionFailed for a column or row outside the table (the column is
// tested first).
class TStringCollection : public TObject {
public:
    explicit TStringCollection(int ColCount);

    // Appends an empty row; the new row count. Capacity grows to 128 rows, then by half.
    int AddRow();
    // Removes the row; the rows after it move up. EListError for a row outside the table.
    void DeleteRow(int Row);
    // Removes every row and releases the capacity.
    void Clear();

    std::string GetValue(int X, int Y) const;
    std::string* GetValuePtr(int X, int Y);
    void SetValue(int X, int Y, const std::string& S);
    // Len characters from Buf; Len 0 empties the cell, Len < 0 takes Buf up to its terminating zero.
    void SetValueBuf(int X, int Y, int Len, const char* Buf);

    int ColCount() const { return static_cast<int>(FColumns.size()); }
    int RowCount() const { return FRowCount; }
    int Capacity() const { return FCapacity; }

private:
    void Grow();
    void CheckReadIndexes(int X, int Y) const;
    void CheckWriteIndexes(int X, int Y) const;

    std::vector<std::vector<std::string>> FColumns;
    int FRowCount = 0;
    int FCapacity = 0;
};
