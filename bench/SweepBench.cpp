// The sweep benchmark: the window's sweep through our timer and JACK driver, and a reference
// sender written the plain way in Python, each timed at its hand-over and at one receiver.
//
// Usage: velorin_sweep_bench [--slack-ns N] [--python PATH] [--keep]
// Starts a private jackd (dummy backend, 48 kHz, 32-frame period, no realtime) and the
// receiver, then runs each sender as a process of its own, one after the other, on the same
// server and receiver; prints the timing, CPU and delivery figures beside their targets.
// --slack-ns is handed to our sender (its timer slack); --python picks the interpreter of
// the reference (Debian's /usr/bin/python3, which has python3-rtmidi); --keep leaves the raw
// records (hand-over and receiver times, the server's log) in the folder it names.
#include "JackServer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using velorin::test::JackServer;
using velorin::test::SpawnProcess;
using velorin::test::StopProcess;

namespace {

constexpr size_t kTicks = 1000;
constexpr double kIntervalMs = 10.0;
constexpr unsigned kPeriodFrames = 32;

// A sender's own record of its sweep.
struct SenderRecord {
    std::vector<int64_t> handOverNs; // steady clock / CLOCK_MONOTONIC
    int64_t startNs = 0;
    int64_t wallNs = 0;
    int64_t userUs = 0;
    int64_t sysUs = 0;
    int64_t steadyWallNs = 0; // from the first hand-over to the last (ours only)
    int64_t steadyCpuUs = 0;
    bool ended = false;
    int dialogs = 0;
    struct Thread {
        int tid;
        bool main;
        uint64_t ns;
        std::string name;
    };
    std::vector<Thread> threads;
};

struct ReceivedEvent {
    int64_t us;        // the server's clock at the event's frame
    int64_t arrivalUs; // jack_get_time() in the receiver's process callback
    std::vector<uint8_t> bytes;
};

struct Received {
    std::vector<ReceivedEvent> events;
    uint64_t xruns = 0;
    uint64_t lost = 0;
};

std::string Directory(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

std::string SelfDirectory() {
    return Directory(std::filesystem::read_symlink("/proc/self/exe"));
}

SenderRecord ReadSender(const std::string& path) {
    SenderRecord r;
    std::ifstream in(path);
    std::string key;
    while (in >> key) {
        if (key == "t") {
            int64_t t;
            in >> t;
            r.handOverNs.push_back(t);
        } else if (key == "thread") {
            SenderRecord::Thread t;
            std::string kind;
            in >> t.tid >> kind >> t.ns;
            std::getline(in >> std::ws, t.name);
            t.main = kind == "main";
            r.threads.push_back(t);
        } else {
            int64_t value;
            in >> value;
            if (key == "start_ns") r.startNs = value;
            if (key == "wall_ns") r.wallNs = value;
            if (key == "user_us") r.userUs = value;
            if (key == "sys_us") r.sysUs = value;
            if (key == "steady_wall_ns") r.steadyWallNs = value;
            if (key == "steady_cpu_us") r.steadyCpuUs = value;
            if (key == "ended") r.ended = value != 0;
            if (key == "dialogs") r.dialogs = int(value);
        }
    }
    if (r.wallNs == 0) throw std::runtime_error("no record in " + path);
    return r;
}

Received ReadReceived(const std::string& path) {
    Received r;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string first;
        s >> first;
        if (first == "xruns") {
            s >> r.xruns;
        } else if (first == "lost") {
            s >> r.lost;
        } else if (!first.empty()) {
            ReceivedEvent e{std::stoll(first), 0, {}};
            unsigned size = 0;
            s >> e.arrivalUs >> size;
            std::string hex;
            while (s >> hex)
                e.bytes.push_back(uint8_t(std::stoul(hex, nullptr, 16)));
            r.events.push_back(std::move(e));
        }
    }
    return r;
}

// The messages both senders send, in order.
std::vector<std::vector<uint8_t>> ExpectedMessages() {
    std::vector<std::vector<uint8_t>> messages;
    for (int note = 0; note < 10; ++note)
        for (int velocity = 0; velocity < 100; ++velocity)
            messages.push_back({0x90, uint8_t(note), uint8_t(velocity)});
    return messages;
}

// Waits for a child's end; its exit status, or nothing if it outlived the bound (then killed).
std::optional<int> WaitFor(pid_t& pid, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    StopProcess(pid);
    return std::nullopt;
}

// The receiver process and the pipe it reports on.
class ReceiverProcess {
public:
    ReceiverProcess(const std::string& program, const std::string& prefix) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        pid_ = SpawnProcess({program, "vbench-rx", prefix}, fds[1], STDERR_FILENO);
        close(fds[1]);
        from_ = fdopen(fds[0], "r");
        std::istringstream ready(line());
        std::string word;
        ready >> word >> port_ >> jackUs_ >> monotonicUs_;
        if (word != "ready") throw std::runtime_error("the receiver did not start");
    }
    ~ReceiverProcess() {
        StopProcess(pid_);
        if (from_ != nullptr) fclose(from_);
    }

    const std::string& port() const { return port_; }
    // The server's clock minus CLOCK_MONOTONIC, in microseconds, as the receiver saw them.
    int64_t clockOffsetUs() const { return jackUs_ - monotonicUs_; }

    // Asks for the events since the last dump; answers the dump's number.
    int dump() {
        kill(pid_, SIGUSR1);
        std::istringstream done(line());
        std::string word;
        int number = 0;
        done >> word >> number;
        if (word != "dumped") throw std::runtime_error("the receiver did not dump its events");
        return number;
    }

private:
    std::string line() {
        char buffer[512];
        if (fgets(buffer, sizeof buffer, from_) == nullptr)
            throw std::runtime_error("the receiver ended");
        return buffer;
    }

    pid_t pid_ = -1;
    FILE* from_ = nullptr;
    std::string port_;
    int64_t jackUs_ = 0, monotonicUs_ = 0;
};

// What the server's log says about late cycles during a phase.
struct ServerLog {
    int lateClients = 0;   // "JackEngine::XRun: client = ... was not finished"
    int lateDriver = 0;    // "JackTimedDriver::Process XRun = N usec": the dummy driver woke late
    int processErrors = 0; // "ProcessGraphAsyncMaster: Process error": a cycle the graph failed
    std::map<std::string, int> lateByClient;
};

int Occurrences(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size()))
        ++count;
    return count;
}

// Occurrences, not lines: the server's threads sometimes write into each other's lines.
ServerLog ReadServerLog(const std::string& log) {
    ServerLog s;
    s.lateDriver = Occurrences(log, "Process XRun =");
    s.processErrors = Occurrences(log, "Process error");
    const std::string marker = "XRun: client = ";
    for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
        const size_t from = at + marker.size();
        const size_t to = log.find(" was not finished", from);
        if (to == std::string::npos || to - from > 64) continue;
        ++s.lateClients;
        ++s.lateByClient[log.substr(from, to - from)];
    }
    return s;
}

struct Phase {
    std::string label;
    SenderRecord sender;
    Received received;
    ServerLog server;
};

Phase RunPhase(const std::string& label, const std::vector<std::string>& command,
               const std::string& recordPath, ReceiverProcess& receiver, JackServer& server,
               const std::string& receivedPrefix) {
    const size_t logBefore = server.log().size();
    pid_t pid = SpawnProcess(command, STDOUT_FILENO, STDERR_FILENO);
    const std::optional<int> status = WaitFor(pid, std::chrono::seconds(60));
    if (!status) throw std::runtime_error(label + ": the sender did not end within 60 s");
    if (*status != 0)
        throw std::runtime_error(label + ": the sender failed (status " + std::to_string(*status) +
                                 ")");
    // The last message reaches the receiver a period or two after its hand-over.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int dump = receiver.dump();
    Phase phase{label,
                ReadSender(recordPath),
                ReadReceived(receivedPrefix + "." + std::to_string(dump)),
                {}};
    const std::string log = server.log().substr(logBefore);
    phase.server = ReadServerLog(log);
    return phase;
}

// Interval figures of a series of times in milliseconds, each with the index of its
// message in the sweep: intervals are taken between neighbours in the sweep only (a lost
// message is counted as lost, not as a long interval), drift over the whole span.
struct Timing {
    double median = NAN, p99 = NAN, max = NAN, drift = NAN;
    size_t intervals = 0;
};

Timing Analyse(const std::vector<double>& ms, const std::vector<size_t>& index) {
    Timing t;
    std::vector<double> errors;
    for (size_t i = 0; i + 1 < ms.size(); ++i)
        if (index[i + 1] == index[i] + 1)
            errors.push_back(std::fabs(ms[i + 1] - ms[i] - kIntervalMs));
    if (errors.empty()) return t;
    std::sort(errors.begin(), errors.end());
    const size_t n = errors.size();
    t.intervals = n;
    t.median = n % 2 ? errors[n / 2] : (errors[n / 2 - 1] + errors[n / 2]) / 2;
    t.p99 = errors[size_t(std::ceil(0.99 * double(n))) - 1]; // nearest rank
    t.max = errors.back();
    t.drift = ms.back() - ms.front() - double(index.back() - index.front()) * kIntervalMs;
    return t;
}

double Median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[size_t(std::ceil(p * double(v.size()))) - 1];
}

const char* Verdict(double value, double limit) {
    return std::fabs(value) <= limit ? "PASS" : "MISS"; // NaN (nothing measured) misses
}

struct Figures {
    Timing handOver, receiver;
    double cpuMs = 0, cpuPercent = 0;
    double steadyCpuPercent = NAN; // after the first send, which opens the device
    // Delivery: each received message is matched to its place in the sweep by its bytes
    // (every message of the sweep is different).
    size_t received = 0, missing = 0, unexpected = 0, outOfOrder = 0, duplicates = 0;
    uint64_t lostByReceiver = 0;
    bool complete = false;
    double firstLate = NAN;                                // ours: the first tick
    size_t skipped = 0;                                    // ours: deadlines the timer skipped
    double lateMedian = NAN, lateP99 = NAN, lateMax = NAN; // ours: ticks 2..1000
    double latencyMedian = NAN, latencyP99 = NAN, latencyMax = NAN; // receiver minus hand-over
    double arrivalMedian = NAN, arrivalP99 = NAN, arrivalMax = NAN; // the same, by the real clock
};

Figures Compute(const Phase& p, int64_t clockOffsetUs, bool ours) {
    Figures f;
    const auto expected = ExpectedMessages();
    std::map<std::vector<uint8_t>, size_t> place;
    for (size_t i = 0; i < expected.size(); ++i)
        place[expected[i]] = i;

    std::vector<double> handOver;
    std::vector<size_t> handOverIndex;
    for (size_t i = 0; i < p.sender.handOverNs.size(); ++i) {
        handOver.push_back(double(p.sender.handOverNs[i]) / 1e6);
        handOverIndex.push_back(i);
    }
    std::vector<double> received, arrival;
    std::vector<size_t> receivedIndex;
    std::vector<bool> seen(expected.size(), false);
    for (const ReceivedEvent& e : p.received.events) {
        const auto found = place.find(e.bytes);
        if (found == place.end()) {
            ++f.unexpected;
            continue;
        }
        if (seen[found->second]) {
            ++f.duplicates;
            continue;
        }
        seen[found->second] = true;
        if (!receivedIndex.empty() && found->second < receivedIndex.back()) ++f.outOfOrder;
        received.push_back(double(e.us) / 1e3);
        arrival.push_back(double(e.arrivalUs) / 1e3);
        receivedIndex.push_back(found->second);
    }
    f.received = p.received.events.size();
    f.missing = size_t(std::count(seen.begin(), seen.end(), false));
    f.lostByReceiver = p.received.lost;
    f.complete = f.received == expected.size() && f.missing == 0 && f.unexpected == 0 &&
                 f.outOfOrder == 0 && f.duplicates == 0 && f.lostByReceiver == 0 &&
                 handOver.size() == expected.size();

    f.handOver = Analyse(handOver, handOverIndex);
    f.receiver = Analyse(received, receivedIndex);
    f.cpuMs = double(p.sender.userUs + p.sender.sysUs) / 1e3;
    f.cpuPercent = 100.0 * f.cpuMs / (double(p.sender.wallNs) / 1e6);
    if (p.sender.steadyWallNs > 0)
        f.steadyCpuPercent =
            100.0 * double(p.sender.steadyCpuUs) / (double(p.sender.steadyWallNs) / 1e3);

    if (ours && !handOver.empty()) {
        // Our timer's deadlines are start + k * 10 ms, start a moment before Start's click.
        // A tick that ends after the next deadline skips the deadlines it missed; the
        // hand-over stands in for the tick's end.
        double deadline = double(p.sender.startNs) / 1e6 + kIntervalMs;
        std::vector<double> late;
        for (size_t i = 0; i < handOver.size(); ++i) {
            if (i > 0) {
                const double next = deadline + kIntervalMs;
                const double missed =
                    std::max(0.0, std::floor((handOver[i - 1] - next) / kIntervalMs) + 1);
                f.skipped += size_t(missed);
                deadline = next + missed * kIntervalMs;
            }
            if (i == 0)
                f.firstLate = handOver[i] - deadline;
            else
                late.push_back(handOver[i] - deadline);
        }
        f.lateMedian = Median(late);
        f.lateP99 = Percentile(late, 0.99);
        if (!late.empty()) f.lateMax = *std::max_element(late.begin(), late.end());
    }
    // Hand-over to the event's time in the server's clock, and to its arrival by the real
    // clock: where they part, the server's frame clock has parted from the real one.
    std::vector<double> latency, arrivalLatency;
    for (size_t i = 0; i < received.size(); ++i)
        if (receivedIndex[i] < handOver.size()) {
            const double sent = handOver[receivedIndex[i]] + double(clockOffsetUs) / 1e3;
            latency.push_back(received[i] - sent);
            arrivalLatency.push_back(arrival[i] - sent);
        }
    f.latencyMedian = Median(latency);
    f.latencyP99 = Percentile(latency, 0.99);
    if (!latency.empty()) f.latencyMax = *std::max_element(latency.begin(), latency.end());
    f.arrivalMedian = Median(arrivalLatency);
    f.arrivalP99 = Percentile(arrivalLatency, 0.99);
    if (!arrivalLatency.empty())
        f.arrivalMax = *std::max_element(arrivalLatency.begin(), arrivalLatency.end());
    return f;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

void Print(const Phase& ours, const Figures& o, const Phase& ref, const Figures& r) {
    struct Row {
        const char* name;
        double ours, reference, target;
    };
    const Row rows[] = {
        {"hand-over  median |error| ms", o.handOver.median, r.handOver.median, 0.1},
        {"hand-over  p99    |error| ms", o.handOver.p99, r.handOver.p99, 0.5},
        {"hand-over  max    |error| ms", o.handOver.max, r.handOver.max, NAN},
        {"hand-over  drift  ms", o.handOver.drift, r.handOver.drift, 0.1},
        {"receiver   median |error| ms", o.receiver.median, r.receiver.median, 0.1},
        {"receiver   p99    |error| ms", o.receiver.p99, r.receiver.p99, 1.5},
        {"receiver   max    |error| ms", o.receiver.max, r.receiver.max, NAN},
        {"receiver   drift  ms", o.receiver.drift, r.receiver.drift, 1.0},
        {"CPU ms (user+sys)", o.cpuMs, r.cpuMs, NAN},
        {"CPU % of one core", o.cpuPercent, r.cpuPercent, 3.0},
    };
    std::printf("\n%-32s %10s %5s  %10s %5s  %7s\n", "", "Velorin", "", "reference", "", "target");
    for (const Row& row : rows) {
        if (std::isnan(row.target))
            std::printf("%-32s %10.3f %5s  %10.3f %5s  %7s\n", row.name, row.ours, "",
                        row.reference, "", "-");
        else
            std::printf("%-32s %10.3f %5s  %10.3f %5s  %7.2f\n", row.name, row.ours,
                        Verdict(row.ours, row.target), row.reference,
                        Verdict(row.reference, row.target), row.target);
    }
    std::printf("%-32s %4.0f / %-4.0f %5s  %4.0f / %-4.0f\n", "CPU user / sys ms",
                double(ours.sender.userUs) / 1e3, double(ours.sender.sysUs) / 1e3, "",
                double(ref.sender.userUs) / 1e3, double(ref.sender.sysUs) / 1e3);
    std::printf("%-32s %10zu %5s  %10zu\n", "intervals measured at receiver", o.receiver.intervals,
                "", r.receiver.intervals);
    std::printf("%-32s %10.3f %5s  %10.3f\n", "sweep wall time s", double(ours.sender.wallNs) / 1e9,
                "", double(ref.sender.wallNs) / 1e9);
    std::printf("%-32s %10s %5s  %10s %5s\n", "delivery: all 1000, in order",
                o.complete ? "yes" : "NO", o.complete ? "PASS" : "MISS", r.complete ? "yes" : "NO",
                r.complete ? "PASS" : "MISS");
    const struct {
        const char* name;
        size_t ours, reference;
    } delivery[] = {
        {"  received events", o.received, r.received},
        {"  missing messages", o.missing, r.missing},
        {"  out of order", o.outOfOrder, r.outOfOrder},
        {"  duplicates / unexpected bytes", o.duplicates + o.unexpected,
         r.duplicates + r.unexpected},
        {"  dropped by the receiver", size_t(o.lostByReceiver), size_t(r.lostByReceiver)},
        {"xruns reported to the receiver", size_t(ours.received.xruns), size_t(ref.received.xruns)},
        {"server log: late clients", size_t(ours.server.lateClients),
         size_t(ref.server.lateClients)},
        {"server log: driver woke late", size_t(ours.server.lateDriver),
         size_t(ref.server.lateDriver)},
        {"server log: process errors", size_t(ours.server.processErrors),
         size_t(ref.server.processErrors)},
    };
    for (const auto& d : delivery)
        std::printf("%-32s %10zu %5s  %10zu\n", d.name, d.ours, "", d.reference);
    std::printf("%-32s %10.3f %5s  %10.3f\n", "latency median ms (info)", o.latencyMedian, "",
                r.latencyMedian);
    std::printf("%-32s %10.3f %5s  %10.3f\n", "latency p99 ms (info)", o.latencyP99, "",
                r.latencyP99);
    std::printf("%-32s %10.3f %5s  %10.3f\n", "latency max ms (info)", o.latencyMax, "",
                r.latencyMax);
    std::printf("%-32s %10.3f %5s  %10.3f\n", "arrival latency median ms (info)", o.arrivalMedian,
                "", r.arrivalMedian);
    std::printf("%-32s %10.3f %5s  %10.3f\n", "arrival latency p99 ms (info)", o.arrivalP99, "",
                r.arrivalP99);
    std::printf("%-32s %10.3f %5s  %10.3f\n", "arrival latency max ms (info)", o.arrivalMax, "",
                r.arrivalMax);

    for (const auto* phase : {&ours, &ref}) {
        std::printf("late clients during the %s phase:", phase->label.c_str());
        for (const auto& [client, count] : phase->server.lateByClient)
            std::printf(" %s %d;", client.c_str(), count);
        std::printf("\n");
    }
    std::printf("\nVelorin's ticks, hand-over behind the tick's deadline (ms): first tick %.3f (it "
                "opens the device); ticks 2..1000 median %.3f, p99 %.3f, max %.3f; deadlines "
                "skipped after a late tick: %zu\n",
                o.firstLate, o.lateMedian, o.lateP99, o.lateMax, o.skipped);
    std::printf("Velorin's CPU after the first send (device open excluded): %.3f %% of one core\n",
                o.steadyCpuPercent);
    std::printf("Velorin's CPU by thread over the sweep (the process figure includes them all, the "
                "JACK process thread among them):\n");
    for (const auto& t : ours.sender.threads)
        if (t.ns > 0)
            std::printf("  %-6s tid %-7d %-16s %9.3f ms\n", t.main ? "main" : "thread", t.tid,
                        t.name.c_str(), double(t.ns) / 1e6);
}

} // namespace

int main(int argc, char** argv) {
    std::string slack;
    std::string python = "/usr/bin/python3";
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--slack-ns" && i + 1 < argc) {
            slack = argv[++i];
        } else if (arg == "--python" && i + 1 < argc) {
            python = argv[++i];
        } else if (arg == "--keep") {
            keep = true;
        } else {
            std::fprintf(stderr, "usage: %s [--slack-ns N] [--python PATH] [--keep]\n", argv[0]);
            return 2;
        }
    }
    setenv("JACK_NO_START_SERVER", "1", 1);
    const std::string bin = SelfDirectory();
    char pattern[] = "/tmp/velorin-sweep-bench-XXXXXX";
    const std::string work = mkdtemp(pattern);

    int exitCode = 0;
    try {
        JackServer server("velorin-bench-" + std::to_string(getpid()), kPeriodFrames);
        server.start();
        std::printf(
            "Sweep benchmark: %zu Note On ticks at %.0f ms; jackd dummy, 48000 Hz, %u-frame "
            "period, no realtime (server %s)\n",
            kTicks, kIntervalMs, kPeriodFrames, server.name().c_str());
        std::printf("Each sender runs in a process of its own; the receiver is a third process.\n");
        if (!slack.empty())
            std::printf("Velorin's sender runs with timer slack %s ns.\n", slack.c_str());
        std::fflush(stdout);

        const std::string loadBefore = LoadAverage();
        ReceiverProcess receiver(bin + "/velorin_bench_receiver", work + "/received");
        std::vector<std::string> ourCommand = {bin + "/velorin_bench_sender", receiver.port(),
                                               work + "/ours"};
        if (!slack.empty()) ourCommand.insert(ourCommand.end(), {"--slack-ns", slack});
        const Phase ours =
            RunPhase("Velorin", ourCommand, work + "/ours", receiver, server, work + "/received");
        const Phase reference = RunPhase(
            "reference", {python, VELORIN_BENCH_REFERENCE, receiver.port(), work + "/reference"},
            work + "/reference", receiver, server, work + "/received");

        const std::string loadAfter = LoadAverage();
        const Figures o = Compute(ours, receiver.clockOffsetUs(), true);
        const Figures r = Compute(reference, receiver.clockOffsetUs(), false);
        Print(ours, o, reference, r);
        if (keep) std::ofstream(work + "/jackd.log") << server.log();
        std::printf("Load average before / after: %s / %s\n", loadBefore.c_str(),
                    loadAfter.c_str());
        if (!o.complete || !r.complete) exitCode = 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sweep benchmark: %s\n", e.what());
        exitCode = 1;
    }
    if (keep)
        std::printf("Raw records kept in %s\n", work.c_str());
    else
        std::filesystem::remove_all(work);
    return exitCode;
}
