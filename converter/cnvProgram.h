// The program's entry: its command line, and the start and end of the converter.
#pragma once

#include <optional>
#include <string>
#include <vector>

// What the command line asks for.
struct TProgramOptions {
    // --server HOST[/PORT]: the server part of both connection strings; none: the computer's name.
    std::optional<std::string> Server;
    bool Help = false;
};

// Reads the program's arguments (without the program's name and without the options Qt took).
// Raises EConvertError with a message for an unknown option, a missing value or a bad port.
TProgramOptions ParseProgramOptions(const std::vector<std::string>& Args);

// The text --help prints (UTF-8).
std::string ProgramUsage(const std::string& ProgramName);

// Starts the program: the title, the main window from its stored form, the message loop until
// the window closes, then an orderly end. Answers the program's exit code: 0, or 2 for a bad
// command line.
int ProgramMain(int argc, char** argv);
