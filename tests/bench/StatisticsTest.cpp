// The benchmark's statistics: the percentile rule, interval error and drift, placement error in
// frames, the spread over runs, lateness and skipped deadlines, and the counting of missing,
// reordered and duplicated messages.
#include "Statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <optional>
#include <vector>

using namespace velorin::bench;

namespace {

std::vector<double> OneTo(size_t n) {
    std::vector<double> v(n);
    std::iota(v.begin(), v.end(), 1.0);
    return v;
}

// Equal, with NaN equal to NaN (a figure that was not measured).
void ExpectFigure(double actual, double expected, const char* what) {
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(actual)) << what << " is " << actual;
    else
        EXPECT_DOUBLE_EQ(actual, expected) << what;
}

// Times of a sweep at 10 ms, each a place in the sweep.
std::vector<size_t> Places(size_t n) {
    std::vector<size_t> p(n);
    std::iota(p.begin(), p.end(), size_t(0));
    return p;
}

} // namespace

TEST(BenchSummary, MedianIsTheMiddleOrTheMeanOfTheTwoMiddlesAndP99IsTheNearestRank) {
    const double none = kNotMeasured;
    const struct {
        const char* name;
        std::vector<double> values;
        size_t count;
        double median, p99, max;
    } cases[] = {
        {"empty", {}, 0, none, none, none},
        {"one element", {4.5}, 1, 4.5, 4.5, 4.5},
        {"odd count, unsorted", {3, 1, 2}, 3, 2, 3, 3},
        {"even count: the mean of the middle two", {4, 1, 3, 2}, 4, 2.5, 4, 4},
        {"ties in the middle", {1, 2, 2, 2, 9}, 5, 2, 9, 9},
        {"ties at the top", {7, 7, 1, 7}, 4, 7, 7, 7},
        {"negative values", {-3, -1, -2}, 3, -2, -1, -1},
        // Rank ceil(0.99 × n): 99 of 100, 100 of 101 (not an interpolation), 990 of 1000.
        {"100 values", OneTo(100), 100, 50.5, 99, 100},
        {"101 values", OneTo(101), 101, 51, 100, 101},
        {"1000 values", OneTo(1000), 1000, 500.5, 990, 1000},
        // Below 100 values the 99th percentile is the maximum.
        {"99 values", OneTo(99), 99, 50, 99, 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Summary s = Summarize(c.values);
        EXPECT_EQ(s.count, c.count);
        ExpectFigure(s.median, c.median, "median");
        ExpectFigure(s.p99, c.p99, "p99");
        ExpectFigure(s.max, c.max, "max");
    }
}

TEST(BenchSummary, NearestRankIsAlwaysAValueOfTheSeries) {
    const std::vector<double> sorted = {1, 2, 3, 4};
    EXPECT_EQ(NearestRank(sorted, 0.5), 2);  // rank 2
    EXPECT_EQ(NearestRank(sorted, 0.51), 3); // rank ceil(2.04) = 3
    EXPECT_EQ(NearestRank(sorted, 0.01), 1); // at least rank 1
    EXPECT_EQ(NearestRank(sorted, 1.0), 4);
    EXPECT_TRUE(std::isnan(NearestRank({}, 0.99)));
}

TEST(BenchIntervalTiming, ErrorsAreBetweenSweepNeighboursAndDriftIsOverTheWholeSpan) {
    const double none = kNotMeasured;
    const struct {
        const char* name;
        std::vector<double> times;
        std::vector<size_t> places;
        size_t intervals;
        double median, max, drift;
    } cases[] = {
        {"on the grid", {0, 10, 20, 30}, {0, 1, 2, 3}, 3, 0, 0, 0},
        {"one late by 2 ms: two intervals err", {0, 10, 22, 30}, {0, 1, 2, 3}, 3, 2, 2, 0},
        // Place 2 was lost: the 20 ms between places 1 and 3 is no interval of the sweep.
        {"a lost message is no long interval", {0, 10, 30, 40}, {0, 1, 3, 4}, 2, 0, 0, 0},
        {"a clock 1 % slow drifts", {0, 10.1, 20.2, 30.3}, {0, 1, 2, 3}, 3, 0.1, 0.1, 0.3},
        {"a skipped deadline drifts an interval", {0, 10, 30, 40}, {0, 1, 2, 3}, 3, 0, 10, 10},
        {"early drifts negative", {0, 10, 20, 29}, {0, 1, 2, 3}, 3, 0, 1, -1},
        // Places 2 and 1 swapped: 1 -> 2 is no neighbour pair in arrival order.
        {"reordered places", {0, 20, 10, 30}, {0, 2, 1, 3}, 0, none, none, 0},
        {"one time", {5}, {0}, 0, none, none, none},
        {"none", {}, {}, 0, none, none, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Timing t = IntervalTiming(c.times, c.places, 10.0);
        EXPECT_EQ(t.error.count, c.intervals);
        EXPECT_NEAR(std::isnan(t.error.median) ? -1 : t.error.median,
                    std::isnan(c.median) ? -1 : c.median, 1e-9);
        EXPECT_NEAR(std::isnan(t.error.max) ? -1 : t.error.max, std::isnan(c.max) ? -1 : c.max,
                    1e-9);
        EXPECT_NEAR(std::isnan(t.drift) ? -1e9 : t.drift, std::isnan(c.drift) ? -1e9 : c.drift,
                    1e-9);
    }
}

TEST(BenchIntervalTiming, DriftOfAThousandTicksOnAClockHalfAPercentSlowIsFiftyMs) {
    std::vector<double> times;
    for (size_t k = 0; k < 1000; ++k)
        times.push_back(double(k) * 10.05);
    const Timing t = IntervalTiming(times, Places(1000), 10.0);
    EXPECT_NEAR(t.drift, 999 * 0.05, 1e-6);
    EXPECT_NEAR(t.error.p99, 0.05, 1e-6);
}

// A sweep of n messages at 480 frames a tick, message k at k × 480 + shift(k).
template <class Shift> std::vector<double> FramesOf(size_t n, Shift shift) {
    std::vector<double> frames;
    for (size_t k = 0; k < n; ++k)
        frames.push_back(double(k) * 480 + shift(k));
    return frames;
}

TEST(BenchPlacement, ErrorIsAgainstTheMedianOriginAndDriftComparesTheFirstAndLastTenth) {
    const double none = kNotMeasured;
    const struct {
        const char* name;
        std::vector<double> frames;
        std::vector<size_t> places;
        double origin, median, max;
        size_t intervals;
        double intervalMedian, intervalMax, drift;
    } cases[] = {
        {"on the grid, from any start",
         {1000, 1480, 1960, 2440},
         {0, 1, 2, 3},
         1000,
         0,
         0,
         3,
         0,
         0,
         0},
        // One message 12 frames late: its own error and the two intervals around it.
        {"one late message", {0, 480, 972, 1440}, {0, 1, 2, 3}, 0, 0, 12, 3, 12, 12, 0},
        // The origin is the median: one message on time among ones all 5 late is the odd one.
        {"the origin is the median", FramesOf(5, [](size_t k) { return k == 3 ? 0.0 : 5.0; }),
         Places(5), 5, 0, 5, 4, 2.5, 5, 0},
        // Place 2 lost: 1 -> 3 is no interval, and the frames of 3 and 4 are still on the grid.
        {"a lost message", {0, 480, 1440, 1920}, {0, 1, 3, 4}, 0, 0, 0, 2, 0, 0, 0},
        // One frame a tick slow over 20 messages: e runs from -9.5 to 9.5; the last two less the
        // first two is 18 frames.
        {"a slow clock drifts", FramesOf(20, [](size_t k) { return double(k); }), Places(20), 9.5,
         5, 9.5, 19, 1, 1, 18},
        // A deadline skipped halfway: half the messages a tick behind the other half.
        {"a skipped deadline", FramesOf(10, [](size_t k) { return k < 5 ? 0.0 : 480.0; }),
         Places(10), 240, 240, 240, 9, 0, 480, 480},
        {"early drifts negative", FramesOf(10, [](size_t k) { return k == 9 ? -6.0 : 0.0; }),
         Places(10), 0, 0, 6, 9, 0, 6, -6},
        {"one message", {7}, {0}, 7, 0, 0, 0, none, none, none},
        {"none", {}, {}, none, none, none, 0, none, none, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Placement p = PlacementError(c.frames, c.places, 480);
        ExpectFigure(p.origin, c.origin, "origin");
        EXPECT_EQ(p.error.count, c.frames.size());
        ExpectFigure(p.error.median, c.median, "|e| median");
        ExpectFigure(p.error.max, c.max, "|e| max");
        EXPECT_EQ(p.interval.count, c.intervals);
        ExpectFigure(p.interval.median, c.intervalMedian, "interval median");
        ExpectFigure(p.interval.max, c.intervalMax, "interval max");
        ExpectFigure(p.drift, c.drift, "drift");
    }
}

TEST(BenchPlacement, ATenthOfAThousandMessagesIsAHundredAndP99IsRank990) {
    // The last 100 messages 30 frames late, the 11 before them 40 frames late.
    const std::vector<double> frames = FramesOf(1000, [](size_t k) {
        return k >= 900 ? 30.0 : k >= 889 ? 40.0 : 0.0;
    });
    const Placement p = PlacementError(frames, Places(1000), 480);
    EXPECT_DOUBLE_EQ(p.drift, 30);     // the first tenth is on time
    EXPECT_DOUBLE_EQ(p.error.p99, 40); // rank 990 of the sorted |e|: the first of the 11 at 40
    EXPECT_DOUBLE_EQ(p.error.max, 40);
    EXPECT_DOUBLE_EQ(p.interval.max, 40);
}

TEST(BenchSpread, MedianLowAndHighOfTheRunsThatMeasuredIt) {
    const double none = kNotMeasured;
    const struct {
        const char* name;
        std::vector<double> values;
        double median, low, high;
    } cases[] = {
        {"three runs", {3, 1, 2}, 2, 1, 3},
        {"a run that measured nothing is left out", {none, 6, 4}, 5, 4, 6},
        {"one run", {-2}, -2, -2, -2},
        {"no run measured it", {none, none}, none, none, none},
        {"no run", {}, none, none, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Spread s = SpreadOf(c.values);
        ExpectFigure(s.median, c.median, "median");
        ExpectFigure(s.low, c.low, "low");
        ExpectFigure(s.high, c.high, "high");
    }
}

TEST(BenchDeadlines, LatenessIsBehindStartPlusOneIntervalPerTick) {
    const std::vector<double> late = Lateness({110.5, 120, 133}, 100, 10);
    EXPECT_EQ(late, (std::vector<double>{0.5, 0, 3}));
}

TEST(BenchDeadlines, OnlyADeadlineNeverMadeUpCountsAsSkipped) {
    const auto grid = [](size_t n, double late) { return std::vector<double>(n, late); };
    std::vector<double> stalledThenCaughtUp = grid(40, 0.2);
    // A stall of three intervals: the ticks due in it go out at once, then on the grid again.
    stalledThenCaughtUp[20] = 31;
    stalledThenCaughtUp[21] = 21;
    stalledThenCaughtUp[22] = 11;
    stalledThenCaughtUp[23] = 1;
    std::vector<double> skippedOnce = grid(40, 0.2);
    for (size_t k = 20; k < skippedOnce.size(); ++k)
        skippedOnce[k] = 10.3;
    std::vector<double> lateAtTheEndOnly = grid(40, 0.2);
    lateAtTheEndOnly.back() = 30; // one late tick among the last ten is no skip
    const struct {
        const char* name;
        std::vector<double> lateness;
        size_t skipped;
    } cases[] = {
        {"no tick", {}, 0},
        {"on the grid", grid(1000, 0.1), 0},
        {"late by most of an interval", grid(1000, 4.9), 0},
        {"early", grid(100, -3), 0},
        {"a stall caught up", stalledThenCaughtUp, 0},
        {"one deadline skipped", skippedOnce, 1},
        {"two deadlines skipped", grid(30, 20.4), 2},
        {"one late tick among the last ten", lateAtTheEndOnly, 0},
        {"fewer than ten ticks, all a skip behind", grid(3, 10), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SkippedDeadlines(c.lateness, 10.0), c.skipped);
    }
}

TEST(BenchDelivery, CountsMissingReorderedDuplicatedAndUnexpectedArrivals) {
    using P = std::vector<std::optional<size_t>>;
    const std::nullopt_t other = std::nullopt;
    const struct {
        const char* name;
        P places;
        size_t expected;
        Delivery d; // expected, arrived, missing, reordered, duplicated, unexpected
    } cases[] = {
        {"all in order", {0, 1, 2, 3}, 4, {4, 4, 0, 0, 0, 0}},
        {"none arrived", {}, 3, {3, 0, 3, 0, 0, 0}},
        {"one missing", {0, 1, 3}, 4, {4, 3, 1, 0, 0, 0}},
        {"two swapped", {0, 2, 1, 3}, 4, {4, 4, 0, 1, 0, 0}},
        // A message that went last is one reorder, not three.
        {"one moved to the end", {1, 2, 3, 0}, 4, {4, 4, 0, 1, 0, 0}},
        {"one moved to the front", {3, 0, 1, 2}, 4, {4, 4, 0, 1, 0, 0}},
        {"a duplicate", {0, 1, 1, 2}, 3, {3, 4, 0, 0, 1, 0}},
        // The duplicate of 2 neither reorders nor is counted twice.
        {"a late duplicate", {0, 1, 2, 0}, 3, {3, 4, 0, 0, 1, 0}},
        {"bytes not in the sweep", {0, other, 1}, 2, {2, 3, 0, 0, 0, 1}},
        {"a place beyond the sweep", {0, 1, 5}, 2, {2, 3, 0, 0, 0, 1}},
        {"missing and duplicated", {0, 0, 2}, 3, {3, 3, 1, 0, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Delivery d = CountDelivery(c.places, c.expected);
        EXPECT_EQ(d.expected, c.d.expected);
        EXPECT_EQ(d.arrived, c.d.arrived);
        EXPECT_EQ(d.missing, c.d.missing);
        EXPECT_EQ(d.reordered, c.d.reordered);
        EXPECT_EQ(d.duplicated, c.d.duplicated);
        EXPECT_EQ(d.unexpected, c.d.unexpected);
        EXPECT_EQ(d.complete(),
                  c.d.missing + c.d.reordered + c.d.duplicated + c.d.unexpected == 0 &&
                      c.d.arrived == c.d.expected);
    }
}

TEST(BenchDelivery, APlaceInARepeatedCycleIsTheOneNearestItsTime) {
    const struct {
        size_t residue, cycle;
        double estimate;
        size_t place;
    } cases[] = {
        {5, 32, 5.0, 5},       // the first cycle
        {5, 32, 37.2, 37},     // the second
        {5, 32, 50.0, 37},     // nearer 37 than 69
        {5, 32, 54.0, 69},     // nearer 69
        {5, 32, 53.0, 37},     // a tie: the lower
        {5, 32, -20.0, 5},     // never below the residue itself
        {31, 32, 1000.4, 991}, // nearer 991 than 1023
        {0, 32, 990.0, 992},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.estimate);
        EXPECT_EQ(NearestInCycle(c.residue, c.cycle, c.estimate), c.place);
    }
}

TEST(BenchDelivery, PlacesInACycleFollowAClockThatRunsSlowAllRunLong) {
    // 1000 messages of a 32-message cycle on a clock 16 % slow: by the end the times are 160 ms
    // (half a cycle) and more behind the nominal grid, yet each message keeps its place.
    std::vector<std::optional<size_t>> residues;
    std::vector<double> times;
    for (size_t k = 0; k < 1000; ++k) {
        residues.push_back((k + 7) % 32);
        times.push_back(double(k) * 11.6);
    }
    const auto places = PlacesInCycle(residues, times, 32, 10.0);
    ASSERT_EQ(places.size(), 1000u);
    for (size_t k = 0; k < 1000; ++k)
        ASSERT_EQ(places[k], std::optional<size_t>(k + 7)) << k;
}

TEST(BenchDelivery, PlacesInACycleShowLostSwappedRepeatedAndForeignMessages) {
    using R = std::vector<std::optional<size_t>>;
    const std::nullopt_t foreign = std::nullopt;
    const struct {
        const char* name;
        R residues;
        std::vector<double> times;
        R places;
    } cases[] = {
        {"in order from the middle of the cycle",
         {30, 31, 0, 1},
         {0, 10, 20, 30},
         {30, 31, 32, 33}},
        {"three lost", {0, 1, 5, 6}, {0, 10, 50, 60}, {0, 1, 5, 6}},
        // Places 2..33 lost: the time, not the note, tells it was the next cycle.
        {"a whole cycle lost", {0, 1, 2}, {0, 10, 340}, {0, 1, 34}},
        {"two swapped within a cycle", {0, 2, 1, 3}, {0, 20, 20, 30}, {0, 2, 1, 3}},
        {"one repeated", {0, 1, 1, 2}, {0, 10, 10, 20}, {0, 1, 1, 2}},
        {"a message not of the cycle", {0, foreign, 1}, {0, 5, 10}, {0, foreign, 1}},
        {"none", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlacesInCycle(c.residues, c.times, 4 * 8, 10.0), c.places);
    }
}
