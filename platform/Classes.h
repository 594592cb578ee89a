// The platform's class library: objects, components and events (Components.h), string lists
// (StringLists.h), and plain and thread-safe lists of references.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "Components.h"
#include "StringLists.h"
#include "Threads.h"

// A list of pointers to T; it owns nothing. Bad positions raise EListError
// "List index out of bounds (%d)".
template <class T>
class TList : public TObject {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    T* Items(int Index) const
    {
        CheckIndex(Index);
        return FItems[static_cast<size_t>(Index)];
    }
    void SetItems(int Index, T* Item)
    {
        CheckIndex(Index);
        FItems[static_cast<size_t>(Index)] = Item;
    }
    T* operator[](int Index) const { return Items(Index); }
    T* First() const { return Items(0); }
    T* Last() const { return Items(Count() - 1); }

    int Add(T* Item)
    {
        FItems.push_back(Item);
        return Count() - 1;
    }
    void Insert(int Index, T* Item)
    {
        if (Index < 0 || Index > Count()) RaiseListIndexError(Index);
        FItems.insert(FItems.begin() + Index, Item);
    }
    void Delete(int Index)
    {
        CheckIndex(Index);
        FItems.erase(FItems.begin() + Index);
    }
    // Removes the first occurrence; answers the position it had, -1 when absent.
    int Remove(const T* Item)
    {
        const int index = IndexOf(Item);
        if (index >= 0) Delete(index);
        return index;
    }
    int IndexOf(const T* Item) const
    {
        auto found = std::find(FItems.begin(), FItems.end(), Item);
        return found == FItems.end() ? -1 : static_cast<int>(found - FItems.begin());
    }
    void Clear() { FItems.clear(); }

    typename std::vector<T*>::const_iterator begin() const { return FItems.begin(); }
    typename std::vector<T*>::const_iterator end() const { return FItems.end(); }

private:
    void CheckIndex(int Index) const
    {
        if (Index < 0 || Index >= Count()) RaiseListIndexError(Index);
    }

    std::vector<T*> FItems;
};

// A list shared between threads: each single operation locks it; a walk over the whole list holds
// it with LockList ... UnlockList (the same thread may lock it again). Add ignores an item already
// present. T is a pointer or a shared reference (std::shared_ptr to an interface).
template <class T>
class TThreadList : public TObject {
public:
    void Add(const T& Item)
    {
        TCriticalSectionGuard guard(FLock);
        if (std::find(FItems.begin(), FItems.end(), Item) == FItems.end()) FItems.push_back(Item);
    }
    void Remove(const T& Item)
    {
        TCriticalSectionGuard guard(FLock);
        auto found = std::find(FItems.begin(), FItems.end(), Item);
        if (found != FItems.end()) FItems.erase(found);
    }
    void Clear()
    {
        TCriticalSectionGuard guard(FLock);
        FItems.clear();
    }
    int Count()
    {
        TCriticalSectionGuard guard(FLock);
        return static_cast<int>(FItems.size());
    }
    int IndexOf(const T& Item)
    {
        TCriticalSectionGuard guard(FLock);
        auto found = std::find(FItems.begin(), FItems.end(), Item);
        return found == FItems.end() ? -1 : static_cast<int>(found - FItems.begin());
    }
    // A copy of the item at Index; EListError "List index out of bounds (%d)" outside the list.
    T Items(int Index)
    {
        TCriticalSectionGuard guard(FLock);
        if (Index < 0 || Index >= static_cast<int>(FItems.size())) RaiseListIndexError(Index);
        return FItems[static_cast<size_t>(Index)];
    }

    std::vector<T>& LockList()
    {
        FLock.Enter();
        return FItems;
    }
    void UnlockList() { FLock.Leave(); }

private:
    TCriticalSection FLock;
    std::vector<T> FItems;
};
