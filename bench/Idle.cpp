/*
 * Measures the idle CPU cost of a copy of velorin beside an idle jack_midi_dump reference client.
 * MeasureIdle copies the program into work/idle, starts jack_midi_dump and waits for its port,
 * then runs two cases in turn: first with no settings file, then with a velorin.INI that names the
 * dump's input port as the MIDI device. Measure starts the program, waits for it to settle, and
 * takes a Sample of both processes before and after the span. Between turns each pair of Samples
 * into percentages of one core, per-thread CPU and per-thread counts.
 */
#include "Idle.h"

#include "JackMidiDump.h"
#include "JackServer.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>
#include <unistd.h>

namespace velorin::bench {

using velorin::test::SpawnProcess;
using velorin::test::StopProcess;

namespace {

// Owns a spawned pid, so every early return in Measure and MeasureIdle stops the processes they
// started.
struct Process {
    pid_t pid = -1;
    ~Process() { StopProcess(pid); }
};

struct Sample {
    CpuUse use;
    std::vector<ThreadInfo> threads;
    std::vector<ThreadCounts> counts;
    int64_t ns = 0;
};

// Gives nothing when the process's stat cannot be read. The timestamp is read last, after the CPU
// figures it dates.
std::optional<Sample> Take(pid_t pid) {
    const std::optional<CpuUse> use = ProcessCpu(pid);
    if (!use) return std::nullopt;
    return Sample{*use, Threads(pid), ReadThreadCounts(pid), MonotonicNs()};
}

// CPU use between two Samples as percent of one core. For example, 30 stat ticks at 100 ticks a
// second over 60 s gives 0.3 / 60 × 100 = 0.5 %. Threads that first appear in `to` are counted
// from zero, and threads already gone by `to` are left out.
IdleCpu Between(const Sample& from, const Sample& to) {
    IdleCpu cpu;
    const double seconds = double(to.ns - from.ns) / 1e9;
    cpu.percent = 100.0 * double(to.use.statTicks - from.use.statTicks) /
                  double(ClockTicksPerSecond()) / seconds;
    cpu.threadsPercent = 100.0 * double(to.use.threadsNs - from.use.threadsNs) / 1e9 / seconds;
    std::map<int, uint64_t> before;
    for (const ThreadInfo& t : from.threads)
        before[t.tid] = t.cpuNs;
    for (ThreadInfo t : to.threads) {
        t.cpuNs -= before.count(t.tid) ? before[t.tid] : 0;
        cpu.threads.push_back(t);
    }
    cpu.counts = CountsBetween(from.counts, to.counts);
    return cpu;
}

// Starts the program, waits until it is settled (and, with a device, connected to the dump),
// then measures it and the dump over the same span.
IdleCase Measure(const std::string& program, const std::string& log, pid_t dump,
                 const std::string& dumpPort, bool device, std::chrono::seconds span) {
    IdleCase c;
    // The log is opened in append mode, and the same descriptor serves as both stdout and stderr
    // of the child.
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    Process velorin;
    velorin.pid = SpawnProcess({program}, logFd, logFd);
    close(logFd);
    // With a device, the program must connect to the dump's port within 10 s; an empty connection
    // list fails the case.
    if (device &&
        velorin::test::WaitForJackConnections(dumpPort, 1, std::chrono::seconds(10)).empty()) {
        c.failure = "velorin did not open its saved device " + dumpPort + " (see " + log + ")";
        return c;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3)); // its start-up is not idle time
    // The program and dump samples are taken back to back, so both spans cover the same seconds.
    const std::optional<Sample> programFrom = Take(velorin.pid), dumpFrom = Take(dump);
    std::this_thread::sleep_for(span);
    const std::optional<Sample> programTo = Take(velorin.pid), dumpTo = Take(dump);
    // A program that ended during the span fails the case, even when both of its samples were
    // read.
    if (!programFrom || !programTo || velorin::test::ProcessEnded(velorin.pid)) {
        // The destructor is then given -1 rather than the ended pid.
        velorin.pid = -1;
        c.failure = "velorin ended (see " + log + ")";
        return c;
    }
    if (!dumpFrom || !dumpTo) {
        c.failure = "jack_midi_dump ended";
        return c;
    }
    c.program = Between(*programFrom, *programTo);
    c.dump = Between(*dumpFrom, *dumpTo);
    return c;
}

} // namespace

IdleFigures MeasureIdle(const std::string& program, const std::string& work,
                        std::chrono::seconds span) {
    IdleFigures f;
    f.seconds = double(span.count());
    f.resolutionPercent = 100.0 / double(ClockTicksPerSecond()) / f.seconds;

    const std::string folder = work + "/idle";
    std::filesystem::create_directories(folder);
    const std::string copy = folder + "/velorin";
    std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);

    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    Process dump;
    dump.pid = SpawnProcess({"jack_midi_dump", "vbench-dump"}, quiet, quiet);
    close(quiet);
    const std::string dumpPort = "vbench-dump:input";
    if (!velorin::test::WaitForJackPort(dumpPort, std::chrono::seconds(10))) {
        f.noDevice.failure = f.deviceOpen.failure = "jack_midi_dump's port did not appear";
        return f;
    }
    // No settings file: the first start, which asks for a device and opens none.
    f.noDevice = Measure(copy, folder + "/no-device.log", dump.pid, dumpPort, false, span);
    std::ofstream(folder + "/velorin.INI") << "[MidiOut]\nMidiDevice=" << dumpPort << "\n";
    f.deviceOpen = Measure(copy, folder + "/device.log", dump.pid, dumpPort, true, span);
    return f;
}

} // namespace velorin::bench
