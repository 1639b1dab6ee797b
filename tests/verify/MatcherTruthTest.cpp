// The matcher's verdicts against the ground truth of a seeded fault plan: long streams with
// every kind of fault, each verdict compared with what the plan did to the message. Every
// untouched message is ok, every fault three messages or more from another gets its true
// verdict, and where faults touch only the messages they involve may be misjudged.
#include "FaultPlan.h"
#include "VerifyTestSupport.h"

#include <random>
#include <set>
#include <string>

using namespace verifytest;
using namespace velorin::test;

namespace {

// SysEx of 64 bytes as a sweep's template makes them: F0 7D 10 XX 20 YY, a filler, F7.
std::vector<TBytes> SysExSweep64(size_t count) {
    std::vector<TBytes> messages;
    for (size_t k = 0; k < count; ++k) {
        TBytes m{0xF0, 0x7D, 0x10, uint8_t(k / 100 % 128), 0x20, uint8_t(k % 100)};
        while (m.size() < 63)
            m.push_back(uint8_t(m.size()));
        m.push_back(0xF7);
        messages.push_back(m);
    }
    return messages;
}

// Each message leaves the path baseMs and between a tenth and 45 hundredths of an interval
// after its due time: in order.
std::vector<double> Latencies(size_t count, double intervalMs, uint64_t seed, double baseMs) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> share(0.1, 0.45);
    std::vector<double> latency(count);
    for (double& l : latency)
        l = baseMs + share(random) * intervalMs;
    return latency;
}

// The plan's deliveries fed to the matcher as an input loop feeds it (messages handed over
// leadMs before they are due), and its rows as the judge reads them.
std::vector<TJudgedRow> MatcherRows(const TFaultPlan& plan,
                                    const std::vector<TDelivery>& deliveries, double leadMs) {
    const TFaultPlanSettings& s = plan.Settings();
    TVerifyOptions options;
    options.Interval = std::chrono::milliseconds(int64_t(s.IntervalMs));
    options.Timeout = std::chrono::milliseconds(int64_t(s.TimeoutMs));
    TVerifyMatcher matcher(options);
    std::vector<TSent> sent;
    for (const TBytes& m : plan.Messages())
        sent.push_back({m});
    ExpectAll(matcher, sent, s.IntervalMs, leadMs);
    std::vector<TArrival> arrivals;
    for (const TDelivery& d : deliveries) {
        const TBytes bytes =
            d.Message < 0 ? plan.Inserts()[d.Insert] : plan.Delivered(size_t(d.Message));
        arrivals.push_back({bytes, d.OutMs, d.Whole == false && d.Fault == TFaultKind::Cut});
    }
    Feed(matcher, arrivals);
    std::vector<TJudgedRow> rows;
    for (const TVerifyRow& row : matcher.Rows())
        rows.push_back(
            {row.Index, RowVerdictOfKey(VerdictKey(row.Verdict)), row.Received, row.Cut});
    return rows;
}

std::string KindsText(const TFaultPlan& plan) {
    const auto counts = plan.KindCounts();
    std::string text = "faults:";
    for (size_t kind = 1; kind < kFaultKinds; ++kind)
        text +=
            std::string(" ") + FaultKindName(TFaultKind(kind)) + " " + std::to_string(counts[kind]);
    return text + "\n";
}

} // namespace

TEST(VerifyMatcherTruth, SeededFaultsGetTheirTrueVerdicts) {
    const std::vector<TBytes> shortSweep = NoteOnAndControllerSweep(100000);
    const std::vector<TBytes> sysEx = SysExSweep64(2000);
    const struct {
        const char* what;
        const std::vector<TBytes>& messages;
        double rate;
        double intervalMs;
        uint64_t seed;
        double leadMs = 5;    // handed over so long before due
        double latencyMs = 0; // and arriving so long after, and a little more
    } cases[] = {
        {"100,000 Note On and controller messages, 1 % faults", shortSweep, 0.01, 1, 1},
        {"100,000 Note On and controller messages, 5 % faults", shortSweep, 0.05, 1, 2},
        {"100,000 Note On and controller messages 10 ms apart, 5 % faults", shortSweep, 0.05, 10,
         3},
        // As alike as a template makes them: a stray copy resembles every one around it.
        {"2,000 SysEx of 64 bytes 10 ms apart, 5 % faults", sysEx, 0.05, 10, 4},
        // As through a JACK server of 1,024 frames: handed over 1.5 periods ahead, arriving a
        // period after.
        {"100,000 Note On and controller messages, 1 % faults, a JACK period's lead and latency",
         shortSweep, 0.01, 1, 5, 32, 21.3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TFaultPlanSettings settings;
        settings.Seed = c.seed;
        settings.Rate = c.rate;
        settings.IntervalMs = c.intervalMs;
        const TFaultPlan plan(settings, c.messages);
        const std::vector<TDelivery> deliveries =
            PlanDeliveries(plan, Latencies(plan.size(), c.intervalMs, c.seed, c.latencyMs));
        const TGroundTruth truth = TruthOf(plan, deliveries);
        const TJudgement j =
            Judge(plan, deliveries, truth, MatcherRows(plan, deliveries, c.leadMs));
        const std::string told = KindsText(plan) + j.ConfusionText() + j.FiguresText();

        // Every kind that fits the messages was placed, many of them isolated.
        const auto counts = plan.KindCounts();
        for (TFaultKind kind : AllFaultKinds())
            if (kind != TFaultKind::Cut || c.messages[0][0] == 0xF0) {
                EXPECT_GT(counts[size_t(kind)], 0u) << FaultKindName(kind);
            }
        EXPECT_GT(j.Isolated, c.rate * double(plan.size()) / 2) << told;
        EXPECT_EQ(j.UntouchedFalse, 0u) << told;
        EXPECT_EQ(j.IsolatedRight, j.Isolated) << told;
        EXPECT_LE(j.TouchingWrong, j.TouchingInvolved) << told;
    }
}

// The plan keeps its promises: the same seed gives the same faults; a changed message and an
// inserted one equal no message sent; a swap's second message and the last few have no fault
// of their own; a delay's truth comes from the times, late past the timeout and out of order
// past the next message.
TEST(VerifyMatcherTruth, ThePlanAndItsTruthKeepTheirPromises) {
    const std::vector<TBytes> messages = NoteOnAndControllerSweep(20000);
    TFaultPlanSettings settings;
    settings.Seed = 7;
    settings.Rate = 0.05;
    settings.IntervalMs = 1;
    const TFaultPlan plan(settings, messages), again(settings, messages);
    settings.Seed = 8;
    const TFaultPlan other(settings, messages);
    EXPECT_EQ(plan.Inserts(), again.Inserts());
    size_t same = 0, differ = 0;
    for (size_t k = 0; k < plan.size(); ++k) {
        EXPECT_EQ(plan.Fault(k).Kind, again.Fault(k).Kind);
        (plan.Fault(k).Kind == other.Fault(k).Kind ? same : differ) += 1;
    }
    EXPECT_GT(differ, 500u);

    const std::set<TBytes> sent(messages.begin(), messages.end());
    for (const TBytes& extra : plan.Inserts())
        EXPECT_EQ(sent.count(extra), 0u);
    const std::vector<TDelivery> deliveries =
        PlanDeliveries(plan, std::vector<double>(plan.size(), 0.25));
    const TGroundTruth truth = TruthOf(plan, deliveries);
    size_t delays = 0;
    for (size_t k = 0; k < plan.size(); ++k) {
        const TPlannedFault& f = plan.Fault(k);
        if (k + settings.QuietTail >= plan.size()) {
            EXPECT_EQ(f.Kind, TFaultKind::None) << k;
        }
        if (f.Kind == TFaultKind::Change) {
            EXPECT_EQ(sent.count(plan.Delivered(k)), 0u) << k;
        }
        if (f.Kind == TFaultKind::Swap) {
            EXPECT_EQ(plan.Fault(k + 1).Kind, TFaultKind::None);
            EXPECT_EQ(truth.Messages[k], TRowVerdict::OutOfOrder);
            EXPECT_EQ(truth.Messages[k + 1], TRowVerdict::Ok);
        }
        if (f.Kind == TFaultKind::Delay && plan.Isolated(k)) {
            ++delays;
            const TRowVerdict expected = f.DelayMs > 200 + 0.32 * 3 ? TRowVerdict::Late
                                         : f.DelayMs > 1            ? TRowVerdict::OutOfOrder
                                                                    : TRowVerdict::Ok;
            EXPECT_EQ(truth.Messages[k], expected) << k << " delayed " << f.DelayMs;
        }
    }
    EXPECT_GT(delays, 50u);
}

// A path with a lead: each message is handed over 40 ms before it is due (1.5 periods of a
// 1,024-frame JACK server at 1 ms a message) and arrives 21 ms after (a period later), as
// through a relay on such a server. A message with one data byte changed is still corrupted,
// though 40 messages handed over and not yet due lie between it and the hand-over's end.
TEST(VerifyMatcherTruth, AChangedMessageIsCorruptedBehindTheMessagesHandedOverAheadOfIt) {
    TVerifyOptions options;
    options.Interval = std::chrono::milliseconds(1);
    TVerifyMatcher matcher(options);
    const std::vector<TSent> sent = ControllerSweep(120);
    for (size_t k = 0; k < sent.size(); ++k) {
        TExpected e;
        e.Bytes = sent[k].Bytes;
        e.Data2 = sent[k].Data2;
        e.Due = At(double(k));
        e.Deadline = e.HandedOver = At(double(k) - 40);
        matcher.Expect(e);
    }
    std::vector<TArrival> arrivals = Faithful(sent, 21, 1);
    arrivals[60].Bytes[2] = 0x7F; // value 127: none of the sweep's
    Feed(matcher, arrivals);
    EXPECT_EQ(matcher.Row(60).Verdict, TVerdict::Corrupted) << VerdictKey(matcher.Row(60).Verdict);
    EXPECT_EQ(matcher.Counts().Corrupted, 1u);
    EXPECT_EQ(matcher.Counts().Extra, 0u);
    EXPECT_EQ(matcher.Counts().Missing, 0u);
}
