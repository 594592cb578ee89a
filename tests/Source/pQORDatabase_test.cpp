// The extended connection and transaction against the private test server: the before-connect
// hook, the schema-cache files, transaction parameter presets and events, lost connections and the
// reconnect timer, alias values in a temporary registry, the table list and stored forms.
#include "pQORDatabase.h"

#include <ibase.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EventLoop.h"
#include "Filer.h"
#include "QORQuery.h"
#include "Registry.h"
#include "pQORDataInfo.h"
#include "StdFuncs.h"
#include "TestHelpers.h"
#include "TestServer.h"
#include "qor.h"

namespace {

// A form holding one connection and one transaction whose default database it is.
struct TConnectionForm {
    // Both components get Form as their owner, so the raw pointers below stay valid only while
    // Form lives, and nothing here deletes them separately.
    explicit TConnectionForm(const std::string& DBName)
        : Form(new TComponent(nullptr)), Database(new TpQORDatabase(Form.get())), Transaction(new TpQORTransaction(Form.get()))
    {
        Database->SetName("DB");
        Transaction->SetName("TR");
        Database->SetDBName(DBName);
        // Time synchronisation leaves the internal transaction running after a connect. Tests that
        // expect that transaction to be idle, such as those on the table list, rely on this being
        // off; the one test that wants it turns it on again.
        Database->SetSynchronizeTime(false);
        SetCredentials(*Database);
        // The link is set in both directions: the transaction needs a database to start on, and
        // the database gets this transaction as its default.
        Transaction->SetDefaultDatabase(Database);
        Database->SetDefaultTransaction(Transaction);
    }

    // Form has to stay the first member. Members are initialised in the order of declaration, and
    // the other two initialisers already call Form.get().
    TObjectPtr<TComponent> Form;
    TpQORDatabase* Database;
    TpQORTransaction* Transaction;
};

// One server database serves a whole suite, so tables made by one test are still there for the
// next, and each test that creates one uses a name of its own. ReconnectTest and AliasTest derive
// from this class and inherit the suite hooks, so the database is created and deleted again around
// each of these suites.
class ExtendedConnectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Server = new TestDatabase("pqordb"); }
    static void TearDownTestSuite()
    {
        delete Server;
        Server = nullptr;
    }

    // Ends the attachment from the server's side, as a lost connection would.
    static void KillAttachment(TQORDatabase& Database)
    {
        // Deleting the row in MON$ATTACHMENTS makes Firebird end that attachment. The client
        // object is not told: it still counts as connected until its next call to the server
        // fails, which is the state the lost-connection tests need. The database must be connected
        // here, since its attachment number is needed for the statement.
        Server->Execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " +
                        std::to_string(AttachmentID(Database)));
    }

    static TestDatabase* Server;
};

TestDatabase* ExtendedConnectionTest::Server = nullptr;

// ---------------------------------------------------------------------------------------------
// Connect

TEST_F(ExtendedConnectionTest, BeforeConnectSeesTheParametersAndMayCancel)
{
    TConnectionForm form(Server->ConnectString());
    std::vector<std::string> seenLines;
    // Captured by reference, so changing it later switches the installed hook from refusing to
    // allowing.
    bool allow = false;
    form.Database->BeforeConnect = [&](TQORDatabase* Database, TStrings* LoginParams, bool& DoConnect) {
        EXPECT_EQ(form.Database, Database);
        seenLines.push_back(LoginParams->Text());
        DoConnect = allow;
    };
    int afterConnect = 0;
    form.Database->AfterConnect = [&](TObject*) { ++afterConnect; };

    // A refusal by the hook is quiet: no exception leaves SetConnected, the connection stays
    // closed and AfterConnect does not run.
    form.Database->SetConnected(true);
    EXPECT_FALSE(form.Database->Connected());
    EXPECT_EQ(0, afterConnect);
    ASSERT_EQ(1u, seenLines.size());
    EXPECT_EQ(form.Database->DBParams()->Text(), seenLines[0]);

    allow = true;
    form.Database->Connect();
    EXPECT_TRUE(form.Database->Connected());
    EXPECT_EQ(1, afterConnect);
    EXPECT_TRUE(form.Database->OnConnect);  // one handler under both names

    form.Database->Connect();  // connected: nothing happens, not even the hook
    // Two entries: one from the refused attempt and one from the successful one. The third call
    // adds none.
    EXPECT_EQ(2u, seenLines.size());
    // OnLogin tests as set although this test only assigned BeforeConnect and AfterConnect.
    EXPECT_TRUE(form.Database->OnLogin);
}

TEST_F(ExtendedConnectionTest, AboutTextsAndTimerInterval)
{
    TConnectionForm form(Server->ConnectString());
    EXPECT_EQ("6.45.0 Release", form.Database->About());
    EXPECT_EQ("6.45.0", form.Transaction->About());
    // The setter accepts a value but the text stays as it was, so assigning it does no harm and
    // has no effect.
    form.Database->SetAbout("other");
    EXPECT_EQ("6.45.0 Release", form.Database->About());

    EXPECT_EQ(0u, form.Database->WaitForRestoreConnect());
    EXPECT_EQ(nullptr, form.Database->RestoreConnectTimer());
    // The timer object exists only while the interval is not zero. It is created disabled, because
    // it has work to do only after a connection is lost.
    form.Database->SetWaitForRestoreConnect(5000);
    EXPECT_EQ(5000u, form.Database->WaitForRestoreConnect());
    ASSERT_NE(nullptr, form.Database->RestoreConnectTimer());
    EXPECT_FALSE(form.Database->RestoreConnectTimer()->Enabled());
    // Going back to zero removes the timer, so a pointer fetched earlier must not be used after
    // this call.
    form.Database->SetWaitForRestoreConnect(0);
    EXPECT_EQ(0u, form.Database->WaitForRestoreConnect());
    EXPECT_EQ(nullptr, form.Database->RestoreConnectTimer());
}

TEST_F(ExtendedConnectionTest, SchemaCacheFilesAreSavedAtDisconnectAndLoadedAtConnect)
{
    // The process number keeps test runs going on at the same time out of each other's folder; the
    // removal clears what an earlier run with the same number may have left.
    const auto folder = std::filesystem::temp_directory_path() / ("pqor_cache_" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string cacheFile = (folder / "schema.mcf").string();
    Server->Execute("CREATE TABLE CACHED (A INTEGER)");
    TConnectionForm form(Server->ConnectString());
    TpQORDatabase& database = *form.Database;
    TCacheSchemaOptions& cache = *database.CacheSchemaOptions();
    cache.SetLocalCacheFile(cacheFile);
    cache.SetAutoSaveToFile(true);
    // Both collections are shared by the whole process. They are emptied first so that entries
    // from other tests do not end up in the files or in the counts below.
    TableInfoCollect()->Clear();
    ErrorMessagesCollect()->Clear();

    database.Connect();
    // Asking for the table puts its entry into the collection, which gives the disconnect
    // something to save.
    ASSERT_NE(nullptr, TableInfoCollect()->GetTableInfo(&database, "CACHED", false));
    ErrorMessagesCollect()->AddMessage("DB", "E_CACHED", 1, "text");
    database.Close();
    EXPECT_TRUE(std::filesystem::exists(cacheFile));
    // The companion files take the name of the cache file with the extension replaced: schema.mcf
    // leads to schema.err for the error messages.
    EXPECT_TRUE(std::filesystem::exists(folder / "schema.err"));
    EXPECT_FALSE(std::filesystem::exists(folder / "schema.dt"));  // no repository entry: no file

    // With the collections empty again, whatever is found after the next connect can only have
    // come from the files.
    TableInfoCollect()->Clear();
    ErrorMessagesCollect()->Clear();
    // Saving goes off as loading goes on, so the later Close calls do not write the file again.
    // Otherwise the shortened file below would be at risk of being replaced by a good one.
    cache.SetAutoSaveToFile(false);
    cache.SetAutoLoadFromFile(true);
    database.Connect();
    TpQORTableInfo* loaded = TableInfoCollect()->FindTableInfo(database.DBName(), "CACHED");
    ASSERT_NE(nullptr, loaded);
    EXPECT_TRUE(loaded->LoadedFromFile());
    EXPECT_TRUE(TableInfoCollect()->ValidateAfterLoad());
    EXPECT_EQ(1, ErrorMessagesCollect()->Databases()->Count());
    database.Close();

    // A file cut short by a crash at the last disconnect: the connect works with an empty cache.
    std::filesystem::resize_file(cacheFile, std::filesystem::file_size(cacheFile) / 2);
    database.Connect();
    EXPECT_TRUE(database.Connected());
    EXPECT_EQ(0, TableInfoCollect()->Count());
    // The automatic load at connect hides the failure, whereas a direct call reports it by
    // returning false. In neither case does an exception come out.
    EXPECT_FALSE(database.LoadSchemaCache(cacheFile, false));
    database.Close();

    // A name without extension gets the extensions appended.
    ErrorMessagesCollect()->AddMessage("DB", "E_PLAIN", 1, "text");
    database.SaveSchemaCache((folder / "plain").string());
    EXPECT_TRUE(std::filesystem::exists(folder / "plain.err"));
    ErrorMessagesCollect()->Clear();
    TableInfoCollect()->Clear();
    std::filesystem::remove_all(folder);
}

// ---------------------------------------------------------------------------------------------
// Transactions

TEST_F(ExtendedConnectionTest, ParameterPresetRewritesTheLinesAtEveryStart)
{
    struct TCase {
        TTPBMode Mode;
        std::vector<std::string> Lines;
    };
    // The first two modes bring their own lines and replace what the caller had set. With
    // tpbDefault the caller's lines, read and concurrency, are used as they are.
    const std::vector<TCase> cases = {
        {tpbReadCommitted, {"write", "isc_tpb_nowait", "rec_version", "read_committed"}},
        {tpbRepeatableRead, {"write", "isc_tpb_nowait", "concurrency"}},
        {tpbDefault, {"read", "concurrency"}},
    };
    TConnectionForm form(Server->ConnectString());
    form.Database->Connect();
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Mode);
        form.Transaction->SetTPBMode(test.Mode);
        // The second round shows that the preset is applied at each start and not just once after
        // SetTPBMode: the caller's lines are put back before every start and have to be replaced
        // again.
        for (int start = 0; start < 2; ++start) {
            form.Transaction->TRParams()->SetText("read\r\nconcurrency");
            form.Transaction->StartTransaction();
            EXPECT_TRUE(form.Transaction->Active());
            std::vector<std::string> lines;
            // The lines are read while the transaction is active, so they are the ones it was
            // started with.
            for (int i = 0; i < form.Transaction->TRParams()->Count(); ++i)
                lines.push_back(form.Transaction->TRParams()->Strings(i));
            EXPECT_EQ(test.Lines, lines);
            form.Transaction->Commit();
        }
    }
}

TEST_F(ExtendedConnectionTest, NewTransactionStartsReadCommittedWhateverItsLinesHeld)
{
    TConnectionForm form(Server->ConnectString());
    EXPECT_EQ(tpbReadCommitted, form.Transaction->TPBMode());
    EXPECT_EQ("NoUserKind", form.Transaction->UserKindTransaction());
    // Setting an unknown name is accepted without complaint here; the lines are not checked at
    // this point.
    form.Transaction->TRParams()->SetText("no_such_parameter");
    form.Database->Connect();
    form.Transaction->StartTransaction();  // the preset replaces the unknown line
    EXPECT_EQ("write\r\nisc_tpb_nowait\r\nrec_version\r\nread_committed\r\n", form.Transaction->TRParams()->Text());
    form.Transaction->Commit();
}

TEST_F(ExtendedConnectionTest, StartAndEndEventsRunAroundTheWorkInOrder)
{
    TConnectionForm form(Server->ConnectString());
    TpQORDatabase& database = *form.Database;
    TpQORTransaction& transaction = *form.Transaction;
    std::vector<std::string> calls;
    // Builds a handler that records its name, a question mark if the sender is not the form's
    // transaction, and whether the transaction is active at that moment. Name is copied into the
    // handler, since the parameter is gone by the time the event runs; calls and form are taken by
    // reference.
    auto noted = [&](const char* Name) {
        return [&calls, &form, Name](TObject* Sender) {
            calls.push_back(std::string(Name) + (Sender == form.Transaction ? "" : "?") +
                            (form.Transaction->Active() ? " active" : " inactive"));
        };
    };
    // The same for the end events, which record the action as a number and whether the end was
    // forced. In the list below 3 stands for CommitRetaining and 0 for RollBack.
    auto notedEnd = [&](const char* Name) {
        return [&calls, &form, Name](TQORTransaction* EndingTR, TTransactionAction Action, bool Force) {
            calls.push_back(std::string(Name) + (EndingTR == form.Transaction ? "" : "?") + " " +
                            std::to_string(Action) + (Force ? " forced" : ""));
        };
    };
    database.BeforeStartTransaction = noted("db before start");
    transaction.BeforeStart = noted("before start");
    transaction.AfterStart = noted("after start");
    database.AfterStartTransaction = noted("db after start");
    database.BeforeEndTransaction = notedEnd("db before end");
    transaction.BeforeEnd = notedEnd("before end");
    transaction.AfterEnd = notedEnd("after end");
    database.AfterEndTransaction = notedEnd("db after end");
    database.Connect();

    transaction.StartTransaction();
    transaction.StartTransaction();  // active: nothing at all
    // A retaining commit raises the full set of end events but leaves the transaction active, so
    // the RollBack that follows still has something to end and raises its own four.
    transaction.CommitRetaining();
    transaction.RollBack();
    // The database's handlers enclose the transaction's: they come first before a step and last
    // after it. Twelve entries are four for the start, four for the retaining commit and four for
    // the rollback; the second start adds none.
    const std::vector<std::string> expected = {
        "db before start inactive", "before start inactive", "after start active", "db after start active",
        "db before end 3",          "before end 3",          "after end 3",        "db after end 3",
        "db before end 0",          "before end 0",          "after end 0",        "db after end 0",
    };
    EXPECT_EQ(expected, calls);

    // A failing step stops the ones after it.
    calls.clear();
    // This replaces the recording handler, so the refused step leaves no entry itself. The
    // database's hook has already run by then, while the two after-start events never do, and no
    // transaction is left open.
    transaction.BeforeStart = [](TObject*) { throw Exception("refused"); };
    EXPECT_THROW(transaction.StartTransaction(), Exception);
    EXPECT_FALSE(transaction.Active());
    EXPECT_EQ(std::vector<std::string>{"db before start inactive"}, calls);
}

TEST_F(ExtendedConnectionTest, StatementEventsSurroundEachExecutionWithItsType)
{
    Server->Execute("CREATE TABLE EXEC_NOTES (ID INTEGER)");
    TConnectionForm form(Server->ConnectString());
    std::vector<std::string> calls;
    TObjectPtr<TQORQuery> queryOwned(new TQORQuery(nullptr));
    TQORQuery& query = *queryOwned;
    // The handler notes a question mark if it is given another query object than the one executed,
    // and the statement type as a number: 1 for the select and 2 for the insert.
    auto noted = [&](const char* Name) {
        return [&calls, &query, Name](TQORQuery* Query, TQORSQLTypes SQLType) {
            calls.push_back(std::string(Name) + (Query == &query ? " " : " ? ") + std::to_string(SQLType));
        };
    };
    form.Transaction->BeforeSQLExecute = noted("before");
    form.Transaction->AfterSQLExecute = noted("after");
    form.Database->Connect();
    form.Transaction->StartTransaction();
    query.SetDatabase(form.Database);
    query.SetTransaction(form.Transaction);

    query.SQL()->SetText("select ID from EXEC_NOTES");
    query.ExecQuery();
    query.Close();
    query.SQL()->SetText("insert into EXEC_NOTES (ID) values (1)");
    query.ExecQuery();
    EXPECT_EQ((std::vector<std::string>{"before 1", "after 1", "before 2", "after 2"}), calls);

    // A failing execution is announced but has no after-event.
    calls.clear();
    // The division by zero fails only when the statement runs, not when it is prepared. That is
    // why the before-event has already been raised, with the type known, when the exception comes.
    query.SQL()->SetText("insert into EXEC_NOTES (ID) values (1 / 0)");
    EXPECT_THROW(query.ExecQuery(), EQORError);
    EXPECT_EQ(std::vector<std::string>{"before 2"}, calls);
    form.Transaction->RollBack();
}

TEST_F(ExtendedConnectionTest, UserKindIsOnlyKeptAtRunTime)
{
    const auto root = std::filesystem::temp_directory_path() / ("pqor_kinds_" + std::to_string(getpid()));
    // Sends registry access to a folder of this process, so the test neither reads nor changes
    // real settings.
    SetRegistryRoot(root.string());
    {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey("\\Software\\QORC_Software\\Transation Kinds\\Kind1", true));
        registry.WriteString("Name", "Reading");
        registry.WriteString("Params", "read\r\nconcurrency");
    }
    TConnectionForm form(Server->ConnectString());
    // The registry holds a kind of this name with parameters, yet only the name is taken over. The
    // mode stays tpbReadCommitted and TRParams stays empty, so the stored Params have no influence
    // on the transaction.
    form.Transaction->SetUserKindTransaction("Reading");
    EXPECT_EQ("Reading", form.Transaction->UserKindTransaction());
    EXPECT_EQ(tpbReadCommitted, form.Transaction->TPBMode());
    EXPECT_EQ(0, form.Transaction->TRParams()->Count());
    SetRegistryRoot("");
    std::filesystem::remove_all(root);
}

// ---------------------------------------------------------------------------------------------
// Lost connection

TEST_F(ExtendedConnectionTest, ProbeAnswersWhetherTheConnectionLives)
{
    TConnectionForm form(Server->ConnectString());
    // Counts lost-connection events over the whole test. A probe on a closed connection answers
    // false but is no loss, so the count has to stay zero there as well.
    int lost = 0;
    form.Database->OnLostConnect = [&](TQORDatabase*, EQORError&, TOnLostConnectActions&) { ++lost; };
    EXPECT_FALSE(form.Database->CheckConnectionAlive(lcaDropConnection));
    form.Database->Connect();
    EXPECT_TRUE(form.Database->CheckConnectionAlive(lcaDropConnection));
    EXPECT_EQ(0, lost);
    form.Database->Close();
    form.Database->Close();  // closed: nothing happens
}

TEST_F(ExtendedConnectionTest, DisconnectOfALostConnectionDropsItWithoutTheUsualDisconnect)
{
    std::vector<std::string> calls;  // outlives the form, whose destruction still calls the handlers
    TConnectionForm form(Server->ConnectString());
    TpQORDatabase& database = *form.Database;
    database.BeforeDisconnect = [&](TObject*) { calls.push_back("before disconnect"); };
    database.AfterDisconnect = [&](TObject*) { calls.push_back("after disconnect"); };
    // Actions comes in holding the action that will be taken, here lcaDropConnection. A handler
    // that leaves it alone accepts that; one that wants something else overwrites it.
    database.OnLostConnect = [&](TQORDatabase* Database, EQORError& E, TOnLostConnectActions& Actions) {
        EXPECT_EQ(&database, Database);
        EXPECT_EQ(lcaDropConnection, Actions);
        EXPECT_NE(0, E.ErrorCode());
        calls.push_back("lost");
    };
    form.Transaction->AfterEnd = [&](TQORTransaction*, TTransactionAction Action, bool Force) {
        calls.push_back("transaction ended " + std::to_string(Action) + (Force ? " forced" : ""));
    };
    database.Connect();
    form.Transaction->StartTransaction();
    KillAttachment(database);

    // Close finds the attachment gone, reports the loss and then ends the open transaction by
    // force, recorded as action 2. The disconnect handlers leave no entry because no ordinary
    // disconnect takes place.
    database.Close();
    EXPECT_FALSE(database.Connected());
    EXPECT_FALSE(form.Transaction->Active());
    // The transaction must not hold on to a handle that belonged to the dead attachment, or the
    // next start would fail.
    EXPECT_FALSE(form.Transaction->SharedHandle());
    const std::vector<std::string> expected = {"lost", "transaction ended 2 forced"};
    EXPECT_EQ(expected, calls);

    // The connection is usable again.
    database.Connect();
    form.Transaction->StartTransaction();
    form.Transaction->Commit();
}

TEST_F(ExtendedConnectionTest, KeepConnectionLeavesTheHandle)
{
    TConnectionForm form(Server->ConnectString());
    form.Database->OnLostConnect = [](TQORDatabase*, EQORError&, TOnLostConnectActions& Actions) {
        Actions = lcaKeepConnection;
    };
    form.Database->Connect();
    KillAttachment(*form.Database);
    // The two answers differ on purpose: the probe says the server no longer responds, while
    // Connected only tells that the handle is still held. Code that keeps the connection after a
    // loss must not take Connected for a sign of life.
    EXPECT_FALSE(form.Database->CheckConnectionAlive(lcaDropConnection));
    EXPECT_TRUE(form.Database->Connected());
    // Without a handler the default action applies. Had it stayed, it would ask to keep the
    // connection once more.
    form.Database->OnLostConnect = nullptr;
    form.Database->ForceClose();  // the default action drops it
    EXPECT_FALSE(form.Database->Connected());
}

// Runs the reconnect timer on a hand-driven clock, so intervals of seconds pass at once and the
// exact moment of a tick can be checked.
class ReconnectTest : public ExtendedConnectionTest {
protected:
    void SetUp() override { TEventLoop::Current().SetClock(Clock.AsClock()); }
    void TearDown() override
    {
        // These settings are global and would reach into later tests. They are reset here and not
        // at the end of a test body, because a failed ASSERT leaves the body early. The clock has
        // to be taken off the loop in any case, as it is a member of the fixture and dies with it.
        ShowErrorMessageProc = nullptr;
        RemoveTerminateProc(&Refuse);
        TEventLoop::Current().SetClock(nullptr);
    }

    void Tick(uint32_t Milliseconds)
    {
        // Both steps are needed: moving the clock makes a timer due, but its handler runs only
        // when the loop processes its messages.
        Clock.Advance(Milliseconds);
        TEventLoop::Current().ProcessMessages();
    }
    // Whether the quit message was posted; takes it off the loop.
    static bool TakeQuit()
    {
        // The request is checked before Run is entered, because without a pending quit message
        // nothing here would end the loop.
        TEventLoop& loop = TEventLoop::Current();
        if (!loop.QuitRequested()) return false;
        loop.Run();
        return true;
    }
    // A terminate procedure that answers false vetoes the end of the application. It is a named
    // function so that TearDown can remove the same pointer that the test added.
    static bool Refuse() { return false; }

    TManualClock Clock;
    // Static so that the handler for error messages can fill it without capturing anything. It
    // outlives the single test, so whoever uses it clears it first.
    static inline std::vector<std::string> Shown;
};

TEST_F(ReconnectTest, DropAndRestoreReconnectsOnTheTimer)
{
    TConnectionForm form(Server->ConnectString());
    TpQORDatabase& database = *form.Database;
    database.SetWaitForRestoreConnect(5000);
    database.OnLostConnect = [](TQORDatabase*, EQORError&, TOnLostConnectActions& Actions) {
        Actions = lcaDropAndRestore;
    };
    int restored = 0;
    database.AfterRestoreConnect = [&](TQORDatabase* Database) {
        EXPECT_EQ(&database, Database);
        ++restored;
    };
    database.Connect();
    const int32_t firstAttachment = AttachmentID(database);
    KillAttachment(database);

    // The caller proposes a plain drop, but the handler's lcaDropAndRestore wins: the connection
    // is closed and the timer starts.
    EXPECT_FALSE(database.CheckConnectionAlive(lcaDropConnection));
    EXPECT_FALSE(database.Connected());
    EXPECT_TRUE(database.RestoreConnectTimer()->Enabled());
    // The interval is 5000: after 4999 milliseconds nothing may have happened, and the one that
    // follows completes it.
    Tick(4999);
    EXPECT_FALSE(database.Connected());
    Tick(1);
    EXPECT_TRUE(database.Connected());
    EXPECT_EQ(1, restored);
    // A different attachment number proves that a new connection was made and the old one was not
    // merely reported as open.
    EXPECT_NE(firstAttachment, AttachmentID(database));
    // Success switches the timer off; otherwise it would go on firing on a healthy connection.
    EXPECT_FALSE(database.RestoreConnectTimer()->Enabled());
    EXPECT_FALSE(TakeQuit());
}

TEST_F(ReconnectTest, FailedReconnectTriesAgainAtTheNextTick)
{
    TConnectionForm form(Server->ConnectString());
    TpQORDatabase& database = *form.Database;
    database.SetWaitForRestoreConnect(1000);
    database.OnLostConnect = [](TQORDatabase*, EQORError&, TOnLostConnectActions& Actions) {
        Actions = lcaDropAndRestore;
    };
    std::vector<TOnLostConnectActions> presets;
    // For a failed reconnect the action comes in as lcaKeepConnection. Left unchanged, it means
    // that the timer stays on and tries again.
    database.OnErrorRestoreConnect = [&](TQORDatabase*, EQORError& E, TOnLostConnectActions& Actions) {
        presets.push_back(Actions);
        EXPECT_EQ(isc_login, E.ServerErrorCode());
    };
    int restored = 0;
    database.AfterRestoreConnect = [&](TQORDatabase*) { ++restored; };
    database.Connect();
    KillAttachment(database);
    database.Close();
    EXPECT_TRUE(database.RestoreConnectTimer()->Enabled());

    // The password is spoilt only now, after the loss, so the first connect succeeds and just the
    // attempts made by the timer fail at the login.
    database.ConnectParams()->SetPassword("wrong");
    // Two intervals give two failed attempts, hence two entries in presets. The third tick, with
    // the right password back, connects and brings the single AfterRestoreConnect.
    Tick(1000);
    Tick(1000);
    EXPECT_EQ((std::vector<TOnLostConnectActions>{lcaKeepConnection, lcaKeepConnection}), presets);
    EXPECT_FALSE(database.Connected());
    EXPECT_TRUE(database.RestoreConnectTimer()->Enabled());

    database.ConnectParams()->SetPassword(TestServer().Password);
    Tick(1000);
    EXPECT_TRUE(database.Connected());
    EXPECT_EQ(1, restored);
    EXPECT_FALSE(TakeQuit());
}

TEST_F(ReconnectTest, QuitAfterAFailedReconnectShowsTheErrorAndAsksTheTerminateProcedures)
{
    // The round without a refusal has to come first: once added, the terminate procedure stays
    // registered until TearDown.
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "a terminate procedure refuses" : "all agree");
        if (refused) AddTerminateProc(&Refuse);
        Shown.clear();
        ShowErrorMessageProc = [](const std::string& Text) { Shown.push_back(Text); };
        TConnectionForm form(Server->ConnectString());
        TpQORDatabase& database = *form.Database;
        database.SetWaitForRestoreConnect(1000);
        database.OnLostConnect = [](TQORDatabase*, EQORError&, TOnLostConnectActions& Actions) {
            Actions = lcaDropAndRestore;
        };
        database.OnErrorRestoreConnect = [](TQORDatabase*, EQORError&, TOnLostConnectActions& Actions) {
            Actions = lcaQuitApplication;
        };
        database.Connect();
        KillAttachment(database);
        database.Close();
        database.ConnectParams()->SetPassword("wrong");
        Tick(1000);
        ASSERT_EQ(1u, Shown.size());
        EXPECT_NE(std::string::npos, Shown[0].find("password")) << Shown[0];
        // The error is shown in both rounds, but the quit message is posted only if no terminate
        // procedure objects.
        EXPECT_EQ(!refused, TakeQuit());
    }
}

TEST_F(ReconnectTest, QuitActionDropsTheConnectionAndEndsTheLoop)
{
    TConnectionForm form(Server->ConnectString());
    form.Database->OnLostConnect = [](TQORDatabase*, EQORError&, TOnLostConnectActions& Actions) {
        Actions = lcaQuitApplication;
    };
    form.Database->Connect();
    KillAttachment(*form.Database);
    // Here the quit is chosen at the loss itself and not after a failed reconnect. No restore
    // interval is set, so no timer is involved.
    form.Database->Close();
    EXPECT_FALSE(form.Database->Connected());
    EXPECT_TRUE(TakeQuit());
}

TEST_F(ReconnectTest, ConnectionRestoredAfterALossServesItsStatementsAgain)
{
    Server->Execute("CREATE TABLE RESTORED (ID INTEGER); INSERT INTO RESTORED (ID) VALUES (7)");
    TConnectionForm form(Server->ConnectString());
    TpQORDatabase& database = *form.Database;
    database.SetSynchronizeTime(true);  // leaves the internal transaction running after the connect
    database.SetWaitForRestoreConnect(1000);
    database.OnLostConnect = [](TQORDatabase*, EQORError&, TOnLostConnectActions& Actions) {
        Actions = lcaDropAndRestore;
    };
    database.Connect();
    ASSERT_TRUE(database.InternalTransaction()->Active());
    TStringList tables;
    database.ListTables(&tables, false);  // leaves a prepared statement in the pool
    // ListTables has committed the internal transaction, so it is started again. The connection is
    // then lost with as much as possible in use: both transactions active, a statement in the pool
    // and a query with an open cursor.
    database.InternalTransaction()->StartTransaction();
    form.Transaction->StartTransaction();
    TObjectPtr<TQORQuery> queryOwned(new TQORQuery(nullptr));
    TQORQuery& query = *queryOwned;
    query.SetDatabase(&database);
    query.SetTransaction(form.Transaction);
    query.SQL()->SetText("select ID from RESTORED");
    query.ExecQuery();
    ASSERT_TRUE(query.Open());
    KillAttachment(database);

    // Dropping the connection must reset everything that hung on it. A transaction still marked
    // active or a statement handle other than zero would be used against the new attachment, where
    // it means nothing.
    database.Close();
    EXPECT_FALSE(database.Connected());
    EXPECT_FALSE(database.InternalTransaction()->Active());
    EXPECT_FALSE(form.Transaction->Active());
    EXPECT_FALSE(query.Open());
    EXPECT_FALSE(query.Prepared());
    EXPECT_EQ(0u, *query.Handle());

    Tick(1000);
    ASSERT_TRUE(database.Connected());
    // Everything prepared on the lost attachment is prepared anew.
    database.ListTables(&tables, false);
    EXPECT_GE(tables.IndexOf("RESTORED"), 0);
    form.Transaction->StartTransaction();
    // The query runs with its old text and no preparation by the caller; it prepares itself again
    // because the loss left it unprepared.
    query.ExecQuery();
    EXPECT_EQ(7, query.GetFields(0)->GetAsInteger());
    query.Close();
    form.Transaction->Commit();
    EXPECT_FALSE(TakeQuit());
}

// ---------------------------------------------------------------------------------------------
// Alias values

class AliasTest : public ExtendedConnectionTest {
protected:
    // Each test starts with an empty registry of its own, so an alias counts as stored only if the
    // test wrote it.
    void SetUp() override
    {
        Root = std::filesystem::temp_directory_path() / ("pqor_alias_" + std::to_string(getpid()));
        std::filesystem::remove_all(Root);
        SetRegistryRoot(Root.string());
    }
    void TearDown() override
    {
        // The registry is pointed away from the folder before the folder is deleted.
        SetRegistryRoot("");
        std::filesystem::remove_all(Root);
    }

    static std::string AliasKey(const std::string& Name) { return "\\Software\\QORC_Software\\Aliases\\" + Name; }

    std::filesystem::path Root;
};

TEST_F(AliasTest, ConnectWritesTheAliasAndANewConnectionReadsItBack)
{
    {
        TConnectionForm form(Server->ConnectString());
        form.Database->DBParams()->Add("sql_role_name=RDB$ADMIN");
        form.Database->SetSQLDialect(3);
        form.Database->SetAliasName("Vorn");  // nothing stored yet: nothing changes
        EXPECT_EQ(Server->ConnectString(), form.Database->DBName());
        // The successful connect is what writes the alias. The block then ends and destroys this
        // connection, so the values checked below are the stored ones.
        form.Database->Connect();
    }
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKeyReadOnly(AliasKey("Vorn")));
    TStringList names;
    registry.GetValueNames(&names);
    // The database name comes first, then the connection parameters, and the dialect last. The
    // password is not among the values.
    EXPECT_EQ("Database Name\r\nuser_name\r\nlc_ctype\r\nsql_role_name\r\nSQL_DIALECT\r\n", names.Text());
    // Even the dialect is stored as text, as "3" and not as an integer.
    for (int i = 0; i < names.Count(); ++i) EXPECT_EQ(rdString, registry.GetDataType(names.Strings(i)));
    EXPECT_EQ(Server->ConnectString(), registry.ReadString("Database Name"));
    EXPECT_EQ(TestServer().User, registry.ReadString("user_name"));
    EXPECT_EQ("WIN1251", registry.ReadString("lc_ctype"));
    EXPECT_EQ("RDB$ADMIN", registry.ReadString("sql_role_name"));
    EXPECT_EQ("3", registry.ReadString("SQL_DIALECT"));

    TObjectPtr<TpQORDatabase> reader(new TpQORDatabase(nullptr));
    reader->SetSynchronizeTime(false);
    // The stored values are applied as soon as the name is set, before any connect.
    reader->SetAliasName("Vorn");
    EXPECT_EQ(Server->ConnectString(), reader->DBName());
    EXPECT_EQ("user_name=" + TestServer().User + "\r\nlc_ctype=WIN1251\r\nsql_role_name=RDB$ADMIN\r\n",
              reader->DBParams()->Text());
    EXPECT_EQ(3, reader->SQLDialect());
    // The alias brings no password, so a connection made from it needs one from its user.
    reader->ConnectParams()->SetPassword(TestServer().Password);
    reader->Connect();
    EXPECT_TRUE(reader->Connected());
}

TEST_F(AliasTest, OnlyThePresentValuesAreApplied)
{
    {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(AliasKey("Partial"), true));
        registry.WriteString("Database Name", "elsewhere.fdb");
        // Present in the key but ignored on reading: the lines expected for this alias contain no
        // password.
        registry.WriteString("password", "never read");
        // The path begins with a backslash and so is taken from the root; this opens a sibling of
        // the first key and not a key below it.
        ASSERT_TRUE(registry.OpenKey(AliasKey("Numbers"), true));
        // An integer here, whereas a connect writes the dialect as a string. Reading has to accept
        // both.
        registry.WriteInteger("SQL_DIALECT", 3);
        registry.WriteString("user_name", "");
    }
    struct TCase {
        const char* Alias;
        std::string DBName;
        std::string Lines;
        int Dialect;
    };
    const std::string lines = "user_name=U\r\nlc_ctype=WIN1251\r\n";
    // Values that are missing leave the property alone. Partial changes only the database name and
    // keeps dialect 1; Numbers has no name, so original.fdb remains while the dialect becomes 3;
    // Missing has no key and changes nothing.
    const std::vector<TCase> cases = {
        {"Partial", "elsewhere.fdb", lines, 1},
        {"Numbers", "original.fdb", "lc_ctype=WIN1251\r\n", 3},  // an empty value removes its line
        {"Missing", "original.fdb", lines, 1},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Alias);
        // A new connection for each case, since values applied from one alias would otherwise
        // remain for the next.
        TObjectPtr<TpQORDatabase> database(new TpQORDatabase(nullptr));
        database->SetDBName("original.fdb");
        database->DBParams()->SetText(lines);
        database->SetAliasName(test.Alias);
        EXPECT_EQ(test.DBName, database->DBName());
        EXPECT_EQ(test.Lines, database->DBParams()->Text());
        EXPECT_EQ(test.Dialect, database->SQLDialect());
    }
}

TEST_F(AliasTest, AliasCannotChangeWhileConnectedAndNeedsNotBeSaved)
{
    TConnectionForm form(Server->ConnectString());
    form.Database->SetSaveAliasParamsAfterConnect(false);
    form.Database->SetAliasName("Quiet");
    form.Database->Connect();
    TRegistry registry;
    EXPECT_FALSE(registry.KeyExists(AliasKey("Quiet")));

    // The check comes before the assignment: the exception leaves the old name in place, as the
    // last line shows.
    auto error = CaptureError<EQORClientError>([&] { form.Database->SetAliasName("Other"); });
    EXPECT_EQ(13, error.ErrorCode());
    EXPECT_NE(std::string::npos, error.Message().find("Cannot perform operation -- DB is currently open."));
    EXPECT_EQ("Quiet", form.Database->AliasName());
}

// ---------------------------------------------------------------------------------------------
// Stored forms

TEST_F(ExtendedConnectionTest, StoredFormsKeepWhatDiffersFromTheDefaults)
{
    TConnectionForm form(Server->ConnectString());
    // These lines differ from a new transaction's, yet they are not stored: in the default mode
    // each start overwrites them, so keeping them would be pointless.
    form.Transaction->TRParams()->SetText("read\r\nconcurrency");
    std::string text = WriteComponentText(form.Form.get());
    EXPECT_EQ(std::string::npos, text.find("TRParams")) << text;
    EXPECT_EQ(std::string::npos, text.find("TPBMode")) << text;
    EXPECT_EQ(std::string::npos, text.find("UserKindTransaction")) << text;
    EXPECT_EQ(std::string::npos, text.find("About")) << text;
    // The default used for storing is 30000, not the 0 that a new connection holds. So 0 is
    // written out and 30000, further down, is left out. Changing either value alone would alter
    // what existing forms load.
    EXPECT_NE(std::string::npos, text.find("WaitForRestoreConnect = 0")) << text;

    // In this mode the lines decide how the transaction starts, so from here on they have to be
    // stored along with the mode.
    form.Transaction->SetTPBMode(tpbDefault);
    form.Transaction->SetUserKindTransaction("Reading");
    form.Database->SetWaitForRestoreConnect(30000);
    text = WriteComponentText(form.Form.get());
    EXPECT_NE(std::string::npos, text.find("TRParams.Strings")) << text;
    EXPECT_NE(std::string::npos, text.find("TPBMode = tpbDefault")) << text;
    EXPECT_NE(std::string::npos, text.find("UserKindTransaction = 'Reading'")) << text;
    EXPECT_EQ(std::string::npos, text.find("WaitForRestoreConnect")) << text;
}

TEST_F(ExtendedConnectionTest, StoredFormsOfEarlierReleasesAreRead)
{
    // SaveDBParams is an older name for SaveAliasParamsAfterConnect. It is understood on reading
    // but not written again, so a form loses it the next time it is saved.
    const std::string text =
        "object Form: TComponent\n"
        "  object DB: TpQORDatabase\n"
        "    SaveDBParams = False\n"
        "    WaitForRestoreConnect = 0\n"
        "    CacheSchemaOptions.ValidateAfterLoad = False\n"
        "  end\n"
        "  object TR: TpQORTransaction\n"
        "    DefaultDatabase = DB\n"
        "    TPBMode = tpbDefault\n"
        "    TRParams.Strings = (\n"
        "      'read'\n"
        "      'concurrency')\n"
        "  end\n"
        "end\n";
    TObjectPtr<TComponent> form(ReadComponentText(text, nullptr));
    // The cast gives null both if the component is missing and if it has another class; the ASSERT
    // lines stop the test before either pointer is used.
    auto* database = dynamic_cast<TpQORDatabase*>(form->FindComponent("DB"));
    auto* transaction = dynamic_cast<TpQORTransaction*>(form->FindComponent("TR"));
    ASSERT_NE(nullptr, database);
    ASSERT_NE(nullptr, transaction);
    EXPECT_FALSE(database->SaveAliasParamsAfterConnect());
    EXPECT_EQ(0u, database->WaitForRestoreConnect());
    EXPECT_FALSE(database->CacheSchemaOptions()->ValidateAfterLoad());
    EXPECT_EQ(tpbDefault, transaction->TPBMode());
    EXPECT_EQ("read\r\nconcurrency\r\n", transaction->TRParams()->Text());
    EXPECT_EQ(std::string::npos, WriteComponentText(form.get()).find("SaveDBParams"));
}

// ---------------------------------------------------------------------------------------------
// Table list

TEST(TableListTest, ListsUserTablesByNameWithoutViews)
{
    // A database of its own, because the exact list is compared and tables from other tests would
    // show up in it. It is declared before the form, so the connection is destroyed before the
    // database is.
    TestDatabase server("pqortables");
    server.Execute(R"(
CREATE TABLE ZETA (ID INTEGER);
CREATE TABLE ALPHA (ID INTEGER);
CREATE TABLE "lower" (ID INTEGER);
CREATE VIEW ALPHA_VIEW AS SELECT ID FROM ALPHA;
)");
    TConnectionForm form(server.ConnectString());
    TStringList list;
    // This entry must be gone after a successful call, which shows that the list is replaced and
    // not added to.
    list.Add("left over");
    EXPECT_THROW(form.Database->ListTables(&list, false), EQORClientError);  // not connected

    form.Database->Connect();
    form.Database->ListTables(&list, false);
    // The order goes by character code, in which capitals come before small letters: the quoted
    // name lower therefore follows ZETA and does not stand between the two others.
    EXPECT_EQ("ALPHA\r\nZETA\r\nlower\r\n", list.Text());
    EXPECT_FALSE(form.Database->InternalTransaction()->Active());

    // The second argument adds the system tables. Views stay out in this case too.
    form.Database->ListTables(&list, true);
    EXPECT_GE(list.IndexOf("RDB$RELATIONS"), 0);
    EXPECT_GE(list.IndexOf("ALPHA"), 0);
    EXPECT_LT(list.IndexOf("ALPHA_VIEW"), 0);
    EXPECT_FALSE(form.Database->InternalTransaction()->Active());

    // The statement is kept for the next call: asked the same again, it is not prepared again.
    TObjectPtr<TRecordingLogger> logger(new TRecordingLogger());
    // The last call asked for system tables, which is a different statement, so the next one
    // without them has to prepare once. The call after that finds the statement kept and the count
    // stays at 1.
    form.Database->SetSQLLogger(logger.get());
    form.Database->ListTables(&list, false);
    const int prepared = logger->Count("Prepare:");
    EXPECT_EQ(1, prepared);
    form.Database->ListTables(&list, false);
    EXPECT_EQ(3, list.Count());
    EXPECT_EQ(prepared, logger->Count("Prepare:"));
    // The logger is declared after the form and is destroyed first, so the connection must let go
    // of it here.
    form.Database->SetSQLLogger(nullptr);
}

// The list's change handler runs once the internal transaction is committed, so it may use the
// connection; the statement is given back only after that.
TEST(TableListTest, TheListChangesAfterTheInternalTransactionEnds)
{
    TestDatabase server("pqortableorder");
    server.Execute("CREATE TABLE ONE_TABLE (ID INTEGER);");
    TConnectionForm form(server.ConnectString());
    form.Database->Connect();
    TStringList list;
    std::vector<bool> activeAtChange;
    // The handler looks at the internal transaction at the moment of the change. Expecting exactly
    // one false checks two things: the transaction has ended by then, and filling the list raises
    // a single notification.
    list.OnChange = TNotifyEvent(
        [&](TObject*) { activeAtChange.push_back(form.Database->InternalTransaction()->Active()); }, &list);
    form.Database->ListTables(&list, false);
    EXPECT_EQ((std::vector<bool>{false}), activeAtChange);
    EXPECT_EQ("ONE_TABLE\r\n", list.Text());
}

TEST(TableListTest, DatabaseWithoutTablesGivesAnEmptyList)
{
    TestDatabase server("pqornotables");
    // The view makes sure that the database is not simply empty: there is a user relation, but
    // none that counts as a table.
    server.Execute("CREATE VIEW ONLY_VIEW AS SELECT 1 AS X FROM RDB$DATABASE");
    TConnectionForm form(server.ConnectString());
    form.Database->Connect();
    TStringList list;
    form.Database->ListTables(&list, false);
    EXPECT_EQ(0, list.Count());
}

}  // namespace
