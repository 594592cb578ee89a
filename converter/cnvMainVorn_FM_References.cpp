// The conversion run's copy steps: subdivisions and appointments with their pictures (steps 8 and 9).
//
// Both copy one kind of Tamsk reference into its Vorn table with keys from 2 on; the first Tamsk
// reference in N_LEFT order stands for the kept Vorn row 1. SubdivCDS and AppointCDS stay open as
// key maps for the staff step.
#include <string>

#include "SysUtils.h"
#include "cnvMainVorn_FM.h"

namespace {

// The Tamsk name of the subdivision tree's root: "ПОДРАЗДЕЛЕНИЯ" in code page 1251.
const char* const kSubdivisionRootName = "\xCF\xCE\xC4\xD0\xC0\xC7\xC4\xC5\xCB\xC5\xCD\xC8\xDF";

// Text as an SQL string literal: in single quotes, quotes inside doubled.
std::string Quoted(const std::string& Text)
{
    std::string quoted = "'";
    for (const char c : Text) {
        if (c == '\'') quoted += '\'';
        quoted += c;
    }
    return quoted + "'";
}

// The pictures of references of type Type (1 subdivisions, 2 appointments): each Tamsk picture whose
// reference has a new key in Map (column Column, current index on ID_REF) goes into the Vorn
// picture row of that key, when the Vorn database holds one. No picture row is inserted.
void CopyReferencePictures(TConvMainFM& Run, int Type, TClientDataSet* Map, const std::string& Column)
{
    const std::string type = IntToStr(Type);
    Run.GiveText(Run.TempCDS,
                 "select * from PATTERN_PIC_DEPEND where (REFERENCE_TYPE = " + type + ") and (PIC_DEPEND is not Null)");
    Run.GiveText(Run.TempVornCDS, "select * from PATTERN_PIC_DEPEND where (REFERENCE_TYPE = " + type + ")");
    Run.OpenChain(Run.TempVornCDS);
    Run.OpenChain(Run.TempCDS);

    for (Run.TempCDS->First(); !Run.TempCDS->Eof(); Run.TempCDS->Next()) {
        if (!Map->FindKey({IntegerOf(Run.TempCDS, "REFERENCE_ID")})) continue;
        if (!Run.TempVornCDS->Locate("REFERENCE_ID", IntegerOf(Map, Column), {})) continue;
        Run.TempVornCDS->Edit();
        CopyValue(Run.TempVornCDS, Run.TempCDS, "PIC_DEPEND");
        Run.TempVornCDS->Post();
    }

    Run.ApplyChain(Run.TempVornCDS);
}

}  // namespace

// Step 8: the Tamsk subdivision tree replaces every Vorn subdivision but the root, when the tree
// holds more than its root; the pictures of subdivisions follow. Commit points 1 to 3.
void TConvMainFM::CopySubdivisions()
{
    RunOnQ("delete from PATTERN_PIC_DEPEND where REFERENCE_ID > 1");
    CommitPoint();

    OpenWithKeyMap(SubdivCDS, "select * from REFERENCE where TYPE_REF = 1 order by N_LEFT", "SUBDIV_Vorn_ID");
    if (!SubdivCDS->IsEmpty()) SetKey(SubdivCDS, "SUBDIV_Vorn_ID", 1);
    SubdivCDS->AddIndex("SDIV_IND", "ID_REF");

    GiveText(TempCDS, "select N_LEFT, N_RIGHT from REFERENCE where (TYPE_REF = 0) and (DISPLAY_NAME = " +
                          Quoted(kSubdivisionRootName) + ")");
    OpenChain(TempCDS);
    const int left = IntegerOf(TempCDS, "N_LEFT");
    const int right = IntegerOf(TempCDS, "N_RIGHT");

    if (right - left > 3) {
        RunOnQ("delete from SUBDIV_REF where ID_REF > 1");
        CommitPoint();

        GiveText(SubdivVornCDS, "select * from SUBDIV_REF order by N_LEFT");
        OpenChain(SubdivVornCDS);
        SubdivVornCDS->Edit();
        SubdivVornCDS->FieldByName("N_RIGHT")->SetAsInteger(right - left + 1);
        SubdivVornCDS->Post();

        // Tamsk nests its subdivisions one position deeper than Vorn: its tree root is at 1, the
        // top subdivision at 2, where Vorn's root is at 1.
        int key = 2;
        SubdivCDS->First();
        for (SubdivCDS->Next(); !SubdivCDS->Eof(); SubdivCDS->Next(), ++key) {
            SubdivVornCDS->Append();
            SubdivVornCDS->FieldByName("ID_REF")->SetAsInteger(key);
            SubdivVornCDS->FieldByName("N_LEFT")->SetAsInteger(IntegerOf(SubdivCDS, "N_LEFT") - 1);
            SubdivVornCDS->FieldByName("N_RIGHT")->SetAsInteger(IntegerOf(SubdivCDS, "N_RIGHT") - 1);
            CopyText(SubdivVornCDS, SubdivCDS, "DISPLAY_NAME");
            CopyText(SubdivVornCDS, SubdivCDS, "DESCRIPTION");
            CopyInteger(SubdivVornCDS, SubdivCDS, "VISIBLE");
            SubdivVornCDS->Post();
            SetKey(SubdivCDS, "SUBDIV_Vorn_ID", key);
        }

        ApplyChain(SubdivVornCDS);
        CommitPoint();

        SubdivCDS->SetIndexName("SDIV_IND");
        TempCDS->Close();
        CopyReferencePictures(*this, 1, SubdivCDS, "SUBDIV_Vorn_ID");
    }

    TempCDS->Close();
    TempVornCDS->Close();
    SubdivVornCDS->Close();
    CloseAndClear(TempCDS);
    CloseAndClear(TempVornCDS);
    SubdivCDS->SetIndexName("SDIV_IND");
}

// Step 9: the Tamsk appointments replace every Vorn appointment but row 1; the pictures of
// appointments follow. Commit points 4 and 5.
void TConvMainFM::CopyAppointments()
{
    OpenWithKeyMap(AppointCDS, "select * from REFERENCE where TYPE_REF = 2 order by N_LEFT", "APPOINT_Vorn_ID");
    if (!AppointCDS->IsEmpty()) SetKey(AppointCDS, "APPOINT_Vorn_ID", 1);
    AppointCDS->AddIndex("APP_IND", "ID_REF");

    RunOnQ("delete from APPOINT_REF where ID_REF > 1");
    CommitPoint();

    GiveText(AppointVornCDS, "select * from APPOINT_REF order by ID_REF");
    OpenChain(AppointVornCDS);

    int key = 2;
    AppointCDS->First();
    for (AppointCDS->Next(); !AppointCDS->Eof(); AppointCDS->Next(), ++key) {
        AppointVornCDS->Append();
        AppointVornCDS->FieldByName("ID_REF")->SetAsInteger(key);
        CopyText(AppointVornCDS, AppointCDS, "DISPLAY_NAME");
        CopyText(AppointVornCDS, AppointCDS, "DESCRIPTION");
        CopyInteger(AppointVornCDS, AppointCDS, "VISIBLE");
        AppointVornCDS->Post();
        SetKey(AppointCDS, "APPOINT_Vorn_ID", key);
    }

    ApplyChain(AppointVornCDS);
    CommitPoint();

    AppointCDS->SetIndexName("APP_IND");
    TempCDS->Close();
    CopyReferencePictures(*this, 2, AppointCDS, "APPOINT_Vorn_ID");

    TempCDS->Close();
    TempVornCDS->Close();
    AppointVornCDS->Close();
    CloseAndClear(TempCDS);
    CloseAndClear(TempVornCDS);
}
