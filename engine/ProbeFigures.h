// What a probe of a MIDI path found: the figures of each of its three measures, the samples
// they come from, and the host's faults while it ran. No device, no clock: plain data and the
// statistics made of it.
#pragma once

#include "verify/HostEvents.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The width of a latency histogram's bins.
constexpr double kProbeBinMs = 0.1;

// Of a series of latencies in milliseconds. Count 0 leaves the rest 0 and the histogram empty.
struct TLatencyFigures {
    size_t Count = 0;
    double Min = 0, Median = 0, P99 = 0, P999 = 0, Max = 0;
    // The bins that hold a value, in order: each bin's start (a multiple of kProbeBinMs, the
    // bin holding [start, start + kProbeBinMs)) and how many values fall in it.
    std::vector<std::pair<double, size_t>> Histogram;
};

// The median (of an even count the mean of the two middle values), the percentiles by nearest
// rank (always one of the values), the extremes and the histogram of the values.
TLatencyFigures LatencyFiguresOf(std::vector<double> ms);

// One message of the latency measure: when it was due (from the probe's start) and its
// latency by the driver's stamp and by the steady clock; unset for one that never arrived.
struct TLatencySample {
    double DueMs = 0;
    std::optional<double> LatencyMs;
    std::optional<double> WallLatencyMs;
};

struct TProbeLatency {
    TLatencyFigures Driver; // by the driver's stamps: latency_ms
    TLatencyFigures Wall;   // by the steady clock's moments of receipt: wall_latency_ms
    std::vector<TLatencySample> Samples;
    uint64_t Lost = 0;
};

// One run of the search for the highest lossless rate: messages a delay apart, and how many
// of them arrived.
struct TLosslessTry {
    double DelayMs = 0;
    size_t Sent = 0;
    size_t Arrived = 0;
    // It lost messages while the host faltered (an xrun or a stall), so it ran again.
    bool HostFaltered = false;
    bool Lossless() const { return Arrived == Sent; }
};

struct TProbeThroughput {
    // While the burst saturated the path, by the arrivals' driver stamps; unset when fewer
    // than two messages arrived (no span to divide by).
    std::optional<double> BytesPerSecond;
    std::optional<double> MessagesPerSecond;
    double OfferedMessagesPerSecond = 0;
    uint64_t Offered = 0;
    uint64_t Lost = 0; // of the burst
    // The highest rate at which a run of LosslessRun messages arrived whole; unset when not
    // even the slowest run tried did (or the search was not reached).
    std::optional<double> LosslessMessagesPerSecond;
    size_t LosslessRun = 0;
    // Each burst arrival's driver stamp, from the burst's first due time, in order.
    std::vector<double> ArrivalMs;
    std::vector<TLosslessTry> Tries;
};

// What became of one SysEx size.
enum class TSysExOutcome {
    Intact,  // arrived byte for byte
    Failed,  // arrived changed or cut, or not at all
    Refused, // the output would not take a message that long
};
// "intact", "failed", "refused".
const char* SysExOutcomeKey(TSysExOutcome outcome);

struct TSysExTry {
    size_t Bytes = 0;
    TSysExOutcome Outcome = TSysExOutcome::Failed;
    std::optional<double> LatencyMs; // an intact one's, by the driver's stamp
    // It failed while the host faltered (an xrun or a stall), so it was sent again: it does
    // not count.
    bool HostFaltered = false;
};

// What the largest intact SysEx was bounded by: a size the path failed, the largest size the
// probe was to try, or a size the output refused.
enum class TSysExLimit { Path, Max, Port };
// "path", "max", "port".
const char* SysExLimitKey(TSysExLimit limit);

struct TProbeSysEx {
    size_t LargestIntactBytes = 0; // 0 when no size arrived intact
    TSysExLimit Limit = TSysExLimit::Max;
    // The largest intact one's bytes over its time from due to arrival; unset when none
    // arrived or it took no time.
    std::optional<double> BytesPerSecond;
    std::vector<TSysExTry> Tries; // in the order tried
};

// The whole probe: each measure asked for and reached (unset otherwise), the host's events
// summed, and whether it ran to its end.
struct TProbeResult {
    std::optional<TProbeLatency> Latency;
    std::optional<TProbeThroughput> Throughput;
    std::optional<TProbeSysEx> SysEx;
    THostSummary Host;
    bool Complete = false;
    std::optional<std::string> EndedBy; // an error's text or a signal's name
};
