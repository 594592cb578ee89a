// The conversion run's copy steps: work-time schemes, graphs and the register (steps 14 and 15).
#include "cnvMainVorn_FM.h"

namespace {

TField* Col(TDataSet* Chain, const char* Name) { return Chain->FieldByName(Name); }

void OpenOn(TConvMainFM& Form, TClientDataSet* Chain, const std::string& SQL)
{
    Form.GiveText(Chain, SQL);
    Form.OpenChain(Chain);
}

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
    if (!WTIntervalsCDS->Eof()) {  // the top node is not copied
        WTIntervalsCDS->Edit();
        Col(WTIntervalsCDS, "ID_Vorn")->SetAsInteger(NotCopiedInterval);
        WTIntervalsCDS->Post();
    }
    WTIntervalsCDS->AddIndex("WT_INTERVALS_IND", "ID_REF");

    OpenOn(*this, TempCDS, "select * from GROUP_WT_TIME_ZONE");
    TempCDS->AddIndex("WT_TIME_INT_IND", "REFERENCE_ID;TIME_BEGIN");
    TempCDS->SetIndexName("WT_TIME_INT_IND");
    OpenOn(*this, TempVornCDS, "select * from GR_WORK_REFERENCE");
    OpenOn(*this, TempVorn2CDS, "select * from GR_WORK_INTERVALS");

    const Variant dayStart = Variant::FromDate(EncodeTime(0, 0, 0, 0));
    const Variant dayEnd = Variant::FromDate(EncodeTime(23, 59, 59, 999));
    WTIntervalsCDS->First();
    if (!WTIntervalsCDS->Eof()) WTIntervalsCDS->Next();
    for (; !WTIntervalsCDS->Eof(); WTIntervalsCDS->Next()) {
        const TDateTime offset = SlideOffset(Col(WTIntervalsCDS, "ADDINFO"));
        TempVornCDS->Append();
        Col(TempVornCDS, "ID_GR_WORK_REFERENCE")->SetAsInteger(r);
        Col(TempVornCDS, "DISPLAY_NAME")->SetAsString(Col(WTIntervalsCDS, "DISPLAY_NAME")->AsString());
        Col(TempVornCDS, "DESCRIPTION")->SetAsString(Col(WTIntervalsCDS, "DESCRIPTION")->AsString());
        Col(TempVornCDS, "REFTYPE")->SetAsInteger(IntervalReferenceKind);
        Col(TempVornCDS, "VISIBLE")->SetAsInteger(1);
        Col(TempVornCDS, "DATE_BEGIN_SCHEMES_SLIDING")->SetAsDateTime(offset);
        TempVornCDS->Post();
        WTIntervalsCDS->Edit();
        Col(WTIntervalsCDS, "ID_Vorn")->SetAsInteger(r);
        WTIntervalsCDS->Post();

        const Variant reference = Col(WTIntervalsCDS, "ID_REF")->Value();
        TempCDS->SetRange({reference, dayStart}, {reference, dayEnd});
        for (TempCDS->First(); !TempCDS->Eof(); TempCDS->Next()) {
            TempVorn2CDS->Append();
            Col(TempVorn2CDS, "ID_GR_WORK_INTERVALS")->SetAsInteger(i);
            Col(TempVorn2CDS, "REFERENCE_GR_WORK_ID")->SetAsInteger(r);
            Col(TempVorn2CDS, "FOR_NEXT_DAY")->SetAsInteger(Col(TempCDS, "FOR_NEXT_DAY")->AsInteger());
            Col(TempVorn2CDS, "TIME_BEGIN")->SetValue(Col(TempCDS, "TIME_BEGIN")->Value());
            Col(TempVorn2CDS, "TIME_END")->SetValue(Col(TempCDS, "TIME_END")->Value());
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
    if (!WTGraphicsCDS->Eof()) {  // the first graph stands for Vorn's graph 0
        WTGraphicsCDS->Edit();
        Col(WTGraphicsCDS, "ID_Vorn")->SetAsInteger(0);
        WTGraphicsCDS->Post();
    }
    WTGraphicsCDS->AddIndex("WT_GRAPHICS_IND", "ID_GROUP_WT_MAIN");
    WTGraphicsCDS->SetIndexName("WT_GRAPHICS_IND");
    int graphKey = 0;

    OpenOn(*this, WTGraphicsVornCDS, "select * from GR_WORK_MAIN");
    TempCDS->SetIndexName("");
    OpenOn(*this, TempCDS, "select * from REFERENCE where (TYPE_REF between 9 and 11)");
    Temp2CDS->SetIndexName("");
    OpenOn(*this, Temp2CDS, "select * from GROUP_WT_DAYS");
    Temp2CDS->AddIndex("DAYS_IND", "GROUP_WT_ID;DAY_NUMBER");
    Temp2CDS->SetIndexName("DAYS_IND");
    OpenOn(*this, TempVorn3CDS, "select * from GR_WORK_DAYS");

    WTGraphicsCDS->First();
    if (!WTGraphicsCDS->Eof()) WTGraphicsCDS->Next();
    for (; !WTGraphicsCDS->Eof(); WTGraphicsCDS->Next()) {
        if (!TempCDS->Locate("ID_REF", Col(WTGraphicsCDS, "REFERENCE_ID_9_10_11")->Value(), {})) continue;
        ++graphKey;  // taken even when the scheme has no days
        const Variant scheme = Col(TempCDS, "ID_REF")->Value();
        Temp2CDS->SetRange({scheme, 1}, {scheme, 366});
        Temp2CDS->First();
        if (Temp2CDS->Eof()) continue;

        const int typeRef = Col(TempCDS, "TYPE_REF")->AsInteger();
        const int kind = typeRef - 9;
        const int saved = r;
        const std::string name = Col(TempCDS, "DISPLAY_NAME")->AsString();
        if (TempVornCDS->Locate("DISPLAY_NAME;REFTYPE", VarArrayOf({Trim(name), kind}), {})) {
            r = Col(TempVornCDS, "ID_GR_WORK_REFERENCE")->AsInteger();
        } else {
            TempVornCDS->Append();
            Col(TempVornCDS, "ID_GR_WORK_REFERENCE")->SetAsInteger(r);
            Col(TempVornCDS, "DISPLAY_NAME")->SetAsString(name);
            Col(TempVornCDS, "DESCRIPTION")->SetAsString(Col(TempCDS, "DESCRIPTION")->AsString());
            Col(TempVornCDS, "REFTYPE")->SetAsInteger(kind);
            if (typeRef == 10)  // a sliding scheme starts on the date its ADDINFO names
                Col(TempVornCDS, "DATE_BEGIN_SCHEMES_SLIDING")
                    ->SetAsDateTime(StrToDateTime(Col(TempCDS, "ADDINFO")->AsString()));
            Col(TempVornCDS, "VISIBLE")->SetAsInteger(Col(TempCDS, "VISIBLE")->AsInteger());
            TempVornCDS->Post();

            for (Temp2CDS->First(); !Temp2CDS->Eof(); Temp2CDS->Next()) {
                ++g;
                int interval = NotCopiedInterval;
                if (WTIntervalsCDS->Locate("ID_REF", Col(Temp2CDS, "REFERENCE_ID")->Value(), {}))
                    interval = Col(WTIntervalsCDS, "ID_Vorn")->AsInteger();
                TempVorn3CDS->Append();
                Col(TempVorn3CDS, "ID_GR_WORK_DAYS")->SetAsInteger(g);
                Col(TempVorn3CDS, "REFERENCE_GR_WORK_ID")->SetAsInteger(r);
                Col(TempVorn3CDS, "GR_WORK_REFERENCE_INT_ID")->SetAsInteger(interval);
                Col(TempVorn3CDS, "DAY_NUMBER")->SetAsInteger(Col(Temp2CDS, "DAY_NUMBER")->AsInteger());
                TempVorn3CDS->Post();
            }
        }

        WTGraphicsVornCDS->Append();
        Col(WTGraphicsVornCDS, "ID_GROUP_WT_MAIN")->SetAsInteger(graphKey);
        Col(WTGraphicsVornCDS, "GR_WORK_REFERENCE_ID")->SetAsInteger(r);
        Col(WTGraphicsVornCDS, "DISPLAY_NAME")->SetAsString(Col(WTGraphicsCDS, "DISPLAY_NAME")->AsString());
        Col(WTGraphicsVornCDS, "WITHOUT_HOLIDAY")->SetAsInteger(Col(WTGraphicsCDS, "WITHOUT_HOLIDAY")->AsInteger());
        Col(WTGraphicsVornCDS, "VISIBLE")->SetAsInteger(Col(WTGraphicsCDS, "VISIBLE")->AsInteger());
        TField* lateEnter = Col(WTGraphicsVornCDS, "VAL_LATEENTER");
        lateEnter->SetValue(Variant::FromDate(0));
        Col(WTGraphicsVornCDS, "VAL_EARLIEREXIT")->SetValue(lateEnter->Value());
        Col(WTGraphicsVornCDS, "VAL_DELAY")->SetValue(lateEnter->Value());
        Col(WTGraphicsVornCDS, "VAL_RECEIPTS_EARLIER")->SetValue(lateEnter->Value());
        WTGraphicsVornCDS->Post();
        WTGraphicsCDS->Edit();
        Col(WTGraphicsCDS, "ID_Vorn")->SetAsInteger(graphKey);
        WTGraphicsCDS->Post();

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

    OpenOn(*this, TempCDS, "select * from GROUP_WT_AREAS");
    OpenOn(*this, TempVornCDS, "select * from GR_WORK_REGISTER");
    int registerKey = 0;
    // Without the area step's map no area is known, as with a map that holds none.
    const bool areasMapped = AreasCDS->Active();
    for (TempCDS->First(); !TempCDS->Eof(); TempCDS->Next()) {
        if (!areasMapped || !AreasCDS->Locate("INNER_NAME", Col(TempCDS, "AREA_GUID")->AsString(), {})) continue;
        if (!WTGraphicsCDS->Locate("ID_GROUP_WT_MAIN", Col(TempCDS, "GROUP_WT_ID")->Value(), {})) continue;
        ++registerKey;
        TempVornCDS->Append();
        Col(TempVornCDS, "ID_GR_WORK_REGISTER")->SetAsInteger(registerKey);
        Col(TempVornCDS, "GR_WORK_MAIN_ID")->SetAsInteger(Col(WTGraphicsCDS, "ID_Vorn")->AsInteger());
        Col(TempVornCDS, "AREAS_TREE_ID")->SetAsInteger(Col(AreasCDS, "ID_Vorn")->AsInteger());
        TempVornCDS->Post();
    }
    ApplyChain(TempVornCDS);
    CommitPoint();  // 16
    CloseAndClear(TempCDS);
    CloseAndClear(TempVornCDS);
}
