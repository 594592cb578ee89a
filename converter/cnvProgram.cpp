/*
 * Turns the command line into options, decides whether a window can be shown, and then builds and
 * runs the converter's window. ProgramMain drives this in a fixed order: a scan for help,
 * ParseProgramOptions, DisplayAvailable, and only then the QApplication and the form, so the early
 * exits need nothing of Qt. The parser and the display check work on what they are passed, an
 * argument list and a GetEnv function. Qt's options are read twice: here to step over them and
 * learn the platform, later by QApplication from the unchanged argv.
 */
#include "cnvProgram.h"

#include <QApplication>
#include <QLocale>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CodePage.h"
#include "Exceptions.h"
#include "QORDatabase.h"
#include "cnvMainVorn_FM.h"
#include "cnvMainWindow.h"

namespace {
bool IsHelp(const std::string& Arg) { return Arg == "--help" || Arg == "-h"; }

bool IsDigits(const std::string& Text)
{
    return !Text.empty() && Text.find_first_not_of("0123456789") == std::string::npos;
}

// HOST or HOST/PORT with a port of 1 to 65535; the empty text (a path alone) passes too.
void CheckServerValue(const std::string& Value)
{
    // The last slash splits the text, so "a/b/3050" gives host "a/b" and port "3050". Text without
    // a slash is taken whole as the host.
    const size_t slash = Value.rfind('/');
    if (slash == std::string::npos) return;
    const std::string host = Value.substr(0, slash);
    const std::string port = Value.substr(slash + 1);
    if (host.empty()) throw EConvertError("--server: no host before the port in '" + Value + "'");
    // The order keeps std::stoi from failing: it sees one to five digits only. "HOST/" fails as
    // empty, "99999" reaches the range test and fails there, and "003050" is refused for its
    // length although its value is in range.
    if (!IsDigits(port) || port.size() > 5 || std::stoi(port) < 1 || std::stoi(port) > 65535)
        throw EConvertError("--server: '" + port + "' is not a port number (1 to 65535)");
}

// The options QApplication takes out of the command line itself, and whether a value follows.
struct TQtOption {
    const char* Name;
    bool HasValue;
};
// Names stand without dashes, as QtOptionOf compares them. HasValue decides whether the parser
// also consumes the next argument, so a wrong flag would make it misread everything after that
// option.
const TQtOption QtOptions[] = {
    {"platform", true}, {"platformpluginpath", true}, {"platformtheme", true}, {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true}, {"qwindowtitle", true}, {"session", true},
    {"display", true}, {"geometry", true}, {"title", true}, {"icon", true},
    {"style", true}, {"stylesheet", true}, {"reverse", false}, {"widgetcount", false},
    {"nograb", false}, {"dograb", false}, {"testability", false}, {"qmljsdebugger", false},
};

// The Qt option Arg names ("-name", "--name", either with "=value"), or none.
const TQtOption* QtOptionOf(const std::string& Arg, std::string& Name, std::optional<std::string>& InlineValue)
{
    if (Arg.size() < 2 || Arg[0] != '-') return nullptr;
    std::string name = Arg.substr(Arg.compare(0, 2, "--") == 0 ? 2 : 1);
    const size_t equals = name.find('=');
    InlineValue.reset();
    // The first "=" splits: "--platform=xcb" gives "platform" and "xcb", and "-platform=" gives an
    // empty value that still counts as given. InlineValue is filled before the table is searched,
    // so it means something only when an option is answered.
    if (equals != std::string::npos) {
        InlineValue = name.substr(equals + 1);
        name.resize(equals);
    }
    for (const TQtOption& option : QtOptions)
        if (name == option.Name) {
            Name = name;
            return &option;
        }
    return nullptr;
}

// The platform names a -platform value or QT_QPA_PLATFORM lists ("wayland;xcb"), each without
// its options ("offscreen:fontengine=freetype").
std::vector<std::string> PlatformNames(const std::string& Value)
{
    std::vector<std::string> names;
    size_t start = 0;
    // With "<=" the empty text yields one empty name, which DisplayAvailable reads as the default
    // platform. For "wayland;xcb" (size 11) start goes 0, 8, 12, and the loop ends after two
    // names.
    while (start <= Value.size()) {
        const size_t end = std::min(Value.find(';', start), Value.size());
        const std::string entry = Value.substr(start, end - start);
        names.push_back(entry.substr(0, entry.find(':')));
        start = end + 1;
    }
    return names;
}
}  // namespace

TProgramOptions ParseProgramOptions(const std::vector<std::string>& Args)
{
    static const std::string kServerIs = "--server=";
    TProgramOptions options;
    // The index moves on inside the loop when an option takes the next argument as its value. A
    // repeated option overrides the earlier one.
    for (size_t i = 0; i < Args.size(); ++i) {
        const std::string& arg = Args[i];
        std::string value;
        if (IsHelp(arg)) {
            options.Help = true;
            continue;
        }
        std::string qtName;
        std::optional<std::string> qtValue;
        if (const TQtOption* qt = QtOptionOf(arg, qtName, qtValue)) {
            if (qt->HasValue && !qtValue) {
                if (i + 1 >= Args.size()) throw EConvertError("Qt's option -" + qtName + " needs a value");
                qtValue = Args[++i];
            }
            if (qtName == "platform") options.Platform = qtValue;
            continue;
        }
        if (arg == "--server") {
            if (i + 1 >= Args.size()) throw EConvertError("--server needs a value: --server HOST[/PORT]");
            value = Args[++i];
        } else if (arg.compare(0, kServerIs.size(), kServerIs) == 0) {
            value = arg.substr(kServerIs.size());
        } else {
            throw EConvertError("unknown option '" + arg + "'");
        }
        CheckServerValue(value);
        // Set even for an empty value, which keeps "--server=" (paths alone) distinct from no
        // option at all. Conversion comes after the check, so error messages quote the argument as
        // it was typed.
        options.Server = Utf8ToAnsi(value);
    }
    return options;
}

bool DisplayAvailable(const TProgramOptions& Options, const std::function<std::string(const char*)>& GetEnv)
{
    const bool x11 = !GetEnv("DISPLAY").empty();
    const bool wayland = !GetEnv("WAYLAND_DISPLAY").empty();
    // A -platform value replaces the environment variable entirely; the two lists are not merged.
    const std::string platforms = Options.Platform ? *Options.Platform : GetEnv("QT_QPA_PLATFORM");
    for (const std::string& name : PlatformNames(platforms)) {
        // An entry without its display does not end the search: for "wayland;xcb" with only
        // DISPLAY set, the first entry fails and the second answers true.
        if (name.empty()) {
            if (x11 || wayland) return true;
        } else if (name == "xcb") {
            if (x11) return true;
        } else if (name.compare(0, 7, "wayland") == 0) {
            // The prefix test also covers longer names such as "wayland-egl".
            if (wayland) return true;
        } else {
            return true;  // offscreen, minimal, vnc, eglfs, linuxfb: no desktop needed
        }
    }
    return false;
}

std::string ProgramUsage(const std::string& ProgramName)
{
    return "Usage: " + ProgramName +
           " [--server HOST[/PORT]]\n"
           "Moves the data of a Tamsk database into an existing Vorn database (a window program).\n"
           "\n"
           "  --server HOST[/PORT]  the Firebird server both databases are reached on: each\n"
           "                        connection string is HOST[/PORT]:PATH. By default HOST is this\n"
           "                        computer's name (on Debian it may resolve to 127.0.1.1, which a\n"
           "                        server bound to 127.0.0.1 refuses: then give --server localhost).\n"
           "                        An empty value (--server=) uses the paths alone, for databases\n"
           "                        the client library opens directly.\n"
           "  -h, --help            show this text and end.\n"
           "\n"
           "Qt's own options (for example -platform offscreen) are accepted as well. The window\n"
           "needs a desktop; without one, set QT_QPA_PLATFORM=offscreen.\n";
}

int ProgramMain(int argc, char** argv)
{
    const char* slash = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
    const std::string programName = argc > 0 ? (slash ? slash + 1 : argv[0]) : "convtamskvorn";
    // Help, the options and the display are settled before Qt starts: Qt ends the program at once
    // when it finds no display.
    for (int i = 1; i < argc; ++i)
        if (IsHelp(argv[i])) {
            // Help anywhere on the line wins over a bad option, because this scan ends before
            // parsing starts.
            std::fputs(ProgramUsage(programName).c_str(), stdout);
            return 0;
        }
    TProgramOptions options;
    try {
        options = ParseProgramOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", programName.c_str(), e.Message().c_str(),
                     programName.c_str());
        return 2;
    }
    const auto getEnv = [](const char* Name) {
        // getenv answers null for an unset variable, from which a std::string must not be built.
        const char* value = std::getenv(Name);
        return std::string(value ? value : "");
    };
    if (!DisplayAvailable(options, getEnv)) {
        std::fprintf(stderr,
                     "%s: no display: the window needs a desktop (DISPLAY or WAYLAND_DISPLAY set), or "
                     "QT_QPA_PLATFORM=offscreen for a window nobody sees\n",
                     programName.c_str());
        return 1;
    }

    // The library's process-wide state stands before any window does and is ended after it.
    DatabaseList();
    QApplication app(argc, argv);  // takes Qt's own options out of argc and argv
    InstallQtTranslations(QLocale::system());

    // Set before the form is built, so that an error box raised from there on carries the title.
    SetApplicationTitle(ConvMainTexts::Title);
    // Declared after app, so it is destroyed first, while the QApplication still exists.
    TConvApplication application;
    // Stays 1 when building the form or the window raises: RunHandler shows the failure and exec
    // is never reached.
    int exitCode = 1;
    RunHandler([&] {
        // Declared before the window, which keeps a reference to the form and so must be destroyed
        // first.
        TObjectPtr<TConvMainFM> form(TConvMainFM::Create(nullptr));
        // Comes before the window, whose constructor already runs the form's FormCreate.
        form->SetServerPart(options.Server);
        TConvMainWindow window(*form);
        application.SetIdleHandler([&window] { return window.Idle(); });
        window.show();
        exitCode = QApplication::exec();
        // application outlives window, and the handler holds a reference to it; left in place, a
        // later call would reach a destroyed window.
        application.SetIdleHandler(nullptr);
    });
    return exitCode;
}
