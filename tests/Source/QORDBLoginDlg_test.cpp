// The database login dialog, offscreen, driven through its widgets' object names: its form, the
// database name it shows, OK and Cancel, the characters it refuses, the conditions it needs to
// run, and a connection with UseLoginPrompt that attaches to the private test server with the
// password typed into it.
#include "QORDBLoginDlg.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QValidator>

#include "CodePage.h"
#include "QORDatabase.h"
#include "TestHelpers.h"
#include "TestServer.h"

namespace {

const char* const NoApplication = "The database login dialog needs the program's QApplication";

// "Иван" and "Пароль" in code page 1251.
const std::string Ivan = "\xC8\xE2\xE0\xED";
const std::string Parol = "\xCF\xE0\xF0\xEE\xEB\xFC";

// This is a plain TEST rather than a fixture test, so no QApplication exists while it runs: the
// fixture below creates one for its own suite and deletes it when that suite ends.
TEST(LoginDialogHook, IsSetByTheUnitAndNeedsAnApplication)
{
    // Nothing in this test assigns the hook, so equality shows it already pointed at
    // RunLoginDialog before the test began.
    EXPECT_EQ(&RunLoginDialog, LoginDialogProc);
    ASSERT_EQ(nullptr, QCoreApplication::instance());
    std::string user = "U", password = "P", role = "R";
    // The call must throw before it touches its reference arguments; the three checks that follow
    // prove that user, password and role keep their values.
    EXPECT_EQ(NoApplication, MessageOf<Exception>([&] { RunLoginDialog("db", user, password, role); }));
    EXPECT_EQ("U", user);
    EXPECT_EQ("P", password);
    EXPECT_EQ("R", role);
}

// One QApplication is shared by the whole suite. Since RunLoginDialog blocks until the dialog
// closes, a test first queues its user actions with WhenShown and then makes the blocking call.
class LoginDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The platform plugin is chosen when QApplication is constructed, so the variable has to
        // be set before that. A value already in the environment wins, which lets the tests run on
        // a visible display.
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps a reference to argc and the argv pointer for its whole life, so both
        // are static and outlive this function.
        static int argc = 1;
        static char name[] = "QORDBLoginDlg_test";
        static char* argv[] = {name, nullptr};
        Application = new QApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete Application;
        Application = nullptr;
    }

    // Runs Action on the dialog once it is shown modally (by the next RunLoginDialog).
    static void WhenShown(std::function<void(TfrmQORDBLoginDlg& Form)> Action)
    {
        // The timer fires inside the event loop that the modal dialog runs, which is the only
        // chance to act while the caller is blocked. Action must end by closing the dialog, or
        // RunLoginDialog would not return. Actions may capture the test's locals by reference,
        // because those locals outlive the blocking call.
        auto* timer = new QTimer(Application);
        QObject::connect(timer, &QTimer::timeout, [timer, Action] {
            auto* form = dynamic_cast<TfrmQORDBLoginDlg*>(QApplication::activeModalWidget());
            // Ticks that come before the dialog is up do nothing, and the repeating timer tries
            // again.
            if (!form || !form->isVisible()) return;
            // Stopping first makes Action run once, even if it processes events itself.
            // deleteLater is used because a direct delete would destroy the timer, and this lambda
            // with it, while its signal is still being handled.
            timer->stop();
            timer->deleteLater();
            Action(*form);
        });
        timer->start(1);
    }

    // Finds a descendant by both object name and widget type. A miss is recorded as a test failure
    // and returned as null; EXPECT is used because ASSERT cannot be used in a function that
    // returns a value.
    template <class W>
    static W* Child(QWidget& Form, const char* Name)
    {
        W* widget = Form.findChild<W*>(Name);
        EXPECT_NE(nullptr, widget) << Name;
        return widget;
    }

    // Text1251 holds code page 1251 bytes, while QString::fromStdString reads UTF-8, hence the
    // conversion. setText does not consult the edit's validator, so this can also enter text that
    // typing would refuse.
    static void Type(QWidget& Form, const char* Edit, const std::string& Text1251)
    {
        Child<QLineEdit>(Form, Edit)->setText(QString::fromStdString(AnsiToUtf8(Text1251)));
    }

    // click() runs the connected slots before it returns, so the form's state can be checked on
    // the next line.
    static void Click(QWidget& Form, const char* Button) { Child<QPushButton>(Form, Button)->click(); }

    static QApplication* Application;
};

QApplication* LoginDialogTest::Application = nullptr;

TEST_F(LoginDialogTest, FormAndCaptions)
{
    TfrmQORDBLoginDlg form;
    form.show();
    // Delivers the pending show and layout events, so that size and focus are settled before they
    // are checked.
    QApplication::processEvents();
    EXPECT_EQ(QSize(293, 222), form.size());
    // Equal minimum and maximum sizes mean the user cannot resize the form.
    EXPECT_EQ(QSize(293, 222), form.minimumSize());
    EXPECT_EQ(QSize(293, 222), form.maximumSize());
    EXPECT_EQ("Database login", form.windowTitle().toStdString());

    struct TCaption {
        const char* Name;
        const char* Text;
        const char* Buddy;
    };
    // An ampersand marks the shortcut letter, which moves focus to the label's buddy: Alt+U
    // reaches EdUserName. Label1 has neither, so its buddy is expected to be null.
    const std::vector<TCaption> captions = {
        {"Label1", "Database:", nullptr},
        {"Label2", "&User name", "EdUserName"},
        {"Label3", "&Password", "EdPassword"},
        {"Label4", "Rol&e", "EdRole"},
    };
    for (const TCaption& caption : captions) {
        SCOPED_TRACE(caption.Name);
        auto* label = Child<QLabel>(form, caption.Name);
        ASSERT_NE(nullptr, label);
        EXPECT_EQ(caption.Text, label->text().toStdString());
        EXPECT_EQ(caption.Buddy ? Child<QLineEdit>(form, caption.Buddy) : nullptr, label->buddy());
    }
    EXPECT_TRUE(Child<QLabel>(form, "Label1")->font().bold());
    EXPECT_EQ("&OK", Child<QPushButton>(form, "Button1")->text().toStdString());
    EXPECT_EQ("&Cancel", Child<QPushButton>(form, "Button2")->text().toStdString());
    EXPECT_TRUE(Child<QPushButton>(form, "Button1")->isDefault());
    for (const char* bevel : {"Bevel1", "Bevel2"}) EXPECT_NE(nullptr, form.findChild<QFrame*>(bevel)) << bevel;

    auto* password = Child<QLineEdit>(form, "EdPassword");
    EXPECT_EQ(QLineEdit::Password, password->echoMode());
    EXPECT_EQ("lineedit-password-character: 42", password->styleSheet().toStdString());
    // Focus starts in the password edit, not in the user name above it, which may already be
    // filled in.
    EXPECT_EQ(password, form.focusWidget());
}

TEST_F(LoginDialogTest, LongNamesAreShortenedInTheMiddle)
{
    const std::string digits = "0123456789";
    std::string name45;
    while (name45.size() < 45) name45 += digits;
    // The loop adds ten digits at a time and stops at 50, so the string is cut back to exactly 45,
    // the longest name shown whole.
    name45.resize(45);
    const std::string name46 = name45 + "X";
    std::string cyrillic46;
    // Bytes 0xC0 to 0xDF are capital Cyrillic letters in code page 1251; after 32 of them the
    // sequence starts again. Each is one byte here but two in UTF-8, so this case shows that the
    // limit counts characters.
    for (int i = 0; i < 46; ++i) cyrillic46 += static_cast<char>(0xC0 + i % 32);

    struct TCase {
        const char* What;
        std::string Name;
        std::string Shown;
    };
    // In a 46-character name the dots replace the characters at indexes 10 to 12: 10 kept, 3 dots
    // and 33 from index 13 on make 46 again. The digits become "0123456789...3456789" and so on.
    const std::vector<TCase> cases = {
        {"short", "server:/db/a.fdb", "server:/db/a.fdb"},
        {"45 characters", name45, name45},
        {"46 characters", name46, name46.substr(0, 10) + "..." + name46.substr(13)},
        {"46 Cyrillic characters", cyrillic46, cyrillic46.substr(0, 10) + "..." + cyrillic46.substr(13)},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.What);
        EXPECT_EQ(test.Shown, LoginDisplayName(test.Name));
        if (test.Name.size() > 45) {
            EXPECT_EQ(46u, LoginDisplayName(test.Name).size());
        }
        std::string shown;
        // Each name is checked twice, through LoginDisplayName directly and through the label of a
        // real dialog, which is then cancelled.
        WhenShown([&](TfrmQORDBLoginDlg& Form) {
            shown = Child<QLabel>(Form, "lbDBName")->text().toStdString();
            Click(Form, "Button2");
        });
        std::string user, password, role;
        EXPECT_FALSE(RunLoginDialog(test.Name, user, password, role));
        EXPECT_EQ(AnsiToUtf8(test.Shown), shown);
    }
}

TEST_F(LoginDialogTest, OKTakesTheEditsAndCancelKeepsTheValues)
{
    struct TCase {
        const char* What;
        const char* Button;
        bool Confirmed;
        std::vector<std::string> Expected;  // user, password, role
    };
    // With OK the emptied role replaces "R1", so an empty edit counts as a value. With Cancel the
    // same typing is discarded.
    const std::vector<TCase> cases = {
        {"OK", "Button1", true, {"SYSDBA", Parol, ""}},
        {"Cancel", "Button2", false, {Ivan, "old", "R1"}},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.What);
        std::vector<std::string> shown;
        WhenShown([&](TfrmQORDBLoginDlg& Form) {
            for (const char* edit : {"EdUserName", "EdPassword", "EdRole"})
                shown.push_back(Utf8ToAnsi(Child<QLineEdit>(Form, edit)->text().toStdString()));
            Type(Form, "EdUserName", "SYSDBA");
            Type(Form, "EdPassword", Parol);
            Type(Form, "EdRole", "");
            Click(Form, test.Button);
        });
        std::string user = Ivan, password = "old", role = "R1";
        EXPECT_EQ(test.Confirmed, RunLoginDialog("db", user, password, role));
        // The password starts empty; the others show the values passed in.
        EXPECT_EQ((std::vector<std::string>{Ivan, "", "R1"}), shown);
        EXPECT_EQ(test.Expected, (std::vector<std::string>{user, password, role}));
    }
}

TEST_F(LoginDialogTest, CharactersOutsideCodePage1251AreRefused)
{
    TfrmQORDBLoginDlg form;
    const QValidator* validator = Child<QLineEdit>(form, "EdPassword")->validator();
    ASSERT_NE(nullptr, validator);
    struct TCase {
        const char* Utf8;
        bool Accepted;
    };
    // A literal question mark must pass, although conversions often use that character to replace
    // what they cannot represent. The emoji takes two UTF-16 units in a QString, unlike the other
    // refused characters.
    for (const TCase& test : std::vector<TCase>{{"key", true},
                                                {"\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C", true},  // Пароль
                                                {"\xE2\x84\x96 1", true},                                   // №
                                                {"key?", true},
                                                {"\xE2\x9C\x93", false},       // ✓
                                                {"\xE6\x97\xA5\xE6\x9C\xAC", false},  // 日本
                                                {"\xF0\x9F\x98\x80", false}}) {       // an emoji
        QString input = QString::fromUtf8(test.Utf8);
        int position = 0;
        EXPECT_EQ(test.Accepted ? QValidator::Acceptable : QValidator::Invalid, validator->validate(input, position))
            << test.Utf8;
    }

    // Text set past the validator does not close the dialog either.
    bool stayedOpen = false;
    // The first OK must leave the form visible. The role is then replaced with valid text and OK
    // pressed again, which closes the dialog and lets RunLoginDialog return true.
    WhenShown([&](TfrmQORDBLoginDlg& Form) {
        Child<QLineEdit>(Form, "EdRole")->setText(QString::fromUtf8("\xE2\x9C\x93"));
        Click(Form, "Button1");
        stayedOpen = Form.isVisible();
        Type(Form, "EdRole", "R");
        Click(Form, "Button1");
    });
    std::string user, password, role;
    EXPECT_TRUE(RunLoginDialog("db", user, password, role));
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ("R", role);
}

TEST_F(LoginDialogTest, RefusedOffTheApplicationsThread)
{
    std::string message;
    // MessageOf catches the exception inside the thread, since one that escaped a std::thread
    // would terminate the program. The join comes before message is read, so the two threads do
    // not touch it at once.
    std::thread other([&] {
        std::string user, password, role;
        message = MessageOf<Exception>([&] { RunLoginDialog("db", user, password, role); });
    });
    other.join();
    EXPECT_EQ("The database login dialog can only be shown on the thread of the QApplication", message);
}

TEST_F(LoginDialogTest, ConnectionAsksForThePassword)
{
    TestDatabase server("logindlg");
    struct TCase {
        const char* What;
        const char* Button;
        std::string Password;
        bool Connects;
        std::vector<std::string> Lines;
    };
    const std::string user = "user_name=" + TestServer().User;
    // Lines is the parameter list expected after Connect. OK appends the password and an empty
    // role after the existing lines; Cancel leaves the list as it was. The correct password is
    // typed in both cases, so the failure can only come from cancelling.
    const std::vector<TCase> cases = {
        {"OK with the password", "Button1", TestServer().Password, true,
         {user, "lc_ctype=WIN1251", "password=" + TestServer().Password, "sql_role_name="}},
        {"Cancel", "Button2", TestServer().Password, false, {user, "lc_ctype=WIN1251"}},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.What);
        // Each case gets a new database object, so the password stored by the first cannot reach
        // the second.
        TObjectPtr<TQORDatabase> database(new TQORDatabase(nullptr));
        database->SetName("DB");
        database->SetDBName(server.ConnectString());
        database->SetSynchronizeTime(false);
        database->DBParams()->Add(user);
        database->DBParams()->Add("lc_ctype=WIN1251");
        database->SetUseLoginPrompt(true);
        // This has to be queued before Connect, which opens the dialog and waits for it. Only the
        // password is typed, as the user name comes from the parameters.
        WhenShown([&](TfrmQORDBLoginDlg& Form) {
            Type(Form, "EdPassword", test.Password);
            Click(Form, test.Button);
        });
        if (test.Connects) {
            database->Connect();
            EXPECT_TRUE(database->Connected());
        } else {
            ExpectClientError(7, "", [&] { database->Connect(); });
            EXPECT_FALSE(database->Connected());
        }
        std::vector<std::string> lines;
        for (int index = 0; index < database->DBParams()->Count(); ++index)
            lines.push_back(database->DBParams()->Strings(index));
        EXPECT_EQ(test.Lines, lines);
        database->Close();
    }
}

}  // namespace
