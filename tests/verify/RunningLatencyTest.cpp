// The running latency figures: after every value added, exactly what sorting all of them
// gives (the median of an even count the mean of the middle two, the 99th percentile by
// nearest rank), whatever order the values come in.
#include "verify/RunningLatency.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {
double Ms(int64_t ns) {
    return std::chrono::duration<double, std::milli>(std::chrono::nanoseconds(ns)).count();
}

// The figures as sorting the milliseconds gives them.
TLatencySummary Sorted(const std::vector<int64_t>& ns) {
    std::vector<double> ms;
    for (int64_t v : ns)
        ms.push_back(Ms(v));
    std::sort(ms.begin(), ms.end());
    TLatencySummary s;
    s.Count = ms.size();
    if (ms.empty()) return s;
    const size_t n = ms.size();
    s.MinMs = ms.front();
    s.MaxMs = ms.back();
    s.MedianMs = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    s.P99Ms = ms[(99 * n + 99) / 100 - 1];
    return s;
}
} // namespace

TEST(RunningLatency, AfterEachValueTheyAreWhatSortingEveryValueGives) {
    std::mt19937_64 random(7);
    const auto values = [&](size_t n, int64_t low, int64_t high) {
        std::uniform_int_distribution<int64_t> pick(low, high);
        std::vector<int64_t> v(n);
        for (int64_t& x : v)
            x = pick(random);
        return v;
    };
    std::vector<int64_t> rising(700), falling(700);
    for (size_t i = 0; i < rising.size(); ++i) {
        rising[i] = int64_t(i) * 1000;
        falling[i] = -int64_t(i) * 1000;
    }
    const struct {
        std::string name;
        std::vector<int64_t> ns;
    } cases[] = {
        {"spread over a second", values(1500, 0, 1'000'000'000)},
        {"many ties", values(1500, 0, 3)},
        {"early and late: negative and positive", values(1500, -5'000'000, 5'000'000)},
        // Farther apart than a block spans: blocks of their own.
        {"spread over two minutes", values(1500, -60'000'000'000, 60'000'000'000)},
        {"the clock's extremes",
         {INT64_MAX, INT64_MIN, 0, INT64_MAX - 1, INT64_MIN + 1, 4'294'967'296, -1, 1}},
        {"rising", rising},
        {"falling", falling},
        {"one value over and over", std::vector<int64_t>(300, 1'234'567)},
        // One message stalled far behind the rest: the maximum and the p99 part.
        {"a long tail",
         [&] {
             std::vector<int64_t> v = values(250, 1'000'000, 1'100'000);
             v[100] = 500'000'000;
             v[200] = 400'000'000;
             return v;
         }()},
    };
    // Blocks of 4 values split at every few values; the default ones hold every case whole.
    for (const size_t block : {size_t(4), size_t(2048)})
        for (const auto& c : cases) {
            TRunningLatency figures(block);
            EXPECT_EQ(figures.Summary().Count, 0u) << c.name;
            std::vector<int64_t> so_far;
            for (int64_t v : c.ns) {
                figures.Add(v);
                so_far.push_back(v);
                const TLatencySummary got = figures.Summary(), want = Sorted(so_far);
                ASSERT_EQ(got.Count, want.Count) << c.name;
                // Exactly equal: the same doubles as sorting gives, not near them.
                ASSERT_EQ(got.MinMs, want.MinMs) << c.name << " at " << so_far.size();
                ASSERT_EQ(got.MedianMs, want.MedianMs) << c.name << " at " << so_far.size();
                ASSERT_EQ(got.P99Ms, want.P99Ms) << c.name << " at " << so_far.size();
                ASSERT_EQ(got.MaxMs, want.MaxMs) << c.name << " at " << so_far.size();
            }
            // A pairing undone takes its latency back: every third value removed, the figures
            // still what sorting the rest gives; a value never added is not removed.
            EXPECT_FALSE(figures.Remove(INT64_MIN + 2)) << c.name;
            for (size_t i = 0; i < c.ns.size(); i += 3) {
                ASSERT_TRUE(figures.Remove(c.ns[i])) << c.name << " removing " << i;
                so_far.erase(std::find(so_far.begin(), so_far.end(), c.ns[i]));
                const TLatencySummary got = figures.Summary(), want = Sorted(so_far);
                ASSERT_EQ(got.Count, want.Count) << c.name;
                ASSERT_EQ(got.MinMs, want.MinMs) << c.name << " removing " << i;
                ASSERT_EQ(got.MedianMs, want.MedianMs) << c.name << " removing " << i;
                ASSERT_EQ(got.P99Ms, want.P99Ms) << c.name << " removing " << i;
                ASSERT_EQ(got.MaxMs, want.MaxMs) << c.name << " removing " << i;
            }
        }
}

TEST(RunningLatency, HoldEachValueOnceInBlocksAtLeastHalfFull) {
    // Scattered, rising and falling: each fills the blocks its own way.
    const size_t n = 100000;
    for (const int64_t step : {int64_t(7919), int64_t(1), int64_t(-1)}) {
        TRunningLatency figures;
        for (int64_t v = 0; v < int64_t(n); ++v)
            figures.Add((v * step) % int64_t(n));
        EXPECT_GE(figures.HeldBytes(), n * sizeof(uint32_t)) << step;
        EXPECT_LE(figures.HeldBytes(), 2 * n * sizeof(uint32_t) + 16 * 1024) << step;
    }
}
