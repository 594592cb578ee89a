// The conversion run's pattern, additional-data reference, settings and holiday steps on a test
// database pair: the Vorn rows they leave, their commit points, the key maps they keep open, the
// leap day moved into a year without one, and a bad ADDINFO failing the run.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ConversionStepRun.h"

namespace {

using TRows = std::vector<std::string>;

// The pair: Tamsk holds only the rows of these steps' own fixtures, Vorn the rows it holds before
// a run.
std::unique_ptr<TConversionDatabases> PatternPair()
{
    auto pair = std::make_unique<TConversionDatabases>(TConversionDatabases::cdSchemasOnly);
    ExecuteFixture1251(pair->Tamsk(), "tamsk_sample_patterns.sql");
    ExecuteFixture1251(pair->Vorn(), "vorn_precreated.sql");
    ExecuteFixture1251(pair->Vorn(), "vorn_precreated_patterns.sql");
    return pair;
}

std::function<TDateTime()> FixedClock(int Year, int Month, int Day)
{
    return [=] { return EncodeDate(Year, Month, Day) + EncodeTime(9, 15, 0, 0); };
}

void RunStepsTenToThirteen(TConvMainFM& Form)
{
    Form.CopyPatterns();
    Form.CopyAdditionalRefs();
    Form.CopySettings();
    Form.CopyHolidays();
}

}  // namespace

TEST(ConvPatternSteps, CopyPatternsReferencesSettingsAndHolidaysWithNewKeys)
{
    auto pair = PatternPair();
    TConversionStepRun run(*pair);
    run.Form().Clock = FixedClock(2005, 6, 15);
    RunStepsTenToThirteen(run.Form());
    EXPECT_EQ(7, run.CommitPoints());  // commit points 6 to 12
    run.Commit();

    // Picture constants from 1; pattern 1 stays; the top node is passed over, the others numbered
    // in N_LEFT order from 2.
    EXPECT_EQ((TRows{"1|Герб|2|\x01\x02", "2|Фон|3|null"}),
              run.VornRows("select ID_PATTERN_PIC_CONST, DISPLAY_NAME, TYPE_PIC, cast(PIC_CONST as varchar(10) character set "
                           "octets) from PATTERN_PIC_CONST order by 1"));
    EXPECT_EQ((TRows{"1|0|Base pattern", "2|0|Пропуск Б", "3|0|Пропуск А"}),
              run.VornRows("select ID_REF, TYPE_STAFF, DISPLAY_NAME from PATTERN_REF order by 1"));

    // Elements continue above pattern 1's; the two dropped elements take no key; a picture that
    // is a copied constant gets its new key, any other 0.
    EXPECT_EQ((TRows{"1|1|1|0|0", "2|1|3|0|0", "3|2|1|0|2", "4|2|3|0|0", "5|2|2|0|0", "6|2|1|1|0", "7|3|1|0|1"}),
              run.VornRows("select ID_PATTERN_ELM, PATTERN_ID, TYPE_ELM, PATTERN_PIC_SPEC_ID, PATTERN_PIC_ID "
                           "from PATTERN_ELM order by 1"));

    // The translations of element data, each row: Tamsk (element type, data type, data), then
    // what Vorn keeps (key, element, data type, data).
    struct TDataCase {
        const char* Source;
        const char* Stored;
    };
    const TDataCase translations[] = {
        {"kept of pattern 1", "1|1|30|F_NAME"},
        {"kept of pattern 1", "2|2|8|1"},
        {"1, 30, F_NCARD", "3|3|30|F_IDENTIFIER"},
        {"1, 34, text", "4|3|43|Надпись"},
        {"3, 8, 1", "5|4|8|0"},
        {"3, 8, 2", "6|4|8|1"},
        {"3, 8, 3", "7|4|8|3"},
        {"3, 35, F_NCARD", "8|4|44|F_NCARD"},
        {"2, 8, 1", "9|5|8|1"},
        {"1, 29, F_NCARD", "10|6|29|F_NCARD"},
        {"1, 30, F_NAME_GROUP", "11|7|30|F_NAME_GROUP"},
    };
    const TRows data = run.VornRows(
        "select ID_PATTERN_ELM_DATA, PATTERN_ELM_ID, DATA_TYPE, DATA from PATTERN_ELM_DATA order by 1");
    ASSERT_EQ(std::size(translations), data.size());
    for (size_t i = 0; i < data.size(); ++i) EXPECT_EQ(translations[i].Stored, data[i]) << translations[i].Source;

    // Additional data: above the 57 held before, staff first in ADDINFO text order, then guests.
    EXPECT_EQ((TRows{"58|Табельный номер|Номер в табеле|0|0|10", "59|Отдел||0|0|9", "60|Организация|Откуда гость|0|1|1"}),
              run.VornRows("select ID_REF, DISPLAY_NAME, DESCRIPTION, TYPE_DATA, TYPE_STAFF, NPP from STAFF_INFO_REF "
                           "order by 1"));

    // Settings of other types stay; the copied ones continue above them.
    EXPECT_EQ((TRows{"2|2|Setting of another type", "1000|3|Setting of a third type", "1001|1|Первая настройка",
                     "1002|1|Вторая настройка"}),
              run.VornRows("select ID_PREF, TYPE_PREF, DATA from PREFERENCE order by 1"));

    // Holidays in day order, moved into 2005 with their time of day; the leap day on 28 February.
    EXPECT_EQ((TRows{"1|Первомай|2005-05-01 00:00:00.0000|1|2|1899-12-30 00:00:00.0000",
                     "2|Високосный день|2005-02-28 12:00:00.0000|0|1|1899-12-30 00:00:00.0000",
                     "3|Рождество|2005-01-07 10:30:00.0000|2|null|1899-12-30 00:00:00.0000"}),
              run.VornRows("select ID_HOLIDAYS, DISPLAY_NAME, cast(DAY_HOLIDAY as varchar(30)), TYPE_HOLIDAY, "
                           "PREF_TYPE_HOLIDAY, cast(SAT_SAN_DAY_ISWORK as varchar(30)) from HOLIDAYS order by 1"));

    // The additional-data key maps stay open for the staff step, ordered by the Tamsk reference.
    TConvMainFM& form = run.Form();
    struct TKeyMapCase {
        TClientDataSet* Chain;
        const char* Index;
        int TamskKey;
        int VornKey;
    };
    for (const TKeyMapCase& c : {TKeyMapCase{form.StaffAddCDS, "STAFF_ADD_IND", 1011, 59},
                                 TKeyMapCase{form.GuestAddCDS, "Guest_ADD_IND", 1012, 60}}) {
        SCOPED_TRACE(c.Index);
        ASSERT_TRUE(c.Chain->Active());
        EXPECT_EQ(c.Index, c.Chain->IndexName());
        ASSERT_TRUE(c.Chain->FindKey({c.TamskKey}));
        EXPECT_EQ(c.VornKey, c.Chain->FieldByName("ID_Vorn")->AsInteger());
    }
    for (TClientDataSet* closed : {form.TempCDS, form.Temp2CDS, form.Temp3CDS, form.TempVornCDS, form.TempVorn2CDS,
                                   form.TempVorn3CDS, form.PicConstCDS, form.PicConstVornCDS, form.StaffAddVornCDS,
                                   form.GuestAddVornCDS})
        EXPECT_FALSE(closed->Active()) << closed->Name();
}

// A 29 February moved into a year without one falls on 28 February, time of day kept; into a
// leap year it stays the 29th. The holiday step alone, run once per year on the same pair.
TEST(ConvPatternSteps, LeapDayHolidayFallsOnTheLastDayOfFebruary)
{
    auto pair = PatternPair();
    struct TYearCase {
        int Year;
        const char* LeapDay;
    };
    for (const TYearCase& c : {TYearCase{2023, "2023-02-28 12:00:00.0000"}, TYearCase{2024, "2024-02-29 12:00:00.0000"},
                               TYearCase{2100, "2100-02-28 12:00:00.0000"}}) {
        SCOPED_TRACE(c.Year);
        TConversionStepRun run(*pair);
        run.Form().Clock = FixedClock(c.Year, 12, 31);
        run.Form().CopyHolidays();
        EXPECT_EQ(1, run.CommitPoints());
        run.Commit();
        EXPECT_EQ(c.LeapDay, run.VornValue("select cast(DAY_HOLIDAY as varchar(30)) from HOLIDAYS where ID_HOLIDAYS = 2"));
        EXPECT_EQ(std::to_string(c.Year) + "-05-01 00:00:00.0000",
                  run.VornValue("select cast(DAY_HOLIDAY as varchar(30)) from HOLIDAYS where ID_HOLIDAYS = 1"));
    }
}

// Texts come as stored, trailing blanks included: only the exact text "F_NAME_GROUP_ACC" drops an
// element, so one whose data is 'F_NAME_GROUP_ACC ' is copied with its blank; a pattern's name
// keeps its blank too.
TEST(ConvPatternSteps, TextsKeepTheirTrailingBlanks)
{
    auto pair = PatternPair();
    Execute1251(pair->Tamsk(), "INSERT INTO PATTERN_ELM VALUES (1008, 1001, 1, 0, 0);\n"
                               "INSERT INTO PATTERN_ELM_DATA VALUES (1013, 1008, 30, 'F_NAME_GROUP_ACC ');\n"
                               "UPDATE REFERENCE SET DISPLAY_NAME = 'Пропуск А ' WHERE ID_REF = 1001;\n");
    TConversionStepRun run(*pair);
    run.Form().CopyPatterns();
    run.Commit();
    EXPECT_EQ((TRows{"3|Пропуск А |"}), run.VornRows("select ID_REF, DISPLAY_NAME || '|' from PATTERN_REF where ID_REF = 3"));
    EXPECT_EQ((TRows{"8|3|30|F_NAME_GROUP_ACC |"}),
              run.VornRows("select e.ID_PATTERN_ELM, e.PATTERN_ID, d.DATA_TYPE, d.DATA || '|' from PATTERN_ELM_DATA d "
                           "join PATTERN_ELM e on e.ID_PATTERN_ELM = d.PATTERN_ELM_ID "
                           "where d.DATA starting with 'F_NAME_GROUP_ACC'"));
}

// A Tamsk holiday without a date is stored without one, not on a day made up from a null.
TEST(ConvPatternSteps, AHolidayWithoutADateIsStoredWithoutOne)
{
    auto pair = PatternPair();
    Execute1251(pair->Tamsk(), "INSERT INTO HOLIDAYS VALUES (1003, 'Без даты', NULL, 1, 0);");
    TConversionStepRun run(*pair);
    run.Form().Clock = FixedClock(2005, 6, 15);
    run.Form().CopyHolidays();
    run.Commit();
    EXPECT_EQ((TRows{"Без даты|null|1", "Первомай|2005-05-01 00:00:00.0000|1"}),
              run.VornRows("select DISPLAY_NAME, cast(DAY_HOLIDAY as varchar(30)), TYPE_HOLIDAY from HOLIDAYS "
                           "where TYPE_HOLIDAY = 1 order by ID_HOLIDAYS"));
}

// An ADDINFO that is not an integer fails the run at the additional-data step: rolled back to
// commit point 7, the picture constants stay, the patterns of step 10 and the deletion of the
// additional-data references are undone.
TEST(ConvPatternSteps, AddInfoThatIsNoIntegerFailsBackToThePictureConstants)
{
    auto pair = PatternPair();
    Execute1251(pair->Tamsk(), "INSERT INTO REFERENCE VALUES (1013, 5, 1016, 1017, 'Без номера', '', 1, '1a');");
    TConversionStepRun run(*pair);
    run.Form().CopyPatterns();
    const EConvertError error = CaptureError<EConvertError>([&] { run.Form().CopyAdditionalRefs(); });
    EXPECT_EQ("'1a' is not a valid integer value", error.Message());
    EXPECT_EQ(2, run.CommitPoints());
    run.Rollback();

    EXPECT_EQ((TRows{"1", "2"}), run.VornRows("select ID_PATTERN_PIC_CONST from PATTERN_PIC_CONST order by 1"));
    EXPECT_EQ((TRows{"1"}), run.VornRows("select ID_REF from PATTERN_REF order by 1"));
    EXPECT_EQ((TRows{"1", "2"}), run.VornRows("select ID_PATTERN_ELM from PATTERN_ELM order by 1"));
    EXPECT_EQ((TRows{"1", "2", "57"}), run.VornRows("select ID_REF from STAFF_INFO_REF order by 1"));
}

// Empty source tables and an empty Vorn database: every step runs, reaches its commit points and
// writes nothing; the key maps are open and empty.
TEST(ConvPatternSteps, EmptyTablesCopyNothing)
{
    TConversionDatabases pair(TConversionDatabases::cdSchemasOnly);
    TConversionStepRun run(pair);
    RunStepsTenToThirteen(run.Form());
    EXPECT_EQ(7, run.CommitPoints());
    run.Commit();
    for (const char* table : {"PATTERN_PIC_CONST", "PATTERN_REF", "PATTERN_ELM", "PATTERN_ELM_DATA", "STAFF_INFO_REF",
                              "PREFERENCE", "HOLIDAYS"})
        EXPECT_EQ("0", run.VornValue(std::string("select count(*) from ") + table)) << table;
    EXPECT_TRUE(run.Form().StaffAddCDS->Active());
    EXPECT_EQ(0, run.Form().StaffAddCDS->RecordCount());
    EXPECT_TRUE(run.Form().GuestAddCDS->Active());
}

// Whole runs on the fixture pair (every step's rows): a leap-day holiday in a year without one no
// longer fails the run, and an ADDINFO that is no integer ends it with the conversion error, the
// patterns lost back to commit point 7.
TEST(ConvPatternSteps, WholeRunsOnTheFixturePair)
{
    const std::string failure = "Ошибка при конвертировании БД Morvek-Tamsk:\r\r";
    {
        TConversionDatabases pair;
        EXPECT_EQ((TRows{"Успешное завершение конвертирования БД"}), RunConversion(pair, FixedClock(2023, 3, 1)));
        EXPECT_EQ((TRows{"2023-02-28 12:00:00.0000"}),
                  ReadRows(pair.Vorn(), "select cast(DAY_HOLIDAY as varchar(30)) from HOLIDAYS h where DISPLAY_NAME = "
                                     "'Високосный день'"));
        EXPECT_EQ((TRows{"1", "2", "3"}), ReadRows(pair.Vorn(), "select ID_REF from PATTERN_REF where ID_REF <= 3 order by 1"));
        // The days of the references the run deleted went with them.
        EXPECT_EQ((TRows{}), ReadRows(pair.Vorn(), "select ID_GR_WORK_DAYS from GR_WORK_DAYS d where d.ID_GR_WORK_DAYS between "
                                                "1003 and 1042 and not exists (select 1 from GR_WORK_REFERENCE r where "
                                                "r.ID_GR_WORK_REFERENCE = d.REFERENCE_GR_WORK_ID and r.REFTYPE < 3)"));
    }
    {
        TConversionDatabases pair;
        Execute1251(pair.Tamsk(), "INSERT INTO REFERENCE VALUES (1013, 5, 1016, 1017, 'Без номера', '', 1, '1a');");
        EXPECT_EQ((TRows{failure + "'1a' is not a valid integer value"}), RunConversion(pair, FixedClock(2023, 3, 1)));
        EXPECT_EQ((TRows{"1"}), ReadRows(pair.Vorn(), "select ID_REF from PATTERN_REF order by 1"));
        EXPECT_EQ("3", ReadRows(pair.Vorn(), "select count(*) from PATTERN_PIC_CONST").front());
        EXPECT_EQ("0", ReadRows(pair.Vorn(), "select count(*) from HOLIDAYS where ID_HOLIDAYS > 1").front());
    }
}
