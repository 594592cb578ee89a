#include "cnvProgram.h"

#include <QApplication>

#include <cstdio>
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
    const size_t slash = Value.rfind('/');
    if (slash == std::string::npos) return;
    const std::string host = Value.substr(0, slash);
    const std::string port = Value.substr(slash + 1);
    if (host.empty()) throw EConvertError("--server: no host before the port in '" + Value + "'");
    if (!IsDigits(port) || port.size() > 5 || std::stoi(port) < 1 || std::stoi(port) > 65535)
        throw EConvertError("--server: '" + port + "' is not a port number (1 to 65535)");
}
}  // namespace

TProgramOptions ParseProgramOptions(const std::vector<std::string>& Args)
{
    static const std::string kServerIs = "--server=";
    TProgramOptions options;
    for (size_t i = 0; i < Args.size(); ++i) {
        const std::string& arg = Args[i];
        std::string value;
        if (IsHelp(arg)) {
            options.Help = true;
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
        options.Server = Utf8ToAnsi(value);
    }
    return options;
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
           "Qt's own options (for example -platform offscreen) are accepted as well.\n";
}

int ProgramMain(int argc, char** argv)
{
    const char* slash = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
    const std::string programName = argc > 0 ? (slash ? slash + 1 : argv[0]) : "convtamskvorn";
    // Help needs no display, so it comes before Qt starts.
    for (int i = 1; i < argc; ++i)
        if (IsHelp(argv[i])) {
            std::fputs(ProgramUsage(programName).c_str(), stdout);
            return 0;
        }

    // The library's process-wide state stands before any window does and is ended after it.
    DatabaseList();
    QApplication app(argc, argv);  // takes Qt's own options out of argc and argv
    TProgramOptions options;
    try {
        options = ParseProgramOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", programName.c_str(), e.Message().c_str(),
                     programName.c_str());
        return 2;
    }

    SetApplicationTitle(ConvMainTexts::Title);
    TConvApplication application;
    int exitCode = 1;
    RunHandler([&] {
        TObjectPtr<TConvMainFM> form(TConvMainFM::Create(nullptr));
        form->SetServerPart(options.Server);
        TConvMainWindow window(*form);
        application.SetIdleHandler([&window] { return window.Idle(); });
        window.show();
        exitCode = QApplication::exec();
        application.SetIdleHandler(nullptr);
    });
    return exitCode;
}
