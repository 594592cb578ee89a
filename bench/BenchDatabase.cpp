/*
 * Creates a scratch Firebird database per object, fills it through the plain client API and opens
 * library connections to it for benchmarks. The server's location and credentials come from the
 * environment and are read once. A BenchDatabase creates its file and holds the attachment that
 * its Execute methods run on, while NewConnection opens a second, separate attachment through the
 * library. BenchConnection puts these in order: schema first, then connection, then an unstarted
 * transaction. FetchRowsEnvironment adds a filled table on top of that. Client API failures in
 * setup become std::runtime_error through CheckClientCall.
 */
#include "BenchDatabase.h"

#include "QORDatabase.h"
#include "pQORDataSet.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace {

std::string EnvOrEmpty(const char* name)
{
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

const BenchServer& TheBenchServer()
{
    // Initialised on the first call only, so later changes to the environment go unnoticed. The
    // check below runs on every call.
    static const BenchServer server{EnvOrEmpty("QOR_TEST_SERVER"), EnvOrEmpty("QOR_TEST_USER"),
                                    EnvOrEmpty("QOR_TEST_PASSWORD"), EnvOrEmpty("QOR_TEST_DBDIR")};
    if (server.Server.empty() || server.DatabaseDir.empty())
        throw std::runtime_error("The benchmark needs the private Firebird server: QOR_TEST_SERVER, QOR_TEST_USER, "
                                 "QOR_TEST_PASSWORD and QOR_TEST_DBDIR are unset. Run it with scripts/bench.");
    return server;
}

void CheckClientCall(ISC_STATUS Result, const std::string& What, const ISC_STATUS* Status)
{
    if (!Result)
        return;
    std::string text = What + ": ";
    const ISC_STATUS* cursor = Status;
    char line[1024];
    // Each fb_interpret call writes one message and moves cursor to the next cluster; it returns 0
    // at the end of the vector. Two messages give "What: first; second; ".
    while (fb_interpret(line, sizeof line, &cursor) > 0) {
        text += line;
        text += "; ";
    }
    throw std::runtime_error(text);
}

BenchDatabase::BenchDatabase(const std::string& Stem)
{
    // The process id keeps concurrent runs apart and the counter keeps objects of one process
    // apart: process 412 makes bench_412_0.fdb, then bench_412_1.fdb.
    static int made = 0;
    const BenchServer& server = TheBenchServer();
    const std::string file =
        server.DatabaseDir + "/" + Stem + "_" + std::to_string(getpid()) + "_" + std::to_string(made++) + ".fdb";
    FFilePath = file;
    FConnectString = server.Server + ":" + file;
    const std::string create = "CREATE DATABASE '" + FConnectString + "' USER '" + server.User + "' PASSWORD '" +
                               server.Password + "' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1251";
    ISC_STATUS_ARRAY status{};
    isc_tr_handle transaction = 0;
    // CREATE DATABASE runs with both handles zero; on success the client stores the new attachment
    // in FHandle.
    CheckClientCall(isc_dsql_execute_immediate(status, &FHandle, &transaction, 0, create.c_str(), 3, nullptr),
                    "create database " + file, status);
}

BenchDatabase::~BenchDatabase()
{
    ISC_STATUS_ARRAY status{};
    if (FHandle)
        isc_drop_database(status, &FHandle);
}

void BenchDatabase::Execute(const std::vector<std::string>& Statements)
{
    for (const std::string& statement : Statements) {
        ISC_STATUS_ARRAY status{};
        isc_tr_handle transaction = 0;
        CheckClientCall(isc_start_transaction(status, &transaction, 1, &FHandle, 0, nullptr), "start transaction",
                        status);
        if (isc_dsql_execute_immediate(status, &FHandle, &transaction, 0, statement.c_str(), 3, nullptr)) {
            // The rollback gets its own vector, because reusing status would overwrite the
            // statement's error before it is reported. Passing 1 then forces the throw, which ends
            // the loop; statements already committed stay.
            ISC_STATUS_ARRAY ignored{};
            isc_rollback_transaction(ignored, &transaction);
            CheckClientCall(1, statement, status);
        }
        CheckClientCall(isc_commit_transaction(status, &transaction), "commit: " + statement, status);
    }
}

void BenchDatabase::ExecuteInOneTransaction(const std::vector<std::string>& Statements)
{
    ISC_STATUS_ARRAY status{};
    isc_tr_handle transaction = 0;
    CheckClientCall(isc_start_transaction(status, &transaction, 1, &FHandle, 0, nullptr), "start transaction", status);
    // The first failure rolls back the statements before it as well, so either the whole list
    // takes effect or none of it.
    for (const std::string& statement : Statements)
        if (isc_dsql_execute_immediate(status, &FHandle, &transaction, 0, statement.c_str(), 3, nullptr)) {
            ISC_STATUS_ARRAY ignored{};
            isc_rollback_transaction(ignored, &transaction);
            CheckClientCall(1, statement, status);
        }
    CheckClientCall(isc_commit_transaction(status, &transaction), "commit", status);
}

TObjectPtr<TQORDatabase> NewConnection(const BenchDatabase& Database)
{
    TObjectPtr<TQORDatabase> connection(new TQORDatabase(nullptr));
    connection->SetDBName(Database.ConnectString());
    connection->SetSQLDialect(3);
    connection->ConnectParams()->SetUserName(TheBenchServer().User);
    connection->ConnectParams()->SetPassword(TheBenchServer().Password);
    connection->ConnectParams()->SetCharSet("WIN1251");
    connection->Connect();
    return connection;
}

BenchConnection::BenchConnection(const std::vector<std::string>& Schema, std::initializer_list<const char*> TransactionParams)
{
    // The schema is committed before the library connects. Members are destroyed in reverse order
    // of declaration, so the transaction and connection go before Database drops its file.
    Database.Execute(Schema);
    Connection = NewConnection(Database);
    Transaction.reset(new TQORTransaction(nullptr));
    Transaction->SetDefaultDatabase(Connection.get());
    for (const char* line : TransactionParams)
        Transaction->TRParams()->Add(line);
}

std::string FillBenchRows(const std::string& Table, int Rows)
{
    return "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN\n"
           "  WHILE (I < " + std::to_string(Rows) + ") DO BEGIN\n"
           "    INSERT INTO " + Table + " VALUES (:I, 'Customer number ' || :I, :I * 1.25,\n"
           "      DATEADD(:I SECOND TO TIMESTAMP '2020-01-01 00:00:00'));\n"
           "    I = I + 1;\n"
           "  END\n"
           "END";
}

std::vector<std::string> FetchRowsSchema(int Rows)
{
    // Two separate statements, since the table must be committed before a block that inserts into
    // it can be compiled; Execute commits after each one.
    return {"CREATE TABLE FETCH_ROWS (ID INTEGER, NAME VARCHAR(40), AMOUNT NUMERIC(15,2), STAMP TIMESTAMP)",
            FillBenchRows("FETCH_ROWS", Rows)};
}

FetchRowsEnvironment::FetchRowsEnvironment(int Rows)
    : BenchConnection(FetchRowsSchema(Rows), {"read", "nowait", "rec_version", "read_committed"})
{
}

TObjectPtr<TpQORDataSet> FetchRowsEnvironment::CachedDataSet() const
{
    TObjectPtr<TpQORDataSet> dataSet(new TpQORDataSet(nullptr));
    // The dataset is given plain pointers to objects this environment owns, so the environment
    // must outlive it.
    dataSet->SetDatabase(Connection.get());
    dataSet->SetTransaction(Transaction.get());
    dataSet->SelectSQL()->SetText(Select);
    dataSet->Open();
    dataSet->FetchAll();
    return dataSet;
}
