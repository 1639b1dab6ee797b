// The timer: ticks on a fixed grid of deadlines, calling OnTimer on the GUI thread.
#pragma once

#include <QObject>

#include <chrono>
#include <functional>

class QSocketNotifier;

// Ticks are due at start + k * Interval (k = 1, 2, ...) on the steady clock, where start is
// the moment the timer was enabled; each tick arms the kernel timer for the next deadline of
// that grid, so a late tick does not delay the ones after it. No deadline is skipped: a tick
// whose deadline has passed (the event loop was held up) still comes, with its own deadline,
// and such ticks catch up half an interval apart rather than in one burst (NextTick in
// base/TickSchedule.h holds these rules).
// Changing Interval while ticking applies from the last tick's deadline (or the start): the
// next deadline is it plus the new interval.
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
    Clock::time_point FDeadline;     // the next tick's deadline
    unsigned FGeneration = 0;        // changes whenever the schedule is replaced
};
