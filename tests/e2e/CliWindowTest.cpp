// The window and velorin-cli given the same settings file send the same bytes in the same
// order, through a real JACK server to jack_midi_dump.
#include "CliProgram.h"
#include "WindowOnJack.h"

#include <fstream>

namespace {
using velorin::test::CliResult;
} // namespace

TEST_F(WindowOnJack, VelorinCliGivenTheWindowsSettingsFileSendsWhatTheWindowSends) {
    const struct {
        const char* name;
        std::string selection;
        size_t messages;
    } cases[] = {
        {"Both On && Off over two channels",
         "MidiType=2\nChannelStart=0\nChannelEnd=1\nData1Start=60\nData1End=61\nData2Start=100\n"
         "Data2End=100\n",
         8},
        // The channel range stays as stored, and fields in lower case and blanks give the
        // window's bytes. (Fields that are not hex pairs are refused by velorin-cli: below.)
        {"SysEx with stored fields",
         "MidiType=9\nChannelEnd=1\nData1Start=0\nData1End=1\nData2Start=5\nData2End=5\n"
         "SysexStart=F0 7e\nSysexMid= 01  7f \nSysexEnd=F7\n",
         4},
        // The hidden second range is walked as stored.
        {"Program Change", "MidiType=6\nData1Start=3\nData1End=4\nData2Start=0\nData2End=1\n", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        const std::string path = dir + "/velorin.INI";
        std::ofstream(path, std::ios::binary)
            << "[MidiOut]\nMidiDevice=" << monitor->portName() << "\n[Selection]\n"
            << c.selection << "TimerInterval=0\n";
        const size_t before = monitor->messages().size();
        window = std::make_unique<TfMidi>(path);
        ASSERT_TRUE(dialogs.empty()) << dialogs[0].text;
        QTest::mouseClick(window->bStart, Qt::LeftButton);
        ASSERT_TRUE(sweepEnds());
        const auto fromWindow =
            monitor->waitForMessages(before + c.messages, velorin::test::kArrivalWait);
        ASSERT_EQ(fromWindow.size(), before + c.messages) << monitor->output();
        window.reset(); // lets the device go before the command line opens it

        const CliResult r =
            velorin::test::RunProgram({VELORIN_CLI, "sweep", "--settings", path, "--quiet"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const auto all =
            monitor->waitForMessages(before + 2 * c.messages, velorin::test::kArrivalWait);
        ASSERT_EQ(all.size(), before + 2 * c.messages) << monitor->output();
        EXPECT_EQ(std::vector<Bytes>(all.begin() + before + c.messages, all.end()),
                  std::vector<Bytes>(fromWindow.begin() + before, fromWindow.end()));
    }

    // A field the window converts as best it can (a character that is not hex, a digit
    // without its pair) is read by velorin-cli as --sysex is: refused, nothing sent.
    window.reset();
    const std::string path = dir + "/bad.INI";
    std::ofstream(path, std::ios::binary)
        << "[MidiOut]\nMidiDevice=" << monitor->portName()
        << "\n[Selection]\nMidiType=9\nSysexMid=01 \xC3\xA9 2\nTimerInterval=0\n";
    const size_t before = monitor->messages().size();
    const CliResult r =
        velorin::test::RunProgram({VELORIN_CLI, "sweep", "--settings", path, "--quiet"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err.rfind("velorin-cli: the settings file's SysexMid '01 \xC3\xA9 2': ", 0), 0u)
        << r.err;
    EXPECT_EQ(monitor->messages().size(), before);
}
