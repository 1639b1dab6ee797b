// Starting the application object only where a display (or a chosen Qt platform) is there.
#include "Display.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>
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
// Where the standard error stream really goes while the application is created (see
// TErrorStreamHold).
int realErrorStream = STDERR_FILENO;

// What is written to the standard error stream while Qt starts its platform, by the
// libraries of the platform themselves past Qt's messages (libwayland's "error:
// XDG_RUNTIME_DIR is invalid or not set in the environment."): held in an unnamed file, shown
// once Qt has started, dropped when Qt gives up, so that the program's one line is all a
// user then sees. Without a file to hold it in, nothing is held.
class TErrorStreamHold {
public:
    TErrorStreamHold() {
        std::fflush(stderr);
        FFile = std::tmpfile();
        if (FFile == nullptr) return;
        FSaved = ::dup(STDERR_FILENO);
        if (FSaved < 0 || ::dup2(::fileno(FFile), STDERR_FILENO) < 0) {
            if (FSaved >= 0) ::close(FSaved);
            FSaved = -1;
            std::fclose(FFile);
            FFile = nullptr;
            return;
        }
        realErrorStream = FSaved;
    }
    // Qt started: what was held goes where it was written to.
    ~TErrorStreamHold() {
        if (FFile == nullptr) return;
        std::fflush(stderr);
        ::dup2(FSaved, STDERR_FILENO);
        ::close(FSaved);
        realErrorStream = STDERR_FILENO;
        std::rewind(FFile);
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, FFile)) > 0;)
            std::fwrite(buffer, 1, n, stderr);
        std::fflush(stderr);
        std::fclose(FFile);
    }
    TErrorStreamHold(const TErrorStreamHold&) = delete;
    TErrorStreamHold& operator=(const TErrorStreamHold&) = delete;

private:
    std::FILE* FFile = nullptr;
    int FSaved = -1;
};

// Called by Qt on the thread that logs (the main thread, or one Qt starts for its platform),
// while the application object is created. Qt's fatal message there means it could not
// start its platform; it would abort right after this handler returns.
void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        // Past what the platform wrote to the stream meanwhile, which is dropped.
        const std::string line = failureLine + "\n";
        for (size_t done = 0; done < line.size();) {
            const ssize_t n = ::write(realErrorStream, line.data() + done, line.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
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
    std::unique_ptr<QApplication> app;
    {
        const TErrorStreamHold hold;
        app = std::make_unique<QApplication>(argc, argv);
    }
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
