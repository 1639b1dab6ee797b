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

namespace {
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
    if (f.Histogram.empty()) return;
    constexpr size_t kRows = 12;
    const long first = std::lround(f.Histogram.front().first / kProbeBinMs);
    const long last = std::lround(f.Histogram.back().first / kProbeBinMs);
    const long width = std::max(1L, (last - first + long(kRows)) / long(kRows));
    std::vector<size_t> counts(size_t((last - first) / width + 1));
    for (const auto& [bin, count] : f.Histogram)
        counts[size_t((std::lround(bin / kProbeBinMs) - first) / width)] += count;
    const size_t most = *std::max_element(counts.begin(), counts.end());
    for (size_t i = 0; i < counts.size(); ++i) {
        const double from = double(first + long(i) * width) * kProbeBinMs;
        const size_t marks = most ? (counts[i] * 40 + most - 1) / most : 0;
        io.Line(
            FormatText("  %9.1f ms %-40s %zu", from, std::string(marks, '#').c_str(), counts[i]));
    }
}

void printText(const TProbeResult& r, const TCliIo& io) {
    if (r.Latency) {
        const TProbeLatency& l = *r.Latency;
        io.Line(
            FormatText("latency: %zu of %zu messages arrived", l.Driver.Count, l.Samples.size()));
        printLatency("  by the driver's stamp", l.Driver, io);
        printLatency("  by the steady clock", l.Wall, io);
        printHistogram(l.Driver, io);
    }
    if (r.Throughput) {
        const TProbeThroughput& t = *r.Throughput;
        io.Line("throughput: " + ProbeRate(t.BytesPerSecond) + " bytes/s, " +
                ProbeRate(t.MessagesPerSecond) + " messages/s while saturated (" +
                ProbeRate(t.OfferedMessagesPerSecond) + " offered); " + IntToStr(int64_t(t.Lost)) +
                " of " + IntToStr(int64_t(t.Offered)) + " lost");
        io.Line("  lossless: " +
                (t.LosslessMessagesPerSecond
                     ? ProbeRate(t.LosslessMessagesPerSecond) + " messages/s"
                     : std::string("no run arrived whole")) +
                " (runs of " + IntToStr(int64_t(t.LosslessRun)) + ")");
    }
    if (r.SysEx) {
        const TProbeSysEx& s = *r.SysEx;
        io.Line("sysex: largest intact " + IntToStr(int64_t(s.LargestIntactBytes)) +
                " bytes (limit: " + SysExLimitKey(s.Limit) + "), " + ProbeRate(s.BytesPerSecond) +
                " bytes/s");
    }
    io.Line(FormatText("host: %llu xruns, %llu stalls (longest %s ms)",
                       (unsigned long long)r.Host.Xruns, (unsigned long long)r.Host.Stalls,
                       ProbeMs(r.Host.LongestStallMs).c_str()));
    if (!r.Complete) io.Line("incomplete: " + r.EndedBy.value_or("?"));
}
} // namespace

int RunProbeCommand(const TProbeOptions& options, const TCliIo& io, const TSignalWatch& signals) {
    // A report goes only into a regular file or a new one: anything else is left as it is.
    if (options.Report) {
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
    const TProbeDescription description =
        DescribeProbe(out.Devices()[size_t(output)], in.Devices()[size_t(inputDevice)],
                      UtcTimeText(std::chrono::system_clock::now()));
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
        const TProbeHooks hooks{[&signals] { return signals.Signal() != 0; }, nullptr};
        result = RunProbe(planOf(options), out, output, input, hooks);
        try {
            input.Close();
        } catch (const std::exception& e) {
            io.Error(e.what());
            code = ExitDevice;
        }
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
    if (signals.Signal() != 0 && result.EndedBy == kProbeStopped)
        result.EndedBy = SignalName(signals.Signal());
    if (options.Json)
        std::fputs(ProbeJson(result).c_str(), io.Out), std::fflush(io.Out);
    else
        printText(result, io);
    if (options.Report) {
        try {
            WriteProbeReport(*options.Report, result, description);
        } catch (const std::exception& e) {
            io.Error(e.what());
            code = ExitDevice;
        }
    }
    if (signals.Signal() != 0) return SignalExitCode(signals.Signal());
    return code;
}
