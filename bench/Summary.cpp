#include "Summary.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>

namespace velorin::bench {

namespace {

const char* const kColumnNames[kSenderColumns] = {"jack_midiseq", "window", "velorin-cli",
                                                  "python"};
constexpr bool kOurs[kSenderColumns] = {false, true, true, false};

std::string Number(double value, int decimals = 3) {
    if (std::isnan(value)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A figure and, for ours where it has a target, whether it meets it ("ok" / "MISS").
std::string Cell(const std::string& value, std::optional<bool> meets) {
    if (!meets || value == "-") return value + "     ";
    return value + (*meets ? "   ok" : " MISS");
}

using Figure = std::function<double(const Figures&)>;
using Check = std::function<bool(double)>;

void PrintRow(const Condition& c, const char* name, const Figure& figure, int decimals = 3,
              const Check& meets = nullptr, const std::string& target = "") {
    std::printf("%-36s", name);
    for (int s = 0; s < kSenderColumns; ++s) {
        const Figures& f = c.figures[size_t(s)];
        const double value = f.measured ? figure(f) : NAN;
        std::optional<bool> verdict;
        if (meets && kOurs[s] && !std::isnan(value)) verdict = meets(value);
        std::printf(" %15s", Cell(Number(value, decimals), verdict).c_str());
    }
    std::printf("  %s\n", target.c_str());
}

void PrintTextRow(const Condition& c, const char* name,
                  const std::function<std::string(const Figures&)>& text,
                  const std::function<bool(const Figures&)>& meets = nullptr,
                  const std::string& target = "") {
    std::printf("%-36s", name);
    for (int s = 0; s < kSenderColumns; ++s) {
        const Figures& f = c.figures[size_t(s)];
        std::optional<bool> verdict;
        if (meets && kOurs[s] && f.measured) verdict = meets(f);
        std::printf(" %15s", f.measured ? Cell(text(f), verdict).c_str() : "-     ");
    }
    std::printf("  %s\n", target.c_str());
}

void PrintDetail(const Condition& c) {
    std::printf("\nDetail (%s):\n", c.name.c_str());
    for (size_t s = 0; s < c.runs.size(); ++s) {
        const Run& r = c.runs[s];
        const Figures& f = c.figures[s];
        std::printf("  %s:\n", r.sender.c_str());
        std::printf("    server log: %d late clients, the driver woke late %d times, %d process "
                    "errors; late:",
                    r.server.lateClients, r.server.lateDriver, r.server.processErrors);
        for (const auto& [client, count] : r.server.lateByClient)
            std::printf(" %s %d;", client.c_str(), count);
        std::printf("\n");
        if (!f.measured) continue;
        std::printf("    messages at the receiver %zu; frame time minus hand-over (server's "
                    "clock) median %s, p99 %s, max %s ms\n",
                    f.delivery.arrived, Number(f.frameLatency.median).c_str(),
                    Number(f.frameLatency.p99).c_str(), Number(f.frameLatency.max).c_str());
        std::printf(
            "    longest time between two messages at the receiver: %s ms, after place %zu\n",
            Number(f.longestGapMs).c_str(), f.longestGapAfter);
        std::printf("    clock offset (server minus steady) %.1f -> %.1f us over the run\n",
                    r.offsetUs[0], r.offsetUs[1]);
        if (r.stamp == HandOverStamp::Own && r.onGrid)
            std::printf("    first tick %s ms behind its deadline (it opens the device); the whole "
                        "sweep %.3f s, CPU %.1f ms user / %.1f ms sys\n",
                        Number(f.firstLate).c_str(), double(r.record.wallNs) / 1e9,
                        double(r.record.userUs) / 1e3, double(r.record.sysUs) / 1e3);
        for (const auto& t : r.record.threads)
            if (t.ns > 0)
                std::printf("    thread %-7d %-6s %-16s %9.3f ms\n", t.tid, t.main ? "main" : "",
                            t.name.c_str(), double(t.ns) / 1e6);
    }
}

void PrintIdleThreads(const char* what, const IdleCpu& cpu) {
    std::printf("    %s:", what);
    for (const ThreadInfo& t : cpu.threads)
        std::printf(" %s (%d, %s) %.3f ms;", t.name.c_str(), t.tid, Scheduling(t).c_str(),
                    double(t.cpuNs) / 1e6);
    std::printf("\n");
}

} // namespace

void PrintCondition(const Condition& c, const Targets& t, bool detail) {
    std::printf("\n== %s == (load average before %s, after %s)\n", c.name.c_str(),
                c.loadBefore.c_str(), c.loadAfter.c_str());
    std::printf("%-36s", "");
    for (const char* name : kColumnNames)
        std::printf(" %15s", (std::string(name) + "     ").c_str());
    std::printf("  %s\n", "target (ours: window, velorin-cli)");

    const Figures& floor = c.figures[kFloor];
    const Figures& python = c.figures[kPython];
    const double floorP99 = floor.measured ? floor.receiver.error.p99 : NAN;
    const double pythonCpu = python.measured ? python.cpuPercent : NAN;
    const double arrivalBound = t.leadMs + t.periodMs;
    char text[96];

    PrintRow(c, "receiver |interval error| median ms",
             [](auto& f) { return f.receiver.error.median; });
    std::snprintf(text, sizeof text, "<= floor p99 + 0.2 = %s", Number(floorP99 + 0.2).c_str());
    PrintRow(
        c, "receiver |interval error| p99 ms", [](auto& f) { return f.receiver.error.p99; }, 3,
        [&](double v) { return v <= floorP99 + 0.2; }, text);
    PrintRow(c, "receiver |interval error| max ms", [](auto& f) { return f.receiver.error.max; });
    PrintRow(
        c, "receiver drift over the run ms", [](auto& f) { return f.receiver.drift; }, 3,
        [](double v) { return std::fabs(v) <= 1.0; }, "|drift| <= 1");
    PrintRow(c, "hand-over |interval error| median ms",
             [](auto& f) { return f.handOver.error.median; });
    PrintRow(c, "hand-over |interval error| p99 ms", [](auto& f) { return f.handOver.error.p99; });
    PrintRow(c, "hand-over |interval error| max ms", [](auto& f) { return f.handOver.error.max; });
    PrintRow(c, "hand-over drift ms", [](auto& f) { return f.handOver.drift; });
    PrintRow(c, "hand-over behind deadline median ms", [](auto& f) { return f.lateness.median; });
    PrintRow(c, "hand-over behind deadline p99 ms", [](auto& f) { return f.lateness.p99; });
    PrintRow(c, "hand-over behind deadline max ms", [](auto& f) { return f.lateness.max; });
    PrintRow(
        c, "skipped deadlines", [](auto& f) { return f.skipped ? double(*f.skipped) : NAN; }, 0,
        [](double v) { return v == 0; }, "none");
    std::snprintf(text, sizeof text, "<= python's = %s", Number(pythonCpu, 2).c_str());
    PrintRow(
        c, "CPU % of a core while sweeping", [](auto& f) { return f.cpuPercent; }, 2,
        [&](double v) { return v <= pythonCpu; }, text);
    PrintRow(c, "arrival latency median ms", [](auto& f) { return f.arrival.median; });
    PrintRow(c, "arrival latency p99 ms", [](auto& f) { return f.arrival.p99; });
    std::snprintf(text, sizeof text, "<= lead + period = %s", Number(arrivalBound).c_str());
    PrintRow(
        c, "arrival latency max ms", [](auto& f) { return f.arrival.max; }, 3,
        [&](double v) { return v <= arrivalBound; }, text);
    PrintRow(c, "frame time behind due min ms", [](auto& f) { return f.behindDueMin; });
    PrintRow(c, "frame time behind due median ms", [](auto& f) { return f.behindDue.median; });
    PrintRow(c, "frame time behind due p99 ms", [](auto& f) { return f.behindDue.p99; });
    PrintRow(c, "frame time behind due max ms", [](auto& f) { return f.behindDue.max; });
    PrintTextRow(
        c, "missing / reordered / duplicated",
        [](auto& f) {
            return std::to_string(f.delivery.missing) + "/" + std::to_string(f.delivery.reordered) +
                   "/" + std::to_string(f.delivery.duplicated);
        },
        [](auto& f) {
            return f.delivery.missing + f.delivery.reordered + f.delivery.duplicated == 0;
        },
        "0/0/0");
    PrintTextRow(c, "unexpected / dropped by the receiver", [](auto& f) {
        return std::to_string(f.delivery.unexpected) + "/" + std::to_string(f.droppedByReceiver);
    });
    PrintRow(
        c, "xruns told to the receiver", [](auto& f) { return double(f.xruns); }, 0);
    std::printf("%-36s", "machine busy % of both cores");
    for (const Run& r : c.runs)
        std::printf(" %15s", (Number(r.machineBusyPercent, 1) + "     ").c_str());
    std::printf("  (everyone's: the hog, the others' builds)\n");
    for (const Run& r : c.runs)
        if (!r.failure.empty()) std::printf("%s FAILED: %s\n", r.sender.c_str(), r.failure.c_str());
    if (detail) PrintDetail(c);
}

void PrintIdle(const IdleFigures& idle, bool detail) {
    std::printf("\n== Idle CPU == (%g s each, %% of one core from /proc/<pid>/stat, one clock tick "
                "= %.2f %%; in brackets from the threads' schedstat)\n",
                idle.seconds, idle.resolutionPercent);
    std::printf("%-36s %18s %18s  %s\n", "", "velorin", "jack_midi_dump", "target");
    const auto row = [](const char* name, const IdleCase& c, double limit,
                        const std::string& target) {
        if (!c.failure.empty()) {
            std::printf("%-36s FAILED: %s\n", name, c.failure.c_str());
            return;
        }
        const std::string program =
            Number(c.program.percent, 2) + " (" + Number(c.program.threadsPercent, 2) + ")";
        const std::string dump =
            Number(c.dump.percent, 2) + " (" + Number(c.dump.threadsPercent, 2) + ")";
        std::printf("%-36s %18s %18s  %s\n", name,
                    Cell(program, c.program.percent <= limit).c_str(), dump.c_str(),
                    target.c_str());
    };
    row("no device open", idle.noDevice, 0.3, "<= 0.3");
    const double bound = idle.deviceOpen.dump.percent + 0.3;
    row("a device open (jack_midi_dump's)", idle.deviceOpen, bound,
        "<= jack_midi_dump + 0.3 = " + Number(bound, 2));
    if (!detail) return;
    std::printf("\nDetail (idle), CPU of each thread over the span:\n");
    for (const auto& [name, c] : {std::pair{"no device open", &idle.noDevice},
                                  std::pair{"a device open", &idle.deviceOpen}}) {
        if (!c->failure.empty()) continue;
        std::printf("  %s\n", name);
        PrintIdleThreads("velorin", c->program);
        PrintIdleThreads("jack_midi_dump", c->dump);
    }
}

void PrintNotes() {
    std::printf(
        "\nWhere the figures come from:\n"
        "- receiver: the message's frame in the server's microsecond clock (jack_frames_to_time); "
        "intervals only between neighbours in the sweep, drift over the whole run.\n"
        "- hand-over: the sender's own stamp before each send (window, python); for velorin-cli "
        "the moment the benchmark read the line it prints after each send; jack_midiseq writes in "
        "the server's cycle and has none. Behind deadline: against start + k x 10 ms (velorin-cli: "
        "its start taken as its first line less 10 ms).\n"
        "- arrival latency: the receiver's jack_get_time() in the cycle that saw the message minus "
        "the hand-over (jack_midiseq: minus the message's own frame time).\n"
        "- frame time behind due: the message's frame in the server's clock minus the due time the "
        "window handed it over with (its tick's deadline plus the lead); none for a message due at "
        "once.\n"
        "- CPU while sweeping: the window after its first send (which opens the device), "
        "velorin-cli from its first printed line to its last, python over its loop, jack_midiseq "
        "while connected.\n"
        "- jack_midiseq plays a loop of %zu Note Ons; its places come from note and time, the "
        "first "
        "heard is place 0. Each cycle it is not run in (late) puts its loop a period behind the "
        "server's frames: that is its drift.\n",
        kFloorCycle);
}

} // namespace velorin::bench
