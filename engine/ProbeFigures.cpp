/*
 * Turns a series of latencies into summary figures, and gives the text keys for the probe's
 * outcome enums. LatencyFiguresOf sorts its own copy once, then reads the extremes, median and
 * percentiles from it and builds the histogram in one pass.
 */
#include "engine/ProbeFigures.h"

#include <algorithm>
#include <cmath>

namespace {
// The value at rank ceil(p × n), 1-based, of sorted values.
double nearestRank(const std::vector<double>& sorted, double p) {
    const size_t n = sorted.size();
    // The clamp to 1..n makes n = 1 return its only value. The 1e-9 keeps a whole product from
    // rounding up a rank. With n = 10 and p = 0.99, ceil(9.9) = 10 picks the largest value.
    const size_t rank = std::clamp<size_t>(size_t(std::ceil(p * double(n) - 1e-9)), 1, n);
    return sorted[rank - 1];
}
} // namespace

TLatencyFigures LatencyFiguresOf(std::vector<double> ms) {
    TLatencyFigures f;
    f.Count = ms.size();
    if (ms.empty()) return f;
    std::sort(ms.begin(), ms.end());
    const size_t n = ms.size();
    f.Min = ms.front();
    f.Max = ms.back();
    f.Median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    f.P99 = nearestRank(ms, 0.99);
    f.P999 = nearestRank(ms, 0.999);
    // Bins by index, so that a start is an exact multiple of the width however it prints.
    for (double v : ms) {
        // The 1e-9 puts 0.3, whose quotient by 0.1 computes just under 3, in bin 0.3.
        const double bin = std::floor(v / kProbeBinMs + 1e-9) * kProbeBinMs;
        // The values are sorted, so each bin's values come together; a new bin starts only when it
        // differs by more than half a width.
        if (f.Histogram.empty() || std::abs(f.Histogram.back().first - bin) > kProbeBinMs / 2)
            f.Histogram.emplace_back(bin, 0);
        ++f.Histogram.back().second;
    }
    return f;
}

const char* SysExOutcomeKey(TSysExOutcome outcome) {
    switch (outcome) {
    case TSysExOutcome::Intact:
        return "intact";
    case TSysExOutcome::Failed:
        return "failed";
    case TSysExOutcome::Refused:
        return "refused";
    }
    return "failed";
}

const char* SysExLimitKey(TSysExLimit limit) {
    switch (limit) {
    case TSysExLimit::Path:
        return "path";
    case TSysExLimit::Max:
        return "max";
    case TSysExLimit::Port:
        return "port";
    case TSysExLimit::Unknown:
        return "unknown";
    }
    return "path";
}

const char* SampleFateKey(TSampleFate fate) {
    switch (fate) {
    case TSampleFate::Arrived:
        return "arrived";
    case TSampleFate::Corrupted:
        return "corrupted";
    case TSampleFate::Lost:
        return "lost";
    case TSampleFate::InFlight:
        return "in_flight";
    }
    return "lost";
}
