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

// What became of a message the probe handed over, as the verifier judges it: it arrived
// unchanged (in time, late or out of order), arrived changed (corrupted: its own place, never
// another message's), was not back by its timeout (lost), or was still on its way when the
// probe stopped (in flight: neither lost nor arrived).
enum class TSampleFate { Arrived, Corrupted, Lost, InFlight };
// "arrived", "corrupted", "lost", "in_flight".
const char* SampleFateKey(TSampleFate fate);

// One message of the latency measure: when it was due (from the probe's start), what became
// of it and, when it arrived unchanged, its latency by the driver's stamp and by the steady
// clock; and the host event that overlaps its time (from its hand-over to its timeout), if any.
struct TLatencySample {
    double DueMs = 0;
    std::optional<double> LatencyMs;
    std::optional<double> WallLatencyMs;
    TSampleFate Fate = TSampleFate::Lost;
    std::optional<THostEventKind> Host;
};

// How the messages a stage handed over fared.
struct TProbeCounts {
    uint64_t HandedOver = 0;
    uint64_t Arrived = 0; // unchanged
    uint64_t Corrupted = 0;
    uint64_t Lost = 0;
    uint64_t InFlight = 0;
};

struct TProbeLatency {
    // Over the samples that arrived unchanged while the host left them alone (those it
    // touched are left out, and counted in HostTouched).
    TLatencyFigures Driver; // by the driver's stamps: latency_ms
    TLatencyFigures Wall;   // by the steady clock's moments of receipt: wall_latency_ms
    std::vector<TLatencySample> Samples;
    TProbeCounts Counts;
    // Samples (arrived or not) whose time a host event (xrun, stall) overlaps.
    uint64_t HostTouched = 0;
    // Nothing came back by the first message's timeout: the stage stopped handing over.
    bool GaveUp = false;
    // How long a message had to come back in, in ms (its timeout).
    double TimeoutMs = 0;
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
    // What came through the burst, by the arrivals' driver stamps from the first arrival to
    // the last; unset when fewer than two messages arrived (no span to divide by).
    std::optional<double> BytesPerSecond;
    std::optional<double> MessagesPerSecond;
    double OfferedMessagesPerSecond = 0;
    uint64_t Offered = 0;
    TProbeCounts Burst;
    // The path could not keep up with the burst: it lost messages, or carried them markedly
    // slower than they were offered.
    bool Saturated = false;
    // Nothing of the burst came back by its first message's timeout.
    bool GaveUp = false;
    // The highest rate at which a run of LosslessRun messages arrived whole; unset when not
    // even the slowest run tried did (or the search was not reached). Never above the rate
    // the search started from: the burst's offered rate, or what it carried when saturated.
    std::optional<double> LosslessMessagesPerSecond;
    size_t LosslessRun = 0;
    std::optional<double> LosslessFromMessagesPerSecond; // the search's fastest rate
    // A run brought nothing back by its timeout: the search stopped there.
    bool LosslessGaveUp = false;
    // Each burst arrival's driver stamp, from the burst's first due time, in order.
    std::vector<double> ArrivalMs;
    std::vector<TLosslessTry> Tries;
    double TimeoutMs = 0;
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
// probe was to try (and it arrived intact), or a size the output refused; unknown when the
// probe stopped before any of them.
enum class TSysExLimit { Path, Max, Port, Unknown };
// "path", "max", "port", "unknown".
const char* SysExLimitKey(TSysExLimit limit);

struct TProbeSysEx {
    size_t LargestIntactBytes = 0; // 0 when no size arrived intact
    TSysExLimit Limit = TSysExLimit::Max;
    // The largest intact one's bytes over its time from due to arrival; unset when none
    // arrived or it took no time.
    std::optional<double> BytesPerSecond;
    std::vector<TSysExTry> Tries; // in the order tried
    // How long each size had to arrive in before its wire time, in ms: the latency measured
    // (its largest) on top of the base wait.
    double WaitMs = 0;
};

// The whole probe: each measure asked for and reached (unset otherwise), the host's events
// summed over its run (from its first hand-over to its last timeout), and whether it ran to
// its end.
struct TProbeResult {
    std::optional<TProbeLatency> Latency;
    std::optional<TProbeThroughput> Throughput;
    std::optional<TProbeSysEx> SysEx;
    THostSummary Host;
    // Arrivals that no message of the probe could take (extra, duplicate, or left over from a
    // stage that had ended).
    uint64_t Extra = 0;
    bool Complete = false;
    std::optional<std::string> EndedBy; // an error's text or a signal's name
};
