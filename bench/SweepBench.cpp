// The sweep benchmark: 1000 Note On ticks at 10 ms from four senders, one after the other, to
// one receiver on one private JACK server (PipeWire's, with a dummy driver node, when
// bench/run.sh starts it), three runs on a quiet machine and three beside a CPU hog; then the
// idle CPU of the real program. Prints a table per condition with each figure's median and
// spread over the runs beside its target, and each thread's wake-ups and system calls per tick.
//
// Usage: velorin_sweep_bench [--detail] [--runs N] [--lead MS] [--slack-ns N] [--python PATH]
//                            [--keep]
// --runs is the number of runs of each sender in each condition (default 3);
// --detail adds per-thread CPU, the server log's late cycles and the clocks under each table;
// --lead is the lead the device layer holds the wire by (default 10: one interval, at most
// 20 ms), passed to velorin-cli when its --help has that option; --slack-ns is the window
// sender's timer slack; --python picks the interpreter of the reference (Debian's
// /usr/bin/python3, which has python3-rtmidi); --keep leaves the raw records in the folder it
// names.
#include "CliProgram.h"
#include "Figures.h"
#include "Idle.h"
#include "JackServer.h"
#include "Processes.h"
#include "Senders.h"
#include "Summary.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

using namespace velorin::bench;
using velorin::test::JackScheduling;
using velorin::test::JackServer;

namespace {

// Below this share of all cores busy (everyone's work but ours) the machine counts as quiet.
constexpr double kQuietBusyPercent = 20;

struct Options {
    bool detail = false;
    bool keep = false;
    int runs = 3;
    int leadMs = 10;
    std::string slackNs;
    std::string python = "/usr/bin/python3";
};

std::string SelfDirectory() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

// The libjack this process loaded: PipeWire's (under pw-jack) or jackd's.
std::string LoadedLibjack() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const size_t at = line.find('/');
        if (at != std::string::npos && line.find("libjack.so", at) != std::string::npos)
            return line.substr(at);
    }
    return "none";
}

// A server with realtime scheduling where it is allowed, else without; says which it got.
std::unique_ptr<JackServer> StartServer(std::string& scheduling) {
    const std::string name = "velorin-bench-" + std::to_string(getpid());
    std::string refused;
    try {
        auto server = std::make_unique<JackServer>(name, kPeriodFrames, JackScheduling::Realtime);
        server->start();
        const std::string threads = RealtimeThreads(server->pid());
        if (threads != "none") {
            scheduling = "realtime (-R; its realtime threads: " + threads + ")";
            return server;
        }
        refused = "-R ran without realtime threads";
    } catch (const std::exception& e) {
        refused = std::string("-R did not start: ") + e.what();
    }
    auto server =
        std::make_unique<JackServer>(name + "-nrt", kPeriodFrames, JackScheduling::Normal);
    server->start();
    scheduling = "NO realtime (--no-realtime; " + refused + "): late cycles are likely";
    return server;
}

// Each sender in turn, runs times over; beforeRun is called before each run.
Condition Play(const std::string& name, Senders& senders, int runs,
               const std::function<void()>& beforeRun) {
    Condition c;
    c.name = name;
    c.loadBefore = LoadAverage();
    for (int k = 0; k < runs; ++k) {
        beforeRun();
        c.runs.push_back({senders.floor(), senders.window(), senders.cli(), senders.python()});
        std::vector<Figures> figures;
        for (const Run& r : c.runs.back())
            figures.push_back(Compute(r));
        c.figures.push_back(std::move(figures));
    }
    c.loadAfter = LoadAverage();
    return c;
}

// The machine is shared: each quiet run waits (a while) for the others' work to end, and says
// when it did not.
void WaitForQuiet(int run) {
    const auto waitStart = std::chrono::steady_clock::now();
    const double busy = WaitForQuietMachine(kQuietBusyPercent, std::chrono::minutes(1));
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - waitStart).count();
    if (busy < kQuietBusyPercent)
        std::printf("Quiet run %d: waited %.0f s for a quiet machine (%.0f %% busy over the last "
                    "second)\n",
                    run, waited, busy);
    else
        std::printf("Quiet run %d: the machine did not become quiet within %.0f s (%.0f %% of all "
                    "cores busy): it is not quiet\n",
                    run, waited, busy);
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--detail") {
            options.detail = true;
        } else if (arg == "--keep") {
            options.keep = true;
        } else if (arg == "--runs" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            options.runs = std::atoi(argv[++i]);
        } else if (arg == "--lead" && i + 1 < argc) {
            options.leadMs = std::atoi(argv[++i]);
        } else if (arg == "--slack-ns" && i + 1 < argc) {
            options.slackNs = argv[++i];
        } else if (arg == "--python" && i + 1 < argc) {
            options.python = argv[++i];
        } else {
            std::fprintf(
                stderr,
                "usage: %s [--detail] [--runs N] [--lead MS] [--slack-ns N] [--python PATH] "
                "[--keep]\n",
                argv[0]);
            return 2;
        }
    }
    // Line by line, so that what the programs it runs write on stderr stays beside its own.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    setenv("JACK_NO_START_SERVER", "1", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    char pattern[] = "/tmp/velorin-sweep-bench-XXXXXX";
    const std::string work = mkdtemp(pattern);
    // Qt's programs want a runtime folder of their own and say so on every start without one.
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        std::filesystem::create_directory(work + "/runtime");
        std::filesystem::permissions(work + "/runtime", std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (work + "/runtime").c_str(), 1);
    }

    int exitCode = 0;
    try {
        std::string scheduling;
        std::unique_ptr<JackServer> server = StartServer(scheduling);
        ReceiverProcess receiver(SelfDirectory() + "/velorin_bench_receiver", "vbench-rx",
                                 work + "/received");

        SenderSetup setup{
            SelfDirectory(), VELORIN_BENCH_CLI, options.python, VELORIN_BENCH_REFERENCE, work,
            options.slackNs, std::nullopt};
        const bool cliHasLead =
            velorin::test::RunProgram({setup.cli, "--help"}).out.find("--lead") !=
            std::string::npos;
        if (cliHasLead) setup.cliLeadMs = options.leadMs;

        std::printf("Sweep benchmark: %zu Note On ticks at %.0f ms from each sender, one after the "
                    "other, to one receiver (a process of its own)\n",
                    kTicks, kIntervalMs);
        const std::string libjack = LoadedLibjack();
        const bool pipewire = libjack.find("pipewire") != std::string::npos;
        std::printf("Server: %s, %u Hz, %u-frame period (%.3f ms), %s\n",
                    pipewire ? "PipeWire (dummy driver node)" : "jackd (dummy backend)",
                    kSampleRate, kPeriodFrames, 1000.0 * kPeriodFrames / kSampleRate,
                    scheduling.c_str());
        std::printf("libjack: %s%s\n", libjack.c_str(),
                    pipewire ? ""
                             : " (not PipeWire's: jackd's dummy backend re-anchors its frame "
                               "clock on late wake-ups, so the placement figures measure it, not "
                               "the senders; bench/run.sh runs on PipeWire)");
        std::printf("Receiver's realtime threads: %s\n", RealtimeThreads(receiver.pid()).c_str());
        std::printf("Lead: %d ms; velorin-cli %s\n", options.leadMs,
                    cliHasLead ? ("gets --lead " + std::to_string(options.leadMs)).c_str()
                               : "has no --lead option (--help): run with its default");
        if (!options.slackNs.empty())
            std::printf("The window's sender runs with timer slack %s ns.\n",
                        options.slackNs.c_str());
        std::fflush(stdout);

        const Targets targets{double(options.leadMs), 1000.0 * kPeriodFrames / kSampleRate,
                              double(kPeriodFrames), kSampleRate / 1000.0};
        std::vector<Condition> conditions;
        {
            Senders senders(setup, receiver, *server);
            std::printf("\n");
            int quietRun = 0;
            conditions.push_back(
                Play("Quiet", senders, options.runs, [&] { WaitForQuiet(++quietRun); }));
            PrintCondition(conditions.back(), targets, options.detail);
            PrintCounts(conditions.back());
            std::fflush(stdout);
            {
                CpuHog hog(2);
                conditions.push_back(
                    Play("With a CPU hog (two busy processes)", senders, options.runs, [] {}));
            }
            PrintCondition(conditions.back(), targets, options.detail);
            PrintCounts(conditions.back());
            std::fflush(stdout);
        }
        const IdleFigures idle = MeasureIdle(VELORIN_BENCH_PROGRAM, work, std::chrono::seconds(10));
        PrintIdle(idle, options.detail);
        PrintNotes();
        if (options.keep) std::ofstream(work + "/jackd.log") << server->log();
        for (const Condition& c : conditions)
            for (const auto& runs : c.runs)
                for (const Run& r : runs)
                    if (!r.failure.empty()) exitCode = 1;
        if (!idle.noDevice.failure.empty() || !idle.deviceOpen.failure.empty()) exitCode = 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sweep benchmark: %s\n", e.what());
        exitCode = 1;
    }
    if (options.keep)
        std::printf("Raw records kept in %s\n", work.c_str());
    else
        std::filesystem::remove_all(work);
    return exitCode;
}
