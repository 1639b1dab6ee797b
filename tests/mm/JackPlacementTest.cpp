// The JACK driver's placement rules, without a server: which frame of a cycle a queued message
// goes out at, and which frame a due time maps to by one cycle's reading of the server's clock.
#include "mm/JackPlacement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

// Where a cycle puts a queued message: at its due frame, in order, a late one at once, and a
// due frame that cannot be the clock's (far ahead) at once instead of holding up the queue.
TEST(JackEventPlacement, EachMessageGoesOutAtItsDueFrameInOrderALateOneAndABogusOneAtOnce) {
    constexpr uint32_t n = 1024;        // frames per cycle
    constexpr uint32_t far = 48000;     // a second at 48 kHz
    constexpr uint32_t start = 1000000; // the cycle's first frame
    constexpr uint32_t uptime = 136000000;
    struct Case {
        const char* what;
        uint32_t due, cycleStart, earliest;
        std::optional<uint32_t> offset;
    };
    const Case cases[] = {
        {"due at this cycle's first frame", start, start, 0, 0},
        {"due in the middle of this cycle", start + n / 2, start, 0, n / 2},
        {"due at this cycle's last frame", start + n - 1, start, 0, n - 1},
        {"due at the next cycle's first frame", start + n, start, 0, std::nullopt},
        {"due a second ahead: a later cycle's", start + far, start, 0, std::nullopt},
        {"late by a frame: at once", start - 1, start, 0, 0},
        {"late by several periods: at once", start - 5 * n, start, 0, 0},
        {"never before the message ahead of it", start + 100, start, 300, 300},
        {"late, behind another message", start - n, start, 300, 300},
        {"ahead by the machine's uptime: at once", start + uptime, start, 0, 0},
        {"ahead by the uptime, behind another message", start + uptime, start, 200, 200},
        {"due just past the wrap", 0x10, 0xFFFFFFF0u, 0, 0x20},
        {"the clock wrapped, due in the next cycle", 0x10 + n, 0xFFFFFFF0u, 0, std::nullopt},
        {"ahead by the uptime across the wrap", 0xFFFF0000u + uptime, 0xFFFF0000u, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mm::JackEventOffset(c.due, c.cycleStart, n, c.earliest, far), c.offset) << c.what;
}

// Which frame a due time maps to, by one cycle's reading of the server's clock: the server's
// estimate of the cycle, however far the cycle runs from it; and, while the estimate runs
// backwards, nothing at once until it has done so for several readings in a row, and then only
// what is due by now. 32-frame cycles (666 us), the cycle's first frame estimated at 10 s.
TEST(JackEventPlacement, ADueTimeMapsThroughTheServersEstimateUnlessItRunsBackwards) {
    constexpr uint32_t start = 480000;
    constexpr uint64_t t0 = 10000000;
    constexpr uint32_t held = mm::kJackBackwardsReadingsHeld;
    const auto cycle = [&](uint64_t nextUs, uint64_t nowUs, uint32_t backwardsBefore = 0) {
        return mm::JackCycleClock{start, 32, t0, nextUs, nowUs, backwardsBefore};
    };
    struct Case {
        const char* what;
        mm::JackCycleClock clock;
        uint64_t dueUs;
        int64_t frame; // from the cycle's first
    };
    const Case cases[] = {
        {"due at the estimated start", cycle(t0 + 666, t0 + 50), t0, 0},
        {"due mid-cycle by the estimate", cycle(t0 + 666, t0 + 50), t0 + 333, 16},
        {"the estimate's own rate, not the nominal one", cycle(t0 + 800, t0), t0 + 400, 16},
        {"due a period ahead: the next cycle", cycle(t0 + 666, t0), t0 + 666, 32},
        {"late by the estimate", cycle(t0 + 666, t0 + 100), t0 - 1000, -48},
        {"running early of the estimate", cycle(t0 + 666, t0 - 5000), t0 + 333, 16},
        {"running 4 ms behind the estimate", cycle(t0 + 666, t0 + 4000), t0 + 4333, 208},
        {"after backwards readings, forward again", cycle(t0 + 666, t0, held + 3), t0 + 333, 16},
        {"running backwards, late: still held", cycle(t0 - 700, t0 + 40), t0 - 3000, 32},
        {"running backwards, due by now: still held", cycle(t0 - 700, t0 + 400), t0 + 300, 32},
        {"running backwards, not yet due: held", cycle(t0 - 700, t0 + 40), t0 + 1482, 32},
        {"a standing estimate counts as backwards", cycle(t0, t0 + 40), t0 - 300, 32},
        {"backwards once too often, late: at once", cycle(t0 - 700, t0 + 40, held), t0 - 10, -1},
        {"backwards once too often, due by now: at once", cycle(t0 - 700, t0 + 400, held), t0 + 300,
         -1},
        {"backwards once too often, not yet due: held", cycle(t0 - 700, t0 + 40, held), t0 + 1482,
         32},
    };
    for (const Case& c : cases)
        EXPECT_EQ(int32_t(mm::JackDueFrame(c.dueUs, c.clock) - start), c.frame) << c.what;

    // Frame numbers wrap.
    const mm::JackCycleClock wrapping{0xFFFFFFF0u, 32, t0, t0 + 666, t0};
    EXPECT_EQ(mm::JackDueFrame(t0 + 666, wrapping), 0x10u);
}

// A cycle the server ran without this client shows as a jump of the frame counter between two
// of the client's cycles: what that cycle carried is lost, and the host is to blame for it.
TEST(JackFramesSkipped, AreTheFramesBetweenTwoCyclesBeyondTheFirstOnesLength) {
    const struct {
        uint32_t lastStart, start, frames, skipped;
    } cases[] = {
        {1000, 1064, 64, 0},        // the next cycle
        {1000, 1128, 64, 64},       // one cycle left out
        {1000, 4072, 1024, 2048},   // two of 1024 frames
        {0xFFFFFFC0, 0x40, 64, 64}, // across the counter's wrap
        {5000, 1000, 64, 0},        // a counter that went back is no skip
        {1000, 1000, 64, 0},        // the same cycle again
    };
    for (const auto& c : cases)
        EXPECT_EQ(mm::JackFramesSkipped(c.lastStart, c.start, c.frames), c.skipped)
            << c.lastStart << " to " << c.start;
}

TEST(JackStallAfter, AGapOfFourPeriodsIsAStallButNeverOneOfLessThanFiveMilliseconds) {
    const struct {
        uint64_t periodNs;
        uint64_t stallNs;
    } cases[] = {
        {0, 5000000},         // the period is not known yet
        {666666, 5000000},    // 32 frames at 48 kHz: four periods are less than the floor
        {1250000, 5000000},   // exactly the floor
        {2000000, 8000000},   // beyond it, four periods
        {21333333, 85333332}, // 1024 frames at 48 kHz
    };
    for (const auto& c : cases)
        EXPECT_EQ(mm::JackStallAfterNs(c.periodNs), c.stallNs) << c.periodNs;
}

TEST(JackClockInStep, AfterAStallTheServersClockIsInStepOnceNoMoreThanAPeriodBehind) {
    constexpr uint64_t t = 5000000000;       // the moment the cycle reads the server's clock, in us
    constexpr uint64_t period = 21333333;    // 1024 frames at 48 kHz, in ns
    constexpr uint64_t shortPeriod = 666666; // 32 frames
    const struct {
        const char* name;
        uint64_t startUs, nowUs, periodNs;
        bool inStep;
    } cases[] = {
        {"the cycle began as it runs", t, t, period, true},
        {"a period behind: a late wake-up", t - 21333, t, period, true},
        {"just over a period behind", t - 21334, t, period, false},
        {"jackd's filter, 380 ms behind after a freeze", t - 380000, t, period, false},
        {"ahead: the filter overshooting", t + 180000, t, period, true},
        {"a short period: at least 1 ms", t - 1000, t, shortPeriod, true},
        {"a short period, more than 1 ms behind", t - 1001, t, shortPeriod, false},
        {"the clock wrapped between the two", 0 - uint64_t(500), 200, shortPeriod, true},
        {"the clock wrapped, far behind", 0 - uint64_t(500000), 200, shortPeriod, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mm::JackClockInStep(c.startUs, c.nowUs, c.periodNs), c.inStep) << c.name;
}

// The rule cycle by cycle, as the JACK client and the benchmark's receiver both run it.
TEST(JackStallCycle,
     AGapOpensAStallThatEndsAfterThreeCyclesInStepAtAnUnreadClockOrAfterFiveSeconds) {
    constexpr uint64_t ms = 1000000;
    constexpr uint64_t period = ms; // a gap of 5 ms is a stall
    // One cycle: when it runs (ms), and its clock reading (nothing: unread).
    struct TCycle {
        uint64_t atMs;
        std::optional<bool> inStep;
    };
    const struct {
        const char* name;
        std::vector<TCycle> cycles;
        std::optional<uint64_t> endedAtMs; // the cycle the stall ended in
        uint64_t startMs;                  // its start: the cycle before the gap
    } cases[] = {
        {"no gap, no stall", {{1, true}, {2, true}, {3, true}, {4, true}}, std::nullopt, 0},
        {"a gap, then three cycles in step",
         {{1, true}, {10, true}, {11, true}, {12, true}},
         12,
         1},
        {"one out of step starts the count again",
         {{1, true}, {10, true}, {11, false}, {12, true}, {13, true}, {14, true}},
         14,
         1},
        {"a clock that cannot be read ends it", {{1, true}, {10, std::nullopt}}, 10, 1},
        {"a second gap within it is part of it",
         {{1, true}, {10, true}, {20, true}, {21, true}, {22, true}},
         22,
         1},
        {"never in step: five seconds at most", {{1, false}, {10, false}, {5001, false}}, 5001, 1},
        {"the first cycle has no gap before it", {{100, true}}, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mm::JackStallWatch watch;
        uint64_t last = 0;
        std::optional<uint64_t> endedAt, start;
        for (const TCycle& cycle : c.cycles) {
            const uint64_t now = cycle.atMs * ms;
            if (const auto ended =
                    mm::JackStallCycle(watch, last, now, period, [&] { return cycle.inStep; })) {
                EXPECT_FALSE(endedAt) << "a second stall";
                endedAt = cycle.atMs;
                start = *ended / ms;
            }
            last = now;
        }
        EXPECT_EQ(endedAt, c.endedAtMs);
        if (c.endedAtMs) {
            EXPECT_EQ(start, c.startMs);
        }
        EXPECT_EQ(watch.openNs, 0u);
    }
}

} // namespace
