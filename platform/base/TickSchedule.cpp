/*
 * Places each tick at the previous deadline (or the start) plus the interval, then TickAsRun keeps
 * that deadline or restarts the grid at now. TickSlack floors the slack at one millisecond.
 */
#include "base/TickSchedule.h"

#include <algorithm>

TTickClock::duration TickSlack(TTickClock::duration lead) {
    return std::max<TTickClock::duration>(lead, std::chrono::milliseconds(1));
}

std::optional<TNextTick> NextTick(TTickClock::time_point start, TTickClock::duration interval,
                                  std::optional<TTickClock::time_point> previous,
                                  TTickClock::time_point now, TTickClock::duration slack) {
    if (interval <= TTickClock::duration::zero()) return std::nullopt;
    return TickAsRun(TNextTick{previous.value_or(start) + interval}, now, slack);
}

TNextTick TickAsRun(TNextTick tick, TTickClock::time_point now, TTickClock::duration slack) {
    if (now <= tick.Deadline + slack) return tick;
    // Deadline 100 ms, slack 1 ms, now 105 ms: the tick runs at 105, restarted, with Lost grown by
    // 5 ms.
    return TNextTick{now, true, tick.Lost + (now - tick.Deadline)};
}
