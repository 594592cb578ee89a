// The program's entry: its command line, and a whole start and end of the program (offscreen).
#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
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
        // No option and an empty value are different results: without --server this stays nullopt,
        // while --server= or an empty next argument gives an empty string.
        std::optional<std::string> Server;
        bool Help;
    };
    // The arguments come without the program's name. Both spellings of --server are covered, and a
    // repeated one replaces the former: "a" and then "b/1" gives "b/1".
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
        // Qt's own options are passed over, with their values.
        {{"-platform", "offscreen", "--server", "a"}, "a", false},
        {{"--style=fusion", "-reverse", "-geometry", "10x10", "--server=b"}, "b", false},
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
    // The whole message is compared, so rewording one breaks its row. The part after the slash is
    // checked even when it is empty: "host/" is refused, not read as "host". The port rows stand
    // just outside the range, 0 and 65536.
    const TCase cases[] = {
        {{"--server"}, "--server needs a value: --server HOST[/PORT]"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"localhost"}, "unknown option 'localhost'"},
        {{"--server=host/"}, "--server: '' is not a port number (1 to 65535)"},
        {{"--server=host/0"}, "--server: '0' is not a port number (1 to 65535)"},
        {{"--server=host/65536"}, "--server: '65536' is not a port number (1 to 65535)"},
        {{"--server=host/30x"}, "--server: '30x' is not a port number (1 to 65535)"},
        {{"--server=/3050"}, "--server: no host before the port in '/3050'"},
        {{"-bogus"}, "unknown option '-bogus'"},
        {{"-platform"}, "Qt's option -platform needs a value"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(c.Message, MessageOf<EConvertError>([&] { ParseProgramOptions(c.Args); }))
            << testing::PrintToString(c.Args);
    }
}

// The platform Qt would use, and the display it needs.
TEST(ProgramOptions, DisplayIsLookedForAsThePlatformNeedsIt)
{
    struct TCase {
        std::vector<std::string> Args;
        std::map<std::string, std::string> Env;
        bool Available;
    };
    // Each platform asks for its own variable: xcb is not helped by WAYLAND_DISPLAY, nor wayland
    // by DISPLAY. In a list such as "wayland;xcb" one usable entry is enough. The command line
    // wins over the environment, so -platform xcb with QT_QPA_PLATFORM=offscreen still needs a
    // display. Text after a colon does not keep minimal from being recognised.
    const TCase cases[] = {
        {{}, {}, false},
        {{}, {{"DISPLAY", ":0"}}, true},
        {{}, {{"WAYLAND_DISPLAY", "wayland-0"}}, true},
        {{}, {{"QT_QPA_PLATFORM", "offscreen"}}, true},
        {{}, {{"QT_QPA_PLATFORM", "xcb"}}, false},
        {{}, {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false},
        {{}, {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":0"}}, true},
        {{}, {{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":0"}}, false},
        {{"-platform", "offscreen"}, {}, true},
        {{"-platform", "xcb"}, {{"QT_QPA_PLATFORM", "offscreen"}}, false},
        {{"--platform=minimal:fontengine=freetype"}, {}, true},
    };
    for (const TCase& c : cases) {
        const TProgramOptions options = ParseProgramOptions(c.Args);
        // The environment is handed in as a function, so the rows never touch the real one. A name
        // missing from the map reads as an empty string.
        const auto getEnv = [&c](const char* Name) {
            const auto found = c.Env.find(Name);
            return found == c.Env.end() ? std::string() : found->second;
        };
        EXPECT_EQ(c.Available, DisplayAvailable(options, getEnv))
            << testing::PrintToString(c.Args) << " " << testing::PrintToString(c.Env);
    }
}

// Sets an environment variable for the test's lifetime (none: unset), then puts it back.
class TEnvironment {
public:
    void Set(const char* Name, const char* Value)
    {
        const char* former = std::getenv(Name);
        // The former value is copied into a string before the change, because the pointer from
        // getenv may not survive a later setenv or unsetenv.
        FFormer.emplace_back(Name, former ? std::optional<std::string>(former) : std::nullopt);
        if (Value)
            setenv(Name, Value, 1);
        else
            unsetenv(Name);
    }
    ~TEnvironment()
    {
        // Undone from the last change to the first, so that a name set twice ends with its oldest
        // value: after "x", then "1", then "2", the saved values are "x" and "1", put back as "1"
        // and then "x".
        for (auto it = FFormer.rbegin(); it != FFormer.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    // In the order of the Set calls; nullopt marks a variable that did not exist, which is not the
    // same as an empty one.
    std::vector<std::pair<std::string, std::optional<std::string>>> FFormer;
};

// Without a display the program says so in one line and ends before Qt starts (Qt would abort);
// a bad option is told as such without a display too.
TEST(ProgramMain, WithoutADisplayOneLineSaysSo)
{
    TEnvironment environment;
    // All three go, since a platform or a display inherited from the shell running the tests would
    // let the program get further.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) environment.Set(name, nullptr);
    char name[] = "convtamskvorn";
    // As in a real argv, the strings are writable arrays and a null pointer follows the last one.
    char* args[] = {name, nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(1, ProgramMain(1, args));
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_EQ("convtamskvorn: no display: the window needs a desktop (DISPLAY or WAYLAND_DISPLAY set), or "
              "QT_QPA_PLATFORM=offscreen for a window nobody sees\n",
              error);
    // Null means that no application object exists after the call.
    EXPECT_EQ(nullptr, QCoreApplication::instance());

    char bogus[] = "--bogus";
    char* bogusArgs[] = {name, bogus, nullptr};
    testing::internal::CaptureStderr();
    // There is still no display here, so code 2 rather than 1 shows that the options are judged
    // before the display is looked for.
    EXPECT_EQ(2, ProgramMain(2, bogusArgs));
    EXPECT_EQ("convtamskvorn: unknown option '--bogus'\nTry 'convtamskvorn --help'.\n",
              testing::internal::GetCapturedStderr());
}

TEST(ProgramMain, HelpAndBadOptionsEndBeforeAnyWindow)
{
    // A full path, to check that the messages name the program without its directory.
    char name[] = "/usr/bin/convtamskvorn";
    char help[] = "--help";
    char* helpArgs[] = {name, help, nullptr};
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, ProgramMain(2, helpArgs));
    const std::string usage = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, usage.find("Usage: convtamskvorn [--server HOST[/PORT]]\n")) << usage;
    EXPECT_NE(std::string::npos, usage.find("(--server=) uses the paths alone")) << usage;

    // The last argument 0 keeps a platform that is already set; offscreen is only the default. It
    // is not undone when the test ends.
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
    // The call below fills these locals by reference; they outlive it, because ProgramMain returns
    // before the test does.
    int windows = 0;
    // The program's own loop runs inside Qt's: a call queued before the start runs once it does.
    TEventLoop::Current().Post([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* window = dynamic_cast<TConvMainWindow*>(widget);
            if (!window || !window->isVisible()) continue;
            ++windows;
            seenTitle = window->windowTitle().toStdString();
            seenServer = window->Form().ServerPart();
            // Closing the window is what lets ProgramMain return; without it the test would wait
            // in the event loop.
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
    // Expected as single bytes written as escapes, unlike the window title above, which
    // toStdString() gives in UTF-8.
    EXPECT_EQ("\xCA\xEE\xED\xE2\xE5\xF0\xF2\xEE\xF0 Morvek-Tamsk \xE2 Morvek-Vorn", ApplicationTitle());
}
