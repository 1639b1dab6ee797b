// The walk over the ranges: its order, its end, and ranges that change during a sweep.
#include "sweep/Stepping.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {
// Every position from the first to the last, with the ranges held still.
std::vector<TSweepPosition> walk(const TSweepRanges& ranges) {
    std::vector<TSweepPosition> seen;
    TSweepPosition at = FirstPosition(ranges);
    // The bound of 10000 steps turns a stepper that never finishes into a failure instead of a
    // hang.
    for (int step = 0; step < 10000; ++step) {
        seen.push_back(at);
        if (StepSweep(at, ranges) == TSweepStep::Finished) return seen;
    }
    ADD_FAILURE() << "the walk did not finish";
    return seen;
}
} // namespace

TEST(SweepStepping, SecondDataIsFastestThenFirstDataThenChannel) {
    // Ranges are channel, first data, second data: 2 channels, 2 first values and 3 second values
    // give 12 positions, second data changing on every step.
    EXPECT_EQ(walk({{2, 3}, {10, 11}, {5, 7}}), (std::vector<TSweepPosition>{{2, 10, 5},
                                                                             {2, 10, 6},
                                                                             {2, 10, 7},
                                                                             {2, 11, 5},
                                                                             {2, 11, 6},
                                                                             {2, 11, 7},
                                                                             {3, 10, 5},
                                                                             {3, 10, 6},
                                                                             {3, 10, 7},
                                                                             {3, 11, 5},
                                                                             {3, 11, 6},
                                                                             {3, 11, 7}}));
}

TEST(SweepStepping, TheLastCombinationFinishesWithTheChannelPastItsEnd) {
    const struct {
        const char* name;
        TSweepRanges ranges;
        size_t combinations;
    } cases[] = {
        {"one combination", {{0, 0}, {7, 7}, {0, 0}}, 1},
        {"the window's first start", {{0, 0}, {7, 7}, {0, 127}}, 128},
        {"everything", {{0, 15}, {0, 127}, {0, 127}}, 16 * 128 * 128},
        // Indexes of -1 (a typed text that matches no item) are ranges like any other.
        {"ranges at -1", {{-1, -1}, {-1, 0}, {-1, -1}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSweepPosition at = FirstPosition(c.ranges);
        // steps counts the first position as 1 and adds one for each GoesOn. The bound stops a
        // walk that overruns at combinations + 1, so the check fails instead of looping; with one
        // combination the first step finishes and steps stays 1.
        size_t steps = 1;
        while (StepSweep(at, c.ranges) == TSweepStep::GoesOn && steps <= c.combinations)
            ++steps;
        EXPECT_EQ(steps, c.combinations);
        // After the last combination the channel stands one past its end and both data values are
        // back at their starts.
        EXPECT_EQ(at, (TSweepPosition{c.ranges.Channel.End + 1, c.ranges.Data1.Start,
                                      c.ranges.Data2.Start}));
    }
}

TEST(SweepStepping, ARangeChangedDuringASweepTakesEffectAtTheNextStep) {
    const struct {
        const char* name;
        TSweepPosition at;
        TSweepRanges now; // the ranges as the boxes hold them at this step
        TSweepPosition next;
        TSweepStep step;
    } cases[] = {
        {"second data widened", {0, 1, 5}, {{0, 0}, {1, 1}, {5, 7}}, {0, 1, 6}, TSweepStep::GoesOn},
        {"second data narrowed below it",
         {0, 1, 5},
         {{0, 1}, {1, 2}, {0, 3}},
         {0, 2, 0},
         TSweepStep::GoesOn},
        {"second data's start moved",
         {0, 1, 7},
         {{0, 1}, {1, 2}, {4, 7}},
         {0, 2, 4},
         TSweepStep::GoesOn},
        // A first data value left above its end carries at once, whatever the second does.
        {"first data narrowed below it",
         {0, 9, 2},
         {{0, 1}, {3, 5}, {0, 127}},
         {1, 3, 3},
         TSweepStep::GoesOn},
        {"channel end narrowed below it",
         {4, 0, 0},
         {{0, 2}, {0, 9}, {0, 127}},
         {4, 0, 1},
         TSweepStep::Finished},
        {"channel end widened", {0, 1, 1}, {{0, 3}, {0, 1}, {0, 1}}, {1, 0, 0}, TSweepStep::GoesOn},
        // The channel's start is read at the first position only.
        {"channel start moved", {0, 1, 1}, {{9, 3}, {0, 1}, {0, 1}}, {1, 0, 0}, TSweepStep::GoesOn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case takes one step from at, with the ranges as they are now.
        TSweepPosition at = c.at;
        EXPECT_EQ(StepSweep(at, c.now), c.step);
        EXPECT_EQ(at, c.next);
    }
}

TEST(SweepStepping, ValuesAtTheTopOfTheirRangeCarryWithoutOverflow) {
    // Every range reaches INT32_MAX, so a carry must not compute a value past it.
    const TSweepRanges top{{0, INT32_MAX}, {0, INT32_MAX}, {0, INT32_MAX}};
    TSweepPosition at{0, INT32_MAX, INT32_MAX};
    // Both data values carry to 0 and the channel steps from 0 to 1.
    EXPECT_EQ(StepSweep(at, top), TSweepStep::GoesOn);
    EXPECT_EQ(at, (TSweepPosition{1, 0, 0}));

    at = {INT32_MAX, INT32_MAX, INT32_MAX};
    EXPECT_EQ(StepSweep(at, top), TSweepStep::Finished);
    // The channel cannot go to End + 1 here; it stays at INT32_MAX while the step still reports
    // Finished.
    EXPECT_EQ(at, (TSweepPosition{INT32_MAX, 0, 0}));
}
