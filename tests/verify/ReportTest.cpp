// A verified sweep told: the summary for the terminal, the CSV and JSON reports, and writing
// them to a file.
#include "verify/Report.h"

#include "base/MidiBytes.h"

#include "TempDir.h"
#include "VerifyTestSupport.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace verifytest;

namespace {

// Six controller messages, each a millisecond after it was due, but for: the 2nd with
// controller 6 (corrupted at offset 1), the 4th dropped (missing), an extra program change and
// the 5th twice (duplicate).
TVerifyMatcher MixedSweep() {
    // Default options. The report times further down show messages due 10 ms apart, each arriving
    // 1 ms after it was due.
    TVerifyMatcher matcher({});
    const std::vector<TSent> sent = ControllerSweep(6);
    ExpectAll(matcher, sent);
    std::vector<TArrival> arrivals = Faithful(sent);
    // Changes byte 1, the controller number, from 07 to 06. The matcher therefore reports this
    // message as corrupted with a single differing offset of 1.
    arrivals[1].Bytes[1] = 0x06;
    // A program change that matches nothing sent, received at 35 ms. In the reports it reads
    // 40.000 because the header's start is 5 ms before the first due time.
    arrivals.push_back({{0xC0, 0x01}, 35});
    // A second copy of message 4, arriving at 45 ms, after the faithful copy at 41 ms.
    arrivals.push_back({sent[4].Bytes, 45});
    // The erase comes after the edit at index 1 and after both push_backs. The edit still hits the
    // second message, and the appended extra and duplicate stay in the vector. Only the fourth
    // message is dropped.
    arrivals.erase(arrivals.begin() + 3);
    Feed(matcher, arrivals);
    return matcher;
}

// Report times are measured from Start, 5 ms before the first message was due. That is why every
// due_ms in the CSV and JSON reads 5 more than the arrival times given here.
TReportHeader Header() {
    TReportHeader h;
    h.ProgramVersion = "0.9.0";
    h.Driver = "jack";
    h.SampleRate = 48000;
    h.Period = 64;
    // The quote and backslash in the output name test escaping. The JSON test reads the value back
    // unchanged.
    h.Settings = {{"output", "synth \"A\"\\in"}, {"type", "cc"}, {"delay_ms", "10"}};
    h.StartTime = "2026-12-16T09:00:00.000Z";
    h.Start = At(-5);
    h.GridRestarts = 2;
    // 12,500 µs, which the JSON header reports as grid_lost_ms 12.5.
    h.GridLost = std::chrono::microseconds(12500);
    return h;
}

// std::getline drops the final newline, so text that ends in "\n" gives no empty last line. The
// line counts checked below rely on this.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A plain comma split with no quoting. Empty fields are kept, including a trailing one: a line
// with 15 commas yields 16 fields, even when the last column is empty.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    for (char c : line) {
        if (c == ',') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    fields.push_back(field);
    return fields;
}

// A parse failure is recorded as a test failure rather than aborting. The empty object then
// returned makes the following checks fail instead of crashing.
QJsonObject ParseJson(const std::string& text) {
    QJsonParseError error;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(text.data(), qsizetype(text.size())), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_TRUE(doc.isObject());
    return doc.object();
}

// Read in binary so the comparison with the generated report is byte for byte.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// The five latency figures are the four ok messages and the corrupted one. The duplicate's second
// arrival and the extra are not among them.
TEST(VerifyReport, TheSummaryGivesEachCountTheLatencyAndEachProblemWithItsCombination) {
    const TVerifyMatcher matcher = MixedSweep();
    // Matched: four of 1.000 ms and the corrupted one.
    EXPECT_EQ(SummaryText(matcher), "sent           6\n"
                                    "ok             4\n"
                                    "late           0\n"
                                    "out of order   0\n"
                                    "duplicate      1\n"
                                    "corrupted      1\n"
                                    "extra          1\n"
                                    "missing        1\n"
                                    "normalised     0\n"
                                    "host           0 xruns, 0 stalls, longest stall 0.000 ms, "
                                    "0 events lost\n"
                                    "unexplained    4\n"
                                    "latency (ms)   min 1.000, median 1.000, p99 1.000, max "
                                    "1.000 (5 messages)\n"
                                    "wall (ms)      min 1.000, median 1.000, p99 1.000, max "
                                    "1.000 (5 messages)\n"
                                    "problems       4:\n"
                                    "  corrupted #1: channel 1, data1 7, data2 1; expected B0 07 "
                                    "01; received B0 06 01; differs at 1\n"
                                    "  missing #3: channel 1, data1 7, data2 3; expected B0 07 "
                                    "03; received nothing\n"
                                    "  extra: nothing like it was sent; received C0 01\n"
                                    "  duplicate #4: channel 1, data1 7, data2 4; expected B0 07 "
                                    "04; received B0 07 04\n");
}

TEST(VerifyReport, TheSummaryListsTheFirstProblemsOnlyAndSaysWhatIsPending) {
    TVerifyMatcher matcher({});
    ExpectAll(matcher, ControllerSweep(30));
    // The first six messages, due 0 to 50 ms, have passed their timeout by 260 ms. Messages due
    // from 60 ms on have not, so they stay pending.
    matcher.Poll(At(260)); // the first six timed out, the rest pending
    // The limit of 4 caps the listed problems, not the count.
    const std::vector<std::string> lines = Lines(SummaryText(matcher, 4));
    // Nineteen lines: the nine counts, a pending line (absent from the mixed sweep's summary,
    // which had nothing pending), host, unexplained, the two latency lines, the problems heading
    // and four problems.
    ASSERT_EQ(lines.size(), 19u);
    EXPECT_EQ(lines[7], "missing        6");
    EXPECT_EQ(lines[9], "pending        24");
    EXPECT_EQ(lines[12], "latency (ms)   none: nothing matched");
    EXPECT_EQ(lines[13], "wall (ms)      none: nothing matched");
    EXPECT_EQ(lines[14], "problems       6, the first 4:");
    // rfind with position 0 is a starts-with test.
    EXPECT_EQ(lines[15].rfind("  missing #0: channel 1, data1 7, data2 0;", 0), 0u) << lines[15];
    EXPECT_EQ(lines[18].rfind("  missing #3:", 0), 0u) << lines[18];

    TVerifyMatcher clean({});
    ExpectAll(clean, ControllerSweep(1));
    // One arrival 2.5 ms after its due time of 0. The latency line is the third from last because
    // the wall line and "problems none" follow it.
    clean.Arrive({0xB0, 0x07, 0x00}, false, At(2.5));
    const std::vector<std::string> one = Lines(SummaryText(clean));
    EXPECT_EQ(one.back(), "problems       none");
    // One message is one message.
    EXPECT_EQ(one[one.size() - 3],
              "latency (ms)   min 2.500, median 2.500, p99 2.500, max 2.500 (1 message)");
}

TEST(VerifyReport, TheSummaryShowsTheFirstSixteenBytesOfALongMessageAndTheReportAllOfThem) {
    // A 20,000-byte SysEx whose data bytes from the third on arrive changed, 20 of them.
    std::vector<uint8_t> sent(20000, 0x11);
    sent.front() = 0xF0;
    sent.back() = 0xF7;
    std::vector<uint8_t> received = sent;
    // Bytes at offsets 2 through 21 are overwritten, giving 20 differing offsets.
    std::fill(received.begin() + 2, received.begin() + 22, 0x22);
    TVerifyMatcher matcher({});
    ExpectAll(matcher, {{sent, 0, 0, 0}});
    Feed(matcher, {{received, 1}});
    const std::vector<std::string> lines = Lines(SummaryText(matcher));
    ASSERT_FALSE(lines.empty());
    // Sixteen hex bytes joined by single spaces. This is the most the summary shows before the
    // ellipsis and the total length.
    const std::string sixteen = "F0 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11";
    EXPECT_EQ(lines.back(),
              "  corrupted #0: channel 1, data1 0, data2 0; expected " + sixteen +
                  " \u2026 (20000 bytes); received F0 11 22 22 22 22 22 22 22 22 22 22 "
                  "22 22 22 22 \u2026 (20000 bytes); differs at 2, 3, 4, 5, 6, 7, 8, "
                  "9, 10, 11, 12, 13, 14, 15, 16, 17, \u2026 (20 offsets)");
    // Sixteen bytes are shown whole.
    TVerifyMatcher shortOne({});
    // Fifteen bytes plus F7 make exactly sixteen, which the summary shows with no ellipsis. The
    // first fifteen bytes of the sixteen-byte string are 15 × 3 − 1 = 44 characters, hence
    // substr(0, 44).
    std::vector<uint8_t> exact(sent.begin(), sent.begin() + 15);
    exact.push_back(0xF7);
    ExpectAll(shortOne, {{exact, 0, 0, 0}});
    // Nothing arrives, so the one expected message is reported missing.
    Feed(shortOne, {});
    EXPECT_EQ(Lines(SummaryText(shortOne)).back(),
              "  missing #0: channel 1, data1 0, data2 0; expected " + sixteen.substr(0, 44) +
                  " F7; received nothing");
    // Unlike the summary, the CSV holds the full hex of both the sent and the received 20,000
    // bytes.
    const std::string csv = ReportCsv(Header(), matcher);
    EXPECT_NE(csv.find(HexBytes(sent)), std::string::npos);
    EXPECT_NE(csv.find(HexBytes(received)), std::string::npos);
}

TEST(VerifyReport, CsvHasAHeaderAndOneRowPerMessageInTheColumnsGiven) {
    const TVerifyMatcher matcher = MixedSweep();
    // One header line, one line per row, and a trailing line that marks whether the sweep
    // completed.
    std::vector<std::string> lines = Lines(ReportCsv(Header(), matcher));
    ASSERT_EQ(lines.size(), 2 + matcher.Rows().size());
    // Its last line marks it whole, and tells a sweep that ran to its end from one cut short.
    EXPECT_EQ(lines.back(), "# complete");
    // A sweep ended early changes only the trailing line. Every line above it is identical.
    const std::vector<std::string> early = Lines(ReportCsv(Header(), matcher, {false, "SIGPIPE"}));
    EXPECT_EQ(early.back(), "# incomplete, ended by SIGPIPE");
    EXPECT_EQ(std::vector<std::string>(early.begin(), early.end() - 1),
              std::vector<std::string>(lines.begin(), lines.end() - 1));
    // The trailer is dropped so the field count check covers only the header and the rows.
    lines.pop_back();
    EXPECT_EQ(lines[0], "index,channel,data1,data2,bytes,deadline_ms,handed_over_ms,due_ms,"
                        "received_ms,latency_ms,verdict,received_bytes,differing_offsets,cut,"
                        "wall_latency_ms,host");
    // Every line must have 16 fields, including the extra's row where most columns are empty.
    for (const std::string& line : lines)
        EXPECT_EQ(Fields(line).size(), 16u) << line;
    // Times since the header's start, 5 ms before the first message was due.
    const struct {
        size_t line;
        std::string text;
    } rows[] = {
        {1, "0,1,7,0,B0 07 00,0.000,0.000,5.000,6.000,1.000,ok,B0 07 00,,false,1.000,"},
        {2, "1,1,7,1,B0 07 01,10.000,10.000,15.000,16.000,1.000,corrupted,B0 06 01,1,false,"
            "1.000,"},
        {4, "3,1,7,3,B0 07 03,30.000,30.000,35.000,,,missing,,,false,,"},
        {7, "-1,,,,,,,,40.000,,extra,C0 01,,false,,"},
        {8, "4,1,7,4,B0 07 04,40.000,40.000,45.000,50.000,,duplicate,B0 07 04,,false,,"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(lines[r.line], r.text);
}

TEST(VerifyReport, JsonHoldsTheHeaderTheSummaryScriptsReadAndEveryRow) {
    const TVerifyMatcher matcher = MixedSweep();
    const QJsonObject json = ParseJson(ReportJson(Header(), matcher));
    // QJsonObject::keys returns keys in sorted order, so comparing with a sorted list checks the
    // exact set of top-level keys.
    EXPECT_EQ(json.keys(), (QStringList{"complete", "ended_by", "header", "messages", "summary"}));
    EXPECT_TRUE(json["complete"].toBool());
    EXPECT_TRUE(json["ended_by"].isNull());

    const QJsonObject header = json["header"].toObject();
    EXPECT_EQ(header["program_version"].toString(), "0.9.0");
    EXPECT_EQ(header["driver"].toString(), "jack");
    EXPECT_EQ(header["sample_rate"].toInt(), 48000);
    EXPECT_EQ(header["period"].toInt(), 64);
    EXPECT_EQ(header["start_time"].toString(), "2026-12-16T09:00:00.000Z");
    // The default of -1 separates a missing or non-numeric value from a real 0.
    EXPECT_EQ(header["grid_restarts"].toInt(-1), 2);
    EXPECT_DOUBLE_EQ(header["grid_lost_ms"].toDouble(), 12.5);
    EXPECT_EQ(header["settings"].toObject()["output"].toString(), "synth \"A\"\\in");
    EXPECT_EQ(header["settings"].toObject()["delay_ms"].toString(), "10");

    const QJsonObject summary = json["summary"].toObject();
    EXPECT_EQ(summary.keys(),
              (QStringList{"corrupted", "duplicate", "extra", "host", "late", "latency_ms",
                           "missing", "normalised", "ok", "out_of_order", "sent", "unexplained",
                           "wall_latency_ms"}));
    EXPECT_EQ(summary["unexplained"].toInt(-1), 4);
    const QJsonObject host = summary["host"].toObject();
    EXPECT_EQ(host.keys(), (QStringList{"longest_stall_ms", "lost_events", "stalls", "xruns"}));
    EXPECT_EQ(host["xruns"].toInt(-1), 0);
    EXPECT_EQ(host["stalls"].toInt(-1), 0);
    const std::pair<const char*, int> counts[] = {
        {"sent", 6},      {"ok", 4},    {"late", 0},    {"out_of_order", 0}, {"duplicate", 1},
        {"corrupted", 1}, {"extra", 1}, {"missing", 1}, {"normalised", 0},
    };
    for (const auto& [key, count] : counts) {
        // The counts must be JSON numbers, not strings holding digits.
        EXPECT_TRUE(summary[key].isDouble()) << key;
        EXPECT_EQ(summary[key].toInt(-1), count) << key;
    }
    const QJsonObject latency = summary["latency_ms"].toObject();
    EXPECT_EQ(latency.keys(), (QStringList{"max", "median", "min", "p99"}));
    const QJsonObject wall = summary["wall_latency_ms"].toObject();
    EXPECT_EQ(wall.keys(), (QStringList{"max", "median", "min", "p99"}));
    for (const char* key : {"min", "median", "p99", "max"}) {
        EXPECT_DOUBLE_EQ(latency[key].toDouble(), 1.0) << key;
        EXPECT_DOUBLE_EQ(wall[key].toDouble(), 1.0) << key;
    }

    const QJsonArray messages = json["messages"].toArray();
    ASSERT_EQ(size_t(messages.size()), matcher.Rows().size());
    // Array positions follow the CSV row order, so position 1 is the corrupted message and
    // position 6 is the extra.
    const QJsonObject corrupted = messages[1].toObject();
    EXPECT_EQ(corrupted["index"].toInt(), 1);
    EXPECT_EQ(corrupted["channel"].toInt(), 1);
    EXPECT_EQ(corrupted["data2"].toInt(), 1);
    EXPECT_EQ(corrupted["bytes"].toString(), "B0 07 01");
    EXPECT_EQ(corrupted["received_bytes"].toString(), "B0 06 01");
    EXPECT_EQ(corrupted["verdict"].toString(), "corrupted");
    EXPECT_DOUBLE_EQ(corrupted["due_ms"].toDouble(), 15.0);
    EXPECT_DOUBLE_EQ(corrupted["latency_ms"].toDouble(), 1.0);
    // Differing offsets are a JSON array of numbers here, whereas the CSV writes them as text.
    EXPECT_EQ(corrupted["differing_offsets"].toArray(), QJsonArray{1});
    EXPECT_DOUBLE_EQ(corrupted["wall_latency_ms"].toDouble(), 1.0);
    EXPECT_TRUE(corrupted["host"].isNull());
    const QJsonObject missing = messages[3].toObject();
    EXPECT_EQ(missing["verdict"].toString(), "missing");
    EXPECT_TRUE(missing["received_ms"].isNull());
    EXPECT_TRUE(missing["latency_ms"].isNull());
    const QJsonObject extra = messages[6].toObject();
    EXPECT_EQ(extra["index"].toInt(), -1);
    EXPECT_TRUE(extra["channel"].isNull());
    EXPECT_TRUE(extra["bytes"].isNull());
}

TEST(VerifyReport, JsonWithNothingMatchedHasNoLatencyFiguresAndNoServerTiming) {
    TVerifyMatcher matcher({});
    // A header left at its defaults, with only the start set. The unset sample rate and period
    // come out as JSON null.
    TReportHeader header;
    header.Start = At(0);
    const QJsonObject json = ParseJson(ReportJson(header, matcher));
    EXPECT_TRUE(json["header"].toObject()["sample_rate"].isNull());
    EXPECT_TRUE(json["header"].toObject()["period"].isNull());
    EXPECT_TRUE(json["messages"].toArray().isEmpty());
    EXPECT_EQ(json["summary"].toObject()["sent"].toInt(-1), 0);
    // With no rows, the latency figures are null rather than zero.
    EXPECT_TRUE(json["summary"].toObject()["latency_ms"].toObject()["p99"].isNull());
    EXPECT_TRUE(json["summary"].toObject()["wall_latency_ms"].toObject()["p99"].isNull());
}

TEST(VerifyReport, WritesTheFormItsNameEndsWithAndNamesTheFileWhenItCannot) {
    velorin::test::TempDir dir;
    const TVerifyMatcher matcher = MixedSweep();
    const TReportHeader header = Header();
    const struct {
        std::string name;
        std::string content;
    } written[] = {
        {"a.csv", ReportCsv(header, matcher)},
        {"b.JSON", ReportJson(header, matcher)},
        {"c.Csv", ReportCsv(header, matcher)},
    };
    for (const auto& w : written) {
        const std::string path = dir.path() + "/" + w.name;
        WriteReport(path, header, matcher);
        EXPECT_EQ(ReadFile(path), w.content) << w.name;
    }
    // An existing report is replaced whole.
    const std::string old = dir.write("old.csv", std::string(100000, 'x'));
    WriteReport(old, header, matcher);
    EXPECT_EQ(ReadFile(old), ReportCsv(header, matcher));

    std::filesystem::create_directory(dir.path() + "/folder.json");
    const struct {
        std::string path;
        std::string error;
    } refused[] = {
        {dir.path() + "/report.txt", "Unable to write the report " + dir.path() +
                                         "/report.txt: its name must end in .csv "
                                         "or .json"},
        {dir.path() + "/none/r.csv",
         "Unable to write the report " + dir.path() + "/none/r.csv: No such file or directory"},
        {dir.path() + "/folder.json",
         "Unable to write the report " + dir.path() + "/folder.json: Is a directory"},
    };
    for (const auto& r : refused) {
        try {
            WriteReport(r.path, header, matcher);
            ADD_FAILURE() << "written: " << r.path;
        } catch (const TReportError& e) {
            EXPECT_EQ(std::string(e.what()), r.error);
        }
    }
    // The refused directory is left in place, and no file is created under the refused name.
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/folder.json"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/report.txt"));
}

// The report is written row by row into the temporary file that replaces it: what lands is
// whole or nothing. A sweep ended early is a whole report marked so; a write that fails part
// way (the file grows past the process's file size limit) names the file and its error,
// leaves the old report as it was and no temporary file beside it.
TEST(VerifyReport, AStreamedReportIsWrittenWholeOrNotAtAll) {
    velorin::test::TempDir dir;
    const TReportHeader header = Header();
    TVerifyMatcher matcher({});
    const std::vector<TSent> sent = ControllerSweep(120);
    ExpectAll(matcher, sent);
    // Only the first 80 of 120 expected messages arrive. The summary later counts the other 40 as
    // missing.
    Feed(matcher, Faithful(std::vector<TSent>(sent.begin(), sent.begin() + 80)));
    // A sweep end that marks the report incomplete. Its reason is copied into ended_by.
    const TSweepEnd failed{false, "The JACK server is not responding"};

    const std::string early = dir.path() + "/early.json";
    WriteReport(early, header, matcher, failed);
    const std::string text = ReadFile(early);
    EXPECT_EQ(text, ReportJson(header, matcher, failed));
    const QJsonObject json = ParseJson(text);
    EXPECT_FALSE(json["complete"].toBool());
    EXPECT_EQ(json["ended_by"].toString().toStdString(), *failed.EndedBy);
    EXPECT_EQ(json["messages"].toArray().size(), 120);
    EXPECT_EQ(json["summary"].toObject()["missing"].toInt(), 40);

    const std::string old = dir.write("old.csv", "the last report\n");
    const std::string oldJson = dir.write("old.json", "{}\n");
    // The original limit is saved so it can be restored before anything is checked.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Past the limit a write fails with EFBIG instead of the signal ending the test.
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // 2,000 bytes is far below a 120-row report, so writing fails part way. The two old files,
    // each under 20 bytes, already fit within the limit.
    small.rlim_cur = 2000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::vector<std::string> errors;
    for (const std::string& path : {old, oldJson}) {
        try {
            WriteReport(path, header, matcher, failed);
        } catch (const TReportError& e) {
            errors.push_back(e.what());
        }
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, handler);
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "Unable to write the report " + old + ": File too large",
                          "Unable to write the report " + oldJson + ": File too large"}));
    // Both old reports keep their previous contents, because a failed write never replaced them.
    EXPECT_EQ(ReadFile(old), "the last report\n");
    EXPECT_EQ(ReadFile(oldJson), "{}\n");
    // Only the three files written on purpose remain. A temporary file left by a failed write
    // would show up in this listing.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"early.json", "old.csv", "old.json"}));
}
