// velorin-cli send on the fake driver: a file that is not a sequence of SysEx messages is
// refused with the offset of its first bad byte before any device opens; a good one goes out
// message by message, in pieces with --chunk, and with --verify each message is matched whole
// on the input through a relay.
#include "FakeDriver.h"
#include "FakeRelay.h"
#include "Outcome.h"
#include "RunCli.h"
#include "TempDir.h"
#include "midi/Midi.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>

using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

namespace {
// Copies the bytes one for one into a string, so dumps can be joined and written to files exactly
// as they are.
std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// "F0 7D 01": two upper-case digits a byte, one space between, as the report writes them.
std::string HexOf(const Bytes& bytes) {
    std::string hex;
    for (uint8_t b : bytes) {
        char pair[4];
        // Four chars hold the two hex digits and the terminating null.
        std::snprintf(pair, sizeof pair, "%02X", b);
        // A space goes before every pair except the first.
        hex += (hex.empty() ? "" : " ") + std::string(pair);
    }
    return hex;
}

// Three dumps: 10, 25 and 7 bytes.
const Bytes kDumpA = {0xF0, 0x7D, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xF7};
// In three.syx these three dumps lie at offsets 0 to 9, 10 to 34 and 35 to 41, 42 bytes in all,
// which is the count the send's summary reports.
const Bytes kDumpB = {0xF0, 0x7D, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A,
                      0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0xF7};
const Bytes kDumpC = {0xF0, 0x7D, 0x30, 0x31, 0x32, 0x33, 0xF7};

// Each test runs on one output, Synth A, and one input, Loop In, which the verify runs reach
// through a relay.
class CliSend : public testing::Test {
protected:
    void SetUp() override { fake = InstallFakeDriver({"Synth A"}, {"Loop In"}); }
    void TearDown() override { ReleaseFakeDriver(); }

    std::shared_ptr<FakeDriver> fake;
    velorin::test::TempDir dir{"velorin-send"};
    // Members are initialized in declaration order, and this one comes after dir, so the folder
    // exists when three.syx is written into it.
    const std::string three = dir.write("three.syx", text(kDumpA) + text(kDumpB) + text(kDumpC));
};
} // namespace

// Offsets count from the file's start. In the clock case kDumpC fills 0 to 6, the second message
// starts at 7 and F8 sits at 9. In the no-F7 case the 10 bytes of kDumpA put the open message at
// 10, and the file ends at 13.
TEST_F(CliSend, AFileThatIsNoSequenceOfSysExMessagesIsRefusedWithTheOffsetOfItsFirstBadByte) {
    const struct {
        const char* what;
        std::string bytes;
        const char* error; // after "<path> is not a sequence of SysEx messages (F0 ... F7): "
    } cases[] = {
        {"a data byte first", text({0x7D, 0xF0, 0xF7}),
         "offset 0: 7D where a SysEx message (F0) should start"},
        {"a status byte inside", text({0xF0, 0x7D, 0x01, 0x90, 0x3C, 0xF7}),
         "offset 3: the status byte 90 inside the SysEx message that starts at offset 0"},
        {"a clock byte inside the second", text(kDumpC) + text({0xF0, 0x01, 0xF8, 0xF7}),
         "offset 9: the status byte F8 inside the SysEx message that starts at offset 7"},
        {"no F7", text(kDumpA) + text({0xF0, 0x7D, 0x01}),
         "offset 13: the file ends inside the SysEx message that starts at offset 10: no F7"},
        {"a byte after the last F7", text(kDumpA) + text({0x00}),
         "offset 10: 00 where a SysEx message (F0) should start"},
        {"a stray F7", text({0xF7}), "offset 0: F7 where a SysEx message (F0) should start"},
        {"empty", "", "offset 0: the file is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case rewrites the same bad.syx, so the path in the expected text is the same each
        // time.
        const std::string path = dir.write("bad.syx", c.bytes);
        const CliRan r = RunCliCaught({"send", path, "--output", "synth"});
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "velorin-cli: " + path +
                             " is not a sequence of SysEx messages (F0 ... F7): " + c.error + "\n");
        EXPECT_EQ(fake->CountOf(mm::MmCall::OutOpen), 0);
    }
}

TEST_F(CliSend, AFileThatCannotBeReadOrIsTooLargeIsRefusedWithWhy) {
    // An F0, 1024*1024-1 zero data bytes and an F7 make one well-formed SysEx of 1 MiB plus one
    // byte, so only its size can be what refuses it.
    const std::string large =
        dir.write("large.syx", "\xF0" + std::string(1024 * 1024 - 1, 0) + "\xF7");
    const std::string folder = dir.path() + "/folder.syx";
    // A directory with a .syx name exists as a path but is not a regular file.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {dir.path() + "/none.syx", "cannot read " + dir.path() + "/none.syx: no such file"},
        {folder, "cannot read " + folder + ": not a regular file"},
        {large, "cannot send " + large + ": larger than 1024 KiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const CliRan r = RunCliCaught({"send", c.path, "--output", "synth"});
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, "velorin-cli: " + c.error + "\n");
    }
    // None of the three refusals opened the output.
    EXPECT_EQ(fake->CountOf(mm::MmCall::OutOpen), 0);
}

// With --chunk 8, kDumpA's 10 bytes go as 8 and 2, kDumpB's 25 as 8, 8, 8 and 1, and kDumpC's 7
// whole. With --chunk 10, kDumpB goes as 10, 10 and 5.
TEST_F(CliSend, EachMessageGoesOutWholeOrInPiecesOfTheChunkInOrder) {
    const struct {
        Strings options;
        std::vector<Bytes> sent;
        const char* printed;
        int paceMs = 0;
    } cases[] = {
        {{}, {kDumpA, kDumpB, kDumpC}, "sent 3 messages of 3, 42 bytes\n"},
        {{"--chunk", "8"},
         {{kDumpA.begin(), kDumpA.begin() + 8},
          {kDumpA.begin() + 8, kDumpA.end()},
          {kDumpB.begin(), kDumpB.begin() + 8},
          {kDumpB.begin() + 8, kDumpB.begin() + 16},
          {kDumpB.begin() + 16, kDumpB.begin() + 24},
          {kDumpB.begin() + 24, kDumpB.end()},
          kDumpC},
         "sent 3 messages of 3, 42 bytes\n"},
        // A chunk as long as a message leaves it whole.
        {{"--chunk", "10", "--pace", "1"},
         {kDumpA,
          {kDumpB.begin(), kDumpB.begin() + 10},
          {kDumpB.begin() + 10, kDumpB.begin() + 20},
          {kDumpB.begin() + 20, kDumpB.end()},
          kDumpC},
         "sent 3 messages of 3, 42 bytes\n",
         1},
        {{"--pace", "2"}, {kDumpA, kDumpB, kDumpC}, "sent 3 messages of 3, 42 bytes\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        fake->ClearRecords();
        Strings args = {"send", three, "--output", "synth"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CliRan r = RunCliCaught(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.printed);
        EXPECT_EQ(fake->SentBytes(), c.sent);
        EXPECT_EQ(fake->OpenOutputs(), 0);
        // Paced, each is due at least the pace after the one before has crossed a DIN wire
        // (0.32 ms a byte).
        const auto sent = fake->SentMessages();
        // Unpaced cases skip this loop. With --chunk 10 and --pace 1, the piece after kDumpA's 10
        // bytes must be due at least 1 ms plus 3.2 ms later.
        for (size_t i = 1; c.paceMs > 0 && i < sent.size(); ++i)
            EXPECT_GE(sent[i].due - sent[i - 1].due,
                      std::chrono::milliseconds(c.paceMs) +
                          std::chrono::microseconds(320) * int64_t(sent[i - 1].bytes.size()))
                << "pieces " << i - 1 << " and " << i;
    }
}

// FlipBit with k 2 and offset 3 changes a bit in kDumpB's first piece. Only kDumpB then fails its
// match, and the run ends with exit 1 rather than 0.
TEST_F(CliSend, WithVerifyEachMessageIsMatchedWholeOnTheInputAndTheSummaryTellsTheAccount) {
    const struct {
        const char* what;
        RelayFault fault;
        int code;
        const char* counts; // the summary's count lines of sent, ok, corrupted and missing
    } cases[] = {
        {"faithful", {}, 0, "sent 3 ok 3 corrupted 0 missing 0"},
        // The 3rd piece of 7 is the first of the second dump.
        {"a bit flipped in a piece",
         {.kind = RelayFault::Kind::FlipBit, .k = 2, .offset = 3},
         1,
         "sent 3 ok 2 corrupted 1 missing 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRelay relay(*fake, 0, c.fault);
        const CliRan r =
            RunCliCaught({"send", three, "--output", "synth", "--chunk", "8", "--verify", "loop"});
        // Every piece was passed on to the input, so the counts below come from the matching and
        // not from lost pieces.
        EXPECT_EQ(relay.Undelivered(), 0u);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("sent 3 messages of 3, 42 bytes\n", 0), 0u) << r.out;
        std::string counts;
        // Each count sits on its own line as the name, spaces and a number. The ones found are
        // joined into one line so the case's expected string checks all four at once.
        for (const char* name : {"sent", "ok", "corrupted", "missing"}) {
            std::smatch m;
            if (std::regex_search(r.out, m, std::regex(std::string("\n") + name + " +([0-9]+)\n")))
                counts += std::string(counts.empty() ? "" : " ") + name + " " + m[1].str();
        }
        EXPECT_EQ(counts, c.counts) << r.out;
        // A file's message belongs to no combination: a problem is named by its number alone.
        EXPECT_EQ(r.out.find("channel"), std::string::npos) << r.out;
        if (c.code != 0) {
            // Messages are numbered from 0, as the CSV row for kDumpA shows, so #1 is kDumpB, the
            // corrupted one.
            EXPECT_NE(r.out.find(" #1: expected F0 "), std::string::npos) << r.out;
        }
        EXPECT_EQ(fake->OpenInputs(), 0);
    }
}

// A not-ready answer only delays the send. An out-of-memory answer on the second message stops it,
// with the summary counting kDumpA alone at 10 bytes and the output still closed.
TEST_F(CliSend, AFullQueueIsWaitedForAndAnyOtherRefusalEndsTheSendThereWithExit3) {
    // The second message finds the output's queue full once: it goes when there is room.
    fake->FailSend(MIDIERR_NOTREADY, 1);
    const CliRan full = RunCliCaught({"send", three, "--output", "synth"});
    EXPECT_EQ(full.code, 0) << full.err;
    EXPECT_EQ(full.err, "");
    EXPECT_EQ(fake->SentBytes(), (std::vector<Bytes>{kDumpA, kDumpB, kDumpC}));

    fake->ClearRecords();
    fake->FailSend(MMSYSERR_NOMEM, 1);
    const CliRan refused = RunCliCaught({"send", three, "--output", "synth"});
    EXPECT_EQ(refused.code, 3);
    EXPECT_EQ(refused.out, "sent 1 message of 3, 10 bytes\n");
    EXPECT_EQ(refused.err, "velorin-cli: " + ErrorText(MMSYSERR_NOMEM) + "\n");
    EXPECT_EQ(fake->SentBytes(), std::vector<Bytes>{kDumpA});
    EXPECT_EQ(fake->OpenOutputs(), 0);
}

// 32720 is the largest chunk accepted on JACK; 32721 and more are a usage error, exit 2, told
// before the output opens. Under its own name, the fake accepts a chunk of 65536.
TEST_F(CliSend, AChunkLargerThanAJackEventIsRefusedOnJackBeforeAnythingIsSent) {
    const struct {
        const char* driver;
        const char* chunk;
        int code;
    } cases[] = {
        {"JACK", "32721", 2},
        {"JACK", "65536", 2},
        {"JACK", "32720", 0},
        {"fake", "65536", 0}, // another system carries what it carries
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.driver) + " " + c.chunk);
        // The device sets are released so that the next run lists again under the driver name set
        // just below.
        ReleaseDeviceSets();
        fake->SetName(c.driver);
        fake->ClearRecords();
        const CliRan r = RunCliCaught({"send", three, "--output", "synth", "--chunk", c.chunk});
        EXPECT_EQ(r.code, c.code) << r.err;
        if (c.code == 0) {
            EXPECT_EQ(fake->SentBytes(), (std::vector<Bytes>{kDumpA, kDumpB, kDumpC}));
            continue;
        }
        EXPECT_EQ(r.err, "velorin-cli: --chunk " + std::string(c.chunk) +
                             " is more than the 32720 bytes a JACK MIDI event carries: give "
                             "--chunk 32720 or less\n");
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(fake->SentBytes().empty());
        EXPECT_EQ(fake->OpenOutputs(), 0);
    }
}

TEST_F(CliSend, WithVerifyTheReportIsWrittenAsASweepsWithTheSendsSettings) {
    // There is one run for each report format, told apart by the file's extension.
    for (const char* name : {"r.json", "r.csv"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.path() + "/" + name;
        FakeRelay relay(*fake, 0, {});
        const CliRan r = RunCliCaught({"send", three, "--output", "synth", "--chunk", "8", "--pace",
                                       "1", "--verify", "loop", "--report", path});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::ifstream in(path, std::ios::binary);
        const std::string report(std::istreambuf_iterator<char>(in), {});
        if (std::string(name) == "r.csv") {
            std::vector<std::string> lines;
            std::istringstream rows(report);
            for (std::string line; std::getline(rows, line);)
                lines.push_back(line);
            ASSERT_EQ(lines.size(), 5u) << report;
            // A file's message belongs to no combination, so the four fields before its bytes are
            // empty in kDumpA's row, which is numbered 0.
            EXPECT_EQ(lines[1].rfind("0,,,," + HexOf(kDumpA) + ",", 0), 0u) << lines[1];
            for (size_t i = 1; i <= 3; ++i)
                EXPECT_NE(lines[i].find(",ok,"), std::string::npos) << lines[i];
            EXPECT_EQ(lines[4], "# complete");
            continue;
        }
        // The settings record the send's own options, with pace and chunk as strings, and the
        // input by its device name, Loop In, rather than the verify argument loop.
        EXPECT_NE(report.find("\"settings\": {\"file\": \"" + three +
                              "\", \"output\": \"Synth A\", \"pace_ms\": \"1\", "
                              "\"chunk_bytes\": \"8\", \"input\": \"Loop In\"}"),
                  std::string::npos)
            << report;
        EXPECT_NE(report.find("\"driver\": \"fake\""), std::string::npos) << report;
        EXPECT_NE(report.find("\"complete\": true,\n  \"ended_by\": null"), std::string::npos);
        EXPECT_NE(report.find("\"sent\": 3, \"ok\": 3"), std::string::npos) << report;
        // The rows' times are since the send's start: the first message handed over at once.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(report, m, std::regex("\"handed_over_ms\": ([0-9.]+)")));
        EXPECT_LT(std::stod(m[1]), 1000.0) << report;
    }
}
