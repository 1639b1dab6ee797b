#include "sweep/Stepping.h"

#include <algorithm>
#include <limits>

TSweepPosition FirstPosition(const TSweepRanges& ranges) {
    return {ranges.Channel.Start, ranges.Data1.Start, ranges.Data2.Start};
}

TSweepStep StepSweep(TSweepPosition& position, const TSweepRanges& ranges) {
    // Counted in 64 bits: a value at the top of int32 is past any end, never an overflow.
    const int64_t data2 = int64_t(position.Data2) + 1;
    int64_t data1 = position.Data1;
    if (data2 > ranges.Data2.End) {
        ++data1;
        position.Data2 = ranges.Data2.Start;
    } else {
        position.Data2 = int32_t(data2);
    }
    int64_t channel = position.Channel;
    if (data1 > ranges.Data1.End) {
        ++channel;
        position.Data1 = ranges.Data1.Start;
    } else {
        position.Data1 = int32_t(data1);
    }
    position.Channel = int32_t(std::min<int64_t>(channel, std::numeric_limits<int32_t>::max()));
    return channel > ranges.Channel.End ? TSweepStep::Finished : TSweepStep::GoesOn;
}
