// The benchmark's processes and what /proc tells about them: the receiver, the CPU hog,
// waiting for a child, CPU time of a process and of each of its threads, the scheduling a
// thread got, the machine's load, and the senders' steady clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace velorin::bench {

// Waits for a child's end; its exit status (128 + signal if a signal ended it), or nothing if
// it outlived the bound (then it is stopped). usage, if given, gets the child's CPU time.
std::optional<int> WaitFor(pid_t& pid, std::chrono::seconds bound, rusage* usage = nullptr);

// CLOCK_MONOTONIC (the senders' steady clock), in nanoseconds.
int64_t MonotonicNs();

// CPU a process has used so far: utime + stime of /proc/<pid>/stat (clock ticks, its ended
// threads included) and the sum of its live threads' /proc/<pid>/task/*/schedstat (ns).
struct CpuUse {
    int64_t statTicks = 0;
    int64_t threadsNs = 0;
};
std::optional<CpuUse> ProcessCpu(pid_t pid);
long ClockTicksPerSecond();

// A thread of a process: its CPU time so far and how the scheduler runs it.
struct ThreadInfo {
    int tid = 0;
    std::string name;
    uint64_t cpuNs = 0;
    int policy = 0; // SCHED_OTHER, SCHED_FIFO, ...
    int priority = 0;
};
std::vector<ThreadInfo> Threads(pid_t pid);
// "SCHED_FIFO 10", "SCHED_OTHER", ...
std::string Scheduling(const ThreadInfo& thread);
// The realtime threads of a process ("SCHED_FIFO 10 ×2, SCHED_FIFO 5"), or "none".
std::string RealtimeThreads(pid_t pid);

// The whole machine's CPU (all cores) from /proc/stat, in clock ticks.
struct MachineCpu {
    uint64_t busy = 0, total = 0;
};
MachineCpu MachineCpuNow();
double BusyPercent(const MachineCpu& from, const MachineCpu& to);
// Waits, at most bound, until the machine is less than busyPercent busy over a second (its
// other users' builds done); answers the last second's figure.
double WaitForQuietMachine(double busyPercent, std::chrono::seconds bound);
// The 1, 5 and 15 minute load averages.
std::string LoadAverage();

// Busy processes, one per core it should keep busy, for as long as the object lives.
class CpuHog {
public:
    explicit CpuHog(unsigned processes);
    ~CpuHog();
    CpuHog(const CpuHog&) = delete;
    CpuHog& operator=(const CpuHog&) = delete;

private:
    std::vector<pid_t> pids_;
};

// The receiver (bench/Receiver.cpp) as a process of its own, and the pipe it answers on.
class ReceiverProcess {
public:
    ReceiverProcess(const std::string& program, const std::string& client,
                    const std::string& prefix);
    ~ReceiverProcess();
    ReceiverProcess(const ReceiverProcess&) = delete;
    ReceiverProcess& operator=(const ReceiverProcess&) = delete;

    const std::string& port() const { return port_; }
    pid_t pid() const { return pid_; }
    // Has it write the events since the last dump; answers the file it wrote them to.
    std::string dump();

private:
    std::string line();

    pid_t pid_ = -1;
    FILE* from_ = nullptr;
    std::string prefix_;
    std::string port_;
};

} // namespace velorin::bench
