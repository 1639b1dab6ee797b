// The host's part in a verdict: which problems overlap an xrun or a stall of the server, what
// that leaves unexplained and how the sweep ends; lateness and the second latency judged by
// the steady clock, which does not stop with the server.
#include "verify/HostEvents.h"
#include "verify/Matcher.h"
#include "verify/Report.h"

#include "VerifyTestSupport.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <string>

using namespace verifytest;
using namespace std::chrono_literals;

namespace {

THostEvent Stall(double fromMs, double toMs) {
    return {THostEventKind::Stall, At(fromMs),
            std::chrono::duration_cast<TVerifyClock::duration>(
                std::chrono::duration<double, std::milli>(toMs - fromMs))};
}

THostEvent Xrun(double atMs) {
    return {THostEventKind::Xrun, At(atMs), {}};
}

THostEvent Lost(double atMs, uint64_t count) {
    return {THostEventKind::Lost, At(atMs), {}, count};
}

// 100 controller messages, message k due at 10 k ms (handed over 5 ms before), each with a
// timeout of 200.96 ms: message k's time runs from 10 k - 5 to 10 k + 200.96 ms.
std::vector<TSent> Sweep() {
    return ControllerSweep(100);
}

QJsonObject ParseJson(const std::string& text) {
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(text.data(), qsizetype(text.size())));
    EXPECT_TRUE(doc.isObject());
    return doc.object();
}

} // namespace

TEST(VerifyHost, EachProblemCarriesTheHostEventItsTimeOverlapsAndTheOutcomeFollows) {
    using TFault = std::function<void(std::vector<TArrival>&)>;
    const auto drop = [](std::vector<size_t> ks) -> TFault {
        return [ks](std::vector<TArrival>& a) {
            for (auto it = ks.rbegin(); it != ks.rend(); ++it)
                a.erase(a.begin() + long(*it));
        };
    };
    const auto twice = [](size_t k) -> TFault {
        return [k](std::vector<TArrival>& a) { a.push_back({a[k].Bytes, a[k].Ms + 0.5}); };
    };
    const auto flip = [](size_t k) -> TFault {
        return [k](std::vector<TArrival>& a) { a[k].Bytes[2] ^= 0x40; };
    };
    const auto extraAt = [](double ms) -> TFault {
        return [ms](std::vector<TArrival>& a) { a.push_back({{0xC0, 0x05}, ms}); };
    };
    const struct {
        const char* name;
        std::vector<THostEvent> events;
        TFault fault;
        uint64_t problems, unexplained;
        TVerifyOutcome outcome;
        // Rows (by expected index, or the last row for -1) and the host event each carries.
        std::vector<std::pair<int64_t, std::optional<THostEventKind>>> hosts;
    } cases[] = {
        {"clean, no host event", {}, drop({}), 0, 0, TVerifyOutcome::Clean, {{40, std::nullopt}}},
        {"clean beside a stall: the stall alone is no problem",
         {Stall(500, 520)},
         drop({}),
         0,
         0,
         TVerifyOutcome::Clean,
         {}},
        {"dropped inside a stall's reach",
         {Stall(500, 520)},
         drop({40}),
         1,
         0,
         TVerifyOutcome::Inconclusive,
         {{40, THostEventKind::Stall}}},
        {"dropped away from the stall",
         {Stall(500, 520)},
         drop({5}),
         1,
         1,
         TVerifyOutcome::Unexplained,
         {{5, std::nullopt}}},
        {"one drop in reach, one away",
         {Stall(500, 520)},
         drop({5, 40}),
         2,
         1,
         TVerifyOutcome::Unexplained,
         {{5, std::nullopt}, {40, THostEventKind::Stall}}},
        {"the edge: the stall ends as message 90's time begins",
         {Stall(880, 895)},
         drop({90}),
         1,
         0,
         TVerifyOutcome::Inconclusive,
         {{90, THostEventKind::Stall}}},
        {"the edge missed: the stall ends just before",
         {Stall(880, 894.9)},
         drop({90}),
         1,
         1,
         TVerifyOutcome::Unexplained,
         {{90, std::nullopt}}},
        {"a duplicate after an xrun",
         {Xrun(300)},
         twice(20),
         1,
         0,
         TVerifyOutcome::Inconclusive,
         {{-1, THostEventKind::Xrun}}},
        // No xrun or stall makes bytes that were never sent, nor changes a byte.
        {"an extra within a timeout after an xrun is still the device's",
         {Xrun(300)},
         extraAt(450),
         1,
         1,
         TVerifyOutcome::Unexplained,
         {{-1, std::nullopt}}},
        // An xrun repeats a message a while after it and loses the next: the repeat is a
        // duplicate, not the lost one changed, and both are the host's.
        {"a repeat and a loss beside an xrun",
         {Xrun(205)},
         [](std::vector<TArrival>& a) {
             a.push_back({a[20].Bytes, a[20].Ms + 10.5});
             a.erase(a.begin() + 21);
         },
         2,
         0,
         TVerifyOutcome::Inconclusive,
         {{21, THostEventKind::Xrun}, {-1, THostEventKind::Xrun}}},
        {"a byte changed during a stall is still the device's",
         {Stall(295, 330)},
         flip(30),
         1,
         1,
         TVerifyOutcome::Unexplained,
         {{30, std::nullopt}}},
        {"an extra long after the xrun",
         {Xrun(300)},
         extraAt(800),
         1,
         1,
         TVerifyOutcome::Unexplained,
         {{-1, std::nullopt}}},
        {"dropped where the host lost events",
         {Lost(402, 3)},
         drop({40}),
         1,
         0,
         TVerifyOutcome::Inconclusive,
         {{40, THostEventKind::Lost}}},
        {"dropped long after the host lost events",
         {Lost(100, 3)},
         drop({50}),
         1,
         1,
         TVerifyOutcome::Unexplained,
         {{50, std::nullopt}}},
        {"xrun first, then a stall: the first that overlaps",
         {Xrun(396), Stall(397, 400)},
         drop({40}),
         1,
         0,
         TVerifyOutcome::Inconclusive,
         {{40, THostEventKind::Xrun}}},
    };
    for (const auto& c : cases) {
        TVerifyMatcher matcher({});
        matcher.SetHostEvents(c.events);
        ExpectAll(matcher, Sweep());
        std::vector<TArrival> arrivals = Faithful(Sweep());
        c.fault(arrivals);
        Feed(matcher, arrivals);
        const TVerifyCounts& n = matcher.Counts();
        EXPECT_EQ(n.Late + n.OutOfOrder + n.Duplicate + n.Corrupted + n.Extra + n.Missing,
                  c.problems)
            << c.name;
        EXPECT_EQ(matcher.Unexplained(), c.unexplained) << c.name;
        EXPECT_EQ(matcher.Outcome(), c.outcome) << c.name;
        for (const auto& [index, host] : c.hosts) {
            const TVerifyRow& row =
                index < 0 ? matcher.Rows().back() : matcher.Rows()[size_t(index)];
            EXPECT_EQ(matcher.HostOf(row), host) << c.name << ", row " << index;
        }
    }
}

// The devices answer every event since they opened: a sweep's figures count only those of
// its own run, from its first hand-over to its last timeout.
TEST(VerifyHost, TheHostsFiguresAreThoseOfTheRunsOwnSpan) {
    TVerifyMatcher matcher({});
    EXPECT_FALSE(matcher.Host().Any());
    matcher.SetHostEvents({Stall(-400, -10), Xrun(-6), Xrun(300), Stall(600, 650), Xrun(1300)});
    EXPECT_FALSE(matcher.Host().Any()) << "nothing was sent yet";
    ExpectAll(matcher, Sweep()); // from -5 ms to 990 + 200.96 ms
    Feed(matcher, Faithful(Sweep()));
    const THostSummary host = matcher.Host();
    EXPECT_EQ(host.Xruns, 1u);
    EXPECT_EQ(host.Stalls, 1u);
    EXPECT_DOUBLE_EQ(host.LongestStallMs, 50);
}

TEST(VerifyHost, LatenessIsJudgedByTheMomentOfReceiptWhileTheDriversStampGivesTheLatency) {
    // The driver's stamp stops with the server: a message taken 300 ms late can carry a stamp
    // of 1 ms after its due time. Message 0 is due at 0, its timeout 200.96 ms.
    const struct {
        const char* name;
        double stampMs, receivedMs;
        TVerdict verdict;
        double latencyMs, wallLatencyMs;
    } cases[] = {
        {"on time by both", 1, 1.5, TVerdict::Ok, 1, 1.5},
        {"the stamp in time, taken after the timeout", 1, 300, TVerdict::Late, 1, 300},
        {"the stamp past the timeout, taken in time", 250, 2, TVerdict::Ok, 250, 2},
    };
    for (const auto& c : cases) {
        TVerifyMatcher matcher({});
        ExpectAll(matcher, ControllerSweep(1));
        matcher.Arrive({0xB0, 0x07, 0x00}, false, At(c.stampMs), At(c.receivedMs));
        const TVerifyRow& row = matcher.Rows()[0];
        EXPECT_EQ(row.Verdict, c.verdict) << c.name;
        ASSERT_TRUE(row.Latency() && row.WallLatency()) << c.name;
        const auto ms = [](TVerifyClock::duration d) {
            return std::chrono::duration<double, std::milli>(d).count();
        };
        EXPECT_NEAR(ms(*row.Latency()), c.latencyMs, 1e-6) << c.name;
        EXPECT_NEAR(ms(*row.WallLatency()), c.wallLatencyMs, 1e-6) << c.name;
        EXPECT_NEAR(matcher.WallLatency().MaxMs, c.wallLatencyMs, 1e-6) << c.name;
        EXPECT_NEAR(matcher.Latency().MaxMs, c.latencyMs, 1e-6) << c.name;
    }
}

TEST(VerifyHost, EventsOfTheTwoDevicesAreMergedInOrderOfStartEachOnceAndSummarised) {
    // A stall of the same start is one stall, the longer reading of it kept (one read while
    // still open); an xrun at that moment is another event. A loss both devices read from
    // their one client is one loss; a loss of the input's own at another moment is another.
    const std::vector<THostEvent> output = {Xrun(10), Stall(20, 25), Lost(30, 4), Xrun(40),
                                            Stall(50, 60)};
    const std::vector<THostEvent> input = {Xrun(10), Xrun(15),     Stall(20, 32.5),
                                           Xrun(20), Lost(30, 4),  Lost(35, 2),
                                           Xrun(40), Stall(50, 55)};
    const std::vector<THostEvent> merged = MergeHostEvents(output, input);
    EXPECT_EQ(merged, (std::vector<THostEvent>{Xrun(10), Xrun(15), Stall(20, 32.5), Xrun(20),
                                               Lost(30, 4), Lost(35, 2), Xrun(40), Stall(50, 60)}));
    // Merging what was kept with a later reading changes nothing more.
    EXPECT_EQ(MergeHostEvents(merged, input), merged);
    const THostSummary summary = SummariseHostEvents(merged);
    EXPECT_EQ(summary.Xruns, 4u);
    EXPECT_EQ(summary.Stalls, 2u);
    EXPECT_DOUBLE_EQ(summary.LongestStallMs, 12.5);
    EXPECT_EQ(summary.LostEvents, 6u);
    EXPECT_FALSE(SummariseHostEvents({}).Any());
    EXPECT_TRUE(SummariseHostEvents({Lost(5, 1)}).Any()); // a loss alone is the host faltering
    EXPECT_STREQ(HostEventKey(THostEventKind::Xrun), "xrun");
    EXPECT_STREQ(HostEventKey(THostEventKind::Stall), "stall");
    EXPECT_STREQ(HostEventKey(THostEventKind::Lost), "lost_events");
}

TEST(VerifyHost, TheReportTellsTheHostsPartAndASweepEndedEarly) {
    TVerifyMatcher matcher({});
    matcher.SetHostEvents({Xrun(100), Stall(500, 530), Lost(850, 5)});
    ExpectAll(matcher, Sweep());
    std::vector<TArrival> arrivals = Faithful(Sweep());
    arrivals.erase(arrivals.begin() + 40); // in the stall's reach
    arrivals.erase(arrivals.begin() + 79); // message 80, in the loss's reach
    arrivals.erase(arrivals.begin() + 94); // message 96, away from all three
    Feed(matcher, arrivals);
    TReportHeader header;
    header.Start = At(-5);
    const TSweepEnd end{false, "The JACK server is not responding"};

    const std::string summary = SummaryText(matcher, 20, end);
    EXPECT_EQ(summary.rfind("incomplete     ended by The JACK server is not responding\n", 0), 0u)
        << summary;
    for (const char* line :
         {"host           1 xruns, 1 stalls, longest stall 30.000 ms, 5 events lost\n",
          "unexplained    1\n",
          "  missing #40: channel 1, data1 7, data2 40; expected B0 07 28; received nothing "
          "[host: stall]\n",
          "  missing #80: channel 1, data1 7, data2 80; expected B0 07 50; received nothing "
          "[host: lost_events]\n",
          "The host lost events on their way during the sweep (5 in all).\n",
          "  missing #96: channel 1, data1 7, data2 96; expected B0 07 60; received nothing\n",
          "The host faltered during the sweep: the problems marked [host: ...] may be the "
          "host's, not the device's.\n"})
        EXPECT_NE(summary.find(line), std::string::npos) << line << "\nin:\n" << summary;
    // The summary names what ran.
    const std::string send = SummaryText(matcher, 20, {false, "SIGINT", "send"});
    EXPECT_NE(send.find("\nThe host faltered during the send: "), std::string::npos) << send;
    TVerifyMatcher lost({});
    lost.SetHostEvents({Lost(5, 3)});
    ExpectAll(lost, ControllerSweep(2));
    Feed(lost, {});
    const std::string lostInASend = SummaryText(lost, 20, {true, {}, "send"});
    EXPECT_NE(lostInASend.find("\nThe host lost events on their way during the send (3 in all).\n"),
              std::string::npos)
        << lostInASend;

    const QJsonObject json = ParseJson(ReportJson(header, matcher, end));
    EXPECT_FALSE(json["complete"].toBool(true));
    EXPECT_EQ(json["ended_by"].toString(), "The JACK server is not responding");
    const QJsonObject s = json["summary"].toObject();
    EXPECT_EQ(s["unexplained"].toInt(-1), 1);
    EXPECT_EQ(s["host"].toObject()["xruns"].toInt(-1), 1);
    EXPECT_EQ(s["host"].toObject()["stalls"].toInt(-1), 1);
    EXPECT_DOUBLE_EQ(s["host"].toObject()["longest_stall_ms"].toDouble(), 30.0);
    EXPECT_EQ(s["host"].toObject()["lost_events"].toInt(-1), 5);
    const QJsonArray rows = json["messages"].toArray();
    EXPECT_EQ(rows[40].toObject()["host"].toString(), "stall");
    EXPECT_EQ(rows[80].toObject()["host"].toString(), "lost_events");
    EXPECT_TRUE(rows[96].toObject()["host"].isNull());
    EXPECT_EQ(rows[0].toObject()["host"].toString(), "xrun"); // ok, beside an xrun
    EXPECT_TRUE(rows[60].toObject()["host"].isNull());

    // No host event: the summary says nothing of the host's part beyond its zero counts.
    TVerifyMatcher quiet({});
    ExpectAll(quiet, ControllerSweep(2));
    Feed(quiet, {});
    EXPECT_EQ(SummaryText(quiet).find("may be the host's"), std::string::npos);
    EXPECT_EQ(SummaryText(quiet).find("The host lost"), std::string::npos);
}
