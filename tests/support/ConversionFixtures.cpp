/*
 * Builds the test databases out of UTF-8 script files, each turned into code page 1251 and run in
 * one transaction. The constructor of the pair runs both schema scripts before the row scripts,
 * because the rows need their tables to be committed first. RefuseInserts changes a finished
 * database so that a test can provoke a failing insert.
 */
#include "ConversionFixtures.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "CodePage.h"

namespace {
// Stem.sql, then every Stem_*.sql in name order: each copy step's rows live in a file of their own.
void ExecuteFixtureSet(TestDatabase& Database, const std::string& Stem)
{
    ExecuteFixture1251(Database, Stem + ".sql");
    std::vector<std::string> parts;
    for (const auto& entry : std::filesystem::directory_iterator(QOR_FIXTURE_DIR)) {
        const std::string name = entry.path().filename().string();
        // The underscore keeps Stem.sql itself, which has already run, out of the list.
        if (name.starts_with(Stem + "_") && name.ends_with(".sql")) parts.push_back(name);
    }
    // A directory iterator gives no fixed order, so sorting makes the load order repeatable.
    std::sort(parts.begin(), parts.end());
    for (const std::string& part : parts) ExecuteFixture1251(Database, part);
}
}  // namespace

void Execute1251(TestDatabase& Database, const std::string& Script)
{
    Database.ExecuteInOneTransaction(Utf8ToAnsi(Script));
}

void ExecuteFixture1251(TestDatabase& Database, const std::string& FileName)
{
    Execute1251(Database, ReadFixture(FileName));
}

void RefuseInserts(TestDatabase& Database, const std::string& Table, const std::string& Condition,
                   const std::string& Message)
{
    // The trigger body holds semicolons, hence the switch to ^. Both names derive from Table, so a
    // second call for the same table would clash.
    Database.Execute("CREATE EXCEPTION E_REFUSED_" + Table + " '" + Message + "';\n"
                     "SET TERM ^;\n"
                     "CREATE TRIGGER REFUSE_" + Table + " FOR " + Table + " BEFORE INSERT AS BEGIN\n"
                     "  IF (" + Condition + ") THEN EXCEPTION E_REFUSED_" + Table + ";\n"
                     "END^\n"
                     "SET TERM ;^\n");
}

TConversionDatabases::TConversionDatabases(TContent Content) : FTamsk("tamsk"), FVorn("vorn")
{
    ExecuteFixture1251(FTamsk, "tamsk_schema.sql");
    ExecuteFixture1251(FVorn, "vorn_schema.sql");
    if (Content == cdWithRows) {
        ExecuteFixtureSet(FTamsk, "tamsk_sample");
        ExecuteFixtureSet(FVorn, "vorn_precreated");
    }
}
