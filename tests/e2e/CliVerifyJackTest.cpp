// velorin-cli sweep --verify through a real JACK server: the sweep goes out to the tests' relay,
// which copies it back to the input being verified, faithfully or with one fault; the
// report's summary gives each verdict's count and the exit code tells clean from not.
#include "CliOnJackServer.h"
#include "CliProgram.h"
#include "HostFaults.h"
#include "JackMidiDump.h"
#include "JackRelay.h"
#include "JackSender.h"
#include "JackServer.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

using namespace std::chrono_literals;
using velorin::test::CliResult;
using velorin::test::JackRelay;
using velorin::test::JackServer;
using velorin::test::Lines;
using velorin::test::RelayFault;
using velorin::test::TempDir;
using Kind = RelayFault::Kind;
using Strings = std::vector<std::string>;
using Counts = std::map<std::string, uint64_t>;

namespace {

// A sweep that does not end within this is hung.
constexpr auto kWatchdog = 60s;

const char* const kCountKeys[] = {"sent",      "ok",    "late",    "out_of_order", "duplicate",
                                  "corrupted", "extra", "missing", "normalised"};

// Every count of the summary: those given, the others 0.
Counts CountsWith(std::initializer_list<std::pair<const std::string, uint64_t>> given) {
    Counts counts;
    for (const char* key : kCountKeys)
        counts[key] = 0;
    for (const auto& [key, value] : given)
        counts[key] = value;
    return counts;
}

// The counts in a JSON report's "summary" object (nested objects skipped); the keys that are
// not there are left out, so that a comparison names them.
Counts SummaryCounts(const std::string& json) {
    Counts counts;
    const size_t key = json.find("\"summary\"");
    if (key == std::string::npos) return counts;
    const size_t open = json.find('{', key);
    if (open == std::string::npos) return counts;
    // The summary's own level only: latency_ms is an object inside it.
    std::string own;
    int depth = 0;
    for (size_t i = open; i < json.size(); ++i) {
        if (json[i] == '{') ++depth;
        if (json[i] == '}' && --depth == 0) break;
        if (depth == 1) own += json[i];
    }
    for (const char* name : kCountKeys) {
        std::smatch m;
        if (std::regex_search(own, m, std::regex("\"" + std::string(name) + "\"\\s*:\\s*([0-9]+)")))
            counts[name] = std::stoull(m[1]);
    }
    return counts;
}

// A row of the report that is not ok (a normalised one too): the index of the message it is about
// (-1 for an arrival like nothing sent) and its verdict.
using Problem = std::pair<int64_t, std::string>;
using Problems = std::vector<Problem>;

// The JSON report's "messages" whose verdict is not "ok", in their order.
Problems ProblemRows(const std::string& json) {
    Problems problems;
    const size_t key = json.find("\"messages\"");
    if (key == std::string::npos) return problems;
    const std::regex index("\"index\"\\s*:\\s*(-?[0-9]+)");
    const std::regex verdict("\"verdict\"\\s*:\\s*\"([a-z_]+)\"");
    std::string row;
    int depth = 0;
    for (size_t i = json.find('[', key); i != std::string::npos && i < json.size(); ++i) {
        if (json[i] == ']' && depth == 0) break;
        if (json[i] == '{') ++depth;
        if (depth > 0) row += json[i];
        if (json[i] == '}' && --depth == 0) {
            std::smatch at, said;
            if (std::regex_search(row, at, index) && std::regex_search(row, said, verdict) &&
                said[1] != "ok")
                problems.emplace_back(std::stoll(at[1]), said[1]);
            row.clear();
        }
    }
    return problems;
}

// The error stream without the line that says a sweep offers more than a DIN wire carries
// (as a 1 ms sweep of a SysEx does).
std::string WithoutDinWarning(const std::string& err) {
    return std::regex_replace(err, std::regex("velorin-cli: the sweep offers [^\n]*DIN[^\n]*\n"),
                              "");
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

RelayFault Fault(Kind kind, uint64_t index) {
    RelayFault fault;
    fault.Fault = kind;
    fault.Index = index;
    return fault;
}

class CliVerifyOnJack : public velorin::test::CliOnJackServer {
protected:
    struct Verified {
        CliResult result;
        Counts counts;
        Problems problems;
    };

    // Sweeps to the relay's input and verifies on its output with those options, the report
    // written as JSON; answers how it ended and the report's counts.
    Verified verify(const Strings& options) {
        const std::string report = dir.path() + "/report.json";
        std::remove(report.c_str());
        Strings args = {VELORIN_CLI, "sweep",   "--output", "relay:in", "--verify",
                        "relay:out", "--quiet", "--report", report};
        args.insert(args.end(), options.begin(), options.end());
        Verified v{velorin::test::RunProgram(args, kWatchdog), {}, {}};
        const std::string json = ReadFile(report);
        v.counts = SummaryCounts(json);
        v.problems = ProblemRows(json);
        return v;
    }

    TempDir dir{"velorin-verify"};
};

// Note On on channel 1: notes 0-3, velocities 0-9, one message a millisecond. Each combination
// is one message; velocity 0 makes the four 9n kk 00 of the sweep (indexes 0, 10, 20, 30).
const Strings kSmallSweep = {"--type", "note-on", "--channel", "1",       "--data1",
                             "0-3",    "--data2", "0-9",       "--delay", "1"};
constexpr uint64_t kSmallCount = 40;
// The small sweep's timeout, long beside anything the machine's load does to a message.
const Strings kLongTimeout = {"--timeout", "2000"};

} // namespace

TEST_F(CliVerifyOnJack, ACleanSweepOf2000MessagesThroughTheRelayVerifiesWithNoProblem) {
    JackRelay relay({}, "relay");
    // On JACK the outputs are other clients' input ports and the inputs their output ports.
    const CliResult outputs = velorin::test::RunProgram({VELORIN_CLI, "list"});
    const CliResult inputs = velorin::test::RunProgram({VELORIN_CLI, "list", "--inputs"});
    ASSERT_EQ(outputs.exitCode, 0) << outputs.err;
    ASSERT_EQ(inputs.exitCode, 0) << inputs.err;
    const Strings outputNames = Lines(outputs.out), inputNames = Lines(inputs.out);
    ASSERT_NE(std::find(outputNames.begin(), outputNames.end(), relay.inPortName()),
              outputNames.end())
        << outputs.out;
    ASSERT_NE(std::find(inputNames.begin(), inputNames.end(), relay.outPortName()),
              inputNames.end())
        << inputs.out;

    const Verified v = verify({"--type", "note-on", "--channel", "1-1", "--data1", "0-19",
                               "--data2", "0-99", "--delay", "1", "--timeout", "2000"});
    EXPECT_EQ(v.result.exitCode, 0) << v.result.err << v.result.out;
    EXPECT_EQ(v.result.err, "");
    EXPECT_EQ(v.counts, CountsWith({{"sent", 2000}, {"ok", 2000}})) << v.result.out;
    EXPECT_EQ(v.problems, Problems{});
    // Every message went through the relay, none around it.
    EXPECT_EQ(relay.received(), 2000u);
    EXPECT_EQ(relay.written(), 2000u);
    EXPECT_EQ(relay.lost(), 0u);
}

TEST_F(CliVerifyOnJack, EachFaultOfTheRelayGivesItsExactCountsProblemRowsAndExitCode) {
    Strings small = kSmallSweep;
    small.insert(small.end(), kLongTimeout.begin(), kLongTimeout.end());
    RelayFault flip = Fault(Kind::FlipBit, 13);
    flip.Offset = 2; // the velocity 3 of note 1 becomes 67, above every velocity of the sweep
    flip.Mask = 0x40;
    // 400 messages 5 ms apart: the sweep lasts 2 s. The 11th, due at about 50 ms, comes back
    // 1.2 s later, well past its timeout of 500 ms and while the sweep still runs.
    const Strings longer = {"--type",  "note-on", "--channel", "1", "--data1",   "0-3",
                            "--data2", "0-99",    "--delay",   "5", "--timeout", "500"};
    RelayFault delay = Fault(Kind::Delay, 10);
    delay.Delay = 1200ms;
    // 20 SysEx; the 5th loses its last data byte and its F7.
    const Strings sysEx = {"--sysex",   "F0 7D 10 XX 20 YY F7",
                           "--data1",   "0-3",
                           "--data2",   "0-4",
                           "--delay",   "1",
                           "--timeout", "2000"};
    RelayFault cut = Fault(Kind::CutSysEx, 4);
    cut.CutBytes = 2;
    const auto with = [](Strings options, const char* more) {
        options.push_back(more);
        return options;
    };
    const uint64_t n = kSmallCount;
    const struct {
        const char* what;
        RelayFault fault;
        Strings options;
        int exitCode;
        Counts counts;
        Problems problems;
    } cases[] = {
        {"drop the 6th",
         Fault(Kind::Drop, 5),
         small,
         1,
         CountsWith({{"sent", n}, {"ok", n - 1}, {"missing", 1}}),
         {{5, "missing"}}},
        {"flip bit 6 of the 14th's velocity",
         flip,
         small,
         1,
         CountsWith({{"sent", n}, {"ok", n - 1}, {"corrupted", 1}}),
         {{13, "corrupted"}}},
        {"duplicate the 8th",
         Fault(Kind::Duplicate, 7),
         small,
         1,
         CountsWith({{"sent", n}, {"ok", n}, {"duplicate", 1}}),
         {{7, "duplicate"}}},
        {"swap the 21st and 22nd",
         Fault(Kind::Swap, 20),
         small,
         1,
         CountsWith({{"sent", n}, {"ok", n - 1}, {"out_of_order", 1}}),
         {{20, "out_of_order"}}},
        {"hold the 11th past its timeout",
         delay,
         longer,
         1,
         CountsWith({{"sent", 400}, {"ok", 399}, {"late", 1}}),
         {{10, "late"}}},
        {"cut the 5th SysEx short",
         cut,
         sysEx,
         1,
         CountsWith({{"sent", 20}, {"ok", 19}, {"corrupted", 1}}),
         {{4, "corrupted"}}},
        {"a clock byte before the 18th, ignored",
         Fault(Kind::InsertClock, 17),
         small,
         0,
         CountsWith({{"sent", n}, {"ok", n}}),
         {}},
        {"a clock byte before the 18th, kept",
         Fault(Kind::InsertClock, 17),
         with(small, "--keep-realtime"),
         1,
         CountsWith({{"sent", n}, {"ok", n}, {"extra", 1}}),
         {{-1, "extra"}}},
        // The 11th is 90 01 00: note 1, velocity 0.
        {"the 11th, a note-on of velocity 0, as 80 01 40, allowed",
         Fault(Kind::NoteOnZeroOff, 10),
         with(small, "--note-off-equivalent"),
         0,
         CountsWith({{"sent", n}, {"ok", n - 1}, {"normalised", 1}}),
         {{10, "normalised"}}},
        // 80 01 40 is like nothing sent, and 90 01 00 never comes.
        {"the 11th, a note-on of velocity 0, as 80 01 40, not allowed",
         Fault(Kind::NoteOnZeroOff, 10),
         small,
         1,
         CountsWith({{"sent", n}, {"ok", n - 1}, {"extra", 1}, {"missing", 1}}),
         {{10, "missing"}, {-1, "extra"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JackRelay relay(c.fault, "relay");
        const Verified v = verify(c.options);
        // A host that faltered over every problem (a stall of a loaded machine) makes the
        // verdict inconclusive, 4, where the fault alone gives 1; the counts stay exact.
        const bool hostOverAll =
            c.exitCode == 1 && v.result.exitCode == 4 &&
            std::regex_search(v.result.out, std::regex("\nunexplained +0\n")) &&
            !std::regex_search(v.result.out, std::regex("\nhost +0 xruns, 0 stalls"));
        EXPECT_EQ(hostOverAll ? 1 : v.result.exitCode, c.exitCode) << v.result.err << v.result.out;
        EXPECT_EQ(WithoutDinWarning(v.result.err), "");
        EXPECT_EQ(v.counts, c.counts) << v.result.out;
        EXPECT_EQ(v.problems, c.problems) << v.result.out;
        // Everything sent reached the relay: what went wrong on the way back is its fault.
        EXPECT_EQ(relay.received(), c.counts.at("sent"));
        EXPECT_EQ(relay.lost(), 0u);
    }
}

TEST_F(CliVerifyOnJack, EventsThatAreNoWellFormedMessageAreAccountedForExactlyAsTheyWereSent) {
    JackRelay relay; // the sweep goes to it; what comes back is only the feeder's
    velorin::test::JackSender feeder("feeder");
    const std::string report = dir.path() + "/report.json";
    velorin::test::CliProgram sweep({VELORIN_CLI, "sweep", "--output", "relay:in", "--verify",
                                     "feeder", "--quiet", "--report", report, "--data2", "0-19",
                                     "--delay", "100", "--timeout", "200"});
    ASSERT_EQ(velorin::test::WaitForJackConnections(feeder.portName(), 1, kWatchdog).size(), 1u)
        << sweep.err();
    const std::vector<std::vector<uint8_t>> events = {
        {0x43, 0x10, 0x7E},       // starts with a data byte
        {0xF0, 0x80, 0x01, 0xF7}, // a status byte inside a SysEx
        {0xF0, 0x43, 0x10},       // a SysEx with no end, ended by the next event
        {0x90, 0x3C, 0x64},
    };
    feeder.send(events);
    const CliResult r = sweep.wait(kWatchdog);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // Nothing of the sweep came back: every received byte string is an event of the feeder's.
    const std::string json = ReadFile(report);
    const std::regex received("\"received_bytes\"\\s*:\\s*\"([0-9A-F ]+)\"");
    Strings got;
    for (auto it = std::sregex_iterator(json.begin(), json.end(), received);
         it != std::sregex_iterator(); ++it)
        got.push_back((*it)[1]);
    EXPECT_EQ(got, (Strings{"43 10 7E", "F0 80 01 F7", "F0 43 10", "90 3C 64"})) << json;
    EXPECT_EQ(SummaryCounts(json)["extra"], events.size()) << json;
}

// The account survives an end that is not the sweep's own: the relay killed mid-sweep (its
// ports vanish, so the next send fails) or the server gone. The sweep exits 3 with its error,
// and the summary and the report keep what was verified until then, marked incomplete.
TEST_F(CliVerifyOnJack, ARelayKilledOrAServerGoneMidSweepKeepsTheAccountOfWhatWasVerified) {
    enum class End { RelayKilled, ServerGone };
    for (const End end : {End::RelayKilled, End::ServerGone}) {
        SCOPED_TRACE(end == End::RelayKilled ? "relay killed" : "server gone");
        if (!server.running()) server.start();
        const std::string report = dir.path() + "/report.json";
        std::remove(report.c_str());
        auto relay = std::make_unique<JackRelay>(RelayFault{}, "relay");
        // 1000 messages 5 ms apart: 5 s, ended after the 70th has come back.
        velorin::test::CliProgram sweep({VELORIN_CLI, "sweep", "--output", "relay:in", "--verify",
                                         "relay:out", "--quiet", "--report", report, "--type",
                                         "note-on", "--data1", "0-9", "--data2", "0-99", "--delay",
                                         "5", "--timeout", "300"});
        ASSERT_TRUE(relay->waitForReceived(70, kWatchdog));
        if (end == End::RelayKilled)
            relay.reset();
        else {
            relay.reset(); // before its server stops
            server.stop();
        }
        const CliResult r = sweep.wait(kWatchdog);
        EXPECT_EQ(r.exitCode, 3) << r.err << r.out;
        const std::string json = ReadFile(report);
        const Counts counts = SummaryCounts(json);
        EXPECT_GE(counts.at("sent"), 70u) << json;
        EXPECT_LT(counts.at("sent"), 1000u) << json;
        // What came back before the end is kept (the last cycle's few may not have reached
        // the input before the relay went).
        EXPECT_GE(counts.at("ok"), 50u) << json;
        // Nothing that was never sent is counted: what was sent is ok or, in flight when the
        // relay went, missing.
        EXPECT_EQ(counts.at("ok") + counts.at("missing"), counts.at("sent")) << json;
        EXPECT_NE(json.find("\"complete\": false"), std::string::npos) << json;
        const std::string error = r.err.substr(0, r.err.find('\n'));
        ASSERT_EQ(error.rfind("velorin-cli: ", 0), 0u) << r.err;
        EXPECT_NE(json.find("\"ended_by\": \"" + error.substr(13) + "\""), std::string::npos)
            << json << "\n"
            << r.err;
        EXPECT_NE(r.out.find("incomplete     ended by " + error.substr(13)), std::string::npos)
            << r.out;
    }
}

namespace {
// Each row of a JSON report whose verdict is not "ok": its index, verdict and host ("xrun",
// "stall", "lost_events" or "null").
struct HostedProblem {
    int64_t index;
    std::string verdict, host;
};

std::vector<HostedProblem> HostedProblems(const std::string& json) {
    std::vector<HostedProblem> problems;
    const std::regex row("\\{\"index\": (-?[0-9]+)[^\\n]*\"verdict\": \"([a-z_]+)\"[^\\n]*"
                         "\"host\": (null|\"(xrun|stall|lost_events)\")\\}");
    for (std::sregex_iterator it(json.begin(), json.end(), row), end; it != end; ++it)
        if ((*it)[2] != "ok")
            problems.push_back({std::stoll((*it)[1]), (*it)[2].str(),
                                (*it)[4].matched ? (*it)[4].str() : std::string("null")});
    return problems;
}

// A figure of the summary's "host" object.
double HostFigure(const std::string& json, const std::string& key) {
    std::smatch m;
    return std::regex_search(json, m, std::regex("\"" + key + "\": ([0-9.]+)")) ? std::stod(m[1])
                                                                                : -1;
}
} // namespace

// The host frozen for 400 ms (SIGSTOP) near the end of a sweep verified through the relay:
// the last 20 messages are handed over while it is frozen, and the sweep's wait for them
// outlasts the freeze. A faithful relay: what was due during the freeze comes late, every
// problem carries the stall, and the sweep is inconclusive (exit 4). A relay that drops one
// message well before the freeze: exit 1, and that drop is the one problem left unexplained.
TEST_F(CliVerifyOnJack, AFrozenServerIsTheHostsFaultAndOnlyAProblemAwayFromItIsUnexplained) {
    // 60 messages 10 ms apart with a timeout of 300 ms; the freeze comes once 40 are back.
    const Strings sweep = {"--type", "note-on", "--data1", "0",         "--data2",
                           "0-59",   "--delay", "10",      "--timeout", "300"};
    const struct {
        const char* what;
        RelayFault fault;
        int exitCode;
        std::vector<int64_t> unexplained; // the indexes of the problems no host event explains
    } cases[] = {
        {"faithful", {}, 4, {}},
        {"the 6th dropped", Fault(Kind::Drop, 5), 1, {5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string report = dir.path() + "/report.json";
        std::remove(report.c_str());
        JackRelay relay(c.fault, "relay");
        Strings args = {VELORIN_CLI, "sweep",   "--output", "relay:in", "--verify",
                        "relay:out", "--quiet", "--report", report};
        args.insert(args.end(), sweep.begin(), sweep.end());
        velorin::test::CliProgram cli(args);
        ASSERT_TRUE(relay.waitForReceived(40, kWatchdog));
        {
            velorin::test::ServerFreeze freeze(server, 400ms);
            freeze.join();
        }
        const CliResult r = cli.wait(kWatchdog);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err << r.out;
        const std::string json = ReadFile(report);
        EXPECT_GE(HostFigure(json, "stalls"), 1) << json;
        EXPECT_GE(HostFigure(json, "longest_stall_ms"), 400) << json;
        EXPECT_EQ(HostFigure(json, "unexplained"), double(c.unexplained.size())) << json;
        const std::vector<HostedProblem> problems = HostedProblems(json);
        EXPECT_GT(problems.size(), c.unexplained.size()) << json; // the freeze made some
        std::vector<int64_t> unexplained;
        for (const HostedProblem& p : problems)
            if (p.host == "null") unexplained.push_back(p.index);
        EXPECT_EQ(unexplained, c.unexplained) << json;
        EXPECT_NE(json.find("\"complete\": true"), std::string::npos);
    }
}

// The host frozen for 400 ms in the middle of a sweep verified through a faithful relay, the
// sweep going on well past the thaw: what is handed over after the thaw comes as late as the
// server takes to be itself again (the missed cycles run in a burst, or its clock lags the
// real time and catches up over a second or so), and that time is the stall's too. So no
// problem is unexplained, every one carries the stall, and the sweep is clean or inconclusive.
TEST_F(CliVerifyOnJack, AfterAFreezeMidSweepWhatComesLateUntilTheServerRecoversIsTheStalls) {
    const std::string report = dir.path() + "/report.json";
    JackRelay relay({}, "relay");
    // 240 messages 10 ms apart with the default timeout; the freeze comes once 40 are back, so
    // some 160 are handed over after the thaw.
    velorin::test::CliProgram cli({VELORIN_CLI, "sweep", "--output", "relay:in", "--verify",
                                   "relay:out", "--quiet", "--report", report, "--type", "note-on",
                                   "--data1", "0-1", "--data2", "0-119", "--delay", "10"});
    ASSERT_TRUE(relay.waitForReceived(40, kWatchdog));
    {
        velorin::test::ServerFreeze freeze(server, 400ms);
        freeze.join();
    }
    const CliResult r = cli.wait(kWatchdog);
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 4) << r.exitCode << r.err << r.out;
    const std::string json = ReadFile(report);
    EXPECT_NE(json.find("\"complete\": true"), std::string::npos) << json;
    EXPECT_EQ(SummaryCounts(json).at("sent"), 240u) << json;
    EXPECT_GE(HostFigure(json, "stalls"), 1) << json;
    EXPECT_GE(HostFigure(json, "longest_stall_ms"), 400) << json;
    EXPECT_EQ(HostFigure(json, "unexplained"), 0) << json;
    std::string notTheStalls; // each problem that the stall does not carry
    for (const HostedProblem& p : HostedProblems(json))
        if (p.host != "stall")
            notTheStalls += std::to_string(p.index) + " " + p.verdict + " " + p.host + "\n";
    EXPECT_EQ(notTheStalls, "") << json;
}

// A message the server itself lost (the relay's output buffer had no room for it in its cycle,
// and the server counted it lost) is the host's: missing, marked lost_events, the sweep
// inconclusive (exit 4) and the loss told on the error stream too; the same message dropped
// by the relay, with no room lacking, stays the device's (exit 1). Ground truth is the relay's
// count of what it could not write: a cycle that lost the 5th loses the rest of that cycle too.
TEST_F(CliVerifyOnJack, AMessageTheServerLostIsTheHostsAndOneTheRelayDroppedIsTheDevices) {
    const Strings sweep = {"--type", "note-on", "--data1", "0",         "--data2",
                           "0-9",    "--delay", "30",      "--timeout", "1000"};
    const struct {
        const char* what;
        RelayFault fault;
        int exitCode;
        const char* host; // of each problem row
    } cases[] = {
        {"the server lost the 5th", Fault(Kind::Overfill, 4), 4, "lost_events"},
        {"the relay dropped the 5th", Fault(Kind::Drop, 4), 1, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JackRelay relay(c.fault, "relay");
        const Verified v = verify(sweep);
        const std::string json = ReadFile(dir.path() + "/report.json");
        const uint64_t lost = relay.lost();
        const uint64_t missing = c.fault.Fault == Kind::Drop ? 1 : lost;
        ASSERT_GE(missing, 1u);
        EXPECT_EQ(v.result.exitCode, c.exitCode) << v.result.err << v.result.out;
        EXPECT_EQ(v.counts, CountsWith({{"sent", 10}, {"ok", 10 - missing}, {"missing", missing}}))
            << json;
        EXPECT_EQ(HostFigure(json, "lost_events"), double(lost)) << json;
        EXPECT_EQ(HostFigure(json, "unexplained"), c.exitCode == 1 ? 1 : 0) << json;
        const std::vector<HostedProblem> problems = HostedProblems(json);
        ASSERT_EQ(problems.size(), missing) << json;
        EXPECT_EQ(problems.front().index, 4);
        for (const HostedProblem& p : problems) {
            EXPECT_EQ(p.verdict, "missing") << p.index;
            EXPECT_EQ(p.host, c.host) << p.index;
        }
        const bool told =
            v.result.err.find("velorin-cli: the host lost MIDI events during the "
                              "sweep (" +
                              std::to_string(lost) + " in all)\n") != std::string::npos;
        EXPECT_EQ(told, lost != 0) << v.result.err;
    }
}

// The host frozen until the sweep has ended: no cycle for a second makes the next send fail
// as not responding, and the sweep ends by itself with exit 3 while the server is still
// frozen, with the summary and a report, marked incomplete, of what it had sent. The freeze
// lasts as long as the sweep takes to end (up to the watchdog), so a loaded machine that is
// slow to notice and to close only makes the test longer.
TEST_F(CliVerifyOnJack, AStopEndsTheSweepWithExit3BeforeTheThawAndAnIncompleteReport) {
    const std::string report = dir.path() + "/report.json";
    JackRelay relay({}, "relay");
    velorin::test::CliProgram cli({VELORIN_CLI, "sweep", "--output", "relay:in", "--verify",
                                   "relay:out", "--quiet", "--report", report, "--type", "note-on",
                                   "--data1", "0-9", "--data2", "0-99", "--delay", "10",
                                   "--timeout", "100"});
    ASSERT_TRUE(relay.waitForReceived(30, kWatchdog));
    CliResult r;
    bool thawedAtTheEnd = true;
    uint64_t writtenBack = 0;
    {
        velorin::test::ServerFreeze freeze(server, kWatchdog);
        // What the relay wrote back before the freeze: no more can arrive.
        writtenBack = relay.written();
        r = cli.wait(kWatchdog);
        thawedAtTheEnd = freeze.thawed();
    } // thawed here
    EXPECT_EQ(r.exitCode, 3) << r.err << r.out;
    EXPECT_FALSE(thawedAtTheEnd) << "it ended only once the server ran again";
    EXPECT_NE(r.err.find("The JACK server is not responding"), std::string::npos) << r.err;
    const std::string json = ReadFile(report);
    EXPECT_NE(json.find("\"complete\": false,\n  \"ended_by\": \"The JACK server is not "
                        "responding"),
              std::string::npos)
        << json;
    // Everything the relay had written back arrived unchanged, however late a loaded machine
    // made it, but for what the freeze caught in the cycle it stopped (a period: 21 ms, at
    // most three ticks of 10 ms).
    const Counts counts = SummaryCounts(json);
    EXPECT_GE(counts.at("sent"), writtenBack) << json;
    EXPECT_GE(writtenBack, 30u);
    const uint64_t arrived = counts.at("ok") + counts.at("late");
    EXPECT_LE(arrived, writtenBack) << json;
    EXPECT_GE(arrived + 3, writtenBack) << json;
    EXPECT_EQ(counts.at("corrupted") + counts.at("duplicate") + counts.at("extra"), 0u) << json;
    EXPECT_NE(r.out.find("incomplete     ended by The JACK server is not responding"),
              std::string::npos)
        << r.out;
}

// Real-time busy loops on every CPU while a sweep is verified through a faithful relay on a
// real-time server: the host's xruns and stalls are counted in the report, and no problem
// they cause is left unexplained: the exit code is never 1 (0 or 4, or 3 when the loops held
// the server's clients up for a second, the report then marked incomplete).
TEST(CliVerifyOnRealtimeJack, XrunsUnderBusyLoopsAreCountedAndExplainWhatTheyCause) {
    JackServer server{JackServer::UniqueName(), 128, velorin::test::JackScheduling::Realtime};
    server.start();
    TempDir dir{"velorin-verify"};
    const std::string report = dir.path() + "/report.json";
    {
        JackRelay relay({}, "relay");
        // 240 messages 5 ms apart, busy loops once 30 are back; a timeout long beside them.
        velorin::test::CliProgram cli({VELORIN_CLI, "sweep", "--output", "relay:in", "--verify",
                                       "relay:out", "--quiet", "--report", report, "--type",
                                       "note-on", "--data1", "0-1", "--data2", "0-119", "--delay",
                                       "5", "--timeout", "1000"});
        ASSERT_TRUE(relay.waitForReceived(30, kWatchdog));
        // jackd -R runs its own thread at SCHED_FIFO 10 and its clients' at 5: loops at 7
        // leave the server running and its clients late for their cycles.
        for (int round = 0; round < 4; ++round)
            velorin::test::HogEveryCpu(60ms, 7);
        const CliResult r = cli.wait(kWatchdog);
        EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 4 || r.exitCode == 3)
            << r.exitCode << r.err << r.out;
    }
    server.stop();
    const std::string json = ReadFile(report);
    EXPECT_GE(HostFigure(json, "xruns") + HostFigure(json, "stalls"), 1) << json;
    EXPECT_EQ(HostFigure(json, "unexplained"), 0) << json;
    for (const HostedProblem& p : HostedProblems(json))
        EXPECT_NE(p.host, "null") << p.index << " " << p.verdict;
}
