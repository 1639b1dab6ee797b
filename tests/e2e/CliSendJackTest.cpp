// velorin-cli send through a real JACK server: a file of three dumps goes to the tests' relay,
// which copies it to the input being verified and to a receiving client of ours; what the
// receiver sees is each message, or each piece of it, byte-exact and in order, the pace apart
// in the server's frames, and the verification accounts for every message whole.
#include "CliOnJackServer.h"
#include "CliProgram.h"
#include "JackReceiver.h"
#include "JackRelay.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <regex>

using namespace std::chrono_literals;
using velorin::test::CliResult;
using velorin::test::JackReceiver;
using velorin::test::JackRelay;
using velorin::test::TempDir;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

namespace {

constexpr auto kWatchdog = 60s;
constexpr uint32_t kRate = 48000; // the tests' servers (see JackServer)

// Three dumps: 10, 25 and 7 bytes.
const Bytes kDumpA = {0xF0, 0x7D, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xF7};
const Bytes kDumpB = {0xF0, 0x7D, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A,
                      0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0xF7};
const Bytes kDumpC = {0xF0, 0x7D, 0x30, 0x31, 0x32, 0x33, 0xF7};

Bytes Slice(const Bytes& bytes, size_t from, size_t to) {
    return Bytes(bytes.begin() + ptrdiff_t(from),
                 bytes.begin() + ptrdiff_t(std::min(to, bytes.size())));
}

// A count line of the summary ("ok   3"), or -1 when it has none.
int64_t SummaryCount(const std::string& out, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("\n" + name + " +([0-9]+)\n"))) return -1;
    return std::stoll(m[1]);
}

class CliSendOnJack : public velorin::test::CliOnJackServer {
protected:
    TempDir dir{"velorin-send"};
};

} // namespace

TEST_F(CliSendOnJack, AFileOfThreeDumpsArrivesByteExactInItsPiecesThePaceApartAndVerifies) {
    const std::string file = dir.write("three.syx", std::string(kDumpA.begin(), kDumpA.end()) +
                                                        std::string(kDumpB.begin(), kDumpB.end()) +
                                                        std::string(kDumpC.begin(), kDumpC.end()));
    const std::vector<Bytes> inEights = {Slice(kDumpA, 0, 8),
                                         Slice(kDumpA, 8, 10),
                                         Slice(kDumpB, 0, 8),
                                         Slice(kDumpB, 8, 16),
                                         Slice(kDumpB, 16, 24),
                                         Slice(kDumpB, 24, 25),
                                         kDumpC};
    const struct {
        Strings options;
        std::vector<Bytes> events; // what the relay carries, in order
        uint32_t paceMs;
    } cases[] = {
        {{}, {kDumpA, kDumpB, kDumpC}, 0},
        {{"--pace", "100"}, {kDumpA, kDumpB, kDumpC}, 100},
        {{"--chunk", "8"}, inEights, 0},
        {{"--chunk", "8", "--pace", "100"}, inEights, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        JackRelay relay({}, "relay");
        JackReceiver receiver("receiver");
        relay.connectTo(receiver.portName());
        Strings args = {VELORIN_CLI, "send", file, "--output", "relay:in", "--verify", "relay:out"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CliResult r = velorin::test::RunProgram(args, kWatchdog);

        EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("sent 3 messages of 3, 42 bytes\n", 0), 0u) << r.out;
        EXPECT_EQ(SummaryCount(r.out, "sent"), 3) << r.out;
        EXPECT_EQ(SummaryCount(r.out, "ok"), 3) << r.out;

        const auto events = receiver.waitForEvents(c.events.size(), kWatchdog);
        std::vector<Bytes> carried;
        for (const auto& e : events)
            carried.push_back(e.bytes);
        EXPECT_EQ(carried, c.events);
        EXPECT_EQ(relay.received(), c.events.size());
        EXPECT_EQ(relay.lost(), 0u);
        // The pace after a piece's time on a DIN wire (0.32 ms a byte) is a floor between it
        // and the next on the wire, less one period of placement.
        if (c.paceMs > 0 && events.size() == c.events.size())
            for (size_t i = 1; i < events.size(); ++i) {
                const int64_t wireFrames = int64_t(events[i - 1].bytes.size() * kRate * 10 / 31250);
                EXPECT_GE(int64_t(events[i].frame - events[i - 1].frame),
                          int64_t(c.paceMs * kRate / 1000) + wireFrames -
                              int64_t(server.periodFrames()))
                    << "pieces " << i - 1 << " and " << i;
            }
    }
}
