// A probe's result as JSON: the object `velorin-cli probe --json` prints, and the report that
// adds every sample; the numbers formatted once, so that every face prints the same figures.
#pragma once

#include "engine/ProbeFigures.h"

#include <optional>
#include <string>

// Where and when a probe ran, for its reports.
struct TProbeDescription {
    std::string ProgramVersion;
    std::string Output; // the devices' names as listed
    std::string Input;
    std::string StartTime; // UTC, ISO 8601, to the millisecond
};

// What the probe was run as, filled in with the program's version.
TProbeDescription DescribeProbe(std::string output, std::string input, std::string startTime);

// A figure as the reports write it: milliseconds with three decimals, rates with one; "null"
// for none.
std::string ProbeMs(double ms);
std::string ProbeRate(const std::optional<double>& perSecond);

// {"latency_ms": …, "wall_latency_ms": … (over the samples the host left alone), "latency":
// … (how its messages fared), "throughput": …, "sysex": …, "host": … (over the probe's run),
// "extra": …, "complete": …, "ended_by": …}: a measure not run is null. With the description, the
// report: the same keys, then "header" and "samples" (every message timed, every burst arrival,
// every lossless run and SysEx size tried).
std::string ProbeJson(const TProbeResult& result, const TProbeDescription* description = nullptr);
