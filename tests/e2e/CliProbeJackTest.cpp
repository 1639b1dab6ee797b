// velorin-cli probe through a real JACK server: the probe's output goes to the tests' relay,
// which copies it back to the probe's input, or through their DIN link. On a faithful relay
// the path adds about a period, carries everything offered and the SysEx limit is the output
// port's own; on the DIN link the probe finds the wire's latency and rate and the link's
// buffer; the JSON object, the JSON report and the HTML page tell the same figures; the exit
// codes.
#include "CliOnJackServer.h"
#include "CliProgram.h"
#include "DinLink.h"
#include "JackRelay.h"
#include "TempDir.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <set>

using namespace std::chrono_literals;
using velorin::test::CliProgram;
using velorin::test::CliResult;
using velorin::test::DinLink;
using velorin::test::DinLinkShape;
using velorin::test::JackRelay;
using velorin::test::RelayFault;
using velorin::test::TempDir;
using Strings = std::vector<std::string>;

namespace {

constexpr auto kWatchdog = 120s;

QJsonObject ObjectOf(const std::string& text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n"
                                                     << text;
    return doc.object();
}

QJsonObject ObjectOfFile(const std::string& path) {
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    return ObjectOf(file.readAll().toStdString());
}

// The value at a dotted path ("latency_ms.median") of the object.
QJsonValue At(const QJsonObject& object, const std::string& path) {
    QJsonValue value = object;
    size_t from = 0;
    for (;;) {
        const size_t dot = path.find('.', from);
        value = value.toObject().value(QString::fromStdString(path.substr(from, dot - from)));
        if (dot == std::string::npos) return value;
        from = dot + 1;
    }
}

double Number(const QJsonObject& object, const std::string& path) {
    const QJsonValue v = At(object, path);
    EXPECT_TRUE(v.isDouble()) << path;
    return v.toDouble();
}

// What a well-formed XHTML page holds: the text of each element with a data-key, the ids of
// its svg elements (SVG's namespace), and the marks inside each of them.
struct TPage {
    bool WellFormed = false;
    std::string Error;
    std::string Namespace; // of the root
    std::map<std::string, std::string> Figures;
    std::map<std::string, int> PlotMarks; // svg id -> rect, circle and polyline elements
};

TPage ReadPage(const std::string& path) {
    TPage page;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return page;
    QXmlStreamReader xml(&file);
    std::string plot;
    int depthInPlot = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (page.Namespace.empty())
                page.Namespace = xml.namespaceUri().toString().toStdString();
            if (!plot.empty()) {
                ++depthInPlot;
                const QString name = xml.name().toString();
                if (name == "rect" || name == "circle" || name == "polyline")
                    ++page.PlotMarks[plot];
            }
            if (xml.name() == QLatin1String("svg") &&
                xml.namespaceUri() == QLatin1String("http://www.w3.org/2000/svg")) {
                plot = xml.attributes().value("id").toString().toStdString();
                page.PlotMarks[plot] += 0;
                depthInPlot = 0;
                continue;
            }
            const QString key = xml.attributes().value("data-key").toString();
            if (!key.isEmpty())
                page.Figures[key.toStdString()] = xml.readElementText().toStdString();
        } else if (xml.isEndElement() && !plot.empty()) {
            if (depthInPlot-- == 0) plot.clear();
        }
    }
    page.WellFormed = !xml.hasError();
    page.Error = xml.errorString().toStdString();
    return page;
}

class CliProbeOnJack : public velorin::test::CliOnJackServer {
protected:
    double periodMs() const { return 1000.0 * server.periodFrames() / 48000; }

    CliResult probe(const std::string& in, const std::string& out, const Strings& options) {
        Strings args = {VELORIN_CLI, "probe", "--output", in, "--input", out};
        args.insert(args.end(), options.begin(), options.end());
        return velorin::test::RunProgram(args, kWatchdog);
    }

    TempDir dir{"velorin-probe"};
};

} // namespace

TEST_F(CliProbeOnJack, AFaithfulRelayAddsAboutAPeriodCarriesAllAndLimitsSysExByThePort) {
    JackRelay relay({}, "relay");
    const std::string report = dir.path() + "/probe.json";
    const CliResult r =
        probe("relay:in", "relay:out",
              {"--json", "--count", "200", "--lossless-run", "300", "--report", report});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_EQ(r.err, "");
    const QJsonObject json = ObjectOf(r.out);
    EXPECT_TRUE(At(json, "complete").toBool());
    EXPECT_TRUE(At(json, "ended_by").isNull());

    // Latency: every message came back within a period (and a frame or so) of its due time by
    // either clock (the wall clock's moment is the process cycle's that took it), the figures
    // in order.
    // Every message arrived; the figures are over those the host (an xrun, a stall) left alone.
    EXPECT_EQ(Number(json, "latency.arrived"), 200);
    const double clear = 200 - Number(json, "latency.host_touched");
    for (const char* key : {"latency_ms", "wall_latency_ms"}) {
        const std::string k = key;
        EXPECT_EQ(Number(json, k + ".count"), clear) << key;
        EXPECT_GE(Number(json, k + ".min"), -0.05) << key;
        EXPECT_LE(Number(json, k + ".median"), periodMs() + 0.2) << key;
        double previous = Number(json, k + ".min");
        for (const char* figure : {"median", "p99", "p999", "max"}) {
            EXPECT_LE(previous, Number(json, k + "." + figure)) << key << " " << figure;
            previous = Number(json, k + "." + figure);
        }
        // The histogram's bins, 0.1 ms wide, count every message once.
        double counted = 0;
        for (const QJsonValue& bin : At(json, k + ".histogram").toArray()) {
            const double start = bin.toArray().at(0).toDouble();
            EXPECT_NEAR(start * 10, std::round(start * 10), 1e-6) << start;
            counted += bin.toArray().at(1).toDouble();
        }
        EXPECT_EQ(counted, clear) << key;
    }
    // Throughput: nothing offered was lost, and the fastest run tried arrived whole.
    EXPECT_EQ(Number(json, "throughput.lost"), 0);
    EXPECT_EQ(Number(json, "throughput.offered_messages_per_second"), 10000);
    EXPECT_EQ(Number(json, "throughput.lossless_messages_per_second"), 10000);
    EXPECT_EQ(Number(json, "throughput.lossless_run"), 300);
    EXPECT_GT(Number(json, "throughput.bytes_per_second"), 3125 * 5);
    EXPECT_NEAR(Number(json, "throughput.bytes_per_second"),
                3 * Number(json, "throughput.messages_per_second"), 0.2);
    // SysEx: the relay carries whatever the output port takes; the port refuses one byte
    // more than the largest that arrived, and the report's sizes say so.
    EXPECT_EQ(At(json, "sysex.limit").toString(), "port");
    const double largest = Number(json, "sysex.largest_intact_bytes");
    EXPECT_GE(largest, 1000);
    EXPECT_EQ(Number(json, "host.xruns") + Number(json, "host.stalls"), 0);

    const QJsonObject full = ObjectOfFile(report);
    std::map<double, std::string> outcomes;
    for (const QJsonValue& size : At(full, "samples.sysex_sizes").toArray())
        outcomes[size.toObject().value("bytes").toDouble()] =
            size.toObject().value("outcome").toString().toStdString();
    EXPECT_EQ(outcomes[largest], "intact");
    EXPECT_EQ(outcomes[largest + 1], "refused");
    // The report is the same object with every sample beside it.
    for (const char* key : {"latency_ms", "wall_latency_ms", "throughput", "sysex", "host"})
        EXPECT_EQ(At(full, key), At(json, key)) << key;
    EXPECT_EQ(At(full, "samples.latency").toArray().size(), 200);
    EXPECT_EQ(At(full, "samples.burst_arrivals_ms").toArray().size(), 4000);
    EXPECT_EQ(At(full, "header.output").toString(), "relay:in");
    EXPECT_EQ(At(full, "header.input").toString(), "relay:out");
}

TEST_F(CliProbeOnJack, OnADinLinkItFindsTheWiresLatencyAndRateAndTheBufferAsLargestSysEx) {
    // 31,250 baud: 3,125 bytes a second, a three-byte message 0.96 ms on the wire.
    constexpr double kBytesPerSecond = 3125;
    constexpr double kThreeBytesMs = 3 * 1000 / kBytesPerSecond;
    for (const size_t buffer : {size_t(256), size_t(1024)}) {
        SCOPED_TRACE("a buffer of " + std::to_string(buffer) + " bytes");
        DinLink link(DinLinkShape{31250, buffer}, "din");
        // A run longer than the larger buffer holds, so that a fast one overflows it.
        const CliResult r =
            probe("din:in", "din:out", {"--json", "--count", "200", "--lossless-run", "1000"});
        ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
        const QJsonObject json = ObjectOf(r.out);
        // The wire's time of three bytes, and what JACK adds: two periods at most.
        const double median = Number(json, "latency_ms.median");
        EXPECT_GE(median, kThreeBytesMs * 0.95);
        EXPECT_LE(median, kThreeBytesMs * 1.05 + 2 * periodMs());
        EXPECT_EQ(Number(json, "latency.arrived"), 200);
        EXPECT_EQ(Number(json, "latency_ms.count"), 200 - Number(json, "latency.host_touched"));
        // The burst saturates the wire: its rate, and what the buffer had no room for lost.
        EXPECT_NEAR(Number(json, "throughput.bytes_per_second"), kBytesPerSecond,
                    kBytesPerSecond * 0.05);
        EXPECT_NEAR(Number(json, "throughput.messages_per_second"), kBytesPerSecond / 3,
                    kBytesPerSecond / 3 * 0.05);
        EXPECT_GT(Number(json, "throughput.lost"), 0);
        // A run at the wire's own pace arrives whole, one much faster does not.
        EXPECT_GE(Number(json, "throughput.lossless_messages_per_second"),
                  kBytesPerSecond / 3 * 0.95);
        EXPECT_LT(Number(json, "throughput.lossless_messages_per_second"), 10000);
        // The largest SysEx is the one that fills the buffer; the path refused the next size.
        EXPECT_EQ(At(json, "sysex.limit").toString(), "path");
        EXPECT_NEAR(Number(json, "sysex.largest_intact_bytes"), double(buffer),
                    double(buffer) * 0.05);
        EXPECT_GT(link.dropped(), 0u);
    }
}

TEST_F(CliProbeOnJack, EachMeasureRunsAloneWhenChosenAndMaxSysExBoundsTheSizes) {
    JackRelay relay({}, "relay");
    const struct {
        Strings options;
        std::set<std::string> measured;
    } cases[] = {
        {{"--latency", "--count", "20"}, {"latency_ms", "wall_latency_ms"}},
        {{"--throughput", "--lossless-run", "50"}, {"throughput"}},
        {{"--sysex", "--max-sysex", "1000"}, {"sysex"}},
    };
    for (const auto& c : cases) {
        Strings options = c.options;
        options.push_back("--json");
        const CliResult r = probe("relay:in", "relay:out", options);
        ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
        const QJsonObject json = ObjectOf(r.out);
        for (const char* key : {"latency_ms", "wall_latency_ms", "throughput", "sysex"})
            EXPECT_EQ(!At(json, key).isNull(), c.measured.count(key) == 1)
                << key << " with " << c.options[0];
        if (c.measured.count("sysex")) {
            // Every size up to the largest asked for arrived: 16, 32, …, 512, then 1000.
            EXPECT_EQ(At(json, "sysex.limit").toString(), "max");
            EXPECT_EQ(Number(json, "sysex.largest_intact_bytes"), 1000);
        }
    }
}

TEST_F(CliProbeOnJack, TheHtmlPageIsWellFormedXhtmlWithThreePlotsAndTheJsonsFigures) {
    JackRelay relay({}, "relay");
    const std::string page = dir.path() + "/probe.html";
    const CliResult r = probe("relay:in", "relay:out",
                              {"--json", "--count", "100", "--lossless-run", "100", "--max-sysex",
                               "4096", "--report", page});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    const QJsonObject json = ObjectOf(r.out);
    const TPage html = ReadPage(page);
    ASSERT_TRUE(html.WellFormed) << html.Error;
    EXPECT_EQ(html.Namespace, "http://www.w3.org/1999/xhtml");
    // Nothing to fetch and nothing to run.
    QFile file(QString::fromStdString(page));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string text = file.readAll().toStdString();
    for (const char* absent : {"<script", "https://", "src=", "href=", "url("})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    // The three plots, each with something drawn in it.
    for (const char* id : {"latency-histogram", "latency-over-run", "burst-arrival-rate"}) {
        ASSERT_EQ(html.PlotMarks.count(id), 1u) << id;
        EXPECT_GT(html.PlotMarks.at(id), 1) << id; // the frame and at least one mark
    }
    // Every figure of the JSON object is on the page, the same.
    int compared = 0;
    for (const char* group :
         {"latency_ms", "wall_latency_ms", "latency", "throughput", "sysex", "host"}) {
        const QJsonObject object = json.value(group).toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.key() == "histogram") continue;
            const std::string key = std::string(group) + "." + it.key().toStdString();
            ASSERT_EQ(html.Figures.count(key), 1u) << key;
            const std::string shown = html.Figures.at(key);
            if (it.value().isString())
                EXPECT_EQ(shown, it.value().toString().toStdString()) << key;
            else if (it.value().isBool())
                EXPECT_EQ(shown, it.value().toBool() ? "yes" : "no") << key;
            else if (it.value().isNull())
                EXPECT_EQ(shown, "not measured") << key;
            else
                EXPECT_EQ(shown.find_first_not_of("-0123456789."), std::string::npos)
                    << key << " " << shown;
            if (it.value().isDouble() && !shown.empty() &&
                shown.find_first_not_of("-0123456789.") == std::string::npos) {
                EXPECT_DOUBLE_EQ(std::stod(shown), it.value().toDouble()) << key;
            }
            ++compared;
        }
    }
    EXPECT_EQ(compared, 2 * 6 + 8 + 17 + 5 + 3);
    EXPECT_EQ(text.find("null"), std::string::npos);
}

TEST_F(CliProbeOnJack, ItExitsTwoOnAUsageErrorThreeOnADeviceErrorAnd130OnCtrlCWithTheFigures) {
    JackRelay relay({}, "relay");
    const CliResult usage =
        velorin::test::RunProgram({VELORIN_CLI, "probe", "--output", "relay:in"});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_EQ(usage.err, "velorin-cli: probe needs --output NAME and --input NAME\n");
    const CliResult missing = probe("relay:in", "no-such-port", {"--json"});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_NE(missing.err.find("no input device is named \"no-such-port\""), std::string::npos)
        << missing.err;

    // Stopped during its latency measure (500 messages, about 5 s): what arrived until then
    // is printed, marked incomplete, with the signal's name.
    CliProgram running(
        {VELORIN_CLI, "probe", "--output", "relay:in", "--input", "relay:out", "--json"});
    ASSERT_TRUE(velorin::test::PollUntil([&] { return relay.received() >= 20; }));
    running.signal(SIGINT);
    const CliResult stopped = running.wait(kWatchdog);
    EXPECT_EQ(stopped.exitCode, 130) << stopped.err;
    const QJsonObject json = ObjectOf(stopped.out);
    EXPECT_FALSE(At(json, "complete").toBool());
    EXPECT_EQ(At(json, "ended_by").toString(), "SIGINT");
    EXPECT_GE(Number(json, "latency_ms.count"), 10);
    EXPECT_LT(Number(json, "latency_ms.count"), 500);
    EXPECT_TRUE(At(json, "throughput").isNull());
    // The relay lost nothing: what was on its way when the signal came is not lost.
    EXPECT_EQ(Number(json, "latency.lost"), 0);
    EXPECT_EQ(Number(json, "latency.arrived") + Number(json, "latency.in_flight"),
              Number(json, "latency.handed_over"));

    // Stopped in its throughput measure, in lines: it states nothing it did not find (no
    // limit nor lossless run it never reached, no figure it has none of).
    CliProgram lines({VELORIN_CLI, "probe", "--output", "relay:in", "--input", "relay:out",
                      "--throughput", "--sysex"});
    const uint64_t before = relay.received();
    ASSERT_TRUE(velorin::test::PollUntil([&] { return relay.received() >= before + 2000; }));
    lines.signal(SIGINT);
    const CliResult text = lines.wait(kWatchdog);
    EXPECT_EQ(text.exitCode, 130) << text.err;
    for (const char* absent : {"null", "limit: max", "no run arrived whole", " lost"})
        EXPECT_EQ(text.out.find(absent), std::string::npos) << absent << "\n" << text.out;
    EXPECT_NE(text.out.find("incomplete: SIGINT"), std::string::npos) << text.out;
}

TEST_F(CliProbeOnJack, AMessageChangedOnTheWayIsThatMessageCorruptedNotAnother) {
    // The relay flips the lowest key bit of the 11th message: once the bytes of the message
    // 128 before it, or of one to come.
    for (const size_t offset : {size_t(1), size_t(2)}) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        JackRelay relay(RelayFault{RelayFault::Kind::FlipBit, 10, offset, 0x01}, "relay");
        const CliResult r =
            probe("relay:in", "relay:out", {"--json", "--latency", "--count", "200"});
        ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
        const QJsonObject json = ObjectOf(r.out);
        EXPECT_EQ(relay.received(), 200u);
        EXPECT_EQ(Number(json, "latency.handed_over"), 200);
        EXPECT_EQ(Number(json, "latency.corrupted"), 1);
        EXPECT_EQ(Number(json, "latency.lost"), 0);
        EXPECT_EQ(Number(json, "latency.arrived"), 199);
        EXPECT_EQ(Number(json, "extra"), 0);
        // No latency of a message taken for another.
        EXPECT_LT(Number(json, "latency_ms.max"), 100);
    }
}

TEST_F(CliProbeOnJack, AServerThatGoesMidProbeExitsThreeWithWhatWasMeasured) {
    auto relay = std::make_unique<JackRelay>(RelayFault{}, "relay");
    CliProgram running({VELORIN_CLI, "probe", "--output", "relay:in", "--input", "relay:out",
                        "--latency", "--count", "2000"});
    ASSERT_TRUE(velorin::test::PollUntil([&] { return relay->received() >= 20; }));
    relay.reset();
    server.stop();
    const CliResult ended = running.wait(kWatchdog);
    EXPECT_EQ(ended.exitCode, 3) << ended.err << ended.out;
    EXPECT_NE(ended.err, "");
    // The lines a person reads, with the messages that came back before the server went.
    EXPECT_NE(ended.out.find("latency: "), std::string::npos) << ended.out;
    EXPECT_NE(ended.out.find("incomplete: "), std::string::npos) << ended.out;
}
