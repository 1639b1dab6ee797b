/*
 * Drives ticks on a steady-clock grid with a Linux timerfd armed at absolute deadlines, whose
 * readability a QSocketNotifier reports to the event loop. Start fixes the grid origin, Schedule
 * asks NextTick for the deadline after FLastDeadline, and Arm sets it. Tick records the tick as it
 * ran, calls OnTimer, then schedules again. FGeneration is bumped whenever the schedule is
 * replaced, so Tick and Fire can tell whether the handler changed it.
 */
#include "forms/Timer.h"

#include "base/SteadyNs.h"
#include "forms/Guard.h"

#include "base/Exception.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/timerfd.h>
#include <unistd.h>

static_assert(std::chrono::steady_clock::is_steady);

TTimer::TTimer(QObject* parent) : QObject(parent) {
    // std::chrono::steady_clock is CLOCK_MONOTONIC on Linux, so deadlines carry over as they are.
    FTimerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (FTimerFd < 0)
        throw Exception(std::string("Cannot create a timer: ") + std::strerror(errno));
    FNotifier = new QSocketNotifier(FTimerFd, QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] {
        uint64_t expirations = 0;
        // A tick runs only after a full 8-byte read of the expiration count; a failed nonblocking
        // read runs no handler.
        if (read(FTimerFd, &expirations, sizeof expirations) == sizeof expirations) Tick();
    });
    // FEnabled starts false, so this call gets past the equality check and starts the first grid.
    SetEnabled(true);
}

TTimer::~TTimer() {
    delete FNotifier;
    if (FTimerFd >= 0) close(FTimerFd);
}

void TTimer::Disarm() {
    itimerspec none{};
    timerfd_settime(FTimerFd, 0, &none, nullptr);
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled == FEnabled) return;
    FEnabled = enabled;
    if (enabled) {
        FRestarts = 0;
        FLost = {};
        Start();
    } else {
        Disarm();
        FRunning = false;
        ++FGeneration;
    }
}

void TTimer::SetInterval(int milliseconds) {
    milliseconds = std::max(0, milliseconds);
    if (milliseconds == FInterval) return;
    FInterval = milliseconds;
    if (!FEnabled) return;
    if (milliseconds == 0) {
        Disarm();
        FRunning = false;
        ++FGeneration;
    } else if (!FRunning) {
        Start();
    } else {
        // Bumping the generation keeps a Tick whose handler made this call from scheduling again
        // over it.
        ++FGeneration;
        Schedule();
    }
}

void TTimer::PostponeNext(Clock::time_point at) {
    // A deadline already at or after at stays, so this only ever delays the next tick.
    if (!FRunning || FNext.Deadline >= at) return;
    FNext.Deadline = at;
    Arm(at);
}

void TTimer::Fire() {
    const unsigned generation = FGeneration;
    const Clock::time_point scheduled = FLastDeadline;
    FLastDeadline = Clock::now();
    Guarded(OnTimer);
    // Unless the handler replaced the schedule, the grid goes on as it was.
    if (generation == FGeneration) FLastDeadline = scheduled;
}

void TTimer::Start() {
    ++FGeneration;
    if (FInterval == 0) return;
    FRunning = true;
    // The grid origin and the last deadline both start at now, so with Interval 1000 the first
    // deadline is 1000 ms after enabling.
    FStart = FLastDeadline = Clock::now();
    Schedule();
}

void TTimer::Schedule() {
    const std::optional<TNextTick> next =
        NextTick(FStart, std::chrono::milliseconds(FInterval), FLastDeadline, Clock::now(), FSlack);
    if (!next) {
        Disarm();
        FRunning = false;
        return;
    }
    FNext = *next;
    Arm(next->Deadline);
}

void TTimer::Arm(Clock::time_point when) {
    const auto ns = SteadyNs(when);
    itimerspec at{};
    at.it_value.tv_sec = ns / 1000000000;
    at.it_value.tv_nsec = ns % 1000000000;
    if (at.it_value.tv_sec == 0 && at.it_value.tv_nsec == 0)
        at.it_value.tv_nsec = 1; // 0 would disarm
    // An absolute deadline already past expires at once.
    timerfd_settime(FTimerFd, TFD_TIMER_ABSTIME, &at, nullptr);
}

void TTimer::Tick() {
    if (!FRunning) return;
    const unsigned generation = FGeneration;
    // The event loop may come to it late: the tick runs as it came.
    const TNextTick ran = TickAsRun(FNext, Clock::now(), FSlack);
    if (ran.Restarted) {
        ++FRestarts;
        FLost += ran.Lost;
    }
    FLastDeadline = ran.Deadline;
    Guarded(OnTimer);
    // The handler replaced the schedule (disabled, re-timed): that schedule stands.
    if (generation != FGeneration || !FRunning) return;
    Schedule();
}
