// Many verified sweeps at once on one JACK server: starts a private server (dummy backend),
// one faithful relay per sweep, and N velorin-cli sweeps, each to its relay and verified on its
// output, all at the same time. Prints, per sweep, its exit code, the summary's counts and host
// line, and what its relay received, wrote and could not write; then the totals. Where a
// message went is read from the counters along its way: sent but never at the relay (our
// output's queue or the server on the way in), at the relay but not written (the relay's
// buffer), written but not received (the server on the way back, or the input's ring).
// Run inside scripts/private-shm.sh.
#include "CliProgram.h"
#include "JackRelay.h"
#include "JackServer.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {
uint64_t Figure(const std::string& text, const std::string& line) {
    std::smatch m;
    return std::regex_search(text, m, std::regex("(^|\n)" + line + " +([0-9]+)"))
               ? std::stoull(m[2])
               : 0;
}

std::string HostLine(const std::string& text) {
    std::smatch m;
    return std::regex_search(text, m, std::regex("(^|\n)host +([^\n]*)")) ? m[2].str() : "";
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: velorin_concurrent_sweeps_bench VELORIN-CLI N [PERIOD-FRAMES "
                             "[sweep options]]\n");
        return 2;
    }
    const int count = std::atoi(argv[2]);
    const unsigned period = argc > 3 ? unsigned(std::atoi(argv[3])) : 256;
    std::vector<std::string> sweep(argv + std::min(argc, 4), argv + argc);
    if (sweep.empty())
        sweep = {"--type",  "cc",    "--channel", "1", "--data1",   "0-15",
                 "--data2", "0-127", "--delay",   "1", "--timeout", "2000"};
    velorin::test::JackServer server{velorin::test::JackServer::UniqueName(), period};
    server.start();
    std::vector<std::unique_ptr<velorin::test::JackRelay>> relays;
    std::vector<std::unique_ptr<velorin::test::CliProgram>> sweeps;
    for (int i = 0; i < count; ++i)
        relays.push_back(std::make_unique<velorin::test::JackRelay>(velorin::test::RelayFault{},
                                                                    "relay" + std::to_string(i)));
    for (int i = 0; i < count; ++i) {
        const std::string relay = "relay" + std::to_string(i);
        std::vector<std::string> args = {argv[1],       "sweep",    "--output",
                                         relay + ":in", "--verify", relay + ":out"};
        args.insert(args.end(), sweep.begin(), sweep.end());
        args.push_back("--quiet");
        sweeps.push_back(std::make_unique<velorin::test::CliProgram>(args));
    }
    uint64_t sent = 0, missing = 0, relayIn = 0, relayOut = 0, relayLost = 0;
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        const velorin::test::CliResult r = sweeps[size_t(i)]->wait(std::chrono::minutes(10));
        const velorin::test::JackRelay& relay = *relays[size_t(i)];
        const uint64_t s = Figure(r.out, "sent"), m = Figure(r.out, "missing");
        sent += s;
        missing += m;
        relayIn += relay.received();
        relayOut += relay.written();
        relayLost += relay.lost();
        if (r.exitCode != 0) ++failed;
        std::printf("sweep %2d: exit %d, sent %llu, ok %llu, late %llu, missing %llu, extra %llu; "
                    "host %s; relay received %llu, wrote %llu, lost %llu\n",
                    i, r.exitCode, (unsigned long long)s, (unsigned long long)Figure(r.out, "ok"),
                    (unsigned long long)Figure(r.out, "late"), (unsigned long long)m,
                    (unsigned long long)Figure(r.out, "extra"), HostLine(r.out).c_str(),
                    (unsigned long long)relay.received(), (unsigned long long)relay.written(),
                    (unsigned long long)relay.lost());
        for (const std::string& line : velorin::test::Lines(r.err))
            std::printf("  %s\n", line.c_str());
    }
    std::printf("all: %d sweeps, %d not clean; sent %llu, missing %llu; relays received %llu, "
                "wrote %llu, lost %llu\n",
                count, failed, (unsigned long long)sent, (unsigned long long)missing,
                (unsigned long long)relayIn, (unsigned long long)relayOut,
                (unsigned long long)relayLost);
    relays.clear();
    return 0;
}
