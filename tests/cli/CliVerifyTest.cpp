// velorin-cli sweep --verify on the fake driver: a relay hands what the sweep sends back to an
// input, faithfully or with one fault, and the account, the exit code and the report say
// exactly what happened.
#include "FakeDriver.h"
#include "FakeRelay.h"
#include "Outcome.h"
#include "RunCli.h"
#include "TempDir.h"
#include "TickGrid.h"

#include "../base/ChildProcess.h"
#include "cli/Verification.h"
#include "midi/Midi.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using Strings = std::vector<std::string>;
using Kind = RelayFault::Kind;

namespace {
// The counts as the summary and the report give them.
struct Counts {
    // Each field is a count the summary or report prints, and the defaulted equality lets one
    // EXPECT_EQ compare all nine at once, so an unexpected count in any field fails the check.
    uint64_t sent = 0, ok = 0, late = 0, outOfOrder = 0, duplicate = 0, corrupted = 0, extra = 0,
             missing = 0, normalised = 0;
    bool operator==(const Counts&) const = default;
};

// Lets GoogleTest print a Counts by its field names when an equality fails, instead of showing raw
// bytes.
void PrintTo(const Counts& c, std::ostream* os) {
    *os << "sent " << c.sent << ", ok " << c.ok << ", late " << c.late << ", out of order "
        << c.outOfOrder << ", duplicate " << c.duplicate << ", corrupted " << c.corrupted
        << ", extra " << c.extra << ", missing " << c.missing << ", normalised " << c.normalised;
}

// The count lines of a summary: a name, blanks, a number.
Counts summaryCounts(const std::string& summary) {
    // A name that never appears reads as 0 here, because map's operator[] inserts a zero, so an
    // expected zero count also passes when its line is absent.
    std::map<std::string, uint64_t> found;
    std::istringstream lines(summary);
    // The name must end in a letter and the value must be digits alone to the end of the line.
    // "out of order   1" gives the key "out of order" and 1, but lines with text after the number,
    // such as the host line or "incomplete     ended by SIGINT", do not match.
    const std::regex countLine(R"(^([a-z ]+[a-z]) +([0-9]+)$)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, countLine)) found[m[1]] = std::stoull(m[2]);
    }
    return {found["sent"],         found["ok"],        found["late"],
            found["out of order"], found["duplicate"], found["corrupted"],
            found["extra"],        found["missing"],   found["normalised"]};
}

// The counts of a JSON report's summary.
Counts reportCounts(const std::string& json) {
    // Only numeric values match the quoted key followed by digits, so string fields such as the
    // settings' "data2": "0-9" are passed over.
    auto count = [&](const char* key) -> uint64_t {
        std::smatch m;
        const std::regex pattern(std::string("\"") + key + "\": ([0-9]+)");
        // A key that is not in the report yields 999999 rather than 0, so a missing field cannot
        // pass as an expected zero.
        return std::regex_search(json, m, pattern) ? std::stoull(m[1]) : 999999;
    };
    return {count("sent"),         count("ok"),        count("late"),
            count("out_of_order"), count("duplicate"), count("corrupted"),
            count("extra"),        count("missing"),   count("normalised")};
}

// The error stream without the line that says a sweep offers more than a DIN wire carries
// (as the 1 ms sweeps of two notes or of a SysEx do).
std::string withoutDinWarning(const std::string& err) {
    // Every such line is removed wherever it stands, so what is left must be empty for the run to
    // count as quiet on its error stream.
    return std::regex_replace(err, std::regex("velorin-cli: the sweep offers [^\n]*DIN[^\n]*\n"),
                              "");
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes. A file that cannot be opened yields an empty string, which
    // the callers' find or prefix checks then reject.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class CliVerify : public testing::Test {
protected:
    void SetUp() override {
        // "synth" and "loop" below each match a single device by part of its name, while "in"
        // matches both inputs, which one usage case relies on.
        fake = InstallFakeDriver({"Synth A", "Interface B"}, {"Loop In", "Keys In"});
    }
    void TearDown() override { ReleaseFakeDriver(); }

    // The sweep through a relay with the fault, from the output "Synth A" to the input
    // "Loop In", every message delivered.
    CliRan verified(const Strings& sweep, RelayFault fault = {}) {
        Strings args = {"sweep", "--output", "synth", "--verify", "loop", "--quiet"};
        args.insert(args.end(), sweep.begin(), sweep.end());
        // The relay is built before the command runs and lives until the checks after it, so it
        // carries every message of the sweep and can be asked afterwards what it left undelivered.
        FakeRelay relay(*fake, 0, fault);
        // RunCliCaught returns the exit code and the captured output and error streams, all of
        // which the tests compare.
        CliRan ran = RunCliCaught(args);
        EXPECT_EQ(relay.Undelivered(), 0u) << "the input was not open for everything sent";
        return ran;
    }

    std::shared_ptr<FakeDriver> fake;
};

// The sweeps give their messages a second (--timeout 1000) unless a row is about the
// timeout, so that a busy machine (the sanitizers' runs) makes nothing late.
// 30 note-ons, 90 3C 00 to 90 3C 1D: a bit of value 0x40 takes a velocity out of the sweep.
const Strings kNotes = {"--type", "note-on", "--data1", "60",        "--data2",
                        "0-29",   "--delay", "1",       "--timeout", "1000"};
// 10 SysEx messages F0 7D XX 00 F7.
const Strings kSysEx = {"--sysex", "F0 7D XX YY F7", "--data1", "0",         "--data2",
                        "0-9",     "--delay",        "1",       "--timeout", "1000"};
// 10 ticks of a note-on and a note-on of velocity 0: 20 messages, the last 90 3C 00.
const Strings kZero = {"--type", "note-on-zero", "--data1", "60",        "--data2",
                       "1-10",   "--delay",      "1",       "--timeout", "1000"};
// 40 notes 25 ms apart, a timeout of 500 ms: long enough to hold one past its timeout and
// hand it over before the last.
const Strings kSlow = {"--type", "note-on", "--data1", "60",        "--data2",
                       "0-39",   "--delay", "25",      "--timeout", "500"};
} // namespace

TEST_F(CliVerify, EachFaultOfTheRelayGivesItsExactCountsAndExitCode) {
    // In each fault, k counts messages from 0, so k = 5 is the 6th message. A fault that hands
    // over more or different bytes shows as extra, duplicate or corrupted, while one that
    // withholds a message shows as missing. Exit code 1 means at least one problem was found, and
    // 0 means every message was ok or normalised.
    const struct {
        const char* name;
        Strings sweep;
        Strings options;
        RelayFault fault;
        Counts counts;
        int code;
    } cases[] = {
        {"faithful", kNotes, {}, {}, {.sent = 30, .ok = 30}, 0},
        {"drop the 6th", kNotes, {}, {Kind::Drop, 5}, {.sent = 30, .ok = 29, .missing = 1}, 1},
        {"flip a bit of the 6th's velocity",
         kNotes,
         {},
         {.kind = Kind::FlipBit, .k = 5, .offset = 2, .mask = 0x40},
         {.sent = 30, .ok = 29, .corrupted = 1},
         1},
        {"duplicate the 6th",
         kNotes,
         {},
         {Kind::Duplicate, 5},
         {.sent = 30, .ok = 30, .duplicate = 1},
         1},
        {"swap the 6th and 7th",
         kNotes,
         {},
         {Kind::Swap, 5},
         {.sent = 30, .ok = 29, .outOfOrder = 1},
         1},
        {"delay the 2nd past its timeout",
         kSlow,
         {},
         {.kind = Kind::Delay, .k = 1, .hold = std::chrono::milliseconds(800), .release = 39},
         {.sent = 40, .ok = 39, .late = 1},
         1},
        {"cut the 4th SysEx short",
         kSysEx,
         {},
         {.kind = Kind::CutSysEx, .k = 3, .cut = 2},
         {.sent = 10, .ok = 9, .corrupted = 1},
         1},
        {"cut the last SysEx short",
         kSysEx,
         {},
         {.kind = Kind::CutSysEx, .k = 9, .cut = 2},
         {.sent = 10, .ok = 9, .corrupted = 1},
         1},
        {"the window's SysEx fields, faithful",
         {"--type", "sysex", "--data1", "1", "--data2", "0-4", "--delay", "1", "--timeout", "1000"},
         {},
         {},
         {.sent = 5, .ok = 5},
         0},
        {"a clock byte, ignored", kNotes, {}, {Kind::InsertClock, 5}, {.sent = 30, .ok = 30}, 0},
        {"a clock byte, kept",
         kNotes,
         {"--keep-realtime"},
         {Kind::InsertClock, 5},
         {.sent = 30, .ok = 30, .extra = 1},
         1},
        {"a note-on of velocity 0 as a note-off",
         kZero,
         {},
         {Kind::NoteOnZeroOff, 19},
         {.sent = 20, .ok = 19, .extra = 1, .missing = 1},
         1},
        {"a note-on of velocity 0 as a note-off, allowed",
         kZero,
         {"--note-off-equivalent"},
         {Kind::NoteOnZeroOff, 19},
         {.sent = 20, .ok = 19, .normalised = 1},
         0},
    };
    // The cases share one fixture and one fake driver, so each record is cleared first, and the
    // later checks then see only that case's sends and open devices.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake->ClearRecords();
        Strings sweep = c.sweep;
        // Options go after the sweep's own arguments. This is how --keep-realtime turns the
        // inserted clock byte from ignored into extra, and --note-off-equivalent turns the
        // note-off for the final velocity-0 note-on (index 19, the 20th message) from extra plus
        // missing into normalised.
        sweep.insert(sweep.end(), c.options.begin(), c.options.end());
        const CliRan r = verified(sweep, c.fault);
        EXPECT_EQ(summaryCounts(r.out), c.counts) << r.out;
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        // Any error line other than the DIN-rate warning, which the 1 ms sweeps may trigger, fails
        // the case.
        EXPECT_EQ(withoutDinWarning(r.err), "");
        // The input must be closed again after each run, whatever the verdict.
        EXPECT_EQ(fake->OpenInputs(), 0);
    }
}

TEST_F(CliVerify, TheSummaryIsTheResultItNamesEachProblemWithItsCombinationAndBytes) {
    // The 6th note has velocity 5, so the expected bytes are 90 3C 05. Offset 2 is the velocity
    // byte, and XOR with mask 0x40 turns 05 into 45, which the problem line must show as received.
    const CliRan r = verified(kNotes, {.kind = Kind::FlipBit, .k = 5, .offset = 2, .mask = 0x40});
    EXPECT_EQ(r.code, 1);
    // --quiet leaves out the messages but not the account.
    EXPECT_EQ(r.out.find(" : "), std::string::npos) << r.out;
    // The problem line gives the message's combination (channel, data1, data2), then the bytes
    // expected and the bytes received.
    EXPECT_NE(r.out.find("channel 1, data1 60, data2 5; expected 90 3C 05; received 90 3C 45"),
              std::string::npos)
        << r.out;
}

// Exit code 2 is a usage error. Each case is checked to have opened no device and sent nothing, so
// the arguments are validated before the driver is touched.
TEST_F(CliVerify, OptionsThatNeedVerifyAndABadReportNameAreUsageErrorsBeforeAnythingIsSent) {
    const struct {
        Strings args;
        const char* error;
    } cases[] = {
        {{"--timeout", "100"}, "--timeout needs --verify"},
        {{"--report", "r.json"}, "--report needs --verify"},
        {{"--keep-realtime"}, "--keep-realtime needs --verify"},
        {{"--note-off-equivalent"}, "--note-off-equivalent needs --verify"},
        {{"--verify", "loop", "--report", "r.txt"},
         "--report must name a .csv or .json file, not 'r.txt'"},
        {{"--verify", "loop", "--report", ".json"},
         "--report must name a .csv or .json file, not '.json'"},
        {{"--verify", "loop", "--timeout", "0"},
         "--timeout must be a whole number from 1 to 600000, not '0'"},
        {{"--verify", "loop", "--timeout", "600001"},
         "--timeout must be a whole number from 1 to 600000, not '600001'"},
        {{"--verify="}, "--verify needs an input's name"},
        {{"--verify", "in"}, "\"in\" fits several input devices: \"Loop In\", \"Keys In\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // These base arguments are valid on their own. Each case appends exactly one fault, so the
        // error printed must come from that fault.
        Strings args = {"sweep", "--output", "synth", "--data2", "0-1", "--delay", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // RunCliCaught runs in this process, so the fake's records after it are those of this run
        // alone, since usage errors send nothing.
        const CliRan r = RunCliCaught(args);
        EXPECT_EQ(r.code, 2);
        // The error stream must be exactly one line: the program name, the message, and a newline.
        EXPECT_EQ(r.err, std::string("velorin-cli: ") + c.error + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(fake->SentBytes().empty());
        EXPECT_EQ(fake->OpenOutputs(), 0);
        EXPECT_EQ(fake->OpenInputs(), 0);
    }
}

TEST_F(CliVerify, AnUnknownInputIsADeviceErrorAndNothingIsSent) {
    // A name that matches no input is a device error, exit code 3, and it is still found before
    // any output is opened.
    const CliRan r =
        RunCliCaught({"sweep", "--output", "synth", "--verify", "drum pad", "--delay", "1"});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "velorin-cli: no input device is named \"drum pad\" or has it in its name "
                     "(velorin-cli list --inputs shows them)\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fake->SentBytes().empty());
    EXPECT_EQ(fake->OpenOutputs(), 0);
}

// The report's format is chosen by its extension, and ".JSON" in capitals is taken as JSON.
TEST_F(CliVerify, TheReportIsWrittenAsCsvOrJsonWithARowForEveryMessage) {
    velorin::test::TempDir dir;
    const std::string json = dir.path() + "/run.JSON";
    // Dropping index 2 (the 3rd note, velocity 2) makes the sweep exit 1 with one message missing,
    // yet the report still holds a row for that message.
    const CliRan j = verified({"--type", "note-on", "--data1", "60", "--data2", "0-9", "--delay",
                               "1", "--timeout", "1000", "--report", json},
                              {Kind::Drop, 2});
    EXPECT_EQ(j.code, 1) << j.err;
    const std::string report = readFile(json);
    EXPECT_EQ(reportCounts(report), (Counts{.sent = 10, .ok = 9, .missing = 1})) << report;
    EXPECT_NE(report.find("\"driver\": \"fake\""), std::string::npos) << report;
    // The devices by the names they were found by.
    EXPECT_NE(report.find("\"settings\": {\"output\": \"Synth A\", \"type\": \"note-on\", "
                          "\"channel\": \"1-1\", \"data1\": \"60-60\", \"data2\": \"0-9\", "
                          "\"delay_ms\": \"1\", \"lead_ms\": \"1\", \"input\": \"Loop In\", "
                          "\"timeout_ms\": \"1000\", \"keep_realtime\": \"no\", "
                          "\"note_off_equivalent\": \"no\"}"),
              std::string::npos)
        << report;
    // The start time is UTC, written with milliseconds and ending in Z.
    EXPECT_TRUE(std::regex_search(
        report, std::regex(R"re("start_time": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z")re")))
        << report;
    EXPECT_NE(report.find("\"index\": 2, \"channel\": 1, \"data1\": 60, \"data2\": 2, \"bytes\": "
                          "\"90 3C 02\""),
              std::string::npos)
        << report;

    fake->ClearRecords();
    const std::string csv = dir.path() + "/run.csv";
    // Five program changes (data1 0 to 4) go 2 ms apart with a 5 ms lead. The CSV then has a
    // header, five rows and a "# complete" line, seven lines in all.
    const CliRan c = verified({"--type", "program", "--data1", "0-4", "--delay", "2", "--lead", "5",
                               "--timeout", "1000", "--report", csv});
    EXPECT_EQ(c.code, 0) << c.err;
    std::istringstream lines(readFile(csv));
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);)
        rows.push_back(line);
    ASSERT_EQ(rows.size(), 7u) << readFile(csv);
    EXPECT_EQ(rows.back(), "# complete");
    rows.pop_back();
    // rfind(x, 0) == 0 is a starts-with test. The header must begin with these eleven columns in
    // this order, since the row checks below read fields by position.
    EXPECT_EQ(rows[0].rfind("index,channel,data1,data2,bytes,deadline_ms,handed_over_ms,due_ms,"
                            "received_ms,latency_ms,verdict",
                            0),
              0u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(rows[size_t(i) + 1].rfind(std::to_string(i) + ",1," + std::to_string(i) +
                                                ",0,C0 0" + std::to_string(i) + ",",
                                            0),
                  0u)
            << rows[size_t(i) + 1];
    // Each row's times are those of its tick on the grid: deadlines one delay apart (but
    // where a late tick started the grid again), each message due a lead after its deadline.
    std::vector<double> deadlines, handedOver;
    // Columns are read by position: 5 is the deadline, 6 the handed-over time, 7 the due time and
    // 10 the verdict, all in milliseconds except the verdict.
    for (size_t i = 1; i < rows.size(); ++i) {
        std::vector<std::string> fields;
        std::istringstream row(rows[i]);
        for (std::string field; std::getline(row, field, ',');)
            fields.push_back(field);
        ASSERT_GE(fields.size(), 11u) << rows[i];
        EXPECT_EQ(fields[10], "ok") << rows[i];
        deadlines.push_back(std::stod(fields[5]));
        handedOver.push_back(std::stod(fields[6]));
        // The due time must be the deadline plus the 5 ms lead, to within 1.5 µs.
        EXPECT_NEAR(std::stod(fields[7]) - deadlines.back(), 5.0, 0.0015) << rows[i];
    }
    using Ms = std::chrono::duration<double, std::milli>;
    for (size_t i = 1; i < deadlines.size(); ++i)
        EXPECT_EQ(velorin::test::TickOffItsGrid<Ms>(Ms(deadlines[i - 1]), Ms(deadlines[i]),
                                                    Ms(handedOver[i]), Ms(2.0), Ms(5.0),
                                                    Ms(0.0015)),
                  "")
            << i;
}

// With 1024 frames at 48000 Hz, a period is 21.3 ms and one and a half periods is 32 ms, the
// default lead here. A given lead of 5 ms is under one period and draws the warning, while 22 ms
// is over one period and passes without a word.
TEST_F(CliVerify, TheDefaultLeadIsAtLeastOneAndAHalfPeriodsOfTheServerAndAShorterOneIsTold) {
    const char* shortLead = "velorin-cli: --lead 5 ms is less than one period of the server "
                            "(21.3 ms): messages may go out a period late\n";
    const struct {
        std::optional<mm::ServerTiming> timing;
        Strings options;
        const char* lead; // the header's lead_ms
        const char* err;
    } cases[] = {
        {mm::ServerTiming{48000, 1024}, {"--delay", "1"}, "32", ""},
        {mm::ServerTiming{48000, 1024}, {"--delay", "1", "--lead", "5"}, "5", shortLead},
        {mm::ServerTiming{48000, 1024}, {"--delay", "1", "--lead", "22"}, "22", ""},
        {mm::ServerTiming{48000, 64}, {"--delay", "10"}, "10", ""},
        {std::nullopt, {"--delay", "50"}, "20", ""},
    };
    velorin::test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        fake->ClearRecords();
        // nullopt stands for a server whose timing the fake does not report. Each case sets its
        // own timing, since the fake is shared across cases.
        fake->SetServerTiming(c.timing);
        const std::string report = dir.path() + "/lead.json";
        Strings args = {"--data2", "0-1", "--timeout", "1000", "--report", report};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CliRan r = verified(args);
        EXPECT_EQ(r.code, 0) << r.err;
        // The error stream must match exactly, so an empty expectation also rules out the warning.
        EXPECT_EQ(r.err, c.err);
        EXPECT_NE(readFile(report).find(std::string("\"lead_ms\": \"") + c.lead + "\""),
                  std::string::npos)
            << readFile(report);
    }
}

// The report is written only after the sweep. Removing its folder during the run makes the write
// fail after every message has been verified, and the summary is still printed before the failure
// is reported.
TEST_F(CliVerify, AReportThatCannotBeWrittenIsExit3AfterTheSummary) {
    velorin::test::TempDir dir;
    // The folder is there as the sweep starts, and gone once the first message is back.
    const std::string folder = dir.path() + "/going";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string path = folder + "/r.csv";
    FakeRelay relay(*fake, 0, {});
    // The loop polls every 2 ms for up to 5000 rounds, about 10 s, so a run that delivers nothing
    // does not hang the test. rmdir removes only an empty folder, so the report must not have been
    // created yet.
    std::thread remove([&] {
        for (int i = 0; i < 5000 && relay.Delivered() < 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        rmdir(folder.c_str());
    });
    const CliRan r =
        RunCliCaught({"sweep", "--output", "synth", "--verify", "loop", "--quiet", "--data2", "0-9",
                      "--delay", "20", "--timeout", "1000", "--report", path});
    // The thread is joined before any check, so the folder has been removed by the time the result
    // is read, whatever the timing.
    remove.join();
    EXPECT_EQ(r.code, 3);
    // All ten messages came back, so the counts are clean, and only the report's write decides the
    // exit code of 3.
    EXPECT_EQ(summaryCounts(r.out), (Counts{.sent = 10, .ok = 10})) << r.out;
    EXPECT_EQ(r.err.rfind("velorin-cli: Unable to write the report " + path, 0), 0u) << r.err;
    // Exactly one line on the error stream: the report failure, with nothing else reported.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// A FIFO, a link to a FIFO, a folder and a link that points to itself must all be refused before
// anything is sent. Writing to a FIFO could block the run, and the others cannot hold a file.
TEST_F(CliVerify, AReportGoesOnlyIntoARegularFileAnythingElseIsRefusedBeforeTheSweep) {
    velorin::test::TempDir dir;
    const std::string fifo = dir.path() + "/fifo.csv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir.path() + "/folder.json";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string toFifo = dir.path() + "/to-fifo.csv";
    ASSERT_EQ(symlink(fifo.c_str(), toFifo.c_str()), 0);
    const std::string loop = dir.path() + "/loop.csv";
    // loop.csv is made a link to its own path, so resolving it never reaches a file.
    ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
    const struct {
        std::string path;
        const char* why;
    } refused[] = {
        {fifo, "it is a FIFO, not a regular file"},
        {toFifo, "it is a FIFO, not a regular file"},
        {folder, "it is a folder, not a regular file"},
        {loop, "a loop of symbolic links"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        const CliRan r = RunCliCaught({"sweep", "--output", "synth", "--verify", "loop", "--quiet",
                                       "--data2", "0-2", "--delay", "1", "--report", c.path});
        // The refusal is exit code 3, the same as a write failure after the sweep, but with empty
        // output and no device opened.
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(r.err, "velorin-cli: Unable to write the report " + c.path + ": " + c.why + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(fake->SentBytes().empty());
        EXPECT_EQ(fake->OpenOutputs(), 0);
        EXPECT_EQ(fake->OpenInputs(), 0);
    }
    // The refusals must leave every path as it was: the FIFO is still a FIFO, and the link to it
    // has not been followed and replaced.
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(lstat(toFifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // A link to a regular file writes that file and stays a link.
    const std::string real = dir.write("real.csv", "old");
    const std::string toReal = dir.path() + "/to-real.csv";
    ASSERT_EQ(symlink(real.c_str(), toReal.c_str()), 0);
    const CliRan r =
        verified({"--data2", "0-2", "--delay", "1", "--timeout", "1000", "--report", toReal});
    EXPECT_EQ(r.code, 0) << r.err;
    // The target's content now begins with the CSV header, so the write went through the link into
    // the regular file.
    EXPECT_EQ(readFile(real).rfind("index,channel,", 0), 0u) << readFile(real);
    // lstat does not follow the link, so S_ISLNK shows the link itself was not replaced by a file.
    ASSERT_EQ(lstat(toReal.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

namespace {
// What a command said and did when run in a child for which `folder` may not be written: a
// read-only file system mounted on it in a mount namespace of the child's own where the
// child may mount one, else the folder made 0555 and the child the unprivileged user (and
// its first line says so). Then its exit code, output, error stream, and the messages sent
// and devices open, a line each.
std::string RunWhereTheFolderIsReadOnly(const Strings& args, const std::string& folder,
                                        const FakeDriver& fake) {
    // RunInChild runs the lambda in a child process and returns the string it produces. The
    // unshare, the mounts and the dropped user affect only that child, and the test process keeps
    // its own mounts and identity.
    return RunInChild([&]() -> std::string {
        std::string how;
        // Making "/" recursively private comes before the tmpfs mount, so the read-only mount does
        // not spread back to the parent's mounts. If any of the three calls fails, the path below
        // is taken, and errno still holds that call's error for the message.
        if (::unshare(CLONE_NEWNS) == 0 &&
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::mount("none", folder.c_str(), "tmpfs", MS_RDONLY, nullptr) == 0) {
            how = "a read-only file system\n";
        } else {
            how = std::string("no read-only file system (") + std::strerror(errno) +
                  "): a folder the unprivileged user may not write\n";
            ::chmod(folder.c_str(), 0555);
            if (::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                 ::setresuid(65534, 65534, 65534) != 0))
                return "(could not drop to uid 65534)";
        }
        const CliRan r = RunCliCaught(args);
        // The result is the reason line, then the exit code, then the output and error streams
        // each closed by "|", and then the counts of sent messages and open devices from the
        // shared fake.
        return how + std::to_string(r.code) + "\n" + r.out + "|" + r.err + "|" +
               std::to_string(fake.SentBytes().size()) + " sent, " +
               std::to_string(fake.OpenOutputs() + fake.OpenInputs()) + " open";
    });
}
} // namespace

TEST_F(CliVerify, AReportThatCouldNotBeWrittenIsRefusedBeforeAnythingIsSentWithNoFileLeft) {
    velorin::test::TempDir dir;
    // Mode 0755 lets the unprivileged user of the fallback path pass through the temporary folder
    // to reach the read-only one.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0); // the unprivileged user may enter it
    const std::string syx = dir.write("one.syx", std::string("\xF0\x7D\x01\xF7"));
    // sweep, send and probe all take --report, and each must check the report's place before it
    // opens anything.
    const auto commands = [&](const std::string& report) {
        return std::vector<Strings>{
            {"sweep", "--output", "synth", "--verify", "loop", "--quiet", "--data2", "0-2",
             "--delay", "1", "--report", report},
            {"send", syx, "--output", "synth", "--verify", "loop", "--report", report},
            {"probe", "--output", "synth", "--input", "loop", "--report", report},
        };
    };
    // The parent folder "none" does not exist, and the error names that folder rather than the
    // file.
    const std::string missing = dir.path() + "/none/r.json";
    for (const Strings& args : commands(missing)) {
        SCOPED_TRACE(args[0]);
        const CliRan r = RunCliCaught(args);
        EXPECT_EQ(r.code, 3);
        EXPECT_EQ(r.err, "velorin-cli: Unable to write the report " + missing + ": its folder " +
                             dir.path() + "/none does not exist\n");
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(fake->SentBytes().empty());
        EXPECT_EQ(fake->OpenOutputs() + fake->OpenInputs(), 0);
    }
    const std::string folder = dir.path() + "/read-only";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string report = folder + "/r.json";
    for (const Strings& args : commands(report)) {
        SCOPED_TRACE(args[0]);
        // Each command runs in its own child, so the mount or user change made for it ends with
        // that child.
        const std::string ran = RunWhereTheFolderIsReadOnly(args, folder, *fake);
        const bool mounted = ran.rfind("a read-only file system\n", 0) == 0;
        // When the fallback was used, its first line, with the reason the mount failed, is printed
        // so the log shows which path was taken.
        if (!mounted) std::cout << ran.substr(0, ran.find('\n')) << "\n";
        // The reason line is cut off before the comparison. The rest must be exit code 3, empty
        // output, a single error line whose cause depends on the path taken, and nothing sent or
        // open.
        EXPECT_EQ(ran.substr(ran.find('\n') + 1),
                  "3\n|velorin-cli: Unable to write the report " + report + ": " +
                      (mounted ? "Read-only file system" : "Permission denied") +
                      "\n|0 sent, 0 open")
            << ran;
        // No partial or empty report may be left in the folder by any of the commands.
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
}

TEST_F(CliVerify, ASignalEndsTheSweepButWhatWasSentIsWaitedForAndTheReportIsMarkedIncomplete) {
    velorin::test::TempDir dir;
    const std::string path = dir.path() + "/r.json";
    // 128 notes 10 ms apart; the third never comes back. The signal comes after the fifth
    // has: the sweep stops after the message in flight, every message sent is still waited
    // for up to its timeout (the third then missing), and none never sent is counted.
    Strings args = {"sweep", "--output", "synth", "--verify",  "loop", "--quiet",  "--data2",
                    "0-127", "--delay",  "10",    "--timeout", "300",  "--report", path};
    // The third message is never handed back, so it must end as missing once its 300 ms timeout
    // passes, even after the signal.
    FakeRelay relay(*fake, 0, {Kind::Drop, 2});
    std::thread interrupt([&] {
        // Four deliveries with the third dropped means the 1st, 2nd, 4th and 5th are back. The
        // signal therefore comes after the fifth has returned, which is why at least 5 sent are
        // expected.
        for (int i = 0; i < 5000 && relay.Delivered() < 4; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The signal goes to this same process, where the command runs inside RunCliCaught, so the
        // command's own handling of SIGINT is what ends the sweep.
        kill(getpid(), SIGINT);
    });
    const CliRan r = RunCliCaught(args);
    interrupt.join();
    // 130 is 128 plus SIGINT's number, 2.
    EXPECT_EQ(r.code, 130);
    const Counts counts = summaryCounts(r.out);
    EXPECT_GE(counts.sent, 5u) << r.out;
    EXPECT_LT(counts.sent, 128u) << r.out;
    // However many were sent, all but the dropped one must be ok. Messages never sent are not
    // counted, so nothing else shows up as missing.
    EXPECT_EQ(counts, (Counts{.sent = counts.sent, .ok = counts.sent - 1, .missing = 1})) << r.out;
    // The summary's first line tells that the run was incomplete and why, before the counts.
    EXPECT_EQ(r.out.rfind("incomplete     ended by SIGINT\n", 0), 0u) << r.out;
    const std::string json = readFile(path);
    // The JSON report's counts must agree with the printed summary, field by field.
    EXPECT_EQ(reportCounts(json), counts) << json;
    EXPECT_NE(json.find("\"complete\": false,\n  \"ended_by\": \"SIGINT\""), std::string::npos)
        << json;
    EXPECT_EQ(fake->OpenInputs(), 0);
}

TEST_F(CliVerify, ADeviceErrorEndsTheSweepWithExit3AndTheAccountOfWhatWasSentIsStillTold) {
    velorin::test::TempDir dir;
    const std::string path = dir.path() + "/r.json";
    // The sixth send fails as a server that stopped answering does.
    fake->FailSend(MIDIERR_NOTRESPONDING, 5);
    const CliRan r =
        verified({"--data2", "0-9", "--delay", "1", "--timeout", "1000", "--report", path});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(summaryCounts(r.out), (Counts{.sent = 5, .ok = 5})) << r.out;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // The error text is taken from the one error line, after the first ": " and without the
    // trailing newline. For example, "velorin-cli: X\n" yields "X", which the summary and the
    // report must quote word for word.
    const std::string error =
        r.err.substr(r.err.find(": ") + 2, r.err.size() - r.err.find(": ") - 3);
    EXPECT_EQ(r.out.rfind("incomplete     ended by " + error + "\n", 0), 0u) << r.out;
    const std::string json = readFile(path);
    EXPECT_EQ(reportCounts(json), (Counts{.sent = 5, .ok = 5})) << json;
    EXPECT_NE(json.find("\"complete\": false,\n  \"ended_by\": \"" + error + "\""),
              std::string::npos)
        << json << "\n"
        << error;
    // The CSV report's last line tells it as well.
    fake->ClearRecords();
    fake->FailSend(MIDIERR_NOTRESPONDING, 5);
    const std::string csv = dir.path() + "/r.csv";
    const CliRan c =
        verified({"--data2", "0-9", "--delay", "1", "--timeout", "1000", "--report", csv});
    EXPECT_EQ(c.code, 3);
    const std::string text = readFile(csv);
    ASSERT_GE(text.size(), 2u);
    // text.size() - 2 skips the final newline, so the rfind finds the newline that starts the last
    // line.
    EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1),
              "# incomplete, ended by " + error + "\n")
        << text;
}

TEST_F(CliVerify, ASweepThatRanToItsEndIsMarkedCompleteInItsReport) {
    velorin::test::TempDir dir;
    const std::string path = dir.path() + "/r.json";
    const CliRan r =
        verified({"--data2", "0-2", "--delay", "1", "--timeout", "1000", "--report", path});
    // A complete run prints no "incomplete" line, and its report has "ended_by" set to null.
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.find("incomplete"), std::string::npos) << r.out;
    EXPECT_NE(readFile(path).find("\"complete\": true,\n  \"ended_by\": null"), std::string::npos);
}

// Exit code 4 means every problem falls within a host event. Exit code 1 means at least one
// problem lies outside any host event, and the "unexplained" line counts such problems.
TEST_F(CliVerify, EachProblemIsWeighedAgainstTheHostsEventsAndTheExitCodeTellsTheOutcome) {
    // 40 notes 25 ms apart, a timeout of 500 ms. Once 28 have come back (about 700 ms in),
    // the host has a stall of 100 ms and an xrun: they overlap the time of every message
    // handed over before they end and not yet past its timeout (the 9th on), and of none
    // before (the 3rd's ends about 575 ms in).
    const struct {
        const char* name;
        RelayFault fault;
        bool failInput;
        int code;
        Counts counts;
        const char* unexplained;
        const char* problem; // a line of the summary
    } cases[] = {
        {"faithful", {}, false, 0, {.sent = 40, .ok = 40}, "0", nullptr},
        {"the 31st dropped, in the stall's reach",
         {Kind::Drop, 30},
         false,
         4,
         {.sent = 40, .ok = 39, .missing = 1},
         "0",
         "  missing #30: channel 1, data1 60, data2 30; expected 90 3C 1E; received nothing "
         "[host: stall]"},
        {"the 3rd dropped, away from the stall",
         {Kind::Drop, 2},
         false,
         1,
         {.sent = 40, .ok = 39, .missing = 1},
         "1",
         "  missing #2: channel 1, data1 60, data2 2; expected 90 3C 02; received nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake->ClearRecords();
        velorin::test::TempDir dir;
        const std::string path = dir.path() + "/r.json";
        Strings args = {"sweep", "--output", "synth",    "--verify",
                        "loop",  "--quiet",  "--report", path};
        args.insert(args.end(), kSlow.begin(), kSlow.end());
        FakeRelay relay(*fake, 0, c.fault);
        std::thread host([&] {
            // The host events are recorded once 28 messages are back, so they fall on the time of
            // later messages: the 31st is in reach, and the 3rd, long past its timeout, is not.
            for (int i = 0; i < 5000 && relay.Delivered() < 28; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const auto now = FakeDriver::Clock::now();
            // A 100 ms stall now, an xrun 10 ms later and a loss of 2 events 20 ms later. The host
            // line in the summary, the error line about lost events and the report's host object
            // must all count them.
            fake->AddHostEvent(mm::HostEventKind::Stall, now, std::chrono::milliseconds(100));
            fake->AddHostEvent(mm::HostEventKind::Xrun, now + std::chrono::milliseconds(10), {});
            fake->AddHostEvent(mm::HostEventKind::Lost, now + std::chrono::milliseconds(20), {}, 2);
        });
        const CliRan r = RunCliCaught(args);
        host.join();
        EXPECT_EQ(r.code, c.code) << r.out;
        EXPECT_EQ(summaryCounts(r.out), c.counts) << r.out;
        // The host events are reported in every case, even the faithful one with exit code 0.
        EXPECT_NE(r.out.find("host           1 xruns, 1 stalls, longest stall 100.000 ms, 2 "
                             "events lost\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.err.find("velorin-cli: the host lost MIDI events during the sweep (2 in "
                             "all)\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.out.find(std::string("unexplained    ") + c.unexplained + "\n"),
                  std::string::npos)
            << r.out;
        if (c.problem) {
            EXPECT_NE(r.out.find(std::string(c.problem) + "\n"), std::string::npos) << r.out;
        }
        const std::string json = readFile(path);
        EXPECT_NE(json.find("\"host\": {\"xruns\": 1, \"stalls\": 1, \"longest_stall_ms\": "
                            "100.000, \"lost_events\": 2}"),
                  std::string::npos)
            << json;
    }
}

// Failing the input in mid-sweep must stop the sweep as a device error, report the input's error
// once, and mark the report incomplete.
TEST_F(CliVerify, AnInputThatFailsEndsTheSweepWithExit3AndItsAccountMarkedIncomplete) {
    velorin::test::TempDir dir;
    const std::string path = dir.path() + "/r.json";
    Strings args = {"sweep", "--output", "synth", "--verify", "loop", "--quiet", "--report", path};
    args.insert(args.end(), kSlow.begin(), kSlow.end());
    FakeRelay relay(*fake, 0);
    std::thread fail([&] {
        // The input fails only after ten messages have come back, so at least ten were sent, and
        // the sweep stops before all forty.
        for (int i = 0; i < 5000 && relay.Delivered() < 10; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // FailInput is expected to return true, meaning the input it fails is open at that point.
        EXPECT_TRUE(fake->FailInput(0));
    });
    const CliRan r = RunCliCaught(args);
    fail.join();
    EXPECT_EQ(r.code, 3) << r.out << r.err;
    const Counts counts = summaryCounts(r.out);
    EXPECT_GE(counts.sent, 10u) << r.out;
    EXPECT_LT(counts.sent, 40u) << r.out;
    // ErrorText(MIDIERR_NOTRESPONDING) is the text the error line must contain for a failed input.
    const std::string error = ErrorText(MIDIERR_NOTRESPONDING);
    // Told once, as the input reported it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(error), std::string::npos) << r.err;
    EXPECT_NE(readFile(path).find("\"complete\": false,\n  \"ended_by\": \""), std::string::npos);
}

TEST(CliVerifyReport, TheStartTimeIsUtcToTheMillisecondTruncated) {
    using namespace std::chrono;
    const sys_days day = year(2026) / December / 16;
    // The microseconds are truncated, not rounded: 1234 ms plus 999 µs gives seconds 01 and
    // milliseconds 234, not 235.
    EXPECT_EQ(UtcTimeText(day + hours(9) + milliseconds(1234) + microseconds(999)),
              "2026-12-16T09:00:01.234Z");
    // One millisecond before midnight falls on the previous day, at 23:59:59.999.
    EXPECT_EQ(UtcTimeText(day - milliseconds(1)), "2026-12-15T23:59:59.999Z");
}

TEST_F(CliVerify, AnInputsErrorsGoToTheCommandsStreamOnlyWhileItRuns) {
    // The input set outlives a command and its streams: what it reports afterwards goes back
    // to whoever listened before.
    for (const Strings& args : {Strings{"sweep", "--output", "synth", "--verify", "loop", "--quiet",
                                        "--data2", "0-1", "--delay", "1", "--timeout", "1"},
                                Strings{"monitor", "--input", "loop", "--duration", "0.01"}}) {
        SCOPED_TRACE(args[0]);
        std::vector<std::string> before;
        // The handler is set before the command runs, so it is the one the input's errors should
        // go back to once the command ends.
        MidiInput().OnError = [&](const std::string& text) { before.push_back(text); };
        const CliRan r = RunCliCaught(args);
        // With a 1 ms timeout and a 10 ms monitor, neither command should write to its error
        // stream.
        EXPECT_EQ(r.err, "");
        // An error reported after the command has returned must reach the handler installed before
        // it, and not the command's stream, which is gone by then.
        MidiInput().ReportError("after the command");
        EXPECT_EQ(before, Strings{"after the command"});
        // The handler captures the local vector by reference, and the vector ends with this loop
        // pass, so the handler is cleared before that.
        MidiInput().OnError = nullptr;
    }
}
