// Starting the application object only where a display (or a chosen Qt platform) is there.
#include "Display.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr const char* kProgram = "velorin";

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The platform given as "-platform NAME" (Qt also takes "--platform"); empty when none.
std::string platformArgument(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return argv[i + 1];
    return "";
}

std::string chosenPlatform(int argc, char** argv) {
    const std::string given = platformArgument(argc, argv);
    return given.empty() ? variable("QT_QPA_PLATFORM") : given;
}

// One message Qt logged while the application object was being created.
struct HeldMessage {
    QtMsgType type;
    std::string file, function, category;
    int line;
    QString text;
};

std::mutex heldLock;
std::vector<HeldMessage> held;
std::string failureLine; // printed if Qt gives up; set before the application is created

// Called by Qt on the thread that logs (the main thread, or one Qt starts for its platform),
// while the application object is created. Qt's fatal message there means it could not
// start its platform; it would abort right after this handler returns.
void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", failureLine.c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    std::lock_guard guard(heldLock);
    held.push_back({type, context.file ? context.file : "",
                    context.function ? context.function : "",
                    context.category ? context.category : "", context.line, text});
}

} // namespace

std::string MissingDisplay(int argc, char** argv) {
    if (!chosenPlatform(argc, argv).empty()) return "";
    if (!variable("DISPLAY").empty() || !variable("WAYLAND_DISPLAY").empty()) return "";
    return std::string(kProgram) + ": no display is available (DISPLAY or WAYLAND_DISPLAY unset)";
}

std::unique_ptr<QApplication> CreateApplication(int& argc, char** argv) {
    const std::string platform = chosenPlatform(argc, argv);
    if (!platform.empty()) {
        failureLine =
            std::string(kProgram) + ": the Qt platform \"" + platform + "\" could not be started";
    } else {
        std::string displays;
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
            const std::string value = variable(name);
            if (value.empty()) continue;
            displays += (displays.empty() ? "" : ", ") + std::string(name) + "=" + value;
        }
        failureLine = std::string(kProgram) + ": cannot connect to the display (" + displays + ")";
    }
    const QtMessageHandler previous = qInstallMessageHandler(holdMessage);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    // Qt started: what it said on the way goes where it would have gone.
    std::lock_guard guard(heldLock);
    for (const HeldMessage& m : held) {
        const QMessageLogContext context(m.file.empty() ? nullptr : m.file.c_str(), m.line,
                                         m.function.empty() ? nullptr : m.function.c_str(),
                                         m.category.empty() ? nullptr : m.category.c_str());
        if (previous != nullptr)
            previous(m.type, context, m.text);
        else
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(m.type, context, m.text)));
    }
    held.clear();
    return app;
}
