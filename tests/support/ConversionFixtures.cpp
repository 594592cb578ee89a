#include "ConversionFixtures.h"

#include "CodePage.h"

void Execute1251(TestDatabase& Database, const std::string& Script)
{
    Database.ExecuteInOneTransaction(Utf8ToAnsi(Script));
}

void ExecuteFixture1251(TestDatabase& Database, const std::string& FileName)
{
    Execute1251(Database, ReadFixture(FileName));
}

TConversionDatabases::TConversionDatabases(TContent Content) : FTamsk("tamsk"), FVorn("vorn")
{
    ExecuteFixture1251(FTamsk, "tamsk_schema.sql");
    ExecuteFixture1251(FVorn, "vorn_schema.sql");
    if (Content == cdWithRows) {
        ExecuteFixture1251(FTamsk, "tamsk_sample.sql");
        ExecuteFixture1251(FVorn, "vorn_precreated.sql");
    }
}
