/*
 * Computes the benchmark's figures from plain numeric series. Summarize sorts its own copy of a
 * series and picks the median, the nearest-rank p99 and the maximum. The interval, placement,
 * spread and lateness functions each build a derived series and pass it to Summarize.
 * PlacesInCycle turns cycle residues into sweep places through NearestInCycle, and CountDelivery
 * then tallies such places; no function keeps state between calls.
 */
#include "Statistics.h"

#include <algorithm>
#include <cmath>

namespace velorin::bench {

double NearestRank(const std::vector<double>& sorted, double fraction) {
    if (sorted.empty()) return kNotMeasured;
    const double rank = std::ceil(fraction * double(sorted.size()));
    // Worked: 1000 values at 0.99 give rank 990 and index 989; 5 values give ceil(4.95) = 5, index
    // 4, the maximum. The min caps a rank above the count, and rank < 1 (fraction 0) falls back to
    // index 0.
    const size_t index = rank < 1 ? 0 : std::min(sorted.size(), size_t(rank)) - 1;
    return sorted[index];
}

Summary Summarize(std::vector<double> values) {
    Summary s;
    s.count = values.size();
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // n = 5 takes values[2]; n = 4 takes the mean of values[1] and values[2].
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.p99 = NearestRank(values, 0.99);
    s.max = values.back();
    return s;
}

Timing IntervalTiming(const std::vector<double>& timesMs, const std::vector<size_t>& places,
                      double nominalMs) {
    Timing t;
    const size_t n = std::min(timesMs.size(), places.size());
    std::vector<double> errors;
    // Places 3 and 5 in a row are skipped, so a lost message adds no interval. Times 0, 10.4, 20
    // at places 0, 1, 2 with nominal 10 give errors 0.4 and 0.4, and drift 20 - 0 - 2 × 10 = 0.
    for (size_t i = 0; i + 1 < n; ++i)
        if (places[i + 1] == places[i] + 1)
            errors.push_back(std::fabs(timesMs[i + 1] - timesMs[i] - nominalMs));
    t.error = Summarize(std::move(errors));
    if (n >= 2)
        t.drift =
            timesMs[n - 1] - timesMs[0] - (double(places[n - 1]) - double(places[0])) * nominalMs;
    return t;
}

Placement PlacementError(const std::vector<double>& frames, const std::vector<size_t>& places,
                         double framesPerTick) {
    Placement p;
    const size_t n = std::min(frames.size(), places.size());
    if (n == 0) return p;
    std::vector<double> offsets(n);
    for (size_t i = 0; i < n; ++i)
        offsets[i] = frames[i] - double(places[i]) * framesPerTick;
    // Worked, 480 frames a tick: frames 1000, 1480, 1965 at places 0, 1, 2 give offsets 1000,
    // 1000, 1005. The median 1000 is the origin, so e is 0, 0, 5; one odd message does not move
    // the origin as a mean would.
    p.origin = Summarize(offsets).median;
    std::vector<double> e(n), magnitude(n), interval;
    for (size_t i = 0; i < n; ++i) {
        e[i] = offsets[i] - p.origin;
        magnitude[i] = std::fabs(e[i]);
        if (i > 0 && places[i] == places[i - 1] + 1) interval.push_back(std::fabs(e[i] - e[i - 1]));
    }
    p.error = Summarize(std::move(magnitude));
    p.interval = Summarize(std::move(interval));
    if (n >= 2) {
        // n = 5 gives tenth 1, so drift is e[4] - e[0]; n = 25 gives 2. With n >= 2, the first and
        // last windows never overlap.
        const size_t tenth = std::max<size_t>(1, n / 10);
        double first = 0, last = 0;
        for (size_t i = 0; i < tenth; ++i) {
            first += e[i];
            last += e[n - tenth + i];
        }
        p.drift = (last - first) / double(tenth);
    }
    return p;
}

Spread SpreadOf(const std::vector<double>& values) {
    std::vector<double> measured;
    for (double v : values)
        if (!std::isnan(v)) measured.push_back(v);
    Spread s;
    if (measured.empty()) return s;
    s.median = Summarize(measured).median;
    s.low = *std::min_element(measured.begin(), measured.end());
    s.high = *std::max_element(measured.begin(), measured.end());
    return s;
}

std::vector<double> Lateness(const std::vector<double>& timesMs, double startMs,
                             double intervalMs) {
    std::vector<double> late;
    late.reserve(timesMs.size());
    // k + 1 puts the first deadline one interval after start: start 0, interval 10, a first time
    // of 10.5 is 0.5 late.
    for (size_t k = 0; k < timesMs.size(); ++k)
        late.push_back(timesMs[k] - (startMs + double(k + 1) * intervalMs));
    return late;
}

size_t SkippedDeadlines(const std::vector<double>& latenessMs, double intervalMs) {
    if (latenessMs.empty() || !(intervalMs > 0)) return 0;
    // Fewer than ten ticks take all of them.
    const size_t last = std::min<size_t>(10, latenessMs.size());
    const double end =
        Summarize({latenessMs.end() - std::ptrdiff_t(last), latenessMs.end()}).median;
    // std::round rounds halves away from zero. End lateness 10.3 at interval 10 gives 1; 4.9 gives
    // 0; 5.0 gives 1; a negative end gives 0. The !(intervalMs > 0) test above also rejects NaN.
    const double intervals = std::round(end / intervalMs);
    return intervals > 0 ? size_t(intervals) : 0;
}

Delivery CountDelivery(const std::vector<std::optional<size_t>>& places, size_t expected) {
    Delivery d;
    d.expected = expected;
    d.arrived = places.size();
    std::vector<bool> seen(expected, false);
    std::optional<size_t> previous;
    for (const std::optional<size_t>& place : places) {
        // An out-of-range place is counted before it can index seen. Duplicates and unexpected
        // arrivals do not update previous, so only first arrivals are compared.
        if (!place || *place >= expected) {
            ++d.unexpected;
            continue;
        }
        if (seen[*place]) {
            ++d.duplicated;
            continue;
        }
        seen[*place] = true;
        // Worked: 0, 2, 1, 3 counts one reorder (1 after 2). Then 3 is compared with 1 and is not
        // counted.
        if (previous && *place < *previous) ++d.reordered;
        previous = place;
    }
    d.missing = size_t(std::count(seen.begin(), seen.end(), false));
    return d;
}

size_t NearestInCycle(size_t residue, size_t cycle, double estimate) {
    if (cycle == 0) return residue;
    // ceil(x - 0.5): the nearest whole number of cycles, the lower one on a tie.
    const double cycles = std::ceil((estimate - double(residue)) / double(cycle) - 0.5);
    return residue + (cycles > 0 ? size_t(cycles) : 0) * cycle;
}

std::vector<std::optional<size_t>> PlacesInCycle(const std::vector<std::optional<size_t>>& residues,
                                                 const std::vector<double>& timesMs, size_t cycle,
                                                 double intervalMs) {
    std::vector<std::optional<size_t>> places;
    std::optional<size_t> previous;
    double previousMs = 0;
    for (size_t i = 0; i < residues.size() && i < timesMs.size(); ++i) {
        if (!residues[i] || *residues[i] >= cycle) {
            places.push_back(std::nullopt);
            continue;
        }
        // The first accepted message takes its bare residue. A rejected one leaves previous and
        // previousMs alone, so the next estimate spans the whole gap from the last accepted
        // message.
        const size_t place =
            previous ? NearestInCycle(*residues[i], cycle,
                                      double(*previous) + (timesMs[i] - previousMs) / intervalMs)
                     : *residues[i];
        places.push_back(place);
        previous = place;
        previousMs = timesMs[i];
    }
    return places;
}

} // namespace velorin::bench
