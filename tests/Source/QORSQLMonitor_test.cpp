// The trace hook and its channel, watched by the test monitor program (tests/TraceMonitor) run as a
// child process on a channel of the test's own: the texts and data types of server operations,
// the interest counts, chunks and escapes, existing and refused segments, and monitors that hang,
// die holding the writers' mutex or leave counts negative.
#include "QORSQLMonitor.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "QORDatabase.h"
#include "QORQuery.h"
#include "TestHelpers.h"
#include "TestServer.h"
#include "pQORDataSet.h"
#include "qor.h"

// posix_spawn takes the child's environment as an argument, so the monitor gets that of the test
// program.
extern char** environ;

namespace {

// A bound on every wait for the monitor, so that a fault fails the test instead of hanging it.
constexpr int WaitLimitMs = 20000;

// One "chunk" line of the monitor's output, taken apart by NextChunk. DataType stays -1 when no
// line could be read, and WaitForMessage stops on that. Length is the number the monitor reported,
// kept apart from the size of Data.
struct TChunk {
    int DataType = -1;
    std::string Stamp;
    int Length = 0;
    std::string Data;
};

// Two digits make one byte: "4142" gives "AB". An odd digit at the end is left out, and writing
// the test as i + 1 < size keeps an empty string from wrapping below zero.
std::string FromHex(const std::string& Hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < Hex.size(); i += 2) bytes += static_cast<char>(std::stoi(Hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// The test monitor program, run as a child with a pipe on its stdin and one on its stdout.
class TMonitorProcess {
public:
    // The child gets the channel's suffix as its first argument, so it opens the segments of this
    // test, and then the words that choose its behaviour.
    TMonitorProcess(const std::string& Suffix, const std::vector<std::string>& Arguments)
    {
        int input[2], output[2];
        // Close-on-exec keeps these descriptors out of monitors started later. A later child
        // holding the write end of this one's stdin would keep CloseInput from giving it an end of
        // file. The copies made by adddup2 do not carry the flag, so the child keeps its stdin and
        // stdout.
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        std::vector<std::string> words = {QOR_TRACE_MONITOR, Suffix};
        words.insert(words.end(), Arguments.begin(), Arguments.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of words, so words must not change until the spawn
        // has returned. The null pointer after them ends the list.
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const int error = posix_spawn(&FPid, QOR_TRACE_MONITOR, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The child's ends are closed here; if this process kept the write end of the output pipe,
        // ReadLine would wait out its limit instead of seeing the end of a monitor that died.
        close(input[0]);
        close(output[1]);
        FInput = input[1];
        FOutput = output[0];
        if (error != 0) throw std::runtime_error("spawn");
    }

    ~TMonitorProcess()
    {
        // The child is killed right after its stdin closes, so a hung monitor cannot block the end
        // of a test, and waitpid then removes the zombie. The check on FPid matters: after Finish
        // it is -1, and kill with -1 would signal all processes this user may signal.
        CloseInput();
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
        close(FOutput);
    }

    // The next line of the monitor's output; empty at its end or after the wait limit.
    std::string ReadLine()
    {
        // The deadline covers the whole line, not a single read, so a monitor that sends a few
        // bytes at a time cannot stretch the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitLimitMs);
        for (;;) {
            const size_t end = FBuffer.find('\n');
            if (end != std::string::npos) {
                std::string line = FBuffer.substr(0, end);
                // What follows the line feed stays in FBuffer for the next call, as one read may
                // bring several lines.
                FBuffer.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd fd{FOutput, POLLIN, 0};
            // A timeout and a poll error both end the wait with an empty string, and so does the
            // end of the pipe below.
            if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) return {};
            char buffer[8192];
            const ssize_t count = read(FOutput, buffer, sizeof buffer);
            if (count <= 0) return {};
            FBuffer.append(buffer, static_cast<size_t>(count));
        }
    }

    // ASSERT_EQ returns from this function alone, so the calling test goes on after a failure
    // here.
    void ExpectReady() { ASSERT_EQ("ready", ReadLine()); }

    // The next chunk reported; DataType -1 when none came.
    TChunk NextChunk()
    {
        TChunk chunk;
        const std::string line = ReadLine();
        char stamp[32] = {};
        int length = 0, type = 0, consumed = 0;
        // Three values must be read; %n is not counted, but stores where the hex digits start. For
        // "chunk 1 4A 2 4142" the type is 1, the stamp "4A", the length 2 and consumed 13, which
        // leaves "4142" for FromHex. The width 31 leaves room for the null in stamp.
        if (std::sscanf(line.c_str(), "chunk %d %31s %d %n", &type, stamp, &length, &consumed) < 3) {
            // An empty line means the end or a timeout and is left to the caller to judge; another
            // text that does not parse is a failure at once.
            if (!line.empty()) ADD_FAILURE() << "monitor said: " << line;
            return chunk;
        }
        chunk.DataType = type;
        chunk.Stamp = stamp;
        chunk.Length = length;
        chunk.Data = FromHex(line.substr(static_cast<size_t>(consumed)));
        return chunk;
    }

    // Closes the monitor's stdin: it ends (an answering one detaches first).
    void CloseInput()
    {
        if (FInput >= 0) close(FInput);
        // The -1 makes a second call harmless, as Finish and the destructor both come through
        // here.
        FInput = -1;
    }

    // Ends the monitor and waits for it.
    void Finish()
    {
        // The wait below has no limit, so Finish suits monitors that end by themselves or once
        // their stdin is closed.
        CloseInput();
        if (FPid > 0) waitpid(FPid, nullptr, 0);
        // The process has been reaped and its number may be given to another one, so the
        // destructor must not signal it.
        FPid = -1;
    }

private:
    pid_t FPid = -1;
    int FInput = -1;
    int FOutput = -1;
    // Bytes read from the pipe but not yet returned as lines.
    std::string FBuffer;
};

// One message as the monitor received it: its data type and text (chunks joined).
struct TMessage {
    int DataType;
    std::string Text;
    // The lengths as reported, in order of arrival; their sum is the length of the message after
    // escaping, header included.
    std::vector<int> ChunkLengths;
};

const std::string& ProgramName()
{
    static const std::string name = [] {
        // readlink writes no terminating null and answers -1 on failure, so the string is built
        // from the returned length, with a failure giving an empty name. The lambda runs once, as
        // it initialises a static.
        char path[4096] = {};
        const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
        return ExtractFileName(std::string(path, static_cast<size_t>(std::max<ssize_t>(length, 0))));
    }();
    return name;
}

// The text the hook puts before each message. Tests compare against it, and its fixed beginning
// tells WaitForMessage that a new message starts.
std::string Header() { return "\r\n[Application: " + ProgramName() + "]\r\n"; }

// Gives each test a channel of its own, named by process and test, so that test programs running
// side by side do not share segments. Its helpers start monitors, join their chunks into messages
// and look into the shared block.
class SQLMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        FSuffix = "." + std::to_string(getpid()) + "." + info->name();
        SetMonitorNameSuffix(FSuffix);
    }

    void TearDown() override
    {
        // The monitors go first, then the change of suffix ends the hook and its writer, and the
        // names are unlinked when neither side of this test uses them any more.
        Monitors.clear();
        SetMonitorNameSuffix("");
        // The channel's segments outlive processes; these belong to this test alone.
        shm_unlink((MonitorSharedMemName + FSuffix).c_str());
        shm_unlink((MonitorSyncName + FSuffix).c_str());
    }

    // Waiting for "ready" makes sure the monitor has done its first step before the test goes on,
    // or a text might be sent while nobody is counted as attached. The reference stays valid when
    // more monitors are started, because the vector holds pointers.
    TMonitorProcess& StartMonitor(const std::vector<std::string>& Arguments, bool AwaitReady = true)
    {
        Monitors.push_back(std::make_unique<TMonitorProcess>(FSuffix, Arguments));
        if (AwaitReady) Monitors.back()->ExpectReady();
        return *Monitors.back();
    }

    // Sets a count of the block through a monitor process, as another program would.
    void SetCount(size_t Offset, int Value) { StartMonitor({"set", std::to_string(Offset), std::to_string(Value)}).Finish(); }

    // Reads messages until one holds Text; every message read is kept in Received.
    const TMessage* WaitForMessage(TMonitorProcess& Monitor, const std::string& Text)
    {
        for (;;) {
            // An answer of -1 covers a timeout, the monitor's end and an unreadable line, so the
            // loop cannot run on without input.
            const TChunk chunk = Monitor.NextChunk();
            if (chunk.DataType < 0) {
                ADD_FAILURE() << "no message holding \"" << Text << "\"";
                return nullptr;
            }
            // A chunk that begins with the header opens a new message and other chunks continue
            // the last one. The check for an empty list lets a continuation that comes first be
            // kept instead of calling back() on nothing.
            if (chunk.Data.rfind("\r\n[Application: ", 0) == 0 || Received.empty())
                Received.push_back({chunk.DataType, std::string(), {}});
            TMessage& message = Received.back();
            EXPECT_EQ(message.DataType, chunk.DataType);
            message.Text += chunk.Data;
            message.ChunkLengths.push_back(chunk.Length);
            // The search runs over the joined text, so Text may lie across two chunks. It returns
            // as soon as Text is complete, leaving later chunks of the same message unread; a test
            // that needs the whole message must look for its end. The pointer is good until
            // Received grows or is cleared.
            if (message.Text.find(Text) != std::string::npos) return &message;
        }
    }

    // A block view of the test's channel.
    std::unique_ptr<TSharedMemory> OpenBlock()
    {
        // Mapped separately from the hook's own view, so a test sees what is really stored in the
        // shared memory.
        return TSharedMemory::OpenExisting(MonitorSharedMemName + FSuffix, MonitorBlock::Size);
    }

    std::unique_ptr<TSharedSync> OpenSync() { return TSharedSync::Open(MonitorSyncName + FSuffix, MonitorEventsInitial); }

    // Waits until Done answers true; false after the wait limit.
    static bool Eventually(const std::function<bool()>& Done)
    {
        // Counts the sleeps and not the clock: 20000 ms in steps of 5 are 4000 rounds, and the
        // time Done itself takes comes on top.
        for (int waited = 0; waited < WaitLimitMs; waited += 5) {
            if (Done()) return true;
            Sleep(5);
        }
        // One more try, since the last sleep may have been the one that helped.
        return Done();
    }

    std::string FSuffix;
    std::vector<std::unique_ptr<TMonitorProcess>> Monitors;
    std::vector<TMessage> Received;
};

// ---------------------------------------------------------------------------------------------
// Server operations

const char* const Schema = R"(
CREATE TABLE T (ID INTEGER, NAME CHAR(5), NOTE BLOB SUB_TYPE 1);
INSERT INTO T VALUES (1, 'ab', 'note');
)";

// Adds a database with one row, a connection not yet opened and a transaction. Tests open the
// connection themselves, after starting a monitor where the connect is to be traced.
class SQLMonitorServerTest : public SQLMonitorTest {
protected:
    void SetUp() override
    {
        // The base comes first, so that the channel has its test name before a database object can
        // reach the hook.
        SQLMonitorTest::SetUp();
        Server = std::make_unique<TestDatabase>("sqlmonitor");
        Server->Execute(Schema);
        Database = NewConnection(Server->ConnectString());
        Transaction.reset(new TQORTransaction(nullptr));
        Transaction->SetName("TR");
        Transaction->SetDefaultDatabase(Database.get());
    }

    void TearDown() override
    {
        // Taken down in reverse order of use: the transaction refers to the database and the
        // database to the server's file. The channel ends last, as closing these objects may still
        // call the hook.
        Transaction.reset();
        Database.reset();
        Server.reset();
        SQLMonitorTest::TearDown();
    }

    // The name "Q" is what the traces of these statements begin with, so the expected texts depend
    // on it.
    TObjectPtr<TQORQuery> NewQuery(const std::string& SQL)
    {
        TObjectPtr<TQORQuery> query(new TQORQuery(nullptr));
        query->SetName("Q");
        query->SetDatabase(Database.get());
        query->SetTransaction(Transaction.get());
        query->SQL()->SetText(SQL);
        return query;
    }

    // Connects, starts, runs a select to its end, an update with parameters, commits retaining,
    // commits, and disconnects; then queues a service text as the last message.
    void RunOperations()
    {
        Database->Connect();
        Transaction->StartTransaction();
        // Read before the retaining commit, because that commit continues under another ID.
        FStartID = Transaction->GetTransactionID();
        auto select = NewQuery("select ID, NAME, NOTE from T");
        select->ExecQuery();
        // The execute has already fetched the first row, so the blob's ID can be read here; after
        // the loop the cursor stands at its end.
        FNoteID = select->FieldByName("NOTE")->GetAsQuad();
        while (!select->Eof()) select->Next();
        select->Close();
        auto update = NewQuery("update T set NAME = :NAME, NOTE = :NOTE\nwhere ID = :ID and :EXTRA is null");
        update->ParamByName("NAME")->SetAsString("xy");
        // The blob ID is passed as it is, so the trace has a known ID to show for a blob
        // parameter.
        update->ParamByName("NOTE")->SetAsQuad(FNoteID);
        // No row has the ID -7, so the update affects 0 rows and leaves the table alike for
        // callers that run these operations again.
        update->ParamByName("ID")->SetAsInteger(-7);
        update->ParamByName("EXTRA")->SetIsNull(true);
        update->ExecQuery();
        Transaction->CommitRetaining();
        // The trace of the retaining commit carries FStartID and that of the final commit this
        // second ID, so both are kept.
        FRetainedID = Transaction->GetTransactionID();
        Transaction->Commit();
        Database->Close();
        // A service text reaches a monitor whatever kinds it asked for, which makes it a usable
        // end mark in tests that ask for one kind alone.
        SQLMonitorHook()->SendTraceText("end of operations", tdService);
    }

    std::unique_ptr<TestDatabase> Server;
    TObjectPtr<TQORDatabase> Database;
    TObjectPtr<TQORTransaction> Transaction;
    // The two IDs and the blob ID differ from run to run, so RunOperations stores them for
    // building the expected texts.
    int64_t FStartID = 0;
    int64_t FRetainedID = 0;
    ISC_QUAD FNoteID{};
};

TEST_F(SQLMonitorServerTest, OperationsReachTheMonitorWithTheirTextsAndTypes)
{
    // The letters ask for prepare, execute, fetch, connect and transaction, as the cases of the
    // interest test show.
    TMonitorProcess& monitor = StartMonitor({"answer", "pefct"});
    RunOperations();
    ASSERT_NE(nullptr, WaitForMessage(monitor, "end of operations"));

    const std::string db = Server->ConnectString();
    // The SQL was set with a bare line feed, but the trace shows the lines of the string list,
    // each ended by carriage return and line feed, the last one too.
    const std::string updateSQL = "update T set NAME = :NAME, NOTE = :NOTE\r\nwhere ID = :ID and :EXTRA is null\r\n";
    const std::string selectSQL = "select ID, NAME, NOTE from T\r\n";
    // NAME is CHAR(5), so 'ab' comes back padded with three blanks. The blob column appears with
    // its content here, while a blob parameter appears as an ID.
    const std::string row = "ID = 1\r\nNAME = ab   \r\nNOTE = note\r\n";
    struct TExpected {
        int DataType;
        std::string Text;  // the text after the header; an execute's tick count is left out
    };
    // The high half is printed signed and the low half unsigned, to match the form of the trace.
    const std::string noteID = std::to_string(static_cast<int32_t>(FNoteID.gds_quad_high)) + "," +
                               std::to_string(static_cast<uint32_t>(FNoteID.gds_quad_low));
    // An execute is traced when it is over, with its tick count, so the fetch it makes stands
    // before it. The table has one row, so the next fetch meets the end of file and repeats the
    // values of that row.
    const std::vector<TExpected> expected = {  // in the order of the operations
        {tdConnect, db + ": [Connect]"},
        {tdTransaction, "TR: [Start transaction](" + std::to_string(FStartID) + ")"},
        {tdPrepare, "Q: [Prepare] " + selectSQL + "\r\n  Plan: PLAN (T NATURAL)"},
        {tdFetch, "\r\nQ: [Fetch] " + selectSQL + row},  // the execute fetches the first row
        {tdExecute, "Q: [Execute] " + selectSQL + "\r\nExecute tick count "},
        {tdFetch, "\r\nQ: [Fetch] " + selectSQL + row + "\r\n  End of file reached"},
        {tdPrepare, "Q: [Prepare] " + updateSQL + "\r\n  Plan: PLAN (T NATURAL)"},
        {tdExecute, "Q: [Execute] " + updateSQL + "\r\n  NAME = 'xy'\r\n  NOTE = <BLOB> (BLOB_ID=" + noteID + ")" +
                        "\r\n  ID = -7\r\n  EXTRA = <NULL>\r\nRows Affected:  0\r\nExecute tick count "},
        {tdTransaction, "TR: [Commit retaining (Soft commit)](" + std::to_string(FStartID) + ")"},
        {tdTransaction, "TR: [Commit (Hard commit)](" + std::to_string(FRetainedID) + ")"},
        {tdConnect, db + ": [Disconnect]"},
        {tdService, "end of operations"},
    };
    // Must hold before the loop, which indexes both lists by the same number; it also shows that
    // no further message came in between.
    ASSERT_EQ(expected.size(), Received.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i));
        EXPECT_EQ(expected[i].DataType, Received[i].DataType);
        std::string text = Received[i].Text;
        if (expected[i].DataType == tdExecute) {
            // The ticks vary, so the test asks for a digit after the words and then cuts the text
            // there. For "Execute tick count 12" the comparison sees "Execute tick count ".
            const size_t tick = text.rfind("Execute tick count ") + std::strlen("Execute tick count ");
            EXPECT_NE(std::string::npos, text.find_first_of("0123456789", tick));
            text.resize(tick);
        }
        EXPECT_EQ(Header() + expected[i].Text, text);
    }
}

TEST_F(SQLMonitorServerTest, StatementsOfADatasetAreTracedUnderItsName)
{
    TMonitorProcess& monitor = StartMonitor({"answer", "pef"});
    Database->Connect();
    Transaction->StartTransaction();
    {
        TObjectPtr<TComponent> form(new TComponent(nullptr));
        form->SetName("Form");
        // The form owns the dataset and frees it at the end of this block, before the commit.
        auto* staff = new TpQORDataSet(form.get());
        staff->SetName("Staff");
        staff->SetDatabase(Database.get());
        staff->SetTransaction(Transaction.get());
        staff->SelectSQL()->SetText("select ID from T");
        staff->Open();
        // Going to the last row fetches to the end, so a fetch is sure to be traced.
        staff->Last();
        staff->Close();
    }
    Transaction->Commit();
    SQLMonitorHook()->SendTraceText("end of operations", tdService);
    ASSERT_NE(nullptr, WaitForMessage(monitor, "end of operations"));

    // The dataset's statement only; the library's metadata statements have names of their own.
    const std::string selectSQL = "select ID from T\r\n";
    std::set<int> traced;
    for (const TMessage& message : Received) {
        if (message.Text.find(selectSQL) == std::string::npos) continue;
        SCOPED_TRACE(message.Text);
        traced.insert(message.DataType);
        // The smaller of the two sizes keeps substr from throwing on a message shorter than the
        // header.
        const std::string text = message.Text.substr(std::min(Header().size(), message.Text.size()));
        // With position 0, rfind looks at the start of the text alone, so each check means "begins
        // with". Prepare and fetch carry the dataset's own name, and execute that of its inner
        // select query.
        switch (message.DataType) {
        case tdPrepare:
            EXPECT_EQ(0u, text.rfind("Staff: [Prepare] " + selectSQL, 0));
            break;
        case tdExecute:
            EXPECT_EQ(0u, text.rfind("Staff.SelectQuery: [Execute] " + selectSQL, 0));
            break;
        case tdFetch:
            EXPECT_EQ(0u, text.rfind("\r\nStaff: [Fetch] " + selectSQL, 0));
            break;
        default:
            ADD_FAILURE() << "unexpected data type " << message.DataType;
        }
    }
    // Comparing the sets demands that each of the three kinds came at least once; how often is
    // left open.
    EXPECT_EQ((std::set<int>{tdPrepare, tdExecute, tdFetch}), traced);
}

TEST_F(SQLMonitorServerTest, InterestCountsChooseTheKindsTraced)
{
    const struct {
        const char* Wants;
        std::set<int> Types;
    } cases[] = {
        {"c", {tdConnect}},
        {"t", {tdTransaction}},
        {"pe", {tdPrepare, tdExecute}},
        {"f", {tdFetch}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Wants);
        // Messages of the previous case would otherwise count as kinds traced for this monitor.
        Received.clear();
        TMonitorProcess& monitor = StartMonitor({"answer", c.Wants});
        RunOperations();
        ASSERT_NE(nullptr, WaitForMessage(monitor, "end of operations"));
        std::set<int> types;
        for (const TMessage& message : Received) types.insert(message.DataType);
        // The end mark arrives in each case and says nothing about the interests under test.
        types.erase(tdService);
        EXPECT_EQ(c.Types, types);
        monitor.Finish();
        // The monitor detaches in its own process, and its interests must be gone before the next
        // one attaches, or both sets of kinds would be traced.
        EXPECT_TRUE(Eventually([] { return MonitorCount() == 0; }));
    }
}

TEST_F(SQLMonitorServerTest, MonitorAttachedWhileACursorIsOpenSeesItsLaterFetches)
{
    Database->Connect();
    Transaction->StartTransaction();
    auto select = NewQuery("select ID from T");
    select->ExecQuery();  // the first row, fetched with no monitor attached
    TMonitorProcess& monitor = StartMonitor({"answer", "f"});
    // Interest is looked up at the fetch itself and not remembered from the execute, so a monitor
    // that came in between is served.
    select->Next();
    SQLMonitorHook()->SendTraceText("end of operations", tdService);
    ASSERT_NE(nullptr, WaitForMessage(monitor, "end of operations"));
    // One fetch and the end mark. With a single row in the table, this Next finds the end of file
    // and shows the row fetched before.
    ASSERT_EQ(2u, Received.size());
    EXPECT_EQ(tdFetch, Received[0].DataType);
    EXPECT_EQ(Header() + "\r\nQ: [Fetch] select ID from T\r\nID = 1\r\n\r\n  End of file reached", Received[0].Text);
    select->Close();
    Transaction->Commit();
}

TEST_F(SQLMonitorServerTest, WithoutAMonitorNothingIsQueuedAndNoThreadRuns)
{
    RunOperations();
    TQORSQLMonitorHook* hook = SQLMonitorHook();
    // The channel is open and the hook is on, so the silence checked below comes from the monitor
    // count of 0 and not from a channel that could not be used.
    EXPECT_TRUE(hook->ChannelOpen());
    EXPECT_TRUE(hook->Enabled());
    EXPECT_EQ(0, MonitorCount());
    EXPECT_FALSE(hook->IsMonitoring());
    EXPECT_FALSE(HasMonitorWriterThread());
    EXPECT_EQ(0, RunningMonitorWriterThreads());
}

TEST_F(SQLMonitorServerTest, RefusedSegmentTurnsTheHookOffAndStatementsRunAsUsual)
{
    // The block of the first case has the right size, so its mode alone is the reason for refusal;
    // the other two have the right mode and a wrong size.
    const struct {
        const char* Name;
        const char* Segment;
        mode_t Mode;
        off_t Size;
        int Error;
    } cases[] = {
        {"block with group bits", MonitorSharedMemName, 0640, MonitorBlock::Size, EACCES},
        {"block of the wrong size", MonitorSharedMemName, 0600, 1024, EINVAL},
        {"sync segment of the wrong size", MonitorSyncName, 0600, 16, EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string name = c.Segment + FSuffix;
        // O_EXCL makes the call fail if the segment exists, so the hook is sure to meet the one
        // prepared here.
        const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        // The mode given to shm_open is cut by the umask, which could take away the group bit this
        // case needs, so it is set afterwards.
        ASSERT_EQ(0, fchmod(fd, c.Mode));
        ASSERT_EQ(0, ftruncate(fd, c.Size));
        close(fd);

        TQORSQLMonitorHook* hook = SQLMonitorHook();
        EXPECT_FALSE(hook->Enabled());
        EXPECT_FALSE(hook->ChannelOpen());
        // The number in the message is the errno value of the refusal. Asking a second time raises
        // the error again, while the earlier use of the hook just turned it off without raising.
        ExpectClientError(54, "Cannot create shared resource. (Windows error " + std::to_string(c.Error) + ")",
                          [&] { hook->OpenChannel(); });
        // The operations must run through without an exception and without starting a writer.
        RunOperations();
        EXPECT_EQ(0, MonitorCount());
        EXPECT_FALSE(HasMonitorWriterThread());

        SetMonitorNameSuffix(FSuffix);  // a new hook for the next case
        // The hook may have made one of the two segments itself, so both names are removed; the
        // next case creates its own with O_EXCL.
        shm_unlink((MonitorSharedMemName + FSuffix).c_str());
        shm_unlink((MonitorSyncName + FSuffix).c_str());
    }
}

TEST_F(SQLMonitorServerTest, FailuresReachAMonitorWhateverKindsItWants)
{
    // With "-" the monitor is attached but asks for no kind, so a successful prepare would not be
    // traced.
    TMonitorProcess& monitor = StartMonitor({"answer", "-"});
    Database->Connect();
    Transaction->StartTransaction();
    auto query = NewQuery("select * from MISSING_TABLE");
    std::string message;
    try {
        query->Prepare();
        ADD_FAILURE() << "prepared";
    } catch (const Exception& e) {
        message = e.Message();
    }
    const TMessage* received = WaitForMessage(monitor, ": [Prepare] ");
    ASSERT_NE(nullptr, received);
    EXPECT_EQ(tdPrepare, received->DataType);
    // The trace holds the same message the caller gets in the exception, so the two can be
    // compared word for word.
    EXPECT_EQ(Header() + "Q: [Prepare] " + message, received->Text);
    Transaction->Commit();
}

TEST_F(SQLMonitorServerTest, TransactionAsksWhetherItsEventsAreWantedBeforeTracingThem)
{
    // Static, because lambdas that capture nothing can be stored as plain function pointers and
    // still use these.
    static int asked, traced;
    static bool wanted;
    const TSQLMonitorCalls saved = SQLMonitorCalls;
    // The comma operator counts the question first and then answers it.
    SQLMonitorCalls.WantsTransaction = [](TQORTransaction*) { return ++asked, wanted; };
    // Adds one only for an ID above 0, so a trace given no transaction ID would show up as a
    // missing count.
    SQLMonitorCalls.TRStart = [](TQORTransaction*, int64_t ID) { traced += ID > 0; };
    SQLMonitorCalls.TRCommit = [](TQORTransaction*, int64_t ID) { traced += ID > 0; };
    Database->Connect();
    for (const bool wants : {false, true}) {
        SCOPED_TRACE(wants);
        asked = traced = 0;
        wanted = wants;
        Transaction->StartTransaction();
        Transaction->Commit();
        // One question for the start and one for the commit, whatever the answer; the traces
        // follow only when it was true.
        EXPECT_EQ(2, asked);
        EXPECT_EQ(wants ? 2 : 0, traced);
    }
    // The table is shared by the whole program, so without this later tests would go on calling
    // the counting functions.
    SQLMonitorCalls = saved;
}

// ---------------------------------------------------------------------------------------------
// The channel

TEST_F(SQLMonitorTest, TextsOfSeveralThreadsAllArriveEachThreadsInItsOrder)
{
    TMonitorProcess& monitor = StartMonitor({"answer", "-"});
    constexpr int ThreadCount = 4, TextCount = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < TextCount; ++i)
                SQLMonitorHook()->SendTraceText("T" + std::to_string(t) + "#" + std::to_string(i) + ";", tdService);
        });
    // All senders have ended before "last" is queued, so it stands behind their 100 texts and
    // serves as the end mark.
    for (std::thread& thread : threads) thread.join();
    SQLMonitorHook()->SendTraceText("last", tdService);
    ASSERT_NE(nullptr, WaitForMessage(monitor, "last"));
    std::vector<int> next(ThreadCount, 0);
    for (const TMessage& message : Received) {
        int t = 0, i = 0;
        // Text without the pattern, such as "last", is skipped. "T2#7;" gives thread 2 and number
        // 7.
        if (std::sscanf(message.Text.c_str() + Header().size(), "T%d#%d;", &t, &i) != 2) continue;
        ASSERT_TRUE(t >= 0 && t < ThreadCount);
        // The next number expected of each thread is compared and raised in one step, so a lost,
        // doubled or swapped text shows here. How the threads mix with each other is not checked.
        EXPECT_EQ(next[static_cast<size_t>(t)]++, i) << "thread " << t;
    }
    EXPECT_EQ(std::vector<int>(ThreadCount, TextCount), next);
}

TEST_F(SQLMonitorTest, DisabledHookTracesNothingAndEndsItsWriter)
{
    StartMonitor({"answer", "-"});
    TQORSQLMonitorHook* hook = SQLMonitorHook();
    // The writer is not started with the hook but by the first text sent while a monitor is
    // attached.
    hook->SendTraceText("starts the writer", tdService);
    ASSERT_TRUE(HasMonitorWriterThread());
    hook->SetEnabled(false);
    // The hook gives its writer up at once, but the thread needs a moment to end. So this is
    // checked directly, and the count of running threads is waited for below.
    EXPECT_FALSE(HasMonitorWriterThread());
    EXPECT_FALSE(hook->IsMonitoring());
    EXPECT_FALSE(hook->Wants(tdService));
    EXPECT_TRUE(Eventually([] { return RunningMonitorWriterThreads() == 0; }));
    hook->SetEnabled(true);
    // The monitor stayed attached all the time, so turning the hook on again is enough for its
    // texts to be wanted.
    EXPECT_TRUE(hook->Wants(tdService));
}

TEST_F(SQLMonitorTest, LongTextIsEscapedAndCutIntoChunksOfOneMessage)
{
    TMonitorProcess& monitor = StartMonitor({"answer", "p"});
    // Code 1 is escaped; tab, line feed and carriage return pass; the escaped message is 4500 bytes.
    const std::string head = "A\x01\tB\r\nC\x1F";
    const std::string escapedHead = "A#$01\tB\r\nC#$1F";
    // The size is counted after escaping: escapedHead has 14 bytes, as each of the two control
    // codes grows from 1 to 4, and the last 3 are for "END".
    const size_t filler = 4500 - Header().size() - escapedHead.size() - 3;
    SQLMonitorHook()->SendTraceText(head + std::string(filler, 'x') + "END", tdPrepare);
    const TMessage* message = WaitForMessage(monitor, "END");
    ASSERT_NE(nullptr, message);
    EXPECT_EQ(Header() + escapedHead + std::string(filler, 'x') + "END", message->Text);
    // 2002 + 2002 + 496 is 4500: full chunks first and the rest in the last one. "END" at the very
    // end made WaitForMessage read all three.
    EXPECT_EQ((std::vector<int>{2002, 2002, 496}), message->ChunkLengths);
    EXPECT_EQ(tdPrepare, message->DataType);
}

TEST_F(SQLMonitorTest, ChunksOfOneMessageShareTheTimeStampOfQueueing)
{
    TMonitorProcess& monitor = StartMonitor({"answer", "-"});
    const TDateTime before = Now();
    // With the header this is more than the 2002 bytes of a full chunk, so a second chunk must
    // follow.
    SQLMonitorHook()->SendTraceText(std::string(3000, 'y'), tdService);
    const TChunk first = monitor.NextChunk();
    const TChunk second = monitor.NextChunk();
    ASSERT_EQ(tdService, first.DataType);
    EXPECT_EQ(tdService, second.DataType);
    EXPECT_EQ(first.Stamp, second.Stamp);
    // The stamp comes as the hex digits of the double's bits, so no rounding in print can blur it.
    // memcpy turns the bits back into a double without breaking the aliasing rules.
    uint64_t bits = std::stoull(first.Stamp, nullptr, 16);
    double stamp;
    std::memcpy(&stamp, &bits, sizeof stamp);
    // TDateTime counts days, so 1.0 / 86400 is one second of leeway on either side.
    EXPECT_GE(stamp, before - 1.0 / 86400);
    EXPECT_LE(stamp, Now() + 1.0 / 86400);
}

TEST_F(SQLMonitorTest, ExistingBlockKeepsItsCountsWithNegativeOnesAsZero)
{
    SetCount(MonitorBlock::ConnectWanted, 5);  // the monitor program creates the channel
    SetCount(MonitorBlock::MonitorCount, -3);
    SetCount(MonitorBlock::ReaderCount, -2);
    // The first call to the hook comes after the counts are set, so it opens a block that already
    // exists and has to put it in order.
    TQORSQLMonitorHook* hook = SQLMonitorHook();
    ASSERT_TRUE(hook->ChannelOpen());
    EXPECT_EQ(0, MonitorCount());
    auto block = OpenBlock();
    EXPECT_EQ(5, ReadMonitorCount(block->Data(), MonitorBlock::ConnectWanted));
    // Read from the block itself, since MonitorCount() answering 0 would not show whether the
    // stored value was changed.
    EXPECT_EQ(0, std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(block->Data() + MonitorBlock::MonitorCount)).load());
    EXPECT_EQ(0, std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(block->Data() + MonitorBlock::ReaderCount)).load());
}

TEST_F(SQLMonitorTest, MonitorThatNeverAnswersIsCountedOutAndLaterTextsAreDropped)
{
    // This monitor reports the chunk it takes but does not answer the writer.
    TMonitorProcess& silent = StartMonitor({"silent", "-", "take"});
    ASSERT_TRUE(SQLMonitorHook()->IsMonitoring());
    // Five chunks; the monitor is counted out during the first, the rest are not waited for.
    SQLMonitorHook()->SendTraceText(std::string(9000, 'z'), tdService);
    EXPECT_TRUE(silent.NextChunk().DataType == tdService);
    // Only the writer can lower the count here, as the monitor is still running and has not
    // detached.
    EXPECT_TRUE(Eventually([] { return MonitorCount() == 0; }));
    SQLMonitorHook()->SendTraceText("later", tdService);  // dropped; the writer is told to end
    EXPECT_FALSE(HasMonitorWriterThread());
    EXPECT_TRUE(Eventually([] { return RunningMonitorWriterThreads() == 0; }));
    silent.CloseInput();
    // One of the five chunks was seen, which shows that the writer did not offer the others after
    // the monitor was counted out.
    EXPECT_EQ("seen 1", silent.ReadLine());
}

TEST_F(SQLMonitorTest, MonitorThatAnswersKeepsGettingTextsWhileAnotherHangs)
{
    TMonitorProcess& silent = StartMonitor({"silent", "-"});
    TMonitorProcess& answering = StartMonitor({"answer", "-"});
    for (const char* text : {"one", "two", "three"}) SQLMonitorHook()->SendTraceText(text, tdService);
    EXPECT_NE(nullptr, WaitForMessage(answering, "three"));
    // Two were attached. The arrival of "three" means the writer is past its wait for the silent
    // one, so the count can be read without waiting.
    EXPECT_EQ(1, MonitorCount());  // only the hung one was counted out
    silent.Finish();
}

TEST_F(SQLMonitorTest, CountsTurnedNegativeDuringAHandShakeNeverHoldTheWriter)
{
    const struct {
        const char* Name;
        size_t Offset;
        int Value;
    } cases[] = {
        {"monitor count", MonitorBlock::MonitorCount, -1},
        {"reader count", MonitorBlock::ReaderCount, -5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Received.clear();
        TMonitorProcess& silent = StartMonitor({"silent", "-", "take"});
        // A second view of the channel's events, through which the test watches the writer's
        // progress and resets a signal.
        auto sync = OpenSync();
        SQLMonitorHook()->SendTraceText("first", tdService);
        // SetCount runs a separate process, so the value changes under the waiting writer just as
        // another program would change it.
        SetCount(c.Offset, c.Value);  // while the writer waits for the monitor
        EXPECT_EQ(tdService, silent.NextChunk().DataType);
        // The writer ends the chunk although the count is below 0.
        EXPECT_TRUE(Eventually([&] { return sync->IsSet(meWriteFinishedEvent); }));
        silent.Finish();
        // The writer gave the ready signal itself when it counted the monitor out; the next
        // monitor must not find it standing.
        sync->ResetEvent(meReadEvent);
        TMonitorProcess& answering = StartMonitor({"answer", "-"});
        SQLMonitorHook()->SendTraceText("second", tdService);
        EXPECT_NE(nullptr, WaitForMessage(answering, "second"));
        answering.Finish();
        // The monitor lowers the count while detaching; setting the counts to 0 before that would
        // let it drop below again.
        EXPECT_TRUE(Eventually([] { return MonitorCount() == 0; }));
        // Leaves the next case a clean start, since both cases use the same segments.
        SetCount(MonitorBlock::MonitorCount, 0);
        SetCount(MonitorBlock::ReaderCount, 0);
    }
}

TEST_F(SQLMonitorTest, MutexOfAMonitorThatDiedHoldingItIsTakenOver)
{
    // Finish waits until the process is gone, so the writer is sure to find a mutex whose owner is
    // dead. A robust mutex reports this to the next one who locks it, instead of blocking for
    // good.
    StartMonitor({"hold", "die"}).Finish();
    TMonitorProcess& answering = StartMonitor({"answer", "-"});
    SQLMonitorHook()->SendTraceText("after the holder died", tdService);
    EXPECT_NE(nullptr, WaitForMessage(answering, "after the holder died"));
}

TEST_F(SQLMonitorTest, MonitorGoneAfterSayingItIsReadyIsCountedOut)
{
    // Ready to read (reader count raised, ready signal given), then killed: it never reads.
    StartMonitor({"ready", "-"}).Finish();
    // The dead process did not detach, so it still counts as attached and the first text is queued
    // for it.
    ASSERT_TRUE(SQLMonitorHook()->IsMonitoring());
    SQLMonitorHook()->SendTraceText("first", tdService);
    EXPECT_TRUE(Eventually([] { return MonitorCount() == 0; }));
    SQLMonitorHook()->SendTraceText("later", tdService);  // dropped; the writer is told to end
    EXPECT_TRUE(Eventually([] { return RunningMonitorWriterThreads() == 0; }));
}

TEST_F(SQLMonitorTest, FullQueueDropsItsOldestTextsAndCountsThem)
{
    // The writer takes "t0;" and waits for the mutex, which another program holds.
    TMonitorProcess& holder = StartMonitor({"hold", "wait"});
    // Attached so that texts are queued at all, as without a monitor they are dropped at once.
    TMonitorProcess& monitor = StartMonitor({"answer", "-"});
    SQLMonitorHook()->SendTraceText("t0;", tdService);
    // A running writer and an empty queue mean that "t0;" has been taken. With the writer stuck on
    // the mutex, nothing leaves the queue from its front any more and the counts below are exact.
    ASSERT_TRUE(Eventually([] { return HasMonitorWriterThread() && QueuedMonitorTexts() == 0; }));

    // By count.
    const uint64_t dropped = DroppedMonitorTexts();
    const int extra = 50;
    for (int i = 1; i <= static_cast<int>(MonitorQueueLimit) + extra; ++i)
        SQLMonitorHook()->SendTraceText("t" + std::to_string(i) + ";", tdService);
    EXPECT_EQ(MonitorQueueLimit, QueuedMonitorTexts());
    // With 50 texts above the limit, "t1;" to "t50;" are dropped, the oldest first.
    EXPECT_EQ(dropped + extra, DroppedMonitorTexts());

    // By bytes: the newest texts that fit.
    const std::string big(1024 * 1024, 'b');
    // The 3 is for the number and its "#". Numbers from 10 to 29 have two digits each, so all the
    // messages have the same size.
    const size_t messageBytes = Header().size() + 3 + big.size();
    const size_t fitting = MonitorQueueByteLimit / messageBytes;
    for (int i = 10; i < 30; ++i) SQLMonitorHook()->SendTraceText(std::to_string(i) + "#" + big, tdService);
    EXPECT_EQ(fitting, QueuedMonitorTexts());
    EXPECT_LE(QueuedMonitorTextBytes(), MonitorQueueByteLimit);
    // Dropped by now are the 50 from before, all the small texts still queued and the big ones
    // that did not fit. If 15 fit, 5 of the 20 are gone.
    EXPECT_EQ(dropped + extra + MonitorQueueLimit + 20 - fitting, DroppedMonitorTexts());

    // Once the holder lets go, the monitor gets the text in writing, then the oldest kept.
    holder.Finish();
    ASSERT_NE(nullptr, WaitForMessage(monitor, "t0;"));
    const TMessage* next = WaitForMessage(monitor, "bbbb");
    ASSERT_NE(nullptr, next);
    // Nothing came between "t0;" and the oldest text kept. Its number is 30 less the fitting ones:
    // with 15 kept, the first is 15.
    EXPECT_EQ(2u, Received.size());
    EXPECT_EQ(Header() + std::to_string(30 - fitting) + "#", Received[1].Text.substr(0, Header().size() + 3));
}

TEST_F(SQLMonitorTest, SegmentWithAMutexOfAnotherKindIsNotUsed)
{
    // Made as another build of the library might: the same layout and version, with a robust
    // mutex that is not recursive, and a monitor counted as attached.
    auto block = TSharedMemory::CreateNew(MonitorSharedMemName + FSuffix, MonitorBlock::Size);
    // With a monitor counted, a usable channel would start a writer for the text below, so its
    // absence shows that the mutex was refused.
    std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(block->Data() + MonitorBlock::MonitorCount)).store(1);
    auto memory = TSharedMemory::CreateNew(MonitorSyncName + FSuffix, sizeof(TSharedSyncBlock));
    auto* sync = reinterpret_cast<TSharedSyncBlock*>(memory->Data());
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Sharing between processes and robustness are set as asked for, while the type is left at its
    // default, which is not recursive.
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    ASSERT_EQ(0, pthread_mutex_init(&sync->Mutex, &attributes));
    pthread_mutexattr_destroy(&attributes);
    // The events get their usual starting states, so that the mutex remains the one difference.
    for (int i = 0; i < SharedEventCount; ++i) sync->Signalled[i] = MonitorEventsInitial[i] ? 1 : 0;
    // Stored last and atomically, so whoever sees this version also sees the finished mutex and
    // events.
    std::atomic_ref<uint32_t>(sync->Version).store(SharedSyncVersion);

    TQORSQLMonitorHook* hook = SQLMonitorHook();
    EXPECT_FALSE(hook->ChannelOpen());
    EXPECT_FALSE(hook->Enabled());
    hook->SendTraceText("not written", tdService);
    EXPECT_FALSE(HasMonitorWriterThread());

    // Ending the channel returns (on such a mutex a second take by its owner never would).
    std::atomic<bool> ended{false};
    // Runs on a thread of its own, because a hang in the test's thread could not be noticed.
    std::thread ending([&] {
        SetMonitorNameSuffix(FSuffix);
        ended = true;
    });
    if (!Eventually([&] { return ended.load(); })) {
        ADD_FAILURE() << "ending the channel hangs";
        // Joining would hang as well, and destroying a joinable thread ends the program by
        // terminate, so the process leaves here without running destructors.
        std::_Exit(1);
    }
    ending.join();
}

TEST_F(SQLMonitorTest, HungHolderOfTheMutexDoesNotHoldTheEnd)
{
    TMonitorProcess& holder = StartMonitor({"hold", "wait"});
    StartMonitor({"answer", "-"});
    SQLMonitorHook()->SendTraceText("waits for the mutex", tdService);
    // A writer must exist before the end is tried, otherwise there would be nothing that could
    // hold it.
    ASSERT_TRUE(HasMonitorWriterThread());
    std::atomic<bool> ended{false};
    std::thread ending([&] {
        SetMonitorNameSuffix(FSuffix);  // ends the hook and its writer, as the unit's end does
        ended = true;
    });
    // Kept in a variable so that a failure does not leave the test before the holder is released
    // and the thread joined.
    const bool endedInTime = Eventually([&] { return ended.load(); });
    EXPECT_TRUE(endedInTime);
    holder.Finish();  // lets a writer stuck on the mutex go, so the test can end either way
    ending.join();
}

}  // namespace
