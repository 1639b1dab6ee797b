// The probe plots' scales: latency bins sized by the values' spread with the outliers set
// apart, and round ticks along an axis.
#include "engine/PlotScale.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {
// n values spread evenly from low to high, both included.
std::vector<double> spread(size_t n, double low, double high) {
    // The step is (high - low) / (n - 1), so both ends are hit exactly and n is at least 2 at
    // every call here; spread(200, 5.3, 5.4) steps by 0.1 / 199.
    std::vector<double> v;
    for (size_t i = 0; i < n; ++i)
        v.push_back(low + (high - low) * double(i) / double(n - 1));
    return v;
}

// Takes the vector by value and appends, so spread(199, …) plus one outlier gives 200 values, as
// many as the outlier-free case it is compared with.
std::vector<double> with(std::vector<double> v, std::initializer_list<double> more) {
    v.insert(v.end(), more);
    return v;
}
} // namespace

// Each case gives the first bin's start, the bin width, the number of bins, and how many values
// fall below and above them.
TEST(PlotScale, LatencyBinsFollowTheBulkAndSetTheOutliersApart) {
    struct Case {
        const char* name;
        std::vector<double> ms;
        double from, width;
        size_t bins, below, above;
    };
    // Bins run from From to the bulk's end inclusive: 5.3 to 5.4 in 0.005 steps is 20 widths plus
    // the bin holding 5.4, so 21; 1.0 to 3.0 in 0.05 is 41; 0 to 10 in 0.5 is 21.
    const Case cases[] = {
        {"nothing measured", {}, 0, 0, 0, 0, 0},
        {"a healthy loop: 5.3 to 5.4 ms in bins of 5 µs", spread(200, 5.3, 5.4), 5.3, 0.005, 21, 0,
         0},
        {"one late outlier goes above, the bulk keeps its bins",
         with(spread(199, 5.3, 5.4), {50.0}), 5.3, 0.005, 21, 0, 1},
        {"one early outlier goes below", with(spread(199, 5.3, 5.4), {0.2}), 5.3, 0.005, 21, 1, 0},
        {"values that all agree: one bin of 1 µs", std::vector<double>(50, 5.0), 5.0, 0.001, 1, 0,
         0},
        {"a wide spread: bins of 0.5 ms from 0", spread(1000, 0, 10), 0, 0.5, 21, 0, 0},
        {"two values", {1.0, 3.0}, 1.0, 0.05, 41, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TLatencyBins b = LatencyBinsOf(c.ms);
        EXPECT_NEAR(b.From, c.from, 1e-9);
        EXPECT_NEAR(b.Width, c.width, 1e-12);
        EXPECT_EQ(b.Counts.size(), c.bins);
        EXPECT_EQ(b.Below, c.below);
        EXPECT_EQ(b.Above, c.above);
        // Every value is counted once, in a bin or as an outlier.
        EXPECT_EQ(std::accumulate(b.Counts.begin(), b.Counts.end(), size_t(0)) + b.Below + b.Above,
                  c.ms.size());
        // No case may produce more than 41 bins, however many values it has.
        EXPECT_LE(b.Counts.size(), 41u);
    }
    // The bulk's tallest bar is not squeezed by the outlier: the same as without it, within the
    // one value moved.
    const auto bulk = LatencyBinsOf(spread(200, 5.3, 5.4));
    const auto outlier = LatencyBinsOf(with(spread(199, 5.3, 5.4), {50.0}));
    // Moving one bulk value out to 50 may take at most one from the tallest bin.
    EXPECT_LE(bulk.Most() - outlier.Most(), 1u);
    // The outlier at 50 stays out of the range, so the bins end near the bulk.
    EXPECT_LT(outlier.To(), 5.5);
}

TEST(PlotScale, DriverLatenciesAreTheUnchangedArrivalsTheHostLeftAlone) {
    TProbeLatency l;
    l.Samples = {{0, 1.0, 1.1, TSampleFate::Arrived, {}},
                 {1, 2.0, 2.1, TSampleFate::Arrived, THostEventKind::Xrun},
                 {2, {}, {}, TSampleFate::Lost, {}},
                 {3, 4.0, 4.1, TSampleFate::Arrived, {}}};
    // Sample 1 is dropped for its Xrun mark and sample 2 for being lost; the arrivals keep their
    // second field (1.0, 4.0), not the third.
    EXPECT_EQ(DriverLatencies(l), (std::vector<double>{1.0, 4.0}));
}

TEST(PlotScale, AxisTicksAreRoundAndCoverTheRange) {
    struct Case {
        double low, high;
        size_t most;
        std::vector<double> ticks;
        int decimals;
    };
    // Ticks lie inside the range on a round step: 0 to 437 with at most 6 gives steps of 100 and
    // stops at 400.
    const Case cases[] = {
        {0, 10, 6, {0, 2, 4, 6, 8, 10}, 0},
        {5.3, 5.4, 5, {5.30, 5.32, 5.34, 5.36, 5.38, 5.40}, 2},
        {0, 437, 6, {0, 100, 200, 300, 400}, 0},
        {-0.3, 0.25, 5, {-0.2, 0, 0.2}, 1},
        {3, 3, 6, {3}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.low) + " to " + std::to_string(c.high));
        const auto ticks = AxisTicks(c.low, c.high, c.most);
        ASSERT_EQ(ticks.size(), c.ticks.size());
        for (size_t i = 0; i < ticks.size(); ++i)
            EXPECT_NEAR(ticks[i], c.ticks[i], 1e-9);
        // A single tick, from low equal to high, has no step, so 1 is used and gives 0 decimals.
        const double step = ticks.size() > 1 ? ticks[1] - ticks[0] : 1;
        // The decimals are what the step needs: 0.02 takes 2, 0.2 takes 1, 100 takes 0.
        EXPECT_EQ(TickDecimals(step), c.decimals);
    }
}
