// velorin's own options, --help and --version: read before a display is needed, so that both
// answer on a terminal without one and open no window, and a wrong one is refused as a usage
// error whether there is a display or not.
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

// Reads arguments (the program's name first), before the application object exists and a
// display is needed: Qt's own options (-platform NAME, -style NAME, ..., with one dash or two)
// are taken with their values and left to Qt; any other option, a value given to --help or
// --version, or an argument is refused. settingsPath is the settings file the help names.
TCommandLine ReadCommandLine(const QStringList& arguments, const std::string& settingsPath);

// argv as Qt reads it, for the call before the application object exists.
QStringList ArgumentsOf(int argc, char** argv);
