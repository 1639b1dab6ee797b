/*
 * Prints the benchmark's report as fixed-width text on standard output. It prints a table per
 * condition with one column per sender, per-tick thread counts, the idle-CPU table and notes on
 * where the figures come from. Each figure row reads one value per run from the condition's
 * Figures through a lambda, reduces them with SpreadOf and formats the spread. A verdict (ok or
 * MISS) is given only in the columns kOurs marks, and is ok only when every measured run meets the
 * check. Columns are indexed by s into each run's senders, so the printed labels name run[s].
 */
#include "Summary.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>

namespace velorin::bench {

namespace {

// Printed over columns s = 0 upward as the header, so this order must match the order of senders
// within each run.
const char* const kColumnNames[kSenderColumns] = {"jack_midiseq", "window", "velorin-cli",
                                                  "python"};
// Selects the columns that get a verdict: window and velorin-cli.
constexpr bool kOurs[kSenderColumns] = {false, true, true, false};

// NaN prints as "-", so an unmeasured figure shows as a dash. Number(1.23456) is "1.235", and with
// 0 decimals 480.0 is "480".
std::string Number(double value, int decimals = 3) {
    if (std::isnan(value)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A figure and, for ours where it has a target, whether it meets it ("ok" / "MISS").
std::string Cell(const std::string& value, std::optional<bool> meets) {
    // "   ok" and " MISS" are both five characters, so cells with and without a verdict stay the
    // same width. A dash never gets a verdict.
    if (!meets || value == "-") return value + "     ";
    return value + (*meets ? "   ok" : " MISS");
}

// A figure over the runs: "median [low, high]", or the one value when they agree.
std::string SpreadText(const Spread& s, int decimals) {
    const std::string median = Number(s.median, decimals);
    // The low and high bounds are compared as formatted text. At 3 decimals, 0.1231 and 0.1234
    // both print "0.123", so the row shows a single value.
    if (std::isnan(s.median)) return median;
    const std::string low = Number(s.low, decimals), high = Number(s.high, decimals);
    if (low == high) return median;
    return median + " [" + low + ", " + high + "]";
}

// printf right-aligns each cell in this width; a longer text is not cut and pushes the later
// columns right.
constexpr int kCellWidth = 26;

using Figure = std::function<double(const Figures&)>;
using Check = std::function<bool(double)>;

// The figure of sender s in each run (NaN where the run failed).
std::vector<double> Values(const Condition& c, int s, const Figure& figure) {
    std::vector<double> values;
    for (const auto& run : c.figures) {
        const Figures& f = run[size_t(s)];
        // A run that was not measured yields NaN. SpreadOf drops it, and the verdict loop below
        // skips it.
        values.push_back(f.measured ? figure(f) : NAN);
    }
    return values;
}

// The figure's spread over the runs; for ours with a target, "ok" only if every run meets it.
void PrintRow(const Condition& c, const char* name, const Figure& figure, int decimals = 3,
              const Check& meets = nullptr, const std::string& target = "") {
    std::printf("%-36s", name);
    for (int s = 0; s < kSenderColumns; ++s) {
        const std::vector<double> values = Values(c, s, figure);
        const Spread spread = SpreadOf(values);
        std::optional<bool> verdict;
        // A verdict needs at least one measured run (a non-NaN median). Unmeasured runs never
        // count against the target.
        if (meets && kOurs[s] && !std::isnan(spread.median)) {
            verdict = true;
            for (double v : values)
                if (!std::isnan(v) && !meets(v)) verdict = false;
        }
        std::printf(" %*s", kCellWidth, Cell(SpreadText(spread, decimals), verdict).c_str());
    }
    std::printf("  %s\n", target.c_str());
}

// A text of each run, "a/b/c"; for ours with a check, "ok" only if every run meets it.
void PrintTextRow(const Condition& c, const char* name,
                  const std::function<std::string(const Figures&)>& text,
                  const std::function<bool(const Figures&)>& meets = nullptr,
                  const std::string& target = "") {
    std::printf("%-36s", name);
    for (int s = 0; s < kSenderColumns; ++s) {
        std::string joined;
        std::optional<bool> verdict;
        for (const auto& run : c.figures) {
            const Figures& f = run[size_t(s)];
            // Runs are joined with " | " in run order; an unmeasured run shows "-".
            joined += (joined.empty() ? "" : " | ") + (f.measured ? text(f) : std::string("-"));
            // Once false, the verdict stays false, since && skips meets. Unmeasured runs leave it
            // unchanged, and with none measured no verdict is printed.
            if (meets && kOurs[s] && f.measured) verdict = verdict.value_or(true) && meets(f);
        }
        std::printf(" %*s", kCellWidth, Cell(joined, verdict).c_str());
    }
    std::printf("  %s\n", target.c_str());
}

void PrintDetail(const Condition& c) {
    std::printf("\nDetail (%s):\n", c.name.c_str());
    // c.figures is indexed with the same k and s as c.runs, so both must have the same shape.
    for (size_t k = 0; k < c.runs.size(); ++k)
        for (size_t s = 0; s < c.runs[k].size(); ++s) {
            const Run& r = c.runs[k][s];
            const Figures& f = c.figures[k][s];
            std::printf("  %s, run %zu:\n", r.sender.c_str(), k + 1);
            // jackd's log tells its late cycles; PipeWire's says nothing of them.
            if (r.server.lateClients + r.server.lateDriver + r.server.processErrors > 0) {
                std::printf(
                    "    server log: %d late clients, the driver woke late %d times, %d process "
                    "errors; late:",
                    r.server.lateClients, r.server.lateDriver, r.server.processErrors);
                for (const auto& [client, count] : r.server.lateByClient)
                    std::printf(" %s %d;", client.c_str(), count);
                std::printf("\n");
            }
            // A run with no figures still gets its server line above, but nothing after it.
            if (!f.measured) continue;
            std::printf("    messages at the receiver %zu; frame time minus hand-over (server's "
                        "clock) median %s, p99 %s, max %s ms\n",
                        f.delivery.arrived, Number(f.frameLatency.median).c_str(),
                        Number(f.frameLatency.p99).c_str(), Number(f.frameLatency.max).c_str());
            std::printf(
                "    longest time between two messages at the receiver: %s ms, after place %zu\n",
                Number(f.longestGapMs).c_str(), f.longestGapAfter);
            std::printf("    host: %llu xruns, %llu stalls, longest stall %s ms\n",
                        static_cast<unsigned long long>(f.xruns),
                        static_cast<unsigned long long>(f.stalls),
                        Number(f.longestStallMs).c_str());
            std::printf("    clock offset (server minus steady) %.1f -> %.1f us over the run\n",
                        r.offsetUs[0], r.offsetUs[1]);
            // Senders::window sets both the Own stamp and onGrid; the python sender sets only the
            // stamp.
            if (r.stamp == HandOverStamp::Own && r.onGrid)
                std::printf(
                    "    first tick %s ms behind its deadline (it opens the device); the whole "
                    "sweep %.3f s, CPU %.1f ms user / %.1f ms sys\n",
                    Number(f.firstLate).c_str(), double(r.record.wallNs) / 1e9,
                    double(r.record.userUs) / 1e3, double(r.record.sysUs) / 1e3);
            for (const auto& t : r.record.threads)
                if (t.ns > 0)
                    std::printf("    thread %-7d %-6s %-16s %9.3f ms\n", t.tid,
                                t.main ? "main" : "", t.name.c_str(), double(t.ns) / 1e6);
        }
}

// Counts are divided by ticks. For example, 1998 wake-ups over 999 counted ticks print 2.00.
// Callers pass ticks > 0: PrintCounts checks it, and PrintIdle derives it from the span.
void PrintThreadCounts(const char* who, const std::vector<ThreadCounts>& counts, double ticks) {
    ThreadCounts all;
    for (const ThreadCounts& t : counts) {
        all.wakeUps += t.wakeUps;
        all.preempted += t.preempted;
        all.reads += t.reads;
        all.writes += t.writes;
    }
    const auto line = [ticks](const std::string& name, const ThreadCounts& t) {
        std::printf("    %-28s %9.2f wake-ups %7.2f preempted %9.2f read %9.2f write calls\n",
                    name.c_str(), double(t.wakeUps) / ticks, double(t.preempted) / ticks,
                    double(t.reads) / ticks, double(t.writes) / ticks);
    };
    std::printf("  %s (%zu threads, over %.0f ticks):\n", who, counts.size(), ticks);
    line("all threads", all);
    for (const ThreadCounts& t : counts)
        if (t.wakeUps + t.preempted + t.reads + t.writes > 0)
            line(t.name + " (" + std::to_string(t.tid) + ")", t);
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
    std::printf("%zu runs of each sender; each figure is the median of the runs [their lowest, "
                "highest]; a target is met (ok) only if every run meets it\n",
                c.runs.size());
    std::printf("%-36s", "");
    for (const char* name : kColumnNames)
        std::printf(" %*s", kCellWidth, (std::string(name) + "     ").c_str());
    std::printf("  %s\n", "target (ours: window, velorin-cli)");

    // This target comes from the floor sender's column. When no floor run was measured, floorP99
    // is NaN, so every comparison against it is false and a measured run of ours shows MISS. The
    // same holds for pythonCpu.
    const double floorP99 =
        SpreadOf(Values(c, kFloor, [](auto& f) { return f.receiver.error.p99; })).median;
    const double pythonCpu =
        SpreadOf(Values(c, kPython, [](auto& f) { return f.cpuPercent; })).median;
    // Example: a 2 ms lead and a 1 ms period give a 3 ms bound on the worst arrival.
    const double arrivalBound = t.leadMs + t.periodMs;
    // This one buffer is reused for each target text just before its row; snprintf cuts a text
    // longer than 95 characters.
    char text[96];

    std::printf("-- placement on the wire, frames (the sweep's grid fitted at its median) --\n");
    PrintRow(
        c, "placement |e| median frames", [](auto& f) { return f.placement.error.median; }, 1);
    std::snprintf(text, sizeof text, "<= %s (one period)", Number(t.placementP99Frames, 0).c_str());
    PrintRow(
        c, "placement |e| p99 frames", [](auto& f) { return f.placement.error.p99; }, 1,
        [&](double v) { return v <= t.placementP99Frames; }, text);
    PrintRow(
        c, "placement |e| max frames", [](auto& f) { return f.placement.error.max; }, 1);
    std::snprintf(text, sizeof text, "|drift| <= %s (1 ms)",
                  Number(t.placementDriftFrames, 0).c_str());
    // Drift may be of either sign, so its magnitude is checked.
    PrintRow(
        c, "placement drift frames", [](auto& f) { return f.placement.drift; }, 1,
        [&](double v) { return std::fabs(v) <= t.placementDriftFrames; }, text);
    PrintRow(
        c, "placement |e_k - e_k-1| median frames",
        [](auto& f) { return f.placement.interval.median; }, 1);
    PrintRow(
        c, "placement |e_k - e_k-1| p99 frames", [](auto& f) { return f.placement.interval.p99; },
        1);
    PrintRow(
        c, "placement |e_k - e_k-1| max frames", [](auto& f) { return f.placement.interval.max; },
        1);
    PrintTextRow(
        c, "server xruns, each run", [](auto& f) { return std::to_string(f.xruns); }, nullptr,
        "(as the server tells the receiver)");
    PrintTextRow(
        c, "server stalls/longest ms, each run",
        [](auto& f) {
            // The longest stall is added only when there was one: "0", or for example "3/12.5".
            return std::to_string(f.stalls) +
                   (f.stalls == 0 ? std::string() : "/" + Number(f.longestStallMs, 1));
        },
        nullptr, "(Velorin's rule, over the receiver's cycles)");
    PrintTextRow(
        c, "cycles the receiver missed, each run",
        [](auto& f) { return std::to_string(f.skippedCycles); }, nullptr,
        "(its frame counter jumped)");
    std::printf("-- times (ms): server's microsecond clock, senders' steady clock --\n");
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
    // A run with no skipped count gives NaN, so it prints as a dash and takes no part in the
    // verdict.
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
            // Unexpected bytes are not part of this check; the next row shows them without a
            // target.
            return f.delivery.missing + f.delivery.reordered + f.delivery.duplicated == 0;
        },
        "0/0/0");
    PrintTextRow(c, "unexpected / dropped by the receiver", [](auto& f) {
        return std::to_string(f.delivery.unexpected) + "/" + std::to_string(f.droppedByReceiver);
    });
    // This row reads c.runs directly, not the figures, so failed runs still show their machine
    // load. It has no verdict, and the five spaces keep it aligned with the cells.
    std::printf("%-36s", "machine busy % of all cores, each run");
    for (int s = 0; s < kSenderColumns; ++s) {
        std::string joined;
        for (const auto& run : c.runs)
            joined += (joined.empty() ? "" : " | ") + Number(run[size_t(s)].machineBusyPercent, 1);
        std::printf(" %*s", kCellWidth, (joined + "     ").c_str());
    }
    std::printf("  (everyone's: the hog, the others' builds)\n");
    // Failures are listed after the table, by run number counted from 1.
    for (size_t k = 0; k < c.runs.size(); ++k)
        for (const Run& r : c.runs[k])
            if (!r.failure.empty())
                std::printf("%s, run %zu FAILED: %s\n", r.sender.c_str(), k + 1, r.failure.c_str());
    if (detail) PrintDetail(c);
}

void PrintCounts(const Condition& c) {
    // Only the first run is shown per sender.
    if (c.runs.empty()) return;
    std::printf("\nPer tick, each thread (%s, run 1; from /proc/<pid>/task/<tid>: wake-ups = "
                "voluntary context switches, preempted = nonvoluntary ones, read/write calls = "
                "syscr/syscw of its io file):\n",
                c.name.c_str());
    for (const Run& r : c.runs.front()) {
        // The negated comparison also catches a NaN count of ticks, so PrintThreadCounts never
        // divides by zero or NaN.
        if (!r.failure.empty() || !(r.countedTicks > 0)) {
            std::printf("  %s: -\n", r.sender.c_str());
            continue;
        }
        PrintThreadCounts(r.sender.c_str(), r.counts, r.countedTicks);
    }
}

void PrintIdle(const IdleFigures& idle, bool detail) {
    std::printf("\n== Idle CPU == (%g s each, %% of one core from /proc/<pid>/stat, one clock tick "
                "= %.2f %%; in brackets from the threads' schedstat)\n",
                idle.seconds, idle.resolutionPercent);
    std::printf("%-36s %18s %18s  %s\n", "", "velorin", "jack_midi_dump", "target");
    // Only the velorin percent gets a verdict; the jack_midi_dump column is the reference and has
    // none.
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
    // The open-device limit is relative: a dump percent of 0.5 gives a limit of 0.8. When that
    // case failed, the row prints FAILED, so the bound is not used.
    const double bound = idle.deviceOpen.dump.percent + 0.3;
    row("a device open (jack_midi_dump's)", idle.deviceOpen, bound,
        "<= jack_midi_dump + 0.3 = " + Number(bound, 2));
    if (idle.deviceOpen.failure.empty()) {
        // A tick of the sweep is 10 ms: the same unit as the senders' counts.
        const double ticks = idle.seconds * 1000.0 / kIntervalMs;
        std::printf("\nPer 10 ms (a tick), each thread, idle with a device open (as above, from "
                    "/proc/<pid>/task/<tid>):\n");
        PrintThreadCounts("jack_midi_dump, an idle JACK client", idle.deviceOpen.dump.counts,
                          ticks);
        PrintThreadCounts("velorin, its device open", idle.deviceOpen.program.counts, ticks);
    }
    if (!detail) return;
    std::printf("\nDetail (idle), CPU of each thread over the span:\n");
    // Pointers to the two cases avoid copying each IdleCase into the pairs.
    for (const auto& [name, c] : {std::pair{"no device open", &idle.noDevice},
                                  std::pair{"a device open", &idle.deviceOpen}}) {
        if (!c->failure.empty()) continue;
        std::printf("  %s\n", name);
        PrintIdleThreads("velorin", c->program);
        PrintIdleThreads("jack_midi_dump", c->dump);
    }
}

void PrintNotes() {
    // Only kFloorCycle is filled in; the 480 frames and the 10 ms in the text are fixed.
    std::printf(
        "\nWhere the figures come from:\n"
        "- placement: the frame the receiver saw each message at (the server's frame counter); "
        "for message k, e_k = frame_k - (f0 + k x 480) with f0 the median of frame_k - k x 480, "
        "so a sender that keeps its grid has e = 0 whatever its start; drift is the mean e of the "
        "last tenth of the messages minus that of the first tenth; e_k - e_k-1 between sweep "
        "neighbours. It needs a server whose frame clock keeps time: PipeWire's dummy driver "
        "runs from an absolute timer.\n"
        "- server xruns: the receiver's xrun callback (pipewire-jack calls it in a cycle where the "
        "driver's xrun count changed); server stalls: by the rule Velorin's JACK client keeps, "
        "over the receiver's cycles: a gap between two of them on CLOCK_MONOTONIC of four periods "
        "and at least 5 ms, lasting until three cycles in a row whose start by the server's "
        "estimate is at most a period (at least 1 ms) behind the moment they run; each run's count "
        "and, after a slash, its longest; cycles the receiver missed: a cycle that did not start "
        "at "
        "the frame after the cycle before.\n"
        "- clock offset: jack_get_time() read between two readings of CLOCK_MONOTONIC (the "
        "narrowest of 16 tries), at each run's start and end.\n"
        "- per tick: voluntary context switches (wake-ups), nonvoluntary ones and the read- and "
        "write-family system calls (syscr, syscw) of each thread from /proc over the span the "
        "CPU is taken, divided by its ticks; /proc counts no other system calls (futex, poll, "
        "sleeps), so those are not in it.\n"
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
