// velorin-cli probe: a looped-back path's latency, throughput and largest SysEx, printed as a
// few lines or one JSON object, and written as a report.
#include "cli/Commands.h"
#include "cli/Devices.h"
#include "cli/Run.h"

#include "base/FileAccess.h"
#include "base/Text.h"
#include "engine/MessageInput.h"
#include "engine/Probe.h"
#include "engine/ProbeReportFile.h"
#include "midi/Midi.h"
#include "verify/Report.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>

#include <unistd.h>

namespace {
// No measure flag given turns all three stages on, and naming any of them runs only those:
// "--latency" alone leaves Throughput and SysEx off. Counts not given keep the plan's own values,
// and the seed is drawn anew on each run.
TProbePlan planOf(const TProbeOptions& o) {
    TProbePlan plan;
    const bool chosen = o.Latency || o.Throughput || o.SysEx;
    plan.Latency = !chosen || o.Latency;
    plan.Throughput = !chosen || o.Throughput;
    plan.SysEx = !chosen || o.SysEx;
    if (o.Count) plan.Count = size_t(*o.Count);
    if (o.MaxSysEx) plan.MaxSysEx = size_t(*o.MaxSysEx);
    if (o.LosslessRun) plan.LosslessRun = size_t(*o.LosslessRun);
    plan.Seed = std::random_device{}();
    return plan;
}

std::string figure(double ms) {
    return ProbeMs(ms);
}

void printLatency(const char* name, const TLatencyFigures& f, const TCliIo& io) {
    // With no arrivals there are no figures to show, so one line says so instead.
    if (f.Count == 0) {
        io.Line(std::string(name) + ": nothing arrived");
        return;
    }
    io.Line(std::string(name) + ": min " + figure(f.Min) + ", median " + figure(f.Median) +
            ", p99 " + figure(f.P99) + ", p99.9 " + figure(f.P999) + ", max " + figure(f.Max) +
            " ms");
}

// The histogram in at most twelve rows, each a whole number of 0.1 ms bins, with a bar of up
// to 40 marks.
void printHistogram(const TLatencyFigures& f, const TCliIo& io) {
    // Front and back are taken as the lowest and highest bins, so the entries must be in ascending
    // order or an index below would go negative.
    if (f.Histogram.empty()) return;
    constexpr size_t kRows = 12;
    const long first = std::lround(f.Histogram.front().first / kProbeBinMs);
    const long last = std::lround(f.Histogram.back().first / kProbeBinMs);
    // Width is the span's bin count divided by twelve, rounded up, so there are never more than
    // twelve rows: bins 3 (0.3 ms) to 40 (4.0 ms) give (37 + 12) / 12 = 4 bins a row and 37 / 4 +
    // 1 = 10 rows.
    const long width = std::max(1L, (last - first + long(kRows)) / long(kRows));
    std::vector<size_t> counts(size_t((last - first) / width + 1));
    for (const auto& [bin, count] : f.Histogram)
        counts[size_t((std::lround(bin / kProbeBinMs) - first) / width)] += count;
    const size_t most = *std::max_element(counts.begin(), counts.end());
    for (size_t i = 0; i < counts.size(); ++i) {
        const double from = double(first + long(i) * width) * kProbeBinMs;
        // Rounded up, so the fullest row gets 40 marks and any row with a count gets at least one:
        // with most = 100, a count of 1 gives (40 + 99) / 100 = 1 mark.
        const size_t marks = most ? (counts[i] * 40 + most - 1) / most : 0;
        io.Line(
            FormatText("  %9.1f ms %-40s %zu", from, std::string(marks, '#').c_str(), counts[i]));
    }
}

std::string n(uint64_t value) {
    return IntToStr(int64_t(value));
}

// What became of a stage's messages besides those that arrived unchanged, as ", 2 lost, …".
std::string fates(const TProbeCounts& c) {
    // Only nonzero counts appear, each led by a comma so the text follows an "N of M arrived"
    // phrase directly; it is empty when every message arrived unchanged.
    std::string text;
    if (c.Corrupted) text += ", " + n(c.Corrupted) + " arrived changed";
    if (c.Lost) text += ", " + n(c.Lost) + " lost";
    if (c.InFlight) text += ", " + n(c.InFlight) + " on their way when it stopped";
    return text;
}

void printLatencyStage(const TProbeLatency& l, const TCliIo& io) {
    io.Line("latency: " + n(l.Counts.Arrived) + " of " + n(l.Counts.HandedOver) +
            " messages arrived" + fates(l.Counts));
    if (l.GaveUp)
        io.Line("  nothing came back within " + ProbeMs(l.TimeoutMs) +
                " ms of the first one's due time: gave up");
    if (l.HostTouched)
        io.Line("  the host (an xrun or a stall) touched " + n(l.HostTouched) +
                " of them; the figures leave those out");
    // Both clocks' figures are printed, but the histogram is drawn from the driver's stamps only.
    printLatency("  by the driver's stamp", l.Driver, io);
    printLatency("  by the steady clock", l.Wall, io);
    printHistogram(l.Driver, io);
}

void printThroughput(const TProbeThroughput& t, const TCliIo& io) {
    const std::string offered =
        n(t.Offered) + " offered at " + ProbeRate(t.OfferedMessagesPerSecond) + " messages/s";
    if (t.GaveUp) {
        io.Line("throughput: " + offered + "; nothing came back: gave up");
        return;
    }
    // A zero rate leaves this empty: a saturated run then reads "too little", and an unsaturated
    // one names no rate.
    std::string rate = "";
    if (t.MessagesPerSecond)
        rate = ProbeRate(t.MessagesPerSecond) + " messages/s (" + ProbeRate(t.BytesPerSecond) +
               " bytes/s)";
    // Saturated means the output could not carry all that was offered; otherwise "it kept up" is
    // added only when nothing was still in flight at the end.
    if (t.Saturated)
        io.Line("throughput: " + (rate.empty() ? std::string("too little") : rate) +
                " carried while saturated: " + offered + ", " + n(t.Burst.Arrived) +
                " came through" + fates(t.Burst));
    else
        io.Line("throughput: " + offered + ", " + n(t.Burst.Arrived) + " came through" +
                (rate.empty() ? "" : " at " + rate) + fates(t.Burst) +
                (t.Burst.InFlight ? "" : "; it kept up"));
    const std::string runs = " (runs of " + n(t.LosslessRun) + ")";
    // No tries means the stage was stopped before any run; tries with a zero lossless rate mean
    // each run tried lost something.
    if (t.Tries.empty())
        io.Line("  lossless: not measured, it stopped first");
    else if (t.LosslessMessagesPerSecond)
        io.Line("  lossless: " + ProbeRate(t.LosslessMessagesPerSecond) + " messages/s" + runs +
                ", searched from " + ProbeRate(t.LosslessFromMessagesPerSecond));
    else
        io.Line("  lossless: none of the " + n(t.Tries.size()) + " runs tried arrived whole" +
                runs + (t.LosslessGaveUp ? "; one brought nothing back: gave up" : ""));
}

void printSysEx(const TProbeSysEx& s, const TCliIo& io) {
    if (s.Tries.empty()) {
        io.Line("sysex: no size tried, it stopped first");
        return;
    }
    // An Unknown limit means the search ended before finding where messages stop arriving intact.
    const std::string limit = s.Limit == TSysExLimit::Unknown
                                  ? std::string("no limit found before it stopped")
                                  : std::string("limit: ") + SysExLimitKey(s.Limit);
    io.Line("sysex: largest intact " + n(s.LargestIntactBytes) + " bytes (" + limit + ")" +
            (s.BytesPerSecond ? ", " + ProbeRate(s.BytesPerSecond) + " bytes/s" : ""));
}

void printText(const TProbeResult& r, const TCliIo& io) {
    if (r.Latency) printLatencyStage(*r.Latency, io);
    if (r.Throughput) printThroughput(*r.Throughput, io);
    if (r.SysEx) printSysEx(*r.SysEx, io);
    if (r.Extra) io.Line("extra: " + n(r.Extra) + " arrivals no message of the probe took");
    io.Line(FormatText("host, while it ran: %llu xruns, %llu stalls (longest %s ms)",
                       (unsigned long long)r.Host.Xruns, (unsigned long long)r.Host.Stalls,
                       ProbeMs(r.Host.LongestStallMs).c_str()));
    // A missing EndedBy prints as "?".
    if (!r.Complete) io.Line("incomplete: " + r.EndedBy.value_or("?"));
}

// On a terminal, the stage under way and how far it is, on one line of the error stream that
// each step writes over; cleared at the end.
class TProgressLine {
public:
    // Off a terminal FErr is null and FShown never becomes true, so Show and Clear write nothing.
    explicit TProgressLine(std::FILE* err) : FErr(isatty(fileno(err)) ? err : nullptr) {}
    ~TProgressLine() { Clear(); }
    // The probe's thread (the CLI's main thread).
    void Show(TProbeStage stage, double done) {
        if (!FErr) return;
        const int percent = int(std::lround(100 * std::clamp(done, 0.0, 1.0)));
        // The line is redrawn only when the stage or the whole percent changes; the -1 start
        // forces the first draw.
        if (stage == FStage && percent == FPercent) return;
        FStage = stage;
        FPercent = percent;
        // "\r" returns to the line's start and "\033[K" erases what is left, so a shorter text
        // leaves no trace of a longer one.
        std::fprintf(FErr, "\rprobing: %s %3d%%\033[K", ProbeStageKey(stage), percent);
        std::fflush(FErr);
        FShown = true;
    }
    void Clear() {
        if (!FShown) return;
        std::fputs("\r\033[K", FErr);
        std::fflush(FErr);
        FShown = false;
    }

private:
    std::FILE* FErr;
    TProbeStage FStage = TProbeStage::Latency;
    int FPercent = -1;
    bool FShown = false;
};
} // namespace

int RunProbeCommand(const TProbeOptions& options, const TCliIo& io, const TSignalWatch& signals) {
    // A report goes only into a regular file or a new one: anything else is left as it is.
    if (options.Report) {
        // The report's path is checked before any device is looked up or opened, so a path that
        // cannot be written costs no device time.
        const std::string refusal = ReplaceRefusal(*options.Report);
        if (!refusal.empty()) {
            io.Error("Unable to write the report " + *options.Report + ": " + refusal);
            return ExitDevice;
        }
    }
    TMidiOutput& out = MidiOutput();
    TMidiInput& in = MidiInput();
    const int32_t output = FindNamedDevice(out.Devices(), options.Output, "output");
    const int32_t inputDevice = FindNamedDevice(in.Devices(), options.Input, "input");
    // The description, with the UTC start time, is taken before the devices are opened; the report
    // written at the end carries it.
    const TProbeDescription description =
        DescribeProbe(out.Devices()[size_t(output)], in.Devices()[size_t(inputDevice)],
                      UtcTimeText(std::chrono::system_clock::now()));
    // The output opens first; if the input then fails to open, the output is closed before the
    // exception goes on.
    out.Open(output);
    TProbeResult result;
    int code = ExitDone;
    {
        TMessageInput input;
        // The input's own failure is told here as it comes, and ends the probe.
        std::atomic<bool> inputFailed{false};
        try {
            input.Open(inputDevice, [&io, &inputFailed](const std::string& text) {
                inputFailed = true;
                io.Error(text);
            });
        } catch (...) {
            out.Close(output);
            throw;
        }
        TProgressLine line(io.Err);
        // The first hook tells the probe to stop once a signal has been recorded; the second draws
        // progress.
        const TProbeHooks hooks{
            [&signals] { return signals.Signal() != 0; },
            [&line](TProbeStage stage, double done) { line.Show(stage, done); }};
        result = RunProbe(planOf(options), out, output, input, hooks);
        // Cleared before anything is printed, so results never share a line with the progress
        // text.
        line.Clear();
        try {
            // The input is closed before the output; a failure to close is told but does not hide
            // the results.
            input.Close();
        } catch (const std::exception& e) {
            io.Error(e.what());
            code = ExitDevice;
        }
        // A probe stopped on request is not a device error; any other incomplete ending exits 3.
        if (!result.Complete && result.EndedBy != kProbeStopped) {
            if (!inputFailed) io.Error(*result.EndedBy);
            code = ExitDevice;
        }
    }
    try {
        out.Close(output);
    } catch (const std::exception& e) {
        io.Error(e.what());
        code = ExitDevice;
    }
    // A stop caused by a signal is named after that signal in the results and the report.
    if (signals.Signal() != 0 && result.EndedBy == kProbeStopped)
        result.EndedBy = SignalName(signals.Signal());
    if (options.Json)
        std::fputs(ProbeJson(result).c_str(), io.Out), std::fflush(io.Out);
    else
        printText(result, io);
    // The report is written after printing, even when the probe ended incomplete; a write failure
    // exits 3.
    if (options.Report) {
        try {
            WriteProbeReport(*options.Report, result, description);
        } catch (const std::exception& e) {
            io.Error(e.what());
            code = ExitDevice;
        }
    }
    // A signal's exit code takes precedence over any device error recorded before.
    if (signals.Signal() != 0) return SignalExitCode(signals.Signal());
    return code;
}
