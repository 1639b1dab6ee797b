// velorin-cli sweep on the fake driver: a sweep that offers more bytes a second than a DIN
// MIDI wire carries (3,125) says so in one line on stderr with the figure, and sends what it
// would have sent without it.
#include "FakeDriver.h"
#include "RunCli.h"

#include <gtest/gtest.h>

using Strings = std::vector<std::string>;

namespace {
const std::string kWarning = "velorin-cli: the sweep offers ";
const std::string kWarningEnd = " of the 3,125 a DIN MIDI wire carries (31,250 baud): a device "
                                "behind a DIN port will drop messages\n";

// A SysEx template of that many bytes: F0, a manufacturer byte, XX and YY, fillers, F7.
std::string SysExOf(size_t bytes) {
    std::string text = "F0 7D XX YY";
    for (size_t i = 5; i < bytes; ++i)
        text += " 00";
    return text + " F7";
}

class SweepDinRate : public testing::Test {
protected:
    void SetUp() override { fake = InstallFakeDriver({"Synth A"}, {}); }
    void TearDown() override { ReleaseFakeDriver(); }
    std::shared_ptr<FakeDriver> fake;
};
} // namespace

TEST_F(SweepDinRate, AWarningTellsTheShareOfADinWireWhenASweepOffersMoreThanItCarries) {
    // Each sweep is one tick, so what it sent is one tick's bytes.
    const struct {
        const char* what;
        Strings options;
        size_t tickBytes;
        const char* figure; // the warning's "N bytes a second, P %"; null: no warning
    } cases[] = {
        {"note-on at 1 ms: 96 %", {"--type", "note-on", "--delay", "1"}, 3, nullptr},
        {"note-on-off at 1 ms",
         {"--type", "note-on-off", "--delay", "1"},
         6,
         "6000 bytes a second, 192 %"},
        {"note-on-zero at 1 ms",
         {"--type", "note-on-zero", "--delay", "1"},
         6,
         "6000 bytes a second, 192 %"},
        {"note-on-off at 2 ms: 96 %", {"--type", "note-on-off", "--delay", "2"}, 6, nullptr},
        {"program at 1 ms: 64 %", {"--type", "program", "--delay", "1"}, 2, nullptr},
        {"pitch-bend at 1 ms: 96 %", {"--type", "pitch-bend", "--delay", "1"}, 3, nullptr},
        {"a SysEx of 5 at 1 ms",
         {"--sysex", SysExOf(5), "--delay", "1"},
         5,
         "5000 bytes a second, 160 %"},
        {"a SysEx of 5 at 2 ms: 80 %", {"--sysex", SysExOf(5), "--delay", "2"}, 5, nullptr},
        {"a SysEx of 25 at 8 ms: exactly all of it",
         {"--sysex", SysExOf(25), "--delay", "8"},
         25,
         nullptr},
        {"a SysEx of 26 at 8 ms",
         {"--sysex", SysExOf(26), "--delay", "8"},
         26,
         "3250 bytes a second, 104 %"},
        {"a raw SysEx of 200 at 20 ms",
         {"--raw-sysex", SysExOf(200), "--delay", "20"},
         200,
         "10000 bytes a second, 320 %"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake->ClearRecords();
        Strings args = {"sweep", "--output", "Synth A", "--data1", "60", "--quiet"};
        if (c.options[1] != "program") args.insert(args.end(), {"--data2", "100"});
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CliRan r = RunCliCaught(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, c.figure ? kWarning + c.figure + kWarningEnd : "");
        size_t sent = 0;
        for (const auto& bytes : fake->SentBytes())
            sent += bytes.size();
        EXPECT_EQ(sent, c.tickBytes);
    }
}
