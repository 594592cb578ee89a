// The whole conversion run in the real window (offscreen): the fields filled in, Convert pressed,
// the boxes answered, and the Vorn database read back after the run, for each choice of cards.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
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
#include "SysUtils.h"
#include "TestHelpers.h"
#include "TestServer.h"
#include "cnvMainVorn_FM.h"
#include "cnvMainWindow.h"

namespace {

QApplication& App()
{
    static int argc = 1;
    static char name[] = "cnvMainVorn_FM_EndToEnd_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *app;
}

// What a message box showed.
struct TShownBox {
    std::string Caption;
    std::string Text;
    QMessageBox::Icon Icon;
};

// Answers every message box the run shows while it lives, recording each.
class TBoxAnswers {
public:
    TBoxAnswers()
    {
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                Shown.push_back({box->windowTitle().toStdString(), box->text().toStdString(), box->icon()});
                box->button(QMessageBox::Ok)->click();
            }
        });
        FTimer.start(5);
    }
    std::vector<TShownBox> Shown;

private:
    QTimer FTimer;
};

// Counts the commit points of the run: the retaining commits of any transaction.
int RetainingCommits = 0;
void CountRetainingCommit(TQORTransaction*, int64_t) { ++RetainingCommits; }

std::string MakeJpeg(int Width, int Height)
{
    TObjectPtr<TBitmap> bitmap(new TBitmap);
    bitmap->SetSize(Width, Height);
    for (int y = 0; y < Height; ++y) {
        uint8_t* row = bitmap->ScanLine(y);
        for (int x = 0; x < 3 * Width; ++x) row[x] = static_cast<uint8_t>((x * 7 + y * 3) % 256);
    }
    TObjectPtr<TJPEGImage> jpeg(new TJPEGImage);
    jpeg->Assign(bitmap.get());
    TObjectPtr<TMemoryStream> stream(new TMemoryStream);
    jpeg->SaveToStream(*stream);
    return std::string(static_cast<const char*>(stream->Memory()), static_cast<size_t>(stream->Size()));
}

std::pair<int, int> JpegSize(const std::string& Bytes)
{
    TObjectPtr<TMemoryStream> stream(new TMemoryStream);
    stream->WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    stream->SetPosition(0);
    TObjectPtr<TJPEGImage> jpeg(new TJPEGImage);
    jpeg->LoadFromStream(*stream);
    return {jpeg->Width(), jpeg->Height()};
}

// The tables the run writes on the Vorn side.
const char* const WrittenTables[] = {
    "AREAS_TREE",         "TIME_ZONE",          "TIME_ZONE_INT",       "WEEK_SCHED",        "WEEK_SCHED_DAYS",
    "VAR_DAY_SCHED",      "VAR_DAY_SCHED_DAYS", "SUBDIV_REF",          "APPOINT_REF",       "PATTERN_PIC_DEPEND",
    "PATTERN_PIC_CONST",  "PATTERN_REF",        "PATTERN_ELM",         "PATTERN_ELM_DATA",  "STAFF_INFO_REF",
    "PREFERENCE",         "HOLIDAYS",           "GR_WORK_REFERENCE",   "GR_WORK_INTERVALS", "GR_WORK_DAYS",
    "GR_WORK_MAIN",       "GR_WORK_REGISTER",   "STAFF",               "STAFF_REF",         "STAFF_CARDS",
    "STAFF_INFO_DATA_STR", "STOP_CARDS_DESCRIPTION", "STAFF_INFO_DATA_BLOB", "STOP_CARDS_DEVICE",
    "AREAS_REACTIONS",    "AREAS_DEVICES_REACTIONS", "AREAS_CONTROLLERS", "ACCESS_GROUPS",
    "STAFF_CARDS_AREAS_DEVICE", "STAFF_CARDS_AREAS"};

const char* const TamskTables[] = {
    "AREAS_TREE_UNC", "TIME_ZONE_UNCOMMIT", "TIME_ZONE_INT_UNCOMMIT", "SHIFT_SCHED_UNCOMMIT",
    "SHIFT_SCHED_DAYS_UNCOMMIT", "REFERENCE", "PATTERN_PIC_CONST", "PATTERN_ELM", "PATTERN_ELM_DATA",
    "PATTERN_PIC_DEPEND", "PREFERENCE", "HOLIDAYS", "GROUP_WT_TIME_ZONE", "GROUP_WT_DAYS", "GROUP_WT_MAIN",
    "GROUP_WT_AREAS", "STAFF", "STAFF_REF", "STAFF_CARDS", "STAFF_INFO", "STOP_CARDS_DISCRIPTION"};

class WholeRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        SetApplicationTitle(ConvMainTexts::Title);
        Pair = std::make_unique<TConversionDatabases>();
        for (const auto& [id, size] : std::map<int, std::pair<int, int>>{
                 {5001, {640, 480}}, {5002, {304, 190}}, {5003, {700, 350}}, {5004, {200, 150}}, {5005, {3000, 4}}})
            SetTamskPhoto(id, MakeJpeg(size.first, size.second));
        Form.reset(TConvMainFM::Create(nullptr));
        Form->SetServerPart(TestServer().Server);
        Form->Clock = [] { return EncodeDate(2024, 5, 6) + EncodeTime(10, 20, 30, 0); };
        Window = std::make_unique<TConvMainWindow>(*Form);
        Window->show();
        Window->lePathDBTamsk->setText(QString::fromStdString(Pair->Tamsk().FilePath()));
        Window->lePathDBVorn->setText(QString::fromStdString(Pair->Vorn().FilePath()));
        Window->leAdminPasswVorn->setText(QString::fromStdString(TestServer().Password));
        FormerCalls = SQLMonitorCalls;
        SQLMonitorCalls.WantsTransaction = nullptr;
        SQLMonitorCalls.TRCommitRetaining = CountRetainingCommit;
    }

    void TearDown() override
    {
        SQLMonitorCalls = FormerCalls;
        Window.reset();
        Form.reset();
        Pair.reset();
    }

    // Convert pressed with the boxes ticked as given; the boxes the run shows, answered.
    std::vector<TShownBox> Convert(bool StaffCards, bool GuestCards)
    {
        Window->cxCopyStaffCards->setChecked(StaffCards);
        Window->cxCopyGuestCards->setChecked(GuestCards);
        Window->Idle();
        EXPECT_TRUE(Window->btnConvert->isEnabled());
        RetainingCommits = 0;
        TBoxAnswers answers;
        Window->btnConvert->click();
        return answers.Shown;
    }

    // Every row of Select, columns joined by "|", null "~"; texts in UTF-8 unless Bytes is set.
    std::vector<std::string> Rows(TestDatabase& Side, const std::string& Select, bool Bytes = false)
    {
        return ReadRows(Side, Select, {"~", Bytes});
    }

    std::map<std::string, std::vector<std::string>> Dump(TestDatabase& Side, const char* const* Tables, size_t Count)
    {
        std::map<std::string, std::vector<std::string>> dump;
        for (size_t i = 0; i < Count; ++i)
            dump[Tables[i]] = Rows(Side, std::string("select * from ") + Tables[i] + " order by 1, 2", true);
        return dump;
    }

    void SetTamskPhoto(int Id, const std::string& Bytes) { ::SetTamskPhoto(*Pair, Id, "PORTRET_LARGE", Bytes); }

    std::unique_ptr<TConversionDatabases> Pair;
    TObjectPtr<TConvMainFM> Form;
    std::unique_ptr<TConvMainWindow> Window;
    TSQLMonitorCalls FormerCalls;
};

const char* const SuccessCaption = "Сообщение";
const char* const SuccessText = "Успешное завершение конвертирования БД";

}  // namespace

TEST_F(WholeRunTest, EveryCardChoiceConvertsTheSampleAndLeavesTamskUnchanged)
{
    const std::vector<TCardChoice>& cases = SampleCardChoices();
    std::map<std::string, std::vector<std::string>> firstVorn;
    std::vector<int> commitPoints;
    for (const TCardChoice& c : cases) {
        SCOPED_TRACE(std::to_string(c.StaffCards) + " " + std::to_string(c.GuestCards));
        if (&c != &cases[0]) {
            TearDown();
            SetUp();
        }
        const auto tamskBefore = Dump(Pair->Tamsk(), TamskTables, std::size(TamskTables));
        const std::vector<TShownBox> shown = Convert(c.StaffCards, c.GuestCards);

        ASSERT_EQ(1u, shown.size());
        EXPECT_EQ(SuccessCaption, shown[0].Caption);
        EXPECT_EQ(SuccessText, shown[0].Text);
        EXPECT_EQ(QMessageBox::NoIcon, shown[0].Icon);
        commitPoints.push_back(RetainingCommits);
        EXPECT_TRUE(Window->isEnabled());
        EXPECT_FALSE(Window->ProgressVisible());
        EXPECT_FALSE(Window->FamilyVisible());
        EXPECT_EQ(crDefault, Window->Cursor());
        EXPECT_EQ(ScaleStored(346) - ScaleStored(22), Window->Height());
        EXPECT_EQ(tamskBefore, Dump(Pair->Tamsk(), TamskTables, std::size(TamskTables)));

        EXPECT_EQ(c.Cards, Rows(Pair->Vorn(), "select ID_CARD from STAFF_CARDS order by ID_CARD"));
        EXPECT_EQ(c.StopRows, Rows(Pair->Vorn(), "select * from STOP_CARDS_DESCRIPTION").size());

        // Everything but the cards and the stop list is the same whatever the boxes say.
        auto vorn = Dump(Pair->Vorn(), WrittenTables, std::size(WrittenTables));
        vorn.erase("STAFF_CARDS");
        vorn.erase("STOP_CARDS_DESCRIPTION");
        if (firstVorn.empty()) {
            firstVorn = vorn;
        } else {
            EXPECT_EQ(firstVorn, vorn);
        }
    }

    // Nineteen commit points; the stop-list copy has one of its own only when a box is ticked.
    EXPECT_EQ((std::vector<int>{19, 19, 19, 18}), commitPoints);
    // Subdivisions and appointments through their maps: unknown ones give Vorn's row 1.
    EXPECT_EQ(Rows(Pair->Vorn(), "select f.ID_STAFF_REF, s.DISPLAY_NAME, a.DISPLAY_NAME from STAFF_REF f "
                                 "left join SUBDIV_REF s on s.ID_REF = f.SUBDIV_ID "
                                 "left join APPOINT_REF a on a.ID_REF = f.APPOINT_ID order by f.ID_STAFF_REF"),
              (std::vector<std::string>{"-1|Участок 1|Охранник", "1|Цех 1|Инженер", "2|Цех 2|Охранник",
                                        "5001|Цех 1|Инженер", "5002|Root subdivision|Root appointment",
                                        "5006|Root subdivision|Root appointment"}));

    // Additional data points at the references copied for staff (Tamsk 13) and guests (14).
    EXPECT_EQ(Rows(Pair->Vorn(), "select d.ID_DATA, d.STAFF_ID, r.DISPLAY_NAME, r.TYPE_STAFF from STAFF_INFO_DATA_STR d "
                                 "left join STAFF_INFO_REF r on r.ID_REF = d.REF_ID order by d.ID_DATA"),
              (std::vector<std::string>{"1|1|Табельный номер|0", "5001|5001|Табельный номер|0", "5002|5002|Организация|1",
                                        "5003|5003|Организация|1", "5005|5001|~|~", "5006|5003|~|~"}));
    // The first graph stands for Vorn's graph 0, the second becomes 1; unknown graphs give 0.
    EXPECT_EQ(Rows(Pair->Vorn(), "select ID_STAFF_REF, GROUP_WT_ID from STAFF_REF order by ID_STAFF_REF"),
              (std::vector<std::string>{"-1|0", "1|1", "2|0", "5001|1", "5002|0", "5006|0"}));
    EXPECT_EQ(Rows(Pair->Vorn(), "select ID_STAFF from STAFF order by ID_STAFF").size(), 12u);
    const std::vector<std::pair<int, std::pair<int, int>>> photos = {
        {5001, {300, 225}}, {5002, {300, 187}}, {5003, {300, 150}}, {5004, {200, 150}}, {5005, {300, 1}}};
    for (const auto& [id, size] : photos) {
        const auto stored = Rows(Pair->Vorn(), "select PORTRET from STAFF where ID_STAFF = " + std::to_string(id), true);
        ASSERT_EQ(1u, stored.size());
        EXPECT_EQ(size, JpegSize(stored[0])) << id;
    }

    // Generators: the general one 100 above the largest key of the run's tables, the staff
    // reference one grown by the largest staff reference key.
    EXPECT_EQ(Rows(Pair->Vorn(), "select gen_id(GEN_STAFF_REF_ID, 0) from RDB$DATABASE"),
              std::vector<std::string>{"5006"});
    EXPECT_EQ(Rows(Pair->Vorn(), "select gen_id(GENERAL_GENERATOR, 0) from RDB$DATABASE"),
              std::vector<std::string>{"5110"});
}

// A close during the run is ignored: the run completes.
TEST_F(WholeRunTest, ACloseDuringTheStaffStepIsIgnored)
{
    bool closedDuringStaff = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (Window->ProgressVisible() && !closedDuringStaff) {
            closedDuringStaff = true;
            Window->close();
        }
    });
    closer.start(0);
    const std::vector<TShownBox> shown = Convert(true, true);
    EXPECT_TRUE(closedDuringStaff);
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(SuccessText, shown[0].Text);
    EXPECT_TRUE(Window->isVisible());
    EXPECT_EQ(12u, Rows(Pair->Vorn(), "select ID_STAFF from STAFF").size());
}

// A STAFF row the Vorn database refuses fails the run: M5 with the server's message led by the
// employee refused, no success message, the staff rows rolled back, the deletions before them
// kept; the window comes back at its height without the bar, also after a second failed run.
TEST_F(WholeRunTest, ARefusedEmployeeFailsTheRun)
{
    RefuseInserts(Pair->Vorn(), "STAFF", "NEW.ID_STAFF = 5007", "Employee refused");
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const std::vector<TShownBox> shown = Convert(true, false);
        ASSERT_EQ(1u, shown.size());
        EXPECT_EQ("Ошибка", shown[0].Caption);
        EXPECT_EQ(0u, shown[0].Text.find("Ошибка при конвертировании БД Morvek-Tamsk:\n\n"
                                         "Employee 5007 (Жуков Захар Петрович): "))
            << shown[0].Text;
        EXPECT_NE(std::string::npos, shown[0].Text.find("Employee refused")) << shown[0].Text;
        EXPECT_TRUE(Window->isEnabled());
        EXPECT_EQ(crDefault, Window->Cursor());
        EXPECT_EQ(ScaleStored(346) - ScaleStored(22), Window->Height());
        EXPECT_FALSE(Window->ProgressVisible());
        EXPECT_EQ(0u, Rows(Pair->Vorn(), "select ID_STAFF from STAFF").size());
        EXPECT_EQ(0u, Rows(Pair->Vorn(), "select * from STOP_CARDS_DESCRIPTION").size());
    }
}

// A Tamsk database whose subdivision root is named otherwise: the tree is not copied, and no row
// the run writes names a subdivision, appointment, area or graph the Vorn database lacks.
TEST_F(WholeRunTest, NoRowNamesAKeyTheVornDatabaseLacks)
{
    Execute1251(Pair->Tamsk(), "UPDATE REFERENCE SET DISPLAY_NAME = 'ОТДЕЛЫ' WHERE ID_REF = 1;\n"
                               "INSERT INTO GROUP_WT_AREAS VALUES ('0000000000A1BBBBCCCCDDDDEEEEEEA1', 2);\n");
    const std::vector<TShownBox> shown = Convert(true, true);
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(SuccessText, shown[0].Text);
    const char* const dangling[] = {
        "select count(*) from STAFF_REF r where not exists (select 1 from SUBDIV_REF s where s.ID_REF = r.SUBDIV_ID)",
        "select count(*) from STAFF_REF r where not exists (select 1 from APPOINT_REF a where a.ID_REF = r.APPOINT_ID)",
        "select count(*) from STAFF_REF r where not exists "
        "(select 1 from GR_WORK_MAIN g where g.ID_GROUP_WT_MAIN = r.GROUP_WT_ID)",
        "select count(*) from GR_WORK_REGISTER r where not exists "
        "(select 1 from AREAS_TREE a where a.ID_AREAS_TREE = r.AREAS_TREE_ID)",
        "select count(*) from GR_WORK_REGISTER r where not exists "
        "(select 1 from GR_WORK_MAIN g where g.ID_GROUP_WT_MAIN = r.GR_WORK_MAIN_ID)",
    };
    for (const char* select : dangling) EXPECT_EQ((std::vector<std::string>{"0"}), Rows(Pair->Vorn(), select)) << select;
    // The graph on the Tamsk root area is on Vorn's root.
    EXPECT_EQ((std::vector<std::string>{"1|1", "1|2"}),
              Rows(Pair->Vorn(), "select GR_WORK_MAIN_ID, AREAS_TREE_ID from GR_WORK_REGISTER order by 2"));
}
