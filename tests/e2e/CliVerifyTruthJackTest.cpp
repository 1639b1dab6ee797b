// velorin-cli sweep --verify through a real JACK server against ground truth: the sweep goes
// out to a relay that applies a seeded fault plan and logs what it did to each message, and
// every row of the JSON report is judged against that log. Every untouched message is ok,
// every fault three messages or more from another gets its true verdict.
#include "CliOnJackServer.h"
#include "CliProgram.h"
#include "FaultPlan.h"
#include "FaultRelay.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace std::chrono_literals;
using velorin::test::CliResult;
using velorin::test::FaultRelay;
using velorin::test::TempDir;
using namespace velorin::test;
using Strings = std::vector<std::string>;

namespace {

// A sweep that does not end within this is hung.
constexpr auto kWatchdog = 90s;

// Note On on channel 1, notes 0-49, velocities 0-99, the velocity counting fastest.
std::vector<TBytes> NoteOnSweep() {
    std::vector<TBytes> messages;
    for (int note = 0; note < 50; ++note)
        for (int velocity = 0; velocity < 100; ++velocity)
            messages.push_back({0x90, uint8_t(note), uint8_t(velocity)});
    return messages;
}

// The SysEx template F0 7D 10 XX 20 YY, the bytes 06 to 3E, F7 (64 bytes): XX is the data2
// of the combination, counting fastest, YY its data1.
std::string SysExTemplate() {
    std::string text = "F0 7D 10 XX 20 YY";
    char byte[4];
    for (int b = 6; b < 63; ++b) {
        std::snprintf(byte, sizeof byte, " %02X", b);
        text += byte;
    }
    return text + " F7";
}

// The template's sweep over data1 0-4 and data2 0-99.
std::vector<TBytes> SysExSweep() {
    std::vector<TBytes> messages;
    for (int data1 = 0; data1 < 5; ++data1)
        for (int data2 = 0; data2 < 100; ++data2) {
            TBytes m{0xF0, 0x7D, 0x10, uint8_t(data2), 0x20, uint8_t(data1)};
            for (int b = 6; b < 63; ++b)
                m.push_back(uint8_t(b));
            m.push_back(0xF7);
            messages.push_back(m);
        }
    return messages;
}

TBytes BytesOfHex(const QString& hex) {
    TBytes bytes;
    for (const QString& pair : hex.split(' ', Qt::SkipEmptyParts))
        bytes.push_back(uint8_t(pair.toUInt(nullptr, 16)));
    return bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The report's rows as the judge reads them; empty when it is not JSON.
std::vector<TJudgedRow> ReportRows(const std::string& json) {
    std::vector<TJudgedRow> rows;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json));
    for (const QJsonValue& value : doc.object().value("messages").toArray()) {
        const QJsonObject row = value.toObject();
        rows.push_back({row.value("index").toInteger(),
                        RowVerdictOfKey(row.value("verdict").toString().toStdString()),
                        BytesOfHex(row.value("received_bytes").toString()),
                        row.value("cut").toBool(), !row.value("host").isNull()});
    }
    return rows;
}

// The report's account of the host: its xruns and stalls.
std::string HostOf(const std::string& json) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json));
    const QJsonObject host = doc.object().value("summary").toObject().value("host").toObject();
    return QJsonDocument(host).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

class CliVerifyTruthOnJack : public CliOnJackServer {
protected:
    TempDir dir{"velorin-truth"};
};

TEST_F(CliVerifyTruthOnJack, SeededFaultsThroughTheRelayGetTheirTrueVerdicts) {
    const struct {
        const char* what;
        std::vector<TBytes> messages;
        Strings options;
        double intervalMs;
        double rate;
        uint64_t seed;
    } cases[] = {
        {"5,000 Note Ons 1 ms apart, 1 % faults",
         NoteOnSweep(),
         {"--type", "note-on", "--channel", "1", "--data1", "0-49", "--data2", "0-99", "--delay",
          "1"},
         1,
         0.01,
         11},
        {"500 SysEx of 64 bytes 10 ms apart, 5 % faults",
         SysExSweep(),
         {"--sysex", SysExTemplate(), "--data1", "0-4", "--data2", "0-99", "--delay", "10"},
         10,
         0.05,
         12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TFaultPlanSettings settings;
        settings.Seed = c.seed;
        settings.Rate = c.rate;
        settings.IntervalMs = c.intervalMs;
        // A message's frames at the relay and its stamps at the input differ by up to a period
        // (21 ms) each way: no delay ends within three periods of the timeout.
        settings.LateMarginMs = 70;
        const TFaultPlan plan(settings, c.messages);
        FaultRelay relay(plan, "relay");

        const std::string report = dir.path() + "/report.json";
        std::remove(report.c_str());
        Strings args = {VELORIN_CLI, "sweep",   "--output", "relay:in", "--verify",
                        "relay:out", "--quiet", "--report", report};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CliResult result = RunProgram(args, kWatchdog);
        // Not clean: the plan's faults are problems (inconclusive where a host event of a
        // loaded machine overlaps them all).
        EXPECT_TRUE(result.exitCode == 1 || result.exitCode == 4) << result.err << result.out;
        const std::string json = ReadFile(report);
        // What the host lost before the relay is in its log as never come (missing in truth),
        // what it handed over twice as a copy (a duplicate).
        EXPECT_EQ(relay.received() - relay.repeated() + relay.skipped(), plan.size())
            << relay.received() << " received, " << relay.skipped() << " skipped, "
            << relay.repeated() << " repeated; " << HostOf(json);
        EXPECT_EQ(relay.mismatched(), 0u) << "the sweep's order is not the plan's";
        EXPECT_EQ(relay.lost(), 0u);

        const std::vector<TDelivery> deliveries = relay.deliveries();
        const TGroundTruth truth = TruthOf(plan, deliveries);
        const std::vector<TJudgedRow> rows = ReportRows(json);
        ASSERT_GE(rows.size(), plan.size()) << result.err;
        const TJudgement j = Judge(plan, deliveries, truth, rows);
        const std::string told = j.ConfusionText() + j.FiguresText();
        EXPECT_GT(j.Isolated, 0u) << told;
        EXPECT_EQ(j.UntouchedFalse, 0u) << told << HostOf(json);
        EXPECT_EQ(j.IsolatedRight, j.Isolated) << told;
        EXPECT_LE(j.TouchingWrong, j.TouchingInvolved) << told;
    }
}
