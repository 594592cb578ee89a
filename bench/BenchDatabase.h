// The throw-away database the benchmark runs on, on the private Firebird server that scripts/bench
// starts (QOR_TEST_SERVER, QOR_TEST_USER, QOR_TEST_PASSWORD, QOR_TEST_DBDIR), and the error check
// of client API calls.
#pragma once

#include <ibase.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "Components.h"
#include "QORDatabase.h"

class TpQORDataSet;

struct BenchServer {
    std::string Server;  // "localhost/<port>"
    std::string User;
    std::string Password;
    std::string DatabaseDir;
};

// The server named by the environment; throws with a hint to scripts/bench when it is not set.
const BenchServer& TheBenchServer();

// Throws std::runtime_error with What and the server's text when Result reports a failure.
void CheckClientCall(ISC_STATUS Result, const std::string& What, const ISC_STATUS* Status);

// A fresh database file (character set WIN1251, dialect 3), dropped when the object goes.
class BenchDatabase {
public:
    // Stem names the file: <stem>_<process id>_<number>.fdb in the server's folder.
    explicit BenchDatabase(const std::string& Stem = "bench");
    ~BenchDatabase();
    BenchDatabase(const BenchDatabase&) = delete;
    BenchDatabase& operator=(const BenchDatabase&) = delete;

    // "localhost/<port>:<file>"
    const std::string& ConnectString() const { return FConnectString; }
    // The file on the server's side.
    const std::string& FilePath() const { return FFilePath; }
    // The attachment the database was created on (no character set).
    isc_db_handle* Handle() { return &FHandle; }
    // Runs each statement in its own committed transaction.
    void Execute(const std::vector<std::string>& Statements);
    // Runs the statements in one transaction, committed at the end.
    void ExecuteInOneTransaction(const std::vector<std::string>& Statements);

private:
    std::string FFilePath;
    std::string FConnectString;
    isc_db_handle FHandle = 0;
};

// A library connection to Database (dialect 3, WIN1251, the server's credentials), connected.
TObjectPtr<TQORDatabase> NewConnection(const BenchDatabase& Database);

// What most benchmark programs share for a whole run: a fresh database holding Schema, one library
// connection to it and one transaction (not started) with the given parameter lines.
struct BenchConnection {
    BenchDatabase Database;
    TObjectPtr<TQORDatabase> Connection;
    TObjectPtr<TQORTransaction> Transaction;

    BenchConnection(const std::vector<std::string>& Schema, std::initializer_list<const char*> TransactionParams);
};

// The statement that fills Table (ID INTEGER, NAME VARCHAR(40), AMOUNT NUMERIC(15,2), STAMP
// TIMESTAMP) with Rows rows: ID i, NAME 'Customer number i', AMOUNT i * 1.25, STAMP 2020-01-01
// 00:00:00 plus i seconds.
std::string FillBenchRows(const std::string& Table, int Rows);

// The statements that make FETCH_ROWS of those four columns with Rows rows (FillBenchRows).
std::vector<std::string> FetchRowsSchema(int Rows);

// A fresh database holding FETCH_ROWS of Rows rows, a library connection to it and a read-only,
// read-committed transaction on that connection (not started).
struct FetchRowsEnvironment : BenchConnection {
    static constexpr const char* Select = "SELECT ID, NAME, AMOUNT, STAMP FROM FETCH_ROWS";

    explicit FetchRowsEnvironment(int Rows = 100000);

    // A dataset of Select on this connection and transaction (started by the caller) with every
    // row fetched into its cache.
    TObjectPtr<TpQORDataSet> CachedDataSet() const;
};
