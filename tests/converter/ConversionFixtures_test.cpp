// The Tamsk/Vorn database pair the converter's tests run on: both schemas build as the run expects
// them (tables it checks, columns its selects read and write, generators, no foreign keys, texts in
// WIN1251), every statement of the run prepares on its side, the statements it runs on the Vorn
// database execute in the run's order and leave exactly the rows it keeps, and the sample rows answer
// the run's first reads.
#include "ConversionFixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CodePage.h"
#include "QORQuery.h"
#include "StringLists.h"
#include "SysUtils.h"
#include "TestHelpers.h"
#include "pQORDatabase.h"

namespace {

// The values double as indexes into the fixture's Databases and Transactions arrays, so sdTamsk
// must stay 0 and sdVorn 1. A further side would need larger arrays and its own branch in
// SideName.
enum TSide { sdTamsk, sdVorn };

// Anything other than sdTamsk comes out as "Vorn". Connect builds component names from the result,
// and the tests use it to say which side a failure belongs to.
const char* SideName(TSide Side) { return Side == sdTamsk ? "Tamsk" : "Vorn"; }

// Splits at each ';' and keeps empty pieces, so an empty list gives one empty name and a trailing
// ';' adds one at the end. Such a name would go to FindField as a column to look for, so the lists
// carry no stray separators. Spaces are kept too.
std::vector<std::string> ColumnNames(const std::string& List)
{
    std::vector<std::string> names;
    size_t start = 0;
    // The test is <= because start may equal the size when the list is empty or ends in ';'. For
    // "A;B" (size 3) start goes 0, 2, 4: the first round takes "A", the second takes "B" up to the
    // end, and 4 stops the loop.
    while (start <= List.size()) {
        size_t end = List.find(';', start);
        // The last name has no separator after it. Using the size as its end gives substr the
        // right length and pushes start past the size, which ends the loop.
        if (end == std::string::npos) end = List.size();
        names.push_back(List.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// The tables the run requires before it starts, in the order it checks them.
const std::vector<std::string> TamskCheckedTables = {
    "STAFF", "STAFF_REF", "STAFF_CARDS", "STAFF_INFO", "REFERENCE", "AREAS_TREE_UNC", "PATTERN_ELM",
    "PATTERN_ELM_DATA", "PATTERN_PIC_CONST", "PATTERN_PIC_DEPEND", "TIME_ZONE_UNCOMMIT",
    "TIME_ZONE_INT_UNCOMMIT", "HOLIDAY_UNCOMMIT", "SHIFT_SCHED_UNCOMMIT", "SHIFT_SCHED_DAYS_UNCOMMIT"};
// Spellings differ between the sides and must not be made uniform: HOLIDAYS_UNCOMMIT here stands
// against HOLIDAY_UNCOMMIT in the Tamsk list, and the time zone tables have no suffix here.
const std::vector<std::string> VornCheckedTables = {
    "APPOINT_REF", "SUBDIV_REF", "PATTERN_REF", "STAFF_INFO_REF", "STAFF", "STAFF_REF", "STAFF_CARDS",
    "STAFF_INFO_DATA_STR", "PATTERN_ELM", "PATTERN_ELM_DATA", "PATTERN_PIC_CONST", "PATTERN_PIC_DEPEND",
    "TIME_ZONE", "TIME_ZONE_INT", "HOLIDAYS_UNCOMMIT", "WEEK_SCHED_DAYS", "VAR_DAY_SCHED_DAYS",
    "VAR_DAY_SCHED", "WEEK_SCHED", "AREAS_TREE"};

// The tables the run empties before it copies the employees, in its order.
const std::vector<std::string> StaffDataTables = {
    "STOP_CARDS_DEVICE", "AREAS_REACTIONS", "AREAS_DEVICES_REACTIONS", "AREAS_CONTROLLERS", "ACCESS_GROUPS",
    "STAFF_CARDS_AREAS_DEVICE", "STAFF_CARDS_AREAS", "STAFF_INFO_DATA_BLOB", "STAFF_INFO_DATA_STR",
    "STOP_CARDS_DESCRIPTION", "STAFF_CARDS", "STAFF_REF", "STAFF"};

// The area step's level query on the sample's largest N_RIGHT, 6.
const char* const LevelQuery =
    "SELECT max (P1.N_LEFT) as N_LEFT, COUNT(*)-1 AS N_LEVEL , max (P1.INNER_NAME) as INNER_NAME,        "
    "max (P1.N_RIGHT) as N_RIGHT, P1.ID_AREAS_TREE,        max (P1.DISPLAY_NAME) as DISPLAY_NAME, max "
    "(P1.VISIBLE) as VISIBLE        FROM AREAS_TREE_UNC  P1, AREAS_TREE_UNC  P2        WHERE (P1.N_Left "
    "BETWEEN P2.N_Left AND P2.N_Right) and              (P2.N_Left BETWEEN 1 AND 6)       GROUP BY "
    "P1.ID_AREAS_TREE        order by 1";

// A select of the run and the columns its step reads or, on the Vorn side, writes (";" between).
struct TSelectCase {
    // Chooses the connection and transaction the select is prepared on. Several texts, such as the
    // one reading PATTERN_PIC_CONST, appear once for each side with the same wording.
    TSide Side;
    // Held as UTF-8 like the source. NewQuery converts it, which matters for the texts with a
    // Russian name in them.
    const char* Text;
    // Looked up by name, so the order within the list has no effect.
    const char* Columns;
};

// These are only prepared, not executed, so they need no rows and the parameter :ID_STAFF needs no
// value. A "select *" prepares whatever columns its table has, so for those entries the column
// list is what detects a missing or renamed column. When a step starts to use another column, add
// it here as well.
const TSelectCase Selects[] = {
    // Areas, time zones and schedules.
    {sdTamsk, "SELECT max (N_RIGHT) as N_RIGHT from AREAS_TREE_UNC", "N_RIGHT"},
    {sdTamsk, LevelQuery, "N_LEFT;N_LEVEL;INNER_NAME;N_RIGHT;ID_AREAS_TREE;DISPLAY_NAME;VISIBLE"},
    {sdVorn, "SELECT * FROM AREAS_TREE", "ID_AREAS_TREE;N_LEFT;N_RIGHT;INNER_NAME;DISPLAY_NAME;N_LEVEL;VISIBLE"},
    {sdTamsk, "SELECT * from TIME_ZONE_UNCOMMIT order by ID_TIME_ZONE",
     "ID_TIME_ZONE;GUID_NAME;INNER_NAME;DISPLAY_NAME;DESCRIPTION"},
    {sdTamsk, "select * from TIME_ZONE_INT_UNCOMMIT", "TIME_ZONE_GUID;INTERVAL_NUM;TIME_BEGIN;TIME_END"},
    {sdVorn, "select * from TIME_ZONE order by ID_TIME_ZONE", "ID_TIME_ZONE;DISPLAY_NAME;DESCRIPTION;NOT_USED;CHANGED"},
    {sdVorn, "SELECT * FROM TIME_ZONE_INT", "TIME_ZONE_ID;INTERVAL_NUM;TIME_BEGIN;TIME_END"},
    {sdTamsk, "select * from SHIFT_SCHED_UNCOMMIT where TYPE_SCHED = 1 order by ID_SHIFT_SCHED",
     "ID_SHIFT_SCHED;TYPE_SCHED;GUID_NAME;DISPLAY_NAME;DESCRIPTION;FIRST_DAY_SCHED"},
    {sdTamsk, "select * from SHIFT_SCHED_UNCOMMIT where TYPE_SCHED = 0 order by ID_SHIFT_SCHED",
     "ID_SHIFT_SCHED;GUID_NAME;FIRST_DAY_SCHED"},
    {sdTamsk, "select * from SHIFT_SCHED_DAYS_UNCOMMIT", "SHIFT_SHED_GUID_NAME;DAYNUM;TIME_ZONE_PATH"},
    {sdVorn, "select * from WEEK_SCHED order by ID_WEEK_SCHED",
     "ID_WEEK_SCHED;DISPLAY_NAME;DESCRIPTION;NOT_USED;CHANGED"},
    {sdVorn, "SELECT * FROM WEEK_SCHED_DAYS", "WEEK_SCHED_ID;DAY_NUMBER;TIME_ZONE_ID"},
    {sdVorn, "select * from VAR_DAY_SCHED order by ID_VAR_DAY_SCHED",
     "ID_VAR_DAY_SCHED;FIRST_DAY;DISPLAY_NAME;DESCRIPTION;NOT_USED;CHANGED"},
    {sdVorn, "SELECT * FROM VAR_DAY_SCHED_DAYS", "ID_DAY;VAR_DAY_SCHED_ID;DAY_NUMBER;TIME_ZONE_ID"},
    // Subdivisions, appointments and their pictures.
    {sdTamsk, "select * from REFERENCE where TYPE_REF = 1 order by N_LEFT",
     "ID_REF;N_LEFT;N_RIGHT;DISPLAY_NAME;DESCRIPTION;VISIBLE"},
    {sdTamsk, "select N_LEFT, N_RIGHT from REFERENCE where (TYPE_REF = 0) and (DISPLAY_NAME = 'ПОДРАЗДЕЛЕНИЯ')",
     "N_LEFT;N_RIGHT"},
    {sdVorn, "select * from SUBDIV_REF order by N_LEFT", "ID_REF;N_LEFT;N_RIGHT;DISPLAY_NAME;DESCRIPTION;VISIBLE"},
    {sdTamsk, "select * from REFERENCE where TYPE_REF = 2 order by N_LEFT", "ID_REF;DISPLAY_NAME;DESCRIPTION;VISIBLE"},
    {sdVorn, "select * from APPOINT_REF order by ID_REF", "ID_REF;DISPLAY_NAME;DESCRIPTION;VISIBLE"},
    {sdTamsk, "select * from PATTERN_PIC_DEPEND where (REFERENCE_TYPE = 1) and (PIC_DEPEND is not Null)",
     "REFERENCE_ID;PIC_DEPEND"},
    {sdTamsk, "select * from PATTERN_PIC_DEPEND where (REFERENCE_TYPE = 2) and (PIC_DEPEND is not Null)",
     "REFERENCE_ID;PIC_DEPEND"},
    {sdVorn, "select * from PATTERN_PIC_DEPEND where (REFERENCE_TYPE = 1)", "REFERENCE_ID;PIC_DEPEND"},
    {sdVorn, "select * from PATTERN_PIC_DEPEND where (REFERENCE_TYPE = 2)", "REFERENCE_ID;PIC_DEPEND"},
    // Patterns, additional-data references, settings and holidays.
    {sdTamsk, "select * from PATTERN_PIC_CONST", "ID_PATTERN_PIC_CONST;DISPLAY_NAME;TYPE_PIC;PIC_CONST"},
    {sdVorn, "select * from PATTERN_PIC_CONST", "ID_PATTERN_PIC_CONST;DISPLAY_NAME;TYPE_PIC;PIC_CONST"},
    {sdTamsk, "select * from REFERENCE where TYPE_REF = 8 order by N_LEFT", "ID_REF;DISPLAY_NAME"},
    {sdVorn, "select * from PATTERN_REF order by ID_REF", "ID_REF;TYPE_STAFF;DISPLAY_NAME"},
    {sdTamsk, "select * from PATTERN_ELM", "ID_PATTERN_ELM;PATTERN_ID;TYPE_ELM;PATTERN_PIC_SPEC_ID;PATTERN_PIC_ID"},
    {sdVorn, "select * from PATTERN_ELM", "ID_PATTERN_ELM;PATTERN_ID;TYPE_ELM;PATTERN_PIC_SPEC_ID;PATTERN_PIC_ID"},
    {sdTamsk, "select * from PATTERN_ELM_DATA", "PATTERN_ELM_ID;DATA_TYPE;DATA"},
    {sdVorn, "select * from PATTERN_ELM_DATA", "ID_PATTERN_ELM_DATA;PATTERN_ELM_ID;DATA_TYPE;DATA"},
    {sdTamsk, "select * from REFERENCE where TYPE_REF = 5 order by ADDINFO", "ID_REF;DISPLAY_NAME;DESCRIPTION;ADDINFO"},
    {sdTamsk, "select * from REFERENCE where TYPE_REF = 4 order by ADDINFO", "ID_REF;DISPLAY_NAME;DESCRIPTION;ADDINFO"},
    {sdVorn, "select * from STAFF_INFO_REF where (TYPE_STAFF = 0) order by ID_REF",
     "ID_REF;DISPLAY_NAME;DESCRIPTION;TYPE_DATA;TYPE_STAFF;NPP"},
    {sdVorn, "select * from STAFF_INFO_REF where (TYPE_STAFF = 1) order by ID_REF",
     "ID_REF;DISPLAY_NAME;DESCRIPTION;TYPE_DATA;TYPE_STAFF;NPP"},
    {sdTamsk, "select * from PREFERENCE where (TYPE_PREF = 1) order by ID_PREF", "ID_PREF;TYPE_PREF;DATA"},
    {sdVorn, "select * from PREFERENCE where (TYPE_PREF = 1)", "ID_PREF;TYPE_PREF;DATA"},
    {sdTamsk, "select * from HOLIDAYS order by DAY_HOLIDAY",
     "DISPLAY_NAME;DAY_HOLIDAY;TYPE_HOLIDAY;PREF_TYPE_HOLIDAY"},
    {sdVorn, "select * from HOLIDAYS",
     "ID_HOLIDAYS;DISPLAY_NAME;DAY_HOLIDAY;TYPE_HOLIDAY;PREF_TYPE_HOLIDAY;SAT_SAN_DAY_ISWORK"},
    // Work time and register.
    {sdTamsk, "select * from REFERENCE where (TYPE_REF = 14) order by N_LEFT",
     "ID_REF;DISPLAY_NAME;DESCRIPTION;ADDINFO"},
    {sdTamsk, "select * from GROUP_WT_TIME_ZONE", "REFERENCE_ID;TIME_BEGIN;TIME_END;FOR_NEXT_DAY"},
    {sdVorn, "select * from GR_WORK_REFERENCE",
     "ID_GR_WORK_REFERENCE;DISPLAY_NAME;DESCRIPTION;REFTYPE;VISIBLE;DATE_BEGIN_SCHEMES_SLIDING"},
    {sdVorn, "select * from GR_WORK_INTERVALS",
     "ID_GR_WORK_INTERVALS;REFERENCE_GR_WORK_ID;FOR_NEXT_DAY;TIME_BEGIN;TIME_END"},
    {sdTamsk, "select * from GROUP_WT_MAIN order by ID_GROUP_WT_MAIN",
     "ID_GROUP_WT_MAIN;REFERENCE_ID_9_10_11;DISPLAY_NAME;WITHOUT_HOLIDAY;VISIBLE"},
    {sdVorn, "select * from GR_WORK_MAIN",
     "ID_GROUP_WT_MAIN;GR_WORK_REFERENCE_ID;DISPLAY_NAME;WITHOUT_HOLIDAY;VISIBLE;VAL_LATEENTER;VAL_EARLIEREXIT;"
     "VAL_DELAY;VAL_RECEIPTS_EARLIER"},
    {sdTamsk, "select * from REFERENCE where (TYPE_REF between 9 and 11)",
     "ID_REF;TYPE_REF;DISPLAY_NAME;DESCRIPTION;ADDINFO;VISIBLE"},
    {sdTamsk, "select * from GROUP_WT_DAYS", "GROUP_WT_ID;DAY_NUMBER;REFERENCE_ID"},
    {sdVorn, "select * from GR_WORK_DAYS", "ID_GR_WORK_DAYS;REFERENCE_GR_WORK_ID;GR_WORK_REFERENCE_INT_ID;DAY_NUMBER"},
    {sdTamsk, "select * from GROUP_WT_AREAS", "AREA_GUID;GROUP_WT_ID"},
    {sdVorn, "select * from GR_WORK_REGISTER", "ID_GR_WORK_REGISTER;GR_WORK_MAIN_ID;AREAS_TREE_ID"},
    // Staff, cards and stop list.
    {sdTamsk,
     "select ID_STAFF, LAST_NAME, FIRST_NAME, MIDDLE_NAME, TABEL_ID, DATE_BEGIN, DATE_DISMISS, VALID, TEMPORARY "
     "from STAFF order by LAST_NAME",
     "ID_STAFF;LAST_NAME;FIRST_NAME;MIDDLE_NAME;TABEL_ID;DATE_BEGIN;DATE_DISMISS;VALID;TEMPORARY"},
    {sdTamsk, "select ID_STAFF, PORTRET, PORTRET_LARGE from STAFF where ID_STAFF = :ID_STAFF",
     "ID_STAFF;PORTRET;PORTRET_LARGE"},
    {sdTamsk, "select * from STAFF_REF",
     "ID_STAFF_REF;STAFF_ID;DATE_ACTION;VISIBLE;DOCUMENTS_ID;SUBDIV_ID;APPOINT_ID;GROUP_WT_ID"},
    {sdTamsk, "select * from STAFF_CARDS where ACTIVE_RECORD = 1",
     "ID_CARD;STAFF_ID;FCARD;NCARD;DATE_BEGIN;DATE_END;HISTORY_DATE;TEMPORARY;DOCUMENTS_ID;PROHIBIT"},
    {sdTamsk, "select * from STAFF_CARDS where (ACTIVE_RECORD = 1) and (TEMPORARY = 0)", "ID_CARD"},
    {sdTamsk, "select * from STAFF_CARDS where (ACTIVE_RECORD = 1) and (TEMPORARY = 1)", "ID_CARD"},
    {sdTamsk, "select * from STAFF_INFO", "ID_STAFF_INFO;STAFF_ID;REF_ID;INFO_DATA"},
    {sdVorn, "select * from STAFF",
     "ID_STAFF;LAST_NAME;FIRST_NAME;MIDDLE_NAME;TABEL_ID;DATE_BEGIN;DATE_DISMISS;TEMPORARY;VALID;PORTRET"},
    {sdVorn, "select * from STAFF_REF",
     "ID_STAFF_REF;STAFF_ID;DATE_ACTION;VISIBLE;DOCUMENTS_ID;SUBDIV_ID;APPOINT_ID;GROUP_WT_ID"},
    {sdVorn, "select * from STAFF_CARDS",
     "ID_CARD;STAFF_ID;DATE_BEGIN;DATE_END;HISTORY_DATE;VALID;VALID_TRANSFER;TYPE_IDENTIFIER;TEMPORARY;"
     "DOCUMENTS_ID;PROHIBIT;IDENTIFIER;IDENTIFIER_TRANSFORMED"},
    {sdVorn, "select * from STAFF_INFO_DATA_STR", "ID_DATA;STAFF_ID;INFO_DATA;STAFF_TYPE;REF_ID"},
    {sdTamsk, "select * from STOP_CARDS_DISCRIPTION", "CARD_ID;DISCRIPTION;POSSIBLE_RECALL"},
    {sdVorn, "select * from STOP_CARDS_DESCRIPTION", "ID_STOP_CARDS;CARD_ID;DESCRIPTION;POSSIBLE_RECALL"},
    // Key maxima of the counters and the generator step.
    {sdVorn, "select Max (ID_STOP_CARDS) as F_MAX from STOP_CARDS_DESCRIPTION", "F_MAX"},
    {sdVorn, "select Max (ID_DATA) as F_MAX from STAFF_INFO_DATA_STR", "F_MAX"},
    {sdVorn, "select Max (ID_CARD) as F_MAX from STAFF_CARDS", "F_MAX"},
    {sdVorn, "select Max (ID_STAFF) as F_MAX from STAFF", "F_MAX"},
    {sdVorn, "select Max (ID_GR_WORK_REGISTER) as F_MAX from GR_WORK_REGISTER", "F_MAX"},
    {sdVorn, "select Max (ID_GR_WORK_DAYS) as F_MAX from GR_WORK_DAYS", "F_MAX"},
    {sdVorn, "select Max (ID_GR_WORK_REFERENCE) as F_MAX from GR_WORK_REFERENCE", "F_MAX"},
    {sdVorn, "select Max (ID_GR_WORK_INTERVALS) as F_MAX from GR_WORK_INTERVALS", "F_MAX"},
    {sdVorn, "select Max (ID_GROUP_WT_MAIN) as F_MAX from GR_WORK_MAIN", "F_MAX"},
    {sdVorn, "select Max (ID_HOLIDAYS) as F_MAX from HOLIDAYS", "F_MAX"},
    {sdVorn, "select Max (ID_REF) as F_MAX from STAFF_INFO_REF", "F_MAX"},
    {sdVorn, "select Max (ID_PATTERN_PIC_CONST) as F_MAX from PATTERN_PIC_CONST", "F_MAX"},
    {sdVorn, "select Max (ID_REF) as F_MAX from PATTERN_REF", "F_MAX"},
    {sdVorn, "select Max (ID_PATTERN_ELM) as F_MAX from PATTERN_ELM", "F_MAX"},
    {sdVorn, "select Max (ID_PATTERN_ELM_DATA) as F_MAX from PATTERN_ELM_DATA", "F_MAX"},
    {sdVorn, "select Max (ID_PATTERN_PIC_DEPEND) as F_MAX from PATTERN_PIC_DEPEND", "F_MAX"},
    {sdVorn, "select Max (ID_REF) as F_MAX from APPOINT_REF", "F_MAX"},
    {sdVorn, "select Max (ID_REF) as F_MAX from SUBDIV_REF", "F_MAX"},
    {sdVorn, "select Max (ID_DAY) as F_MAX from VAR_DAY_SCHED_DAYS", "F_MAX"},
    {sdVorn, "select Max (ID_STAFF_REF) as F_MAX from STAFF_REF", "F_MAX"},
    {sdVorn, "select Max (ID_PREF) as F_MAX from PREFERENCE", "F_MAX"},
};

// The statements the run executes on the Vorn database itself, in its order (one string per line
// of a statement given in several lines). The root update carries the largest Tamsk N_RIGHT.
const std::vector<std::vector<std::string>> VornStatements = [] {
    // Built once during static initialisation. The lambda reads StaffDataTables, which is ready by
    // then only because it is defined earlier in the same source, so this definition must stay
    // below it. Order also matters inside the list: the delete on PATTERN_ELM_DATA finds its rows
    // through PATTERN_ELM, and if PATTERN_ELM were emptied first, the subselect would find nothing
    // and the data rows would stay behind.
    std::vector<std::vector<std::string>> statements = {
        {"DELETE FROM AREAS_TREE WHERE N_LEFT > 1"},
        {"UPDATE AREAS_TREE SET N_RIGHT = 10 WHERE N_LEFT = 1"},
        {"delete from VAR_DAY_SCHED_DAYS where ID_DAY > 1"},
        {"delete from PATTERN_PIC_DEPEND where REFERENCE_ID > 1"},
        {"delete from SUBDIV_REF where ID_REF > 1"},
        {"delete from APPOINT_REF where ID_REF > 1"},
        {"delete from PATTERN_ELM_DATA where (PATTERN_ELM_ID in ",
         " (select ID_PATTERN_ELM from PATTERN_ELM where PATTERN_ID > 1))"},
        {"delete from PATTERN_ELM where (PATTERN_ID > 1)"},
        {"delete from PATTERN_REF where (ID_REF > 1)"},
        {"delete from PATTERN_PIC_CONST"},
        {"delete from STAFF_INFO_REF"},
        {"delete from PREFERENCE where (TYPE_PREF = 1)"},
        {"delete from HOLIDAYS"},
        {"delete from GR_WORK_MAIN where ID_GROUP_WT_MAIN > 0"},
        {"delete from GR_WORK_INTERVALS where ID_GR_WORK_INTERVALS > 0"},
        {"delete from GR_WORK_REFERENCE where ID_GR_WORK_REFERENCE > 2"},
        {"delete from GR_WORK_DAYS where REFERENCE_GR_WORK_ID > 2"},
        {"delete from GR_WORK_REGISTER"},
    };
    // Follows the order of StaffDataTables, in which the tables that hang on staff and cards come
    // before STAFF_CARDS and STAFF themselves.
    for (const std::string& table : StaffDataTables) statements.push_back({"delete from " + table});
    // The loop has already emptied this table, so the statement matches no row here. It still has
    // to execute without an error.
    statements.push_back({"delete from STOP_CARDS_DESCRIPTION"});
    return statements;
}();

// A query whose first column is one integer, with its value in the fixture before and after the
// run's statements on the Vorn database.
struct TRowCase {
    // Must return a row, since Integer reads its first column directly. Counts and gen_id on
    // RDB$DATABASE give one row; the N_RIGHT query relies on the root with N_LEFT = 1 surviving
    // the deletes.
    const char* Query;
    // The value in the freshly built pair with its sample rows. Checking it first shows that a
    // later 0 or 1 comes from the statements and not from an empty fixture.
    int Before;
    // The value read in the same transaction once the last of VornStatements has run.
    int After;
};

// Many tables have two entries, a full count and a count of the row to be kept. SUBDIV_REF goes
// from 2 to 1 while the count for ID_REF = 1 stays 1, so the survivor must be that row. The root's
// N_RIGHT goes from 6 to 10, which shows that the update took effect. The grouped queries count
// the parents whose children pass the having clause: 255 zones with 4 intervals each, 255 week
// schedules with 15 days each. A gen_id step of 0 reads a generator without moving it.
const TRowCase VornRows[] = {
    {"select count(*) from AREAS_TREE", 3, 1},
    {"select N_RIGHT from AREAS_TREE where N_LEFT = 1", 6, 10},
    {"select count(*) from TIME_ZONE where ID_TIME_ZONE between 1 and 255 and NOT_USED = 1 and CHANGED = 0", 255, 255},
    {"select count(*) from (select TIME_ZONE_ID from TIME_ZONE_INT where TIME_ZONE_ID between 1 and 255 "
     "group by TIME_ZONE_ID having count(*) = 4 and min(INTERVAL_NUM) = 1 and max(INTERVAL_NUM) = 4)",
     255, 255},
    {"select count(*) from WEEK_SCHED where ID_WEEK_SCHED between 1 and 255 and NOT_USED = 1", 255, 255},
    {"select count(*) from (select WEEK_SCHED_ID from WEEK_SCHED_DAYS where WEEK_SCHED_ID between 1 and 255 "
     "group by WEEK_SCHED_ID having count(*) = 15 and min(DAY_NUMBER) = 1 and max(DAY_NUMBER) = 15)",
     255, 255},
    {"select count(*) from VAR_DAY_SCHED where ID_VAR_DAY_SCHED between 1 and 255", 255, 255},
    {"select count(*) from VAR_DAY_SCHED_DAYS", 3, 1},
    {"select count(*) from VAR_DAY_SCHED_DAYS where ID_DAY = 1", 1, 1},
    {"select count(*) from SUBDIV_REF", 2, 1},
    {"select count(*) from SUBDIV_REF where ID_REF = 1 and N_LEFT = 1", 1, 1},
    {"select count(*) from APPOINT_REF", 2, 1},
    {"select count(*) from APPOINT_REF where ID_REF = 1", 1, 1},
    {"select count(*) from PATTERN_PIC_DEPEND", 4, 2},
    {"select count(*) from PATTERN_PIC_DEPEND where REFERENCE_ID = 1", 2, 2},
    {"select count(*) from PATTERN_REF", 2, 1},
    {"select count(*) from PATTERN_ELM where PATTERN_ID = 1", 2, 2},
    {"select count(*) from PATTERN_ELM", 3, 2},
    {"select count(*) from PATTERN_ELM_DATA", 3, 2},
    {"select count(*) from PATTERN_PIC_CONST", 1, 0},
    {"select count(*) from STAFF_INFO_REF", 3, 0},
    {"select count(*) from PREFERENCE", 3, 2},
    {"select count(*) from PREFERENCE where TYPE_PREF <> 1", 2, 2},
    {"select count(*) from HOLIDAYS", 1, 0},
    {"select count(*) from GR_WORK_REFERENCE", 3, 2},
    {"select count(*) from GR_WORK_REFERENCE where ID_GR_WORK_REFERENCE in (1, 2)", 2, 2},
    {"select count(*) from GR_WORK_INTERVALS", 1, 0},
    {"select count(*) from GR_WORK_DAYS", 45, 4},
    {"select count(*) from GR_WORK_MAIN", 2, 1},
    {"select count(*) from GR_WORK_MAIN where ID_GROUP_WT_MAIN = 0", 1, 1},
    {"select count(*) from GR_WORK_REGISTER", 1, 0},
    {"select gen_id(GENERAL_GENERATOR, 0) from RDB$DATABASE", 0, 0},
    {"select gen_id(GEN_STAFF_REF_ID, 0) from RDB$DATABASE", 0, 0},
};

// Connections to the pair as the converter makes them: WIN1251, dialect 3, read-committed.
class ConversionFixturesTest : public ::testing::Test {
protected:
    // Opens one side and starts its transaction. The settings go in before Connect, and the
    // transaction starts only once its database is attached. The transaction is stored here, but
    // the database is only returned, and ConnectBoth puts it in Databases; NewQuery needs both.
    TpQORDatabase* Connect(TSide Side, TConversionDatabases& Files)
    {
        // Form owns the database, as it does the transaction below, so neither is deleted by hand.
        // The side in their names keeps the two pairs apart under the one owner.
        auto* database = new TpQORDatabase(Form.get());
        database->SetName(std::string("DB") + SideName(Side));
        database->SetDBName((Side == sdTamsk ? Files.Tamsk() : Files.Vorn()).ConnectString());
        // The dialect decides how the server reads quoted names and date types, so it has to be
        // set before the connection is made.
        database->SetSQLDialect(3);
        database->SetSynchronizeTime(false);
        SetCredentials(*database);
        auto* transaction = new TQORTransaction(Form.get());
        transaction->SetName(std::string("Tran") + SideName(Side));
        transaction->SetDefaultDatabase(database);
        // With nowait, a lock conflict fails at once instead of leaving the test hanging. With
        // read_committed and rec_version, a read takes the newest committed version of a row even
        // while another transaction has an uncommitted one pending.
        for (const char* line : {"write", "nowait", "rec_version", "read_committed"})
            transaction->TRParams()->Add(line);
        database->Connect();
        transaction->StartTransaction();
        // NewQuery takes the transaction from here, so no query can be made for a side before its
        // Connect has come this far.
        Transactions[Side] = transaction;
        return database;
    }

    // A statement on the side's connection and transaction, its lines given one by one as the run
    // gives them, texts in code page 1251.
    TQORQuery* NewQuery(TSide Side, const std::vector<std::string>& Lines)
    {
        // Callers free the query when they are done with it. Form is its owner as well, so a query
        // left behind by an exception still goes when the fixture is destroyed.
        auto* query = new TQORQuery(Form.get());
        query->SetDatabase(Databases[Side]);
        query->SetTransaction(Transactions[Side]);
        // The server compares these bytes with WIN1251 columns, so the source's UTF-8 must be
        // converted first. The 13 letters of 'ПОДРАЗДЕЛЕНИЯ' take 26 bytes in UTF-8 but 13 in the
        // code page; unconverted, the name would match no row.
        for (const std::string& line : Lines) query->SQL()->Add(Utf8ToAnsi(line));
        return query;
    }

    // Executes a query and returns the first column of its first row, ignoring further columns and
    // rows. It runs in the side's open transaction, so it also sees changes that transaction has
    // not committed. An exception from the query passes to the caller and fails the test.
    int Integer(TSide Side, const std::string& Text)
    {
        TQORQuery* query = NewQuery(Side, {Text});
        query->ExecQuery();
        // Copied out before Free, because the field belongs to the query and goes with it.
        const int value = query->Fields(0)->GetAsInteger();
        query->Free();
        return value;
    }

    // Each test calls this first, naming the content it needs: bare schemas for looking at tables
    // and preparing, sample rows for reading and deleting. Until then the arrays hold null
    // pointers and NewQuery has no connection to use.
    void ConnectBoth(TConversionDatabases::TContent Content)
    {
        // The pair has to exist before either Connect, which takes its connect string from it.
        Pair.reset(new TConversionDatabases(Content));
        Databases[sdTamsk] = Connect(sdTamsk, *Pair);
        Databases[sdVorn] = Connect(sdVorn, *Pair);
    }

    // The pair outlives the connections of the form, so that it can drop its files.
    std::unique_ptr<TConversionDatabases> Pair;
    // Owner of the databases, transactions and queries. Members are destroyed in reverse order of
    // declaration, so standing below Pair makes Form go first and close the connections. Moved
    // above Pair, it would still hold them open while the files are being dropped.
    TObjectPtr<TComponent> Form{new TComponent(nullptr)};
    // Indexed by TSide and not owning: Form frees the objects.
    TpQORDatabase* Databases[2] = {nullptr, nullptr};
    // Indexed by TSide like Databases, and filled by Connect itself.
    TQORTransaction* Transactions[2] = {nullptr, nullptr};
};

}  // namespace

// Asks the system tables about the schemas, so no rows are needed. Most queries count offenders
// and expect 0. The generator query expects 2, one for each name in its list.
TEST_F(ConversionFixturesTest, SchemasHoldTheGeneratorsWin1251TextsAndOnlyKeyConstraints)
{
    ConnectBoth(TConversionDatabases::cdSchemasOnly);
    struct TCase {
        TSide Side;
        const char* Query;
        int Expected;
    };
    // The system tables pad names with blanks. SQL equality ignores trailing blanks, so the names
    // can be compared without trimming.
    const TCase cases[] = {
        {sdVorn,
         "select count(*) from RDB$GENERATORS where RDB$GENERATOR_NAME in ('GENERAL_GENERATOR', 'GEN_STAFF_REF_ID')",
         2},
        {sdTamsk, "select count(*) from RDB$RELATION_CONSTRAINTS where RDB$CONSTRAINT_TYPE = 'FOREIGN KEY'", 0},
        {sdVorn, "select count(*) from RDB$RELATION_CONSTRAINTS where RDB$CONSTRAINT_TYPE = 'FOREIGN KEY'", 0},
        {sdTamsk, "select count(*) from RDB$RELATIONS where RDB$RELATION_NAME starting with 'QOR$'", 0},
        {sdVorn, "select count(*) from RDB$RELATIONS where RDB$RELATION_NAME starting with 'QOR$'", 0},
    };
    for (const TCase& c : cases) {
        // Integer's failures carry no query text of their own, so the trace adds the side and the
        // query to the message.
        SCOPED_TRACE(std::string(SideName(c.Side)) + ": " + c.Query);
        EXPECT_EQ(c.Expected, Integer(c.Side, c.Query));
    }
    // Per side: no column but a primary-key column refuses null; every text column is WIN1251;
    // the Tamsk descriptions are longer than the 100 characters Vorn's slots keep.
    const std::string notNullOutsideKeys =
        "select count(*) from RDB$RELATION_FIELDS f where f.RDB$NULL_FLAG = 1 and "
        "coalesce(f.RDB$SYSTEM_FLAG, 0) = 0 and not exists (select 1 from RDB$RELATION_CONSTRAINTS c "
        "join RDB$INDEX_SEGMENTS s on s.RDB$INDEX_NAME = c.RDB$INDEX_NAME where c.RDB$RELATION_NAME = "
        "f.RDB$RELATION_NAME and c.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' and s.RDB$FIELD_NAME = f.RDB$FIELD_NAME)";
    // A column's type and character set are stored with its domain, which RDB$FIELD_SOURCE names,
    // hence the join to RDB$FIELDS. The system flag may be null for user tables, so coalesce turns
    // it into 0; a bare "= 0" would drop them. The text ends inside its where clause so that
    // further conditions can be appended with "and".
    const std::string textColumns =
        "select count(*) from RDB$RELATION_FIELDS f join RDB$FIELDS d on d.RDB$FIELD_NAME = f.RDB$FIELD_SOURCE "
        "join RDB$RELATIONS r on r.RDB$RELATION_NAME = f.RDB$RELATION_NAME where coalesce(r.RDB$SYSTEM_FLAG, 0) = 0 "
        "and d.RDB$FIELD_TYPE in (14, 37)";
    // The character set's id is looked up by name, so the check depends on no fixed number.
    const std::string notWin1251 = textColumns +
                                   " and d.RDB$CHARACTER_SET_ID <> (select RDB$CHARACTER_SET_ID from "
                                   "RDB$CHARACTER_SETS where RDB$CHARACTER_SET_NAME = 'WIN1251')";
    for (TSide side : {sdTamsk, sdVorn}) {
        SCOPED_TRACE(SideName(side));
        EXPECT_EQ(0, Integer(side, notNullOutsideKeys));
        // Guards the next check: if the join matched no columns at all, a count of 0 for wrong
        // character sets would prove nothing.
        EXPECT_LT(0, Integer(side, textColumns));
        EXPECT_EQ(0, Integer(side, notWin1251));
    }
    // Names no table, so it covers the DESCRIPTION columns of all user tables on the side.
    const std::string descriptions = textColumns + " and f.RDB$FIELD_NAME = 'DESCRIPTION'";
    // Counts the columns that would be too short, so 0 means every Tamsk description has room for
    // more than 100 characters. The length is in characters, not bytes.
    EXPECT_EQ(0, Integer(sdTamsk, descriptions + " and d.RDB$CHARACTER_LENGTH <= 100"));
    // An exact count: giving another Vorn table a DESCRIPTION of 100 characters, or changing the
    // length of one of the three, means changing this number.
    EXPECT_EQ(3, Integer(sdVorn, descriptions + " and d.RDB$CHARACTER_LENGTH = 100"));
}

// Looks for the tables through the connection's own ListTables, not with a query on the system
// tables, so it covers the listing as well as the schema.
TEST_F(ConversionFixturesTest, EveryTableTheRunChecksIsListedByItsConnection)
{
    ConnectBoth(TConversionDatabases::cdSchemasOnly);
    for (TSide side : {sdTamsk, sdVorn}) {
        TStringList tables;
        Databases[side]->ListTables(&tables, false);
        for (const std::string& name : side == sdTamsk ? TamskCheckedTables : VornCheckedTables) {
            // IndexOf gives -1 for a name that is not in the list. EXPECT lets the loop go on, so
            // one run reports all the missing tables.
            EXPECT_GE(tables.IndexOf(name), 0) << SideName(side) << " lacks " << name;
        }
    }
}

// Preparing makes the server check the syntax and resolve table and column names without reading
// data, which is why bare schemas are enough.
TEST_F(ConversionFixturesTest, EverySelectOfTheRunPreparesWithTheColumnsItsStepUses)
{
    ConnectBoth(TConversionDatabases::cdSchemasOnly);
    for (const TSelectCase& c : Selects) {
        SCOPED_TRACE(std::string(SideName(c.Side)) + ": " + c.Text);
        TQORQuery* query = NewQuery(c.Side, {c.Text});
        EXPECT_NO_THROW(query->Prepare());
        // After a failed Prepare there are no fields to search. Skipping them leaves one failure
        // for the select instead of another for each of its columns.
        if (query->Prepared()) {
            for (const std::string& column : ColumnNames(c.Columns)) {
                EXPECT_NE(nullptr, query->FindField(column)) << "no column " << column;
            }
        }
        // Freed in each round; otherwise the queries would pile up on Form until the end of the
        // test.
        query->Free();
    }
}

// Reads, deletes and reads again in one transaction that is not committed in between. The second
// reading sees the changes because a transaction sees its own work. The expected values hold only
// if the statements run in their listed order.
TEST_F(ConversionFixturesTest, RunStatementsOnVornLeaveExactlyThePreCreatedRowsItKeeps)
{
    ConnectBoth(TConversionDatabases::cdWithRows);
    for (const TRowCase& c : VornRows) {
        EXPECT_EQ(c.Before, Integer(sdVorn, c.Query)) << "before: " << c.Query;
    }
    for (const std::string& table : StaffDataTables) {
        // Only requires that each table has at least one row, so that the 0 expected afterwards
        // shows a real delete.
        EXPECT_LT(0, Integer(sdVorn, "select count(*) from " + table)) << "before: " << table;
    }

    for (const std::vector<std::string>& lines : VornStatements) {
        // For a statement of several lines the trace shows just the first, which is enough to find
        // it in VornStatements.
        SCOPED_TRACE(lines.front());
        TQORQuery* query = NewQuery(sdVorn, lines);
        // A failing statement is reported and the rest still run. The counts that follow may then
        // fail as a consequence, so look at the first failure first.
        EXPECT_NO_THROW(query->ExecQuery());
        query->Free();
    }

    for (const TRowCase& c : VornRows) {
        EXPECT_EQ(c.After, Integer(sdVorn, c.Query)) << "after: " << c.Query;
    }
    for (const std::string& table : StaffDataTables) {
        EXPECT_EQ(0, Integer(sdVorn, "select count(*) from " + table)) << "after: " << table;
    }
    // Undoes the deletes and the update and ends the transaction here, before the fixture starts
    // to close the connections.
    Transactions[sdVorn]->RollBack();
}

// Areas and references are nested sets, so their numbers can be derived. Each node takes two
// numbers: 3 areas give a largest N_RIGHT of 6, and 4 subdivisions take 8 numbers inside their
// root, whose N_RIGHT - N_LEFT is therefore 9. The level query counts the nodes enclosing a node,
// itself included, minus 1: the root gets 1 - 1 = 0 and each child 2 - 1 = 1, a sum of 2. Adding a
// sample node changes several of these values.
TEST_F(ConversionFixturesTest, SampleTamskRowsAnswerTheRunsReads)
{
    ConnectBoth(TConversionDatabases::cdWithRows);
    struct TCase {
        // A std::string, unlike the field in the other tests, because some entries wrap LevelQuery
        // in an outer select by concatenation.
        std::string Query;
        int Expected;
    };
    // The path check rebuilds a braced GUID from the 32 characters of INNER_NAME, taking its
    // groups from the back: characters 25 to 32, 21 to 24, 17 to 20, 13 to 16, then 1 to 12. With
    // four hyphens and two braces that makes 32 + 4 + 2 = 38 characters, which fill positions 40
    // to 77 of the path. A path shorter than 77 cannot hold a whole zone name; the sample has one
    // such day.
    const TCase cases[] = {
        {"SELECT max (N_RIGHT) as N_RIGHT from AREAS_TREE_UNC", 6},
        // The level query: the root at level 0, its two children at level 1.
        {"select count(*) from (" + std::string(LevelQuery) + ")", 3},
        {"select sum(N_LEVEL) from (" + std::string(LevelQuery) + ")", 2},
        {"select count(*) from AREAS_TREE_UNC where char_length(INNER_NAME) = 32", 3},
        // The subdivision root is found by its 1251 name, as the run sends it.
        {"select N_RIGHT - N_LEFT from REFERENCE where (TYPE_REF = 0) and (DISPLAY_NAME = 'ПОДРАЗДЕЛЕНИЯ')", 9},
        {"select count(*) from REFERENCE where TYPE_REF = 1", 4},
        {"select count(*) from REFERENCE where TYPE_REF = 2", 3},
        {"select count(*) from TIME_ZONE_UNCOMMIT", 4},
        {"select count(*) from TIME_ZONE_UNCOMMIT where char_length(DESCRIPTION) > 100", 1},
        {"select count(*) from TIME_ZONE_INT_UNCOMMIT t join TIME_ZONE_UNCOMMIT z on z.GUID_NAME = t.TIME_ZONE_GUID",
         8},
        {"select count(*) from SHIFT_SCHED_UNCOMMIT where TYPE_SCHED = 1", 3},
        {"select count(*) from SHIFT_SCHED_UNCOMMIT where TYPE_SCHED = 0", 2},
        // Days whose path names a zone at characters 40 to 77.
        {"select count(*) from SHIFT_SCHED_DAYS_UNCOMMIT d join TIME_ZONE_UNCOMMIT z on substring(d.TIME_ZONE_PATH "
         "from 40 for 38) = '{' || substring(z.INNER_NAME from 25 for 8) || '-' || substring(z.INNER_NAME from 21 "
         "for 4) || '-' || substring(z.INNER_NAME from 17 for 4) || '-' || substring(z.INNER_NAME from 13 for 4) || "
         "'-' || substring(z.INNER_NAME from 1 for 12) || '}'",
         6},
        {"select count(*) from SHIFT_SCHED_DAYS_UNCOMMIT where char_length(TIME_ZONE_PATH) < 77", 1},
        {"select count(*) from REFERENCE where TYPE_REF in (4, 5) and cast(ADDINFO as integer) > 0", 5},
        {"select count(*) from PATTERN_ELM e join REFERENCE r on r.ID_REF = e.PATTERN_ID where r.TYPE_REF = 8", 9},
        {"select count(*) from GROUP_WT_DAYS d join GROUP_WT_MAIN m on m.REFERENCE_ID_9_10_11 = d.GROUP_WT_ID "
         "where m.ID_GROUP_WT_MAIN = 2",
         7},
        {"select count(*) from GROUP_WT_AREAS g join AREAS_TREE_UNC a on a.INNER_NAME = g.AREA_GUID", 1},
        {"select count(*) from STAFF", 12},
        {"select count(*) from STAFF_CARDS where ACTIVE_RECORD = 1", 9},
        {"select count(*) from STAFF where LAST_NAME = 'Иванов' and PORTRET is not null", 1},
    };
    for (const TCase& c : cases) {
        // All of these go to the Tamsk side, and none changes a row, so the entries may stand in
        // any order.
        EXPECT_EQ(c.Expected, Integer(sdTamsk, c.Query)) << c.Query;
    }
}
