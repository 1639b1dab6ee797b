// The rules of a sweep's ticks: on the grid, re-timed, late, stalled, stopped and started;
// the interval a floor between two ticks.
#include "base/TickSchedule.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;

namespace {
// Every time in these tests is an offset from the clock's zero point, which the calls also pass as
// the grid's start.
const TTickClock::time_point t0{};
TTickClock::time_point at(TTickClock::duration d) {
    return t0 + d;
}
TNextTick onGrid(TTickClock::duration d) {
    return TNextTick{at(d)};
}
// A restarted tick runs at d, from where the grid starts again; lost is how far past its deadline
// it came.
TNextTick restarted(TTickClock::duration d, TTickClock::duration lost) {
    return TNextTick{at(d), true, lost};
}
} // namespace

TEST(TickSchedule, EachTickLiesOnTheGridUnlessItComesLaterThanTheSlackAndThenTheGridStartsAgain) {
    const struct {
        const char* name;
        TTickClock::duration interval;
        std::optional<TTickClock::time_point> previous;
        TTickClock::time_point now;
        TTickClock::duration slack;
        std::optional<TNextTick> next;
    } cases[] = {
        {"the first tick: one interval after the start", 10ms, std::nullopt, at(0ms), 0ms,
         onGrid(10ms)},
        {"on time", 10ms, at(10ms), at(10ms + 200us), 0ms, onGrid(20ms)},
        {"re-timed longer: the new interval from the previous deadline", 30ms, at(20ms), at(21ms),
         10ms, onGrid(50ms)},
        {"a shorter delay chosen mid-interval: from the moment it was chosen", 10ms, at(500ms),
         at(900ms), 10ms, restarted(900ms, 390ms)},
        {"a shorter delay whose deadline is still to come", 10ms, at(500ms), at(505ms), 10ms,
         onGrid(510ms)},
        {"the next deadline is now", 10ms, at(20ms), at(30ms), 0ms, onGrid(30ms)},
        {"past its deadline by no more than the slack: kept", 10ms, at(20ms), at(35ms), 5ms,
         onGrid(30ms)},
        {"past its deadline by more than the slack", 10ms, at(20ms), at(38ms), 5ms,
         restarted(38ms, 8ms)},
        {"a stall of several intervals: no catching up", 10ms, at(30ms), at(95ms), 10ms,
         restarted(95ms, 55ms)},
        {"interval 0: no tick", 0ms, at(30ms), at(31ms), 0ms, std::nullopt},
        {"a negative interval: no tick", -5ms, at(30ms), at(31ms), 0ms, std::nullopt},
    };
    // Worked case: previous 20 ms plus interval 10 ms gives a deadline of 30 ms; at 38 ms that is
    // 8 ms late, over the 5 ms slack, so it restarts at 38 ms losing 8 ms, while at 35 ms it is 5
    // ms late and keeps 30 ms.
    for (const auto& c : cases)
        EXPECT_EQ(NextTick(t0, c.interval, c.previous, c.now, c.slack), c.next) << c.name;
}

TEST(TickSchedule, ATickWhoseWaitOverranRunsAsItCameAndAddsWhatItLost) {
    const struct {
        const char* name;
        TNextTick tick;
        TTickClock::time_point now;
        TTickClock::duration slack;
        TNextTick ran;
    } cases[] = {
        {"at its deadline", onGrid(30ms), at(30ms), 0ms, onGrid(30ms)},
        {"late within the slack", onGrid(30ms), at(34ms), 5ms, onGrid(30ms)},
        {"late beyond the slack", onGrid(30ms), at(50ms), 5ms, restarted(50ms, 20ms)},
        {"restarted when asked, then held up again", restarted(50ms, 20ms), at(70ms), 5ms,
         restarted(70ms, 40ms)},
    };
    // A tick already restarted and held up again adds to what it lost: 20 ms plus 70 - 50 = 20 ms
    // gives 40 ms.
    for (const auto& c : cases)
        EXPECT_EQ(TickAsRun(c.tick, c.now, c.slack), c.ran) << c.name;
}

TEST(TickSchedule, AfterAStallNoTwoTicksComeCloserThanTheIntervalAndNoneIsSkipped) {
    // A sweep at 100 ms with a lead of 20 ms; tick 3 holds its thread for 600 ms; every other
    // tick runs 1 ms after its deadline and takes no time.
    const auto interval = 100ms, slack = 20ms;
    std::vector<TTickClock::time_point> deadlines;
    int restarts = 0;
    TTickClock::duration lost{};
    // With no previous deadline the first tick falls one interval after the start, at 100 ms.
    std::optional<TNextTick> tick = NextTick(t0, interval, std::nullopt, t0, slack);
    while (deadlines.size() < 12) {
        ASSERT_TRUE(tick);
        // Each tick runs 1 ms late, within the 20 ms slack, so it keeps its deadline.
        const TNextTick ran = TickAsRun(*tick, tick->Deadline + 1ms, slack);
        deadlines.push_back(ran.Deadline);
        // Once the third deadline, 300 ms, is recorded, that tick finishes 600 ms later, at 900
        // ms.
        const auto done = ran.Deadline + (deadlines.size() == 3 ? 600ms : 1ms);
        // The previous deadline passed is the one the tick ran at, so after a restart the grid
        // continues from the restart moment.
        tick = NextTick(t0, interval, ran.Deadline, done, slack);
        if (tick->Restarted) {
            ++restarts;
            lost += tick->Lost;
        }
    }
    for (size_t k = 1; k < deadlines.size(); ++k)
        EXPECT_GE(deadlines[k] - deadlines[k - 1], interval) << k;
    EXPECT_EQ(deadlines[2], at(300ms));
    EXPECT_EQ(deadlines[3], at(900ms)); // the grid starts again from the late tick
    EXPECT_EQ(deadlines[4], at(1000ms));
    // Twelve deadlines: 100, 200, 300, then 900 and eight more 100 ms apart up to 1700 ms.
    EXPECT_EQ(deadlines.back(), at(1700ms));
    EXPECT_EQ(restarts, 1);
    // The missed deadline, 400 ms, was passed at 900 ms by 500 ms, over the slack, so it is the
    // one restart.
    EXPECT_EQ(lost, 500ms);
}

// The slack is the lead with a floor of 1 ms, so a zero lead still allows 1 ms.
TEST(TickSchedule, TheSlackIsTheLeadAndNeverLessThanAMillisecond) {
    EXPECT_EQ(TickSlack(20ms), 20ms);
    EXPECT_EQ(TickSlack(1ms), 1ms);
    EXPECT_EQ(TickSlack(0ms), 1ms);
}

// With previous 40 ms and interval 20 ms the deadline was 60 ms; asked at 200 ms that is 140 ms
// past, so the tick restarts there.
TEST(TickSchedule, ADelayOf0StopsTheTicksAndANonZeroOneStartsANewGridFromTheMoment) {
    EXPECT_FALSE(NextTick(t0, 0ms, at(40ms), at(45ms), 10ms));
    // The caller starts a new grid at the moment: no previous deadline, nothing lost.
    EXPECT_EQ(NextTick(at(200ms), 20ms, std::nullopt, at(200ms), 10ms), onGrid(220ms));
    // Asked with the deadline before the pause, the new grid begins at the moment too.
    EXPECT_EQ(NextTick(t0, 20ms, at(40ms), at(200ms), 10ms), restarted(200ms, 140ms));
}
