// The conversion run's copy steps: patterns, additional-data references, settings and holidays (steps 10 to 13).
#include "cnvMainVorn_FM.h"

namespace {

// The data of an element of pattern type 3 ("1" and "2") counts from 0 in Vorn.
const int ElementTypeCountedFromZero = 3;

// One element data row as Vorn keeps it: two data kinds renumbered, the card number field renamed,
// and the counting choice of type-3 elements moved down by one.
void FillElementData(TClientDataSet* Target, TDataSet* Source, int Key, int ElementKey, int ElementType)
{
    // The later tests look at this source number, not at the renumbered dataType, so each rule
    // sees the kind as Tamsk stored it. A null reads as 0 and matches none of them.
    const int sourceType = IntegerOf(Source, "DATA_TYPE");
    std::string data = TextOf(Source, "DATA");
    int dataType = sourceType;
    if (sourceType == 34) dataType = 43;
    else if (sourceType == 35) dataType = 44;
    if (sourceType == 30 && data == "F_NCARD") data = "F_IDENTIFIER";
    // Element type 3 with data kind 8: "1" becomes "0" and "2" becomes "1". The else keeps a "2"
    // from being moved down twice; other texts pass unchanged.
    if (ElementType == ElementTypeCountedFromZero && sourceType == 8) {
        if (data == "1") data = "0";
        else if (data == "2") data = "1";
    }
    Target->FieldByName("ID_PATTERN_ELM_DATA")->SetAsInteger(Key);
    Target->FieldByName("PATTERN_ELM_ID")->SetAsInteger(ElementKey);
    Target->FieldByName("DATA_TYPE")->SetAsInteger(dataType);
    Target->FieldByName("DATA")->SetAsString(data);
}

// The holiday's day in Year, time of day kept. A leap day falls on 28 February in other years
// (encoding 29 February there would fail).
TDateTime HolidayInYear(TDateTime Day, int Year)
{
    // Returning early keeps 29 February when the holiday already lies in the wanted year.
    if (YearOf(Day) == Year) return Day;
    int year, month, day;
    DecodeDate(Day, year, month, day);
    // The day is stepped back before the year is changed, so the date encoded always exists: 29
    // February 2024 10:00 for 2023 becomes 28 February 2023 10:00.
    if (month == 2 && day == 29 && !IsLeapYear(Year)) return RecodeYear(Day - 1, Year);
    return RecodeYear(Day, Year);
}

}  // namespace

// ---- step 10 ----

void TConvMainFM::CopyPatterns()
{
    // Deletion runs from the bottom up: this subselect finds its elements through PATTERN_ELM, so
    // the data rows must go before the elements. Pattern 1 and its elements stay.
    RunOnQ(std::vector<std::string>{"delete from PATTERN_ELM_DATA where (PATTERN_ELM_ID in ",
            " (select ID_PATTERN_ELM from PATTERN_ELM where PATTERN_ID > 1))"});
    RunOnQ("delete from PATTERN_ELM where (PATTERN_ID > 1)");
    RunOnQ("delete from PATTERN_REF where (ID_REF > 1)");
    RunOnQ("delete from PATTERN_PIC_CONST");
    // The maxima below are read in pTranReadVorn, which sees the deletions only once they are
    // committed.
    CommitPoint();  // 6

    // Elements and data of pattern 1 are still there, so their new keys continue above them.
    // PATTERN_PIC_CONST is now empty, its maximum reads as 0 and its keys start at 1.
    int e = ReadKeyMaximum("select Max (ID_PATTERN_ELM) as F_MAX from PATTERN_ELM");
    int d = ReadKeyMaximum("select Max (ID_PATTERN_ELM_DATA) as F_MAX from PATTERN_ELM_DATA");
    int c = ReadKeyMaximum("select Max (ID_PATTERN_PIC_CONST) as F_MAX from PATTERN_PIC_CONST");

    OpenOn(TempCDS, "select * from REFERENCE where TYPE_REF = 8 order by N_LEFT");
    OpenOn(TempVornCDS, "select * from PATTERN_REF order by ID_REF");
    OpenOn(Temp2CDS, "select * from PATTERN_ELM");
    // SetRange in the loop below works on the fields of the current index, so each source chain
    // needs an index on its parent key.
    Temp2CDS->AddIndex("ELM_IND", "PATTERN_ID");
    Temp2CDS->SetIndexName("ELM_IND");
    OpenOn(TempVorn2CDS, "select * from PATTERN_ELM");
    OpenOn(Temp3CDS, "select * from PATTERN_ELM_DATA");
    Temp3CDS->AddIndex("ELM_DATA_IND", "PATTERN_ELM_ID");
    Temp3CDS->SetIndexName("ELM_DATA_IND");
    OpenOn(TempVorn3CDS, "select * from PATTERN_ELM_DATA");
    OpenWithKeyMap(PicConstCDS, "select * from PATTERN_PIC_CONST", "ID_Vorn");
    OpenOn(PicConstVornCDS, "select * from PATTERN_PIC_CONST");

    for (PicConstCDS->First(); !PicConstCDS->Eof(); PicConstCDS->Next()) {
        ++c;
        PicConstVornCDS->Append();
        PicConstVornCDS->FieldByName("ID_PATTERN_PIC_CONST")->SetAsInteger(c);
        CopyText(PicConstVornCDS, PicConstCDS, "DISPLAY_NAME");
        CopyInteger(PicConstVornCDS, PicConstCDS, "TYPE_PIC");
        CopyValue(PicConstVornCDS, PicConstCDS, "PIC_CONST");
        PicConstVornCDS->Post();
        // The new key is noted in the source row, where the element loop looks it up when it
        // translates PATTERN_PIC_ID.
        SetKey(PicConstCDS, "ID_Vorn", c);
    }
    ApplyChain(PicConstVornCDS);
    CommitPoint();  // 7

    // Key 1 belongs to the pattern the deletions kept, so copied patterns are numbered from 2 in
    // N_LEFT order.
    int p = 2;
    TempCDS->First();
    if (!TempCDS->Eof()) TempCDS->Next();  // the top node of the pattern references is not copied
    for (; !TempCDS->Eof(); TempCDS->Next()) {
        TempVornCDS->Append();
        TempVornCDS->FieldByName("ID_REF")->SetAsInteger(p);
        TempVornCDS->FieldByName("TYPE_STAFF")->SetAsInteger(0);
        CopyText(TempVornCDS, TempCDS, "DISPLAY_NAME");
        TempVornCDS->Post();

        const Variant pattern = TempCDS->FieldByName("ID_REF")->Value();
        // Equal bounds leave just the elements of this pattern visible; a pattern without elements
        // still gets its PATTERN_REF row.
        Temp2CDS->SetRange({pattern}, {pattern});
        for (Temp2CDS->First(); !Temp2CDS->Eof(); Temp2CDS->Next()) {
            if (IntegerOf(Temp2CDS, "PATTERN_PIC_SPEC_ID") == 3) continue;
            const Variant element = Temp2CDS->FieldByName("ID_PATTERN_ELM")->Value();
            // The range must be set before Locate, which then searches the data of this element
            // alone.
            Temp3CDS->SetRange({element}, {element});
            // An element showing the access group's name is not carried over.
            if (Temp3CDS->Locate("DATA_TYPE;DATA", VarArrayOf({30, "F_NAME_GROUP_ACC"}), {})) continue;

            // The key advances only after both skip tests, so skipped elements leave no gaps. The
            // data rows take e before the element row itself is appended, which works because
            // nothing reaches the server until the applies at the end.
            ++e;
            const int elementType = IntegerOf(Temp2CDS, "TYPE_ELM");
            for (Temp3CDS->First(); !Temp3CDS->Eof(); Temp3CDS->Next()) {
                ++d;
                TempVorn3CDS->Append();
                FillElementData(TempVorn3CDS, Temp3CDS, d, e, elementType);
                TempVorn3CDS->Post();
            }

            // Stays 0 when the element has no picture or its picture is not among the constants.
            // If source picture 7 was copied under key 3, the element gets 3.
            int picture = 0;
            const int sourcePicture = IntegerOf(Temp2CDS, "PATTERN_PIC_ID");
            if (sourcePicture > 0 && PicConstCDS->Locate("ID_PATTERN_PIC_CONST", sourcePicture, {}))
                picture = IntegerOf(PicConstCDS, "ID_Vorn");
            TempVorn2CDS->Append();
            TempVorn2CDS->FieldByName("ID_PATTERN_ELM")->SetAsInteger(e);
            TempVorn2CDS->FieldByName("PATTERN_ID")->SetAsInteger(p);
            TempVorn2CDS->FieldByName("TYPE_ELM")->SetAsInteger(elementType);
            CopyInteger(TempVorn2CDS, Temp2CDS, "PATTERN_PIC_SPEC_ID");
            TempVorn2CDS->FieldByName("PATTERN_PIC_ID")->SetAsInteger(picture);
            TempVorn2CDS->Post();
        }
        ++p;
    }

    // Parents are applied first: patterns, then elements, then their data. No commit point follows
    // here; this work stays in pTranUpdateVorn until the first commit point of CopyAdditionalRefs.
    ApplyChain(TempVornCDS);
    ApplyChain(TempVorn2CDS);
    ApplyChain(TempVorn3CDS);
    CloseAndClear(TempCDS);
    CloseAndClear(Temp2CDS);
    CloseAndClear(Temp3CDS);
    PicConstCDS->Close();
    CloseAndClear(TempVornCDS);
    CloseAndClear(TempVorn2CDS);
    CloseAndClear(TempVorn3CDS);
    PicConstVornCDS->Close();
}

// ---- step 11 ----

namespace {

// Appends one STAFF_INFO_REF row per reference of Source (staff or guests), keys continuing from
// Key, and notes each new key in the reference's key map.
void CopyAdditionalRefsOf(TClientDataSet* Source, TClientDataSet* Target, int TypeStaff, int& Key)
{
    for (Source->First(); !Source->Eof(); Source->Next()) {
        ++Key;
        Target->Append();
        Target->FieldByName("ID_REF")->SetAsInteger(Key);
        CopyText(Target, Source, "DISPLAY_NAME");
        CopyText(Target, Source, "DESCRIPTION");
        Target->FieldByName("TYPE_DATA")->SetAsInteger(0);
        Target->FieldByName("TYPE_STAFF")->SetAsInteger(TypeStaff);
        // ADDINFO is stored as text but NPP is a number, so a text that is not a whole number
        // raises here and fails the step.
        Target->FieldByName("NPP")->SetAsInteger(StrToInt(TextOf(Source, "ADDINFO")));
        Target->Post();
        SetKey(Source, "ID_Vorn", Key);
    }
}

}  // namespace

// Staff and guest references share one table and one key sequence, k being passed on by reference:
// with a maximum of 12 and three staff references, staff get 13 to 15 and guests start at 16.
void TConvMainFM::CopyAdditionalRefs()
{
    RunOnQ("delete from STAFF_INFO_REF");
    // Read before any commit: the new keys continue above those the table held.
    int k = ReadKeyMaximum("select Max (ID_REF) as F_MAX from STAFF_INFO_REF");

    OpenWithKeyMap(StaffAddCDS, "select * from REFERENCE where TYPE_REF = 5 order by ADDINFO", "ID_Vorn");
    OpenOn(StaffAddVornCDS, "select * from STAFF_INFO_REF where (TYPE_STAFF = 0) order by ID_REF");
    CopyAdditionalRefsOf(StaffAddCDS, StaffAddVornCDS, 0, k);
    ApplyChain(StaffAddVornCDS);
    StaffAddVornCDS->Close();
    CommitPoint();  // 8

    OpenWithKeyMap(GuestAddCDS, "select * from REFERENCE where TYPE_REF = 4 order by ADDINFO", "ID_Vorn");
    OpenOn(GuestAddVornCDS, "select * from STAFF_INFO_REF where (TYPE_STAFF = 1) order by ID_REF");
    CopyAdditionalRefsOf(GuestAddCDS, GuestAddVornCDS, 1, k);
    ApplyChain(GuestAddVornCDS);
    CommitPoint();  // 9

    // The staff step finds the new keys by the Tamsk reference.
    StaffAddCDS->AddIndex("STAFF_ADD_IND", "ID_REF");
    // The index is set only after the copy loop, so the keys were given out in ADDINFO order. Both
    // source chains stay open because they carry the key maps.
    StaffAddCDS->SetIndexName("STAFF_ADD_IND");
    GuestAddCDS->AddIndex("Guest_ADD_IND", "ID_REF");
    GuestAddCDS->SetIndexName("Guest_ADD_IND");
    GuestAddVornCDS->Close();
}

// ---- step 12 ----

void TConvMainFM::CopySettings()
{
    RunOnQ("delete from PREFERENCE where (TYPE_PREF = 1)");
    // Committed before the maximum is read, so the deleted rows do not count. The maximum covers
    // the other preference types too, which stay in the table and whose keys must not be used
    // again.
    CommitPoint();  // 10
    int n = ReadKeyMaximum("select Max (ID_PREF) as F_MAX from PREFERENCE");

    OpenOn(TempCDS, "select * from PREFERENCE where (TYPE_PREF = 1) order by ID_PREF");
    OpenOn(TempVornCDS, "select * from PREFERENCE where (TYPE_PREF = 1)");
    for (TempCDS->First(); !TempCDS->Eof(); TempCDS->Next()) {
        ++n;
        TempVornCDS->Append();
        TempVornCDS->FieldByName("ID_PREF")->SetAsInteger(n);
        TempVornCDS->FieldByName("TYPE_PREF")->SetAsInteger(1);
        CopyText(TempVornCDS, TempCDS, "DATA");
        TempVornCDS->Post();
    }
    ApplyChain(TempVornCDS);
    CommitPoint();  // 11
    CloseAndClear(TempCDS);
    CloseAndClear(TempVornCDS);
}

// ---- step 13 ----

void TConvMainFM::CopyHolidays()
{
    RunOnQ("delete from HOLIDAYS");  // committed with the holidays

    OpenOn(TempCDS, "select * from HOLIDAYS order by DAY_HOLIDAY");
    OpenOn(TempVornCDS, "select * from HOLIDAYS");
    // The clock is read once, so all holidays land in the same year even if the run passes
    // midnight on New Year's Eve.
    const int thisYear = YearOf(Clock());
    // The whole table is replaced, so keys start again at 1 without reading a maximum.
    int h = 0;
    for (TempCDS->First(); !TempCDS->Eof(); TempCDS->Next()) {
        ++h;
        TempVornCDS->Append();
        TempVornCDS->FieldByName("ID_HOLIDAYS")->SetAsInteger(h);
        CopyText(TempVornCDS, TempCDS, "DISPLAY_NAME");
        // A holiday without a date stays without one (read as a date it would be 30 December).
        TField* day = TempCDS->FieldByName("DAY_HOLIDAY");
        if (!day->IsNull())
            TempVornCDS->FieldByName("DAY_HOLIDAY")->SetAsDateTime(HolidayInYear(day->AsDateTime(), thisYear));
        // A null TYPE_HOLIDAY becomes 0, while a null PREF_TYPE_HOLIDAY stays null.
        CopyInteger(TempVornCDS, TempCDS, "TYPE_HOLIDAY");
        CopyValue(TempVornCDS, TempCDS, "PREF_TYPE_HOLIDAY");
        // Zero is a real date value, 30 December 1899 at midnight, so the column is filled rather
        // than left null.
        TempVornCDS->FieldByName("SAT_SAN_DAY_ISWORK")->SetAsDateTime(0);
        TempVornCDS->Post();
    }
    ApplyChain(TempVornCDS);
    CommitPoint();  // 12
    CloseAndClear(TempCDS);
    CloseAndClear(TempVornCDS);
}
