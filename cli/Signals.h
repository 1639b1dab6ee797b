// Ctrl+C and SIGTERM while velorin-cli runs: noted, so that a command ends at its next step.
#pragma once

#include <chrono>

// While it exists, SIGINT and SIGTERM do not end the process: the first one is noted and
// wakes any wait. Only one may exist at a time. The handler runs on whichever thread the
// signal reaches.
class TSignalWatch {
public:
    TSignalWatch();
    ~TSignalWatch();
    TSignalWatch(const TSignalWatch&) = delete;
    TSignalWatch& operator=(const TSignalWatch&) = delete;

    // The signal noted; 0 for none yet.
    int Signal() const;
    // Waits until the moment of the steady clock, or less if a signal comes; false then.
    bool WaitUntil(std::chrono::steady_clock::time_point until) const;
};
