// The benchmark's printed summary: one table per condition (quiet, CPU hog) with each figure
// of each sender over its runs (the median and the spread) beside its target, the wake-ups and
// system calls per tick of each thread, one table for idle CPU, and with --detail what lies
// under them.
#pragma once

#include "Figures.h"
#include "Idle.h"
#include "Records.h"

#include <string>
#include <vector>

namespace velorin::bench {

// The runs of one condition, in the order of the table's columns.
enum SenderColumn { kFloor, kWindow, kCli, kPython, kSenderColumns };

struct Condition {
    std::string name;
    std::string loadBefore, loadAfter;
    // runs[r][s]: the r-th run of the sender of column s (kSenderColumns a run).
    std::vector<std::vector<Run>> runs;
    std::vector<std::vector<Figures>> figures; // Compute() of each
};

struct Targets {
    double leadMs;               // the lead the device layer is meant to hold the wire by
    double periodMs;             // the server's period
    double placementP99Frames;   // one period
    double placementDriftFrames; // 1 ms
};

void PrintCondition(const Condition& condition, const Targets& targets, bool detail);
// Wake-ups and system calls per tick of each thread of each sender (its first run of the
// condition).
void PrintCounts(const Condition& condition);
void PrintIdle(const IdleFigures& idle, bool detail);
// The notes under the tables: where each figure comes from.
void PrintNotes();

} // namespace velorin::bench
