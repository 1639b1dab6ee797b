// Ctrl+C, SIGTERM and a closed standard output while velorin-cli runs: noted, so that a
// command ends at its next step.
#pragma once

#include <chrono>

// While it exists, SIGINT, SIGTERM and SIGPIPE do not end the process: the first one is
// noted and wakes any wait. SIGPIPE counts only when the standard output's reader has gone
// (a pipe into "head -1"); what else raises it gets EPIPE from its write, as with SIGPIPE
// ignored. Only one may exist at a time. The handler runs on whichever thread the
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
