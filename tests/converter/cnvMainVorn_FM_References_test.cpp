// The conversion run's steps for subdivisions and appointments with their pictures, run on a test
// pair; the Vorn rows are read back after the run's final commit, or after the failure path's
// rollback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodePage.h"
#include "ConversionFixtures.h"
#include "ConversionStepRun.h"
#include "Exceptions.h"

namespace {

using TRows = std::vector<std::string>;

// The new key a key map holds for a Tamsk reference (through its current index); "none" when the
// reference is not in it.
std::string MappedKey(TClientDataSet* Map, const std::string& Column, int TamskKey)
{
    if (!Map->FindKey({TamskKey})) return "none";
    return std::to_string(Map->FieldByName(Column)->AsInteger());
}

const char* const SubdivSelect =
    "select ID_REF, N_LEFT, N_RIGHT, DISPLAY_NAME, DESCRIPTION, VISIBLE from SUBDIV_REF order by ID_REF";
const char* const AppointSelect = "select ID_REF, DISPLAY_NAME, DESCRIPTION, VISIBLE from APPOINT_REF order by ID_REF";

// Makes every statement of Event on Table (e.g. "SUBDIV_REF BEFORE INSERT") fail with
// "Refused by the test".
void RefuseOnVorn(TConversionDatabases& Files, const std::string& Event)
{
    Files.Vorn().Execute("CREATE EXCEPTION CONV_REFUSED 'Refused by the test';"
                         "SET TERM ^;"
                         "CREATE TRIGGER CONV_REFUSE FOR " +
                         Event + " AS BEGIN EXCEPTION CONV_REFUSED; END^ SET TERM ;^");
}

const char* const PictureSelect =
    "select REFERENCE_TYPE, REFERENCE_ID, PIC_DEPEND from PATTERN_PIC_DEPEND order by 1, 2";

}  // namespace

// The sample pair, whose Vorn database gives each new reference a picture row of its own.
TEST(ConvReferenceSteps, CopyTheSampleTreesAndTheirPictures)
{
    TConversionDatabases files(TConversionDatabases::cdSchemasOnly);
    ExecuteFixture1251(files.Tamsk(), "tamsk_sample.sql");
    ExecuteFixture1251(files.Vorn(), "vorn_precreated.sql");
    ExecuteFixture1251(files.Vorn(), "vorn_precreated_references.sql");
    {
        TConversionStepRun run(files);
        run->CopySubdivisions();
        run->CopyAppointments();
        EXPECT_EQ(5, run.CommitPoints());

        // The first reference in N_LEFT order stands for the kept row 1.
        EXPECT_EQ("SDIV_IND", run->SubdivCDS->IndexName());
        EXPECT_EQ((TRows{"1", "2", "3", "4", "none"}),
                  (TRows{MappedKey(run->SubdivCDS, "SUBDIV_Vorn_ID", 2), MappedKey(run->SubdivCDS, "SUBDIV_Vorn_ID", 3),
                         MappedKey(run->SubdivCDS, "SUBDIV_Vorn_ID", 4), MappedKey(run->SubdivCDS, "SUBDIV_Vorn_ID", 5),
                         MappedKey(run->SubdivCDS, "SUBDIV_Vorn_ID", 1)}));
        EXPECT_EQ("APP_IND", run->AppointCDS->IndexName());
        EXPECT_EQ((TRows{"1", "2", "3"}),
                  (TRows{MappedKey(run->AppointCDS, "APPOINT_Vorn_ID", 7), MappedKey(run->AppointCDS, "APPOINT_Vorn_ID", 8),
                         MappedKey(run->AppointCDS, "APPOINT_Vorn_ID", 9)}));
        run.Commit();
    }
    TestDatabase& vorn = files.Vorn();
    // The root row spans R - L + 1 of the Tamsk root (1..10); the others sit one position higher
    // than in Tamsk, whose subdivision root is at 2.
    EXPECT_EQ((TRows{"1|1|10|Root subdivision||1", "2|2|5|Цех 1|Сборка|1", "3|3|4|Участок 1||1", "4|6|7|Цех 2||0"}),
              ReadRows(vorn, SubdivSelect));
    EXPECT_EQ((TRows{"1|Root appointment||1", "2|Инженер||1", "3|Охранник||1"}), ReadRows(vorn, AppointSelect));
    // Old pictures of references above 1 are gone; the first reference's picture goes into row 1,
    // the others into the rows the Vorn database made for the new references; a Tamsk row
    // without a picture is not copied.
    EXPECT_EQ((TRows{"1|1|x'AA01'", "1|2|x'AA02'", "1|3|null", "1|4|null", "2|1|x'BB01'", "2|2|x'BB02'", "2|3|null"}),
              ReadRows(vorn, PictureSelect));
}

// The subdivision tree is copied only when its Tamsk root spans more than 3; pictures go only into
// picture rows the Vorn database holds.
TEST(ConvReferenceSteps, SubdivisionThresholdAndPicturesOfMissingRows)
{
    struct TCase {
        const char* Name;
        const char* Root;  // the Tamsk root row's N_LEFT, N_RIGHT and name
        int CommitPoints;
        TRows Subdivisions;
        TRows Keys;  // of Tamsk subdivisions 12, 11, 13
        TRows Pictures;
    };
    const TRows keptSubdivisions = {"1|1|4|Root subdivision||1", "2|2|3|Old subdivision||1"};
    const TCase cases[] = {
        {"no root row", "1, 10, 'ПОДРАЗДЕЛЕНИЕ'", 3, keptSubdivisions, {"1", "0", "0"}, {"1|1|null", "2|1|x'D1'"}},
        {"span 3", "1, 4, 'ПОДРАЗДЕЛЕНИЯ'", 3, keptSubdivisions, {"1", "0", "0"}, {"1|1|null", "2|1|x'D1'"}},
        {"span 4",
         "2, 6, 'ПОДРАЗДЕЛЕНИЯ'",
         5,
         {"1|1|5|Root subdivision||1", "2|2|5|Отдел||1", "3|6|7|Группа|Вторая|0"},
         {"1", "2", "3"},
         {"1|1|x'C1'", "2|1|x'D1'"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TConversionDatabases files(TConversionDatabases::cdSchemasOnly);
        ExecuteFixture1251(files.Vorn(), "vorn_precreated.sql");
        // Keys follow N_LEFT, not the Tamsk keys; one appointment only; pictures of the first
        // subdivision, of a copied one, of a reference in no map and of the appointment.
        Execute1251(files.Tamsk(),
                    std::string("INSERT INTO REFERENCE VALUES (1, 0, ") + c.Root + ", '', 1, NULL);");
        Execute1251(files.Tamsk(), R"(
INSERT INTO REFERENCE VALUES (12, 1, 2, 9, 'Верх', '', 1, NULL);
INSERT INTO REFERENCE VALUES (11, 1, 3, 6, 'Отдел', NULL, 1, NULL);
INSERT INTO REFERENCE VALUES (13, 1, 7, 8, 'Группа', 'Вторая', NULL, NULL);
INSERT INTO REFERENCE VALUES (20, 2, 12, 13, 'Сотрудник', '', 1, NULL);
INSERT INTO PATTERN_PIC_DEPEND VALUES (1, 1, 12, x'C1');
INSERT INTO PATTERN_PIC_DEPEND VALUES (2, 1, 11, x'C2');
INSERT INTO PATTERN_PIC_DEPEND VALUES (3, 1, 99, x'C3');
INSERT INTO PATTERN_PIC_DEPEND VALUES (4, 2, 20, x'D1');
)");
        {
            TConversionStepRun run(files);
            run->CopySubdivisions();
            run->CopyAppointments();
            EXPECT_EQ(c.CommitPoints, run.CommitPoints());
            EXPECT_EQ("SDIV_IND", run->SubdivCDS->IndexName());
            EXPECT_EQ(c.Keys, (TRows{MappedKey(run->SubdivCDS, "SUBDIV_Vorn_ID", 12),
                                     MappedKey(run->SubdivCDS, "SUBDIV_Vorn_ID", 11),
                                     MappedKey(run->SubdivCDS, "SUBDIV_Vorn_ID", 13)}));
            // A single appointment stands for row 1.
            EXPECT_EQ("1", MappedKey(run->AppointCDS, "APPOINT_Vorn_ID", 20));
            run.Commit();
        }
        EXPECT_EQ(c.Subdivisions, ReadRows(files.Vorn(), SubdivSelect));
        EXPECT_EQ((TRows{"1|Root appointment||1"}), ReadRows(files.Vorn(), AppointSelect));
        EXPECT_EQ(c.Pictures, ReadRows(files.Vorn(), PictureSelect));
    }
}

// A bare pair: the steps run through and leave empty key maps.
// Empty Tamsk tables copy nothing into a Vorn database that holds rows: without a subdivision root
// SUBDIV_REF keeps every row; APPOINT_REF and the pictures keep only what belongs to reference 1;
// both key maps are open and empty.
TEST(ConvReferenceSteps, EmptyTablesCopyNothing)
{
    TConversionDatabases files(TConversionDatabases::cdSchemasOnly);
    ExecuteFixture1251(files.Vorn(), "vorn_precreated.sql");
    const TRows subdivisions = ReadRows(files.Vorn(), SubdivSelect);
    ASSERT_EQ(2u, subdivisions.size());
    {
        TConversionStepRun run(files);
        run->CopySubdivisions();
        run->CopyAppointments();
        EXPECT_TRUE(run->SubdivCDS->Active());
        EXPECT_EQ(0, run->SubdivCDS->RecordCount());
        EXPECT_TRUE(run->AppointCDS->Active());
        EXPECT_EQ(0, run->AppointCDS->RecordCount());
        EXPECT_EQ(3, run.CommitPoints());
        run.Commit();
    }
    EXPECT_EQ(subdivisions, ReadRows(files.Vorn(), SubdivSelect));
    EXPECT_EQ((TRows{"1|Root appointment||1"}), ReadRows(files.Vorn(), AppointSelect));
    EXPECT_EQ((TRows{"1|1|null", "2|1|null"}), ReadRows(files.Vorn(), PictureSelect));
}

// A failure rolls back to the last commit point reached: the schedule steps' work is committed
// with the first deletion of the subdivision step, and each reference table's deletion and copy
// with their own points.
TEST(ConvReferenceSteps, AFailureKeepsWhatTheLastCommitPointReached)
{
    struct TCase {
        const char* Name;
        const char* Trigger;  // table and event refused
        int CommitPoints;
        TRows Kept;
    };
    const std::vector<std::string> queries = {
        "select DISPLAY_NAME from TIME_ZONE where ID_TIME_ZONE = 3",
        "select count(*) from AREAS_TREE where DISPLAY_NAME starting with 'Old'",
        "select count(*) from VAR_DAY_SCHED_DAYS where ID_DAY = 4",
        "select count(*) from PATTERN_PIC_DEPEND",
        "select count(*) from SUBDIV_REF",
        "select count(*) from APPOINT_REF",
    };
    const TCase cases[] = {
        {"first deletion", "PATTERN_PIC_DEPEND BEFORE DELETE", 0, {"Zone 3", "2", "0", "4", "2", "2"}},
        {"subdivision copy", "SUBDIV_REF BEFORE INSERT", 2, {"Рабочее время", "0", "1", "2", "1", "2"}},
        {"appointment copy", "APPOINT_REF BEFORE INSERT", 4, {"Рабочее время", "0", "1", "2", "4", "1"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TConversionDatabases files(TConversionDatabases::cdSchemasOnly);
        ExecuteFixture1251(files.Tamsk(), "tamsk_sample.sql");
        ExecuteFixture1251(files.Vorn(), "vorn_precreated.sql");
        RefuseOnVorn(files, c.Trigger);
        {
            TConversionStepRun run(files);
            std::string message = "<no exception>";
            try {
                run->CopyAreas();
                run->CopyTimeZones();
                run->CopyWeekSchedules();
                run->CopyVarDaySchedules();
                run->CopySubdivisions();
                run->CopyAppointments();
            } catch (const Exception& e) {
                message = e.Message();
                run.Rollback();
            }
            EXPECT_NE(std::string::npos, message.find("Refused by the test")) << message;
            EXPECT_EQ(c.CommitPoints, run.CommitPoints());
        }
        TRows kept;
        for (const std::string& query : queries) kept.push_back(ReadValue(files.Vorn(), query));
        EXPECT_EQ(c.Kept, kept);
    }
}

// The same first failure in a whole run: the failure box names the server's refusal, and nothing
// of the schedule steps is kept, since no commit point was reached.
TEST(ConvReferenceSteps, ARunFailingAtTheFirstDeletionShowsTheFailureAndKeepsNothing)
{
    TConversionDatabases files(TConversionDatabases::cdSchemasOnly);
    ExecuteFixture1251(files.Tamsk(), "tamsk_sample.sql");
    ExecuteFixture1251(files.Vorn(), "vorn_precreated.sql");
    RefuseOnVorn(files, "PATTERN_PIC_DEPEND BEFORE DELETE");

    TRunWindow window(files);
    TObjectPtr<TConvMainFM> form(TConvMainFM::Create(nullptr));
    form->SetWindow(&window);
    form->SetServerPart(TestServer().Server);
    int commitPoints = 0;
    form->pTranUpdateVorn->AddEndEvent(3, TEndTrEvent([&](TQORTransaction*, TTransactionAction Action, bool) {
                                           if (Action == TACommitRetaining) ++commitPoints;
                                       }));
    form->ExecuteConvert(nullptr);
    form.reset();

    ASSERT_EQ(1u, window.Boxes.size());
    EXPECT_EQ(0u, window.Boxes[0].rfind("Ошибка при конвертировании БД Morvek-Tamsk:\r\r", 0)) << window.Boxes[0];
    EXPECT_NE(std::string::npos, window.Boxes[0].find("Refused by the test")) << window.Boxes[0];
    EXPECT_EQ(0, commitPoints);
    EXPECT_EQ("Zone 3", ReadValue(files.Vorn(), "select DISPLAY_NAME from TIME_ZONE where ID_TIME_ZONE = 3"));
    EXPECT_EQ("2", ReadValue(files.Vorn(), "select count(*) from AREAS_TREE where DISPLAY_NAME starting with 'Old'"));
    EXPECT_EQ("3", ReadValue(files.Vorn(), "select count(*) from VAR_DAY_SCHED_DAYS"));
}
