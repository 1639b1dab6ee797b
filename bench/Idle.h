// Idle CPU of the real program (velorin, offscreen) on the benchmark's server: with no device
// open, and with a device open (its saved device is jack_midi_dump's port), each beside an
// idle jack_midi_dump, the minimal JACK client, over the same seconds.
#pragma once

#include "Processes.h"
#include "ThreadCounts.h"

#include <chrono>
#include <string>
#include <vector>

namespace velorin::bench {

struct IdleCpu {
    double percent = 0;               // of one core, from /proc/<pid>/stat (utime + stime)
    double threadsPercent = 0;        // the same from its threads' schedstat (exact, live threads)
    std::vector<ThreadInfo> threads;  // CPU of each over the span
    std::vector<ThreadCounts> counts; // wake-ups and system calls of each over the span
};

struct IdleCase {
    std::string failure; // why it has no figures, if it has none
    IdleCpu program, dump;
};

struct IdleFigures {
    double seconds = 0;
    double resolutionPercent = 0; // one clock tick over the span
    IdleCase noDevice, deviceOpen;
};

// program: velorin, copied into a folder of work so that its settings file (beside it) is
// the benchmark's own. span: how long each case is measured.
IdleFigures MeasureIdle(const std::string& program, const std::string& work,
                        std::chrono::seconds span);

} // namespace velorin::bench
