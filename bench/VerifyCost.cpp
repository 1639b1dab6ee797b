// The verified sweep's CPU beside a minimal client's: starts a private JACK server (dummy
// backend) and a faithful relay, and runs in turn velorin-cli sweep --verify, the same sweep
// unverified, and the minimal client (bench/MinimalSweeper.cpp), alone in its process
// callback and ticking as velorin-cli does, each sending the same Note Ons, one a
// millisecond, to the relay's input (the minimal client checking its output); each process's
// CPU (user + system, from wait4) per 10,000 messages, of each run and their median, and the
// ratios. Run inside scripts/private-shm.sh.
#include "JackRelay.h"
#include "JackServer.h"
#include "Processes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using velorin::test::SpawnProcess;

struct Ran {
    double cpuSeconds = 0; // user + system
    double wallSeconds = 0;
    double sleeps = 0; // voluntary context switches: the process's threads going to sleep
    bool good = false;
    std::string out;
};

double Seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs args to their end, their output and errors into one file; good when it exits 0.
Ran Run(const std::vector<std::string>& args, std::chrono::seconds bound) {
    char path[] = "/tmp/velorin-cost-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) throw std::runtime_error("no temporary file");
    Ran ran;
    const int64_t from = velorin::bench::MonotonicNs();
    pid_t pid = SpawnProcess(args, fd, fd);
    close(fd);
    rusage usage{};
    const std::optional<int> exit = velorin::bench::WaitFor(pid, bound, &usage);
    ran.wallSeconds = double(velorin::bench::MonotonicNs() - from) / 1e9;
    ran.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    ran.sleeps = double(usage.ru_nvcsw);
    ran.good = exit && *exit == 0;
    ran.out = ReadAll(path);
    unlink(path);
    return ran;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The sweep's ranges: every channel, 125 velocities and count / 2000 notes from 60 on.
std::vector<std::string> Ranges(int count) {
    return {"--channel", "1-16", "--data1", "60-" + std::to_string(60 + count / 2000 - 1),
            "--data2",   "0-124"};
}

int Usage() {
    std::fprintf(stderr, "usage: velorin_verify_cost_bench VELORIN-CLI MINIMAL-SWEEPER "
                         "[--runs N] [--counts N,N...] [--period FRAMES]\n"
                         "  each count a multiple of 2,000 up to 128,000\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    setvbuf(stdout, nullptr, _IOLBF, 0); // each run's line as it ends, also into a file
    const std::string cli = argv[1], minimal = argv[2];
    int runs = 3;
    std::vector<int> counts = {10000, 60000};
    unsigned period = velorin::test::kTestPeriodFrames;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--runs") {
            runs = std::atoi(argv[i + 1]);
        } else if (option == "--period") {
            period = unsigned(std::atoi(argv[i + 1]));
        } else if (option == "--counts") {
            counts.clear();
            std::stringstream list(argv[i + 1]);
            for (std::string n; std::getline(list, n, ',');)
                counts.push_back(std::atoi(n.c_str()));
        } else {
            return Usage();
        }
    }
    if (argc % 2 == 0 || runs < 1 || counts.empty()) return Usage();
    for (int n : counts)
        if (n < 2000 || n % 2000 != 0 || n > 128000) return Usage();

    velorin::test::JackServer server{velorin::test::JackServer::UniqueName(), period};
    server.start();
    velorin::test::JackRelay relay({}, "relay");
    std::printf("JACK dummy backend, 48 kHz, %u-frame period; faithful relay; one Note On a "
                "millisecond\n",
                period);

    struct Program {
        const char* name;
        std::vector<std::string> args;
        std::vector<double> perTenThousand{};
        std::vector<double> sleepsPerTenThousand{};
    };
    bool allGood = true;
    for (const int count : counts) {
        const std::vector<std::string> ranges = Ranges(count);
        std::vector<Program> programs = {
            {"verified",
             {cli, "sweep", "--output", "relay:in", "--type", "note-on", "--delay", "1", "--quiet",
              "--verify", "relay:out"}},
            {"unverified",
             {cli, "sweep", "--output", "relay:in", "--type", "note-on", "--delay", "1",
              "--quiet"}},
            {"minimal", {minimal, "--output", "relay:in", "--verify", "relay:out", "--delay", "1"}},
            {"ticking",
             {minimal, "--ticking", "--output", "relay:in", "--verify", "relay:out", "--delay",
              "1"}},
        };
        for (Program& p : programs)
            p.args.insert(p.args.end(), ranges.begin(), ranges.end());
        const auto bound = std::chrono::seconds(count / 1000 + 60);
        std::printf("\n%d messages: CPU seconds (user + system) per 10,000 messages\n", count);
        std::printf("%-6s %10s %10s %10s %10s %12s %12s %12s\n", "run", "verified", "unverified",
                    "minimal", "ticking", "verif./min.", "unver./min.", "verif./tick.");
        for (int run = 1; run <= runs; ++run) {
            std::vector<double> cpu, sleeps;
            bool good = true;
            for (Program& p : programs) {
                const Ran ran = Run(p.args, bound);
                if (!ran.good) {
                    good = false;
                    std::printf("%s failed:\n%s\n", p.name, ran.out.c_str());
                }
                cpu.push_back(ran.cpuSeconds * 10000.0 / count);
                sleeps.push_back(ran.sleeps * 10000.0 / count);
            }
            // A run the host broke (a stalled server: late, lost or doubled messages) costs
            // what the recovery cost; it is shown but left out of the medians.
            if (good)
                for (size_t i = 0; i < programs.size(); ++i) {
                    programs[i].perTenThousand.push_back(cpu[i]);
                    programs[i].sleepsPerTenThousand.push_back(sleeps[i]);
                }
            allGood = allGood && good;
            std::printf("%-6d %10.3f %10.3f %10.3f %10.3f %12.2f %12.2f %12.2f%s\n", run, cpu[0],
                        cpu[1], cpu[2], cpu[3], cpu[0] / cpu[2], cpu[1] / cpu[2], cpu[0] / cpu[3],
                        good ? "" : "  (failed: not counted)");
        }
        if (programs[0].perTenThousand.empty()) continue;
        const double verified = Median(programs[0].perTenThousand);
        const double unverified = Median(programs[1].perTenThousand);
        const double least = Median(programs[2].perTenThousand);
        const double ticking = Median(programs[3].perTenThousand);
        std::printf("%-6s %10.3f %10.3f %10.3f %10.3f %12.2f %12.2f %12.2f\n", "median", verified,
                    unverified, least, ticking, verified / least, unverified / least,
                    verified / ticking);
        // What the CPU figures follow on a virtual machine: each wake-up costs far more there
        // than the work it wakes for, and this count does not vary with the machine's load.
        std::printf("%-6s", "sleeps");
        for (const Program& p : programs)
            std::printf(" %10.0f", Median(p.sleepsPerTenThousand));
        std::printf("   (voluntary context switches per 10,000 messages, median)\n");
    }
    std::printf("\nload average %s\n", velorin::bench::LoadAverage().c_str());
    return allGood ? 0 : 1;
}
