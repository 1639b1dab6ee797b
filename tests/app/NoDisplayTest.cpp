// The real program started without a usable display: one line on stderr and exit code 1,
// not Qt's abort; a platform the user chose (offscreen) is honoured; --help and --version
// answer without one, and a wrong option is refused (exit code 2) before one is looked for.
#include "JackServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The environment variables the test sets; null means unset. Every variable the outcome
// depends on is set or unset here, whatever the test's own environment holds.
struct Environment {
    const char* display = nullptr;
    const char* waylandDisplay = nullptr;
    const char* qtPlatform = nullptr;
    // Unset, as on a machine with no session (a fresh container): libwayland then writes a
    // line of its own to stderr as it connects.
    const char* xdgRuntimeDir = nullptr;
    const char* preload = nullptr; // LD_PRELOAD
};

// The program, started with that environment and those arguments (and no JACK server started
// for it), its stdout and stderr read through pipes. Ends it at the latest when the object goes.
class Program {
public:
    explicit Program(const Environment& environment,
                     const std::vector<std::string>& arguments = {}) {
        const std::pair<const char*, const char*> settings[] = {
            {"DISPLAY", environment.display},
            {"WAYLAND_DISPLAY", environment.waylandDisplay},
            {"QT_QPA_PLATFORM", environment.qtPlatform},
            {"XDG_SESSION_TYPE", nullptr},
            {"XDG_RUNTIME_DIR", environment.xdgRuntimeDir},
            {"LD_PRELOAD", environment.preload},
            // A sanitizer's runtime would refuse to run behind a preloaded library.
            {"ASAN_OPTIONS",
             environment.preload ? "verify_asan_link_order=0" : std::getenv("ASAN_OPTIONS")},
            {"QT_PLUGIN_PATH", nullptr},
            {"JACK_NO_START_SERVER", "1"},
        };
        for (const auto& [name, value] : settings) {
            const char* before = std::getenv(name);
            FSaved.push_back({name, before != nullptr, before != nullptr ? before : ""});
            if (value != nullptr)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe");
        FStdout = out[0];
        FStderr = err[0];
        std::vector<std::string> command{VELORIN_PROGRAM};
        command.insert(command.end(), arguments.begin(), arguments.end());
        FPid = velorin::test::SpawnProcess(command, out[1], err[1]);
        close(out[1]);
        close(err[1]);
    }
    ~Program() {
        velorin::test::StopProcess(FPid, std::chrono::seconds(2));
        if (FStdout >= 0) close(FStdout);
        if (FStderr >= 0) close(FStderr);
        for (const Saved& s : FSaved) {
            if (s.wasSet)
                setenv(s.name.c_str(), s.value.c_str(), 1);
            else
                unsetenv(s.name.c_str());
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Waits for the end (a watchdog of 10 s against a hang): the exit code, or -signal.
    int exitCode() {
        const auto deadline = std::chrono::steady_clock::now() + velorin::test::kArrivalWait;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(FPid, &status, WNOHANG) == FPid) {
                FPid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "the program did not end within the watchdog's bound";
        return -1000;
    }
    // Everything written to stderr, or stdout; once the program has ended.
    std::string errorOutput() { return readAll(FStderr); }
    std::string standardOutput() { return readAll(FStdout); }
    // True once the program has loaded Qt's platform plugin of that name; false if it ended
    // before or the watchdog ran out.
    bool loadedPlatformPlugin(const std::string& plugin) {
        const auto deadline = std::chrono::steady_clock::now() + velorin::test::kArrivalWait;
        const std::string maps = "/proc/" + std::to_string(FPid) + "/maps";
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream file(maps);
            std::stringstream content;
            content << file.rdbuf();
            if (content.str().find(plugin) != std::string::npos) return true;
            if (waitpid(FPid, nullptr, WNOHANG) == FPid) {
                FPid = -1;
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

private:
    static std::string readAll(int fd) {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, n);
        return text;
    }
    struct Saved {
        std::string name;
        bool wasSet;
        std::string value;
    };
    std::vector<Saved> FSaved;
    pid_t FPid = -1;
    int FStdout = -1;
    int FStderr = -1;
};

// An X display number no server listens on.
constexpr const char* kDeadDisplay = ":4242";

struct RefusalCase {
    const char* what;
    Environment environment;
    std::string line; // what stderr holds, whole
};

const RefusalCase kRefusals[] = {
    {"no display at all",
     {},
     "velorin: no display is available (DISPLAY or WAYLAND_DISPLAY unset)\n"},
    {"an empty DISPLAY",
     {.display = ""},
     "velorin: no display is available (DISPLAY or WAYLAND_DISPLAY unset)\n"},
    {"an X display nobody serves",
     {.display = kDeadDisplay},
     "velorin: cannot connect to the display (DISPLAY=:4242)\n"},
    {"a Wayland display nobody serves",
     {.waylandDisplay = "velorin-test-no-compositor"},
     "velorin: cannot connect to the display (WAYLAND_DISPLAY=velorin-test-no-compositor)\n"},
    {"a Qt platform that does not exist",
     {.qtPlatform = "velorin-no-such-platform"},
     "velorin: the Qt platform \"velorin-no-such-platform\" could not be started\n"},
    // What the platform's library writes itself while Qt gives up is not shown either.
    {"an X display nobody serves, a library of the platform writing to stderr",
     {.display = kDeadDisplay, .preload = VELORIN_NOISY_PLATFORM},
     "velorin: cannot connect to the display (DISPLAY=:4242)\n"},
    {"a Wayland display nobody serves, XDG_RUNTIME_DIR set",
     {.waylandDisplay = "velorin-test-no-compositor", .xdgRuntimeDir = "/tmp"},
     "velorin: cannot connect to the display (WAYLAND_DISPLAY=velorin-test-no-compositor)\n"},
};

} // namespace

TEST(NoDisplay, TheProgramSaysSoInOneLineAndExitsWith1) {
    ASSERT_NE(access("/tmp/.X11-unix/X4242", F_OK), 0) << "an X server serves " << kDeadDisplay;
    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.what);
        Program program(c.environment);
        EXPECT_EQ(program.exitCode(), 1);
        EXPECT_EQ(program.errorOutput(), c.line);
    }
}

TEST(NoDisplay, AQtPlatformTheUserChoseIsHonouredWithoutADisplay) {
    Program program({.qtPlatform = "offscreen"});
    EXPECT_TRUE(program.loadedPlatformPlugin("libqoffscreen.so"))
        << "the program ended with " << program.exitCode() << ": " << program.errorOutput();
}

namespace {

struct OptionCase {
    const char* what;
    std::vector<std::string> arguments;
    Environment environment;
    int exitCode;
    std::string outputStart, outputEnd; // what stdout begins and ends with
    std::string errorEnd;               // what stderr ends with (Qt may warn before it)
};

// The program's folder is writable here, so the settings file is beside it.
const std::string kSettingsLine =
    "\nSettings file: " +
    (std::filesystem::canonical(VELORIN_PROGRAM).parent_path() / "velorin.INI").string() + "\n";
const std::string kVersionLine = std::string("velorin ") + VELORIN_VERSION + "\n";
const std::string kTryHelp = "Try 'velorin --help' for more information.\n";

const OptionCase kOptions[] = {
    {"--version without a display", {"--version"}, {}, 0, kVersionLine, kVersionLine, ""},
    {"-v without a display", {"-v"}, {}, 0, kVersionLine, kVersionLine, ""},
    {"--help without a display",
     {"--help"},
     {},
     0,
     "Usage: velorin [options]\n",
     kSettingsLine,
     ""},
    {"--help beside Qt's own option",
     {"-platform", "offscreen", "-h"},
     {},
     0,
     "Usage: velorin [options]\n",
     kSettingsLine,
     ""},
    {"Qt's options with their values, without a display",
     {"-style", "fusion", "--qwindowtitle", "T", "-stylesheet=none.qss", "-reverse", "--version"},
     {},
     0,
     kVersionLine,
     kVersionLine,
     ""},
    {"an option nobody knows",
     {"--bogus"},
     {.qtPlatform = "offscreen"},
     2,
     "",
     "",
     "velorin: Unknown option 'bogus'.\n" + kTryHelp},
    // A usage error is one whether a display could be opened or not.
    {"an option nobody knows, without a display",
     {"--bogus"},
     {},
     2,
     "",
     "",
     "velorin: Unknown option 'bogus'.\n" + kTryHelp},
    {"an option nobody knows, on a display nobody serves",
     {"--bogus"},
     {.display = kDeadDisplay},
     2,
     "",
     "",
     "velorin: Unknown option 'bogus'.\n" + kTryHelp},
    {"a value given to --version",
     {"--version=3"},
     {},
     2,
     "",
     "",
     "velorin: Unexpected value after '--version'.\n" + kTryHelp},
    {"a value given to --help",
     {"--help=all"},
     {},
     2,
     "",
     "",
     "velorin: Unexpected value after '--help'.\n" + kTryHelp},
    {"Qt's option without its value",
     {"-platform"},
     {},
     2,
     "",
     "",
     "velorin: Missing value after '-platform'.\n" + kTryHelp},
    {"Qt's -reverse is Qt's, not -v",
     {"-reverse", "extra"},
     {.qtPlatform = "offscreen"},
     2,
     "",
     "",
     "velorin: Unexpected argument: extra\n" + kTryHelp},
};

} // namespace

TEST(CommandLine, HelpAndVersionAnswerWithoutADisplayAndOtherArgumentsAreRefused) {
    for (const OptionCase& c : kOptions) {
        SCOPED_TRACE(c.what);
        Program program(c.environment, c.arguments);
        EXPECT_EQ(program.exitCode(), c.exitCode);
        const std::string out = program.standardOutput(), err = program.errorOutput();
        EXPECT_TRUE(out.starts_with(c.outputStart)) << out;
        EXPECT_TRUE(out.ends_with(c.outputEnd)) << out;
        if (c.exitCode == 0) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_TRUE(err.ends_with(c.errorEnd)) << err;
        }
    }
}
