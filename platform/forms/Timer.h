// The timer: ticks on a fixed grid of deadlines, calling OnTimer on the GUI thread.
#pragma once

#include "base/TickSchedule.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>

class QSocketNotifier;

// Ticks are due at start + k * Interval (k = 1, 2, ...) on the steady clock, where start is
// the moment the timer was enabled; each tick arms the kernel timer for the next deadline of
// that grid, so a tick late by no more than Slack does not delay the ones after it. The
// interval is a floor between two ticks' deadlines: a tick that comes later than its deadline
// plus Slack (the event loop was held up) takes the moment it came as its deadline, and the
// grid starts again from it; none is skipped and none is caught up on (NextTick in
// base/TickSchedule.h holds these rules). Restarts counts those restarts, Lost the time
// they moved the grid by, since the timer was enabled.
// Changing Interval while ticking applies from the last tick's deadline (or the start): the
// next deadline is it plus the new interval, or now when that has passed.
// Interval 0 stops the ticks while Enabled stays true; a later non-zero interval starts a new
// grid from that moment. Disabling stops at once; enabling starts a new grid.
// As the classic timer: Enabled is true and Interval 1000 after construction.
// Precision: the deadlines are absolute times of a kernel timer (timerfd on the steady clock)
// that wakes the event loop through a socket notifier, so a tick is never early and late
// only by the time the event loop takes to get to it, not by a rounding to milliseconds.
class TTimer : public QObject {
public:
    explicit TTimer(QObject* parent = nullptr);
    ~TTimer() override;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool enabled);
    int Interval() const { return FInterval; }
    // Milliseconds; a negative interval counts as 0.
    void SetInterval(int milliseconds);
    // A tick is to come: enabled with a non-zero interval.
    bool Ticking() const { return FRunning; }
    // How late a tick may come and keep its deadline (0 at first).
    void SetSlack(std::chrono::steady_clock::duration slack) { FSlack = slack; }
    // Since the timer was last enabled: how often the grid started again from a late tick,
    // and how much later than the old grid that put it.
    uint64_t Restarts() const { return FRestarts; }
    // The next tick comes no sooner than `at`: a deadline before it moves there, and the grid
    // goes on from it. Nothing when no tick is to come or it comes later already.
    void PostponeNext(std::chrono::steady_clock::time_point at);
    std::chrono::steady_clock::duration Lost() const { return FLost; }

    // Called through the guard on the GUI thread, once per tick.
    std::function<void()> OnTimer;

    // Runs one tick's handler now, as a tick does, without touching the schedule.
    void Fire();

    // While OnTimer runs for a tick: that tick's deadline on the grid (for Fire: now).
    std::chrono::steady_clock::time_point Deadline() const { return FLastDeadline; }

private:
    using Clock = std::chrono::steady_clock;

    void Start();
    // Arms the kernel timer for the tick after FLastDeadline; stops if there is none.
    void Schedule();
    void Arm(Clock::time_point at);
    void Tick();

    void Disarm();

    int FTimerFd = -1;
    QSocketNotifier* FNotifier = nullptr;
    bool FEnabled = false;
    int FInterval = 1000;
    bool FRunning = false;
    Clock::time_point FStart;        // the start of the grid
    Clock::time_point FLastDeadline; // the last tick's deadline, or the start
    TNextTick FNext;                 // the next tick
    Clock::duration FSlack{};
    uint64_t FRestarts = 0;
    Clock::duration FLost{};
    unsigned FGeneration = 0; // changes whenever the schedule is replaced
};
