/*
 * Linux process and machine measurement for the benchmarks, read from /proc, plus helpers that
 * start and stop child processes. StatFields splits a stat line past its command name, Field
 * indexes the result as proc(5) numbers the fields, and Threads walks a process's task directory
 * to read each thread's stat and schedstat. ProcessCpu combines the stat ticks with the summed
 * thread nanoseconds. ReceiverProcess drives a child over a line protocol on its stdout pipe,
 * using SIGUSR1 to request a dump.
 */
#include "Processes.h"

#include "JackServer.h"

#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velorin::bench {

using velorin::test::SpawnProcess;
using velorin::test::StopProcess;

// Polls with WNOHANG every 20 ms until the bound. A reaped child clears pid and gives its exit
// code, or 128 plus the signal number, so SIGKILL gives 137. On timeout it stops the process and
// gives nothing. usage is filled only when the child is reaped.
std::optional<int> WaitFor(pid_t& pid, std::chrono::seconds bound, rusage* usage) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        rusage own{};
        if (wait4(pid, &status, WNOHANG, usage != nullptr ? usage : &own) == pid) {
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    StopProcess(pid);
    return std::nullopt;
}

namespace {
int64_t Nanoseconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The fields of a /proc stat line after "(comm)", which may itself hold spaces and ')'.
std::vector<std::string> StatFields(const std::string& path, std::string* comm = nullptr) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first '(' and the last ')' bound the command name, since the name itself may hold ')'.
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return {};
    if (comm != nullptr) *comm = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;)
        fields.push_back(f);
    return fields; // fields[0] is field 3 of proc(5), the state
}

// Field n (1-based, as proc(5) counts) of StatFields' answer.
int64_t Field(const std::vector<std::string>& fields, size_t n) {
    // Field 3 is fields[0], so Field(fields, 14), utime, reads fields[11]. Numbers below 3 or past
    // the end give 0.
    return n >= 3 && n - 3 < fields.size() ? std::stoll(fields[n - 3]) : 0;
}

std::vector<int> Tasks(pid_t pid) {
    std::vector<int> tids;
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (dir == nullptr) return tids;
    // Skips "." and ".."; every other entry is a thread id.
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') tids.push_back(std::atoi(entry->d_name));
    closedir(dir);
    return tids;
}
} // namespace

int64_t MonotonicNs() {
    return Nanoseconds(CLOCK_MONOTONIC);
}

long ClockTicksPerSecond() {
    return sysconf(_SC_CLK_TCK);
}

std::optional<CpuUse> ProcessCpu(pid_t pid) {
    const auto fields = StatFields("/proc/" + std::to_string(pid) + "/stat");
    // Needs at least 13 entries, so field 15 (stime, fields[12]) exists. threadsNs sums only the
    // threads alive now, so time of threads that have ended is not included.
    if (fields.size() < 13) return std::nullopt;
    CpuUse use;
    use.statTicks = Field(fields, 14) + Field(fields, 15); // utime, stime
    for (const ThreadInfo& t : Threads(pid))
        use.threadsNs += int64_t(t.cpuNs);
    return use;
}

std::vector<ThreadInfo> Threads(pid_t pid) {
    std::vector<ThreadInfo> threads;
    const std::string base = "/proc/" + std::to_string(pid) + "/task/";
    for (int tid : Tasks(pid)) {
        ThreadInfo t;
        t.tid = tid;
        const auto fields = StatFields(base + std::to_string(tid) + "/stat", &t.name);
        // Field 41 (policy) is fields[38], so fewer than 39 entries cannot hold it.
        if (fields.size() < 39) continue; // it ended meanwhile
        t.priority = int(Field(fields, 40));
        t.policy = int(Field(fields, 41));
        // schedstat's first number is the thread's time on a CPU in nanoseconds.
        std::ifstream(base + std::to_string(tid) + "/schedstat") >> t.cpuNs;
        threads.push_back(t);
    }
    return threads;
}

std::string Scheduling(const ThreadInfo& thread) {
    switch (thread.policy) {
    case SCHED_OTHER:
        return "SCHED_OTHER";
    case SCHED_BATCH:
        return "SCHED_BATCH";
    case SCHED_IDLE:
        return "SCHED_IDLE";
    case SCHED_FIFO:
        return "SCHED_FIFO " + std::to_string(thread.priority);
    case SCHED_RR:
        return "SCHED_RR " + std::to_string(thread.priority);
    default:
        return "policy " + std::to_string(thread.policy);
    }
}

// Counts only SCHED_FIFO and SCHED_RR threads, grouped by policy and priority in map order. For
// example, two FIFO threads at 70 read "SCHED_FIFO 70 x2".
std::string RealtimeThreads(pid_t pid) {
    std::map<std::string, int> count;
    for (const ThreadInfo& t : Threads(pid))
        if (t.policy == SCHED_FIFO || t.policy == SCHED_RR) ++count[Scheduling(t)];
    if (count.empty()) return "none";
    std::string text;
    for (const auto& [name, n] : count)
        text += (text.empty() ? "" : ", ") + name + (n > 1 ? " x" + std::to_string(n) : "");
    return text;
}

// Reads the first eight counters of the aggregate "cpu" line. busy is their total minus idle
// (index 3) and iowait (index 4).
MachineCpu MachineCpuNow() {
    std::ifstream in("/proc/stat");
    std::string cpu;
    in >> cpu; // "cpu": the sum over all cores
    MachineCpu m;
    // user nice system idle iowait irq softirq steal (guest time is inside user already)
    uint64_t values[8] = {};
    for (uint64_t& v : values)
        in >> v;
    for (size_t i = 0; i < 8; ++i) {
        m.total += values[i];
        if (i != 3 && i != 4) m.busy += values[i];
    }
    return m;
}

double BusyPercent(const MachineCpu& from, const MachineCpu& to) {
    const uint64_t total = to.total - from.total;
    // Two identical readings give 0 rather than dividing by zero.
    return total == 0 ? 0.0 : 100.0 * double(to.busy - from.busy) / double(total);
}

// Measures successive one-second windows until one falls below busyPercent or the bound has
// passed. It returns the last window's figure either way, so the caller can tell whether the
// machine became quiet. It always takes at least one second.
double WaitForQuietMachine(double busyPercent, std::chrono::seconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const MachineCpu from = MachineCpuNow();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double busy = BusyPercent(from, MachineCpuNow());
        if (busy < busyPercent || std::chrono::steady_clock::now() >= until) return busy;
    }
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Each process is a shell spinning in an endless loop, keeping one core busy until the destructor
// stops it.
CpuHog::CpuHog(unsigned processes) {
    for (unsigned i = 0; i < processes; ++i)
        pids_.push_back(
            SpawnProcess({"sh", "-c", "while :; do :; done"}, STDOUT_FILENO, STDERR_FILENO));
}

CpuHog::~CpuHog() {
    for (pid_t& pid : pids_)
        StopProcess(pid);
}

// The child's stdout becomes the write end of a pipe, and the parent closes its own copy. The
// child's first line must be "ready" followed by its port name, or construction throws.
ReceiverProcess::ReceiverProcess(const std::string& program, const std::string& client,
                                 const std::string& prefix)
    : prefix_(prefix) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = SpawnProcess({program, client, prefix}, fds[1], STDERR_FILENO);
    close(fds[1]);
    from_ = fdopen(fds[0], "r");
    std::istringstream ready(line());
    std::string word;
    ready >> word >> port_;
    if (word != "ready") throw std::runtime_error("the receiver did not start");
}

ReceiverProcess::~ReceiverProcess() {
    StopProcess(pid_);
    if (from_ != nullptr) fclose(from_);
}

// Signals the child with SIGUSR1 and expects a "dumped N" line. It returns prefix followed by "."
// and N.
std::string ReceiverProcess::dump() {
    kill(pid_, SIGUSR1);
    std::istringstream done(line());
    std::string word;
    int number = 0;
    done >> word >> number;
    if (word != "dumped") throw std::runtime_error("the receiver did not dump its events");
    return prefix_ + "." + std::to_string(number);
}

// Reads at most 511 characters, keeping any newline. End of stream or an error throws.
std::string ReceiverProcess::line() {
    char buffer[512];
    if (fgets(buffer, sizeof buffer, from_) == nullptr)
        throw std::runtime_error("the receiver ended");
    return buffer;
}

} // namespace velorin::bench
