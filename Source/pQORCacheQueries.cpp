#include "pQORCacheQueries.h"

#include <atomic>

#include "QORDatabase.h"
#include "QORQuery.h"
#include "SysUtils.h"
#include "pQORLists.h"

namespace {

// Holds the lock for a guard's lifetime when there is one.
class TOptionalLock {
public:
    explicit TOptionalLock(TCriticalSection* Lock) : FLock(Lock)
    {
        if (FLock) FLock->Enter();
    }
    ~TOptionalLock()
    {
        if (FLock) FLock->Leave();
    }
    TOptionalLock(const TOptionalLock&) = delete;
    TOptionalLock& operator=(const TOptionalLock&) = delete;

private:
    TCriticalSection* FLock;
};

// Frees an object on a path that must go on (destruction, giving back): a failure of its
// destruction notices is not passed on, the object is gone either way.
void FreeQuietly(TObject* Object)
{
    try {
        Object->Free();
    } catch (...) {
    }
}

// The process-wide pool list: created with the program and freed when it ends. Created before any
// client library is loaded, it is freed after the connections have been closed at exit, so its
// statements no longer hold server handles by then.
class TCacheListUnit {
public:
    TCacheListUnit() : FList(new TCacheList) {}
    ~TCacheListUnit()
    {
        if (TCacheList* list = FList.exchange(nullptr)) FreeQuietly(list);
    }
    TCacheList* List() const { return FList.load(); }

private:
    std::atomic<TCacheList*> FList;
};

TCacheListUnit& CacheListUnit()
{
    static TCacheListUnit unit;
    return unit;
}

[[maybe_unused]] const bool CacheListCreated = (CacheListUnit(), true);

}  // namespace

std::string PooledQueryKey(const std::string& SQL)
{
    std::string text;
    text.reserve(SQL.size() + 8);
    for (size_t i = 0; i < SQL.size(); ++i) {
        const char c = SQL[i];
        if (c == '\r' || c == '\n') {
            text += "\r\n";
            if (c == '\r' && i + 1 < SQL.size() && SQL[i + 1] == '\n') ++i;
        } else {
            text += c;
        }
    }
    return Trim(text);
}

// =============================================================================================
// TCacheQueries

TCacheQueries::TCacheQueries(TQORDatabase* Database, TCriticalSection* Lock)
    : TComponent(nullptr), FDatabase(Database), FLock(Lock), FIdle(new TObjStringList(true))
{
}

TCacheQueries::~TCacheQueries()
{
    // Normally done in BeforeDestruction; here only for a pool deleted without Free.
    FFreeing = true;
    FreeAll();
    FreeIdle();
}

void TCacheQueries::BeforeDestruction()
{
    Destroying();
    {
        TOptionalLock lock(FLock);
        FFreeing = true;
        FreeAll();
        FreeIdle();
    }
    TComponent::BeforeDestruction();
}

int TCacheQueries::IdleCount() const
{
    TOptionalLock lock(FLock);
    return FIdle ? FIdle->Count() : 0;
}

TQORQuery* TCacheQueries::GetQuery(TQORTransaction* Transaction, const std::string& SQL)
{
    TOptionalLock lock(FLock);
    if (TQORQuery* idle = TakeIdle(PooledQueryKey(SQL), Transaction)) return idle;
    return CreateQuery(Transaction, SQL);
}

TQORQuery* TCacheQueries::TakeIdle(const std::string& Key, TQORTransaction* Transaction)
{
    int index = 0;
    if (!FIdle || !FIdle->Find(Key, index)) return nullptr;
    auto* query = static_cast<TQORQuery*>(FIdle->GetObject(index));
    if (query->Transaction() != Transaction) query->SetTransaction(Transaction);
    FInUse.Add(query);
    FIdle->DeleteByIndex(index);
    return query;
}

TQORQuery* TCacheQueries::CreateQuery(TQORTransaction* Transaction, const std::string& SQL)
{
    auto* query = new TQORQuery(nullptr);
    try {
        query->FreeNotification(this);
        query->SetDatabase(FDatabase);
        query->SetTransaction(Transaction);
        query->SQL()->SetText(SQL);
    } catch (...) {
        FreeQuietly(query);
        throw;
    }
    FInUse.Add(query);
    return query;
}

void TCacheQueries::ReleaseQuery(TQORQuery* Query)
{
    TOptionalLock lock(FLock);
    if (!Query || FInUse.Remove(Query) < 0) return;
    const std::string key = PooledQueryKey(Query->SQL()->Text());
    int index = 0;
    if (!FIdle || FIdle->Find(key, index)) {
        // Another statement of this text is already idle: one is enough.
        FreeOwnQuery(Query);
        return;
    }
    FIdle->Add(key, Query);
}

void TCacheQueries::FreeAll()
{
    TOptionalLock lock(FLock);
    while (FInUse.Count() > 0) {
        TQORQuery* query = FInUse.Last();
        FInUse.Delete(FInUse.Count() - 1);
        FreeOwnQuery(query);
    }
}

// Frees a statement that is in neither list any more; its destruction notice is ignored.
void TCacheQueries::FreeOwnQuery(TQORQuery* Query)
{
    const bool wasFreeing = FFreeing;
    FFreeing = true;
    FreeQuietly(Query);
    FFreeing = wasFreeing;
}

void TCacheQueries::FreeIdle()
{
    // The list frees its statements with itself.
    TObjStringList* idle = FIdle;
    FIdle = nullptr;
    if (idle) FreeQuietly(idle);
}

void TCacheQueries::Notification(TComponent* AComponent, TOperation Operation)
{
    if (Operation == opRemove) {
        if (auto* query = dynamic_cast<TQORQuery*>(AComponent)) {
            TOptionalLock lock(FLock);
            if (!FFreeing) Forget(query);
        }
    }
    TComponent::Notification(AComponent, Operation);
}

// A statement of this pool destroyed by someone else leaves both lists. Its idle entry is found by
// its text and removed only when it holds this very statement, so that the idle statement of a
// duplicate stays.
void TCacheQueries::Forget(TQORQuery* Query)
{
    FInUse.Remove(Query);
    if (!FIdle) return;
    int index = 0;
    if (FIdle->Find(PooledQueryKey(Query->SQL()->Text()), index) && FIdle->GetObject(index) == Query) {
        FIdle->DeleteByIndex(index);
        return;
    }
    // Its text was changed while it was idle: look for it by the statement itself.
    for (index = 0; index < FIdle->Count(); ++index) {
        if (FIdle->GetObject(index) == Query) {
            FIdle->DeleteByIndex(index);
            return;
        }
    }
}

// =============================================================================================
// TCacheList

TCacheList::TCacheList() : TComponent(nullptr) {}

TCacheList::~TCacheList()
{
    // Normally emptied in BeforeDestruction; here only for a list deleted without Free.
    for (TCacheQueries* pool : FPools) FreeQuietly(pool);
}

void TCacheList::BeforeDestruction()
{
    Destroying();
    {
        TCriticalSectionGuard guard(FLock);
        while (FPools.Count() > 0) {
            TCacheQueries* pool = FPools.Last();
            FPools.Delete(FPools.Count() - 1);
            FreeQuietly(pool);
        }
    }
    TComponent::BeforeDestruction();
}

TQORQuery* TCacheList::GetQuery(TQORTransaction* Transaction, const std::string& SQL)
{
    if (!Transaction || !Transaction->DefaultDatabase()) return nullptr;
    TCriticalSectionGuard guard(FLock);
    return GetCacheQueries(Transaction->DefaultDatabase())->GetQuery(Transaction, SQL);
}

void TCacheList::ReleaseQuery(TQORQuery* Query)
{
    if (!Query) return;
    TCriticalSectionGuard guard(FLock);
    if (TQORDatabase* database = Query->Database()) GetCacheQueries(database)->ReleaseQuery(Query);
}

TCacheQueries* TCacheList::GetCacheQueries(TQORDatabase* Database)
{
    TCriticalSectionGuard guard(FLock);
    for (TCacheQueries* pool : FPools)
        if (pool->Database() == Database) return pool;
    auto* pool = new TCacheQueries(Database, &FLock);
    FPools.Add(pool);
    // The pool goes with its connection.
    Database->FreeNotification(this);
    return pool;
}

void TCacheList::FreeDatabaseQueries(TQORDatabase* Database)
{
    TCriticalSectionGuard guard(FLock);
    for (int index = FPools.Count() - 1; index >= 0; --index) {
        TCacheQueries* pool = FPools[index];
        if (pool->Database() != Database) continue;
        FPools.Delete(index);
        FreeQuietly(pool);
    }
    RemoveFreeNotification(Database);
}

int TCacheList::Count()
{
    TCriticalSectionGuard guard(FLock);
    return FPools.Count();
}

TCacheQueries* TCacheList::Items(int Index)
{
    TCriticalSectionGuard guard(FLock);
    return FPools[Index];
}

void TCacheList::Notification(TComponent* AComponent, TOperation Operation)
{
    if (Operation == opRemove)
        if (auto* database = dynamic_cast<TQORDatabase*>(AComponent)) FreeDatabaseQueries(database);
    TComponent::Notification(AComponent, Operation);
}

// =============================================================================================
// Taking and giving back

TCacheList* CacheList() { return CacheListUnit().List(); }

TQORQuery* AcquirePooledQuery(TQORTransaction* Transaction, const std::string& SQL)
{
    if (!Transaction || !Transaction->DefaultDatabase()) return nullptr;
    TCacheList* list = CacheList();
    if (!list) return nullptr;
    TQORQuery* query = list->GetQuery(Transaction, SQL);
    if (query && query->Open()) {
        try {
            query->Close();
        } catch (...) {
            // Closing leaves the cursor marked closed even when the server refused.
            ReleasePooledQuery(query);
            throw;
        }
    }
    return query;
}

void ReleasePooledQuery(TQORQuery* Query)
{
    if (!Query || !Query->Database()) return;
    if (TCacheList* list = CacheList()) list->ReleaseQuery(Query);
}
