// Access to the private Firebird server that the test command starts, and throw-away databases on it.
#pragma once

#include <string>

struct TestServerConfig {
    std::string Server;    // "localhost/<port>"
    std::string User;
    std::string Password;
    std::string DatabaseDir;
};

// The server's address and credentials from the environment. Fails the current test with a message on
// how to run the tests when the variables are unset.
const TestServerConfig& TestServer();

// A fresh database file on the test server, dropped when the object goes.
class TestDatabase {
public:
    explicit TestDatabase(const std::string& name, const std::string& charset = "WIN1251", int dialect = 3);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // "localhost/<port>:<file>", as a connection's database name.
    const std::string& ConnectString() const { return FConnectString; }
    const std::string& FilePath() const { return FFilePath; }
    int Dialect() const { return FDialect; }

    // Runs a script of statements separated by ";" ("SET TERM" changes the terminator), each in its own
    // committed transaction.
    void Execute(const std::string& script);
    // Runs a script the same way, all its statements in one transaction committed at the end: far
    // faster for long scripts, but no statement may use a table an earlier one of the script creates.
    void ExecuteInOneTransaction(const std::string& script);
    // Runs tests/fixtures/<fileName>.
    void ExecuteFixture(const std::string& fileName);

private:
    std::string FFilePath;
    std::string FConnectString;
    int FDialect;
    unsigned FHandle = 0;
};

// The text of tests/fixtures/<fileName>.
std::string ReadFixture(const std::string& fileName);
