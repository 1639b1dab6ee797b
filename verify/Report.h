// A verified sweep told: the summary printed at its end, and the report written as CSV or JSON.
#pragma once

#include "verify/Matcher.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// What the JSON report's header holds besides the matcher's own figures.
struct TReportHeader {
    std::string ProgramVersion;
    std::string Driver;                 // the output's system: "jack", "alsa", ...
    std::optional<uint32_t> SampleRate; // the server's, where the driver has one
    std::optional<uint32_t> Period;     // frames a cycle
    // The sweep's settings, each a name and its value as text, in the order given.
    std::vector<std::pair<std::string, std::string>> Settings;
    std::string StartTime; // wall clock, ISO 8601 in UTC: "2026-12-16T09:00:00.000Z"
    TVerifyTime Start;     // the rows' times are milliseconds since this moment
    // How often the sweep's grid of ticks started again from a late tick, and the time that
    // cost the grid in all (see NextTick).
    uint64_t GridRestarts = 0;
    TVerifyClock::duration GridLost{};
};

// How the sweep ended: ran to its end (complete, nothing ended it), or was ended early by an
// error (its text) or a signal (its name, "SIGINT").
struct TSweepEnd {
    bool Complete = true;
    std::optional<std::string> EndedBy;
    // What ran, as the summary names it: "sweep", or "send" for the messages of a file.
    std::string Run = "sweep";
};

// The wall clock's moment in ISO 8601, UTC, to the millisecond, as the header's StartTime:
// "2026-12-16T09:00:00.000Z".
std::string UtcTimeText(std::chrono::system_clock::time_point moment);

// The counts, the host's events and the problems they leave unexplained, the latency figures
// in both clocks, then the first maxProblems problems, each with its combination (channel,
// data1, data2), the bytes expected and the bytes received, and the host event it overlaps.
// A sweep ended early says so first, with what ended it.
std::string SummaryText(const TVerifyMatcher& matcher, size_t maxProblems = 20,
                        const TSweepEnd& end = {});
// One row per message: index, channel, data1, data2, bytes, deadline, handed over, due,
// received, latency, verdict, ..., wall latency, host (times in ms since header.Start); then
// the line that ends every whole report: "# complete", or "# incomplete, ended by <what>" for
// a sweep ended early. A file without it as its last line was cut short.
std::string ReportCsv(const TReportHeader& header, const TVerifyMatcher& matcher,
                      const TSweepEnd& end = {});
// {"header": {...}, "complete", "ended_by", "summary": {"sent", "ok", ..., "normalised",
// "unexplained", "host": {xruns, stalls, longest_stall_ms, lost_events}, "latency_ms" and
// "wall_latency_ms": {min, median, p99, max}}, "messages": [rows]}.
std::string ReportJson(const TReportHeader& header, const TVerifyMatcher& matcher,
                       const TSweepEnd& end = {});
// Writes the report in the form its name ends with (".csv" or ".json", any case). Raises
// TReportError with a line that names the file on any other ending or a failed write.
void WriteReport(const std::string& path, const TReportHeader& header,
                 const TVerifyMatcher& matcher, const TSweepEnd& end = {});

struct TReportError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
