// The conversion run's copy steps: areas, time zones, week and variable-day schedules (steps 4 to 7).
//
// The Vorn schedule tables hold pre-created slots that are edited in place: zones and week schedules
// from the third slot on, variable-day schedules from the second. A slot's number is also the key
// its intervals and days carry. None of these steps commits: commit point 1 of the subdivision step
// takes their work with it.
#include <optional>
#include <string>

#include "SysUtils.h"
#include "cnvMainVorn_FM.h"

namespace {

// The highest slot number the schedule tables use.
constexpr int kLastSlot = 255;
// The Vorn description columns are this long; longer Tamsk descriptions are cut.
constexpr size_t kDescriptionLength = 100;

// The level query of the area step: one row per Tamsk area in N_LEFT order with its depth below
// the root. The runs of blanks are part of the statement as the server has always received it.
std::string AreaLevelQuery(int Right)
{
    return "SELECT max (P1.N_LEFT) as N_LEFT, COUNT(*)-1 AS N_LEVEL , max (P1.INNER_NAME) as INNER_NAME,"
           "        max (P1.N_RIGHT) as N_RIGHT, P1.ID_AREAS_TREE,        max (P1.DISPLAY_NAME) as DISPLAY_NAME,"
           " max (P1.VISIBLE) as VISIBLE        FROM AREAS_TREE_UNC  P1, AREAS_TREE_UNC  P2        WHERE"
           " (P1.N_Left BETWEEN P2.N_Left AND P2.N_Right) and              (P2.N_Left BETWEEN 1 AND " +
           IntToStr(Right) + ")" + "       GROUP BY P1.ID_AREAS_TREE " + "       order by 1";
}

// Gives the slot row being edited in Slots the name and description of the current Tamsk row of
// Source and marks the slot used and changed. Used by the zone and both schedule steps.
void FillSlot(TDataSet* Slots, TDataSet* Source)
{
    CopyText(Slots, Source, "DISPLAY_NAME");
    Slots->FieldByName("DESCRIPTION")->SetAsString(TextOf(Source, "DESCRIPTION").substr(0, kDescriptionLength));
    Slots->FieldByName("NOT_USED")->SetAsInteger(0);
    Slots->FieldByName("CHANGED")->SetAsInteger(1);
}

// The zone a Tamsk schedule day refers to: its braced identifier stands at characters 40 to 77 of
// TIME_ZONE_PATH and is looked up by INNER_NAME in the time-zone key map Zones. Answers the zone's
// Vorn slot (0 for a zone that got none), or nothing when no zone has that identifier.
std::optional<int> ZoneSlotOfDay(TDataSet* Zones, TDataSet* Day)
{
    const std::string path = TextOf(Day, "TIME_ZONE_PATH");
    const std::string braced = path.size() > 39 ? path.substr(39, 38) : std::string();
    if (!Zones->Locate("INNER_NAME", BracedGuidToHex(braced), {})) return std::nullopt;
    return IntegerOf(Zones, "TZ_Vorn_ID");
}

void MakeIndexCurrent(TClientDataSet* Chain, const std::string& Name, const std::string& Fields)
{
    Chain->AddIndex(Name, Fields);
    Chain->SetIndexName(Name);
}

}  // namespace

// Step 4: the Tamsk areas replace every Vorn area below the root, with keys from 2 on; AreasCDS
// keeps the new key of each Tamsk area in ID_Vorn for the register step.
void TConvMainFM::CopyAreas()
{
    GiveText(AreasCDS, "SELECT max (N_RIGHT) as N_RIGHT from AREAS_TREE_UNC");
    GiveText(TempVornCDS, "SELECT * FROM AREAS_TREE");
    OpenChain(AreasCDS);
    const int right = IntegerOf(AreasCDS, "N_RIGHT");

    if (right <= 2) {
        // No area below the root: nothing is written, and the key map is left empty but with the
        // columns later lookups name, so that they find nothing instead of failing.
        CloseAndClear(AreasCDS);
        OpenWithKeyMap(AreasCDS, AreaLevelQuery(right), "ID_Vorn");
        AreasCDS->EmptyDataSet();
        return;
    }

    RunOnQ("DELETE FROM AREAS_TREE WHERE N_LEFT > 1");
    int key = 2;
    CloseAndClear(AreasCDS);
    OpenWithKeyMap(AreasCDS, AreaLevelQuery(right), "ID_Vorn");
    // The Tamsk root stands for the kept Vorn root, key 1: a graph assigned to the root keeps it.
    SetKey(AreasCDS, "ID_Vorn", 1);
    AreasCDS->Next();
    OpenChain(TempVornCDS);

    while (!AreasCDS->Eof()) {
        TempVornCDS->Insert();
        TempVornCDS->FieldByName("ID_AREAS_TREE")->SetAsInteger(key);
        CopyInteger(TempVornCDS, AreasCDS, "N_LEFT");
        CopyInteger(TempVornCDS, AreasCDS, "N_RIGHT");
        TempVornCDS->FieldByName("INNER_NAME")->SetAsString(HexGuidToBraced(TextOf(AreasCDS, "INNER_NAME")));
        CopyText(TempVornCDS, AreasCDS, "DISPLAY_NAME");
        CopyInteger(TempVornCDS, AreasCDS, "N_LEVEL");
        CopyInteger(TempVornCDS, AreasCDS, "VISIBLE");
        TempVornCDS->Post();
        SetKey(AreasCDS, "ID_Vorn", key);
        ++key;
        AreasCDS->Next();
    }

    RunOnQ("UPDATE AREAS_TREE SET N_RIGHT = " + IntToStr(right) + " WHERE N_LEFT = 1");
    ApplyChain(TempVornCDS);
    TempVornCDS->Close();
}

// Step 5: Tamsk zones from the third on fill the Vorn zone slots 3 to 255 with their intervals;
// TempCDS stays open as the time-zone key map (TZ_Vorn_ID: the zone's slot).
void TConvMainFM::CopyTimeZones()
{
    CloseAndClear(TempCDS);
    OpenWithKeyMap(TempCDS, "SELECT * from TIME_ZONE_UNCOMMIT order by ID_TIME_ZONE", "TZ_Vorn_ID");

    // The first two zones are Tamsk's fixed ones and stay on Vorn's fixed slots 1 and 2. A single
    // zone ends up on slot 2, as it always has; an empty table gets no row.
    if (!TempCDS->IsEmpty()) {
        SetKey(TempCDS, "TZ_Vorn_ID", 1);
        TempCDS->Next();
        SetKey(TempCDS, "TZ_Vorn_ID", 2);
        TempCDS->Next();
    }

    if (!TempCDS->Eof()) {
        GiveText(Temp2CDS, "select * from TIME_ZONE_INT_UNCOMMIT");
        OpenChain(Temp2CDS);
        MakeIndexCurrent(Temp2CDS, "IND", "TIME_ZONE_GUID;INTERVAL_NUM");

        GiveText(TempVornCDS, "select * from TIME_ZONE order by ID_TIME_ZONE");
        OpenChain(TempVornCDS);
        TempVornCDS->MoveBy(2);

        GiveText(TempVorn2CDS, "SELECT * FROM TIME_ZONE_INT");
        OpenChain(TempVorn2CDS);
        MakeIndexCurrent(TempVorn2CDS, "INDVorn", "TIME_ZONE_ID;INTERVAL_NUM");

        // Zones beyond the last slot the Vorn database holds (or beyond 255) get none.
        for (int slot = 3; !TempCDS->Eof() && slot <= kLastSlot && !TempVornCDS->Eof(); ++slot) {
            TempVornCDS->Edit();
            FillSlot(TempVornCDS, TempCDS);
            TempVornCDS->Post();
            SetKey(TempCDS, "TZ_Vorn_ID", slot);

            const std::string guid = TextOf(TempCDS, "GUID_NAME");
            Temp2CDS->SetRange({guid, 1}, {guid, 4});
            TempVorn2CDS->SetRange({slot, 1}, {slot, 4});
            // Intervals pair by position in the two ranges, up to the shorter one's end.
            while (!Temp2CDS->Eof() && !TempVorn2CDS->Eof()) {
                TempVorn2CDS->Edit();
                CopyValue(TempVorn2CDS, Temp2CDS, "TIME_BEGIN");
                CopyValue(TempVorn2CDS, Temp2CDS, "TIME_END");
                TempVorn2CDS->Post();
                Temp2CDS->Next();
                TempVorn2CDS->Next();
            }

            TempCDS->Next();
            TempVornCDS->Next();
        }

        Temp2CDS->Close();
        ApplyChain(TempVornCDS);
        TempVornCDS->Close();
        ApplyChain(TempVorn2CDS);
        TempVorn2CDS->Close();
    }

    CloseAndClear(Temp2CDS);
    CloseAndClear(TempVornCDS);
    CloseAndClear(TempVorn2CDS);
}

// Step 6: Tamsk week schedules from the third on fill the Vorn week slots 3 to 255; their days
// take the slots of their zones. Also empties the variable-day days for step 7.
void TConvMainFM::CopyWeekSchedules()
{
    RunOnQ("delete from VAR_DAY_SCHED_DAYS where ID_DAY > 1");

    Temp2CDS->SetIndexName("");
    GiveText(Temp2CDS, "select * from SHIFT_SCHED_UNCOMMIT where TYPE_SCHED = 1 order by ID_SHIFT_SCHED");
    OpenChain(Temp2CDS);
    Temp2CDS->MoveBy(2);  // the first two week schedules are Tamsk's fixed ones

    if (!Temp2CDS->Eof()) {
        GiveText(Temp3CDS, "select * from SHIFT_SCHED_DAYS_UNCOMMIT");
        OpenChain(Temp3CDS);
        MakeIndexCurrent(Temp3CDS, "IND", "SHIFT_SHED_GUID_NAME;DAYNUM");

        GiveText(TempVornCDS, "select * from WEEK_SCHED order by ID_WEEK_SCHED");
        OpenChain(TempVornCDS);
        TempVornCDS->MoveBy(2);

        TempVorn2CDS->SetIndexName("");
        GiveText(TempVorn2CDS, "SELECT * FROM WEEK_SCHED_DAYS");
        OpenChain(TempVorn2CDS);
        MakeIndexCurrent(TempVorn2CDS, "INDVorn", "WEEK_SCHED_ID;DAY_NUMBER");

        for (int slot = 3; !Temp2CDS->Eof() && slot <= kLastSlot && !TempVornCDS->Eof(); ++slot) {
            TempVornCDS->Edit();
            FillSlot(TempVornCDS, Temp2CDS);
            TempVornCDS->Post();

            const std::string guid = TextOf(Temp2CDS, "GUID_NAME");
            Temp3CDS->SetRange({guid, 1}, {guid, 10});
            TempVorn2CDS->SetRange({slot, 1}, {slot, 15});
            // Days pair by position in the two ranges; a day whose zone is unknown keeps its zone.
            while (!Temp3CDS->Eof() && !TempVorn2CDS->Eof()) {
                if (const std::optional<int> zone = ZoneSlotOfDay(TempCDS, Temp3CDS)) {
                    TempVorn2CDS->Edit();
                    TempVorn2CDS->FieldByName("TIME_ZONE_ID")->SetAsInteger(*zone);
                    TempVorn2CDS->Post();
                }
                Temp3CDS->Next();
                TempVorn2CDS->Next();
            }

            Temp2CDS->Next();
            TempVornCDS->Next();
        }

        Temp2CDS->Close();
        Temp3CDS->Close();
        ApplyChain(TempVornCDS);
        TempVornCDS->Close();
        ApplyChain(TempVorn2CDS);
        TempVorn2CDS->Close();
    }

    CloseAndClear(Temp2CDS);
    CloseAndClear(Temp3CDS);
    CloseAndClear(TempVornCDS);
    CloseAndClear(TempVorn2CDS);
}

// Step 7: Tamsk variable-day schedules from the second on fill the Vorn slots 2 to 255; their days
// are inserted anew with keys from 2 on. Closes the time-zone key map.
void TConvMainFM::CopyVarDaySchedules()
{
    Temp2CDS->SetIndexName("");
    GiveText(Temp2CDS, "select * from SHIFT_SCHED_UNCOMMIT where TYPE_SCHED = 0 order by ID_SHIFT_SCHED");
    OpenChain(Temp2CDS);
    Temp2CDS->Next();  // the first variable-day schedule is Tamsk's fixed one

    if (!Temp2CDS->Eof()) {
        Temp3CDS->SetIndexName("");
        GiveText(Temp3CDS, "select * from SHIFT_SCHED_DAYS_UNCOMMIT");
        OpenChain(Temp3CDS);
        MakeIndexCurrent(Temp3CDS, "IND", "SHIFT_SHED_GUID_NAME;DAYNUM");

        GiveText(TempVornCDS, "select * from VAR_DAY_SCHED order by ID_VAR_DAY_SCHED");
        OpenChain(TempVornCDS);
        TempVornCDS->MoveBy(1);

        TempVorn2CDS->SetIndexName("");
        GiveText(TempVorn2CDS, "SELECT * FROM VAR_DAY_SCHED_DAYS");
        OpenChain(TempVorn2CDS);
        MakeIndexCurrent(TempVorn2CDS, "INDVorn", "VAR_DAY_SCHED_ID;DAY_NUMBER");

        int day = 2;
        for (int slot = 2; !Temp2CDS->Eof() && slot <= kLastSlot && !TempVornCDS->Eof(); ++slot) {
            TempVornCDS->Edit();
            TempVornCDS->FieldByName("FIRST_DAY")->SetValue(Temp2CDS->FieldByName("FIRST_DAY_SCHED")->Value());
            FillSlot(TempVornCDS, Temp2CDS);
            TempVornCDS->Post();

            const std::string guid = TextOf(Temp2CDS, "GUID_NAME");
            Temp3CDS->SetRange({guid, 1}, {guid, 30});
            // The day key runs on for every Tamsk day, whether its zone is found or not.
            for (; !Temp3CDS->Eof(); Temp3CDS->Next(), ++day) {
                const std::optional<int> zone = ZoneSlotOfDay(TempCDS, Temp3CDS);
                if (!zone) continue;
                TempVorn2CDS->Append();
                TempVorn2CDS->FieldByName("ID_DAY")->SetAsInteger(day);
                TempVorn2CDS->FieldByName("VAR_DAY_SCHED_ID")->SetAsInteger(IntegerOf(TempVornCDS, "ID_VAR_DAY_SCHED"));
                TempVorn2CDS->FieldByName("DAY_NUMBER")->SetAsInteger(IntegerOf(Temp3CDS, "DAYNUM"));
                TempVorn2CDS->FieldByName("TIME_ZONE_ID")->SetAsInteger(*zone);
                TempVorn2CDS->Post();
            }

            Temp2CDS->Next();
            TempVornCDS->Next();
        }

        ApplyChain(TempVornCDS);
        ApplyChain(TempVorn2CDS);
    }

    CloseAndClear(TempCDS);
    CloseAndClear(Temp2CDS);
    CloseAndClear(Temp3CDS);
    CloseAndClear(TempVornCDS);
    CloseAndClear(TempVorn2CDS);
}
