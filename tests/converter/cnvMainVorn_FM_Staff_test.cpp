// The conversion run's staff and stop-list steps: employees with their photographs, references,
// cards and additional data copied in batches of five with the window's progress, and the stop list.
// The steps run against the test server on chains made as the run makes them, with key maps filled
// here in place of the earlier steps.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "CodePage.h"
#include "ConversionFixtures.h"
#include "ConversionStepRun.h"
#include "Graphics.h"
#include "Jpeg.h"
#include "QORDatabase.h"
#include "QORQuery.h"
#include "Streams.h"
#include "StringLists.h"
#include "TestHelpers.h"
#include "TestServer.h"
#include "cnvMainVorn_FM.h"
#include "cnvResampleVorn.h"

namespace {

// ---------------------------------------------------------------------------------------------
// A window that records what the run does to it.

class TRecordingWindow : public IConvMainWindow {
public:
    bool StaffCards = false;
    bool GuestCards = false;
    // What happened, in order ("Caption <1251 text>", "Position 1", "Messages", ...).
    std::vector<std::string> Log;
    // Called while messages are processed.
    std::function<void()> OnMessages;

    std::string PathDBTamsk() const override { return ""; }
    void SetPathDBTamsk(const std::string&) override {}
    std::string PathDBVorn() const override { return ""; }
    void SetPathDBVorn(const std::string&) override {}
    std::string AdminPasswVorn() const override { return ""; }
    bool CopyStaffCards() const override { return StaffCards; }
    bool CopyGuestCards() const override { return GuestCards; }

    bool Enabled() const override { return FEnabled; }
    void SetEnabled(bool Value) override { FEnabled = Value; }
    int Height() const override { return FHeight; }
    void SetHeight(int Value) override
    {
        FHeight = Value;
        Log.push_back("Height " + std::to_string(Value));
    }
    void Close() override {}

    TCursor Cursor() const override { return FCursor; }
    void SetCursor(TCursor Value) override
    {
        FCursor = Value;
        Log.push_back(Value == crHourGlass ? "Hourglass" : "Default cursor");
    }
    void MessageBox(const std::string&, const std::string&, unsigned, TMessageBoxOwner) override {}

    std::string FamilyCaption() const override { return FCaption; }
    void SetFamilyCaption(const std::string& Value) override
    {
        FCaption = Value;
        Log.push_back("Caption " + Value);
    }
    bool FamilyVisible() const override { return FFamilyVisible; }
    void SetFamilyVisible(bool Value) override
    {
        FFamilyVisible = Value;
        Log.push_back(std::string("Family ") + (Value ? "shown" : "hidden"));
    }

    int ProgressPosition() const override { return FPosition; }
    void SetProgressPosition(int Value) override
    {
        FPosition = Value;
        Log.push_back("Position " + std::to_string(Value));
    }
    int ProgressMax() const override { return FMax; }
    void SetProgressMax(int Value) override
    {
        FMax = Value;
        Log.push_back("Max " + std::to_string(Value));
    }
    bool ProgressVisible() const override { return FBarVisible; }
    void SetProgressVisible(bool Value) override
    {
        FBarVisible = Value;
        Log.push_back(std::string("Bar ") + (Value ? "shown" : "hidden"));
    }
    int ProgressBarHeight() const override { return 22; }

    bool ConvertEnabled() const override { return false; }
    void SetConvertEnabled(bool) override {}
    bool EndEnabled() const override { return false; }
    void SetEndEnabled(bool) override {}
    bool ExecuteOpenDialog(TOpenDialogSettings&) override { return false; }
    void ProcessMessages() override
    {
        Log.push_back("Messages");
        if (OnMessages) OnMessages();
    }

private:
    bool FEnabled = false;
    int FHeight = 300;
    TCursor FCursor = crHourGlass;
    std::string FCaption;
    bool FFamilyVisible = false;
    int FPosition = 0;
    int FMax = 100;
    bool FBarVisible = false;
};

// ---------------------------------------------------------------------------------------------
// Photographs

// A JPEG of Width x Height pixels (a colour gradient), as compressed bytes.
std::string MakeJpeg(int Width, int Height)
{
    TObjectPtr<TBitmap> bitmap(new TBitmap);
    bitmap->SetSize(Width, Height);
    for (int y = 0; y < Height; ++y) {
        uint8_t* row = bitmap->ScanLine(y);
        for (int x = 0; x < Width; ++x) {
            row[3 * x] = static_cast<uint8_t>(x * 255 / Width);
            row[3 * x + 1] = static_cast<uint8_t>(y * 255 / Height);
            row[3 * x + 2] = static_cast<uint8_t>((x + y) % 256);
        }
    }
    TObjectPtr<TJPEGImage> jpeg(new TJPEGImage);
    jpeg->Assign(bitmap.get());
    TObjectPtr<TMemoryStream> stream(new TMemoryStream);
    jpeg->SaveToStream(*stream);
    return std::string(static_cast<const char*>(stream->Memory()), static_cast<size_t>(stream->Size()));
}

struct TPictureSize {
    int Width;
    int Height;
    bool operator==(const TPictureSize&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const TPictureSize& Size)
{
    return Out << Size.Width << " x " << Size.Height;
}

TPictureSize JpegSize(const std::string& Bytes)
{
    TObjectPtr<TMemoryStream> stream(new TMemoryStream);
    stream->WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    stream->SetPosition(0);
    TObjectPtr<TJPEGImage> jpeg(new TJPEGImage);
    jpeg->LoadFromStream(*stream);
    return {jpeg->Width(), jpeg->Height()};
}

// What the step stores for a large photograph: decoded, resampled to its stored size, encoded at
// the image's default quality.
std::string StoredJpeg(const std::string& Bytes)
{
    TObjectPtr<TMemoryStream> stream(new TMemoryStream);
    stream->WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    stream->SetPosition(0);
    TObjectPtr<TJPEGImage> jpeg(new TJPEGImage);
    jpeg->LoadFromStream(*stream);
    TObjectPtr<TBitmap> decoded(new TBitmap);
    decoded->Assign(jpeg.get());
    TObjectPtr<TBitmap> resampled(new TBitmap);
    const TPhotoSize size = StoredPhotoSize(decoded->Width(), decoded->Height());
    resampled->SetSize(size.Width, size.Height);
    ResampleBitmap(decoded.get(), resampled.get(), Lanczos3Filter, 50.0f);
    jpeg->Assign(resampled.get());
    stream->Clear();
    jpeg->SaveToStream(*stream);
    return std::string(static_cast<const char*>(stream->Memory()), static_cast<size_t>(stream->Size()));
}

// Counts the retaining commits of any transaction: the run's commit points.
int RetainingCommits = 0;
void CountRetainingCommit(TQORTransaction*, int64_t) { ++RetainingCommits; }

// Key maps as the earlier steps leave them: Tamsk key -> Vorn key; a key listed with no value is
// on the map but was never set.
using TKeyMap = std::map<int, std::optional<int>>;

class StaffStepTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Pair = std::make_unique<TConversionDatabases>(TConversionDatabases::cdSchemasOnly);
        ExecuteFixture1251(Pair->Tamsk(), "tamsk_sample.sql");
        ExecuteFixture1251(Pair->Tamsk(), "tamsk_sample_staff.sql");
        Form.reset(TConvMainFM::Create(nullptr));
        Form->SetWindow(&Window);
        Form->SetServerPart(std::string());
        Form->DBTamsk->SetDBName(Pair->Tamsk().ConnectString());
        Form->DBVorn->SetDBName(Pair->Vorn().ConnectString());
    }

    void TearDown() override
    {
        FreeRunObjects();
        Form.reset();
        Pair.reset();
    }

    // The run's objects, the connections and the update transaction, as the run has them when it
    // reaches the staff step.
    void StartRun()
    {
        Form->CreateRunObjects();
        for (TpQORDatabase* database : {Form->DBTamsk, Form->DBVorn}) {
            database->ConnectParams()->SetPassword(TestServer().Password);
            database->SetConnected(true);
        }
        Form->pTranUpdateVorn->StartTransaction();
    }

    void FreeRunObjects()
    {
        if (!Form) return;
        if (Form->pTranUpdateVorn->Active()) Form->pTranUpdateVorn->RollBack();
        Form->FreeRunObjects();
        for (TpQORDatabase* database : {Form->DBTamsk, Form->DBVorn})
            if (database->Connected()) database->SetConnected(false);
    }

    // A key map as an earlier step leaves it: its chain opened on Select with the key-map column,
    // the listed keys set, the index made current.
    void FillKeyMap(TClientDataSet* Chain, const std::string& Select, const std::string& Column,
                    const std::string& KeyField, const TKeyMap& Keys)
    {
        Form->OpenWithKeyMap(Chain, Select, Column);
        for (Chain->First(); !Chain->Eof(); Chain->Next()) {
            const auto found = Keys.find(Chain->FieldByName(KeyField)->AsInteger());
            if (found == Keys.end() || !found->second) continue;
            Chain->Edit();
            Chain->FieldByName(Column)->SetAsInteger(*found->second);
            Chain->Post();
        }
        Chain->AddIndex("MAP_IND", KeyField);
        Chain->SetIndexName("MAP_IND");
    }

    // The five key maps of the sample: subdivisions 3 -> 12, 4 -> 13, 5 on the map but never set;
    // appointments 8 -> 22, 9 -> 23; graphs 2 -> 32, 1 never set; additional-data references of
    // staff 13 -> 41 and of guests 14 -> 42. The area map is only opened.
    void FillKeyMaps()
    {
        FillKeyMap(Form->SubdivCDS, "select * from REFERENCE where TYPE_REF = 1 order by N_LEFT", "SUBDIV_Vorn_ID",
                   "ID_REF", {{3, 12}, {4, 13}, {5, std::nullopt}});
        FillKeyMap(Form->AppointCDS, "select * from REFERENCE where TYPE_REF = 2 order by N_LEFT", "APPOINT_Vorn_ID",
                   "ID_REF", {{8, 22}, {9, 23}});
        FillKeyMap(Form->WTGraphicsCDS, "select * from GROUP_WT_MAIN order by ID_GROUP_WT_MAIN", "ID_Vorn",
                   "ID_GROUP_WT_MAIN", {{2, 32}, {1, std::nullopt}});
        FillKeyMap(Form->StaffAddCDS, "select * from REFERENCE where TYPE_REF = 5 order by ADDINFO", "ID_Vorn",
                   "ID_REF", {{13, 41}});
        FillKeyMap(Form->GuestAddCDS, "select * from REFERENCE where TYPE_REF = 4 order by ADDINFO", "ID_Vorn",
                   "ID_REF", {{14, 42}});
        FillKeyMap(Form->AreasCDS, "select * from AREAS_TREE_UNC", "ID_Vorn", "ID_AREAS_TREE", {});
    }

    // Steps 17 and 18 on a fresh run, committed as the generator step would.
    void RunStaffSteps()
    {
        StartRun();
        FillKeyMaps();
        Form->CopyStaff();
        Form->CopyStopList();
        Form->pTranUpdateVorn->Commit();
    }

    // Every row of Select on Side, its columns joined by "|", null shown as "~"; texts in UTF-8,
    // unless Bytes asks for the stored bytes.
    std::vector<std::string> Rows(TestDatabase& Side, const std::string& Select, bool Bytes = false)
    {
        return ReadRows(Side, Select, {"~", Bytes});
    }

    // Sets a blob column of the Tamsk STAFF row Id.
    void SetTamskPhoto(int Id, const std::string& Column, const std::string& Bytes)
    {
        ::SetTamskPhoto(*Pair, Id, Column, Bytes);
    }

    std::unique_ptr<TConversionDatabases> Pair;
    TObjectPtr<TConvMainFM> Form;
    TRecordingWindow Window;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Card identifiers and photograph sizes

TEST(CardIdentifier, ShiftsTheFacilityCodeAndWrapsIn32Bits)
{
    struct TCase {
        int32_t FCard;
        int32_t NCard;
        const char* Text;
    };
    const TCase cases[] = {
        {12, 3456, "789888"},
        {40000, 1, "-1673527295"},
        {0, 0, "0"},
        {32767, 65535, "2147483647"},
        {32768, 0, "-2147483648"},
        {65535, 65535, "-1"},
        {0, -1, "-1"},
        {-1, 0, "-65536"},
        {1, 70000, "135536"},
    };
    for (const TCase& c : cases) EXPECT_EQ(c.Text, CardIdentifierText(c.FCard, c.NCard)) << c.FCard << " " << c.NCard;
}

TEST(StoredPhotoSize, AtMost300WideByThe32BitRatioRoundedToEvenAndNeverWithoutRows)
{
    struct TCase {
        int Width;
        int Height;
        TPictureSize Stored;
    };
    const TCase cases[] = {
        {640, 480, {300, 225}},
        {304, 190, {300, 187}},  // the ratio as a 32-bit float puts 300 / ratio just below 187.5
        {700, 350, {300, 150}},
        {200, 150, {200, 150}},
        {300, 1000, {300, 1000}},
        {1, 1, {1, 1}},
        {600, 5, {300, 2}},  // 2.5 rounds to even
        {600, 3, {300, 2}},  // 1.5 rounds to even
        {1000, 5, {300, 2}},
        {3000, 10, {300, 1}},
        {3000, 4, {300, 1}},  // 0.4 would leave no row to scale into
        {65500, 1, {300, 1}},
    };
    for (const TCase& c : cases) {
        const TPhotoSize size = StoredPhotoSize(c.Width, c.Height);
        EXPECT_EQ(c.Stored, (TPictureSize{size.Width, size.Height})) << c.Width << " x " << c.Height;
    }
}

// ---------------------------------------------------------------------------------------------
// The staff step on the server

TEST_F(StaffStepTest, CopiesEmployeesReferencesAndAdditionalDataThroughTheKeyMaps)
{
    Window.StaffCards = true;
    RunStaffSteps();

    EXPECT_EQ(Rows(Pair->Vorn(),
                   "select ID_STAFF, LAST_NAME, FIRST_NAME, MIDDLE_NAME, TABEL_ID, cast(DATE_BEGIN as varchar(30)), "
                   "cast(DATE_DISMISS as varchar(30)), TEMPORARY, VALID from STAFF order by ID_STAFF"),
              (std::vector<std::string>{
                  "1|Иванов|Иван|Иванович|101|2020-03-01 00:00:00.0000|~|0|1",
                  "2|Петров|Пётр|||2021-06-15 00:00:00.0000|~|1|1",
                  "5001|Алексеев|Андрей|Андреевич|5001|2019-01-10 00:00:00.0000|~|0|1",
                  "5002|Борисова|Вера|||2019-02-11 08:30:00.0000|2023-05-31 00:00:00.0000|1|1",
                  "5003|Васильев|Глеб|Олегович|5003|~|~|2|1",
                  "5004|Григорьев||Ильич|5004|2019-04-01 00:00:00.0000|~|0|1",
                  "5005|Дмитриев|Денис|Денисович|5005|2019-05-01 00:00:00.0000|~|1|1",
                  "5006|Егоров|Евгений||5006|2019-06-01 00:00:00.0000|~|0|1",
                  "5007|Жуков|Захар|Петрович||2019-07-01 00:00:00.0000|~|0|1",
                  "5008|Зайцева|Зоя|Ивановна|5008|2019-08-01 00:00:00.0000|~|0|1",
                  "5009|Кузнецов|Кирилл|Львович|5009|2019-09-01 00:00:00.0000|~|1|1",
                  "5010|Сидоров|Семён|Сергеевич|5010|2019-10-01 00:00:00.0000|~|0|1",
              }));

    // Only references with VISIBLE 1, or VISIBLE 0 and a key of at least 1, of copied employees.
    // Keys missing from a map give 1, 1 and 0, and so does a key whose new key was never set (a
    // subdivision not copied): no key that names no Vorn row.
    EXPECT_EQ(Rows(Pair->Vorn(),
                   "select ID_STAFF_REF, STAFF_ID, cast(DATE_ACTION as varchar(30)), VISIBLE, DOCUMENTS_ID, SUBDIV_ID, "
                   "APPOINT_ID, GROUP_WT_ID from STAFF_REF order by ID_STAFF_REF"),
              (std::vector<std::string>{
                  "-1|5002|2019-02-11 00:00:00.0000|1|5|13|23|0",
                  "1|1|2020-03-01 00:00:00.0000|1|0|12|22|32",
                  "2|2|2021-06-15 00:00:00.0000|1|0|1|23|0",
                  "5001|5001|2019-01-10 00:00:00.0000|1|0|12|22|32",
                  "5002|5001|2019-06-01 00:00:00.0000|0|4|1|1|0",
                  "5006|5003|~|1|0|1|1|0",
              }));

    // Data of staff through the staff map, of everyone else (TEMPORARY 1 and 2) through the guest
    // map; 1 for a reference on neither; REF_ID below 1 and unknown employees not copied.
    EXPECT_EQ(Rows(Pair->Vorn(), "select ID_DATA, STAFF_ID, INFO_DATA, STAFF_TYPE, REF_ID from STAFF_INFO_DATA_STR "
                                 "order by ID_DATA"),
              (std::vector<std::string>{
                  "1|1|101|0|41",
                  "5001|5001|Табель 5001|0|41",
                  "5002|5002|Гостья|0|42",
                  "5003|5003||0|42",
                  "5005|5001|нет ссылки|0|1",
                  "5006|5003|ссылка сотрудника|0|1",
              }));
}

TEST_F(StaffStepTest, CardsAndStopListFollowTheCheckBoxes)
{
    for (const TCardChoice& c : SampleCardChoices()) {
        SCOPED_TRACE(std::to_string(c.StaffCards) + " " + std::to_string(c.GuestCards));
        TearDown();
        SetUp();
        Execute1251(Pair->Vorn(), "INSERT INTO STOP_CARDS_DESCRIPTION VALUES (9, 9, 'Old stop', 0);");
        Window.StaffCards = c.StaffCards;
        Window.GuestCards = c.GuestCards;
        const TSQLMonitorCalls formerCalls = SQLMonitorCalls;
        SQLMonitorCalls.WantsTransaction = nullptr;
        SQLMonitorCalls.TRCommitRetaining = CountRetainingCommit;
        RetainingCommits = 0;
        RunStaffSteps();
        SQLMonitorCalls = formerCalls;
        // Commit points 18 (only with a box ticked) and 19.
        EXPECT_EQ(c.StopRows == 0 ? 1 : 2, RetainingCommits);
        EXPECT_EQ(c.Cards, Rows(Pair->Vorn(), "select ID_CARD from STAFF_CARDS order by ID_CARD"));
        const std::vector<std::string> stop = Rows(Pair->Vorn(), "select * from STOP_CARDS_DESCRIPTION order by 1");
        if (c.StopRows == 0) {
            EXPECT_TRUE(stop.empty());
        } else {
            EXPECT_EQ(stop, (std::vector<std::string>{"1|7|Карта утеряна|1", "2|5001|Украдена|0", "3|5002||0"}));
        }
    }
}

TEST_F(StaffStepTest, CardColumnsCarryTheIdentifierTextAndFixedZeros)
{
    Window.StaffCards = true;
    Window.GuestCards = true;
    RunStaffSteps();
    EXPECT_EQ(Rows(Pair->Vorn(),
                   "select ID_CARD, STAFF_ID, cast(DATE_BEGIN as varchar(30)), cast(DATE_END as varchar(30)), "
                   "cast(HISTORY_DATE as varchar(30)), VALID, VALID_TRANSFER, TYPE_IDENTIFIER, TEMPORARY, "
                   "DOCUMENTS_ID, PROHIBIT, IDENTIFIER, IDENTIFIER_TRANSFORMED from STAFF_CARDS "
                   "where ID_CARD in (5001, 5002, 5007) order by ID_CARD"),
              (std::vector<std::string>{
                  "5001|5001|2019-01-10 00:00:00.0000|2029-12-31 00:00:00.0000|~|0|0|0|0|0|0|789888|789888",
                  "5002|5002|2019-02-11 00:00:00.0000|~|2023-05-31 12:00:00.0000|0|0|0|1|3|1|-1673527295|-1673527295",
                  "5007|5003|~|~|~|0|0|0|0|0|1|0|0",
              }));
}

TEST_F(StaffStepTest, PhotographsAreScaledTo300WideSmallOnesCopiedAndMissingOnesStayNull)
{
    struct TCase {
        int Id;
        int Width;
        int Height;
        TPictureSize Stored;
    };
    const TCase cases[] = {
        {5001, 640, 480, {300, 225}}, {5002, 304, 190, {300, 187}}, {5003, 700, 350, {300, 150}},
        {5004, 200, 150, {200, 150}}, {5005, 3000, 4, {300, 1}},    {5006, 3000, 10, {300, 1}},
    };
    std::map<int, std::string> sources;
    for (const TCase& c : cases) {
        sources[c.Id] = MakeJpeg(c.Width, c.Height);
        SetTamskPhoto(c.Id, "PORTRET_LARGE", sources[c.Id]);
    }
    // A small photograph beside a large one is not used.
    SetTamskPhoto(5001, "PORTRET", "\x01\x02");
    RunStaffSteps();

    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Id);
        const std::vector<std::string> stored =
            Rows(Pair->Vorn(), "select PORTRET from STAFF where ID_STAFF = " + std::to_string(c.Id), true);
        ASSERT_EQ(1u, stored.size());
        EXPECT_EQ(c.Stored, JpegSize(stored[0]));
        // Resampled and encoded again, also when it keeps its size.
        EXPECT_EQ(StoredJpeg(sources[c.Id]), stored[0]);
    }
    EXPECT_EQ(Rows(Pair->Vorn(), "select PORTRET from STAFF where ID_STAFF = 1", true),
              std::vector<std::string>{std::string("\xFF\xD8\xFF\xD9")});
    EXPECT_EQ(Rows(Pair->Vorn(), "select ID_STAFF from STAFF where PORTRET is null order by ID_STAFF"),
              (std::vector<std::string>{"2", "5007", "5008", "5009", "5010"}));
    // The bitmaps stay for the rest of the run, the output one at 24 bits a pixel.
    ASSERT_NE(nullptr, Form->PhotoResampled);
    EXPECT_EQ(pf24bit, Form->PhotoResampled->PixelFormat());
}

// A failure while an employee is copied names him, key and name, in front of its message, and
// keeps the error's kind.
TEST_F(StaffStepTest, APhotographThatIsNoJpegFailsTheStepNamingTheEmployee)
{
    SetTamskPhoto(5003, "PORTRET_LARGE", "not a picture");
    StartRun();
    FillKeyMaps();
    const std::string message = MessageOf<EInvalidGraphic>([this] { Form->CopyStaff(); });
    EXPECT_EQ(0u, message.rfind(Utf8ToAnsi("Employee 5003 (Васильев Глеб Олегович): "), 0)) << AnsiToUtf8(message);
    EXPECT_GT(message.size(), Utf8ToAnsi("Employee 5003 (Васильев Глеб Олегович): ").size());
}

// A row the server refuses fails the step at the batch that carries it, before anything is dropped
// from the chains, with the server's message led by the employee the row belongs to (not the
// employee being copied when the batch is applied).
TEST_F(StaffStepTest, ARowTheServerRefusesFailsTheStepNamingItsEmployee)
{
    struct TCase {
        const char* Table;
        const char* Condition;
        TClientDataSet* TConvMainFM::*Chain;
        const char* Employee;
    };
    const TCase cases[] = {
        {"STAFF", "NEW.ID_STAFF = 5007", &TConvMainFM::StaffVornCDS, "Employee 5007 (Жуков Захар Петрович): "},
        {"STAFF_REF", "NEW.ID_STAFF_REF = 5006", &TConvMainFM::StaffRefVornCDS, "Employee 5003 (Васильев Глеб Олегович): "},
        {"STAFF_INFO_DATA_STR", "NEW.ID_DATA = 5002", &TConvMainFM::StaffInfoVornCDS, "Employee 5002 (Борисова Вера): "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Table);
        TearDown();
        SetUp();
        RefuseInserts(Pair->Vorn(), c.Table, c.Condition, "Row refused");
        StartRun();
        FillKeyMaps();
        const std::string message = AnsiToUtf8(MessageOf<EDatabaseError>([this] { Form->CopyStaff(); }));
        EXPECT_EQ(0u, message.rfind(c.Employee, 0)) << message;
        EXPECT_NE(std::string::npos, message.find("Row refused")) << message;
        EXPECT_EQ(1, (Form.get()->*c.Chain)->ChangeCount());
    }
}

// The bar, the label and where messages are processed, for no employee, two full batches, and two
// full batches and two more.
TEST_F(StaffStepTest, ProgressAdvancesOncePerBatchOfFive)
{
    struct TCase {
        const char* Deletion;
        int Employees;
    };
    const TCase cases[] = {
        {"delete from STAFF", 0},
        {"delete from STAFF where ID_STAFF in (2, 5010)", 10},
        {"delete from STAFF where ID_STAFF < 0", 12},
    };
    const std::vector<std::string> captions = {
        "Алексеев Андрей Андреевич", "Борисова Вера ",    "Васильев Глеб Олегович", "Григорьев  Ильич",
        "Дмитриев Денис Денисович",  "Егоров Евгений ",   "Жуков Захар Петрович",   "Зайцева Зоя Ивановна",
        "Иванов Иван Иванович",      "Кузнецов Кирилл Львович", "Петров Пётр ",   "Сидоров Семён Сергеевич",
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Employees);
        TearDown();
        SetUp();
        Execute1251(Pair->Tamsk(), std::string(c.Deletion) + ";");
        // At each employee's messages his STAFF row is not posted yet, and the chain holds at most
        // five employees.
        int unposted = 0;
        Window.OnMessages = [&] {
            if (Form->StaffVornCDS->State() == dsInsert) ++unposted;
            EXPECT_LE(Form->StaffVornCDS->RecordCount(), 5);
        };
        Window.Log.clear();
        RunStaffSteps();

        const int max = c.Employees / 5 + 1;
        std::vector<std::string> expected = {"Position 0", "Bar shown", "Max " + std::to_string(max),
                                             "Height 322", "Family shown", "Messages", "Hourglass"};
        int position = 0;
        for (int i = 0; i < c.Employees; ++i) {
            expected.push_back("Caption " + Utf8ToAnsi(captions[static_cast<size_t>(i)]));
            expected.push_back("Messages");
            expected.push_back("Hourglass");
            if (i % 5 == 4) {
                expected.push_back("Position " + std::to_string(++position));
                expected.push_back("Messages");
                expected.push_back("Hourglass");
            }
        }
        for (const char* line : {"Bar hidden", "Height 300"}) expected.push_back(line);
        expected.insert(expected.end() - 2, "Position " + std::to_string(max));
        EXPECT_EQ(expected, Window.Log);
        EXPECT_EQ(c.Employees, unposted);
        EXPECT_TRUE(Window.FamilyVisible());
        EXPECT_EQ(std::to_string(c.Employees), Rows(Pair->Vorn(), "select count(*) from STAFF")[0]);
    }
}

// After the staff step the work chains are closed and cleared; after the stop-list step the key
// maps and the photograph chain are closed.
TEST_F(StaffStepTest, StepsCloseTheWorkChainsAndTheKeyMaps)
{
    StartRun();
    FillKeyMaps();
    Form->GiveText(Form->Temp2CDS, "select * from STAFF");
    Form->OpenChain(Form->Temp2CDS);
    Form->CopyStaff();
    for (TClientDataSet* chain : {Form->TempCDS, Form->Temp2CDS, Form->Temp3CDS, Form->TempVornCDS,
                                  Form->TempVorn2CDS, Form->TempVorn3CDS}) {
        EXPECT_FALSE(chain->Active()) << chain->Name();
        EXPECT_EQ(0, chain->FieldDefs()->Count()) << chain->Name();
    }
    EXPECT_TRUE(Form->SubdivCDS->Active());
    Form->CopyStopList();
    for (TClientDataSet* chain : {Form->AreasCDS, Form->SubdivCDS, Form->AppointCDS, Form->WTGraphicsCDS,
                                  Form->StaffAddCDS, Form->GuestAddCDS, Form->StaffPortretCDS})
        EXPECT_FALSE(chain->Active()) << chain->Name();
    // Both commit points are behind: a rollback keeps the rows.
    Form->pTranUpdateVorn->RollBack();
    EXPECT_EQ("12", Rows(Pair->Vorn(), "select count(*) from STAFF")[0]);
}

// A Tamsk database without rows: nothing is copied, the bar runs from 0 to its maximum 1, and the
// Vorn stop list is emptied all the same.
TEST_F(StaffStepTest, AnEmptyTamskDatabaseCopiesNothing)
{
    Pair = std::make_unique<TConversionDatabases>(TConversionDatabases::cdSchemasOnly);
    Form->DBTamsk->SetDBName(Pair->Tamsk().ConnectString());
    Form->DBVorn->SetDBName(Pair->Vorn().ConnectString());
    Execute1251(Pair->Vorn(), "INSERT INTO STOP_CARDS_DESCRIPTION VALUES (1, 1, 'Old stop', 0);");
    Window.StaffCards = true;
    Window.GuestCards = true;
    RunStaffSteps();
    for (const char* table : {"STAFF", "STAFF_REF", "STAFF_CARDS", "STAFF_INFO_DATA_STR", "STOP_CARDS_DESCRIPTION"})
        EXPECT_EQ("0", Rows(Pair->Vorn(), std::string("select count(*) from ") + table)[0]) << table;
    EXPECT_EQ(1, Window.ProgressMax());
    EXPECT_EQ(1, Window.ProgressPosition());
    EXPECT_FALSE(Window.ProgressVisible());
}
