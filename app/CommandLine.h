// velorin's own options, --help and --version: read before a display is needed, so that both
// answer on a terminal without one and open no window.
#pragma once

#include <QStringList>

#include <string>

enum class TCommandLineAction {
    Run,     // open the window
    Help,    // print text on stdout, exit 0
    Version, // print text on stdout, exit 0
    Refuse,  // print text on stderr, exit 2
};

struct TCommandLine {
    TCommandLineAction action = TCommandLineAction::Run;
    std::string text; // what to print, whole lines
};

// The usage error's exit code, as velorin-cli's.
constexpr int kUsageExitCode = 2;

// Reads arguments (the program's name first). Before the application object exists Qt's own
// options (-platform NAME, ...) are still there: lenient then ignores what it does not know.
// Once Qt has taken its own, a call without lenient refuses an unknown option or an argument.
// settingsPath is the settings file the help names.
TCommandLine ReadCommandLine(const QStringList& arguments, const std::string& settingsPath,
                             bool lenient);

// argv as Qt reads it, for the call before the application object exists.
QStringList ArgumentsOf(int argc, char** argv);
