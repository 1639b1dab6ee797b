// velorin-cli as a user runs it, through a real JACK server, with no display: sweeps of each
// type to jack_midi_dump, a port of its own, monitoring a sender of ours, signals, a server
// that goes, and the exit code and error line of each kind of mistake.
#include "CliOnJackServer.h"
#include "CliProgram.h"
#include "HostFaults.h"
#include "JackMidiDump.h"
#include "JackRelay.h"
#include "JackSender.h"
#include "JackServer.h"
#include "Outcome.h"

#include "midi/Midi.h"
#include "mm/JackDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using velorin::test::CliProgram;
using velorin::test::CliResult;
using velorin::test::JackMidiDump;
using velorin::test::JackSender;
using velorin::test::JackServer;
using velorin::test::Lines;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

namespace {
constexpr auto kWait = velorin::test::kArrivalWait;

// Puts the program's path in front as argv[0], so {"list"} becomes {VELORIN_CLI, "list"}; the
// arguments are taken by value, so the caller's vector stays as it was.
Strings cli(Strings args) {
    args.insert(args.begin(), VELORIN_CLI);
    return args;
}

// Runs the CLI to its end and hands back its exit code and everything it wrote to stdout and
// stderr.
CliResult run(const Strings& args) {
    return velorin::test::RunProgram(cli(args));
}

// Upper-case two-digit hex joined by single spaces, the form the monitor prints: {0xF0, 0x01}
// gives "F0 01", and an empty vector gives "". pair has room for two digits and the terminator.
std::string hex(const Bytes& bytes) {
    std::string text;
    for (uint8_t b : bytes) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", b);
        text += (text.empty() ? "" : " ") + std::string(pair);
    }
    return text;
}

// Each test gets a dump client named "dump" whose port dump:input is where the sweeps send, and a
// count of the messages already checked so that each check sees only its own.
class CliOnJack : public velorin::test::CliOnJackServer {
protected:
    void SetUp() override {
        // The CLI must run with no display at all, so a test fails here before any server work if
        // a display variable is set.
        ASSERT_EQ(std::getenv("DISPLAY"), nullptr);
        ASSERT_EQ(std::getenv("WAYLAND_DISPLAY"), nullptr);
        CliOnJackServer::SetUp();
        // Made only after the base setup has run; every test that names "dump" or "dump:input"
        // relies on this client.
        dump = std::make_unique<JackMidiDump>("dump");
    }
    void TearDown() override {
        ReleaseDeviceSets();
        // Installs an empty driver list, undoing the JACK driver that the listing test installs,
        // so the next test does not start with it.
        mm::InstallDrivers({});
        CliOnJackServer::TearDown();
        dump.reset();
    }

    // What arrived at the dump since the last call.
    std::vector<Bytes> arrivals(size_t count) {
        // Waits for seen + count messages in all and returns only those past seen. For example,
        // with seen = 4 and count = 2, once six are there it returns the last two and seen becomes
        // 6. If fewer arrive within kWait the result is shorter, so callers compare sizes. The min
        // keeps the start from passing the end.
        const auto all = dump->waitForMessages(seen + count, kWait);
        std::vector<Bytes> fresh(all.begin() + std::min(seen, all.size()), all.end());
        seen = all.size();
        return fresh;
    }

    std::unique_ptr<JackMidiDump> dump;
    // How many of the dump's messages earlier calls to arrivals have already returned.
    size_t seen = 0;
};
} // namespace

TEST_F(CliOnJack, ASweepOfEachTypeArrivesByteExactAndPrintsWhatTheWindowShows) {
    // Each case gives the options, the exact messages the dump must receive, and the lines stdout
    // must show. A channel N is sent as status nibble N-1, so channel 16 gives 0x8F and channel 10
    // gives 0xD9. With ranges, data2 runs fastest, so 60-61 × 100-101 gives four messages.
    // note-on-off and note-on-zero send two messages but show one line. With no --type the sweep
    // is a control change on controller 7.
    const struct {
        Strings options;
        std::vector<Bytes> sent;
        Strings shown;
        // What stderr says: nothing, but for a sweep that offers more than a DIN wire
        // carries; it sends the same.
        std::string err = "";
    } cases[] = {
        {{"--type", "note-on", "--data1", "60-61", "--data2", "100-101"},
         {{0x90, 60, 100}, {0x90, 60, 101}, {0x90, 61, 100}, {0x90, 61, 101}},
         {"90 : 60 : 100", "90 : 60 : 101", "90 : 61 : 100", "90 : 61 : 101"}},
        {{"--type", "note-off", "--channel", "16", "--data1", "0", "--data2", "127"},
         {{0x8F, 0, 127}},
         {"8F : 0 : 127"}},
        {{"--type", "note-on-off", "--data1", "64", "--data2", "80"},
         {{0x90, 64, 80}, {0x80, 64, 80}},
         {"90 : 64 : 80"}},
        {{"--type", "note-on-zero", "--channel", "2", "--data1", "64", "--data2", "80"},
         {{0x91, 64, 80}, {0x91, 64, 0}},
         {"91 : 64 : 80"}},
        {{"--type", "poly-aftertouch", "--channel", "3-4", "--data1", "1", "--data2", "2"},
         {{0xA2, 1, 2}, {0xA3, 1, 2}},
         {"A2 : 1 : 2", "A3 : 1 : 2"}},
        {{"--data2", "0-1"}, {{0xB0, 7, 0}, {0xB0, 7, 1}}, {"B0 : 7 : 0", "B0 : 7 : 1"}},
        {{"--type", "program", "--data1", "0-2"},
         {{0xC0, 0}, {0xC0, 1}, {0xC0, 2}},
         {"C0 : 0", "C0 : 1", "C0 : 2"}},
        {{"--type", "channel-aftertouch", "--channel", "10", "--data1", "127"},
         {{0xD9, 127}},
         {"D9 : 127"}},
        {{"--type", "pitch-bend", "--data1", "0", "--data2", "64"},
         {{0xE0, 0, 64}},
         {"E0 : 0 : 64"}},
        {{"--sysex", "F0 43 10 XX 4C YY F7", "--data1", "0-1", "--data2", "127"},
         {{0xF0, 0x43, 0x10, 0x7F, 0x4C, 0x00, 0xF7}, {0xF0, 0x43, 0x10, 0x7F, 0x4C, 0x01, 0xF7}},
         {"F0 43 10 7F 4C 00 F7", "F0 43 10 7F 4C 01 F7"},
         "velorin-cli: the sweep offers 3500 bytes a second, 112 % of the 3,125 a DIN MIDI wire "
         "carries (31,250 baud): a device behind a DIN port will drop messages\n"},
        {{"--type", "sysex", "--data1", "1", "--data2", "2"},
         {{0xF0, 0x02, 0x00, 0x01, 0xF7}},
         {"F0 02 00 01 F7"}},
    };
    // In the SysEx case, XX takes data2 (127 = 7F) and YY takes data1 (00, then 01). Its warning
    // follows from 7 bytes every 2 ms, which is 3500 bytes a second, and 3500 / 3125 is 1.12.
    for (const auto& c : cases) {
        // The options common to all cases come first and each case's own options follow them.
        Strings args = {"sweep", "--output", "dump:input", "--delay", "2"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(testing::PrintToString(c.options));
        const CliResult r = run(args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(Lines(r.out), c.shown);
        // Because seen moves forward, this compares only the messages from this case, and on
        // failure the dump's full output is printed.
        EXPECT_EQ(arrivals(c.sent.size()), c.sent) << dump->output();
    }
}

TEST_F(CliOnJack, ListPrintsTheDevicesAsTheWindowListsThemAndTheirSystem) {
    JackSender sender("feeder");
    // The CLI's listing is checked against the library's own listing, taken in this process with
    // only the JACK driver installed.
    mm::InstallDrivers({mm::CreateJackDriver()});
    ReleaseDeviceSets();
    const Strings outputs = MidiOutput().Devices();
    const Strings inputs = MidiInput().Devices();
    ReleaseDeviceSets();
    // Both known ports must be in the reference lists, so a listing that comes back empty cannot
    // match by accident.
    ASSERT_NE(std::find(outputs.begin(), outputs.end(), "dump:input"), outputs.end());
    ASSERT_NE(std::find(inputs.begin(), inputs.end(), "feeder:out"), inputs.end());

    const CliResult list = run({"list"});
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_EQ(Lines(list.out), outputs);
    const CliResult listInputs = run({"list", "--inputs"});
    EXPECT_EQ(Lines(listInputs.out), inputs);

    const CliResult json = run({"list", "--json"});
    EXPECT_EQ(json.exitCode, 0);
    // JSON is one object per line with a two-space indent, and every object but the last ends in a
    // comma. Two outputs a and b give "[", `  {"name": "a", "system": "jack"},`, `  {"name": "b",
    // "system": "jack"}` and "]".
    Strings expected = {"["};
    for (size_t i = 0; i < outputs.size(); ++i)
        expected.push_back("  {\"name\": \"" + outputs[i] + "\", \"system\": \"jack\"}" +
                           (i + 1 < outputs.size() ? "," : ""));
    expected.push_back("]");
    EXPECT_EQ(Lines(json.out), expected);
}

TEST_F(CliOnJack, AVirtualPortStartsOnceSomethingIsConnectedToIt) {
    CliProgram sweep(cli({"sweep", "--virtual", "cli-out", "--wait-connection", "20", "--data2",
                          "0-2", "--delay", "2"}));
    // The client part of the port name is left open, since the CLI picks it (velorin, or
    // velorin-NN when that is taken).
    const std::regex waiting("velorin-cli: waiting for a connection to (.+:cli-out)\n");
    std::smatch found;
    // The match results point into the string that was searched, so stderr is copied into this
    // local, which outlives the lambda, and not matched in the temporary argument e.
    std::string err;
    ASSERT_TRUE(sweep.waitFor(
        [&](const std::string&, const std::string& e) {
            err = e;
            return std::regex_search(err, found, waiting);
        },
        kWait))
        << sweep.err();
    const std::string port = found[1];
    EXPECT_EQ(sweep.out(), ""); // nothing goes before the connection

    // Connecting the offered port to the dump is what lets the waiting sweep begin sending.
    ASSERT_EQ(velorin::test::RunProgram({"jack_connect", port, "dump:input"}).exitCode, 0);
    const CliResult r = sweep.wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Lines(r.out), (Strings{"B0 : 7 : 0", "B0 : 7 : 1", "B0 : 7 : 2"}));
    EXPECT_EQ(arrivals(3), (std::vector<Bytes>{{0xB0, 7, 0}, {0xB0, 7, 1}, {0xB0, 7, 2}}));
    // Its port went with it.
    EXPECT_TRUE(velorin::test::PollUntil(
        [&] { return velorin::test::WaitForJackConnections("dump:input", 1, 0ms).empty(); }));

    const CliResult alone = run({"sweep", "--virtual", "lonely", "--wait-connection", "0.2"});
    EXPECT_EQ(alone.exitCode, 3);
    // The back-reference \1 requires the timeout line to name the very port that the waiting line
    // named.
    const std::regex timedOut("velorin-cli: waiting for a connection to (.+:lonely)\n"
                              "velorin-cli: nothing connected to \\1 within 0.2 s\n");
    EXPECT_TRUE(std::regex_match(alone.err, timedOut)) << alone.err;
    EXPECT_EQ(alone.out, "");
}

// The first CLI keeps waiting for 20 s, so it still holds its port while the other two runs are
// made.
TEST_F(CliOnJack, AVirtualNameThatAnotherVelorinOffersIsRefusedAndAnOfferedPortIsNamed) {
    // The first holds "velorin:same" until something connects to it.
    CliProgram first(cli({"sweep", "--virtual", "same", "--wait-connection", "20"}));
    std::smatch found;
    std::string err;
    ASSERT_TRUE(first.waitFor(
        [&](const std::string&, const std::string& e) {
            err = e;
            return std::regex_search(err, found,
                                     std::regex("waiting for a connection to (.+:same)\n"));
        },
        kWait))
        << first.err();
    EXPECT_EQ(found[1].str(), "velorin:same");
    const CliResult second = run({"sweep", "--virtual", "same", "--delay", "1"});
    EXPECT_EQ(second.exitCode, 3);
    // A second CLI asking for the same virtual name is refused with exit 3 and one error line, and
    // sends nothing.
    EXPECT_EQ(second.err, "velorin-cli: " + ErrorText(MIDIERR_PORTNAMETAKEN) + "\n");
    EXPECT_EQ(second.out, "");

    // Another name is offered beside it, on a client of a name of its own (the first has
    // "velorin"), and said on stderr.
    const CliResult other = run({"sweep", "--virtual", "other", "--data2", "0-1", "--delay", "1"});
    EXPECT_EQ(other.exitCode, 0) << other.err;
    EXPECT_TRUE(
        std::regex_match(other.err, std::regex("velorin-cli: offering velorin-[0-9]{2}:other\n")))
        << other.err;
    first.signal(SIGTERM);
    // 143 is 128 + 15, the code for SIGTERM, which ends the first CLI while it is still waiting
    // for a connection.
    EXPECT_EQ(first.wait().exitCode, 143);
}

TEST_F(CliOnJack, MonitorPrintsEachMessageOnALineAndASysExWholeHoweverItArrives) {
    JackSender sender("feeder");
    // The long SysEx is 10000 bytes (F0, 9998 data bytes, F7), so the server's buffers must carry
    // an event at least that large.
    ASSERT_GE(sender.maxEventSize(), 10000u)
        << "this server's MIDI buffers cannot carry the test's SysEx";
    Bytes longSysEx = {0xF0};
    for (int i = 0; i < 9998; ++i)
        longSysEx.push_back(uint8_t(i % 128));
    longSysEx.push_back(0xF7);
    const std::vector<Bytes> events = {
        {0x90, 0x3C, 0x64},       {0xC0, 0x05},       {0xF8}, longSysEx,
        {0xF0, 0x01, 0x02, 0x03}, {0x80, 0x3C, 0x40}, // a SysEx cut short by a Note Off
    };
    // "feeder" is part of the port name feeder:out, and --count 6 makes the monitor exit after six
    // messages.
    CliProgram monitor(cli({"monitor", "--input", "feeder", "--count", "6"}));
    // Sending before the monitor has connected would lose the events, so the test waits for the
    // sender's port to have one connection.
    ASSERT_EQ(velorin::test::WaitForJackConnections(sender.portName(), 1, kWait).size(), 1u)
        << monitor.err();
    sender.send(events);
    const CliResult r = monitor.wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // In text mode the SysEx that was cut short is printed as it came, with no note on stderr.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Lines(r.out),
              (Strings{"90 3C 64", "C0 05", "F8", hex(longSysEx), "F0 01 02 03", "80 3C 40"}));
}

TEST_F(CliOnJack, MonitorInJsonGivesBytesAndMicrosecondsAndTellsACutSysEx) {
    JackSender sender("feeder");
    CliProgram monitor(cli({"monitor", "--input", "feeder:out", "--count", "3", "--json"}));
    ASSERT_EQ(velorin::test::WaitForJackConnections(sender.portName(), 1, kWait).size(), 1u);
    sender.send({{0x90, 0x3C, 0x64}, {0xF0, 0x01, 0x02}, {0x80, 0x3C, 0x40}});
    const CliResult r = monitor.wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const Strings lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    // Group 1 is the time, group 2 the bytes in decimal, and group 3 is present only when "cut" is
    // true.
    const std::regex line(
        "\\{\"time_us\": ([0-9]+), \"bytes\": \\[([0-9, ]+)\\](, \"cut\": true)?\\}");
    const char* bytes[] = {"144, 60, 100", "240, 1, 2", "128, 60, 64"};
    const bool cut[] = {false, true, false};
    uint64_t before = 0;
    for (size_t i = 0; i < 3; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, line)) << lines[i];
        EXPECT_EQ(m[2], bytes[i]);
        EXPECT_EQ(m[3].matched, cut[i]) << lines[i];
        const uint64_t at = std::stoull(m[1]);
        // The times must never decrease from one line to the next.
        EXPECT_GE(at, before);
        before = at;
    }

    // Nothing arrives: the duration ends it, or the idle time, with nothing printed.
    for (const char* end : {"--duration", "--idle"}) {
        // The sender is still connected but sends nothing, so each of these two options alone has
        // to end the monitor with exit 0 and empty output.
        const CliResult quiet = run({"monitor", "--input", "feeder:out", end, "0.3"});
        EXPECT_EQ(quiet.exitCode, 0) << end;
        EXPECT_EQ(quiet.out, "") << end;
        EXPECT_EQ(quiet.err, "") << end;
    }
}

TEST_F(CliOnJack, MonitorPrintsEventsThatAreNoWellFormedMessageExactlyAsTheyWereSent) {
    JackSender sender("feeder");
    const std::vector<Bytes> events = {
        {0x43, 0x10, 0x7E},             // starts with a data byte
        {0xF0, 0x80, 0x01, 0xF7},       // a status byte inside a SysEx
        {0xF0, 0x43, 0xF8, 0x10, 0xF7}, // a real-time byte inside a SysEx, kept in its place
        {0xF0, 0x43, 0x10},             // a SysEx with no end, ended by the next event
        {0x90, 0x3C, 0x64, 0x80},       // a message with a stray status byte behind it
    };
    CliProgram monitor(cli({"monitor", "--input", "feeder", "--count", "5", "--json"}));
    ASSERT_EQ(velorin::test::WaitForJackConnections(sender.portName(), 1, kWait).size(), 1u)
        << monitor.err();
    sender.send(events);
    const CliResult r = monitor.wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Strings lines = Lines(r.out);
    ASSERT_EQ(lines.size(), events.size()) << r.out;
    const std::regex line(
        "\\{\"time_us\": [0-9]+, \"bytes\": \\[([0-9, ]+)\\](, \"cut\": true)?\\}");
    for (size_t i = 0; i < events.size(); ++i) {
        // The exact bytes in the JSON form, so {0xF0, 0x43, 0x10} becomes "240, 67, 16".
        std::string decimal;
        for (uint8_t b : events[i])
            decimal += (decimal.empty() ? "" : ", ") + std::to_string(b);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, line)) << lines[i];
        EXPECT_EQ(m[1], decimal) << i;
        // A status byte or real-time byte inside a SysEx does not mark it as cut; only the SysEx
        // with no F7 is cut.
        EXPECT_EQ(m[2].matched, i == 3) << lines[i]; // only the SysEx without its end is cut
    }
}

TEST_F(CliOnJack, AMonitorWaitsForASourceThatGoesAndListensAgainWhenItIsBack) {
    auto sender = std::make_unique<JackSender>("feeder");
    CliProgram monitor(cli({"monitor", "--input", "feeder", "--count", "3"}));
    // printed(n) holds once stdout has at least n lines; told(line) holds once stderr contains
    // that line.
    const auto printed = [](size_t n) {
        return [n](const std::string& out, const std::string&) { return Lines(out).size() >= n; };
    };
    const auto told = [](const std::string& line) {
        return [line](const std::string&, const std::string& err) {
            return err.find(line) != std::string::npos;
        };
    };
    const std::string gone = "velorin-cli: the input feeder:out has gone; waiting for it to "
                             "come back\n";
    const std::string back = "velorin-cli: the input feeder:out is back\n";
    ASSERT_EQ(velorin::test::WaitForJackConnections(sender->portName(), 1, kWait).size(), 1u)
        << monitor.err();
    sender->send({{0x90, 0x3C, 0x64}});
    ASSERT_TRUE(monitor.waitFor(printed(1), kWait)) << monitor.err();

    // Gone, and back under the same name, twice: each time it is told and listened to again.
    for (uint8_t note : {0x3D, 0x3E}) {
        SCOPED_TRACE(int(note));
        // Only the stderr written after this point is searched, so the second round is not
        // satisfied by the first round's "gone" and "back".
        const size_t before = monitor.err().size();
        // Destroying the sender removes feeder:out from the server.
        sender.reset();
        ASSERT_TRUE(monitor.waitFor(
            [&](const std::string& out, const std::string& err) {
                return told(gone)(out, err.substr(before));
            },
            kWait))
            << monitor.err();
        // The port comes back under the same name, feeder:out, and the monitor should find it
        // again.
        sender = std::make_unique<JackSender>("feeder");
        ASSERT_TRUE(monitor.waitFor(
            [&](const std::string& out, const std::string& err) {
                return told(back)(out, err.substr(before));
            },
            kWait))
            << monitor.err();
        // The test waits for the monitor to reconnect before sending; otherwise the note could be
        // lost.
        ASSERT_EQ(velorin::test::WaitForJackConnections(sender->portName(), 1, kWait).size(), 1u)
            << monitor.err();
        // The number of lines expected is note - 0x3B, which is 2 for 0x3D and 3 for 0x3E, and
        // each round's line must be printed before the sender goes again.
        sender->send({{0x90, note, 0x64}});
        // Printed before the sender goes again.
        ASSERT_TRUE(monitor.waitFor(printed(note - 0x3B), kWait)) << monitor.err();
    }
    // The third line meets --count 3, so the monitor ends by itself.
    const CliResult r = monitor.wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, gone + back + gone + back);
    EXPECT_EQ(Lines(r.out), (Strings{"90 3C 64", "90 3D 64", "90 3E 64"}));
}

TEST_F(CliOnJack, ASignalEndsTheSweepAfterItsMessageInFlightAndWhatItPrintedHasArrived) {
    for (const auto& [signal, code] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE(signal);
        // 128 × 128 = 16384 messages at 20 ms each take about 328 s, so the sweep is always still
        // running when the signal comes.
        CliProgram sweep(cli({"sweep", "--output", "dump", "--data1", "0-127", "--data2", "0-127",
                              "--delay", "20"}));
        ASSERT_TRUE(sweep.waitFor(
            [](const std::string& out, const std::string&) { return Lines(out).size() >= 3; },
            kWait))
            << sweep.err();
        sweep.signal(signal);
        const CliResult r = sweep.wait();
        // The exit codes are 128 plus the signal number: 130 for SIGINT and 143 for SIGTERM.
        EXPECT_EQ(r.exitCode, code);
        EXPECT_EQ(r.err, "");
        const size_t printed = Lines(r.out).size();
        // Each printed line must have arrived. data2 runs fastest, so line i is B0 0 i, and
        // because seen has moved forward the second signal's run is again checked from B0 0 0.
        const std::vector<Bytes> arrived = arrivals(printed);
        ASSERT_EQ(arrived.size(), printed) << dump->output();
        for (size_t i = 0; i < printed; ++i)
            EXPECT_EQ(arrived[i], (Bytes{0xB0, 0, uint8_t(i)}));
    }

    JackSender sender("feeder");
    CliProgram monitor(cli({"monitor", "--input", "feeder"}));
    ASSERT_EQ(velorin::test::WaitForJackConnections(sender.portName(), 1, kWait).size(), 1u);
    // A monitor with no end condition of its own is ended by SIGINT with 130.
    monitor.signal(SIGINT);
    EXPECT_EQ(monitor.wait().exitCode, 130);
}

// Results that cannot be written, the standard output a full disk or closed: said on stderr
// and exit 3, for a probe's one JSON object as for a sweep's lines.
TEST_F(CliOnJack, ResultsThatCannotBeWrittenAreSaidWithExit3) {
    velorin::test::JackRelay relay({}, "relay");
    const struct {
        const char* what;
        const char* redirect; // of the standard output, as a shell writes it
        Strings args;
    } cases[] = {
        {"a probe to a full disk",
         "> /dev/full",
         {"probe", "--output", "relay:in", "--input", "relay:out", "--latency", "--count", "3",
          "--json"}},
        {"a probe to a closed output",
         ">&-",
         {"probe", "--output", "relay:in", "--input", "relay:out", "--latency", "--count", "3"}},
        {"a sweep to a closed output", ">&-", {"sweep", "--output", "dump", "--data2", "0-1"}},
        {"a list to a full disk", "> /dev/full", {"list"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The shell applies the redirect, and exec replaces the shell with the CLI, so the exit
        // code and stderr are the CLI's own. Here $0 is VELORIN_CLI and "$@" is the arguments that
        // follow it.
        Strings args = {"/bin/sh", "-c", std::string("exec \"$0\" \"$@\" ") + c.redirect,
                        VELORIN_CLI};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult r = velorin::test::RunProgram(args);
        EXPECT_EQ(r.exitCode, 3) << r.err;
        // rfind with position 0 tests that stderr begins with this text, and the count below
        // requires exactly one line.
        EXPECT_EQ(r.err.rfind("velorin-cli: cannot write the results to the standard output", 0),
                  0u)
            << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

TEST_F(CliOnJack, AClosedOutputEndsTheSweepAsASignalDoesWithExitCode141) {
    // velorin-cli sweep ... | head -1: the reader takes one line and goes.
    int out[2], err[2];
    // O_CLOEXEC keeps these descriptors from passing through exec into the child beyond what
    // SpawnProcess hands it.
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    pid_t pid = velorin::test::SpawnProcess(
        cli({"sweep", "--output", "dump", "--data1", "0-127", "--data2", "0-127", "--delay", "10"}),
        out[1], err[1]);
    // The parent closes its write ends; otherwise the reads below would never see end of file.
    close(out[1]);
    close(err[1]);
    std::string first;
    char c = 0;
    // Reads one byte at a time up to the first newline, as head -1 does.
    while (read(out[0], &c, 1) == 1 && c != '\n')
        first += c;
    EXPECT_EQ(first, "B0 : 0 : 0");
    // Closing the only read end makes the sweep's next write to stdout find no reader.
    close(out[0]);
    std::string errors;
    char buffer[256];
    // Draining stderr until end of file means the child has closed it, which happens as it ends.
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;)
        errors.append(buffer, size_t(n));
    close(err[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The CLI must exit by itself with 141 (128 + 13, SIGPIPE), not be killed by the signal.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 141);
    EXPECT_EQ(errors, "");
    // What it handed over went out: the line read, and the one whose write found no reader.
    const std::vector<Bytes> arrived = arrivals(2);
    ASSERT_GE(arrived.size(), 2u) << dump->output();
    for (size_t i = 0; i < arrived.size(); ++i)
        EXPECT_EQ(arrived[i], (Bytes{0xB0, 0, uint8_t(i)})) << i;
    EXPECT_LT(arrived.size(), 10u);
}

TEST_F(CliOnJack, AServerThatGoesStopsTheSweepWithItsErrorAndExitCode3) {
    CliProgram sweep(cli(
        {"sweep", "--output", "dump", "--data1", "0-127", "--data2", "0-127", "--delay", "10"}));
    ASSERT_TRUE(sweep.waitFor(
        [](const std::string& out, const std::string&) { return Lines(out).size() >= 3; }, kWait))
        << sweep.err();
    // The server is stopped while the sweep still has about 16000 messages to send.
    server.stop();
    const CliResult r = sweep.wait();
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "velorin-cli: " + ErrorText(MIDIERR_SERVERGONE) + "\n");
}

TEST_F(CliOnJack, AMonitorWhoseServerGoesEndsWithItsErrorAndExitCode3) {
    JackSender sender("feeder");
    CliProgram monitor(cli({"monitor", "--input", "feeder"}));
    ASSERT_EQ(velorin::test::WaitForJackConnections(sender.portName(), 1, kWait).size(), 1u);
    server.stop();
    // Without an end of its own, it would run on for ever.
    const CliResult r = monitor.wait();
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err, "velorin-cli: " + ErrorText(MIDIERR_SERVERGONE) + "\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(CliOnJack, AMonitorWhoseServerStopsAnsweringEndsBeforeTheThawWithExitCode3) {
    JackSender sender("feeder");
    CliProgram monitor(cli({"monitor", "--input", "feeder"}));
    ASSERT_EQ(velorin::test::WaitForJackConnections(sender.portName(), 1, kWait).size(), 1u);
    // Frozen until the monitor has ended (at most the wait's bound): it must end by itself,
    // however long a loaded machine takes to notice.
    CliResult r;
    // Overwritten below with the freeze's state, read before the freeze ends.
    bool thawedAtTheEnd = true;
    {
        // The freeze lasts 60 s, longer than the 50 s wait, so a CLI that only noticed the server
        // once it ran again would be seen as thawed.
        velorin::test::ServerFreeze freeze(server, 60s);
        r = monitor.wait(std::chrono::seconds(50));
        thawedAtTheEnd = freeze.thawed();
    } // thawed here
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_FALSE(thawedAtTheEnd) << "it ended only once the server ran again";
    // Told once, though both the input and the listing may find it.
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex("velorin-cli: (feeder:out: )?The JACK server is not responding[^\n]*\n")))
        << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(CliOnJack, EachMistakeHasItsExitCodeAndOneErrorLine) {
    // A second dump whose name also contains "dump" is what makes the name "dump" ambiguous in one
    // of the cases below.
    JackMidiDump second("dumpling");
    const struct {
        Strings args;
        int code;
        std::string err;
        std::string out;
    } cases[] = {
        {{"--version"}, 0, "", "velorin-cli " VELORIN_VERSION "\n"},
        {{"--bogus"}, 2, "velorin-cli: unknown option '--bogus'\n", ""},
        {{"sweep", "--output", "dump:input", "--data1", "200"},
         2,
         "velorin-cli: --data1 takes A or A-B with values from 0 to 127, not '200'\n",
         ""},
        {{"sweep", "--output", "dump:input", "--sysex", "F0 G1 F7"},
         2,
         "velorin-cli: --sysex: 'G' at position 4 is neither a hex digit nor part of XX or YY\n",
         ""},
        {{"sweep", "--output", "dump"},
         2,
         "velorin-cli: \"dump\" fits several output devices: \"dump:input\", \"dumpling:input\"\n",
         ""},
        {{"sweep", "--output", "no-such"},
         3,
         "velorin-cli: no output device is named \"no-such\" or has it in its name (velorin-cli "
         "list shows them)\n",
         ""},
        {{"monitor", "--input", "no-such"},
         3,
         "velorin-cli: no input device is named \"no-such\" or has it in its name (velorin-cli "
         "list --inputs shows them)\n",
         ""},
        {{"sweep", "--settings", "/nonexistent/velorin.INI"},
         2,
         "velorin-cli: cannot read the settings file /nonexistent/velorin.INI: No such file or "
         "directory\n",
         ""},
        {{"sweep", "--output", "DUMPLING:INPUT", "--data2", "5", "--quiet"}, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CliResult r = run(c.args);
        EXPECT_EQ(r.exitCode, c.code);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, c.out);
    }
    // The quiet case still sent its one message to dumpling: controller 7 with data2 5.
    EXPECT_EQ(second.waitForMessages(1, kWait), (std::vector<Bytes>{{0xB0, 7, 5}}));
}

// No fixture is used, so no server is started for this test.
TEST(CliWithoutASystem, ListSaysNoMidiSystemIsRunningWithExit3) {
    // No JACK server of this name runs, and the test machine has no ALSA sequencer (as in
    // VirtualOutputWithoutASystem).
    setenv("JACK_DEFAULT_SERVER", JackServer::UniqueName().c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    for (const Strings& args : {Strings{"list"}, Strings{"list", "--inputs"}}) {
        const CliResult r = run(args);
        EXPECT_EQ(r.exitCode, 3) << args.back();
        EXPECT_EQ(r.err, "velorin-cli: " + ErrorText(MIDIERR_NOSYSTEM) + "\n") << args.back();
        EXPECT_EQ(r.out, "") << args.back();
    }
}

TEST_F(CliOnJack, AListingThatRunsOutOfTimeIsExit3WithTheServersTextAndALongerWaitListsIt) {
    const std::string said = "velorin-cli: " + ErrorText(MIDIERR_NOTRESPONDING) + "\n";
    {
        // The freeze lasts 6 s, well past the 0.5 s limit, so both commands must give up while the
        // server is still frozen.
        velorin::test::ServerFreeze freeze(server, 6000ms);
        for (const Strings& args :
             {Strings{"list", "--jack-timeout", "0.5"},
              Strings{"sweep", "--output", "dump", "--jack-timeout", "0.5"}}) {
            const CliResult r = run(args);
            EXPECT_EQ(r.exitCode, 3) << args[0];
            EXPECT_EQ(r.out, "") << args[0];
            EXPECT_EQ(r.err, said) << args[0];
        }
        EXPECT_FALSE(freeze.thawed()); // the answers came while the server was still frozen
    }
    // A server that answers within the time given is listed as ever.
    velorin::test::ServerFreeze slow(server, 1000ms);
    const CliResult r = run({"list", "--jack-timeout", "20"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("dump:input\n"), std::string::npos) << r.out;
}
