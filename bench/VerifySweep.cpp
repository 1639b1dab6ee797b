// A real verified sweep's peak memory: starts a private JACK server (dummy backend) and a
// faithful relay, and runs the given velorin-cli under /usr/bin/time -v: a sweep of every
// controller, value and channel (16 x 128 x 128 = 262,144 messages, one a millisecond) to the
// relay, verified on its output, its JSON report written; prints the sweep's summary, its
// exit code, its run time and its peak resident memory. Run inside scripts/private-shm.sh.
#include "CliProgram.h"
#include "JackRelay.h"
#include "JackServer.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: velorin_verify_sweep_bench VELORIN-CLI REPORT.json "
                             "[sweep options instead of the whole controller sweep]\n");
        return 2;
    }
    std::vector<std::string> sweep(argv + 3, argv + argc);
    if (sweep.empty())
        sweep = {"--type", "cc",      "--channel", "1-16",    "--data1",
                 "0-127",  "--data2", "0-127",     "--delay", "1"};
    velorin::test::JackServer server{velorin::test::JackServer::UniqueName(),
                                     velorin::test::kTestPeriodFrames};
    server.start();
    velorin::test::JackRelay relay({}, "relay");
    std::vector<std::string> args = {
        "/usr/bin/time", "-v",      argv[1],    "sweep", "--output",  "relay:in", "--verify",
        "relay:out",     "--quiet", "--report", argv[2], "--timeout", "2000"};
    args.insert(args.end(), sweep.begin(), sweep.end());
    const velorin::test::CliResult result = velorin::test::RunProgram(args, std::chrono::hours(2));
    std::printf("%s\nexit code %d\n", result.out.c_str(), result.exitCode);
    for (const std::string& line : velorin::test::Lines(result.err))
        if (line.find("Maximum resident") != std::string::npos ||
            line.find("Elapsed (wall") != std::string::npos ||
            line.find("velorin-cli") != std::string::npos)
            std::printf("%s\n", line.c_str());
    return result.exitCode == 0 ? 0 : 1;
}
