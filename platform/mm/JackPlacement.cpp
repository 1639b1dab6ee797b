#include "mm/JackPlacement.h"

#include <algorithm>
#include <cmath>

namespace mm {

std::optional<uint32_t> JackEventOffset(uint32_t due, uint32_t cycleStart, uint32_t frames,
                                        uint32_t earliest, uint32_t farAhead) {
    // Frame arithmetic wraps at 2^32; the signed difference is the distance.
    const int64_t ahead = int32_t(due - cycleStart);
    if (ahead > int64_t(farAhead)) return earliest;
    if (ahead >= int64_t(frames)) return std::nullopt; // due in a later cycle
    return uint32_t(std::max(ahead, int64_t(earliest)));
}

uint32_t JackDueFrame(uint64_t dueUs, const JackCycleClock& clock) {
    const int64_t spanUs = int64_t(clock.nextUs - clock.startUs);
    int64_t ahead = 0; // frames from the cycle's first
    if (spanUs <= 0) {
        const bool dueByNow = int64_t(dueUs - std::max(clock.startUs, clock.nowUs)) <= 0;
        const bool held = clock.backwardsBefore < kJackBackwardsReadingsHeld;
        ahead = dueByNow && !held ? -1 : int64_t(clock.frames);
    } else {
        const double fromStartUs = double(int64_t(dueUs - clock.startUs));
        ahead = int64_t(std::llround(fromStartUs * double(clock.frames) / double(spanUs)));
    }
    return clock.startFrame + uint32_t(ahead); // frame numbers wrap at 2^32, and so does this
}

uint32_t JackFramesSkipped(uint32_t lastStart, uint32_t start, uint32_t frames) {
    const int64_t ahead = int32_t(start - lastStart); // the signed distance, across the wrap
    return ahead > int64_t(frames) ? uint32_t(ahead - int64_t(frames)) : 0;
}

uint64_t JackStallAfterNs(uint64_t periodNs) {
    constexpr uint64_t kAtLeastNs = 5000000;
    return std::max(4 * periodNs, kAtLeastNs);
}

bool JackClockInStep(uint64_t startUs, uint64_t nowUs, uint64_t periodNs) {
    constexpr int64_t kAtLeastUs = 1000;
    const int64_t behindUs = int64_t(nowUs - startUs); // the clock wraps: the signed distance
    return behindUs <= std::max(int64_t(periodNs / 1000), kAtLeastUs);
}

} // namespace mm
