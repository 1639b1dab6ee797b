// The rules of a sweep's ticks: where each tick lies on its grid, and when it runs.
#pragma once

#include <chrono>
#include <optional>

using TTickClock = std::chrono::steady_clock;

struct TNextTick {
    // Its place on the grid: the previous tick's deadline plus the interval. This is what the
    // tick carries to the wire, however late it runs.
    TTickClock::time_point Deadline;
    // When it runs: at its deadline; a tick whose deadline has passed already runs no sooner
    // than half an interval after now, so that ticks a stall held up catch up at twice their
    // rate instead of in one burst. None is skipped.
    TTickClock::time_point RunAt;
    bool operator==(const TNextTick&) const = default;
};

// The tick after `previous` (the last tick's deadline), or the first of a grid that starts at
// `start` when there was none. `now` is the moment of asking: right after the previous tick
// ran. An interval changed between two ticks applies from the previous deadline on. An
// interval of 0 (or less) gives no tick; a grid after it starts anew.
std::optional<TNextTick> NextTick(TTickClock::time_point start, TTickClock::duration interval,
                                  std::optional<TTickClock::time_point> previous,
                                  TTickClock::time_point now);
