// velorin-cli's commands run in the test process on the fake driver: what a failing device
// or port does to a sweep, and what each command writes where.
#include "FakeDriver.h"
#include "Outcome.h"
#include "RunCli.h"
#include "TempDir.h"
#include "TickGrid.h"

#include "base/MidiBytes.h"
#include "base/TickSchedule.h"
#include "midi/Midi.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

namespace {
using Ran = CliRan;

// Each test's runs go through this one call, and the Ran it returns carries the exit code and the
// captured standard output and standard error, which the assertions compare as whole strings.
Ran runCli(Strings args) {
    return RunCliCaught(std::move(args));
}

// Every test starts on a fresh fake with two outputs, Synth A then Interface B, and one input,
// Keys In. A test that wants an empty driver must release this one before installing its own, as
// the list and no-system tests do.
class CliCommands : public testing::Test {
protected:
    void SetUp() override { fake = InstallFakeDriver({"Synth A", "Interface B"}, {"Keys In"}); }
    void TearDown() override { ReleaseFakeDriver(); }
    std::shared_ptr<FakeDriver> fake;
};
} // namespace

// Options not given fall back to control changes B0 07 on channel 1, with data2 walking 0 to 9 and
// one line per message. The failure set here leaves exactly two messages on the output and in the
// fake's record, and the device the run opened must be closed again after exit 3.
TEST_F(CliCommands, ASendThatFailsStopsTheSweepThereWithItsTextAndClosesTheDevice) {
    fake->FailSend(MIDIERR_NOTREADY, 2);
    const Ran r = runCli({"sweep", "--output", "synth", "--data2", "0-9", "--delay", "1"});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out, "B0 : 7 : 0\nB0 : 7 : 1\n");
    EXPECT_EQ(r.err, "velorin-cli: " + ErrorText(MIDIERR_NOTREADY) + "\n");
    EXPECT_EQ(fake->SentBytes(), (std::vector<Bytes>{{0xB0, 7, 0}, {0xB0, 7, 1}}));
    EXPECT_EQ(fake->OpenOutputs(), 0);
}

TEST_F(CliCommands, ADeviceThatWillNotOpenOrAPortThatIsNotOfferedIsExit3WithItsText) {
    // Opening the named output fails with the allocated error, and the text printed is the
    // driver's own text for that code, behind the program's prefix.
    fake->Fail(mm::MmCall::OutOpen, MMSYSERR_ALLOCATED);
    const Ran open = runCli({"sweep", "--output", "Interface B"});
    EXPECT_EQ(open.code, 3);
    EXPECT_EQ(open.err, "velorin-cli: " + ErrorText(MMSYSERR_ALLOCATED) + "\n");

    // The virtual-port side gives the same exit 3 when the fake answers the port request with a
    // bad-name error. Neither run hands any bytes over.
    fake->SetVirtualAnswer(MIDIERR_BADPORTNAME);
    const Ran refused = runCli({"sweep", "--virtual", "a:b"});
    EXPECT_EQ(refused.code, 3);
    EXPECT_EQ(refused.err, "velorin-cli: " + ErrorText(MIDIERR_BADPORTNAME) + "\n");
    EXPECT_TRUE(fake->SentBytes().empty());
}

// The virtual port is announced on standard error as the driver's name, fake, and the port name
// joined by a colon. With no wait asked for, both program changes go out and the port is gone
// after the run.
TEST_F(CliCommands, AVirtualPortSendsAtOnceWithoutWaitingAndWaitsOnlyWhereItCanTell) {
    const Ran now = runCli(
        {"sweep", "--virtual", "out", "--type", "program", "--data1", "1-2", "--delay", "1"});
    EXPECT_EQ(now.code, 0) << now.err;
    EXPECT_EQ(now.out, "C0 : 1\nC0 : 2\n");
    EXPECT_EQ(now.err, "velorin-cli: offering fake:out\n");
    ASSERT_EQ(fake->SentMessages().size(), 2u);
    EXPECT_EQ(fake->SentMessages()[0].port, "out");
    EXPECT_TRUE(fake->VirtualOutputs().empty()); // closed at the end

    // With a connection count of -1, the wait for a connection ends in exit 3 with the cannot-tell
    // text instead of waiting out its 5 seconds. With one connection, the wait is announced and
    // the sweep ends with 0.
    fake->SetConnections(-1);
    const Ran unknown = runCli({"sweep", "--virtual", "out", "--wait-connection", "5", "--quiet"});
    EXPECT_EQ(unknown.code, 3);
    EXPECT_EQ(unknown.err, "velorin-cli: cannot tell whether anything is connected to fake:out\n");

    fake->SetConnections(1);
    const Ran connected =
        runCli({"sweep", "--virtual", "out", "--wait-connection", "5", "--delay", "1"});
    EXPECT_EQ(connected.code, 0);
    EXPECT_EQ(connected.err, "velorin-cli: waiting for a connection to fake:out\n");
}

TEST_F(CliCommands, HelpAndVersionGoToTheOutputAndTheSettingsFilesValuesAreChecked) {
    const Ran help = runCli({"--help"});
    EXPECT_EQ(help.code, 0);
    // rfind from position 0 can only match at the start, so this check and the version check are
    // starts-with tests that leave the rest of the text free.
    EXPECT_EQ(help.out.rfind("Usage:\n  velorin-cli -h | --help | -V | -v | --version\n", 0), 0u)
        << help.out;
    EXPECT_EQ(help.err, "");
    // -V and -v answer as --version does.
    const std::string version = runCli({"--version"}).out;
    EXPECT_EQ(version.rfind("velorin-cli ", 0), 0u) << version;
    for (const char* shortOption : {"-V", "-v"}) {
        const Ran v = runCli({shortOption});
        EXPECT_EQ(v.code, 0) << shortOption;
        EXPECT_EQ(v.out, version) << shortOption;
    }

    // An out-of-range value in a settings file is a usage error, exit 2, told by its key and the
    // range its box holds. In the second file the lower-case device name still picks Synth A, and
    // Data2End=1 makes the sweep cover data2 0 and 1.
    velorin::test::TempDir dir;
    const std::string bad =
        dir.write("v.INI", "[MidiOut]\nMidiDevice=Synth A\n[Selection]\nData2End=200\n");
    const Ran r = runCli({"sweep", "--settings", bad});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "velorin-cli: the settings file's Data2End is 200, which its box does not "
                     "hold (0 to 127)\n");

    const std::string good =
        dir.write("w.INI", "[MidiOut]\nMidiDevice=synth a\n[Selection]\nData2End=1\n");
    const Ran ok = runCli({"sweep", "--settings", good, "--delay", "1"});
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_EQ(fake->SentBytes(), (std::vector<Bytes>{{0xB0, 7, 0}, {0xB0, 7, 1}}));
    // Device 0 is Synth A, the first output the fixture installed.
    EXPECT_EQ(fake->SentMessages()[0].device, 0u);
}

// With no devices at all, an empty listing is a success only while the fake says its system runs.
// Once it does not, both the plain and the JSON listing print nothing and end with exit 3 and the
// no-system text.
TEST_F(CliCommands, AnEmptyListIsExit0OnlyWhenAMidiSystemRuns) {
    ReleaseFakeDriver();
    fake = InstallFakeDriver({}, {});
    for (const Strings& args : {Strings{"list"}, Strings{"list", "--inputs", "--json"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        fake->SetSystemRunning(true);
        const Ran none = runCli(args);
        EXPECT_EQ(none.code, 0);
        EXPECT_EQ(none.err, "");
        fake->SetSystemRunning(false);
        const Ran nothing = runCli(args);
        EXPECT_EQ(nothing.code, 3);
        EXPECT_EQ(nothing.err, "velorin-cli: " + ErrorText(MIDIERR_NOSYSTEM) + "\n");
        EXPECT_EQ(nothing.out, "");
    }
}

// A checked template must start with F0, so XX is refused as a usage error and nothing is sent.
// The raw form goes out with its placeholders filled, and 06 05 shows that XX took --data2's 6 and
// YY took --data1's 5.
TEST_F(CliCommands, ASysExTemplateMustBeOneMessageUnlessItIsRaw) {
    const Ran checked = runCli({"sweep", "--output", "synth", "--sysex", "XX YY", "--delay", "1"});
    EXPECT_EQ(checked.code, 2);
    EXPECT_EQ(checked.err,
              "velorin-cli: --sysex: a SysEx message starts with F0, not XX at position 1\n");
    EXPECT_TRUE(fake->SentBytes().empty());

    const Ran raw = runCli({"sweep", "--output", "synth", "--raw-sysex", "XX YY", "--data1", "5",
                            "--data2", "6", "--delay", "1"});
    EXPECT_EQ(raw.code, 0) << raw.err;
    EXPECT_EQ(raw.out, "06 05\n");
    EXPECT_EQ(fake->SentBytes(), (std::vector<Bytes>{{0x06, 0x05}}));
}

TEST_F(CliCommands, MonitorJoinsSysExPiecesAndPrintsWhatIsLeftOpenAtTheEndAsIs) {
    // The feed polls for the driver's input start for up to 1000 rounds of 2 ms, about two
    // seconds, before delivering anything.
    std::thread feed([&] {
        // Waits for the monitor to start its input, then feeds it.
        for (int i = 0; i < 1000 && fake->CountOf(mm::MmCall::InStart) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The start is asked of the driver just before the device takes input in.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        fake->Deliver(0, {0x90, 0x3C, 0x64});
        Bytes big = {0xF0};
        big.resize(5000, 0x11);
        fake->Deliver(0, big);                // a SysEx that spans three buffers
        fake->Deliver(0, {0x11, 0x22, 0xF7}); // and ends in a later piece
        fake->Deliver(0, {0xF0, 0x01});       // one still open when the monitor ends
    });
    const Ran r = runCli({"monitor", "--input", "Keys", "--duration", "1"});
    feed.join();
    EXPECT_EQ(r.code, 0) << r.err;
    std::string joined = "F0";
    // The first piece is F0 followed by 4999 bytes of 11. This loop adds those 4999, and the later
    // piece's 11 22 F7 finishes the same line, so the whole SysEx prints as one message.
    for (int i = 1; i < 5000; ++i)
        joined += " 11";
    joined += " 11 22 F7";
    // EXPECT_TRUE with a substring keeps a failure's message to the first 200 characters of an
    // output over 15000 characters long.
    EXPECT_TRUE(r.out == "90 3C 64\n" + joined + "\nF0 01\n") << r.out.substr(0, 200);
}

// The two messages arrive about 100 ms apart, inside the 1 second idle time, so both are printed
// before the run ends with 0.
TEST_F(CliCommands, MonitorEndsOnceNothingHasArrivedForItsIdleTime) {
    std::thread feed([&] {
        for (int i = 0; i < 1000 && fake->CountOf(mm::MmCall::InStart) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        fake->Deliver(0, {0x90, 0x3C, 0x64});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fake->Deliver(0, {0x80, 0x3C, 0x40});
    });
    // Without an end of its own it would wait for ever: the idle time is counted from the
    // last arrival.
    const Ran r = runCli({"monitor", "--input", "Keys", "--idle", "1"});
    feed.join();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "90 3C 64\n80 3C 40\n");
}

// The system stops about 100 ms after the first message, and the monitor, though given 60 seconds,
// must end with exit 3 and the server-gone text.
TEST_F(CliCommands, MonitorEndsWithExit3WhenItsInputsSystemStopsRunning) {
    std::thread stop([&] {
        for (int i = 0; i < 1000 && fake->CountOf(mm::MmCall::InStart) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        fake->Deliver(0, {0x90, 0x3C, 0x64});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fake->SetSystemRunning(false);
    });
    const Ran r = runCli({"monitor", "--input", "Keys", "--duration", "60"});
    stop.join();
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "velorin-cli: " + ErrorText(MIDIERR_SERVERGONE) + "\n");
}

// The cases are a note on and off, program changes, a pitch bend on channel 16 and a SysEx
// template. Each printed line must be the hex of exactly what the fake received.
TEST_F(CliCommands, WithHexTheSweepPrintsEachMessagesWireBytesAsTheMonitorDoes) {
    const Strings cases[] = {
        {"--type", "note-on-off", "--data1", "60", "--data2", "100-101"},
        {"--type", "program", "--data1", "5-6"},
        {"--type", "pitch-bend", "--channel", "16", "--data1", "0", "--data2", "127"},
        {"--sysex", "F0 43 XX YY F7", "--data1", "1", "--data2", "2-3"},
    };
    for (const Strings& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c));
        fake->ClearRecords();
        Strings args = {"sweep", "--output", "synth", "--hex", "--delay", "1"};
        args.insert(args.end(), c.begin(), c.end());
        const Ran r = runCli(args);
        EXPECT_EQ(r.code, 0) << r.err;
        std::string wire;
        for (const Bytes& sent : fake->SentBytes())
            wire += HexBytes(sent) + "\n";
        // Without this check, a sweep that sent nothing and printed nothing would pass the
        // comparison below.
        EXPECT_FALSE(fake->SentBytes().empty());
        EXPECT_EQ(r.out, wire);
    }
}

// The third case gives no --lead, and the test expects a lead of 20 ms for its 30 ms delay.
TEST_F(CliCommands, EachMessageIsDueALeadAfterItsTicksDeadlineOnTheGrid) {
    const struct {
        Strings options;
        std::chrono::milliseconds interval, lead;
    } cases[] = {
        {{"--delay", "3", "--lead", "7"},
         std::chrono::milliseconds(3),
         std::chrono::milliseconds(7)},
        {{"--delay", "4", "--lead", "0"},
         std::chrono::milliseconds(4),
         std::chrono::milliseconds(0)},
        {{"--delay", "30"}, std::chrono::milliseconds(30), std::chrono::milliseconds(20)},
    };
    using Clock = std::chrono::steady_clock;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        fake->ClearRecords();
        Strings args = {"sweep", "--output", "Synth A", "--type", "note-on-zero", "--data2", "0-3"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(runCli(args).code, 0);
        const std::vector<FakeDriver::Sent> sent = fake->SentMessages();
        // note-on-zero sends two messages a tick, and data2 0 to 3 makes four ticks, so 8 messages
        // in all.
        ASSERT_EQ(sent.size(), 8u);
        // A tick's two messages share its due time; each is handed over no earlier than its
        // deadline and due the lead after it. The ticks lie on the grid, but where one came
        // late (a loaded machine) and started the grid again from itself.
        const Clock::duration slack = TickSlack(c.lead);
        for (size_t i = 0; i < sent.size(); ++i) {
            // i - i % 2 is the first message of i's pair: 5 maps to 4, and 4 to itself.
            EXPECT_EQ(sent[i].due, sent[i - i % 2].due) << i;
            EXPECT_LE(sent[i].due - sent[i].at, c.lead) << i;
            // Only the first message of ticks 1 to 3 is checked against the grid. The helper gets
            // the previous and this tick's deadlines (due less the lead) and this tick's hand-over
            // time, each measured from the first message's due time.
            if (i >= 2 && i % 2 == 0) {
                EXPECT_EQ(velorin::test::TickOffItsGrid<Clock::duration>(
                              sent[i - 2].due - c.lead - sent[0].due,
                              sent[i].due - c.lead - sent[0].due, sent[i].at - sent[0].due,
                              c.interval, slack),
                          "")
                    << i;
            }
        }
    }
}

// /dev/full accepts the open but fails every write with ENOSPC, so each command's first write of
// results must end the run with exit 3 and that system text.
TEST_F(CliCommands, ResultsThatCannotBeWrittenAreSaidWithExit3AndASweepOrMonitorStopsThere) {
    velorin::test::TempDir dir;
    // A single 4-byte SysEx, so a send stopped at its first written line has still handed over its
    // only message.
    const std::string syx = dir.write("one.syx", std::string("\xF0\x7D\x01\xF7"));
    const struct {
        Strings args;
        size_t sent; // messages the fake output was given: a sweep stops at its first line
    } cases[] = {
        {{"--version"}, 0},
        {{"--help"}, 0},
        {{"list"}, 0},
        {{"list", "--inputs", "--json"}, 0},
        {{"sweep", "--output", "synth", "--data2", "0-127", "--delay", "1"}, 1},
        {{"sweep", "--output", "synth", "--data2", "0-127", "--delay", "1", "--hex"}, 1},
        {{"send", syx, "--output", "synth"}, 1},
        {{"monitor", "--input", "keys", "--duration", "120"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        fake->ClearRecords();
        // The monitor is given a message to print once it listens.
        std::thread feed([&] {
            // Only the monitor needs an arriving message before it has anything to print, so for
            // every other command the feed ends at once.
            if (c.args[0] != "monitor") return;
            for (int i = 0; i < 1000 && fake->CountOf(mm::MmCall::InStart) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            fake->Deliver(0, {0x90, 0x3C, 0x64});
        });
        std::FILE* full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        const auto start = std::chrono::steady_clock::now();
        // The time taken shows that the monitor, though given 120 seconds, stopped at its first
        // failed line.
        const Ran r = RunCliInto(c.args, full);
        const auto took = std::chrono::steady_clock::now() - start;
        std::fclose(full);
        feed.join();
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(r.err, "velorin-cli: cannot write the results to the standard output: " +
                             std::string(std::strerror(ENOSPC)) + "\n");
        EXPECT_EQ(fake->SentBytes().size(), c.sent);
        // Whatever stopped the run, every device it opened is closed again.
        EXPECT_EQ(fake->OpenOutputs() + fake->OpenInputs(), 0);
        // The monitor ends at its first line, not after its duration.
        EXPECT_LT(took, std::chrono::seconds(60));
    }
}

// On an empty driver, each command that names a device gives the same no-system text as list while
// the system is not running. While the system runs, it gives a "no ..." text about the name
// instead.
TEST_F(CliCommands, ADeviceNamedWhereNoMidiSystemRunsIsToldAsListTellsIt) {
    ReleaseFakeDriver();
    fake = InstallFakeDriver({}, {});
    velorin::test::TempDir dir;
    const std::string syx = dir.write("one.syx", std::string("\xF0\x7D\x01\xF7"));
    for (const Strings& args :
         {Strings{"send", syx, "--output", "x"}, Strings{"sweep", "--output", "x"},
          Strings{"monitor", "--input", "x"}, Strings{"probe", "--output", "x", "--input", "y"}}) {
        SCOPED_TRACE(args[0]);
        ReleaseDeviceSets();
        fake->SetSystemRunning(false);
        const Ran none = runCli(args);
        EXPECT_EQ(none.code, 3);
        EXPECT_EQ(none.err, "velorin-cli: " + ErrorText(MIDIERR_NOSYSTEM) + "\n");
        // A system that runs and has no such device: the name is what is wrong.
        ReleaseDeviceSets();
        fake->SetSystemRunning(true);
        const Ran running = runCli(args);
        EXPECT_EQ(running.code, 3);
        EXPECT_EQ(running.err.rfind("velorin-cli: no ", 0), 0u) << running.err;
    }
}

TEST_F(CliCommands, AListingThatRanOutOfTimeIsExit3WithTheServersTextNotAShortList) {
    // A listing that timed out must not pass as a short one. Every command that lists, including
    // one given a JACK timeout, ends with exit 3, the not-responding text and nothing on the
    // output.
    fake->SetListingResult(MIDIERR_NOTRESPONDING);
    const std::string said = "velorin-cli: " + ErrorText(MIDIERR_NOTRESPONDING) + "\n";
    for (const Strings& args : {Strings{"list"}, Strings{"list", "--inputs", "--json"},
                                Strings{"sweep", "--output", "synth"},
                                Strings{"monitor", "--input", "keys", "--count", "1"},
                                Strings{"list", "--jack-timeout", "0.5"}}) {
        ReleaseDeviceSets(); // each run lists anew
        const Ran r = runCli(args);
        EXPECT_EQ(r.code, 3) << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_EQ(r.err, said) << args[0];
    }
    EXPECT_TRUE(fake->SentBytes().empty());
    // A listing that answered names its devices as ever.
    fake->SetListingResult(MMSYSERR_NOERROR);
    ReleaseDeviceSets();
    // Once the listing answers again, the plain listing prints both outputs, one name a line, in
    // the order the fixture installed them.
    EXPECT_EQ(runCli({"list"}).out, "Synth A\nInterface B\n");
}
