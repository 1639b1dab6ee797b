// The rules of a sweep's ticks: on the grid, re-timed, late, stalled, stopped and started.
#include "base/TickSchedule.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;

namespace {
const TTickClock::time_point t0{};
TTickClock::time_point at(TTickClock::duration d) {
    return t0 + d;
}
} // namespace

TEST(TickSchedule, EachTickLiesOnTheGridAndRunsAtItsDeadlineOrHalfAnIntervalAfterALateOne) {
    const struct {
        const char* name;
        TTickClock::duration interval;
        std::optional<TTickClock::time_point> previous;
        TTickClock::time_point now;
        std::optional<TNextTick> next;
    } cases[] = {
        {"the first tick: one interval after the start", 10ms, std::nullopt, at(0ms),
         TNextTick{at(10ms), at(10ms)}},
        {"on time", 10ms, at(10ms), at(10ms + 200us), TNextTick{at(20ms), at(20ms)}},
        {"re-timed: the new interval from the previous deadline", 30ms, at(20ms), at(21ms),
         TNextTick{at(50ms), at(50ms)}},
        {"re-timed shorter, its deadline already past", 5ms, at(20ms), at(27ms),
         TNextTick{at(25ms), at(29500us)}},
        {"a late tick: the next deadline has passed", 10ms, at(20ms), at(33ms),
         TNextTick{at(30ms), at(38ms)}},
        {"the next deadline is now", 10ms, at(20ms), at(30ms), TNextTick{at(30ms), at(35ms)}},
        {"a stall of several intervals", 10ms, at(30ms), at(95ms), TNextTick{at(40ms), at(100ms)}},
        {"interval 0: no tick", 0ms, at(30ms), at(31ms), std::nullopt},
        {"a negative interval: no tick", -5ms, at(30ms), at(31ms), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NextTick(t0, c.interval, c.previous, c.now), c.next) << c.name;
}

TEST(TickSchedule, AfterAStallEveryDeadlineComesInOrderAndTheTicksCatchUpWithoutABurst) {
    // Tick 1 is due at 10 ms but runs at 100 ms; each tick takes no time.
    std::vector<TTickClock::time_point> deadlines = {at(10ms)};
    std::vector<TTickClock::time_point> runs = {at(100ms)};
    while (deadlines.size() < 40) {
        const auto next = NextTick(t0, 10ms, deadlines.back(), runs.back());
        ASSERT_TRUE(next);
        deadlines.push_back(next->Deadline);
        runs.push_back(next->RunAt);
    }
    for (size_t k = 0; k < deadlines.size(); ++k)
        EXPECT_EQ(deadlines[k], at(10ms * (k + 1))) << k;
    for (size_t k = 1; k < runs.size(); ++k) {
        EXPECT_GE(runs[k] - runs[k - 1], 5ms) << k; // never two at once
        EXPECT_GE(runs[k], deadlines[k]) << k;      // never early
    }
    // Caught up: from tick 19 (due at 190 ms) on, each runs at its deadline.
    EXPECT_EQ(runs[17], at(185ms));
    for (size_t k = 18; k < runs.size(); ++k)
        EXPECT_EQ(runs[k], deadlines[k]) << k;
}

TEST(TickSchedule, AGridStoppedByInterval0StartsAnewFromTheMomentItIsNot0Again) {
    EXPECT_FALSE(NextTick(t0, 0ms, at(40ms), at(45ms)));
    // The caller starts a new grid at the moment: no previous deadline.
    EXPECT_EQ(NextTick(at(200ms), 20ms, std::nullopt, at(200ms)),
              (TNextTick{at(220ms), at(220ms)}));
}
