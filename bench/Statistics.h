// The benchmark's statistics: summaries of a series, interval error and drift of a sweep's
// times, placement error in frames, lateness and skipped deadlines behind a grid, the spread of
// a figure over runs, and the counting of what arrived.
// Pure functions on numbers (no JACK, no Qt, no files), so each rule has its own unit test.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

namespace velorin::bench {

// A figure that could not be measured (nothing to measure it on).
inline constexpr double kNotMeasured = std::numeric_limits<double>::quiet_NaN();

// Median, 99th percentile and maximum of a series; NaN each (count 0) for an empty one.
// The median of an even count is the mean of the two middle values; the 99th percentile is
// the nearest rank: the value at rank ceil(0.99 × count) of the sorted series (1-based), so
// it is always a value of the series.
struct Summary {
    size_t count = 0;
    double median = kNotMeasured;
    double p99 = kNotMeasured;
    double max = kNotMeasured;
};

Summary Summarize(std::vector<double> values);

// The value at rank ceil(fraction × count) of the sorted values (1-based, at least rank 1);
// NaN for none. fraction is in (0, 1].
double NearestRank(const std::vector<double>& sorted, double fraction);

// Interval figures of a series of times (ms) of one sweep, each with its place in the sweep.
// Intervals are taken only between neighbours in the sweep (place k and k + 1, one after the
// other in the series), so a lost message is counted as lost, never as a long interval; the
// error of each is |interval - nominal|. Drift is the time the whole span took beyond its
// nominal length: last - first - (last place - first place) × nominal (NaN for fewer than
// two times). A clock that runs slow, or a sender that skips a deadline, drifts positive.
struct Timing {
    Summary error;
    double drift = kNotMeasured;
};

Timing IntervalTiming(const std::vector<double>& timesMs, const std::vector<size_t>& places,
                      double nominalMs);

// Placement error of a sweep on the wire, in frames of the server's clock. Message k of the
// sweep (its place) is meant at f0 + k × framesPerTick; e_k = frame_k - (f0 + k × framesPerTick)
// with f0 the median of frame_k - k × framesPerTick, so a sender that keeps its grid has e = 0
// whatever its start. From that one ruler:
// - error: |e_k| (median, p99, max);
// - drift: the mean of e over the last tenth of the messages minus over the first tenth (at
//   least one message each; NaN for fewer than two messages);
// - interval: |e_k - e_k-1| between neighbours in the sweep (place k - 1 right before k).
// frames and places go together, in the order of the sweep (a lost message is simply absent).
struct Placement {
    Summary error;
    double drift = kNotMeasured;
    Summary interval;
    double origin = kNotMeasured; // f0
};

Placement PlacementError(const std::vector<double>& frames, const std::vector<size_t>& places,
                         double framesPerTick);

// A figure over several runs: their median and the lowest and highest; the runs that did not
// measure it (NaN) are left out, and all three are NaN when none did.
struct Spread {
    double median = kNotMeasured, low = kNotMeasured, high = kNotMeasured;
};

Spread SpreadOf(const std::vector<double>& values);

// How late each time is behind its deadline on a grid: time k (0-based) is due at
// start + (k + 1) × interval, as a timer's ticks are (the first one interval after start).
std::vector<double> Lateness(const std::vector<double>& timesMs, double startMs, double intervalMs);

// Deadlines a sender skipped and never made up: a sender that catches up after a late tick
// ends on its grid again; one that skips a deadline ends an interval behind it for good. The
// count is the lateness of the last ticks (the median of the last ten) in whole intervals,
// rounded, and 0 when it is early or there is no tick.
size_t SkippedDeadlines(const std::vector<double>& latenessMs, double intervalMs);

// What arrived, against the sweep of `expected` messages. places holds, in the order of
// arrival, each message's place in the sweep, or nothing for bytes that are not in it.
// - duplicated: a place that arrived again after its first arrival;
// - reordered: a first arrival whose place is below that of the first arrival before it
//   (one message moved counts once);
// - missing: places that never arrived; unexpected: arrivals with no place (or one beyond
//   the sweep).
struct Delivery {
    size_t expected = 0, arrived = 0, missing = 0, reordered = 0, duplicated = 0, unexpected = 0;
    bool complete() const {
        return arrived == expected && missing == 0 && reordered == 0 && duplicated == 0 &&
               unexpected == 0;
    }
};

Delivery CountDelivery(const std::vector<std::optional<size_t>>& places, size_t expected);

// A sender that repeats a cycle of `cycle` different messages tells only its place modulo
// the cycle; the time tells roughly where it is. Answers the place of that residue nearest to
// the estimate (the lower one on a tie), never below the residue itself.
size_t NearestInCycle(size_t residue, size_t cycle, double estimate);

// The places of such a sender's messages, in the order of arrival: residues[i] is message
// i's place modulo the cycle (nothing for a message not of the cycle, which gets none),
// timesMs[i] its time. The first message of the cycle is at its residue; each next one is at
// the place of its residue nearest to the one before plus the intervals between their times.
// Each estimate starts from the message before, so a clock that runs slow or fast all run
// long never moves a place into the wrong cycle.
std::vector<std::optional<size_t>> PlacesInCycle(const std::vector<std::optional<size_t>>& residues,
                                                 const std::vector<double>& timesMs, size_t cycle,
                                                 double intervalMs);

} // namespace velorin::bench
