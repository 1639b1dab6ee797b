// What a run's ticks may be, on a machine however loaded: each deadline on the grid, an
// interval after the one before, unless that tick came later than its slack allowed and the
// grid started again from it (see NextTick and TickAsRun). The hand-over time each message
// carries is the evidence of lateness, so a check holds under load and still catches a tick
// off its grid.
#pragma once

#include <chrono>
#include <string>

namespace velorin::test {

// Empty when the tick whose deadline is `deadline`, handed over at `handedOver`, may follow
// the one of `previous`; else what is wrong. tolerance: how precisely the times are known.
template <class Duration>
std::string TickOffItsGrid(Duration previous, Duration deadline, Duration handedOver,
                           Duration interval, Duration slack, Duration tolerance = Duration{}) {
    const Duration place = previous + interval;
    const auto near = [&](Duration a, Duration b) {
        return a - b <= tolerance && b - a <= tolerance;
    };
    if (near(deadline, place)) return "";
    // A restart: only a tick that came late, and from the moment it ran, which was no later
    // than its hand-over.
    const bool late = handedOver > place + slack;
    if (late && deadline > place && deadline <= handedOver + tolerance) return "";
    auto ms = [](Duration d) {
        return std::to_string(std::chrono::duration<double, std::milli>(d).count()) + " ms";
    };
    return "deadline " + ms(deadline) + ", its place on the grid " + ms(place) +
           (late ? ", late (handed over " + ms(handedOver) + ") but not restarted from then"
                 : ", handed over " + ms(handedOver) + ": not late enough to restart the grid");
}

} // namespace velorin::test
