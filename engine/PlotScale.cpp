#include "engine/PlotScale.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {
// The smallest of 1, 2 or 5 times a power of ten that is at least `at least`.
double roundStep(double atLeast) {
    const double power = std::pow(10.0, std::floor(std::log10(atLeast)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= atLeast * (1 - 1e-9)) return m * power;
    return 10 * power;
}

double nearestRank(const std::vector<double>& sorted, double p) {
    const size_t n = sorted.size();
    const size_t rank = std::clamp<size_t>(size_t(std::ceil(p * double(n) - 1e-9)), 1, n);
    return sorted[rank - 1];
}
} // namespace

size_t TLatencyBins::Most() const {
    size_t most = std::max<size_t>({1, Below, Above});
    for (size_t c : Counts)
        most = std::max(most, c);
    return most;
}

TLatencyBins LatencyBinsOf(std::vector<double> ms, size_t maxBins) {
    TLatencyBins bins;
    if (ms.empty()) return bins;
    std::sort(ms.begin(), ms.end());
    const double p1 = nearestRank(ms, 0.01), p99 = nearestRank(ms, 0.99);
    // The tails close to the bulk (within half its spread) stay in the bins: only what lies
    // far out counts apart.
    const double reach = (p99 - p1) / 2;
    const double low = *std::lower_bound(ms.begin(), ms.end(), p1 - reach);
    const double high = *std::prev(std::upper_bound(ms.begin(), ms.end(), p99 + reach));
    constexpr double finest = 0.001;
    bins.Width = roundStep(std::max(finest, (high - low) / double(std::max<size_t>(1, maxBins))));
    // Starts by index, so that each is a multiple of the width however it prints.
    const double first = std::floor(low / bins.Width + 1e-9);
    const double last = std::floor(high / bins.Width + 1e-9);
    bins.From = first * bins.Width;
    bins.Counts.assign(size_t(last - first) + 1, 0);
    for (double v : ms) {
        const double index = std::floor(v / bins.Width + 1e-9) - first;
        if (index < 0)
            ++bins.Below;
        else if (index >= double(bins.Counts.size()))
            ++bins.Above;
        else
            ++bins.Counts[size_t(index)];
    }
    return bins;
}

std::vector<double> DriverLatencies(const TProbeLatency& latency) {
    std::vector<double> ms;
    for (const TLatencySample& s : latency.Samples)
        if (s.Fate == TSampleFate::Arrived && s.LatencyMs && !s.Host) ms.push_back(*s.LatencyMs);
    return ms;
}

std::vector<double> AxisTicks(double low, double high, size_t maxTicks) {
    if (!(high > low)) return {low};
    const double step = roundStep((high - low) / double(std::max<size_t>(1, maxTicks)));
    std::vector<double> ticks;
    for (double i = std::ceil(low / step - 1e-9); i * step <= high + step * 1e-9; ++i)
        ticks.push_back(std::abs(i) < 0.5 ? 0.0 : i * step);
    return ticks;
}

int TickDecimals(double step) {
    return step >= 1 ? 0 : int(std::ceil(-std::log10(step) - 1e-9));
}
