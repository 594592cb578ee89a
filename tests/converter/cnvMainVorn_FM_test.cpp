// The converter's main window: the form read from its stored form, its handlers in the real Qt
// window (offscreen), and its connections against the test server.
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <unistd.h>

#include "CodePage.h"
#include "EventLoop.h"
#include "SysUtils.h"
#include "TestHelpers.h"
#include "TestServer.h"
#include "Threads.h"
#include "cnvMainVorn_FM.h"
#include "cnvMainWindow.h"

namespace {

QApplication& App()
{
    static int argc = 1;
    static char name[] = "cnvMainVorn_FM_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Answers the next modal widget of class W that the code under test shows (a message box, the file
// dialog): Answer gets it and must close it. Stops looking when it goes.
template <class W>
class TModalAnswer {
public:
    explicit TModalAnswer(std::function<void(W*)> Answer)
    {
        QObject::connect(&FTimer, &QTimer::timeout, [this, Answer] {
            if (auto* widget = qobject_cast<W*>(QApplication::activeModalWidget())) {
                FTimer.stop();
                ++FAnswered;
                Answer(widget);
            }
        });
        FTimer.start(5);
    }
    int Answered() const { return FAnswered; }

private:
    QTimer FTimer;
    int FAnswered = 0;
};

// What a message box showed.
struct TShownBox {
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    bool Usable = false;
};

std::function<void(QMessageBox*)> RecordAndConfirm(TShownBox& Shown)
{
    return [&Shown](QMessageBox* box) {
        Shown = {box->windowTitle(), box->text(), box->icon(), box->isEnabled()};
        box->button(QMessageBox::Ok)->click();
    };
}

QString Utf8(const char* Ansi1251) { return QString::fromStdString(AnsiToUtf8(Ansi1251)); }

// A main window read from the stored form, shown offscreen.
class ConvMainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        SetApplicationTitle(ConvMainTexts::Title);
        Form.reset(TConvMainFM::Create(nullptr));
        Window = std::make_unique<TConvMainWindow>(*Form);
        Window->show();
    }
    void TearDown() override
    {
        Window.reset();
        Form.reset();
    }

    void FillIn(const QString& Tamsk, const QString& Vorn, const QString& Password)
    {
        Window->lePathDBTamsk->setText(Tamsk);
        Window->lePathDBVorn->setText(Vorn);
        Window->leAdminPasswVorn->setText(Password);
    }

    TObjectPtr<TConvMainFM> Form;
    std::unique_ptr<TConvMainWindow> Window;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Identifier texts

TEST(GuidTexts, ConvertBothWaysAndRefuseOtherLengths)
{
    const std::string hex = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    const std::string braced = "{OPQRSTUV-KLMN-GHIJ-CDEF-0123456789AB}";
    EXPECT_EQ(braced, HexGuidToBraced(hex));
    EXPECT_EQ(hex, BracedGuidToHex(braced));

    for (const size_t length : {31u, 33u, 0u, 38u}) {
        EXPECT_EQ("", HexGuidToBraced(std::string(length, 'A'))) << length;
    }
    for (const size_t length : {37u, 39u, 0u, 32u}) {
        EXPECT_EQ("", BracedGuidToHex(std::string(length, 'A'))) << length;
    }
}

// ---------------------------------------------------------------------------------------------
// The stored form

TEST(ConvMainForm, HoldsItsStoredConnectionsAndTransactionsUnconnected)
{
    TObjectPtr<TConvMainFM> form(TConvMainFM::Create(nullptr));
    EXPECT_EQ("ConvMainFM", form->Name());
    EXPECT_EQ(AnsiToUtf8(form->Caption()), "БД Morvek-Tamsk --> БД Morvek-Vorn");
    EXPECT_EQ(576, form->ClientWidth());
    EXPECT_EQ(346, form->ClientHeight());
    EXPECT_EQ(120, form->PixelsPerInch());

    struct TConnectionCase {
        TpQORDatabase* Database;
        TQORTransaction* Read;
        TQORTransaction* Update;
    };
    for (const TConnectionCase& c : {TConnectionCase{form->DBTamsk, form->pTranReadTamsk, form->pTranUpdateTamsk},
                                     TConnectionCase{form->DBVorn, form->pTranReadVorn, form->pTranUpdateVorn}}) {
        SCOPED_TRACE(c.Database->Name());
        EXPECT_EQ("lc_ctype=WIN1251\r\nuser_name=SYSDBA\r\n", c.Database->DBParams()->Text());
        EXPECT_EQ(c.Read, c.Database->DefaultTransaction());
        EXPECT_EQ(c.Update, c.Database->DefaultUpdateTransaction());
        EXPECT_EQ(3, c.Database->SQLDialect());
        EXPECT_EQ(0u, c.Database->Timeout());
        EXPECT_EQ(0u, c.Database->WaitForRestoreConnect());
        EXPECT_EQ("", c.Database->DBName());
        EXPECT_FALSE(c.Database->Connected());
        EXPECT_EQ(form.get(), c.Database->Owner());
    }

    struct TTransactionCase {
        TpQORTransaction* Transaction;
        TQORDatabase* Database;
        const char* Lines;
    };
    // The server refuses "read" and "write" together; "write" is what such a pair meant.
    const char* const readLines = "write\r\nwait\r\nread_committed\r\nrec_version\r\n\r\n";
    const char* const updateLines = "write\r\nwait\r\nread_committed\r\nrec_version\r\n";
    for (const TTransactionCase& c : {TTransactionCase{form->pTranReadTamsk, form->DBTamsk, readLines},
                                      TTransactionCase{form->pTranUpdateTamsk, form->DBTamsk, updateLines},
                                      TTransactionCase{form->pTranReadVorn, form->DBVorn, readLines},
                                      TTransactionCase{form->pTranUpdateVorn, form->DBVorn, updateLines}}) {
        SCOPED_TRACE(c.Transaction->Name());
        EXPECT_EQ(c.Database, c.Transaction->DefaultDatabase());
        EXPECT_EQ(c.Lines, c.Transaction->TRParams()->Text());
        EXPECT_EQ(TARollback, c.Transaction->TimeoutAction());
        EXPECT_EQ(tpbDefault, c.Transaction->TPBMode());
        EXPECT_FALSE(c.Transaction->Active());
    }
}

// The stored settings reach the server: both connections attach through the server part the
// command line gives, and each of their transactions starts read-write, read committed (record
// versions) and waiting for locks.
TEST(ConvMainForm, StoredTransactionsStartOnTheServer)
{
    TestDatabase tamsk("conv_main_tamsk");
    TestDatabase vorn("conv_main_vorn");
    TObjectPtr<TConvMainFM> form(TConvMainFM::Create(nullptr));
    form->SetServerPart(TestServer().Server);
    form->DBTamsk->SetDBName(form->ConnectString(tamsk.FilePath()));
    form->DBVorn->SetDBName(form->ConnectString(vorn.FilePath()));
    for (TpQORDatabase* database : {form->DBTamsk, form->DBVorn}) {
        database->ConnectParams()->SetPassword(TestServer().Password);
        database->SetConnected(true);
        ASSERT_TRUE(database->Connected());
    }
    for (TpQORTransaction* transaction :
         {form->pTranReadTamsk, form->pTranUpdateTamsk, form->pTranReadVorn, form->pTranUpdateVorn}) {
        SCOPED_TRACE(transaction->Name());
        transaction->StartTransaction();
        EXPECT_TRUE(transaction->Active());
        EXPECT_GT(transaction->GetTransactionID(), 0);
        const Variant mode = transaction->DefaultDatabase()->QueryValues(
            "select MON$READ_ONLY || ',' || MON$ISOLATION_MODE || ',' || MON$LOCK_TIMEOUT from MON$TRANSACTIONS "
            "where MON$TRANSACTION_ID = CURRENT_TRANSACTION",
            0, {}, transaction);
        EXPECT_EQ("0,2,-1", VarToStr(mode));
        transaction->Commit();
    }
}

// ---------------------------------------------------------------------------------------------
// Opening

TEST_F(ConvMainWindowTest, OpensShorterByTheProgressBarWithBarAndLabelHidden)
{
    EXPECT_EQ(ScaleStored(22), Window->ProgressBarHeight());
    EXPECT_EQ(ScaleStored(576), Window->width());
    EXPECT_EQ(ScaleStored(346) - ScaleStored(22), Window->Height());
    EXPECT_FALSE(Window->ProgressVisible());
    EXPECT_FALSE(Window->FamilyVisible());
    EXPECT_EQ("", Window->FamilyCaption());
    EXPECT_EQ(Trim(GetComputerName()), Form->ServerPart());

    // The texts as stored, blanks included, and the default password.
    EXPECT_EQ(Window->windowTitle(), "БД Morvek-Tamsk --> БД Morvek-Vorn");
    EXPECT_EQ(Window->btnConvert->text(), "Конвертировать");
    EXPECT_EQ(Window->btnEnd->text(), "Выход из программы");
    EXPECT_TRUE(Window->btnEnd->isDefault());
    EXPECT_EQ(Window->leAdminPasswVorn->text(), "quillbark");
    EXPECT_EQ(Window->leAdminPasswVorn->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(Window->cxCopyStaffCards->isChecked());
    EXPECT_FALSE(Window->cxCopyGuestCards->isChecked());
    EXPECT_EQ(Window->sbBrowseTamsk->toolTip(), "Расположение файла БД Morvek-Tamsk");
    EXPECT_EQ(Utf8(ConvMainTexts::PasswordLabel), "Пароль администратора СУБД FireBird (логин - SYSDBA) ");
    EXPECT_EQ(Utf8(ConvMainTexts::GroupTamsk), " БД Morvek-Tamsk ");
    EXPECT_EQ(Utf8(ConvMainTexts::GroupCards), " Копировать карты доступа ");

    // The run grows the window back by the bar while it shows it.
    Window->SetHeight(Window->Height() + Window->ProgressBarHeight());
    Window->SetProgressVisible(true);
    EXPECT_EQ(ScaleStored(346), Window->Height());
}

// The run does not turn the event loop between the staff step and its end: a change of height is
// laid out and painted at once, so the buttons are never cut off nor the old bar left drawn.
TEST_F(ConvMainWindowTest, AChangeOfHeightIsLaidOutAndPaintedAtOnce)
{
    QApplication::processEvents();
    struct TPaintCounter : QObject {
        int Paints = 0;
        bool eventFilter(QObject*, QEvent* Event) override
        {
            if (Event->type() == QEvent::Paint) ++Paints;
            return false;
        }
    } counter;
    Window->installEventFilter(&counter);
    const auto buttonsBottom = [this] {
        return Window->btnEnd->mapTo(Window.get(), QPoint(0, Window->btnEnd->height())).y();
    };
    // As the staff step shows the bar and hides it again: each time the buttons end inside the
    // window, the bar's row only while it shows, with no event handled in between.
    Window->SetProgressVisible(true);
    Window->SetHeight(Window->Height() + Window->ProgressBarHeight());
    EXPECT_LE(buttonsBottom(), Window->height());
    EXPECT_GT(buttonsBottom(), Window->height() - Window->ProgressBarHeight());
    EXPECT_GE(counter.Paints, 1);
    counter.Paints = 0;
    Window->SetProgressVisible(false);
    Window->SetHeight(Window->Height() - Window->ProgressBarHeight());
    EXPECT_LE(buttonsBottom(), Window->height());
    EXPECT_GT(buttonsBottom(), Window->height() - Window->ProgressBarHeight());
    EXPECT_GE(counter.Paints, 1);
    Window->removeEventFilter(&counter);
}

// Qt's own dialogs (the file dialog, the boxes' buttons) speak the system's language once its
// translations are loaded; a language Qt has none for loads nothing.
TEST_F(ConvMainWindowTest, QtsOwnTextsFollowTheLanguage)
{
    const QString lookIn = QCoreApplication::translate("QFileDialog", "Look in:");
    EXPECT_EQ("Look in:", lookIn);
    EXPECT_EQ(nullptr, InstallQtTranslations(QLocale(QLocale::Zulu)));
    QTranslator* russian = InstallQtTranslations(QLocale(QLocale::Russian, QLocale::Russia));
    ASSERT_NE(nullptr, russian);
    const QString translated = QCoreApplication::translate("QFileDialog", "Look in:");
    QCoreApplication::removeTranslator(russian);
    delete russian;
    ASSERT_FALSE(translated.isEmpty());
    EXPECT_EQ(QChar::Script_Cyrillic, translated.at(0).script()) << translated.toStdString();
    EXPECT_EQ(lookIn, QCoreApplication::translate("QFileDialog", "Look in:"));
}

// ---------------------------------------------------------------------------------------------
// The Convert command

TEST_F(ConvMainWindowTest, ConvertIsEnabledOnlyWhilePathsAndPasswordAreFilledIn)
{
    struct TCase {
        const char* Tamsk;
        const char* Vorn;
        const char* Password;
        bool Enabled;
    };
    const TCase cases[] = {
        {"t", "v", "p", true},
        {"", "v", "p", false},
        {"t", "", "p", false},
        {"t", "v", "", false},
        {"   ", "v", "p", false},
        {"t", "\t \x01", "p", false},
        {"t", "v", " \x1f ", false},
        {" t ", "\tv\t", " p ", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Tamsk) + "|" + c.Vorn + "|" + c.Password);
        FillIn(c.Tamsk, c.Vorn, c.Password);
        Window->Idle();
        EXPECT_EQ(c.Enabled, Window->btnConvert->isEnabled());
        EXPECT_EQ(c.Enabled, Window->ConvertEnabled());
    }

    // Detached (as the run does), the update leaves the command as it is.
    Form->ActionListOnUpdate = nullptr;
    FillIn("", "", "");
    Window->Idle();
    EXPECT_TRUE(Window->btnConvert->isEnabled());
}

// Qt's loop drives the program's: the idle update runs when it is about to wait, and the program's
// queued calls and timers run in it.
TEST_F(ConvMainWindowTest, IdleUpdateAndProgramLoopRunInQtsLoop)
{
    TConvApplication application;
    application.SetIdleHandler([this] { return Window->Idle(); });
    FillIn("", "v", "p");
    int posted = 0;
    TEventLoop::Current().Post([&posted] { ++posted; });
    int ticks = 0;
    TEventLoop::Current().SetTimer(this, 1, 10, [&ticks] { ++ticks; });
    QTimer::singleShot(200, [] { QApplication::exit(0); });
    QApplication::exec();
    TEventLoop::Current().KillTimer(this, 1);
    EXPECT_FALSE(Window->btnConvert->isEnabled());
    EXPECT_EQ(1, posted);
    EXPECT_GE(ticks, 1);

    Window->lePathDBTamsk->setText("t");
    QTimer::singleShot(50, [] { QApplication::exit(0); });
    QApplication::exec();
    EXPECT_TRUE(Window->btnConvert->isEnabled());
    application.SetIdleHandler(nullptr);
}

// A failure in a handler is shown in a box with the program's title and the loop goes on; the
// silent abort shows nothing.
TEST_F(ConvMainWindowTest, HandlerFailureIsShownAndTheLoopGoesOn)
{
    struct TCase {
        const char* Name;
        std::function<void()> Fail;
        const char* Text;  // empty: no box
    };
    const TCase cases[] = {
        {"library error", [] { throw EDatabaseError("Connection \xEE\xF8\xE8\xE1\xEA\xE0"); }, "Connection ошибка"},
        {"standard error", [] { throw std::runtime_error("out of range"); }, "out of range"},
        {"silent abort", [] { throw EAbort(); }, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Form->acConvertOnExecute = [&c](TObject*) { c.Fail(); };
        TShownBox shown;
        TModalAnswer<QMessageBox> answer(RecordAndConfirm(shown));
        if (*c.Text) {
            Window->btnConvert->click();
            EXPECT_EQ(1, answer.Answered());
            EXPECT_EQ(shown.Text, c.Text);
            EXPECT_EQ(shown.Title, "Конвертор Morvek-Tamsk в Morvek-Vorn");
            EXPECT_EQ(shown.Icon, QMessageBox::Critical);
        } else {
            Window->btnConvert->click();
            QCoreApplication::processEvents();
            EXPECT_EQ(0, answer.Answered());
        }
        EXPECT_FALSE(Form->RunActive());
    }

    // The loop still works: the next command runs.
    int runs = 0;
    Form->acConvertOnExecute = [&runs](TObject*) { ++runs; };
    Window->btnConvert->click();
    EXPECT_EQ(1, runs);
}

// While a run processes messages, a close from the window manager must not end the program under
// it; once the run is over the window closes again.
TEST_F(ConvMainWindowTest, CloseIsRefusedWhileARunIsActive)
{
    bool visibleAfterClose = false;
    Form->acConvertOnExecute = [this, &visibleAfterClose](TObject*) {
        Window->SetEnabled(false);
        Window->close();
        Window->ProcessMessages();
        visibleAfterClose = Window->isVisible();
        Window->SetEnabled(true);
    };
    Window->btnConvert->click();
    EXPECT_TRUE(visibleAfterClose);
    EXPECT_TRUE(Window->isVisible());

    Window->close();
    EXPECT_FALSE(Window->isVisible());
}

// ---------------------------------------------------------------------------------------------
// Exit and close

TEST_F(ConvMainWindowTest, ExitButtonDisconnectsBothDatabasesTitleBarCloseDoesNot)
{
    TestDatabase tamsk("conv_exit_tamsk");
    TestDatabase vorn("conv_exit_vorn");
    Form->SetServerPart(TestServer().Server);
    auto connectBoth = [&] {
        Form->DBTamsk->SetDBName(Form->ConnectString(tamsk.FilePath()));
        Form->DBVorn->SetDBName(Form->ConnectString(vorn.FilePath()));
        for (TpQORDatabase* database : {Form->DBTamsk, Form->DBVorn}) {
            database->ConnectParams()->SetPassword(TestServer().Password);
            database->SetConnected(true);
        }
    };

    connectBoth();
    Window->close();  // the title bar's close
    EXPECT_FALSE(Window->isVisible());
    EXPECT_TRUE(Form->DBTamsk->Connected());
    EXPECT_TRUE(Form->DBVorn->Connected());

    Window->show();
    Window->btnEnd->click();
    EXPECT_FALSE(Window->isVisible());
    EXPECT_FALSE(Form->DBTamsk->Connected());
    EXPECT_FALSE(Form->DBVorn->Connected());

    // Nothing connected: the button only closes.
    Window->show();
    Window->btnEnd->click();
    EXPECT_FALSE(Window->isVisible());
}

// ---------------------------------------------------------------------------------------------
// Browsing

TEST_F(ConvMainWindowTest, BrowseSharesOneDialogAndCancelKeepsThePath)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("conv_browse_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path chosen = folder / "scdTamsk1.fdb";
    std::ofstream(chosen) << "x";

    struct TSeen {
        QString Title;
        QStringList Filters;
        QString Suffix;
        QStringList Selected;
    } seen;
    auto look = [&seen](QFileDialog* dialog) {
        seen = {dialog->windowTitle(), dialog->nameFilters(), dialog->defaultSuffix(), dialog->selectedFiles()};
    };

    {
        TModalAnswer<QFileDialog> answer([&](QFileDialog* dialog) {
            look(dialog);
            dialog->selectFile(QString::fromStdString(chosen.string()));
            static_cast<QDialog*>(dialog)->accept();
        });
        Window->sbBrowseTamsk->click();
        ASSERT_EQ(1, answer.Answered());
    }
    EXPECT_EQ(seen.Title, "Поиск файла БД Morvek-Tamsk");
    EXPECT_EQ(seen.Filters, QStringList{"Файлы БД Morvek-Tamsk (*.fdb) (scdTamsk*.fdb)"});
    EXPECT_EQ(seen.Suffix, "fdb");
    EXPECT_EQ(Window->lePathDBTamsk->text().toStdString(), chosen.string());

    Window->lePathDBVorn->setText("/kept/scdVorn.fdb");
    {
        TModalAnswer<QFileDialog> answer([&](QFileDialog* dialog) {
            look(dialog);
            dialog->reject();
        });
        Window->sbBrowseVorn->click();
        ASSERT_EQ(1, answer.Answered());
    }
    EXPECT_EQ(seen.Title, "Поиск файла БД Morvek-Vorn");
    EXPECT_EQ(seen.Filters, QStringList{"Файлы БД Morvek-Vorn (*.fdb) (scdVorn.fdb)"});
    // The second dialog opens on the file the first one chose.
    EXPECT_EQ(seen.Selected, QStringList{QString::fromStdString(chosen.string())});
    EXPECT_EQ(Window->lePathDBVorn->text(), "/kept/scdVorn.fdb");
    EXPECT_EQ(Window->lePathDBTamsk->text().toStdString(), chosen.string());

    std::filesystem::remove_all(folder);
}

// ---------------------------------------------------------------------------------------------
// What the run does to the window

TEST_F(ConvMainWindowTest, MessageBoxesShowCaptionTextIconAndStayUsableOverADisabledWindow)
{
    struct TCase {
        unsigned Style;
        TMessageBoxOwner Owner;
        QMessageBox::Icon Icon;
    };
    const std::string text = "\xCE\xF8\xE8\xE1\xEA\xE0:\r\rline two";  // Ошибка:, two CRs
    for (const TCase& c : {TCase{MB_OK | MB_ICONERROR, mboMainWindow, QMessageBox::Critical},
                           TCase{MB_OK, mboMainWindow, QMessageBox::NoIcon},
                           TCase{MB_OK, mboApplication, QMessageBox::NoIcon}}) {
        Window->SetEnabled(false);
        TShownBox shown;
        TModalAnswer<QMessageBox> answer(RecordAndConfirm(shown));
        Window->MessageBox(text, "\xC8\xED\xF4\xEE\xF0\xEC\xE0\xF6\xE8\xFF", c.Style, c.Owner);  // Информация
        ASSERT_EQ(1, answer.Answered());
        EXPECT_EQ(shown.Title, "Информация");
        EXPECT_EQ(shown.Text, "Ошибка:\n\nline two");
        EXPECT_EQ(shown.Icon, c.Icon);
        EXPECT_TRUE(shown.Usable);
        Window->SetEnabled(true);
    }
}

// The run sets the hourglass many times and the default once: one cursor, never a stack.
TEST_F(ConvMainWindowTest, CursorIsOneSettingNotAStack)
{
    Window->SetCursor(crHourGlass);
    Window->SetCursor(crHourGlass);
    Window->SetCursor(crHourGlass);
    ASSERT_NE(nullptr, QGuiApplication::overrideCursor());
    EXPECT_EQ(Qt::WaitCursor, QGuiApplication::overrideCursor()->shape());
    EXPECT_EQ(crHourGlass, Window->Cursor());
    Window->SetCursor(crDefault);
    EXPECT_EQ(nullptr, QGuiApplication::overrideCursor());
    EXPECT_EQ(crDefault, Window->Cursor());
}

// ---------------------------------------------------------------------------------------------
// The server part of the connection strings

TEST_F(ConvMainWindowTest, ServerPartDefaultsToTheComputerNameAndCanBeReplaced)
{
    struct TCase {
        std::optional<std::string> Server;
        std::string Expected;
    };
    const std::string host = Trim(GetComputerName());
    ASSERT_FALSE(host.empty());
    const TCase cases[] = {
        {std::nullopt, host + ":/data/ a.fdb"},
        {"localhost/3111", "localhost/3111:/data/ a.fdb"},
        {"db.example", "db.example:/data/ a.fdb"},
        {"", "/data/ a.fdb"},
    };
    for (const TCase& c : cases) {
        Form->SetServerPart(c.Server);
        EXPECT_EQ(c.Expected, Form->ConnectString("/data/ a.fdb"));
    }
}
