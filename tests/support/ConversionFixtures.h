// A Tamsk database and a Vorn database on the test server, built from the fixture scripts, for the
// converter's tests: the schemas of tests/fixtures/tamsk_schema.sql and vorn_schema.sql, and, unless
// asked for bare schemas, the sample Tamsk rows (tamsk_sample.sql, then tamsk_sample_*.sql in name
// order) and the rows a Vorn database holds before a run (vorn_precreated.sql, vorn_precreated_*.sql). Both files are dropped when the object goes, which
// needs every other connection to them closed first.
#pragma once

#include <string>

#include "TestServer.h"

// Runs a script written in UTF-8 with its texts in code page 1251, as the converter's databases
// hold them (the script's statements run on a connection without a character set, so their bytes
// reach the WIN1251 columns as they stand). All statements run in one transaction: a script either
// creates tables or fills them, never both.
void Execute1251(TestDatabase& Database, const std::string& Script);
// The same for tests/fixtures/<FileName>.
void ExecuteFixture1251(TestDatabase& Database, const std::string& FileName);

// Makes Database refuse each insert into Table whose new row meets Condition (on NEW, e.g.
// "NEW.ID_STAFF = 5007") with an exception of the message Message (plain ASCII).
void RefuseInserts(TestDatabase& Database, const std::string& Table, const std::string& Condition,
                   const std::string& Message);

class TConversionDatabases {
public:
    enum TContent { cdSchemasOnly, cdWithRows };

    // Creates both databases (WIN1251, dialect 3) and runs the scripts Content asks for. Fails
    // with the server's message and the statement when a script is refused.
    explicit TConversionDatabases(TContent Content = cdWithRows);
    TConversionDatabases(const TConversionDatabases&) = delete;
    TConversionDatabases& operator=(const TConversionDatabases&) = delete;

    TestDatabase& Tamsk() { return FTamsk; }
    TestDatabase& Vorn() { return FVorn; }

private:
    TestDatabase FTamsk;
    TestDatabase FVorn;
};
