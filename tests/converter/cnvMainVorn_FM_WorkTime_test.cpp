// The conversion run's work-time and register steps on a test database pair: the references,
// intervals, days, graphs and register rows they leave in Vorn, their commit points, the graph
// map they keep open, and the failure of a sliding scheme with a bad start date.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ConversionStepRun.h"

namespace {

using TRows = std::vector<std::string>;

// Tamsk holds only the rows of the work-time fixture and an area root (GUID ending in 10A0) with
// one area below it (10A1), Vorn the rows it holds before a run with the days of its references 1
// to 42.
std::unique_ptr<TConversionDatabases> WorkTimePair()
{
    auto pair = std::make_unique<TConversionDatabases>(TConversionDatabases::cdSchemasOnly);
    ExecuteFixture1251(pair->Tamsk(), "tamsk_sample_worktime.sql");
    Execute1251(pair->Tamsk(),
                "INSERT INTO AREAS_TREE_UNC VALUES (1000, 1, 4, '0000000010A0BBBBCCCCDDDDEEEE10A0', 'Цех', 1);\n"
                "INSERT INTO AREAS_TREE_UNC VALUES (1001, 2, 3, '0000000010A1BBBBCCCCDDDDEEEE10A1', 'Склад 2', 1);\n");
    ExecuteFixture1251(pair->Vorn(), "vorn_precreated.sql");
    ExecuteFixture1251(pair->Vorn(), "vorn_precreated_worktime.sql");
    return pair;
}

const char* const ReferencesSelect =
    "select ID_GR_WORK_REFERENCE, DISPLAY_NAME, DESCRIPTION, REFTYPE, VISIBLE, "
    "cast(DATE_BEGIN_SCHEMES_SLIDING as varchar(30)) from GR_WORK_REFERENCE order by 1";
const char* const DaysSelect =
    "select ID_GR_WORK_DAYS, REFERENCE_GR_WORK_ID, GR_WORK_REFERENCE_INT_ID, DAY_NUMBER from GR_WORK_DAYS order by 1";
const char* const GraphsSelect =
    "select ID_GROUP_WT_MAIN, GR_WORK_REFERENCE_ID, DISPLAY_NAME, WITHOUT_HOLIDAY, VISIBLE, "
    "cast(VAL_LATEENTER as varchar(20)), cast(VAL_EARLIEREXIT as varchar(20)), cast(VAL_DELAY as varchar(20)), "
    "cast(VAL_RECEIPTS_EARLIER as varchar(20)) from GR_WORK_MAIN order by 1";

}  // namespace

TEST(ConvWorkTimeSteps, CopySchemesGraphsAndRegisterWithNewKeys)
{
    auto pair = WorkTimePair();
    TConversionStepRun run(*pair);
    TConvMainFM& form = run.Form();
    form.CopyAreas();  // the area map: the root stands for Vorn's root 1, the area below it gets 2
    form.CopyWorkTime();
    form.CopyRegister();
    EXPECT_EQ(4, run.CommitPoints());  // commit points 13 to 16
    run.Commit();

    // References 1 and 2 stay; interval references from 3 with their slide offsets (90 minutes,
    // then a text that is no number, then "0"); then the schemes that need a reference of their
    // own. Names are stored as Tamsk holds them: the two schemes named 'Сутки ' (a trailing blank)
    // are looked up as 'Сутки', which the first one's stored name is not, so each gets its own.
    EXPECT_EQ((TRows{"1|Five-day week||0|1|null",
                     "2|Shifts||1|1|null",
                     "3|Утро|С 8 до 14|3|1|1899-12-30 01:30:00.0000",
                     "4|Ночь||3|1|1899-12-30 00:00:00.0000",
                     "5|День||3|1|1899-12-30 00:00:00.0000",
                     "6|Пятидневка|Пн-Пт|0|1|null",
                     "7|Скользящий|Два через два|1|0|2024-03-01 08:00:00.0000",
                     "8|Сутки ||2|1|null",
                     "9|Сутки |Вторые|2|1|null",
                     "10|five-day week||0|1|null",
                     "11|Shifts||0|1|null"}),
              run.VornRows(ReferencesSelect));

    // Intervals of each interval reference in TIME_BEGIN order; none of the top node.
    EXPECT_EQ((TRows{"1|3|0|08:00:00.0000|12:00:00.0000", "2|3|0|13:00:00.0000|14:00:00.0000",
                     "3|4|1|22:00:00.0000|06:00:00.0000"}),
              run.VornRows("select ID_GR_WORK_INTERVALS, REFERENCE_GR_WORK_ID, FOR_NEXT_DAY, "
                           "cast(TIME_BEGIN as varchar(20)), cast(TIME_END as varchar(20)) from GR_WORK_INTERVALS "
                           "order by 1"));

    // Days: those of the kept references 1 and 2 only (the days of the deleted references go with
    // them), then the copied days in DAY_NUMBER order, keys above the highest kept; a day on the
    // top interval node or an unknown one gets -3.
    EXPECT_EQ((TRows{"1|1|-3|1", "2|2|-3|1", "1001|1|-3|2", "1002|2|-3|2", "1003|6|3|1", "1004|6|3|2", "1005|6|-3|6",
                     "1006|6|-3|8", "1007|7|5|1", "1008|7|4|2", "1009|8|3|1", "1010|9|4|1", "1011|10|3|1",
                     "1012|11|4|1"}),
              run.VornRows(DaysSelect));

    // Graphs: Vorn's 0 stays; the first Tamsk graph is not copied; the graph without a scheme
    // takes no key, the one whose scheme has no days takes key 1; two graphs on one scheme share
    // its reference; a scheme named as reference 1 (but for trailing blanks) reuses it; another
    // letter case, another kind or a name that differs by a trailing blank does not.
    EXPECT_EQ((TRows{"0|1|No graph|0|1|00:00:00.0000|00:00:00.0000|00:00:00.0000|00:00:00.0000",
                     "2|6|Дневной|1|1|00:00:00.0000|00:00:00.0000|00:00:00.0000|00:00:00.0000",
                     "3|6|Дневной 2|0|0|00:00:00.0000|00:00:00.0000|00:00:00.0000|00:00:00.0000",
                     "4|1|Как в Vorn|0|1|00:00:00.0000|00:00:00.0000|00:00:00.0000|00:00:00.0000",
                     "5|7|Скользящий|0|1|00:00:00.0000|00:00:00.0000|00:00:00.0000|00:00:00.0000",
                     "6|8|Сутки 1|0|1|00:00:00.0000|00:00:00.0000|00:00:00.0000|00:00:00.0000",
                     "7|9|Сутки 2|0|1|00:00:00.0000|00:00:00.0000|00:00:00.0000|00:00:00.0000",
                     "8|10|Другой регистр|0|1|00:00:00.0000|00:00:00.0000|00:00:00.0000|00:00:00.0000",
                     "9|11|Другой вид|0|1|00:00:00.0000|00:00:00.0000|00:00:00.0000|00:00:00.0000"}),
              run.VornRows(GraphsSelect));

    // Register rows whose area and graph are known: the first and a skipped graph give 0; a graph
    // on the Tamsk root area is on Vorn's root 1, not on an area 0 that no row has.
    EXPECT_EQ((TRows{"1|2|1", "2|0|1", "3|0|1", "4|5|2"}),
              run.VornRows("select ID_GR_WORK_REGISTER, GR_WORK_MAIN_ID, AREAS_TREE_ID from GR_WORK_REGISTER order by 1"));
    EXPECT_EQ("0", run.VornValue("select count(*) from GR_WORK_REGISTER g where not exists "
                                 "(select 1 from AREAS_TREE a where a.ID_AREAS_TREE = g.AREAS_TREE_ID)"));

    // The graph map stays open for the staff step, by Tamsk graph; the other chains are closed.
    ASSERT_TRUE(form.WTGraphicsCDS->Active());
    EXPECT_EQ("WT_GRAPHICS_IND", form.WTGraphicsCDS->IndexName());
    struct TMapCase {
        int Graph;
        const char* VornKey;
    };
    for (const TMapCase& c : {TMapCase{1100, "0"}, TMapCase{1101, "null"}, TMapCase{1102, "null"}, TMapCase{1103, "2"},
                              TMapCase{1108, "7"}, TMapCase{1110, "9"}}) {
        SCOPED_TRACE(c.Graph);
        ASSERT_TRUE(form.WTGraphicsCDS->FindKey({c.Graph}));
        TField* map = form.WTGraphicsCDS->FieldByName("ID_Vorn");
        EXPECT_EQ(c.VornKey, map->IsNull() ? std::string("null") : map->AsString());
    }
    for (TClientDataSet* closed : {form.TempCDS, form.Temp2CDS, form.TempVornCDS, form.TempVorn2CDS, form.TempVorn3CDS,
                                   form.WTIntervalsCDS, form.WTGraphicsVornCDS})
        EXPECT_FALSE(closed->Active()) << closed->Name();
}

// Without interval references, or with only their top node, nothing of them is written and the
// schemes' references start at 3; without areas no register row is written.
TEST(ConvWorkTimeSteps, NoIntervalReferencesAndNoAreas)
{
    const char* const schemes =
        "INSERT INTO REFERENCE VALUES (1120, 9, 1, 2, 'Схема', '', 1, NULL);\n"
        "INSERT INTO GROUP_WT_DAYS VALUES (1120, 1, 1121);\n"
        "INSERT INTO GROUP_WT_MAIN VALUES (1120, 0, 'Первый', 0, 1);\n"
        "INSERT INTO GROUP_WT_MAIN VALUES (1121, 1120, 'График', 0, 1);\n"
        "INSERT INTO GROUP_WT_AREAS VALUES ('0000000010A0BBBBCCCCDDDDEEEE10A0', 1121);\n";
    struct TCase {
        const char* Name;
        const char* Intervals;
    };
    for (const TCase& c : {TCase{"none", ""},
                           TCase{"top node only", "INSERT INTO REFERENCE VALUES (1121, 14, 3, 4, 'Интервалы', '', 1, '0');\n"
                                                  "INSERT INTO GROUP_WT_TIME_ZONE VALUES (1121, TIME '09:00:00', "
                                                  "TIME '18:00:00', 0);\n"}}) {
        SCOPED_TRACE(c.Name);
        TConversionDatabases pair(TConversionDatabases::cdSchemasOnly);
        Execute1251(pair.Tamsk(), std::string(schemes) + c.Intervals);
        ExecuteFixture1251(pair.Vorn(), "vorn_precreated.sql");
        TConversionStepRun run(pair);
        run.Form().CopyAreas();  // no Tamsk areas: an empty area map
        run.Form().CopyWorkTime();
        run.Form().CopyRegister();
        EXPECT_EQ(4, run.CommitPoints());
        run.Commit();
        EXPECT_EQ((TRows{"1|Five-day week||0|1|null", "2|Shifts||1|1|null", "3|Схема||0|1|null"}),
                  run.VornRows(ReferencesSelect));
        EXPECT_EQ("0", run.VornValue("select count(*) from GR_WORK_INTERVALS"));
        EXPECT_EQ((TRows{"1|1|-3|1", "2|2|-3|1", "3|3|-3|1"}), run.VornRows(DaysSelect));
        EXPECT_EQ((TRows{"0|1", "1|3"}), run.VornRows("select ID_GROUP_WT_MAIN, GR_WORK_REFERENCE_ID from GR_WORK_MAIN "
                                                     "order by 1"));
        EXPECT_EQ("0", run.VornValue("select count(*) from GR_WORK_REGISTER"));
    }
}

// A sliding scheme whose ADDINFO is no date fails the run in part B: rolled back to commit point
// 14, the interval references stay, no scheme, day or graph is written.
TEST(ConvWorkTimeSteps, SlidingSchemeWithBadDateFailsBackToTheIntervals)
{
    auto pair = WorkTimePair();
    Execute1251(pair->Tamsk(), "INSERT INTO REFERENCE VALUES (1116, 10, 1122, 1123, 'Плохая дата', '', 1, '31.02.2024');\n"
                               "INSERT INTO GROUP_WT_DAYS VALUES (1116, 1, 1101);\n"
                               "INSERT INTO GROUP_WT_MAIN VALUES (1119, 1116, 'С плохой датой', 0, 1);\n");
    TConversionStepRun run(*pair);
    const EConvertError error = CaptureError<EConvertError>([&] { run.Form().CopyWorkTime(); });
    EXPECT_EQ("'31.02.2024' is not a valid date and time", error.Message());
    EXPECT_EQ(2, run.CommitPoints());
    run.Rollback();

    EXPECT_EQ((TRows{"1", "2", "3", "4", "5"}),
              run.VornRows("select ID_GR_WORK_REFERENCE from GR_WORK_REFERENCE order by 1"));
    EXPECT_EQ("3", run.VornValue("select count(*) from GR_WORK_INTERVALS"));
    EXPECT_EQ((TRows{"1", "2", "1001", "1002"}), run.VornRows("select ID_GR_WORK_DAYS from GR_WORK_DAYS order by 1"));
    EXPECT_EQ((TRows{"0"}), run.VornRows("select ID_GROUP_WT_MAIN from GR_WORK_MAIN order by 1"));
}
