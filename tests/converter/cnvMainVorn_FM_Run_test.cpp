// The conversion run's driver against the test server: set-up, the checks of both databases, the
// transaction and its commit points, the staff-data deletion, the generators, the failure path and
// the closing step, seen through a window that records what the run does to it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CodePage.h"
#include "ConversionFixtures.h"
#include "QORQuery.h"
#include "SysUtils.h"
#include "TestHelpers.h"
#include "TestServer.h"
#include "cnvMainVorn_FM.h"

namespace {

// A main window that keeps its state in plain members and records every message box with the
// window's state at the moment it was shown.
class TRecordingWindow : public IConvMainWindow {
public:
    struct TBox {
        std::string Text;  // in UTF-8, for readable expectations
        std::string Caption;
        unsigned Style;
        TMessageBoxOwner Owner;
        bool WindowEnabled;
        TCursor Cursor;
        bool ConvertEnabled;
        bool EndEnabled;
    };

    std::string Tamsk, Vorn, Password;
    bool Enabled_ = true;
    TCursor Cursor_ = crDefault;
    bool ConvertEnabled_ = true;
    bool EndEnabled_ = true;
    bool FamilyVisible_ = false;
    std::string FamilyCaption_;
    bool ProgressVisible_ = false;
    int Height_ = 300;
    int ProcessMessagesCalls = 0;
    std::vector<TBox> Boxes;

    std::string PathDBTamsk() const override { return Tamsk; }
    void SetPathDBTamsk(const std::string& Value) override { Tamsk = Value; }
    std::string PathDBVorn() const override { return Vorn; }
    void SetPathDBVorn(const std::string& Value) override { Vorn = Value; }
    std::string AdminPasswVorn() const override { return Password; }
    bool StaffCards = false;
    bool CopyStaffCards() const override { return StaffCards; }
    bool CopyGuestCards() const override { return false; }
    bool Enabled() const override { return Enabled_; }
    void SetEnabled(bool Value) override { Enabled_ = Value; }
    int Height() const override { return Height_; }
    void SetHeight(int Value) override { Height_ = Value; }
    void Close() override {}
    TCursor Cursor() const override { return Cursor_; }
    void SetCursor(TCursor Value) override { Cursor_ = Value; }
    void MessageBox(const std::string& Text, const std::string& Caption, unsigned Style,
                    TMessageBoxOwner Owner) override
    {
        Boxes.push_back({AnsiToUtf8(Text), AnsiToUtf8(Caption), Style, Owner, Enabled_, Cursor_, ConvertEnabled_,
                         EndEnabled_});
    }
    std::string FamilyCaption() const override { return FamilyCaption_; }
    void SetFamilyCaption(const std::string& Value) override { FamilyCaption_ = Value; }
    bool FamilyVisible() const override { return FamilyVisible_; }
    void SetFamilyVisible(bool Value) override { FamilyVisible_ = Value; }
    int ProgressPosition() const override { return 0; }
    void SetProgressPosition(int) override {}
    int ProgressMax() const override { return 100; }
    void SetProgressMax(int) override {}
    bool ProgressVisible() const override { return ProgressVisible_; }
    void SetProgressVisible(bool Value) override { ProgressVisible_ = Value; }
    int ProgressBarHeight() const override { return 22; }
    bool ConvertEnabled() const override { return ConvertEnabled_; }
    void SetConvertEnabled(bool Value) override { ConvertEnabled_ = Value; }
    bool EndEnabled() const override { return EndEnabled_; }
    void SetEndEnabled(bool Value) override { EndEnabled_ = Value; }
    bool ExecuteOpenDialog(TOpenDialogSettings&) override { return false; }
    void ProcessMessages() override { ++ProcessMessagesCalls; }
};

// The tables the run empties before it copies the employees; the first eight stay empty.
const std::vector<std::string> StaffDataTables = {
    "STOP_CARDS_DEVICE", "AREAS_REACTIONS", "AREAS_DEVICES_REACTIONS", "AREAS_CONTROLLERS", "ACCESS_GROUPS",
    "STAFF_CARDS_AREAS_DEVICE", "STAFF_CARDS_AREAS", "STAFF_INFO_DATA_BLOB", "STAFF_INFO_DATA_STR",
    "STOP_CARDS_DESCRIPTION", "STAFF_CARDS", "STAFF_REF", "STAFF"};
constexpr size_t StaffDataNotRefilled = 8;

// The keys GENERAL_GENERATOR must end above: column and table.
const std::vector<std::pair<const char*, const char*>> GeneralKeys = {
    {"ID_STOP_CARDS", "STOP_CARDS_DESCRIPTION"}, {"ID_DATA", "STAFF_INFO_DATA_STR"},
    {"ID_CARD", "STAFF_CARDS"}, {"ID_STAFF", "STAFF"}, {"ID_GR_WORK_REGISTER", "GR_WORK_REGISTER"},
    {"ID_GR_WORK_DAYS", "GR_WORK_DAYS"}, {"ID_GR_WORK_REFERENCE", "GR_WORK_REFERENCE"},
    {"ID_GR_WORK_INTERVALS", "GR_WORK_INTERVALS"}, {"ID_GROUP_WT_MAIN", "GR_WORK_MAIN"},
    {"ID_HOLIDAYS", "HOLIDAYS"}, {"ID_REF", "STAFF_INFO_REF"}, {"ID_PATTERN_PIC_CONST", "PATTERN_PIC_CONST"},
    {"ID_REF", "PATTERN_REF"}, {"ID_PATTERN_ELM", "PATTERN_ELM"}, {"ID_PATTERN_ELM_DATA", "PATTERN_ELM_DATA"},
    {"ID_PATTERN_PIC_DEPEND", "PATTERN_PIC_DEPEND"}, {"ID_REF", "APPOINT_REF"}, {"ID_REF", "SUBDIV_REF"},
    {"ID_DAY", "VAR_DAY_SCHED_DAYS"}};

const std::string M2Prefix = "Ошибка при открытии БД Morvek-Tamsk:\r\r";
const std::string M4Prefix = "Ошибка при открытии БД Morvek-Vorn:\r\r";
const std::string M5Prefix = "Ошибка при конвертировании БД Morvek-Tamsk:\r\r";
const std::string M6Text = "Успешное завершение конвертирования БД";

class ConversionRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Form.reset(TConvMainFM::Create(nullptr));
        Form->SetWindow(&Window);
        Form->SetServerPart(TestServer().Server);
        // Blanks and control characters around the password are not part of it.
        Window.Password = " " + TestServer().Password + "\t";
        Form->pTranUpdateVorn->AfterEnd = [this](TQORTransaction*, TTransactionAction Action, bool) {
            Ends.push_back(Action);
        };
        Form->DBTamsk->AfterStartTransaction = [this](TObject* Sender) {
            if (Sender == Form->pTranUpdateTamsk) ++TamskUpdateStarts;
        };
        ComponentsBefore = Form->ComponentCount();
    }
    void TearDown() override
    {
        if (Form) {
            Form->FreeRunObjects();
            for (TpQORDatabase* database : {Form->DBTamsk, Form->DBVorn})
                if (database->Connected()) database->ForceClose();
        }
        Form.reset();
        Pair.reset();
    }

    TConversionDatabases& MakePair(TConversionDatabases::TContent Content)
    {
        Pair = std::make_unique<TConversionDatabases>(Content);
        Window.Tamsk = Pair->Tamsk().FilePath();
        Window.Vorn = Pair->Vorn().FilePath();
        return *Pair;
    }

    void Run() { Form->ExecuteConvert(nullptr); }

    // A value read on a connection of the test's own, outside the run's transactions.
    Variant VornValue(const std::string& Select)
    {
        TObjectPtr<TQORDatabase> vorn = NewConnection(Pair->Vorn().ConnectString());
        vorn->SetSQLDialect(3);  // generators answer 64 bits only in dialect 3
        vorn->SetConnected(true);
        const Variant value = vorn->QueryValue(Select, 0, nullptr);
        vorn->SetConnected(false);
        return value;
    }
    int64_t VornInt(const std::string& Select)
    {
        const Variant value = VornValue(Select);
        return VarIsNull(value) ? 0 : value.AsInt64();
    }
    int64_t RowCount(const std::string& Table) { return VornInt("select count(*) from " + Table); }
    int64_t Generator(const std::string& Name)
    {
        return VornInt("select gen_id(" + Name + ", 0) from RDB$DATABASE");
    }
    int64_t LargestGeneralKey()
    {
        int64_t largest = 0;
        for (const auto& [column, table] : GeneralKeys)
            largest = std::max(largest, VornInt(std::string("select max(") + column + ") from " + table));
        return largest;
    }

    // The texts of the boxes shown, for a failure's message.
    std::string Texts() const
    {
        std::string texts;
        for (const auto& box : Window.Boxes) texts += "[" + box.Text + "] ";
        return texts;
    }

    int Count(TTransactionAction Action) const { return static_cast<int>(std::count(Ends.begin(), Ends.end(), Action)); }

    // The window and the form as every run leaves them.
    void ExpectWindowBack()
    {
        EXPECT_TRUE(Window.Enabled_);
        EXPECT_EQ(crDefault, Window.Cursor_);
        EXPECT_TRUE(Window.ConvertEnabled_);
        EXPECT_TRUE(Window.EndEnabled_);
        EXPECT_FALSE(Window.FamilyVisible_);
        // As high as before the run, without the progress bar.
        EXPECT_EQ(300, Window.Height_);
        EXPECT_FALSE(Window.ProgressVisible_);
        EXPECT_GE(Window.ProcessMessagesCalls, 1);
        EXPECT_FALSE(Form->DBTamsk->Connected());
        EXPECT_FALSE(Form->DBVorn->Connected());
        EXPECT_FALSE(Form->pTranUpdateVorn->Active());
        EXPECT_EQ(0, TamskUpdateStarts);
        // Every run object is gone, the window's own components stay.
        EXPECT_EQ(ComponentsBefore, Form->ComponentCount());
        EXPECT_EQ(nullptr, Form->FindComponent("AreasData"));
        EXPECT_EQ(nullptr, Form->StaffInfoVornCDS);
        EXPECT_EQ(nullptr, Form->Q);
        EXPECT_EQ(nullptr, Form->PhotoJpeg);
        // The idle update is attached again: blank paths disable Convert.
        const std::string tamsk = Window.Tamsk;
        Window.Tamsk = "";
        Form->Idle();
        EXPECT_FALSE(Window.ConvertEnabled_);
        Window.Tamsk = tamsk;
        Window.ConvertEnabled_ = true;
    }

    TRecordingWindow Window;
    std::unique_ptr<TConversionDatabases> Pair;
    TObjectPtr<TConvMainFM> Form;
    std::vector<TTransactionAction> Ends;
    int TamskUpdateStarts = 0;
    int ComponentsBefore = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// A whole run

TEST_F(ConversionRunTest, SuccessEmptiesStaffDataCommitsAndShowsTheSuccessBoxOnce)
{
    MakePair(TConversionDatabases::cdWithRows);
    Run();

    ASSERT_EQ(1u, Window.Boxes.size()) << Texts();
    const TRecordingWindow::TBox& box = Window.Boxes[0];
    EXPECT_EQ(M6Text, box.Text);
    EXPECT_EQ("Сообщение", box.Caption);
    EXPECT_EQ(MB_OK, box.Style);
    EXPECT_EQ(mboApplication, box.Owner);
    // Shown once the window is usable again.
    EXPECT_TRUE(box.WindowEnabled);
    EXPECT_EQ(crDefault, box.Cursor);

    for (size_t i = 0; i < StaffDataNotRefilled; ++i) EXPECT_EQ(0, RowCount(StaffDataTables[i])) << StaffDataTables[i];
    // The sample's subdivision tree is copied and no card box is ticked: every commit point but
    // the stop-list copy's, one final commit at the end, no rollback.
    EXPECT_EQ(18, Count(TACommitRetaining));
    EXPECT_EQ(1, Count(TACommit));
    ASSERT_FALSE(Ends.empty());
    EXPECT_EQ(TACommit, Ends.back());
    EXPECT_EQ(0, Count(TARollback));
    ExpectWindowBack();

    // The connections keep the names of the run; the password without its blanks.
    EXPECT_EQ(Form->ConnectString(Window.Tamsk), Form->DBTamsk->DBName());
    EXPECT_EQ(Form->ConnectString(Window.Vorn), Form->DBVorn->DBName());
    EXPECT_EQ(TestServer().Password, Form->DBVorn->ConnectParams()->Password());

    // A second run works on the same window.
    Window.Boxes.clear();
    Run();
    ASSERT_EQ(1u, Window.Boxes.size()) << Texts();
    EXPECT_EQ(M6Text, Window.Boxes[0].Text);
}

// A step that fails after some of step 16's deletions ran: they are rolled back, M5 names the
// server's complaint, no success box follows.
TEST_F(ConversionRunTest, FailureRollsBackToTheLastCommitPointAndShowsNoSuccess)
{
    MakePair(TConversionDatabases::cdWithRows);
    Pair->Vorn().Execute("DROP TABLE ACCESS_GROUPS");
    Run();

    ASSERT_EQ(1u, Window.Boxes.size()) << Texts();
    const TRecordingWindow::TBox& box = Window.Boxes[0];
    EXPECT_EQ(0u, box.Text.rfind(M5Prefix, 0)) << box.Text;
    EXPECT_NE(std::string::npos, box.Text.find("ACCESS_GROUPS")) << box.Text;
    EXPECT_EQ("Ошибка", box.Caption);
    EXPECT_EQ(MB_OK, box.Style);
    EXPECT_EQ(mboMainWindow, box.Owner);
    // The failure box comes with the normal cursor over the still locked window.
    EXPECT_EQ(crDefault, box.Cursor);
    EXPECT_FALSE(box.WindowEnabled);
    EXPECT_FALSE(box.ConvertEnabled);
    EXPECT_FALSE(box.EndEnabled);

    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(1, RowCount(StaffDataTables[i])) << StaffDataTables[i];
    ASSERT_FALSE(Ends.empty());
    EXPECT_EQ(TARollback, Ends.back());
    EXPECT_EQ(0, Count(TACommit));
    ExpectWindowBack();
}

// A failure path that fails itself (here the rollback) must still not end in the success box; the
// closing step runs and the error comes after it.
TEST_F(ConversionRunTest, FailingRollbackShowsNoSuccessAndTheWindowComesBack)
{
    MakePair(TConversionDatabases::cdWithRows);
    Pair->Vorn().Execute("DROP TABLE ACCESS_GROUPS");
    int refusals = 0;
    Form->pTranUpdateVorn->BeforeEnd = [&refusals](TQORTransaction*, TTransactionAction Action, bool) {
        if (Action == TARollback && refusals++ == 0) throw EDatabaseError("rollback refused");
    };
    EXPECT_THAT(MessageOf<Exception>([this] { Run(); }), ::testing::HasSubstr("rollback refused"));
    ASSERT_EQ(1u, Window.Boxes.size()) << Texts();
    EXPECT_EQ(0u, Window.Boxes[0].Text.rfind(M5Prefix, 0)) << Window.Boxes[0].Text;
    ExpectWindowBack();
    // The disconnect ended the transaction without its work.
    EXPECT_EQ(1, RowCount("STOP_CARDS_DEVICE"));
}

// The run has a fixed number of commit points: one fewer without a card box ticked (no stop-list
// copy), two fewer when the subdivision tree is not copied (its root renamed). An uncopied tree
// leaves no staff reference on a subdivision that the Vorn database lacks.
TEST_F(ConversionRunTest, CommitPointsFollowTheSubdivisionTreeAndTheCardBoxes)
{
    struct TCase {
        bool TreeCopied;
        bool StaffCards;
        int CommitPoints;
    };
    for (const TCase& c : {TCase{true, true, 19}, TCase{true, false, 18}, TCase{false, true, 17},
                           TCase{false, false, 16}}) {
        SCOPED_TRACE(std::to_string(c.TreeCopied) + " " + std::to_string(c.StaffCards));
        MakePair(TConversionDatabases::cdWithRows);
        if (!c.TreeCopied) Execute1251(Pair->Tamsk(), "UPDATE REFERENCE SET DISPLAY_NAME = 'ОТДЕЛЫ' WHERE ID_REF = 1;");
        Window.StaffCards = c.StaffCards;
        Window.Boxes.clear();
        Ends.clear();
        Run();
        ASSERT_EQ(1u, Window.Boxes.size()) << Texts();
        EXPECT_EQ(M6Text, Window.Boxes[0].Text);
        EXPECT_EQ(c.CommitPoints, Count(TACommitRetaining));
        EXPECT_EQ(1, Count(TACommit));
        EXPECT_GT(RowCount("STAFF_REF"), 0);
        EXPECT_EQ(0, VornInt("select count(*) from STAFF_REF r where not exists "
                             "(select 1 from SUBDIV_REF s where s.ID_REF = r.SUBDIV_ID)"));
        EXPECT_EQ(0, VornInt("select count(*) from STAFF_REF r where not exists "
                             "(select 1 from APPOINT_REF a where a.ID_REF = r.APPOINT_ID)"));
    }
}

// A failure in the staff step shows the progress bar and grows the window; the run gives both back
// however it ends, so a second failed run does not grow the window further. The box names the
// employee whose row was refused.
TEST_F(ConversionRunTest, AFailedStaffStepLeavesTheWindowAsItWas)
{
    MakePair(TConversionDatabases::cdWithRows);
    RefuseInserts(Pair->Vorn(), "STAFF", "NEW.ID_STAFF = 5007", "Employee refused");
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        Window.Boxes.clear();
        Run();
        ASSERT_EQ(1u, Window.Boxes.size()) << Texts();
        EXPECT_EQ(0u, Window.Boxes[0].Text.rfind(M5Prefix + "Employee 5007 (Жуков Захар Петрович): ", 0))
            << Window.Boxes[0].Text;
        EXPECT_NE(std::string::npos, Window.Boxes[0].Text.find("Employee refused")) << Window.Boxes[0].Text;
        ExpectWindowBack();
    }
}

// Generators are not part of the transaction: what step 19 advanced before its range error stays.
TEST_F(ConversionRunTest, GeneratorBeyond32BitsFailsTheRunAndKeepsTheAdvances)
{
    MakePair(TConversionDatabases::cdWithRows);
    Pair->Vorn().Execute("SET GENERATOR GEN_STAFF_REF_ID TO 2147483648");
    Run();

    ASSERT_EQ(1u, Window.Boxes.size()) << Texts();
    EXPECT_EQ(M5Prefix + "Range check error", Window.Boxes[0].Text);
    EXPECT_EQ(LargestGeneralKey() + 100, Generator("GENERAL_GENERATOR"));
    EXPECT_EQ(2147483648 + VornInt("select max(ID_STAFF_REF) from STAFF_REF"), Generator("GEN_STAFF_REF_ID"));
    EXPECT_EQ(TARollback, Ends.back());
    ExpectWindowBack();
}

// ---------------------------------------------------------------------------------------------
// The checks

TEST_F(ConversionRunTest, WrongPasswordShowsTheServersMessageAndWritesNothing)
{
    MakePair(TConversionDatabases::cdWithRows);
    Window.Password = "not the password";
    Run();

    ASSERT_EQ(1u, Window.Boxes.size()) << Texts();
    const TRecordingWindow::TBox& box = Window.Boxes[0];
    ASSERT_EQ(0u, box.Text.rfind(M2Prefix, 0)) << box.Text;
    EXPECT_NE(std::string::npos, box.Text.find("password", M2Prefix.size())) << box.Text;
    EXPECT_EQ("Информация", box.Caption);
    EXPECT_EQ(MB_OK, box.Style);
    EXPECT_EQ(mboMainWindow, box.Owner);
    EXPECT_EQ(crHourGlass, box.Cursor);
    EXPECT_FALSE(box.WindowEnabled);
    EXPECT_TRUE(Ends.empty());
    EXPECT_EQ(1, RowCount("STAFF"));
    ExpectWindowBack();
}

// The Vorn file is missing after the Tamsk database opened: that connection is closed again. The
// paths are used as typed, a trailing blank included.
TEST_F(ConversionRunTest, MissingVornFileShowsTheOpenErrorAndDisconnectsTamsk)
{
    MakePair(TConversionDatabases::cdSchemasOnly);
    bool tamskWasConnected = false;
    Form->DBTamsk->BeforeDisconnect = [&tamskWasConnected](TObject*) { tamskWasConnected = true; };
    Window.Vorn = TestServer().DatabaseDir + "/no such file.fdb ";
    Run();

    ASSERT_EQ(1u, Window.Boxes.size()) << Texts();
    const TRecordingWindow::TBox& box = Window.Boxes[0];
    ASSERT_EQ(0u, box.Text.rfind(M4Prefix, 0)) << box.Text;
    EXPECT_GT(box.Text.size(), M4Prefix.size());
    EXPECT_EQ("Информация", box.Caption);
    EXPECT_EQ(MB_OK, box.Style);
    EXPECT_TRUE(tamskWasConnected);
    EXPECT_EQ(TestServer().Server + ":" + Window.Vorn, Form->DBVorn->DBName());
    EXPECT_TRUE(Ends.empty());
    ExpectWindowBack();
}

// Every required table is looked for: without any one of them the file is not taken, and the box
// names the path as typed.
TEST_F(ConversionRunTest, EachMissingRequiredTableRejectsItsFile)
{
    MakePair(TConversionDatabases::cdSchemasOnly);
    struct TSideCase {
        TestDatabase* Database;
        std::vector<std::string> Tables;
        std::string Text;  // after the quoted path
        std::string Caption;
        std::string Path;
    };
    const TSideCase sides[] = {
        {&Pair->Tamsk(),
         {"STAFF", "STAFF_REF", "STAFF_CARDS", "STAFF_INFO", "REFERENCE", "AREAS_TREE_UNC", "PATTERN_ELM",
          "PATTERN_ELM_DATA", "PATTERN_PIC_CONST", "PATTERN_PIC_DEPEND", "TIME_ZONE_UNCOMMIT",
          "TIME_ZONE_INT_UNCOMMIT", "HOLIDAY_UNCOMMIT", "SHIFT_SCHED_UNCOMMIT", "SHIFT_SCHED_DAYS_UNCOMMIT"},
         " не является БД Morvek-Tamsk",
         "Ошибка",
         Window.Tamsk},
        {&Pair->Vorn(),
         {"APPOINT_REF", "SUBDIV_REF", "PATTERN_REF", "STAFF_INFO_REF", "STAFF", "STAFF_REF", "STAFF_CARDS",
          "STAFF_INFO_DATA_STR", "PATTERN_ELM", "PATTERN_ELM_DATA", "PATTERN_PIC_CONST", "PATTERN_PIC_DEPEND",
          "TIME_ZONE", "TIME_ZONE_INT", "HOLIDAYS_UNCOMMIT", "WEEK_SCHED_DAYS", "VAR_DAY_SCHED_DAYS",
          "VAR_DAY_SCHED", "WEEK_SCHED", "AREAS_TREE"},
         " не является БД Morvek-Vorn",
         "Информация",
         Window.Vorn},
    };
    for (const TSideCase& side : sides) {
        for (const std::string& table : side.Tables) {
            SCOPED_TRACE(table);
            side.Database->Execute("DROP TABLE " + table);
            Window.Boxes.clear();
            Run();
            side.Database->Execute("CREATE TABLE " + table + " (ID INTEGER)");

            ASSERT_EQ(1u, Window.Boxes.size()) << Texts();
            const TRecordingWindow::TBox& box = Window.Boxes[0];
            EXPECT_EQ("Файл \"" + side.Path + "\"" + side.Text, box.Text);
            EXPECT_EQ(side.Caption, box.Caption);
            EXPECT_EQ(MB_OK | MB_ICONERROR, box.Style);
            EXPECT_EQ(mboMainWindow, box.Owner);
            EXPECT_TRUE(Ends.empty());
            EXPECT_FALSE(Form->DBTamsk->Connected());
            EXPECT_FALSE(Form->DBVorn->Connected());
            EXPECT_TRUE(Window.Enabled_);
            EXPECT_EQ(crDefault, Window.Cursor_);
        }
    }
    ExpectWindowBack();
}

// ---------------------------------------------------------------------------------------------
// The closing step

// A disconnect that fails does not leave the window locked: the step finishes, the connection is
// dropped, and the error comes after it.
TEST_F(ConversionRunTest, FailingDisconnectStillFinishesTheClosingStep)
{
    MakePair(TConversionDatabases::cdWithRows);
    int refusals = 0;
    Form->DBTamsk->BeforeDisconnect = [&refusals](TObject*) {
        if (refusals++ == 0) throw EDatabaseError("disconnect refused");
    };
    EXPECT_THAT(MessageOf<Exception>([this] { Run(); }), ::testing::HasSubstr("disconnect refused"));
    EXPECT_FALSE(Form->RunActive());
    ASSERT_EQ(1u, Window.Boxes.size()) << Texts();
    EXPECT_EQ(M6Text, Window.Boxes[0].Text);
    ExpectWindowBack();
}

// ---------------------------------------------------------------------------------------------
// Single steps on a connected window

class ConversionStepTest : public ConversionRunTest {
protected:
    // Connects the window's databases as the check step leaves them, makes the run's objects and
    // starts the run's transaction.
    void Begin()
    {
        Form->DBTamsk->SetDBName(Form->ConnectString(Window.Tamsk));
        Form->DBVorn->SetDBName(Form->ConnectString(Window.Vorn));
        for (TpQORDatabase* database : {Form->DBTamsk, Form->DBVorn}) {
            database->ConnectParams()->SetPassword(TestServer().Password);
            database->SetConnected(true);
        }
        Form->CreateRunObjects();
        Form->pTranUpdateVorn->StartTransaction();
    }
    void End()
    {
        if (Form->pTranUpdateVorn->Active()) Form->pTranUpdateVorn->RollBack();
        Form->FreeRunObjects();
        Form->DBTamsk->SetConnected(false);
        Form->DBVorn->SetConnected(false);
    }
};

TEST_F(ConversionStepTest, RunObjectsAreNamedWiredAndFreed)
{
    MakePair(TConversionDatabases::cdSchemasOnly);
    Form->CreateRunObjects();
    EXPECT_THROW(Form->CreateRunObjects(), EInvalidOperation);
    struct TCase {
        TClientDataSet* Client;
        const char* Stem;
        TpQORDatabase* Database;
    };
    const TCase cases[] = {{Form->AreasCDS, "Areas", Form->DBTamsk},
                           {Form->TempVornCDS, "TempVorn", Form->DBVorn},
                           {Form->WTGraphicsCDS, "WTGraphics", Form->DBTamsk},
                           {Form->StaffInfoVornCDS, "StaffInfoVorn", Form->DBVorn}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Stem);
        ASSERT_NE(nullptr, c.Client);
        const std::string stem = c.Stem;
        EXPECT_EQ(stem + "CDS", c.Client->Name());
        EXPECT_EQ(Form.get(), c.Client->Owner());
        EXPECT_EQ(stem + "Prov", c.Client->ProviderName());
        auto* provider = dynamic_cast<TDataSetProvider*>(Form->FindComponent(stem + "Prov"));
        auto* data = dynamic_cast<TpQORDataSet*>(Form->FindComponent(stem + "Data"));
        ASSERT_NE(nullptr, provider);
        ASSERT_NE(nullptr, data);
        EXPECT_EQ(data, provider->DataSet());
        EXPECT_EQ(TProviderOptions{poAllowCommandText}, provider->Options());
        EXPECT_EQ(c.Database, data->Database());
    }
    // 29 chains of three components; Q, the list and the pictures have no owner.
    EXPECT_EQ(ComponentsBefore + 87, Form->ComponentCount());
    ASSERT_NE(nullptr, Form->Q);
    EXPECT_EQ(Form->DBVorn, Form->Q->Database());
    EXPECT_EQ(Form->pTranUpdateVorn, Form->Q->Transaction());
    EXPECT_NE(nullptr, Form->PhotoJpeg);
    EXPECT_NE(nullptr, Form->PhotoStream);

    Form->FreeRunObjects();
    EXPECT_EQ(ComponentsBefore, Form->ComponentCount());
    EXPECT_EQ(nullptr, Form->AreasCDS);
    EXPECT_EQ(nullptr, Form->Q);
    // And once more: the objects can be made again.
    Form->CreateRunObjects();
    Form->FreeRunObjects();

    // A window that goes with its run objects still made frees them (the leak check sees Q and
    // the table list otherwise).
    TObjectPtr<TConvMainFM> left(TConvMainFM::Create(nullptr));
    left->CreateRunObjects();
    left.reset();
}

TEST_F(ConversionStepTest, StaffDataDeletionEmptiesThirteenTablesAndCommitsOnce)
{
    MakePair(TConversionDatabases::cdWithRows);
    for (const std::string& table : StaffDataTables) ASSERT_GE(RowCount(table), 1) << table;
    Begin();
    Form->DeleteStaffData();
    EXPECT_EQ(std::vector<TTransactionAction>{TACommitRetaining}, Ends);
    // Committed: a connection of its own sees the tables empty.
    for (const std::string& table : StaffDataTables) EXPECT_EQ(0, RowCount(table)) << table;
    End();
}

TEST_F(ConversionStepTest, GeneratorsEndAboveEveryKey)
{
    // m is the largest listed key.
    struct TCase {
        const char* Name;
        TConversionDatabases::TContent Content;
        int64_t General;      // m + General when Relative
        bool Relative;
        int64_t StaffRef;
        int64_t ExpectedGeneral;  // m + it when Relative
        bool ExpectedRelative;
    };
    const TCase cases[] = {
        {"behind the keys", TConversionDatabases::cdWithRows, 0, false, 7, 100, true},
        {"equal to the largest key", TConversionDatabases::cdWithRows, 0, true, 0, 0, true},
        {"above the keys", TConversionDatabases::cdWithRows, 5, true, -3, 5, true},
        {"all tables empty", TConversionDatabases::cdSchemasOnly, 0, false, 42, 0, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        MakePair(c.Content);
        const int64_t largest = LargestGeneralKey();
        const int64_t staffRefKey = VornInt("select max(ID_STAFF_REF) from STAFF_REF");
        if (c.Content == TConversionDatabases::cdWithRows) {
            ASSERT_GT(largest, 0);
            ASSERT_GT(staffRefKey, 0);
        }
        const int64_t general = c.Relative ? largest + c.General : c.General;
        Pair->Vorn().Execute("SET GENERATOR GENERAL_GENERATOR TO " + std::to_string(general) +
                             ";SET GENERATOR GEN_STAFF_REF_ID TO " + std::to_string(c.StaffRef));
        Ends.clear();
        Begin();
        Form->AdvanceGenerators();
        EXPECT_EQ(std::vector<TTransactionAction>{TACommit}, Ends);
        EXPECT_EQ(c.ExpectedRelative ? largest + c.ExpectedGeneral : c.ExpectedGeneral, Generator("GENERAL_GENERATOR"));
        // Grown by the largest staff-reference key, from wherever it stood (k = 0 leaves it).
        EXPECT_EQ(c.StaffRef + staffRefKey, Generator("GEN_STAFF_REF_ID"));
        End();
    }
}

// Near the end of the 32-bit range: an advance that lands beyond it is made and then refused; one
// whose distance does not fit 32 bits is refused before anything moves.
TEST_F(ConversionStepTest, GeneratorAdvanceBeyond32BitsRaisesTheRangeError)
{
    struct TCase {
        const char* Name;
        int64_t General;
        int64_t ExpectedAfter;  // GENERAL_GENERATOR after the refusal
    };
    constexpr int64_t bigKey = 2147483600;
    const TCase cases[] = {
        {"lands beyond", 1000, bigKey + 100},
        {"distance beyond", -100, -100},
        {"already beyond", 2147483648, 2147483648},
    };
    MakePair(TConversionDatabases::cdSchemasOnly);
    Pair->Vorn().Execute("INSERT INTO HOLIDAYS (ID_HOLIDAYS) VALUES (" + std::to_string(bigKey) + ")");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Pair->Vorn().Execute("SET GENERATOR GENERAL_GENERATOR TO " + std::to_string(c.General));
        Begin();
        EXPECT_EQ("Range check error", MessageOf<ERangeError>([this] { Form->AdvanceGenerators(); }));
        EXPECT_EQ(c.ExpectedAfter, Generator("GENERAL_GENERATOR"));
        End();
    }
}

// A row the server refuses fails the apply with the server's message; the rest of the chain's
// changes are not taken as done.
TEST_F(ConversionStepTest, RefusedApplyRowRaisesTheServersMessage)
{
    MakePair(TConversionDatabases::cdWithRows);
    Begin();
    Form->GiveText(Form->TempVornCDS, "select * from APPOINT_REF");
    Form->OpenChain(Form->TempVornCDS);
    TClientDataSet* chain = Form->TempVornCDS;
    chain->Append();
    chain->FieldByName("ID_REF")->SetAsInteger(1);  // the key of the row kept before a run
    chain->Post();
    const std::string message = MessageOf<EDatabaseError>([&] { Form->ApplyChain(chain); });
    EXPECT_NE(std::string::npos, message.find("PRIMARY or UNIQUE KEY")) << message;
    EXPECT_EQ(1, chain->ChangeCount());
    End();
}
