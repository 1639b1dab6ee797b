// What the kernel counts for each thread of a process in /proc, and what a span adds: wake-ups
// (voluntary context switches: the thread slept and was woken), preemptions (nonvoluntary
// ones) and the system calls of the read and write families (syscr and syscw of the thread's
// io file; futex, poll, sleeps and the other calls are counted nowhere in /proc).
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velorin::bench {

struct ThreadCounts {
    int tid = 0;
    std::string name;
    uint64_t wakeUps = 0;   // voluntary_ctxt_switches of /proc/<pid>/task/<tid>/status
    uint64_t preempted = 0; // nonvoluntary_ctxt_switches
    uint64_t reads = 0;     // syscr of /proc/<pid>/task/<tid>/io
    uint64_t writes = 0;    // syscw
};

// The live threads of a process (pid 0: this one), by thread id.
std::vector<ThreadCounts> ReadThreadCounts(pid_t pid);

// What each thread of `to` did since `from`; a thread that `from` does not hold started within
// the span and counts from zero. Threads that ended before `to` are not in it.
std::vector<ThreadCounts> CountsBetween(const std::vector<ThreadCounts>& from,
                                        const std::vector<ThreadCounts>& to);

// One line of a sender's record: "counts <tid> <wake-ups> <preempted> <reads> <writes> <name>"
// (the name last, as it may hold spaces). ParseCounts reads what follows the key.
std::string FormatCounts(const ThreadCounts& counts);
ThreadCounts ParseCounts(std::istream& in);

} // namespace velorin::bench
