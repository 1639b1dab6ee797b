// velorin-cli's commands: parses a command line and runs it, with its exit code.
#pragma once

#include <cstdio>

// What velorin-cli exits with.
enum TExitCode : int {
    ExitDone = 0,
    ExitProblems = 1,     // sweep --verify: a problem that no host event explains
    ExitUsage = 2,        // an unknown option, a value out of range, bad hex
    ExitDevice = 3,       // a device or server error: not found, cannot open, server gone
    ExitInconclusive = 4, // sweep --verify: problems, each overlapping a host event
};

// Runs the command line; prints results on out and errors on err, one line each. Results that
// could not be written to out are told on err and exit 3 (unless a signal ended the command).
int RunCli(int argc, char** argv, std::FILE* out, std::FILE* err);

// Before anything is opened: a standard stream the program was started without (">&-") is
// held by a descriptor that refuses writes, so that what is written to it fails.
void KeepStandardStreamsOpen();
