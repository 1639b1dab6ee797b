// Velorin's entry point: its options, the application object, its title, the window, the
// message loop.
#include "Display.h"
#include "app/CommandLine.h"
#include "app/SettingsPath.h"
#include "forms/Application.h"
#include "window/Unit1.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <exception>

namespace {

// Prints what the command line asked for; the exit code, or -1 to go on and open the window.
int answer(const TCommandLine& line) {
    switch (line.action) {
    case TCommandLineAction::Run:
        return -1;
    case TCommandLineAction::Help:
    case TCommandLineAction::Version:
        std::fputs(line.text.c_str(), stdout);
        return 0;
    case TCommandLineAction::Refuse:
        std::fputs(line.text.c_str(), stderr);
        return kUsageExitCode;
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    // Who the program is, for the desktop: Wayland finds the window's icon and the menu entry
    // through the desktop file name.
    QCoreApplication::setApplicationName("velorin");
    QCoreApplication::setApplicationVersion(VELORIN_VERSION);
    QCoreApplication::setOrganizationName("Velorin");
    QCoreApplication::setOrganizationDomain("velorin.org");
    QGuiApplication::setDesktopFileName("org.velorin.Velorin");

    // Decided once: everything after uses this file.
    const TSettingsLocation settings =
        ChooseSettingsLocation(RunningExecutablePath(argv[0]), CurrentSettingsEnvironment());
    // The options need no display: --help and --version answer, and a wrong option is refused,
    // before it is looked for.
    if (const int code = answer(ReadCommandLine(ArgumentsOf(argc, argv), settings.path)); code >= 0)
        return code;
    if (const std::string missing = MissingDisplay(argc, argv); !missing.empty()) {
        std::fprintf(stderr, "%s\n", missing.c_str());
        return 1;
    }
    const auto app = CreateApplication(argc, argv);
    QApplication::setWindowIcon(QIcon::fromTheme("org.velorin.Velorin"));
    Application->SetTitle("Quarnel");
    if (const std::string problem = CreateSettingsFolder(settings); !problem.empty())
        std::fprintf(stderr, "velorin: %s\n", problem.c_str()); // each change then says it too
    try {
        TfMidi fMidi(settings.path);
        fMidi.show();
        return app->exec();
    } catch (const std::exception& e) {
        Application->ShowException(e.what());
    } catch (...) {
        Application->ShowException("Unknown exception");
    }
    return 0;
}
