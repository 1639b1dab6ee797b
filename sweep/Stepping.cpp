#include "sweep/Stepping.h"

#include <algorithm>
#include <limits>

TSweepPosition FirstPosition(const TSweepRanges& ranges) {
    return {ranges.Channel.Start, ranges.Data1.Start, ranges.Data2.Start};
}

namespace {
// Sets place to value, or to the start of its range when value is past the end; true then.
// Values are counted in 64 bits: one at the top of int32 is past any end, never an overflow.
bool SetOrWrap(int32_t& place, int64_t value, const TSweepRange& range) {
    if (value > range.End) {
        place = range.Start;
        return true;
    }
    place = int32_t(value);
    return false;
}
} // namespace

TSweepStep StepSweep(TSweepPosition& position, const TSweepRanges& ranges) {
    const bool nextData1 = SetOrWrap(position.Data2, int64_t(position.Data2) + 1, ranges.Data2);
    const bool nextChannel =
        SetOrWrap(position.Data1, int64_t(position.Data1) + (nextData1 ? 1 : 0), ranges.Data1);
    const int64_t channel = int64_t(position.Channel) + (nextChannel ? 1 : 0);
    position.Channel = int32_t(std::min<int64_t>(channel, std::numeric_limits<int32_t>::max()));
    return channel > ranges.Channel.End ? TSweepStep::Finished : TSweepStep::GoesOn;
}
