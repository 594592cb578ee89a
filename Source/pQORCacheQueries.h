// Reusable internal statements: the library's own short statements (generator calls, single-row
// queries, metadata queries, provider updates) are prepared once per connection and text and then
// run again and again.
//
// One process-wide TCacheList holds one TCacheQueries pool per connection. A pool keeps at most
// one idle statement per SQL text (trimmed of characters 0 to 32 at both ends) and a list of the
// statements handed out; there is no limit on their number. Callers use a statement as:
//
//     TQORQuery* query = AcquirePooledQuery(transaction, sql);
//     try { ...set parameters, ExecQuery, read the row... } catch (...) { ReleasePooledQuery(query); throw; }
//     ReleasePooledQuery(query);
#pragma once

#include <string>

#include "Classes.h"
#include "Threads.h"

class TObjStringList;
class TQORDatabase;
class TQORQuery;
class TQORTransaction;

// The statements of one connection.
class TCacheQueries : public TComponent {
public:
    // Lock: the lock of the pool list that owns this pool, taken as well when a statement of the
    // pool is destroyed by someone else; null for a pool on its own.
    explicit TCacheQueries(TQORDatabase* Database, TCriticalSection* Lock = nullptr);
    ~TCacheQueries() override;

    TQORDatabase* Database() const { return FDatabase; }

    // A statement for SQL on Transaction, closed when it was left open. An idle statement of the
    // same text is taken when there is one; otherwise a new one is created on this pool's
    // connection. Statements keep their prepared state between uses.
    TQORQuery* GetQuery(TQORTransaction* Transaction, const std::string& SQL);
    // Takes back a statement handed out by this pool; others are ignored. When another statement
    // of the same text is already idle, the one given back is freed.
    void ReleaseQuery(TQORQuery* Query);
    // Frees every statement that is handed out.
    void FreeAll();

    int IdleCount() const;
    int InUseCount() const { return FInUse.Count(); }

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;
    void BeforeDestruction() override;

private:
    TQORQuery* TakeIdle(const std::string& Key, TQORTransaction* Transaction);
    TQORQuery* CreateQuery(TQORTransaction* Transaction, const std::string& SQL);
    void FreeOwnQuery(TQORQuery* Query);
    void Forget(TQORQuery* Query);
    void FreeIdle();

    TQORDatabase* FDatabase;
    TCriticalSection* FLock;
    TObjStringList* FIdle;  // key = trimmed SQL text, object = the idle statement (owned)
    TList<TQORQuery> FInUse;
    bool FFreeing = false;  // the pool frees its own statements: their notices are ignored
};

// The pools of all connections.
class TCacheList : public TComponent {
public:
    TCacheList();
    ~TCacheList() override;

    // A statement of the pool of Transaction's default database (see TCacheQueries::GetQuery).
    TQORQuery* GetQuery(TQORTransaction* Transaction, const std::string& SQL);
    // Gives Query back to the pool of its connection.
    void ReleaseQuery(TQORQuery* Query);
    // The pool of Database, created when it has none. The list frees it when the connection is
    // destroyed.
    TCacheQueries* GetCacheQueries(TQORDatabase* Database);
    // Frees the pool of Database with all its statements.
    void FreeDatabaseQueries(TQORDatabase* Database);

    int Count();
    TCacheQueries* Items(int Index);

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;
    void BeforeDestruction() override;

private:
    TCriticalSection FLock;
    TList<TCacheQueries> FPools;
};

// The process-wide pool list; null once the library has shut down.
TCacheList* CacheList();

// A statement for SQL on Transaction, ready and closed; null when Transaction is null or has no
// default database (or the library has shut down).
TQORQuery* AcquirePooledQuery(TQORTransaction* Transaction, const std::string& SQL);
// Gives a statement back to its pool; nothing for null or for a statement without a connection.
void ReleasePooledQuery(TQORQuery* Query);

// The key under which a pool keeps the statement of SQL: line breaks written as the statement's
// SQL lines hold them (CR LF), characters 0 to 32 removed at both ends.
std::string PooledQueryKey(const std::string& SQL);
