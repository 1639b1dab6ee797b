#include "forms/Timer.h"

#include "forms/Guard.h"

#include <algorithm>

TTimer::TTimer(QObject* parent) : QObject(parent) {
    FTimer.setSingleShot(true);
    FTimer.setTimerType(Qt::PreciseTimer);
    connect(&FTimer, &QTimer::timeout, this, &TTimer::Tick);
    SetEnabled(true);
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled == FEnabled) return;
    FEnabled = enabled;
    if (enabled)
        Start();
    else {
        FTimer.stop();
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
        FTimer.stop();
        FRunning = false;
        ++FGeneration;
    } else if (!FRunning) {
        Start();
    } else {
        ++FGeneration;
        FDeadline = FLastDeadline + std::chrono::milliseconds(milliseconds);
        Arm();
    }
}

void TTimer::Fire() {
    Guarded(OnTimer);
}

void TTimer::Start() {
    ++FGeneration;
    if (FInterval == 0) return;
    FRunning = true;
    FLastDeadline = Clock::now();
    FDeadline = FLastDeadline + std::chrono::milliseconds(FInterval);
    Arm();
}

void TTimer::Arm() {
    const auto wait = FDeadline - Clock::now();
    // Whole milliseconds, rounded up: a tick is never early.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    FTimer.start(static_cast<int>(std::max<decltype(ms)>(0, ms)));
}

void TTimer::Tick() {
    if (!FRunning) return;
    if (Clock::now() < FDeadline) {
        // Woken a moment early by the event loop: wait for the deadline itself.
        Arm();
        return;
    }
    const unsigned generation = FGeneration;
    FLastDeadline = FDeadline;
    Guarded(OnTimer);
    // The handler replaced the schedule (disabled, re-timed): that schedule stands.
    if (generation != FGeneration || !FRunning) return;
    const auto interval = std::chrono::milliseconds(FInterval);
    FDeadline = FLastDeadline + interval;
    const auto now = Clock::now();
    if (FDeadline <= now) {
        // Missed deadlines are skipped: the next one still ahead.
        const auto missed = (now - FDeadline) / interval + 1;
        FLastDeadline = FDeadline + (missed - 1) * interval;
        FDeadline = FLastDeadline + interval;
    }
    Arm();
}
