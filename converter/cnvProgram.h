// The program's entry: its command line, and the start and end of the converter.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// What the command line asks for.
struct TProgramOptions {
    // --server HOST[/PORT]: the server part of both connection strings; none: the computer's name.
    std::optional<std::string> Server;
    bool Help = false;
    // The value of Qt's own -platform option, when given.
    std::optional<std::string> Platform;
};

// Reads the program's arguments (without the program's name), before Qt starts. Qt's own options
// (-platform NAME, -style NAME, -reverse, ... with one dash or two, a value after a blank or "=")
// are passed over and left for Qt. Raises EConvertError with a message for an unknown option, a
// missing value or a bad port.
TProgramOptions ParseProgramOptions(const std::vector<std::string>& Args);

// Whether the window can be shown: the platform Qt will use (Options.Platform, else
// QT_QPA_PLATFORM, else the desktop's) finds its display. xcb needs DISPLAY, wayland
// WAYLAND_DISPLAY, the default either; other platforms (offscreen, vnc, ...) need none. With a
// list of platforms ("wayland;xcb") one that finds its display is enough. GetEnv answers an
// environment variable, empty when unset.
bool DisplayAvailable(const TProgramOptions& Options, const std::function<std::string(const char*)>& GetEnv);

// The text --help prints (UTF-8).
std::string ProgramUsage(const std::string& ProgramName);

// Starts the program: the options, the title, Qt's translations for the system's language, the
// main window from its stored form, the message loop until the window closes, then an orderly
// end. Answers the program's exit code: 0; 2 for a bad command line; 1 without a display (one
// line on the error output says so; nothing of Qt has started).
int ProgramMain(int argc, char** argv);
