// An ALSA input's stamps rebuilt from RtMidi's deltas: the offset to the steady clock is the
// tightest bound the callbacks' moments give, so a stamp never lies after its callback and
// only moves towards the event's own time.
#include "mm/AlsaDriver.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {
constexpr uint64_t kMs = 1000000; // nanoseconds

struct Call {
    double deltaSeconds; // what RtMidi gives
    uint64_t nowMs;      // when the callback runs
    uint64_t stampMs;    // what the estimate answers
};
} // namespace

TEST(AlsaArrivalStamps, EachStampIsTheDeltasSumPlusTheSmallestOffsetTheCallbacksAllow) {
    const struct {
        const char* name;
        std::vector<Call> calls;
    } cases[] = {
        {"handed on at once: the callbacks' moments",
         {{0.0, 1000, 1000}, {0.010, 1010, 1010}, {0.025, 1035, 1035}}},
        // The first callback ran 5 ms after its event; the second was prompt, and shows it.
        {"a late first callback is corrected by a prompt one",
         {{0.0, 1005, 1005}, {0.010, 1010, 1010}, {0.010, 1020, 1020}}},
        // Late callbacks do not move the offset: their messages keep their events' spacing.
        {"late callbacks keep the events' spacing",
         {{0.0, 1000, 1000}, {0.010, 1030, 1010}, {0.010, 1031, 1020}, {0.010, 1032, 1030}}},
        // Handed on at one moment: the deltas place each message, and each one that came
        // later by its deltas yet was handed on no later shows the offset was smaller.
        {"a burst handed on together",
         {{0.0, 2000, 2000}, {0.002, 2003, 2002}, {0.002, 2003, 2003}, {0.002, 2003, 2003}}},
        {"a negative, non-finite or day-long delta counts as none",
         {{0.0, 500, 500},
          {-0.004, 501, 500},
          {std::numeric_limits<double>::quiet_NaN(), 502, 500},
          {std::numeric_limits<double>::infinity(), 503, 500},
          {1e300, 504, 500},
          {0.010, 510, 510}}},
        {"the first delta says nothing", {{3.0, 100, 100}, {0.001, 101, 101}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mm::AlsaArrivalStamps stamps;
        for (size_t i = 0; i < c.calls.size(); ++i) {
            const Call& call = c.calls[i];
            EXPECT_EQ(stamps.stamp(call.deltaSeconds, call.nowMs * kMs), call.stampMs * kMs)
                << "call " << i;
        }
    }
}
