// The program's entry: its command line, and a whole start and end of the program (offscreen).
#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "TestHelpers.h"
#include "cnvMainWindow.h"
#include "cnvProgram.h"

TEST(ProgramOptions, ServerAndHelp)
{
    struct TCase {
        std::vector<std::string> Args;
        std::optional<std::string> Server;
        bool Help;
    };
    const TCase cases[] = {
        {{}, std::nullopt, false},
        {{"--server", "localhost/3111"}, "localhost/3111", false},
        {{"--server=db.example"}, "db.example", false},
        {{"--server=10.0.0.7/3050"}, "10.0.0.7/3050", false},
        {{"--server="}, "", false},
        {{"--server", ""}, "", false},
        {{"--server", "a", "--server", "b/1"}, "b/1", false},
        {{"--help"}, std::nullopt, true},
        {{"-h", "--server=x"}, "x", true},
    };
    for (const TCase& c : cases) {
        const TProgramOptions options = ParseProgramOptions(c.Args);
        EXPECT_EQ(c.Server, options.Server) << testing::PrintToString(c.Args);
        EXPECT_EQ(c.Help, options.Help) << testing::PrintToString(c.Args);
    }
}

TEST(ProgramOptions, BadCommandLinesAreRefusedWithTheReason)
{
    struct TCase {
        std::vector<std::string> Args;
        std::string Message;
    };
    const TCase cases[] = {
        {{"--server"}, "--server needs a value: --server HOST[/PORT]"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"localhost"}, "unknown option 'localhost'"},
        {{"--server=host/"}, "--server: '' is not a port number (1 to 65535)"},
        {{"--server=host/0"}, "--server: '0' is not a port number (1 to 65535)"},
        {{"--server=host/65536"}, "--server: '65536' is not a port number (1 to 65535)"},
        {{"--server=host/30x"}, "--server: '30x' is not a port number (1 to 65535)"},
        {{"--server=/3050"}, "--server: no host before the port in '/3050'"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(c.Message, MessageOf<EConvertError>([&] { ParseProgramOptions(c.Args); }))
            << testing::PrintToString(c.Args);
    }
}

TEST(ProgramMain, HelpAndBadOptionsEndBeforeAnyWindow)
{
    char name[] = "/usr/bin/convtamskvorn";
    char help[] = "--help";
    char* helpArgs[] = {name, help, nullptr};
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, ProgramMain(2, helpArgs));
    const std::string usage = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, usage.find("Usage: convtamskvorn [--server HOST[/PORT]]\n")) << usage;
    EXPECT_NE(std::string::npos, usage.find("(--server=) uses the paths alone")) << usage;

    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    char bogus[] = "--bogus";
    char* bogusArgs[] = {name, bogus, nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(2, ProgramMain(2, bogusArgs));
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, error.find("convtamskvorn: unknown option '--bogus'\nTry 'convtamskvorn --help'."))
        << error;
}

// The whole program: it shows its one window with the server part from the command line, runs
// until the window closes and ends with exit code 0.
TEST(ProgramMain, ShowsTheWindowAndEndsWhenItCloses)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::string seenTitle;
    std::string seenServer;
    int windows = 0;
    // The program's own loop runs inside Qt's: a call queued before the start runs once it does.
    TEventLoop::Current().Post([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* window = dynamic_cast<TConvMainWindow*>(widget);
            if (!window || !window->isVisible()) continue;
            ++windows;
            seenTitle = window->windowTitle().toStdString();
            seenServer = window->Form().ServerPart();
            window->close();
        }
    });
    char name[] = "convtamskvorn";
    char server[] = "--server";
    char value[] = "localhost/3111";
    char* args[] = {name, server, value, nullptr};
    EXPECT_EQ(0, ProgramMain(3, args));
    EXPECT_EQ(1, windows);
    EXPECT_EQ("БД Morvek-Tamsk --> БД Morvek-Vorn", seenTitle);
    EXPECT_EQ("localhost/3111", seenServer);
    EXPECT_EQ("\xCA\xEE\xED\xE2\xE5\xF0\xF2\xEE\xF0 Morvek-Tamsk \xE2 Morvek-Vorn", ApplicationTitle());
}
