// The conversion run's copy steps: work-time schemes, graphs and the register (steps 14 and 15).
#include "cnvMainVorn_FM.h"

namespace {

// The key-map value of a Tamsk row not copied: the top node of the interval references, and the
// interval of a day whose interval reference is unknown.
const int NotCopiedInterval = -3;
// Vorn's kind of the references made from interval references.
const int IntervalReferenceKind = 3;
const int MinutesPerDay = 1440;

// The slide offset of an interval reference: ADDINFO minutes after the start of the time line;
// "0", and a text that is not a number, give the start itself.
TDateTime SlideOffset(TField* AddInfo)
{
    TDateTime offset = 0;
    if (Trim(AddInfo->AsString()) != "0") {
        try {
            offset = AddInfo->AsInteger() / static_cast<double>(MinutesPerDay);
        } catch (const Exception&) {
        }
    }
    return offset;
}

}  // namespace

// ---- step 14 ----

void TConvMainFM::CopyWorkTime()
{
    RunOnQ("delete from GR_WORK_MAIN where ID_GROUP_WT_MAIN > 0");
    RunOnQ("delete from GR_WORK_INTERVALS where ID_GR_WORK_INTERVALS > 0");
    RunOnQ("delete from GR_WORK_REFERENCE where ID_GR_WORK_REFERENCE > 2");
    // The days go with their references: the new references take the freed keys.
    RunOnQ("delete from GR_WORK_DAYS where REFERENCE_GR_WORK_ID > 2");
    CommitPoint();  // 13

    int g = ReadKeyMaximum("select Max (ID_GR_WORK_DAYS) as F_MAX from GR_WORK_DAYS");
    int r = 3;
    int i = 1;

    // Part A: interval references and their intervals.
    OpenWithKeyMap(WTIntervalsCDS, "select * from REFERENCE where (TYPE_REF = 14) order by N_LEFT", "ID_Vorn");
    WTIntervalsCDS->First();
    if (!WTIntervalsCDS->Eof()) SetKey(WTIntervalsCDS, "ID_Vorn", NotCopiedInterval);  // the top node is not copied
    WTIntervalsCDS->AddIndex("WT_INTERVALS_IND", "ID_REF");

    OpenOn(TempCDS, "select * from GROUP_WT_TIME_ZONE");
    TempCDS->AddIndex("WT_TIME_INT_IND", "REFERENCE_ID;TIME_BEGIN");
    TempCDS->SetIndexName("WT_TIME_INT_IND");
    OpenOn(TempVornCDS, "select * from GR_WORK_REFERENCE");
    OpenOn(TempVorn2CDS, "select * from GR_WORK_INTERVALS");

    const Variant dayStart = Variant::FromDate(EncodeTime(0, 0, 0, 0));
    const Variant dayEnd = Variant::FromDate(EncodeTime(23, 59, 59, 999));
    WTIntervalsCDS->First();
    if (!WTIntervalsCDS->Eof()) WTIntervalsCDS->Next();
    for (; !WTIntervalsCDS->Eof(); WTIntervalsCDS->Next()) {
        const TDateTime offset = SlideOffset(WTIntervalsCDS->FieldByName("ADDINFO"));
        TempVornCDS->Append();
        TempVornCDS->FieldByName("ID_GR_WORK_REFERENCE")->SetAsInteger(r);
        CopyText(TempVornCDS, WTIntervalsCDS, "DISPLAY_NAME");
        CopyText(TempVornCDS, WTIntervalsCDS, "DESCRIPTION");
        TempVornCDS->FieldByName("REFTYPE")->SetAsInteger(IntervalReferenceKind);
        TempVornCDS->FieldByName("VISIBLE")->SetAsInteger(1);
        TempVornCDS->FieldByName("DATE_BEGIN_SCHEMES_SLIDING")->SetAsDateTime(offset);
        TempVornCDS->Post();
        SetKey(WTIntervalsCDS, "ID_Vorn", r);

        const Variant reference = WTIntervalsCDS->FieldByName("ID_REF")->Value();
        TempCDS->SetRange({reference, dayStart}, {reference, dayEnd});
        for (TempCDS->First(); !TempCDS->Eof(); TempCDS->Next()) {
            TempVorn2CDS->Append();
            TempVorn2CDS->FieldByName("ID_GR_WORK_INTERVALS")->SetAsInteger(i);
            TempVorn2CDS->FieldByName("REFERENCE_GR_WORK_ID")->SetAsInteger(r);
            CopyInteger(TempVorn2CDS, TempCDS, "FOR_NEXT_DAY");
            CopyValue(TempVorn2CDS, TempCDS, "TIME_BEGIN");
            CopyValue(TempVorn2CDS, TempCDS, "TIME_END");
            TempVorn2CDS->Post();
            ++i;
        }
        ++r;
    }
    WTIntervalsCDS->SetIndexName("WT_INTERVALS_IND");

    ApplyChain(TempVornCDS);
    ApplyChain(TempVorn2CDS);
    CommitPoint();  // 14
    CloseAndClear(TempCDS);
    CloseAndClear(TempVorn2CDS);

    // Part B: schemes with their days, and the graphs on them. TempVornCDS still holds every
    // reference: those kept, part A's and, as they come, the schemes'.
    OpenWithKeyMap(WTGraphicsCDS, "select * from GROUP_WT_MAIN order by ID_GROUP_WT_MAIN", "ID_Vorn");
    WTGraphicsCDS->First();
    if (!WTGraphicsCDS->Eof()) SetKey(WTGraphicsCDS, "ID_Vorn", 0);  // the first graph stands for Vorn's graph 0
    WTGraphicsCDS->AddIndex("WT_GRAPHICS_IND", "ID_GROUP_WT_MAIN");
    WTGraphicsCDS->SetIndexName("WT_GRAPHICS_IND");
    int graphKey = 0;

    OpenOn(WTGraphicsVornCDS, "select * from GR_WORK_MAIN");
    TempCDS->SetIndexName("");
    OpenOn(TempCDS, "select * from REFERENCE where (TYPE_REF between 9 and 11)");
    Temp2CDS->SetIndexName("");
    OpenOn(Temp2CDS, "select * from GROUP_WT_DAYS");
    Temp2CDS->AddIndex("DAYS_IND", "GROUP_WT_ID;DAY_NUMBER");
    Temp2CDS->SetIndexName("DAYS_IND");
    OpenOn(TempVorn3CDS, "select * from GR_WORK_DAYS");

    WTGraphicsCDS->First();
    if (!WTGraphicsCDS->Eof()) WTGraphicsCDS->Next();
    for (; !WTGraphicsCDS->Eof(); WTGraphicsCDS->Next()) {
        if (!TempCDS->Locate("ID_REF", WTGraphicsCDS->FieldByName("REFERENCE_ID_9_10_11")->Value(), {})) continue;
        ++graphKey;  // taken even when the scheme has no days
        const Variant scheme = TempCDS->FieldByName("ID_REF")->Value();
        Temp2CDS->SetRange({scheme, 1}, {scheme, 366});
        Temp2CDS->First();
        if (Temp2CDS->Eof()) continue;

        const int typeRef = IntegerOf(TempCDS, "TYPE_REF");
        const int kind = typeRef - 9;
        const int saved = r;
        const std::string name = TextOf(TempCDS, "DISPLAY_NAME");
        if (TempVornCDS->Locate("DISPLAY_NAME;REFTYPE", VarArrayOf({Trim(name), kind}), {})) {
            r = IntegerOf(TempVornCDS, "ID_GR_WORK_REFERENCE");
        } else {
            TempVornCDS->Append();
            TempVornCDS->FieldByName("ID_GR_WORK_REFERENCE")->SetAsInteger(r);
            TempVornCDS->FieldByName("DISPLAY_NAME")->SetAsString(name);
            CopyText(TempVornCDS, TempCDS, "DESCRIPTION");
            TempVornCDS->FieldByName("REFTYPE")->SetAsInteger(kind);
            if (typeRef == 10)  // a sliding scheme starts on the date its ADDINFO names
                TempVornCDS->FieldByName("DATE_BEGIN_SCHEMES_SLIDING")
                    ->SetAsDateTime(StrToDateTime(TextOf(TempCDS, "ADDINFO")));
            CopyInteger(TempVornCDS, TempCDS, "VISIBLE");
            TempVornCDS->Post();

            for (Temp2CDS->First(); !Temp2CDS->Eof(); Temp2CDS->Next()) {
                ++g;
                int interval = NotCopiedInterval;
                if (WTIntervalsCDS->Locate("ID_REF", Temp2CDS->FieldByName("REFERENCE_ID")->Value(), {}))
                    interval = IntegerOf(WTIntervalsCDS, "ID_Vorn");
                TempVorn3CDS->Append();
                TempVorn3CDS->FieldByName("ID_GR_WORK_DAYS")->SetAsInteger(g);
                TempVorn3CDS->FieldByName("REFERENCE_GR_WORK_ID")->SetAsInteger(r);
                TempVorn3CDS->FieldByName("GR_WORK_REFERENCE_INT_ID")->SetAsInteger(interval);
                CopyInteger(TempVorn3CDS, Temp2CDS, "DAY_NUMBER");
                TempVorn3CDS->Post();
            }
        }

        WTGraphicsVornCDS->Append();
        WTGraphicsVornCDS->FieldByName("ID_GROUP_WT_MAIN")->SetAsInteger(graphKey);
        WTGraphicsVornCDS->FieldByName("GR_WORK_REFERENCE_ID")->SetAsInteger(r);
        CopyText(WTGraphicsVornCDS, WTGraphicsCDS, "DISPLAY_NAME");
        CopyInteger(WTGraphicsVornCDS, WTGraphicsCDS, "WITHOUT_HOLIDAY");
        CopyInteger(WTGraphicsVornCDS, WTGraphicsCDS, "VISIBLE");
        TField* lateEnter = WTGraphicsVornCDS->FieldByName("VAL_LATEENTER");
        lateEnter->SetValue(Variant::FromDate(0));
        WTGraphicsVornCDS->FieldByName("VAL_EARLIEREXIT")->SetValue(lateEnter->Value());
        WTGraphicsVornCDS->FieldByName("VAL_DELAY")->SetValue(lateEnter->Value());
        WTGraphicsVornCDS->FieldByName("VAL_RECEIPTS_EARLIER")->SetValue(lateEnter->Value());
        WTGraphicsVornCDS->Post();
        SetKey(WTGraphicsCDS, "ID_Vorn", graphKey);

        if (r != saved) r = saved;  // a reused reference took no key
        else ++r;
    }

    ApplyChain(WTGraphicsVornCDS);
    ApplyChain(TempVornCDS);
    ApplyChain(TempVorn3CDS);
    CommitPoint();  // 15
    WTGraphicsVornCDS->Close();
    CloseAndClear(TempCDS);
    CloseAndClear(Temp2CDS);
    WTIntervalsCDS->Close();
    CloseAndClear(TempVornCDS);
    CloseAndClear(TempVorn3CDS);
}

// ---- step 15 ----

void TConvMainFM::CopyRegister()
{
    RunOnQ("delete from GR_WORK_REGISTER");  // committed with the register rows

    OpenOn(TempCDS, "select * from GROUP_WT_AREAS");
    OpenOn(TempVornCDS, "select * from GR_WORK_REGISTER");
    int registerKey = 0;
    // Without the area step's map no area is known, as with a map that holds none.
    const bool areasMapped = AreasCDS->Active();
    for (TempCDS->First(); !TempCDS->Eof(); TempCDS->Next()) {
        if (!areasMapped || !AreasCDS->Locate("INNER_NAME", TextOf(TempCDS, "AREA_GUID"), {})) continue;
        if (!WTGraphicsCDS->Locate("ID_GROUP_WT_MAIN", TempCDS->FieldByName("GROUP_WT_ID")->Value(), {})) continue;
        ++registerKey;
        TempVornCDS->Append();
        TempVornCDS->FieldByName("ID_GR_WORK_REGISTER")->SetAsInteger(registerKey);
        TempVornCDS->FieldByName("GR_WORK_MAIN_ID")->SetAsInteger(IntegerOf(WTGraphicsCDS, "ID_Vorn"));
        TempVornCDS->FieldByName("AREAS_TREE_ID")->SetAsInteger(IntegerOf(AreasCDS, "ID_Vorn"));
        TempVornCDS->Post();
    }
    ApplyChain(TempVornCDS);
    CommitPoint();  // 16
    CloseAndClear(TempCDS);
    CloseAndClear(TempVornCDS);
}
