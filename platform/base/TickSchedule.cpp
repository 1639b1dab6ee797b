#include "base/TickSchedule.h"

#include <algorithm>

std::optional<TNextTick> NextTick(TTickClock::time_point start, TTickClock::duration interval,
                                  std::optional<TTickClock::time_point> previous,
                                  TTickClock::time_point now) {
    if (interval <= TTickClock::duration::zero()) return std::nullopt;
    const TTickClock::time_point deadline = previous.value_or(start) + interval;
    if (deadline > now) return TNextTick{deadline, deadline};
    return TNextTick{deadline, std::max(deadline, now + interval / 2)};
}
