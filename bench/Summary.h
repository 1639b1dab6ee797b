// The benchmark's printed summary: one table per condition (quiet, CPU hog) with each figure
// of each sender beside its target, one for idle CPU, and with --detail what lies under them.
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
    std::vector<Run> runs;        // kSenderColumns of them
    std::vector<Figures> figures; // Compute() of each
};

struct Targets {
    double leadMs;   // the lead the device layer is meant to hold the wire by
    double periodMs; // the server's period
};

void PrintCondition(const Condition& condition, const Targets& targets, bool detail);
void PrintIdle(const IdleFigures& idle, bool detail);
// The notes under the tables: where each figure comes from.
void PrintNotes();

} // namespace velorin::bench
