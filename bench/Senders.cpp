#include "Senders.h"

#include "JackMidiDump.h"
#include "JackServer.h"

#include <fcntl.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace velorin::bench {

using velorin::test::JackServer;
using velorin::test::SpawnProcess;
using velorin::test::StopProcess;

namespace {

void Quiet(const char*) {}

// The server's clock (jack_get_time, whatever clock the server keeps) minus the senders'
// steady clock, now, in µs: read between two readings of the steady clock, the narrowest of a
// few tries, against their midpoint.
double ClockOffsetUs() {
    double offset = 0;
    int64_t narrowest = -1;
    for (int i = 0; i < 16; ++i) {
        const int64_t before = MonotonicNs();
        const jack_time_t server = jack_get_time();
        const int64_t after = MonotonicNs();
        if (narrowest < 0 || after - before < narrowest) {
            narrowest = after - before;
            offset = double(server) - double(before + after) / 2e3;
        }
    }
    return offset;
}

// A sender run to its end within a minute; throws unless it ended well.
void RunToEnd(pid_t pid, const std::string& sender, rusage* usage = nullptr) {
    const std::optional<int> status = WaitFor(pid, std::chrono::seconds(60), usage);
    if (!status) throw std::runtime_error(sender + " did not end within 60 s");
    if (*status != 0)
        throw std::runtime_error(sender + " failed (exit status " + std::to_string(*status) + ")");
}

class DevNull {
public:
    DevNull() : fd_(open("/dev/null", O_WRONLY | O_CLOEXEC)) {}
    ~DevNull() { close(fd_); }
    int fd() const { return fd_; }

private:
    int fd_;
};

} // namespace

Senders::Senders(SenderSetup setup, ReceiverProcess& receiver, JackServer& server)
    : setup_(std::move(setup)), receiver_(receiver), server_(server) {
    jack_set_error_function(Quiet);
    jack_set_info_function(Quiet);
    jack_status_t status{};
    control_ = jack_client_open("vbench-control", JackNoStartServer, &status);
    if (control_ == nullptr)
        throw std::runtime_error("the benchmark's own JACK client did not open");
}

Senders::~Senders() {
    jack_client_close(control_);
}

Run Senders::measure(const std::string& sender, const std::function<void(Run&)>& play) {
    Run run;
    run.sender = sender;
    const size_t logBefore = server_.log().size();
    const MachineCpu machineBefore = MachineCpuNow();
    run.offsetAtNs[0] = MonotonicNs();
    run.offsetUs[0] = ClockOffsetUs();
    try {
        play(run);
        // The last message reaches the receiver a period or two after its hand-over.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        run.received = ReadReceived(receiver_.dump());
    } catch (const std::exception& e) {
        run.failure = e.what();
        try {
            receiver_.dump(); // so that what came of it is not counted for the next sender
        } catch (const std::exception&) {
        }
    }
    run.offsetAtNs[1] = MonotonicNs();
    run.offsetUs[1] = ClockOffsetUs();
    run.machineBusyPercent = BusyPercent(machineBefore, MachineCpuNow());
    run.server = ReadServerLog(server_.log().substr(logBefore));
    return run;
}

// jack_midiseq's loop holds kFloorCycle Note Ons one interval apart, each as long as the loop
// (so no Note Off comes). It plays from its start; the receiver hears it while connected:
// for the frames of kTicks intervals and a fifth more, by the server's own frame clock. The
// margin is for the cycles jack_midiseq is not run in (it is late): its loop then falls
// behind the server's frames, and what it plays after the first kTicks is left out.
Run Senders::floor() {
    return measure("jack_midiseq", [&](Run& run) {
        run.playsLoop = true;
        const std::string loop = std::to_string(kFloorCycle * kIntervalFrames);
        const std::string client = "vbench-floor";
        std::vector<std::string> args = {"jack_midiseq", client, loop};
        for (size_t k = 0; k < kFloorCycle; ++k)
            args.insert(args.end(), {std::to_string(k * kIntervalFrames), std::to_string(k), loop});
        DevNull quiet;
        pid_t pid = SpawnProcess(args, quiet.fd(), quiet.fd());
        struct Stop {
            pid_t& pid;
            ~Stop() { StopProcess(pid); }
        } stop{pid};
        const std::string port = client + ":out";
        if (!velorin::test::WaitForJackPort(port, std::chrono::seconds(10)))
            throw std::runtime_error("jack_midiseq's port did not appear");

        const std::optional<CpuUse> cpuStart = ProcessCpu(pid);
        const std::vector<ThreadCounts> countsStart = ReadThreadCounts(pid);
        const int64_t wallStart = MonotonicNs();
        const jack_nframes_t frameStart = jack_frame_time(control_);
        if (jack_connect(control_, port.c_str(), receiver_.port().c_str()) != 0)
            throw std::runtime_error("cannot connect jack_midiseq to the receiver");
        const jack_nframes_t frames = jack_nframes_t(kTicks * 6 / 5) * kIntervalFrames;
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (jack_nframes_t(jack_frame_time(control_) - frameStart) < frames) {
            if (std::chrono::steady_clock::now() > bound)
                throw std::runtime_error(
                    "the server's frame clock did not reach the end of the run");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        jack_disconnect(control_, port.c_str(), receiver_.port().c_str());
        const std::optional<CpuUse> cpuEnd = ProcessCpu(pid);
        run.counts = CountsBetween(countsStart, ReadThreadCounts(pid));
        if (cpuStart && cpuEnd) run.cpuMs = double(cpuEnd->threadsNs - cpuStart->threadsNs) / 1e6;
        run.cpuWallMs = double(MonotonicNs() - wallStart) / 1e6;
        run.countedTicks = run.cpuWallMs / kIntervalMs;
    });
}

Run Senders::window() {
    return measure("window", [&](Run& run) {
        const std::string path = setup_.work + "/window";
        std::vector<std::string> args = {setup_.bin + "/velorin_bench_sender", receiver_.port(),
                                         path};
        if (!setup_.slackNs.empty()) args.insert(args.end(), {"--slack-ns", setup_.slackNs});
        RunToEnd(SpawnProcess(args, STDOUT_FILENO, STDERR_FILENO), "the window's sender");
        run.record = ReadSender(path);
        run.stamp = HandOverStamp::Own;
        run.onGrid = true;
        run.counts = run.record.counts;
        run.countedTicks = double(kTicks - 1);
        // After its first send, which also opens the device.
        run.cpuMs = double(run.record.steadyCpuUs) / 1e3;
        run.cpuWallMs = double(run.record.steadyWallNs) / 1e6;
    });
}

// velorin-cli as a user runs it: it prints each message just after sending it, and the
// benchmark stamps each line as it reads it.
Run Senders::cli() {
    return measure("velorin-cli", [&](Run& run) {
        std::vector<std::string> args = {
            setup_.cli, "sweep",   "--output", receiver_.port(), "--type", "note-on", "--channel",
            "1",        "--data1", "0-9",      "--data2",        "0-99",   "--delay", "10"};
        if (setup_.cliLeadMs)
            args.insert(args.end(), {"--lead", std::to_string(*setup_.cliLeadMs)});
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_t pid = -1;
        try {
            pid = SpawnProcess(args, fds[1], STDERR_FILENO);
        } catch (...) {
            close(fds[0]);
            close(fds[1]);
            throw;
        }
        close(fds[1]);
        std::optional<CpuUse> cpuFirst, cpuLast;
        std::vector<ThreadCounts> countsFirst, countsLast;
        int64_t wallFirst = 0, wallLast = 0;
        std::thread reader([&, fd = fds[0]] {
            FILE* from = fdopen(fd, "r");
            char line[256];
            while (fgets(line, sizeof line, from) != nullptr) {
                const int64_t now = MonotonicNs();
                run.record.handOverNs.push_back(now);
                if (run.record.handOverNs.size() == 1) {
                    cpuFirst = ProcessCpu(pid);
                    countsFirst = ReadThreadCounts(pid);
                    wallFirst = now;
                } else if (run.record.handOverNs.size() == kTicks) {
                    cpuLast = ProcessCpu(pid);
                    countsLast = ReadThreadCounts(pid);
                    wallLast = now;
                }
            }
            fclose(from);
        });
        const pid_t child = pid;
        try {
            RunToEnd(child, "velorin-cli");
        } catch (...) {
            reader.join();
            throw;
        }
        reader.join();
        if (run.record.handOverNs.size() != kTicks)
            throw std::runtime_error("velorin-cli printed " +
                                     std::to_string(run.record.handOverNs.size()) + " lines");
        run.stamp = HandOverStamp::PrintedLine;
        run.onGrid = true;
        run.record.startNs = run.record.handOverNs.front() - int64_t(kIntervalMs * 1e6);
        if (cpuFirst && cpuLast) run.cpuMs = double(cpuLast->threadsNs - cpuFirst->threadsNs) / 1e6;
        run.cpuWallMs = double(wallLast - wallFirst) / 1e6;
        run.counts = CountsBetween(countsFirst, countsLast);
        run.countedTicks = double(kTicks - 1);
    });
}

Run Senders::python() {
    return measure("python", [&](Run& run) {
        const std::string path = setup_.work + "/python";
        RunToEnd(SpawnProcess({setup_.python, setup_.reference, receiver_.port(), path},
                              STDOUT_FILENO, STDERR_FILENO),
                 "the Python sender");
        run.record = ReadSender(path);
        run.stamp = HandOverStamp::Own;
        run.counts = run.record.counts;
        run.countedTicks = double(kTicks - 1);
        run.cpuMs = double(run.record.userUs + run.record.sysUs) / 1e3;
        run.cpuWallMs = double(run.record.wallNs) / 1e6;
    });
}

} // namespace velorin::bench
