// The rules of a sweep's ticks: where each tick lies on its grid, and when it runs.
#pragma once

#include <chrono>
#include <optional>

using TTickClock = std::chrono::steady_clock;

struct TNextTick {
    // When it runs, and what it carries to the wire: its place on the grid, the previous
    // tick's deadline plus the interval, unless the grid started again from it.
    TTickClock::time_point Deadline;
    // The grid starts again from this tick: it came later than its place on the grid allowed,
    // so it runs (and carries) the moment it came instead, and every later deadline follows.
    bool Restarted = false;
    // How far the restart moved it past its place on the old grid; 0 when not restarted.
    TTickClock::duration Lost{};
    bool operator==(const TNextTick&) const = default;
};

// How late a tick may come and keep its place on the grid, for messages that go out `lead`
// after their tick's deadline: the lead, and never less than a millisecond, about one JACK
// period's placement, so that a thread's ordinary wake-up delay does not move the grid.
TTickClock::duration TickSlack(TTickClock::duration lead);

// The tick after `previous` (the last tick's deadline), or the first of a grid that starts at
// `start` when there was none. `now` is the moment of asking: right after the previous tick
// ran, or when the interval changed. `slack` is how late a tick may come and keep its place:
// the lead of its messages, which go out that long after the deadline, so that coming later
// than the deadline by no more than it changes nothing on the wire.
// The interval is a floor between two ticks' deadlines: a deadline more than `slack` past at
// `now` (after a stall, or a shorter interval chosen since the previous tick) is not caught
// up on: the grid starts again at now. No tick is skipped. An interval changed between two
// ticks applies from the previous deadline on. An interval of 0 (or less) gives no tick; a
// grid after it starts anew.
std::optional<TNextTick> NextTick(TTickClock::time_point start, TTickClock::duration interval,
                                  std::optional<TTickClock::time_point> previous,
                                  TTickClock::time_point now,
                                  TTickClock::duration slack = TTickClock::duration::zero());

// The tick as it runs at `now`: as it was, when that is no more than `slack` after its
// deadline; else restarted at now (adding to what it lost already). For a wait that overran.
TNextTick TickAsRun(TNextTick tick, TTickClock::time_point now,
                    TTickClock::duration slack = TTickClock::duration::zero());
