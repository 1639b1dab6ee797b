// velorin-cli's commands, each run to its end with its exit code.
#pragma once

#include "cli/Io.h"
#include "cli/Options.h"
#include "cli/Signals.h"
#include "cli/SweepPlan.h"

#include <csignal>

int RunList(const TListOptions& options, const TCliIo& io);
int RunSweep(const TSweepPlan& plan, const TCliIo& io, const TSignalWatch& signals);
int RunMonitor(const TMonitorOptions& options, const TCliIo& io, const TSignalWatch& signals);
int RunSend(const TSendOptions& options, const TCliIo& io, const TSignalWatch& signals);
int RunProbeCommand(const TProbeOptions& options, const TCliIo& io, const TSignalWatch& signals);

// The exit code after a signal: 128 + its number (130 for SIGINT, 143 for SIGTERM, 141 for
// SIGPIPE: the standard output closed).
inline int SignalExitCode(int signal) {
    return 128 + signal;
}

// "SIGINT", "SIGTERM": the name a report gives the signal that ended a sweep.
inline const char* SignalName(int signal) {
    return signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "a signal";
}
