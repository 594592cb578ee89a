/*
 * Creates throw-away Firebird databases through the C client API and runs SQL scripts on them. The
 * constructor takes the server settings from TestServer(), creates the database and keeps its
 * handle, which the execute methods and the destructor share. Scripts go through SplitScript first
 * and are sent one statement at a time. A failing API call becomes a std::runtime_error carrying
 * the status text, except in the destructor.
 */
#include "TestServer.h"

#include <ibase.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "SqlScript.h"
#include "TestHelpers.h"

namespace {

std::string EnvOrEmpty(const char* name)
{
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    const char* value = std::getenv(name);
    return value ? value : "";
}

[[noreturn]] void FailWithStatus(const std::string& what, const ISC_STATUS* status)
{
    throw std::runtime_error(what + ": " + StatusText(status));
}

}  // namespace

const TestServerConfig& TestServer()
{
    // The environment is read once, at the first call; later changes to the variables have no
    // effect in this process.
    static TestServerConfig config{EnvOrEmpty("QOR_TEST_SERVER"), EnvOrEmpty("QOR_TEST_USER"),
                                   EnvOrEmpty("QOR_TEST_PASSWORD"), EnvOrEmpty("QOR_TEST_DBDIR")};
    if (config.Server.empty() || config.DatabaseDir.empty()) {
        // A failure a suite's set-up raised would only mark its tests skipped: end the test as
        // failed, saying what to do.
        std::fputs("FAILED: this test needs the private Firebird test server, but QOR_TEST_SERVER, "
                   "QOR_TEST_USER, QOR_TEST_PASSWORD and QOR_TEST_DBDIR are unset. Run the tests with "
                   "scripts/test (scripts/test -R Pattern for some of them), or start a server with "
                   "scripts/fbserver and source its env file first (see README.md).\n",
                   stderr);
        // _Exit runs no destructors or exit handlers and need not flush streams, so the message is
        // flushed first.
        std::fflush(stderr);
        std::_Exit(1);
    }
    return config;
}

std::string ReadFixture(const std::string& fileName)
{
    // Binary mode keeps the fixture's bytes and line ends as they are on disk.
    std::ifstream in(std::string(QOR_FIXTURE_DIR) + "/" + fileName, std::ios::binary);
    if (!in) throw std::runtime_error("fixture not found: " + fileName);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TestDatabase::TestDatabase(const std::string& name, const std::string& charset, int dialect)
    : FDialect(dialect)
{
    // The process number keeps parallel test processes apart and the counter keeps databases
    // within one process apart: the name "orders" in process 4711 gives orders_4711_0.fdb, then
    // orders_4711_1.fdb if the next one has the same name.
    static std::atomic<int> counter{0};
    const TestServerConfig& server = TestServer();
    FFilePath = server.DatabaseDir + "/" + name + "_" + std::to_string(getpid()) + "_" +
                std::to_string(counter++) + ".fdb";
    FConnectString = server.Server + ":" + FFilePath;
    std::string create = "CREATE DATABASE '" + FConnectString + "' USER '" + server.User + "' PASSWORD '" +
                         server.Password + "' PAGE_SIZE 8192 DEFAULT CHARACTER SET " + charset;
    ISC_STATUS_ARRAY status{};
    // Both handles start at zero because CREATE DATABASE runs without an attachment; on success
    // the call fills db with the new one. If it fails, the constructor throws and the destructor
    // never runs.
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    if (isc_dsql_execute_immediate(status, &db, &tr, 0, create.c_str(), static_cast<unsigned short>(dialect),
                                   nullptr)) {
        FailWithStatus("create database " + FFilePath, status);
    }
    FHandle = db;
}

TestDatabase::~TestDatabase()
{
    ISC_STATUS_ARRAY status{};
    isc_db_handle db = FHandle;
    if (db) isc_drop_database(status, &db);
}

void TestDatabase::Execute(const std::string& script)
{
    isc_db_handle db = FHandle;
    for (const std::string& statement : SplitScript(script)) {
        ISC_STATUS_ARRAY status{};
        isc_tr_handle tr = 0;
        if (isc_start_transaction(status, &tr, 1, &db, 0, nullptr)) FailWithStatus("start transaction", status);
        if (isc_dsql_execute_immediate(status, &db, &tr, 0, statement.c_str(),
                                       static_cast<unsigned short>(FDialect), nullptr)) {
            // The rollback writes to a status vector of its own, so the statement's error is still
            // there to report. Statements before this one stay committed.
            ISC_STATUS_ARRAY ignored{};
            isc_rollback_transaction(ignored, &tr);
            FailWithStatus("execute: " + statement, status);
        }
        if (isc_commit_transaction(status, &tr)) FailWithStatus("commit: " + statement, status);
    }
}

void TestDatabase::ExecuteInOneTransaction(const std::string& script)
{
    isc_db_handle db = FHandle;
    ISC_STATUS_ARRAY status{};
    isc_tr_handle tr = 0;
    if (isc_start_transaction(status, &tr, 1, &db, 0, nullptr)) FailWithStatus("start transaction", status);
    for (const std::string& statement : SplitScript(script)) {
        if (isc_dsql_execute_immediate(status, &db, &tr, 0, statement.c_str(),
                                       static_cast<unsigned short>(FDialect), nullptr)) {
            // Rolling back here undoes the earlier statements of the script too, unlike in
            // Execute.
            ISC_STATUS_ARRAY ignored{};
            isc_rollback_transaction(ignored, &tr);
            FailWithStatus("execute: " + statement, status);
        }
    }
    if (isc_commit_transaction(status, &tr)) FailWithStatus("commit", status);
}

void TestDatabase::ExecuteFixture(const std::string& fileName) { Execute(ReadFixture(fileName)); }
