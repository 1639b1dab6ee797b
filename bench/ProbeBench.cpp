// The probe's benchmark: velorin-cli probe run against the tests' DIN link (31,250 baud, a
// buffer of a given size) and their faithful relay on a private JACK server, its figures
// printed beside the path's true values, and its CPU beside an idle JACK client's
// (jack_midi_dump, nothing connected) over the same seconds.
//
// Usage: velorin_probe_bench [--period FRAMES] [--buffer BYTES] [--count N]
//                            [--lossless-run N]
// (default 256 frames at 48 kHz, a buffer of 256 bytes, the probe's own defaults for the rest).
#include "DinLink.h"
#include "JackRelay.h"
#include "JackServer.h"
#include "Processes.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace velorin::bench;
using velorin::test::DinLink;
using velorin::test::DinLinkShape;
using velorin::test::JackRelay;
using velorin::test::JackServer;
using velorin::test::SpawnProcess;
using velorin::test::StopProcess;

namespace {

// Only converts period frames into milliseconds for the printed figures, matching the 48 kHz the
// header states. For example, 256 frames gives 5.333 ms.
constexpr double kSampleRate = 48000;

// period and buffer configure the server and the DIN link; probe holds the options handed on
// unchanged to velorin-cli probe.
struct Options {
    unsigned period = 256;
    size_t buffer = 256;
    std::vector<std::string> probe; // options passed on
};

// A figure of the probe's JSON: the number after "key": in the object after "group": (the
// whole text when group is empty); nothing when it is null or absent.
std::optional<double> Figure(const std::string& json, const std::string& group,
                             const std::string& key) {
    // Searches from the first quoted occurrence of group. The key then matches its first
    // occurrence anywhere after that point.
    size_t from = 0;
    if (!group.empty()) {
        from = json.find("\"" + group + "\"");
        if (from == std::string::npos) return std::nullopt;
    }
    std::smatch m;
    const std::string rest = json.substr(from);
    // The pattern needs one space after the colon and takes only digits, dots and a leading minus.
    // So for `"median": 1.25` it gives 1.25, while null gives no match.
    if (!std::regex_search(rest, m, std::regex("\"" + key + "\": (-?[0-9.]+)")))
        return std::nullopt;
    return std::stod(m[1]);
}

// Renders an absent figure as "null"; otherwise uses the printf format, three decimals by default.
std::string Text(const std::optional<double>& value, const char* format = "%.3f") {
    if (!value) return "null";
    char text[64];
    std::snprintf(text, sizeof text, format, *value);
    return text;
}

// exit is empty when the probe had to be stopped after WaitFor's bound.
struct Run {
    std::string json;
    std::optional<int> exit;
    double seconds = 0;
    double probePercent = 0; // of one core, user + system
    double idlePercent = 0;  // jack_midi_dump's over the same seconds
};

// Runs the probe from output to input once, with an idle jack_midi_dump beside it.
Run Probe(const std::string& output, const std::string& input, const Options& options,
          const std::string& work) {
    // The dump is started and given 500 ms to open its client before its first CPU sample. The
    // probe's stdout goes to probe.json and its stderr to this process's. After the probe exits,
    // the dump is sampled again and stopped. Its span therefore starts just before the probe's and
    // ends just after it.
    Run run;
    const int quiet = open("/dev/null", O_WRONLY);
    pid_t dump = SpawnProcess({"jack_midi_dump", "vbench-idle"}, quiet, quiet);
    ::usleep(500 * 1000); // its client opened and idle
    const std::optional<CpuUse> dumpFrom = ProcessCpu(dump);
    const std::string outPath = work + "/probe.json";
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {VELORIN_BENCH_CLI, "probe", "--output", output,
                                     "--input",         input,   "--json"};
    args.insert(args.end(), options.probe.begin(), options.probe.end());
    const int64_t start = MonotonicNs();
    pid_t pid = SpawnProcess(args, out, STDERR_FILENO);
    rusage usage{};
    // The rusage of the reaped probe supplies its user and system time. For example, 1.2 s over a
    // 60 s run gives 2 %.
    run.exit = WaitFor(pid, std::chrono::seconds(600), &usage);
    run.seconds = double(MonotonicNs() - start) / 1e9;
    const std::optional<CpuUse> dumpTo = ProcessCpu(dump);
    StopProcess(dump);
    close(out);
    close(quiet);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    run.probePercent = 100 * (seconds(usage.ru_utime) + seconds(usage.ru_stime)) / run.seconds;
    if (dumpFrom && dumpTo)
        run.idlePercent = 100.0 * double(dumpTo->statTicks - dumpFrom->statTicks) /
                          double(ClockTicksPerSecond()) / run.seconds;
    // Read only after the probe has exited and the descriptor is closed, so the file holds the
    // probe's whole output.
    std::ifstream in(outPath);
    std::ostringstream text;
    text << in.rdbuf();
    run.json = text.str();
    return run;
}

void Row(const char* figure, const std::string& measured, const std::string& truth) {
    std::printf("  %-34s %14s   %s\n", figure, measured.c_str(), truth.c_str());
}

void Print(const char* title, const Run& run, const std::string& latencyTruth,
           const std::string& rateTruth, const std::string& sysExTruth) {
    // "none: stopped" marks a probe that WaitFor killed at its bound.
    std::printf("\n%s (%.1f s, exit %s)\n", title, run.seconds,
                run.exit ? std::to_string(*run.exit).c_str() : "none: stopped");
    std::printf("  %-34s %14s   %s\n", "figure", "probe", "the path's true value");
    const std::string& j = run.json;
    Row("latency median (driver) ms", Text(Figure(j, "latency_ms", "median")), latencyTruth);
    Row("latency p99.9 (driver) ms", Text(Figure(j, "latency_ms", "p999")), "");
    Row("latency median (steady clock) ms", Text(Figure(j, "wall_latency_ms", "median")), "");
    Row("bytes a second while saturated", Text(Figure(j, "throughput", "bytes_per_second"), "%.1f"),
        rateTruth);
    Row("lossless messages a second",
        Text(Figure(j, "throughput", "lossless_messages_per_second"), "%.1f"), "");
    Row("burst messages lost", Text(Figure(j, "throughput", "lost"), "%.0f"), "");
    Row("largest intact SysEx, bytes", Text(Figure(j, "sysex", "largest_intact_bytes"), "%.0f"),
        sysExTruth);
    Row("xruns / stalls",
        Text(Figure(j, "host", "xruns"), "%.0f") + " / " +
            Text(Figure(j, "host", "stalls"), "%.0f"),
        "0 / 0");
    char cpu[64];
    std::snprintf(cpu, sizeof cpu, "%.2f %%", run.probePercent);
    char idle[96];
    std::snprintf(idle, sizeof idle, "%.2f %% (an idle jack_midi_dump)", run.idlePercent);
    Row("CPU of one core", cpu, idle);
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool value = i + 1 < argc;
        // Each option needs a following value; --count and --lossless-run are forwarded together
        // with their value.
        if (arg == "--period" && value)
            options.period = unsigned(std::stoul(argv[++i]));
        else if (arg == "--buffer" && value)
            options.buffer = size_t(std::stoul(argv[++i]));
        else if ((arg == "--count" || arg == "--lossless-run") && value)
            options.probe.insert(options.probe.end(), {arg, argv[++i]});
        else {
            std::fprintf(stderr, "usage: velorin_probe_bench [--period FRAMES] [--buffer BYTES] "
                                 "[--count N] [--lossless-run N]\n");
            return 2;
        }
    }
    // mkdtemp rewrites the X's in place, so work then names the created directory. Failing to
    // create it exits with 3.
    char work[] = "/tmp/velorin-probe-bench-XXXXXX";
    if (mkdtemp(work) == nullptr) return 3;
    try {
        JackServer server(JackServer::UniqueName(), options.period);
        server.start();
        const double periodMs = 1000.0 * options.period / kSampleRate;
        std::printf("velorin-cli probe on jackd (dummy backend), %u frames at 48 kHz: a period "
                    "of %.2f ms\n",
                    options.period, periodMs);
        std::printf("machine load (1, 5, 15 min): %s\n", LoadAverage().c_str());
        char latency[128], sysEx[64];
        Run din;
        {
            // The link lives only in this block, so it is torn down before the relay is created,
            // and the two paths never share the server.
            DinLink link(DinLinkShape{31250, options.buffer}, "din");
            din = Probe("din:in", "din:out", options, work);
        }
        // 3 bytes at 3,125 bytes a second take 0.96 ms, plus up to two periods of JACK. With 256
        // frames this is 0.96 + 10.667 = 11.627 ms.
        std::snprintf(latency, sizeof latency, "0.960 (3 bytes at 3,125 B/s) + JACK's, <= %.3f",
                      0.96 + 2 * periodMs);
        std::snprintf(sysEx, sizeof sysEx, "%zu (the buffer)", options.buffer);
        Print("DIN link, 31,250 baud", din, latency, "3125.0", sysEx);
        Run relay;
        {
            JackRelay copy({}, "relay");
            relay = Probe("relay:in", "relay:out", options, work);
        }
        // The relay adds no time of its own, so its bound is one period: 5.333 ms at 256 frames.
        std::snprintf(latency, sizeof latency, "0 + JACK's, <= %.3f (a period)", periodMs);
        Print("faithful relay", relay, latency, "30000.0 (all that is offered)",
              "the output port's own (limit \"port\")");
        server.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velorin_probe_bench: %s\n", e.what());
        return 3;
    }
    std::filesystem::remove_all(work);
    return 0;
}
