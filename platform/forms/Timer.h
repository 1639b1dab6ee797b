// The timer: ticks on a fixed grid of deadlines, calling OnTimer on the GUI thread.
#pragma once

#include <QObject>

#include <chrono>
#include <functional>

class QSocketNotifier;

// Ticks are due at start + k * Interval (k = 1, 2, ...) on the steady clock, where start is
// the moment the timer was enabled; each tick arms the kernel timer for the next deadline of
// that grid, so a late tick does not delay the ones after it. A tick so late that further
// deadlines have passed fires once and the missed deadlines are skipped (no burst).
// Changing Interval while ticking applies from the next tick: the next deadline is the last
// tick's deadline (or the start) plus the new interval, and the grid goes on from there;
// if that deadline is already past, the tick fires at once.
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

private:
    using Clock = std::chrono::steady_clock;

    void Start();
    void Arm();
    void Tick();

    void Disarm();

    int FTimerFd = -1;
    QSocketNotifier* FNotifier = nullptr;
    bool FEnabled = false;
    int FInterval = 1000;
    bool FRunning = false;
    Clock::time_point FLastDeadline; // the last tick's deadline, or the start
    Clock::time_point FDeadline;     // the next tick's deadline
    unsigned FGeneration = 0;        // changes whenever the schedule is replaced
};
