// The conversion run's steps for areas, time zones, week and variable-day schedules, run on a test
// pair; the Vorn rows are read back after the run's final commit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConversionFixtures.h"
#include "ConversionStepRun.h"

namespace {

using TRows = std::vector<std::string>;

// A pair with the base Vorn rows (255 slots of each kind, area root and two areas) and the given
// Tamsk rows.
struct TBasePair {
    explicit TBasePair(const std::string& TamskRows) : Files(TConversionDatabases::cdSchemasOnly)
    {
        if (!TamskRows.empty()) Execute1251(Files.Tamsk(), TamskRows);
        ExecuteFixture1251(Files.Vorn(), "vorn_precreated.sql");
    }
    TConversionDatabases Files;
};

void RunScheduleSteps(TConversionStepRun& Run)
{
    Run->CopyAreas();
    Run->CopyTimeZones();
    Run->CopyWeekSchedules();
    Run->CopyVarDaySchedules();
}

// The rows of a client dataset: the given columns joined by "|", null as "null".
TRows ChainRows(TClientDataSet* Chain, const std::vector<std::string>& Columns)
{
    TRows rows;
    for (Chain->First(); !Chain->Eof(); Chain->Next()) {
        std::string row;
        for (const std::string& column : Columns) {
            TField* field = Chain->FieldByName(column);
            if (!row.empty()) row += "|";
            row += field->IsNull() ? std::string("null") : field->AsString();
        }
        rows.push_back(row);
    }
    return rows;
}

const TRows BaseVornAreas = {
    "1|1|6|{00000001-0000-0000-0000-000000000000}|Root|0|1",
    "2|2|3|{00000002-0000-0000-0000-000000000000}|Old area 2|1|1",
    "3|4|5|{00000003-0000-0000-0000-000000000000}|Old area 3|1|1",
};

const char* const AreasSelect =
    "select ID_AREAS_TREE, N_LEFT, N_RIGHT, INNER_NAME, DISPLAY_NAME, N_LEVEL, VISIBLE from AREAS_TREE "
    "order by ID_AREAS_TREE";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Areas

TEST(ConvAreaStep, ReplacesTheAreasBelowTheRootOrLeavesThemWithoutTamskAreas)
{
    struct TCase {
        const char* Name;
        std::string Tamsk;
        TRows VornAreas;
        TRows KeyMap;  // ID_AREAS_TREE|ID_Vorn in N_LEFT order
    };
    const TCase cases[] = {
        {"empty", "", BaseVornAreas, {}},
        {"root only", "INSERT INTO AREAS_TREE_UNC VALUES (1, 1, 2, '0000000000A1BBBBCCCCDDDDEEEEEEA1', 'Root', 1);",
         BaseVornAreas, {}},
        // Keys follow N_LEFT, not the Tamsk keys; the Tamsk root maps to the kept Vorn root 1; a
        // wrong-length identifier becomes empty text; a null VISIBLE becomes 0.
        {"three areas",
         "INSERT INTO AREAS_TREE_UNC VALUES (1, 1, 8, '0000000000A1BBBBCCCCDDDDEEEEEEA1', 'Территория', 1);"
         "INSERT INTO AREAS_TREE_UNC VALUES (7, 2, 5, '0000000000A2BBBBCCCCDDDDEEEEEEA2', 'Проходная', 1);"
         "INSERT INTO AREAS_TREE_UNC VALUES (4, 3, 4, '0000000000A3BBBBCCCCDDDDEEEEEEA', 'Пост', NULL);"
         "INSERT INTO AREAS_TREE_UNC VALUES (5, 6, 7, '0000000000A4BBBBCCCCDDDDEEEEEEA4', 'Склад', 0);",
         {"1|1|8|{00000001-0000-0000-0000-000000000000}|Root|0|1",
          "2|2|5|{EEEEEEA2-DDDD-CCCC-BBBB-0000000000A2}|Проходная|1|1", "3|3|4||Пост|2|0",
          "4|6|7|{EEEEEEA4-DDDD-CCCC-BBBB-0000000000A4}|Склад|1|0"},
         {"1|1", "7|2", "4|3", "5|4"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TBasePair pair(c.Tamsk);
        TRows keyMap;
        {
            TConversionStepRun run(pair.Files);
            run->CopyAreas();
            keyMap = ChainRows(run->AreasCDS, {"ID_AREAS_TREE", "ID_Vorn"});
            // Later lookups in an empty map find nothing rather than fail.
            EXPECT_FALSE(run->AreasCDS->Locate("INNER_NAME", "0000000000A9BBBBCCCCDDDDEEEEEEA9", {}));
            run.Commit();
        }
        EXPECT_EQ(c.KeyMap, keyMap);
        EXPECT_EQ(c.VornAreas, ReadRows(pair.Files.Vorn(), AreasSelect));
    }
}

// ---------------------------------------------------------------------------------------------
// Time zones, week and variable-day schedules on the sample pair

TEST(ConvScheduleSteps, CopyZonesSchedulesAndDaysIntoTheirSlots)
{
    TBasePair pair("");
    ExecuteFixture1251(pair.Files.Tamsk(), "tamsk_sample.sql");
    {
        TConversionStepRun run(pair.Files);
        RunScheduleSteps(run);
        EXPECT_EQ(0, run.CommitPoints());
        run.Commit();
    }
    TestDatabase& vorn = pair.Files.Vorn();

    // Slots 1 and 2 stay; zones 3 and 4 fill slots 3 and 4; a 150-character description is cut
    // to 100, a null one becomes empty text.
    EXPECT_EQ((TRows{"1|Zone 1|Zone slot 1|1|0", "2|Zone 2|Zone slot 2|1|0",
                     "3|Рабочее время|Рабочее время с перерывом на обед" + std::string(67, '.') + "|0|1",
                     "4|Смены||0|1", "5|Zone 5|Zone slot 5|1|0"}),
              ReadRows(vorn, "select ID_TIME_ZONE, DISPLAY_NAME, DESCRIPTION, NOT_USED, CHANGED from TIME_ZONE "
                             "where ID_TIME_ZONE <= 5 order by 1"));
    EXPECT_EQ("2", ReadValue(vorn, "select count(*) from TIME_ZONE where CHANGED = 1"));

    // Zone 3's two intervals overwrite the first two of slot 3 (by position, in INTERVAL_NUM
    // order); intervals 3 and 4 keep their times.
    EXPECT_EQ((TRows{"2|2|02:00:00|02:30:00", "3|1|08:00:00|12:00:00", "3|2|13:00:00|17:00:00",
                     "3|3|03:00:00|03:30:00", "3|4|04:00:00|04:30:00", "4|1|00:00:00|06:00:00",
                     "4|2|06:00:00|12:00:00", "4|3|12:00:00|18:00:00", "4|4|18:00:00|23:59:59",
                     "5|1|01:00:00|01:30:00"}),
              ReadRows(vorn, "select TIME_ZONE_ID, INTERVAL_NUM, substring(cast(TIME_BEGIN as varchar(13)) from 1 for 8), "
                             "substring(cast(TIME_END as varchar(13)) from 1 for 8) from TIME_ZONE_INT "
                             "where TIME_ZONE_ID between 2 and 5 and (TIME_ZONE_ID <> 2 or INTERVAL_NUM = 2) "
                             "and (TIME_ZONE_ID <> 5 or INTERVAL_NUM = 1) order by 1, 2"));

    // The third week schedule fills slot 3: its days name zone 3, zone 4, an unknown zone and (by
    // a short path) none; the last two keep zone 1.
    EXPECT_EQ((TRows{"2|Week 2|Week slot 2|1|0", "3|Пятидневка|Пн-Пт|0|1", "4|Week 4|Week slot 4|1|0"}),
              ReadRows(vorn, "select ID_WEEK_SCHED, DISPLAY_NAME, DESCRIPTION, NOT_USED, CHANGED from WEEK_SCHED "
                             "where ID_WEEK_SCHED between 2 and 4 order by 1"));
    EXPECT_EQ((TRows{"1|3", "2|4", "3|1", "4|1", "5|1"}),
              ReadRows(vorn, "select DAY_NUMBER, TIME_ZONE_ID from WEEK_SCHED_DAYS where WEEK_SCHED_ID = 3 "
                             "and DAY_NUMBER <= 5 order by 1"));
    EXPECT_EQ("0", ReadValue(vorn, "select count(*) from WEEK_SCHED_DAYS where TIME_ZONE_ID <> 1 and WEEK_SCHED_ID <> 3"));

    // The second variable-day schedule fills slot 2; of its three days the second names an
    // unknown zone: days 2 and 4 are inserted, the old days 2 and 3 are gone.
    EXPECT_EQ((TRows{"1|2020-01-01 00:00:00|Days 1|Days slot 1|1|0", "2|2024-01-08 00:00:00|Сутки через двое||0|1",
                     "3|2020-01-01 00:00:00|Days 3|Days slot 3|1|0"}),
              ReadRows(vorn, "select ID_VAR_DAY_SCHED, substring(cast(FIRST_DAY as varchar(24)) from 1 for 19), "
                             "DISPLAY_NAME, DESCRIPTION, NOT_USED, CHANGED from VAR_DAY_SCHED "
                             "where ID_VAR_DAY_SCHED <= 3 order by 1"));
    EXPECT_EQ((TRows{"1|1|1|1", "2|2|1|3", "4|2|3|4"}),
              ReadRows(vorn, "select ID_DAY, VAR_DAY_SCHED_ID, DAY_NUMBER, TIME_ZONE_ID from VAR_DAY_SCHED_DAYS "
                             "order by 1"));

    // The areas: keys 2 and 3 at level 1 under the root, which now ends at 6.
    EXPECT_EQ((TRows{"1|1|6|{00000001-0000-0000-0000-000000000000}|Root|0|1",
                     "2|2|3|{EEEEEEA2-DDDD-CCCC-BBBB-0000000000A2}|Проходная|1|1",
                     "3|4|5|{EEEEEEA3-DDDD-CCCC-BBBB-0000000000A3}|Склад|1|0"}),
              ReadRows(vorn, AreasSelect));
}

// Without Tamsk data the steps write nothing but the variable-day deletion; on a bare pair they
// run through as well.
TEST(ConvScheduleSteps, EmptyTamskTablesLeaveTheSlotsAlone)
{
    {
        TBasePair pair("");
        {
            TConversionStepRun run(pair.Files);
            run->CopyAreas();
            run->CopyTimeZones();
            EXPECT_EQ(0, run->TempCDS->RecordCount());
            run->CopyWeekSchedules();
            run->CopyVarDaySchedules();
            EXPECT_FALSE(run->TempCDS->Active());
            run.Commit();
        }
        TestDatabase& vorn = pair.Files.Vorn();
        EXPECT_EQ(BaseVornAreas, ReadRows(vorn, AreasSelect));
        EXPECT_EQ("0", ReadValue(vorn, "select count(*) from TIME_ZONE where CHANGED <> 0 or NOT_USED <> 1"));
        EXPECT_EQ("0", ReadValue(vorn, "select count(*) from WEEK_SCHED where CHANGED <> 0 or NOT_USED <> 1"));
        EXPECT_EQ("0", ReadValue(vorn, "select count(*) from VAR_DAY_SCHED where CHANGED <> 0 or NOT_USED <> 1"));
        EXPECT_EQ((TRows{"1|1|1|1"}), ReadRows(vorn, "select * from VAR_DAY_SCHED_DAYS"));
    }
    {
        TConversionDatabases bare(TConversionDatabases::cdSchemasOnly);
        TConversionStepRun run(bare);
        EXPECT_NO_THROW(RunScheduleSteps(run));
        run.Commit();
    }
}

// ---------------------------------------------------------------------------------------------
// Slots run out: 300 Tamsk zones against 255 Vorn slots

namespace {

// Zone i: GUID_NAME 'G<i>', INNER_NAME i in 32 digits, name 'z<i>', one interval 10:00-11:00.
// A day path names zone i in braced form from character 40.
const char* const ManyZonesTamsk = R"(
SET TERM ^;
EXECUTE BLOCK AS
  DECLARE i INTEGER = 1;
BEGIN
  WHILE (i <= 300) DO
  BEGIN
    INSERT INTO TIME_ZONE_UNCOMMIT VALUES (:i, 'G' || :i, LPAD(:i, 32, '0'), 'z' || :i, NULL);
    INSERT INTO TIME_ZONE_INT_UNCOMMIT VALUES ('G' || :i, 1, TIME '10:00:00', TIME '11:00:00');
    i = i + 1;
  END
END^
SET TERM ;^
UPDATE TIME_ZONE_UNCOMMIT SET INNER_NAME = '' WHERE ID_TIME_ZONE = 10;
INSERT INTO SHIFT_SCHED_UNCOMMIT VALUES (1, 1, 'W1', 'w1', '', NULL);
INSERT INTO SHIFT_SCHED_UNCOMMIT VALUES (2, 1, 'W2', 'w2', '', NULL);
INSERT INTO SHIFT_SCHED_UNCOMMIT VALUES (3, 1, 'W3', 'w3', '', NULL);
INSERT INTO SHIFT_SCHED_UNCOMMIT VALUES (4, 0, 'V1', 'v1', '', NULL);
INSERT INTO SHIFT_SCHED_UNCOMMIT VALUES (5, 0, 'V2', 'v2', '', TIMESTAMP '2025-02-03 00:00:00');
INSERT INTO SHIFT_SCHED_DAYS_UNCOMMIT VALUES ('W3', 1, RPAD('/', 39, '_') || '{00000255-0000-0000-0000-000000000000}');
INSERT INTO SHIFT_SCHED_DAYS_UNCOMMIT VALUES ('W3', 2, RPAD('/', 39, '_') || '{00000256-0000-0000-0000-000000000000}');
INSERT INTO SHIFT_SCHED_DAYS_UNCOMMIT VALUES ('W3', 3, RPAD('/', 39, '_') || '{00000300-0000-0000-0000-000000000000}');
INSERT INTO SHIFT_SCHED_DAYS_UNCOMMIT VALUES ('W3', 4, RPAD('/', 39, '_') || '{00000001-0000-0000-0000-000000000000}');
INSERT INTO SHIFT_SCHED_DAYS_UNCOMMIT VALUES ('W3', 5, '/{00000003-0000-0000-0000-000000000000}');
INSERT INTO SHIFT_SCHED_DAYS_UNCOMMIT VALUES ('W3', 6, RPAD('/', 39, '_') || '{00000999-0000-0000-0000-000000000000}');
INSERT INTO SHIFT_SCHED_DAYS_UNCOMMIT VALUES ('V2', 1, RPAD('/', 39, '_') || '{00000256-0000-0000-0000-000000000000}');
INSERT INTO SHIFT_SCHED_DAYS_UNCOMMIT VALUES ('V2', 2, RPAD('/', 39, '_') || '{00000003-0000-0000-0000-000000000000}');
INSERT INTO SHIFT_SCHED_DAYS_UNCOMMIT VALUES ('V2', 3, '/{00000003-0000-0000-0000-000000000000}');
INSERT INTO SHIFT_SCHED_DAYS_UNCOMMIT VALUES ('V2', 4, RPAD('/', 39, '_') || '{00000999-0000-0000-0000-000000000000}');
)";

}  // namespace

TEST(ConvScheduleSteps, ZonesBeyondSlot255GetNoSlotAndTheirDaysGetZero)
{
    TBasePair pair(ManyZonesTamsk);
    {
        TConversionStepRun run(pair.Files);
        run->CopyTimeZones();
        // The key map: 1 and 2 for the fixed zones, then the slots up to 255, none beyond.
        const TRows slots = ChainRows(run->TempCDS, {"TZ_Vorn_ID"});
        ASSERT_EQ(300u, slots.size());
        for (const size_t row : {0u, 1u, 2u, 254u}) EXPECT_EQ(std::to_string(row + 1), slots[row]) << row;
        for (const size_t row : {255u, 299u}) EXPECT_EQ("null", slots[row]) << row;
        run->CopyWeekSchedules();
        run->CopyVarDaySchedules();
        run.Commit();
    }
    TestDatabase& vorn = pair.Files.Vorn();
    EXPECT_EQ("253", ReadValue(vorn, "select count(*) from TIME_ZONE where CHANGED = 1 and ID_TIME_ZONE between 3 and 255 "
                                     "and DISPLAY_NAME = 'z' || ID_TIME_ZONE"));
    EXPECT_EQ((TRows{"255|1|10:00:00", "255|2|02:00:00"}),
              ReadRows(vorn, "select TIME_ZONE_ID, INTERVAL_NUM, substring(cast(TIME_BEGIN as varchar(13)) from 1 for 8) "
                             "from TIME_ZONE_INT where TIME_ZONE_ID = 255 and INTERVAL_NUM <= 2 order by 2"));

    // Days of z255, z256, z300, z1, a short path (looked up as empty text: zone 10) and an
    // unknown zone (kept).
    EXPECT_EQ((TRows{"1|255", "2|0", "3|0", "4|1", "5|10", "6|1", "7|1"}),
              ReadRows(vorn, "select DAY_NUMBER, TIME_ZONE_ID from WEEK_SCHED_DAYS where WEEK_SCHED_ID = 3 "
                             "and DAY_NUMBER <= 7 order by 1"));
    // The day key runs on over the unknown zone's day.
    EXPECT_EQ((TRows{"1|1|1|1", "2|2|1|0", "3|2|2|3", "4|2|3|10"}),
              ReadRows(vorn, "select ID_DAY, VAR_DAY_SCHED_ID, DAY_NUMBER, TIME_ZONE_ID from VAR_DAY_SCHED_DAYS "
                             "order by 1"));
}

// ---------------------------------------------------------------------------------------------
// Fewer Vorn slots than Tamsk rows: pairing stops at the Vorn side's end

TEST(ConvScheduleSteps, PairingStopsWhereTheVornSlotsEnd)
{
    // Vorn: 4 zone slots (slot 3 with only 2 intervals), 3 week slots, 2 variable-day slots.
    TConversionDatabases files(TConversionDatabases::cdSchemasOnly);
    Execute1251(files.Vorn(), R"(
SET TERM ^;
EXECUTE BLOCK AS
  DECLARE s INTEGER = 1;
  DECLARE n INTEGER;
BEGIN
  WHILE (s <= 4) DO
  BEGIN
    INSERT INTO TIME_ZONE VALUES (:s, 'Zone ' || :s, '', 1, 0);
    n = 1;
    WHILE (n <= 4 - IIF(:s = 3, 2, 0)) DO
    BEGIN
      INSERT INTO TIME_ZONE_INT VALUES (:s, :n, TIME '20:00:00', TIME '21:00:00');
      n = n + 1;
    END
    IF (s <= 3) THEN
    BEGIN
      INSERT INTO WEEK_SCHED VALUES (:s, 'Week ' || :s, '', 1, 0);
      n = 1;
      WHILE (n <= 15) DO
      BEGIN
        INSERT INTO WEEK_SCHED_DAYS VALUES (:s, :n, 1);
        n = n + 1;
      END
    END
    IF (s <= 2) THEN
      INSERT INTO VAR_DAY_SCHED VALUES (:s, NULL, 'Days ' || :s, '', 1, 0);
    s = s + 1;
  END
END^
SET TERM ;^
INSERT INTO VAR_DAY_SCHED_DAYS VALUES (1, 1, 1, 1);
)");
    // Tamsk: 6 zones (zone 3 with 4 intervals), 5 week schedules, 3 variable-day schedules.
    Execute1251(files.Tamsk(), R"(
SET TERM ^;
EXECUTE BLOCK AS
  DECLARE i INTEGER = 1;
BEGIN
  WHILE (i <= 6) DO
  BEGIN
    INSERT INTO TIME_ZONE_UNCOMMIT VALUES (:i, 'G' || :i, LPAD(:i, 32, '0'), 'z' || :i, NULL);
    INSERT INTO TIME_ZONE_INT_UNCOMMIT VALUES ('G' || :i, 1, CAST(:i || ':00:00' AS TIME), CAST(:i || ':10:00' AS TIME));
    IF (i <= 5) THEN
    BEGIN
      INSERT INTO SHIFT_SCHED_UNCOMMIT VALUES (:i, 1, 'W' || :i, 'w' || :i, '', NULL);
      INSERT INTO SHIFT_SCHED_DAYS_UNCOMMIT VALUES ('W' || :i, 1, RPAD('/', 39, '_') || '{0000000' || :i || '-0000-0000-0000-000000000000}');
    END
    IF (i <= 3) THEN
    BEGIN
      INSERT INTO SHIFT_SCHED_UNCOMMIT VALUES (10 + :i, 0, 'V' || :i, 'v' || :i, '', NULL);
      INSERT INTO SHIFT_SCHED_DAYS_UNCOMMIT VALUES ('V' || :i, 1, RPAD('/', 39, '_') || '{0000000' || (:i + 1) || '-0000-0000-0000-000000000000}');
      INSERT INTO SHIFT_SCHED_DAYS_UNCOMMIT VALUES ('V' || :i, 2, RPAD('/', 39, '_') || '{0000000' || (:i + 1) || '-0000-0000-0000-000000000000}');
    END
    i = i + 1;
  END
END^
SET TERM ;^
INSERT INTO TIME_ZONE_INT_UNCOMMIT VALUES ('G3', 2, TIME '03:20:00', TIME '03:30:00');
INSERT INTO TIME_ZONE_INT_UNCOMMIT VALUES ('G3', 3, TIME '03:40:00', TIME '03:50:00');
INSERT INTO TIME_ZONE_INT_UNCOMMIT VALUES ('G3', 4, TIME '04:40:00', TIME '04:50:00');
)");
    {
        TConversionStepRun run(files);
        run->CopyTimeZones();
        EXPECT_EQ((TRows{"1", "2", "3", "4", "null", "null"}), ChainRows(run->TempCDS, {"TZ_Vorn_ID"}));
        run->CopyWeekSchedules();
        run->CopyVarDaySchedules();
        run.Commit();
    }
    TestDatabase& vorn = files.Vorn();
    EXPECT_EQ((TRows{"1|Zone 1|0", "2|Zone 2|0", "3|z3|1", "4|z4|1"}),
              ReadRows(vorn, "select ID_TIME_ZONE, DISPLAY_NAME, CHANGED from TIME_ZONE order by 1"));
    EXPECT_EQ((TRows{"3|1|03:00:00", "3|2|03:20:00", "4|1|04:00:00", "4|2|20:00:00"}),
              ReadRows(vorn, "select TIME_ZONE_ID, INTERVAL_NUM, substring(cast(TIME_BEGIN as varchar(13)) from 1 for 8) "
                             "from TIME_ZONE_INT where TIME_ZONE_ID >= 3 and INTERVAL_NUM <= 2 order by 1, 2"));
    // Week slot 3 takes schedule 3, whose day names zone 3; schedules 4 and 5 find no slot.
    EXPECT_EQ((TRows{"1|Week 1|0", "2|Week 2|0", "3|w3|1"}),
              ReadRows(vorn, "select ID_WEEK_SCHED, DISPLAY_NAME, CHANGED from WEEK_SCHED order by 1"));
    EXPECT_EQ((TRows{"1|3", "2|1"}),
              ReadRows(vorn, "select DAY_NUMBER, TIME_ZONE_ID from WEEK_SCHED_DAYS where WEEK_SCHED_ID = 3 "
                             "and DAY_NUMBER <= 2 order by 1"));
    // Variable-day slot 2 takes schedule 2 (days on zone 3); schedule 3 finds no slot and adds no
    // days. A day on an unslotted zone would read 0: none here.
    EXPECT_EQ((TRows{"1|Days 1|0", "2|v2|1"}),
              ReadRows(vorn, "select ID_VAR_DAY_SCHED, DISPLAY_NAME, CHANGED from VAR_DAY_SCHED order by 1"));
    EXPECT_EQ((TRows{"1|1|1|1", "2|2|1|3", "3|2|2|3"}),
              ReadRows(vorn, "select ID_DAY, VAR_DAY_SCHED_ID, DAY_NUMBER, TIME_ZONE_ID from VAR_DAY_SCHED_DAYS "
                             "order by 1"));
}

// A single Tamsk zone ends on slot 2 (both fixed slots are given without looking for the end) and
// fills no slot; intervals pair by position, so intervals 2 and 4 of a zone overwrite the first two
// of its slot.
TEST(ConvScheduleSteps, SmallZoneSetsKeepTheFixedSlotsAndPairIntervalsByPosition)
{
    struct TCase {
        const char* Name;
        const char* Tamsk;
        TRows KeyMap;
        TRows Slot3Intervals;
    };
    const TCase cases[] = {
        {"single zone", "INSERT INTO TIME_ZONE_UNCOMMIT VALUES (1, 'G1', LPAD(1, 32, '0'), 'z1', NULL);"
                        "INSERT INTO TIME_ZONE_INT_UNCOMMIT VALUES ('G1', 1, TIME '10:00:00', TIME '11:00:00');",
         {"2"}, {"1|01:00:00", "2|02:00:00", "3|03:00:00", "4|04:00:00"}},
        {"intervals 2 and 4",
         "INSERT INTO TIME_ZONE_UNCOMMIT VALUES (1, 'G1', LPAD(1, 32, '0'), 'z1', NULL);"
         "INSERT INTO TIME_ZONE_UNCOMMIT VALUES (2, 'G2', LPAD(2, 32, '0'), 'z2', NULL);"
         "INSERT INTO TIME_ZONE_UNCOMMIT VALUES (3, 'G3', LPAD(3, 32, '0'), 'z3', NULL);"
         "INSERT INTO TIME_ZONE_INT_UNCOMMIT VALUES ('G3', 4, TIME '14:00:00', TIME '15:00:00');"
         "INSERT INTO TIME_ZONE_INT_UNCOMMIT VALUES ('G3', 2, TIME '12:00:00', TIME '13:00:00');",
         {"1", "2", "3"}, {"1|12:00:00", "2|14:00:00", "3|03:00:00", "4|04:00:00"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TBasePair pair(c.Tamsk);
        {
            TConversionStepRun run(pair.Files);
            run->CopyTimeZones();
            EXPECT_EQ(c.KeyMap, ChainRows(run->TempCDS, {"TZ_Vorn_ID"}));
            run.Commit();
        }
        EXPECT_EQ(c.Slot3Intervals,
                  ReadRows(pair.Files.Vorn(), "select INTERVAL_NUM, substring(cast(TIME_BEGIN as varchar(13)) from 1 for 8) "
                                              "from TIME_ZONE_INT where TIME_ZONE_ID = 3 order by 1"));
        EXPECT_EQ(std::string(c.KeyMap.size() > 2 ? "1" : "0"),
                  ReadValue(pair.Files.Vorn(), "select count(*) from TIME_ZONE where CHANGED = 1"));
    }
}
