// The conversion run's copy steps: staff with photographs, cards and additional data, and the stop list (steps 17 and 18).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "Graphics.h"
#include "Jpeg.h"
#include "Streams.h"
#include "Threads.h"
#include "cnvMainVorn_FM.h"
#include "cnvResampleVorn.h"

namespace {

// Stored photographs are at most this many pixels wide.
constexpr int PhotoMaxWidth = 300;
// Employees applied to the Vorn database together.
constexpr int StaffBatchSize = 5;

const char* CardsSelect(bool StaffCards, bool GuestCards)
{
    if (StaffCards && GuestCards) return "select * from STAFF_CARDS where ACTIVE_RECORD = 1";
    if (StaffCards) return "select * from STAFF_CARDS where (ACTIVE_RECORD = 1) and (TEMPORARY = 0)";
    if (GuestCards) return "select * from STAFF_CARDS where (ACTIVE_RECORD = 1) and (TEMPORARY = 1)";
    return "";
}

TBlobField& BlobField(TDataSet* Chain, const char* Column)
{
    TField* field = Chain->FieldByName(Column);
    auto* blob = dynamic_cast<TBlobField*>(field);
    if (!blob) DatabaseErrorFmt("Field '%s' is not a blob field", {Column}, Chain);
    return *blob;
}

// The Vorn key a key map holds for Key; Fallback when the map lacks the key, and when it holds no
// new key for it (a row its step did not copy, such as every subdivision when the tree is not
// copied): a key no Vorn row has must not be written. A map no earlier step has opened holds no
// key.
int32_t MappedKey(TClientDataSet* Map, int32_t Key, const char* Column, int32_t Fallback)
{
    if (!Map->Active() || !Map->FindKey({Variant(Key)})) return Fallback;
    TField* mapped = Map->FieldByName(Column);
    return mapped->IsNull() ? Fallback : mapped->AsInteger();
}

// The employee of the current row of Staff as the label shows him: last, first and middle name,
// each followed by a blank but the last.
std::string EmployeeName(TDataSet* Staff)
{
    return TextOf(Staff, "LAST_NAME") + " " + TextOf(Staff, "FIRST_NAME") + " " + TextOf(Staff, "MIDDLE_NAME");
}

// Raises the error being handled again with the employee it concerns in front of its message, so
// that the failure box says at whom the run stopped. Called only inside a handler.
[[noreturn]] void RaiseForEmployee(int32_t StaffId, const std::string& Name)
{
    const std::string who = "Employee " + IntToStr(StaffId) + " (" + Trim(Name) + "): ";
    try {
        throw;
    } catch (Exception& E) {
        E.SetMessage(who + E.Message());
        throw;
    } catch (const std::exception& E) {
        throw Exception(who + E.what());
    }
}

}  // namespace

std::string CardIdentifierText(int32_t FCard, int32_t NCard)
{
    // Computed unsigned so the 32-bit wrap the card numbering relies on is defined behaviour.
    const uint32_t identifier = (static_cast<uint32_t>(FCard) << 16) + static_cast<uint32_t>(NCard);
    return IntToStr(static_cast<int>(static_cast<int32_t>(identifier)));
}

TPhotoSize StoredPhotoSize(int Width, int Height)
{
    if (Width <= PhotoMaxWidth) return {Width, Height};
    const auto ratio = static_cast<float>(static_cast<long double>(Width) / static_cast<long double>(Height));
    const long double height = std::nearbyint(static_cast<long double>(PhotoMaxWidth) / ratio);
    if (!(height >= std::numeric_limits<int32_t>::min() && height <= std::numeric_limits<int32_t>::max()))
        throw ERangeError("Range check error");
    // A picture 600 or more times wider than high would round to no rows at all, which nothing can
    // be scaled into: it keeps one.
    return {PhotoMaxWidth, std::max(1, static_cast<int>(height))};
}

void TConvMainFM::CopyStaffPhoto(int32_t StaffId)
{
    if (StaffPortretCDS->Active()) StaffPortretCDS->Close();
    StaffPortretCDS->Params()->Items(0)->SetAsInteger(StaffId);
    OpenChain(StaffPortretCDS);

    TField* large = StaffPortretCDS->FieldByName("PORTRET_LARGE");
    TField* small = StaffPortretCDS->FieldByName("PORTRET");
    if (large->IsNull()) {
        if (!small->IsNull()) StaffVornCDS->FieldByName("PORTRET")->SetValue(small->Value());
    } else {
        PhotoStream->Clear();
        BlobField(StaffPortretCDS, "PORTRET_LARGE").SaveToStream(*PhotoStream);
        PhotoStream->SetPosition(0);
        PhotoJpeg->LoadFromStream(*PhotoStream);

        if (!PhotoBitmap) PhotoBitmap = new TBitmap;
        PhotoBitmap->Assign(PhotoJpeg);
        if (!PhotoResampled) {
            PhotoResampled = new TBitmap;
            PhotoResampled->SetPixelFormat(pf24bit);
        }
        const TPhotoSize size = StoredPhotoSize(PhotoBitmap->Width(), PhotoBitmap->Height());
        PhotoResampled->SetSize(size.Width, size.Height);
        ResampleBitmap(PhotoBitmap, PhotoResampled, Lanczos3Filter, 50.0f);

        PhotoJpeg->Assign(PhotoResampled);
        PhotoStream->Clear();
        PhotoJpeg->SaveToStream(*PhotoStream);
        PhotoStream->SetPosition(0);
        BlobField(StaffVornCDS, "PORTRET").LoadFromStream(*PhotoStream);
    }
    StaffPortretCDS->Close();
}

void TConvMainFM::CopyStaffCardsOf(int32_t StaffId)
{
    StaffCardsCDS->SetRange({Variant(StaffId)}, {Variant(StaffId)});
    for (StaffCardsCDS->First(); !StaffCardsCDS->Eof(); StaffCardsCDS->Next()) {
        StaffCardsVornCDS->Append();
        CopyInteger(StaffCardsVornCDS, StaffCardsCDS, "ID_CARD");
        CopyInteger(StaffCardsVornCDS, StaffCardsCDS, "STAFF_ID");
        CopyValue(StaffCardsVornCDS, StaffCardsCDS, "DATE_BEGIN");
        CopyValue(StaffCardsVornCDS, StaffCardsCDS, "DATE_END");
        CopyValue(StaffCardsVornCDS, StaffCardsCDS, "HISTORY_DATE");
        StaffCardsVornCDS->FieldByName("VALID")->SetAsInteger(0);
        StaffCardsVornCDS->FieldByName("VALID_TRANSFER")->SetAsInteger(0);
        StaffCardsVornCDS->FieldByName("TYPE_IDENTIFIER")->SetAsInteger(0);
        CopyInteger(StaffCardsVornCDS, StaffCardsCDS, "TEMPORARY");
        CopyInteger(StaffCardsVornCDS, StaffCardsCDS, "DOCUMENTS_ID");
        CopyInteger(StaffCardsVornCDS, StaffCardsCDS, "PROHIBIT");
        const std::string identifier = CardIdentifierText(IntegerOf(StaffCardsCDS, "FCARD"), IntegerOf(StaffCardsCDS, "NCARD"));
        StaffCardsVornCDS->FieldByName("IDENTIFIER")->SetAsString(identifier);
        StaffCardsVornCDS->FieldByName("IDENTIFIER_TRANSFORMED")->SetAsString(identifier);
        StaffCardsVornCDS->Post();
    }
}

void TConvMainFM::ApplyStaffBatch()
{
    // Each employee's STAFF row reaches the server before the rows that refer to it.
    ApplyStaffChain(StaffVornCDS, "ID_STAFF");
    ApplyStaffChain(StaffRefVornCDS, "STAFF_ID");
    if (Window().CopyStaffCards() || Window().CopyGuestCards()) {
        ApplyStaffChain(StaffCardsVornCDS, "STAFF_ID");
        StaffCardsVornCDS->EmptyDataSet();
    }
    ApplyStaffChain(StaffInfoVornCDS, "STAFF_ID");
}

void TConvMainFM::ApplyStaffChain(TClientDataSet* Chain, const char* StaffKey)
{
    try {
        ApplyChain(Chain);
    } catch (...) {
        // The refused row stays logged; the batch's STAFF rows are still in StaffVornCDS.
        for (Chain->First(); !Chain->Eof(); Chain->Next()) {
            if (Chain->UpdateStatus() == usUnmodified) continue;
            const int32_t staffId = IntegerOf(Chain, StaffKey);
            if (StaffVornCDS->Locate("ID_STAFF", staffId, {})) RaiseForEmployee(staffId, EmployeeName(StaffVornCDS));
            break;
        }
        throw;
    }
}

// One employee of StaffCDS (the current row, key StaffId): his STAFF row with the photograph,
// his references, his cards (before the first employee's, the cards of no employee) and his
// additional data, appended to the target chains.
void TConvMainFM::CopyEmployee(int32_t StaffId, bool& NoEmployeesCardsCopied)
{
    IConvMainWindow& window = Window();
    StaffVornCDS->Append();
    StaffVornCDS->FieldByName("ID_STAFF")->SetAsInteger(StaffId);
    for (const char* column : {"LAST_NAME", "FIRST_NAME", "MIDDLE_NAME", "TABEL_ID"})
        CopyText(StaffVornCDS, StaffCDS, column);
    CopyValue(StaffVornCDS, StaffCDS, "DATE_BEGIN");
    CopyValue(StaffVornCDS, StaffCDS, "DATE_DISMISS");
    CopyInteger(StaffVornCDS, StaffCDS, "TEMPORARY");
    StaffVornCDS->FieldByName("VALID")->SetAsInteger(1);
    CopyStaffPhoto(StaffId);

    window.SetFamilyCaption(EmployeeName(StaffCDS));
    window.ProcessMessages();
    window.SetCursor(crHourGlass);
    StaffVornCDS->Post();

    StaffRefCDS->SetRange({Variant(StaffId), Variant(0), Variant(1)},
                          {Variant(StaffId), Variant(1), Variant(2147483647)});
    for (StaffRefCDS->First(); !StaffRefCDS->Eof(); StaffRefCDS->Next()) {
        StaffRefVornCDS->Append();
        CopyInteger(StaffRefVornCDS, StaffRefCDS, "ID_STAFF_REF");
        CopyInteger(StaffRefVornCDS, StaffRefCDS, "STAFF_ID");
        CopyValue(StaffRefVornCDS, StaffRefCDS, "DATE_ACTION");
        CopyInteger(StaffRefVornCDS, StaffRefCDS, "VISIBLE");
        CopyInteger(StaffRefVornCDS, StaffRefCDS, "DOCUMENTS_ID");
        StaffRefVornCDS->FieldByName("SUBDIV_ID")
            ->SetAsInteger(MappedKey(SubdivCDS, IntegerOf(StaffRefCDS, "SUBDIV_ID"), "SUBDIV_Vorn_ID", 1));
        StaffRefVornCDS->FieldByName("APPOINT_ID")
            ->SetAsInteger(MappedKey(AppointCDS, IntegerOf(StaffRefCDS, "APPOINT_ID"), "APPOINT_Vorn_ID", 1));
        StaffRefVornCDS->FieldByName("GROUP_WT_ID")
            ->SetAsInteger(MappedKey(WTGraphicsCDS, IntegerOf(StaffRefCDS, "GROUP_WT_ID"), "ID_Vorn", 0));
        StaffRefVornCDS->Post();
    }

    if (window.CopyStaffCards() || window.CopyGuestCards()) {
        if (!NoEmployeesCardsCopied) {
            NoEmployeesCardsCopied = true;
            CopyStaffCardsOf(0);
        }
        CopyStaffCardsOf(StaffId);
    }

    // The additional-data map follows the kind of employee just posted.
    TClientDataSet* infoMap = IntegerOf(StaffVornCDS, "TEMPORARY") == 0 ? StaffAddCDS : GuestAddCDS;
    StaffInfoCDS->SetRange({Variant(StaffId), Variant(1)}, {Variant(StaffId), Variant(2147483647)});
    for (StaffInfoCDS->First(); !StaffInfoCDS->Eof(); StaffInfoCDS->Next()) {
        StaffInfoVornCDS->Append();
        StaffInfoVornCDS->FieldByName("ID_DATA")->SetAsInteger(IntegerOf(StaffInfoCDS, "ID_STAFF_INFO"));
        CopyInteger(StaffInfoVornCDS, StaffInfoCDS, "STAFF_ID");
        CopyText(StaffInfoVornCDS, StaffInfoCDS, "INFO_DATA");
        StaffInfoVornCDS->FieldByName("STAFF_TYPE")->SetAsInteger(0);
        StaffInfoVornCDS->FieldByName("REF_ID")
            ->SetAsInteger(MappedKey(infoMap, IntegerOf(StaffInfoCDS, "REF_ID"), "ID_Vorn", 1));
        StaffInfoVornCDS->Post();
    }
}

void TConvMainFM::CopyStaff()
{
    IConvMainWindow& window = Window();

    GiveText(StaffCDS, "select ID_STAFF, LAST_NAME, FIRST_NAME, MIDDLE_NAME, TABEL_ID, DATE_BEGIN, DATE_DISMISS, "
                       "VALID, TEMPORARY from STAFF order by LAST_NAME");
    OpenChain(StaffCDS);
    GiveText(StaffPortretCDS, "select ID_STAFF, PORTRET, PORTRET_LARGE from STAFF where ID_STAFF = :ID_STAFF");
    GiveText(StaffRefCDS, "select * from STAFF_REF");
    OpenChain(StaffRefCDS);
    StaffRefCDS->AddIndex("STAFF_REF_IND", "STAFF_ID;VISIBLE;ID_STAFF_REF");
    StaffRefCDS->SetIndexName("STAFF_REF_IND");

    GiveText(StaffCardsCDS, "");
    GiveText(StaffCardsCDS, CardsSelect(window.CopyStaffCards(), window.CopyGuestCards()));
    if (!StaffCardsCDS->CommandText().empty()) {
        OpenChain(StaffCardsCDS);
        StaffCardsCDS->AddIndex("STAFF_CARDS_IND", "STAFF_ID");
        StaffCardsCDS->SetIndexName("STAFF_CARDS_IND");
    }

    GiveText(StaffInfoCDS, "select * from STAFF_INFO");
    OpenChain(StaffInfoCDS);
    StaffInfoCDS->AddIndex("STAFF_INFO_IND", "STAFF_ID;REF_ID");
    StaffInfoCDS->SetIndexName("STAFF_INFO_IND");

    GiveText(StaffVornCDS, "select * from STAFF");
    OpenChain(StaffVornCDS);
    GiveText(StaffRefVornCDS, "select * from STAFF_REF");
    OpenChain(StaffRefVornCDS);
    if (window.CopyStaffCards() || window.CopyGuestCards()) {
        GiveText(StaffCardsVornCDS, "select * from STAFF_CARDS");
        OpenChain(StaffCardsVornCDS);
    }
    GiveText(StaffInfoVornCDS, "select * from STAFF_INFO_DATA_STR");
    OpenChain(StaffInfoVornCDS);

    bool noEmployeesCardsCopied = false;
    int batch = 0;
    window.SetProgressPosition(0);
    window.SetProgressVisible(true);
    window.SetProgressMax(static_cast<int>(std::trunc(StaffCDS->RecordCount() / 5.0)) + 1);
    window.SetHeight(window.Height() + window.ProgressBarHeight());
    window.SetFamilyVisible(true);
    window.ProcessMessages();
    window.SetCursor(crHourGlass);

    for (StaffCDS->First(); !StaffCDS->Eof(); StaffCDS->Next()) {
        ++batch;
        const int32_t staffId = IntegerOf(StaffCDS, "ID_STAFF");

        try {
            CopyEmployee(staffId, noEmployeesCardsCopied);
        } catch (...) {
            RaiseForEmployee(staffId, EmployeeName(StaffCDS));
        }

        if (batch == StaffBatchSize) {
            ApplyStaffBatch();
            StaffInfoVornCDS->EmptyDataSet();
            StaffVornCDS->EmptyDataSet();
            StaffRefVornCDS->EmptyDataSet();
            batch = 0;
            window.SetProgressPosition(window.ProgressPosition() + 1);
            window.ProcessMessages();
            window.SetCursor(crHourGlass);
        }
    }
    if (batch > 0) ApplyStaffBatch();

    window.SetProgressPosition(window.ProgressMax());
    Sleep(300);
    window.SetProgressVisible(false);
    window.SetHeight(window.Height() - window.ProgressBarHeight());

    for (TClientDataSet* chain : {TempCDS, Temp2CDS, Temp3CDS, TempVornCDS, TempVorn2CDS, TempVorn3CDS})
        chain->Close();
    for (TClientDataSet* chain : {TempCDS, Temp2CDS, Temp3CDS, TempVornCDS, TempVorn2CDS, TempVorn3CDS}) {
        chain->Fields()->Clear();
        chain->FieldDefs()->Clear();
    }
}

void TConvMainFM::CopyStopList()
{
    RunOnQ("delete from STOP_CARDS_DESCRIPTION");

    if (Window().CopyStaffCards() || Window().CopyGuestCards()) {
        GiveText(TempCDS, "select * from STOP_CARDS_DISCRIPTION");
        OpenChain(TempCDS);
        GiveText(TempVornCDS, "select * from STOP_CARDS_DESCRIPTION");
        OpenChain(TempVornCDS);
        int32_t counter = 0;
        for (TempCDS->First(); !TempCDS->Eof(); TempCDS->Next()) {
            ++counter;
            TempVornCDS->Append();
            TempVornCDS->FieldByName("ID_STOP_CARDS")->SetAsInteger(counter);
            CopyInteger(TempVornCDS, TempCDS, "CARD_ID");
            TempVornCDS->FieldByName("DESCRIPTION")->SetAsString(TempCDS->FieldByName("DISCRIPTION")->AsString());
            CopyInteger(TempVornCDS, TempCDS, "POSSIBLE_RECALL");
            TempVornCDS->Post();
        }
        ApplyChain(TempVornCDS);
        CommitPoint();
        CloseAndClear(TempCDS);
        CloseAndClear(TempVornCDS);
    }

    for (TClientDataSet* chain : {AreasCDS, SubdivCDS, AppointCDS, WTGraphicsCDS, StaffAddCDS, GuestAddCDS, StaffPortretCDS})
        chain->Close();
    CommitPoint();
}
