// The connection against the private test server: attach and detach, errors, dialect, database
// information, login hook, logger, idle time-out, handlers and stored forms.
#include "QORDatabase.h"

#include <ibase.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "CodePage.h"
#include "EventLoop.h"
#include "Filer.h"
#include "TestHelpers.h"
#include "TestServer.h"
#include "pQOREventLists.h"
#include "qor.h"

namespace {

// Drives a connection component through its life against real databases: attach, questions to the
// server, idle closing, detach and release. The fixture creates one database of each dialect for
// the whole suite, and the tests open their own short-lived connections to them. Errors are caught
// and compared by class and number, which separates what the component refuses itself from what
// the client library or server reports. Hooks and login answers are kept in globals, so a test
// that sets one puts it back before it ends. A stub client library and child processes cover old
// servers and the end of the process.
constexpr int WIN1251CharSetID = 52;
constexpr int UTF8CharSetID = 4;

// Writes the captions to the standard error stream, for a child process to show what it did.
class TStderrLogger : public TRecordingLogger {
public:
    using TRecordingLogger::TRecordingLogger;
    // Standard error is the stream a GoogleTest exit test matches against its pattern, so only the
    // caption is written, one to a line. Nothing is stored, as the parent process could not read
    // the child's memory.
    void WriteData(const std::string&, const std::string& Caption, const std::string&, int) override
    {
        std::fprintf(stderr, "Logged: %s\n", Caption.c_str());
    }
};

// Records the order in which handlers run.
class THandlerLog : public TComponent {
public:
    THandlerLog() : TComponent(nullptr) {}
    void First(TObject*) { Calls.push_back("first"); }
    void Second(TObject*) { Calls.push_back("second"); }
    std::vector<std::string> Calls;
};

// Ends the attachment from the server's side, as a lost connection would.
void KillAttachment(TestDatabase& Server, int32_t AttachmentId)
{
    // In Firebird, deleting a row of this monitoring table ends that attachment on the server. The
    // client is not told: its handle stays nonzero and the next call through it fails.
    Server.Execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + std::to_string(AttachmentId));
}

// The two databases are shared by the tests of the suite, because creating one is slow work
// compared with connecting. A test must therefore leave them as it found them and close or free
// its own connections.
class ConnectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Dialect3 = new TestDatabase("conn3");
        // The last argument makes this a dialect 1 database, which the dialect test needs to see a
        // connection lowered from 3 to 1.
        Dialect1 = new TestDatabase("conn1", "WIN1251", 1);
    }
    static void TearDownTestSuite()
    {
        delete Dialect3;
        delete Dialect1;
        Dialect3 = Dialect1 = nullptr;
    }

    static TestDatabase* Dialect3;
    static TestDatabase* Dialect1;
};

TestDatabase* ConnectionTest::Dialect3 = nullptr;
TestDatabase* ConnectionTest::Dialect1 = nullptr;

// ---------------------------------------------------------------------------------------------

TEST_F(ConnectionTest, ConnectsAndDisconnectsWithUserPasswordAndCharSet)
{
    auto database = NewConnection(Dialect3->ConnectString());
    // Index 2 is the third line, after the user name and the password. Other tests count on
    // exactly three lines in a new connection.
    EXPECT_EQ("lc_ctype=WIN1251", database->DBParams()->Strings(2));
    database->Connect();
    EXPECT_TRUE(database->Connected());
    // Handle returns a pointer to the client's handle, so the value behind it is compared: nonzero
    // while attached, 0 after the detach.
    EXPECT_NE(0u, *database->Handle());
    EXPECT_EQ(WIN1251CharSetID, database->GetAttachmentCharSetID());
    EXPECT_FALSE(database->IsUnicodeCharSet());
    EXPECT_FALSE(database->IsNoneOrUnicodeCharSet());
    database->Close();
    EXPECT_FALSE(database->Connected());
    EXPECT_EQ(0u, *database->Handle());
    database->Close();  // closing a closed connection does nothing
    // The property setter is a second way into Connect and Close and must leave the same state as
    // the direct calls.
    database->SetConnected(true);
    EXPECT_TRUE(database->Connected());
    database->SetConnected(false);
    EXPECT_FALSE(database->Connected());
}

TEST_F(ConnectionTest, RefusesWhatNeedsAnotherState)
{
    auto database = NewConnection(Dialect3->ConnectString());
    auto notOpen = CaptureError<EQORClientError>([&] { database->CheckActive(); });
    EXPECT_EQ(12, notOpen.ErrorCode());
    EXPECT_NE(std::string::npos, notOpen.Message().find("DB: Cannot perform operation -- DB is not open."));

    database->Connect();
    const std::string stillOpen = "Cannot perform operation -- DB is currently open.";
    // Each action must be refused before it alters anything. The buffer, library and name belong
    // to the attachment in use, so they may change only while the connection is closed.
    for (auto action : std::vector<std::function<void()>>{
             [&] { database->Connect(); },
             [&] { database->SetDBName("elsewhere.fdb"); },
             [&] { database->SetLibraryName("libother.so"); },
             [&] { database->DBParams()->Add("sql_role_name=R"); },
             [&] { database->ConnectParams()->SetPassword("other"); },
         }) {
        auto error = CaptureError<EQORClientError>(action);
        EXPECT_EQ(13, error.ErrorCode());
        EXPECT_NE(std::string::npos, error.Message().find(stillOpen));
    }
    // The refused Add left no fourth line behind, and the refused password did not replace the
    // stored one.
    EXPECT_EQ(3, database->DBParams()->Count());
    EXPECT_EQ(TestServer().Password, database->ConnectParams()->Password());
    database->SetDBName(Dialect3->ConnectString());  // the same name is no change
    database->Close();

    // An empty name is accepted while closed; it is Connect that rejects it, with a client error
    // of its own and without asking the server.
    database->SetDBName("");
    auto noName = CaptureError<EQORClientError>([&] { database->Connect(); });
    EXPECT_EQ(14, noName.ErrorCode());
    EXPECT_NE(std::string::npos, noName.Message().find("Database name is missing."));
}

TEST_F(ConnectionTest, FailedAttachRaisesTheEngineCode)
{
    // The process id keeps test runs that share the directory apart. The file is written here by
    // path and opened by the server, so both must see the same directory.
    const std::string junkFile = TestServer().DatabaseDir + "/junk_" + std::to_string(getpid()) + ".fdb";
    {
        // Writes 2000 times 23 bytes, 46,000 in all, so the server finds a file of some size with
        // no valid header. The enclosing block closes the stream, which flushes the text before
        // the server opens the file.
        std::ofstream junk(junkFile);
        for (int i = 0; i < 2000; ++i) junk << "this is not a database ";
    }
    struct TCase {
        const char* What;
        std::string DBName;
        std::string Password;
        int32_t EngineCode;
    };
    const std::vector<TCase> cases = {
        {"wrong password", Dialect3->ConnectString(), "wrong", isc_login},
        {"missing file", TestServer().Server + ":" + TestServer().DatabaseDir + "/missing.fdb",
         TestServer().Password, isc_io_error},
        {"not a database", TestServer().Server + ":" + junkFile, TestServer().Password, isc_bad_db_format},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.What);
        auto database = NewConnection(test.DBName);
        database->ConnectParams()->SetPassword(test.Password);
        // The class tells that the failure came from the client or server. The engine code must
        // survive unchanged from the status vector, and the sender must name the connection that
        // failed.
        auto error = CaptureError<EQORInterBaseError>([&] { database->Connect(); });
        EXPECT_EQ(test.EngineCode, error.ServerErrorCode());
        EXPECT_EQ(database.get(), error.Sender());
        EXPECT_FALSE(database->Connected());
    }
    std::remove(junkFile.c_str());
}

TEST_F(ConnectionTest, ChangedLinesTakeEffectAtTheNextConnect)
{
    auto database = NewConnection(Dialect3->ConnectString());
    database->Connect();
    database->Close();

    // The password setter edits the same lines that the connect buffer is built from. After the
    // successful connect above, a stale buffer would still be accepted, so the refusal proves that
    // it was rebuilt.
    database->ConnectParams()->SetPassword("wrong");
    auto refused = CaptureError<EQORInterBaseError>([&] { database->Connect(); });
    EXPECT_EQ(isc_login, refused.ServerErrorCode());

    database->ConnectParams()->SetPassword(TestServer().Password);
    database->Connect();
    database->Close();

    // A line the buffer cannot hold fails the build; once removed, the next connect builds anew.
    database->DBParams()->Add("no_such_parameter=1");
    // This is a client error, not an engine error: the unknown name is caught while the buffer is
    // being built, before an attach is tried.
    auto unknown = CaptureError<EQORClientError>([&] { database->Connect(); });
    EXPECT_EQ(9, unknown.ErrorCode());
    // The added line is the last one. With four lines the index is 4 - 1 = 3, which leaves the
    // three original lines.
    database->DBParams()->Delete(database->DBParams()->Count() - 1);
    database->Connect();
    EXPECT_TRUE(database->Connected());
}

// Edits the lines without the connection hearing of it, as if they had never changed.
template <class F>
void EditLinesUnseen(TQORDatabase& Database, F Edit)
{
    // The connection learns of edits through these two handlers. Both are taken off for the edit,
    // so neither the check for an open connection nor the mark for a rebuild happens, and then
    // both are put back for the edits that follow.
    TDBParams* lines = Database.DBParams();
    const TNotifyEvent changing = lines->OnChanging;
    const TNotifyEvent changed = lines->OnChange;
    lines->OnChanging = nullptr;
    lines->OnChange = nullptr;
    Edit();
    lines->OnChanging = changing;
    lines->OnChange = changed;
}

TEST_F(ConnectionTest, UnchangedLinesReuseTheBuiltBuffer)
{
    auto database = NewConnection(Dialect3->ConnectString());
    database->Connect();
    database->Close();

    // The buffer built at the first connect still holds the right password.
    EditLinesUnseen(*database, [&] { database->ConnectParams()->SetPassword("wrong"); });
    // The lines now say "wrong", so this connect can succeed only with the buffer kept from the
    // first one.
    database->Connect();
    EXPECT_TRUE(database->Connected());
    database->Close();

    // Any change the connection hears builds the buffer anew, from the lines as they are now.
    database->DBParams()->Add("sql_role_name=R");
    // Adding a line and deleting it leaves the text as it was, but the change was heard and that
    // is enough. The rebuilt buffer picks up the "wrong" password that was slipped in earlier, and
    // the server refuses it.
    database->DBParams()->Delete(database->DBParams()->Count() - 1);
    auto refused = CaptureError<EQORInterBaseError>([&] { database->Connect(); });
    EXPECT_EQ(isc_login, refused.ServerErrorCode());
}

TEST_F(ConnectionTest, InformationNeedsAnOpenConnection)
{
    auto database = NewConnection(Dialect3->ConnectString());
    // These two questions check for an open connection themselves and raise client error 12, so
    // the client library is not reached.
    EXPECT_EQ(12, CaptureError<EQORClientError>([&] { database->IsRemoteConnect(); }).ErrorCode());
    EXPECT_EQ(12, CaptureError<EQORClientError>([&] { database->ServerMajorVersion(); }).ErrorCode());
    // The plain information calls reach the client, which refuses a handle of 0.
    auto noHandle = CaptureError<EQORInterBaseError>([&] { database->GetDBSQLDialect(); });
    EXPECT_EQ(isc_bad_db_handle, noHandle.ServerErrorCode());
    EXPECT_EQ(database.get(), noHandle.Sender());
}

struct TTracedConnection {
    std::string What;
    TQORDatabase* Database;
};
// Stands outside the test because the hooks are lambdas without captures and can reach only
// globals.
std::vector<TTracedConnection> TracedConnections;

TEST_F(ConnectionTest, TraceHookHearsConnectAndDisconnect)
{
    auto database = NewConnection(Dialect3->ConnectString());
    database->Connect();  // without a trace hook nothing is called
    database->Close();

    TracedConnections.clear();
    SQLMonitorCalls.DBConnect = [](TQORDatabase* Database) { TracedConnections.push_back({"connect", Database}); };
    SQLMonitorCalls.DBDisconnect = [](TQORDatabase* Database) {
        TracedConnections.push_back({"disconnect", Database});
    };
    database->Connect();
    database->Close();
    // An empty table removes both hooks before the local connection is freed, so neither that
    // release nor a later test adds entries.
    SQLMonitorCalls = TSQLMonitorCalls();
    ASSERT_EQ(2u, TracedConnections.size());
    EXPECT_EQ("connect", TracedConnections[0].What);
    EXPECT_EQ(database.get(), TracedConnections[0].Database);
    EXPECT_EQ("disconnect", TracedConnections[1].What);
    EXPECT_EQ(database.get(), TracedConnections[1].Database);
}

TEST_F(ConnectionTest, DialectIsLoweredToTheDatabasesAndNeverRaised)
{
    auto old = NewConnection(Dialect1->ConnectString());
    // While closed, a dialect of 3 is accepted because the database's own is not yet known.
    // Connecting to the dialect 1 database then lowers it to 1.
    old->SetSQLDialect(3);
    old->Connect();
    EXPECT_EQ(1, old->GetDBSQLDialect());
    EXPECT_EQ(1, old->SQLDialect());
    // Once connected, the database's dialect is the upper limit. The refused call must leave the
    // earlier value of 1 in place.
    auto tooHigh = CaptureError<EQORClientError>([&] { old->SetSQLDialect(3); });
    EXPECT_EQ(61, tooHigh.ErrorCode());
    EXPECT_NE(std::string::npos, tooHigh.Message().find("SQL Dialect invalid"));
    EXPECT_EQ(1, old->SQLDialect());

    auto current = NewConnection(Dialect3->ConnectString());
    current->Connect();
    EXPECT_EQ(1, current->SQLDialect());  // the default stays
    current->SetSQLDialect(3);
    EXPECT_EQ(3, current->SQLDialect());
    // The chosen dialect survives a reconnect, since 3 does not exceed what this database has.
    current->Close();
    current->Connect();
    EXPECT_EQ(3, current->SQLDialect());

    // The range has a lower end too: 0 gives the same error number as a value that is too high.
    auto belowOne = CaptureError<EQORClientError>([&] { current->SetSQLDialect(0); });
    EXPECT_EQ(61, belowOne.ErrorCode());
}

TEST_F(ConnectionTest, AnswersVersionAndKindOfConnection)
{
    auto database = NewConnection(Dialect3->ConnectString());
    database->Connect();
    EXPECT_TRUE(database->IsFirebirdConnect());
    // Calling rfind with position 0 looks only at the start of the text, so a result of 0 means
    // "begins with".
    EXPECT_EQ(0u, database->GetFirebirdVersionText().rfind("LI-V3.0.", 0)) << database->GetFirebirdVersionText();
    EXPECT_FALSE(database->GetServerVersionText().empty());
    EXPECT_EQ(3, database->ServerMajorVersion());
    EXPECT_EQ(0, database->ServerMinorVersion());
    const std::string expected = "LI-V3.0." + std::to_string(database->ServerRelease()) + "." +
                                 std::to_string(database->ServerBuild()) + " ";
    EXPECT_EQ(0u, database->GetFirebirdVersionText().rfind(expected, 0));
    EXPECT_TRUE(database->IsRemoteConnect());
    EXPECT_EQ(3, database->GetDBSQLDialect());
    EXPECT_GT(database->GetBaseLevel(), 0);
}

TEST_F(ConnectionTest, BareFilePathIsALocalConnection)
{
    // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/qorlocalXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const std::string file = std::string(folder) + "/local.fdb";
    const std::string create = "CREATE DATABASE '" + file + "' USER '" + TestServer().User + "'";
    ISC_STATUS_ARRAY status{};
    isc_db_handle creator = 0;
    isc_tr_handle none = 0;
    // CREATE DATABASE is the statement that runs without an attachment or a transaction, so both
    // handles start at 0 and the new attachment comes back in creator. A length of 0 tells the
    // client that the text ends at its null character.
    ASSERT_EQ(0, isc_dsql_execute_immediate(status, &creator, &none, 0, create.c_str(), 3, nullptr));
    isc_detach_database(status, &creator);

    // The name has no "server:" part, so the client opens the file without a network connection,
    // and that is what the remote check must notice.
    auto database = NewConnection(file);
    database->Connect();
    EXPECT_FALSE(database->IsRemoteConnect());
    database->Close();

    isc_db_handle dropper = 0;
    // The buffer is a version byte followed by items of tag, length and value. A user name of six
    // letters gives 1 + 1 + 1 + 6 = 9 bytes. The length takes one byte, so the name must be short.
    const std::string dpb = std::string(1, isc_dpb_version1) + char(isc_dpb_user_name) +
                            char(TestServer().User.size()) + TestServer().User;
    ASSERT_EQ(0, isc_attach_database(status, 0, file.c_str(), &dropper, static_cast<short>(dpb.size()), dpb.data()));
    // Dropping deletes the file as well as ending the attachment. It has to come first, as rmdir
    // removes only an empty directory.
    isc_drop_database(status, &dropper);
    rmdir(folder);
}

TEST_F(ConnectionTest, CharacterSetDecidesTheUnicodeFlags)
{
    // The second flag is the wider one: it holds for the Unicode sets and also for NONE, the one
    // row where the two flags differ.
    struct TCase {
        const char* CharSet;
        bool Unicode;
        bool NoneOrUnicode;
    };
    for (const TCase& test : std::vector<TCase>{
             {"WIN1251", false, false}, {"UTF8", true, true}, {"UNICODE_FSS", true, true}, {"NONE", false, true}}) {
        SCOPED_TRACE(test.CharSet);
        auto database = NewConnection(Dialect3->ConnectString());
        database->ConnectParams()->SetCharSet(test.CharSet);
        // Asked twice, before and after attaching. Without an attachment only the connection lines
        // can give the answer, and the server's view must then agree with it.
        EXPECT_EQ(test.Unicode, database->IsUnicodeCharSet());
        EXPECT_EQ(test.NoneOrUnicode, database->IsNoneOrUnicodeCharSet());
        database->Connect();
        EXPECT_EQ(test.Unicode, database->IsUnicodeCharSet());
        EXPECT_EQ(test.NoneOrUnicode, database->IsNoneOrUnicodeCharSet());
    }
    auto utf8 = NewConnection(Dialect3->ConnectString());
    // Lower case must do as well as upper case; the server answers with the same character set
    // number.
    utf8->ConnectParams()->SetCharSet("utf8");
    utf8->Connect();
    EXPECT_EQ(UTF8CharSetID, utf8->GetAttachmentCharSetID());
}

// A DPB of user, password and the flag that the file name is UTF-8.
std::string Utf8NameDPB()
{
    // Each pass of the loop adds tag, one length byte and value. The file name flag has an empty
    // value, so it adds just its tag and a 0; its presence is the whole message.
    std::string dpb(1, isc_dpb_version1);
    for (auto [code, value] : {std::pair<int, std::string>{isc_dpb_user_name, TestServer().User},
                               std::pair<int, std::string>{isc_dpb_password, TestServer().Password},
                               std::pair<int, std::string>{isc_dpb_utf8_filename, ""}}) {
        dpb += static_cast<char>(code);
        dpb += static_cast<char>(value.size());
        dpb += value;
    }
    return dpb;
}

// The client converts file names between UTF-8 and the code set of the program's locale, which it
// reads once: a program that opens files with non-ASCII names runs with a UTF-8 LC_CTYPE from the
// start.
const bool Utf8LocaleSet = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;

TEST_F(ConnectionTest, CyrillicFileNameReachesTheServer)
{
    // The locale was set while the globals were initialised, before any client call. Without it
    // the client would convert the name through the wrong code set, so going on would prove
    // nothing.
    ASSERT_TRUE(Utf8LocaleSet);
    // "база" in UTF-8, as the file system has it, and in 1251, as the program has it.
    const std::string utf8Name = TestServer().Server + ":" + TestServer().DatabaseDir + "/\xD0\xB1\xD0\xB0\xD0\xB7\xD0\xB0_" +
                                 std::to_string(getpid()) + ".fdb";
    const std::string dpb = Utf8NameDPB();
    ISC_STATUS_ARRAY status{};
    isc_db_handle handle = 0;
    // The database is created through the plain client call, with the UTF-8 name and flag, so the
    // file's name does not depend on the component under test.
    ASSERT_EQ(0, isc_create_database(status, 0, utf8Name.c_str(), &handle, static_cast<short>(dpb.size()),
                                     dpb.data(), 0));
    isc_detach_database(status, &handle);

    // Four letters shrink from eight bytes to four, for example D0 B1 to E1. The component keeps
    // the name in that short form and must turn it back for the client, or the connect below would
    // not find the file.
    auto database = NewConnection(Utf8ToAnsi(utf8Name));
    EXPECT_NE(std::string::npos, database->DBName().find("/\xE1\xE0\xE7\xE0_"));
    database->Connect();
    EXPECT_TRUE(database->Connected());
    database->Close();

    // The detach set the handle back to 0, which an attach requires, so the same variable can
    // serve again.
    ASSERT_EQ(0, isc_attach_database(status, 0, utf8Name.c_str(), &handle, static_cast<short>(dpb.size()), dpb.data()));
    isc_drop_database(status, &handle);
}

// ---------------------------------------------------------------------------------------------
// Login hook

struct TLoginAnswer {
    // The first two members are what the hook will answer; the Seen members record what the
    // connection passed in.
    bool Confirm = true;
    std::string Password;
    std::string SeenDBName;
    std::string SeenUser;
};
TLoginAnswer LoginAnswer;

// The strings are references, so what is written here goes back to the connection. The user name
// is left as it came in, the role is emptied, and a result of false means that the user cancelled.
bool TestLoginDialog(const std::string& DBName, std::string& UserName, std::string& Password, std::string& RoleName)
{
    LoginAnswer.SeenDBName = DBName;
    LoginAnswer.SeenUser = UserName;
    Password = LoginAnswer.Password;
    RoleName = "";
    return LoginAnswer.Confirm;
}

TEST_F(ConnectionTest, LoginPromptRunsTheLoginHook)
{
    auto database = NewConnection(Dialect3->ConnectString());
    // With no password in the lines, a successful connect can only come from the hook's answer.
    database->ConnectParams()->SetPassword("");
    database->SetUseLoginPrompt(true);

    LoginDialogProc = nullptr;
    auto missing = CaptureError<Exception>([&] { database->Connect(); });
    EXPECT_EQ("Unable to find Database login dialog. Please, add QORDBLoginDlg into USES statement of your project.",
              missing.Message());

    LoginDialogProc = &TestLoginDialog;
    // The members are set in order: not confirmed, the right password, two blanks. As the password
    // would be accepted, the failure can come only from the missing confirmation.
    LoginAnswer = {false, TestServer().Password, "", ""};
    auto cancelled = CaptureError<EQORClientError>([&] { database->Connect(); });
    EXPECT_EQ(7, cancelled.ErrorCode());
    EXPECT_NE(std::string::npos, cancelled.Message().find("Operation cancelled at user's request."));
    EXPECT_FALSE(database->Connected());

    LoginAnswer = {true, TestServer().Password, "", ""};
    database->Connect();
    LoginDialogProc = nullptr;
    EXPECT_TRUE(database->Connected());
    EXPECT_EQ(Dialect3->ConnectString(), LoginAnswer.SeenDBName);
    EXPECT_EQ(TestServer().User, LoginAnswer.SeenUser);
    // The answered password is written back to the connection lines and stays there after the
    // connect.
    EXPECT_EQ(TestServer().Password, database->ConnectParams()->Password());
    // An empty answer is written as the bare name.
    EXPECT_GE(database->DBParams()->IndexOf("sql_role_name="), 0);
}

// ---------------------------------------------------------------------------------------------
// Logger, handlers, idle time-out

TEST_F(ConnectionTest, LoggerHearsConnectAndDisconnect)
{
    TObjectPtr<TComponent> form(new TComponent(nullptr));
    // Log entries name their sender by owner and component, so the form needs a name to give
    // "Form.DB".
    form->SetName("Form");
    TQORDatabase* db = NewConnection(Dialect3->ConnectString(), form.get()).release();  // the form owns it
    auto* logger = new TRecordingLogger(nullptr);
    db->SetSQLLogger(logger);
    // Setting the logger works in both directions: the logger is told which connection it now
    // serves.
    EXPECT_EQ(db, logger->Attached);

    db->Connect();
    db->Close();
    ASSERT_EQ(2u, logger->Entries.size());
    EXPECT_EQ("Form.DB", logger->Entries[0].Sender);
    EXPECT_EQ("Connect", logger->Entries[0].Caption);
    EXPECT_EQ("", logger->Entries[0].Text);
    EXPECT_EQ(3, logger->Entries[0].Kind);
    EXPECT_EQ("Disconnect", logger->Entries[1].Caption);
    EXPECT_EQ(3, logger->Entries[1].Kind);

    logger->Free();
    // The connection is told when its logger is freed and drops the pointer. Otherwise the next
    // connect would write through a pointer to a freed object.
    EXPECT_EQ(nullptr, db->SQLLogger());
    db->Connect();  // no logger to write to any more
}

TEST_F(ConnectionTest, HandlersRunInTheirOrder)
{
    // Declared before the connection so that it is destroyed after it: the connection's lists hold
    // handlers bound to this object and call them even while it is being freed.
    TObjectPtr<THandlerLog> logOwned(new THandlerLog());
    THandlerLog& log = *logOwned;
    auto database = NewConnection(Dialect3->ConnectString());
    database->AfterConnectEvents().Add(TNotifyEvent(&log, &THandlerLog::First));
    database->AfterConnectEvents().Add(TNotifyEvent(&log, &THandlerLog::Second));
    database->BeforeDisconnectEvents().Add(TNotifyEvent(&log, &THandlerLog::First));
    database->BeforeDisconnectEvents().Add(TNotifyEvent(&log, &THandlerLog::Second));
    database->DatabaseFreeEvents().Add(TNotifyEvent(&log, &THandlerLog::First));
    database->DatabaseFreeEvents().Add(TNotifyEvent(&log, &THandlerLog::Second));
    database->OnConnect = [&](TObject* Sender) {
        EXPECT_EQ(database.get(), Sender);
        log.Calls.push_back("OnConnect");
    };
    database->Connect();
    // The single OnConnect handler runs ahead of the added list, and the list runs in the order of
    // adding.
    EXPECT_EQ((std::vector<std::string>{"OnConnect", "first", "second"}), log.Calls);
    log.Calls.clear();
    database->Close();
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), log.Calls);
    log.Calls.clear();
    database.reset();
    // Release runs its list backwards, unlike the other two, so the handler added last is called
    // first.
    EXPECT_EQ((std::vector<std::string>{"second", "first"}), log.Calls);
}

TEST_F(ConnectionTest, FailingDisconnectHandlersAreReported)
{
    auto database = NewConnection(Dialect3->ConnectString());
    database->Connect();
    database->BeforeDisconnect = [](TObject*) { throw Exception("boom"); };
    // An error before the detach stops it, so the connection stays open. The text is wrapped with
    // the component and event name, which tells the user whose handler failed.
    auto before = CaptureError<Exception>([&] { database->Close(); });
    EXPECT_EQ("Error of DB.BeforeDisconnect. boom", before.Message());
    EXPECT_TRUE(database->Connected());

    // The handler has to go first, as it would stop this close too.
    database->BeforeDisconnect = nullptr;
    database->AfterDisconnect = [](TObject*) { throw Exception("bang"); };
    // An error after the detach is reported in the same form, but the connection is already closed
    // by then.
    auto after = CaptureError<Exception>([&] { database->Close(); });
    EXPECT_EQ("Error of DB.AfterDisconnect. bang", after.Message());
    EXPECT_FALSE(database->Connected());
}

TEST_F(ConnectionTest, IdleConnectionClosesItself)
{
    // Time moves only when the test ticks this clock, so nothing here waits. It is declared
    // outside the inner block so that it outlives the connection and its timer.
    TManualLoopClock clock;
    {
        auto database = NewConnection(Dialect3->ConnectString());
        int timeouts = 0;
        database->OnTimeout = [&](TObject*) { ++timeouts; };
        database->SetTimeout(1000);
        EXPECT_EQ(1000u, database->Timeout());
        database->Connect();

        // One tick is one whole interval of 1000 ms. The first marks the connection idle, the call
        // clears the mark, the second sets it again, and the third finds it still set and closes.
        // Closing thus takes between one and two intervals without a call.
        auto tick = [&] { clock.Tick(1000); };
        tick();  // marks the connection idle
        EXPECT_TRUE(database->Connected());
        database->GetDBSQLDialect();  // a client call: busy again
        tick();
        EXPECT_TRUE(database->Connected());
        tick();  // a whole interval without a call
        EXPECT_FALSE(database->Connected());
        EXPECT_EQ(1, timeouts);
        // The connection is closed now, so a further interval must not report a second time-out.
        tick();
        EXPECT_EQ(1, timeouts);

        database->SetTimeout(0);
        EXPECT_EQ(0u, database->Timeout());
    }
}

TEST_F(ConnectionTest, ForceCloseOfALostConnectionRaisesNothing)
{
    for (bool force : {true, false}) {
        SCOPED_TRACE(force ? "ForceClose" : "Close");
        auto database = NewConnection(Dialect3->ConnectString());
        database->Connect();
        // The number is read from this connection just before, so only its own attachment is
        // ended. The detach that follows meets a dead attachment, and both ways of closing must
        // still end up disconnected without raising.
        KillAttachment(*Dialect3, AttachmentID(*database));
        if (force)
            database->ForceClose();
        else
            database->Close();
        EXPECT_FALSE(database->Connected());
    }
}

TEST_F(ConnectionTest, DefaultDatabaseOptionMovesTheGlobalDefault)
{
    auto first = NewConnection(Dialect3->ConnectString());
    auto second = NewConnection(Dialect3->ConnectString());
    first->SetDesignDBOptions({ddoIsDefaultDatabase});
    EXPECT_EQ(first.get(), GlobalDefaultDatabase);
    // Only one connection can hold the default. Taking it moves the global pointer and also
    // removes the option from the previous holder.
    second->SetDesignDBOptions({ddoIsDefaultDatabase, ddoStoreConnected});
    EXPECT_EQ(second.get(), GlobalDefaultDatabase);
    EXPECT_FALSE(first->DesignDBOptions().Contains(ddoIsDefaultDatabase));
    // Freeing the holder clears the global pointer. It does not fall back to the first connection,
    // which lost its option above.
    second.reset();
    EXPECT_EQ(nullptr, GlobalDefaultDatabase);
}

TEST_F(ConnectionTest, ConnectionsStandInTheDatabaseList)
{
    auto database = NewConnection(Dialect3->ConnectString());
    ASSERT_NE(nullptr, DatabaseList());
    EXPECT_GE(DatabaseList()->IndexOf(database.get()), 0);
    // The address is kept only to be searched for. After the reset it points to a freed object and
    // must not be followed.
    TQORDatabase* gone = database.get();
    database.reset();
    EXPECT_EQ(-1, DatabaseList()->IndexOf(gone));
}

// ---------------------------------------------------------------------------------------------
// Stored forms

std::string FormWithConnection(const std::string& DBName, bool Connected)
{
    // Connected stands ahead of the name and the lines on purpose for the reader: acting on it at
    // once would connect with no database name. Values are put between apostrophes as they are, so
    // they must not contain one.
    return "object Form: TComponent\n"
           "  object DB: TQORDatabase\n" +
           std::string(Connected ? "    Connected = True\n" : "") + "    DBName = '" + DBName +
           "'\n"
           "    DBParams.Strings = (\n"
           "      'user_name=" +
           TestServer().User + "'\n      'password=" + TestServer().Password +
           "'\n"
           "      'lc_ctype=WIN1251')\n"
           "    SQLDialect = 3\n"
           "    SynchronizeTime = False\n"
           "  end\n"
           "end\n";
}

TEST_F(ConnectionTest, StoredConnectedIsAppliedAfterLoading)
{
    TObjectPtr<TComponent> form(ReadComponentText(FormWithConnection(Dialect3->ConnectString(), true), nullptr));
    // The result is null both when no component has that name and when it is of another class, so
    // one check covers the two.
    auto* database = dynamic_cast<TQORDatabase*>(form->FindComponent("DB"));
    ASSERT_NE(nullptr, database);
    EXPECT_TRUE(database->Connected());
    EXPECT_EQ(3, database->SQLDialect());
    EXPECT_EQ(TestServer().User, database->ConnectParams()->UserName());
}

TEST_F(ConnectionTest, StoredFormLeavesOutThePasswordWhenAsked)
{
    TObjectPtr<TComponent> form(ReadComponentText(FormWithConnection(Dialect3->ConnectString(), false), nullptr));
    auto* database = dynamic_cast<TQORDatabase*>(form->FindComponent("DB"));
    ASSERT_NE(nullptr, database);
    const std::string passwordLine = "'password=" + TestServer().Password + "'";

    database->Connect();
    // With the options as they are by default, both the password line and the open state are
    // written.
    std::string text = WriteComponentText(form.get());
    EXPECT_NE(std::string::npos, text.find(passwordLine)) << text;
    EXPECT_NE(std::string::npos, text.find("Connected = True")) << text;

    // This replaces the whole set of options and does not add to it, so ddoStoreConnected is lost
    // along with gaining the new one.
    database->SetDesignDBOptions({ddoNotSavePassword});
    text = WriteComponentText(form.get());
    EXPECT_EQ(std::string::npos, text.find("password")) << text;
    EXPECT_NE(std::string::npos, text.find("'user_name=" + TestServer().User + "'")) << text;
    EXPECT_EQ(std::string::npos, text.find("Connected")) << text;  // ddoStoreConnected is off
    // The password is left out of the written text only. The live connection keeps its three lines
    // and stays open, so saving a form does not disturb a running program.
    EXPECT_EQ(TestServer().Password, database->ConnectParams()->Password());
    EXPECT_EQ(3, database->DBParams()->Count());
    EXPECT_TRUE(database->Connected());
}

// ---------------------------------------------------------------------------------------------
// A server that leaves items unanswered (a stand-in client library; no real server does)

TEST(OldServerTest, UnansweredItemsTakeTheirDefaults)
{
    TObjectPtr<TQORDatabase> database(new TQORDatabase(nullptr));
    // The library has to be chosen while closed; the stub takes the place of the real client for
    // this connection.
    database->SetLibraryName(std::string(QOR_STUB_DIR) + "/libstubfb_old_server.so");
    database->SetDBName("old.gdb");
    database->SetSynchronizeTime(false);
    database->SetSQLDialect(3);
    database->ConnectParams()->SetCharSet("utf8");
    database->Connect();

    // No answer about the dialect counts as 1, and the requested 3 is lowered to it just as with a
    // real dialect 1 database.
    EXPECT_EQ(1, database->GetDBSQLDialect());
    EXPECT_EQ(1, database->SQLDialect());
    EXPECT_EQ(-1, database->GetAttachmentCharSetID());
    EXPECT_FALSE(database->IsFirebirdConnect());
    // The version comes from the plain version text; the character set from the lines.
    EXPECT_EQ(6, database->ServerMajorVersion());
    EXPECT_EQ(2, database->ServerMinorVersion());
    EXPECT_EQ(972, database->ServerRelease());
    EXPECT_EQ(0, database->ServerBuild());
    // The attachment gave no character set number, shown by the -1 above, yet the flags are true,
    // because "utf8" in the connection lines decides instead.
    EXPECT_TRUE(database->IsUnicodeCharSet());
    EXPECT_TRUE(database->IsNoneOrUnicodeCharSet());
    database->Close();
}

TEST(OldServerTest, VersionNumbersBeyondAnIntegerAreAConversionError)
{
    // 2147483647 is the largest 32-bit signed value and must pass; one more must fail. The last
    // text has twenty digits, too many even for 64 bits, and ends right after them. A release of
    // -1 marks a case that must fail.
    const std::pair<const char*, int> cases[] = {
        {"LI-V6.2.2147483647 Old server", 2147483647},
        {"LI-V6.2.2147483648 Old server", -1},
        {"LI-V6.2.99999999999999999999", -1},
    };
    for (const auto& [text, release] : cases) {
        SCOPED_TRACE(text);
        // Set before the connect so that the stub has the text when asked; the 1 replaces the
        // value left by the previous case.
        setenv("STUBFB_VERSION_TEXT", text, 1);
        TObjectPtr<TQORDatabase> database(new TQORDatabase(nullptr));
        database->SetLibraryName(std::string(QOR_STUB_DIR) + "/libstubfb_old_server.so");
        database->SetDBName("old.gdb");
        database->SetSynchronizeTime(false);
        database->Connect();
        if (release >= 0) {
            EXPECT_EQ(6, database->ServerMajorVersion());
            EXPECT_EQ(release, database->ServerRelease());
        } else {
            // Asking for the major number fails although 6 itself is valid, so the release is
            // converted along with it. Connect above did not fail: the text is converted when a
            // version number is asked for.
            ExpectClientError(33, "Invalid data conversion.", [&] { database->ServerMajorVersion(); });
        }
        database->Close();
    }
    // Gives the stub back its own text for tests that run later in the same process.
    unsetenv("STUBFB_VERSION_TEXT");
}

// ---------------------------------------------------------------------------------------------
// Shut-down

TEST(ConnectionLifetime, AConnectionDeletedInsteadOfFreedStopsDebugBuilds)
{
    // The macro returns from the test, so in builds that do not stop on this error the death test
    // below is not run.
    if constexpr (!StopOnLifetimeErrors)
        GTEST_SKIP() << "release builds only unlink it";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The component is deleted directly, without Free and without an owner to do it. The child
    // process must die with a message that holds the component's name, so the name is set first.
    EXPECT_DEATH(
        {
            auto* database = new TQORDatabase(nullptr);
            database->SetName("Orders");
            delete database;
        },
        "Component \"Orders\" was destroyed without Free or its owner");
}

// Nothing in the child closes the connection, so the closing must happen while the process exits.
// The throwing handler would stop an ordinary Close, but here the detach must go ahead and be
// logged, and the error must not change the exit code of 0.
TEST_F(ConnectionTest, ShutDownClosesLeftConnectionsWithoutEscapingErrors)
{
    // In this style the child starts the program anew and runs this test up to the statement,
    // rather than going on from a fork. Threads held by the parent's client library therefore
    // cannot leave locks behind in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string dbName = Dialect3->ConnectString();
    // Both conditions must hold: exit code 0 and the two captions on standard error, directly
    // after one another. The second caption shows that the logger was still usable when the
    // connection was closed.
    EXPECT_EXIT(
        {
            static TQORDatabase* left = NewConnection(dbName).release();
            // Left to the end of the process on purpose, as a form's logger would be.
            static TStderrLogger* logger = new TStderrLogger(nullptr);
            left->SetSQLLogger(logger);
            left->BeforeDisconnect = [](TObject*) { throw Exception("handler of a form already gone"); };
            left->Connect();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "Logged: Connect\nLogged: Disconnect\n");
}

}  // namespace
