// The probe on the fake driver, through the fake relay: its figures, the measures it runs, a
// SysEx size the port refuses or the path cuts, a device error and a stop midway, each sample
// judged against what the relay did to it, the host's marks, a slow path and a dead one; and
// the statistics its figures are made of.
#include "FakeDriver.h"
#include "FakeRelay.h"

#include "engine/MessageInput.h"
#include "engine/Probe.h"
#include "midi/Midi.h"

#include <gtest/gtest.h>

#include <set>

using Bytes = std::vector<uint8_t>;
using Kind = RelayFault::Kind;

TEST(ProbeFigures, MedianPercentilesByNearestRankExtremesAndBinsOfATenthOfAMillisecond) {
    std::vector<double> thousand;
    for (int i = 1; i <= 1000; ++i)
        thousand.push_back(i / 100.0); // 0.01 … 10.00, given in order
    std::vector<double> reversed(thousand.rbegin(), thousand.rend());
    const struct {
        const char* name;
        std::vector<double> values;
        TLatencyFigures expected;
    } cases[] = {
        {"none", {}, {}},
        {"one", {1.25}, {1, 1.25, 1.25, 1.25, 1.25, 1.25, {{1.2, 1}}}},
        {"an even count, unsorted",
         {3.0, 1.0, 2.0, 4.0},
         {4, 1, 2.5, 4, 4, 4, {{1, 1}, {2, 1}, {3, 1}, {4, 1}}}},
        // A bin holds its start and not its end; below 0 the bins go on down.
        {"bin edges",
         {-0.05, 0.0, 0.0999, 0.1, 0.3},
         {5, -0.05, 0.0999, 0.3, 0.3, 0.3, {{-0.1, 1}, {0, 2}, {0.1, 1}, {0.3, 1}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TLatencyFigures f = LatencyFiguresOf(c.values);
        EXPECT_EQ(f.Count, c.expected.Count);
        EXPECT_DOUBLE_EQ(f.Min, c.expected.Min);
        EXPECT_DOUBLE_EQ(f.Median, c.expected.Median);
        EXPECT_DOUBLE_EQ(f.P99, c.expected.P99);
        EXPECT_DOUBLE_EQ(f.P999, c.expected.P999);
        EXPECT_DOUBLE_EQ(f.Max, c.expected.Max);
        ASSERT_EQ(f.Histogram.size(), c.expected.Histogram.size());
        for (size_t i = 0; i < f.Histogram.size(); ++i) {
            EXPECT_NEAR(f.Histogram[i].first, c.expected.Histogram[i].first, 1e-9) << i;
            EXPECT_EQ(f.Histogram[i].second, c.expected.Histogram[i].second) << i;
        }
    }
    // Of a thousand: the 990th and the 999th, whatever the order given.
    for (const auto* values : {&thousand, &reversed}) {
        const TLatencyFigures f = LatencyFiguresOf(*values);
        EXPECT_DOUBLE_EQ(f.Median, 5.005);
        EXPECT_DOUBLE_EQ(f.P99, 9.90);
        EXPECT_DOUBLE_EQ(f.P999, 9.99);
        size_t counted = 0;
        for (const auto& [bin, count] : f.Histogram)
            counted += count;
        EXPECT_EQ(counted, 1000u);
        EXPECT_EQ(f.Histogram.size(), 101u); // 0.0 (0.01 … 0.09) to 10.0
    }
}

TEST(ProbeMessages, EachShortMessageOfARunIsUniqueAndTheSysExCountsUp) {
    std::set<Bytes> seen;
    for (uint64_t k = 0; k < 1 << 17; ++k) {
        const Bytes m = ProbeMessage(k);
        ASSERT_EQ(m[0] & 0xF0, 0xA0) << k;
        ASSERT_LT(m[1], 0x80) << k;
        ASSERT_LT(m[2], 0x80) << k;
        seen.insert(m);
    }
    EXPECT_EQ(seen.size(), size_t(1) << 17);
    EXPECT_EQ(ProbeMessage(1 << 17), ProbeMessage(0)); // then the run begins again
    EXPECT_EQ(ProbeSysEx(3), (Bytes{0xF0, 0x7D, 0xF7}));
    EXPECT_EQ(ProbeSysEx(6), (Bytes{0xF0, 0x7D, 0x00, 0x01, 0x02, 0xF7}));
    const Bytes large = ProbeSysEx(200);
    ASSERT_EQ(large.size(), 200u);
    EXPECT_EQ(large[2 + 127], 0x7F);
    EXPECT_EQ(large[2 + 128], 0x00); // data bytes only
    EXPECT_EQ(large.back(), 0xF7);
}

namespace {
class Probe : public testing::Test {
protected:
    void SetUp() override {
        fake = InstallFakeDriver({"Loop Out"}, {"Loop In"});
        MidiOutput().Open(0);
        input.Open(0);
    }
    void TearDown() override {
        input.Close();
        ReleaseFakeDriver();
    }

    // A small plan: every measure, quickly.
    static TProbePlan small() {
        TProbePlan plan;
        plan.Count = 30;
        plan.BurstMessages = 300;
        plan.LosslessRun = 40;
        plan.MaxSysEx = 256;
        return plan;
    }

    TProbeResult run(const TProbePlan& plan, RelayFault fault = {}, TProbeHooks hooks = {}) {
        FakeRelay relay(*fake, 0, fault);
        return RunProbe(plan, MidiOutput(), 0, input, hooks);
    }

    std::shared_ptr<FakeDriver> fake;
    TMessageInput input;
};
} // namespace

TEST_F(Probe, AFaithfulPathGivesEveryMeasureWhole) {
    const TProbeResult r = run(small());
    EXPECT_TRUE(r.Complete);
    EXPECT_FALSE(r.EndedBy);
    ASSERT_TRUE(r.Latency && r.Throughput && r.SysEx);
    EXPECT_EQ(r.Latency->Driver.Count, 30u);
    EXPECT_EQ(r.Latency->Wall.Count, 30u);
    EXPECT_EQ(r.Latency->Counts.Lost, 0u);
    ASSERT_EQ(r.Latency->Samples.size(), 30u);
    // Due at random gaps of 5 to 15 ms.
    for (size_t i = 1; i < r.Latency->Samples.size(); ++i) {
        const double gap = r.Latency->Samples[i].DueMs - r.Latency->Samples[i - 1].DueMs;
        EXPECT_GE(gap, 5.0) << i;
        EXPECT_LE(gap, 15.0) << i;
    }
    EXPECT_EQ(r.Throughput->Offered, 300u);
    EXPECT_EQ(r.Throughput->Burst.Lost, 0u);
    EXPECT_EQ(r.Throughput->ArrivalMs.size(), 300u);
    EXPECT_DOUBLE_EQ(r.Throughput->OfferedMessagesPerSecond, 10000);
    // The fake carries the burst slower than offered (each delivery a hand-over between
    // threads): the lossless search starts from what it carried, and that run arrived whole.
    ASSERT_TRUE(r.Throughput->LosslessFromMessagesPerSecond);
    EXPECT_EQ(r.Throughput->LosslessMessagesPerSecond, r.Throughput->LosslessFromMessagesPerSecond);
    ASSERT_EQ(r.Throughput->Tries.size(), 1u);
    EXPECT_EQ(r.SysEx->LargestIntactBytes, 256u);
    EXPECT_EQ(r.SysEx->Limit, TSysExLimit::Max);
    std::vector<size_t> sizes;
    for (const TSysExTry& t : r.SysEx->Tries)
        sizes.push_back(t.Bytes);
    EXPECT_EQ(sizes, (std::vector<size_t>{16, 32, 64, 128, 256}));
    // Exactly what the plan sends went out: 30 + 300 + 40 short messages, five SysEx.
    EXPECT_EQ(fake->SentMessages().size(), 30u + 300 + 40 + 5);
}

TEST_F(Probe, EachMeasureRunsOnlyWhenPlannedAndFindsWhereThePathOrThePortFails) {
    TProbePlan sysEx = small();
    sysEx.Latency = sysEx.Throughput = false;
    // The port refuses the fourth send (128 bytes): the bisection between 64 and 128 finds
    // every other size intact, and the port is the limit.
    fake->FailSend(MIDIERR_MSGTOOLONG, 3);
    TProbeResult r = run(sysEx);
    EXPECT_TRUE(r.Complete);
    EXPECT_FALSE(r.Latency);
    EXPECT_FALSE(r.Throughput);
    ASSERT_TRUE(r.SysEx);
    EXPECT_EQ(r.SysEx->LargestIntactBytes, 127u);
    EXPECT_EQ(r.SysEx->Limit, TSysExLimit::Port);
    EXPECT_EQ(r.SysEx->Tries[3].Outcome, TSysExOutcome::Refused);
    EXPECT_EQ(r.SysEx->Tries.back().Bytes, 127u);

    // The path cuts the first SysEx (16 bytes): the sizes below it are bisected.
    RelayFault cut{Kind::CutSysEx};
    cut.k = 0;
    r = run(sysEx, cut);
    EXPECT_EQ(r.SysEx->Limit, TSysExLimit::Path);
    EXPECT_EQ(r.SysEx->LargestIntactBytes, 15u);
    EXPECT_EQ(r.SysEx->Tries[0].Outcome, TSysExOutcome::Failed);

    // The path drops the first message of the first lossless run (the 301st): that run is
    // not whole, the next faster than it is; while the host faltered it runs again instead.
    TProbePlan throughput = small();
    throughput.Latency = throughput.SysEx = false;
    r = run(throughput, {Kind::Drop, 300});
    ASSERT_TRUE(r.Throughput);
    EXPECT_EQ(r.Throughput->Burst.Lost, 0u);
    EXPECT_EQ(r.Throughput->Tries[0].Arrived, 39u);
    EXPECT_FALSE(r.Throughput->Tries[0].HostFaltered);
    ASSERT_TRUE(r.Throughput->LosslessMessagesPerSecond);
    const double from = r.Throughput->LosslessFromMessagesPerSecond.value_or(0);
    EXPECT_LT(*r.Throughput->LosslessMessagesPerSecond, from);
    EXPECT_GT(*r.Throughput->LosslessMessagesPerSecond, 0.9 * from); // 2 % steps

    // The same cut while the host faltered: the size is sent again, and every size passes.
    fake->AddHostEvent(mm::HostEventKind::Stall, FakeDriver::Clock::now(), std::chrono::hours(1));
    r = run(sysEx, cut);
    EXPECT_EQ(r.SysEx->Limit, TSysExLimit::Max);
    EXPECT_EQ(r.SysEx->LargestIntactBytes, 256u);
    EXPECT_TRUE(r.SysEx->Tries[0].HostFaltered);
    EXPECT_EQ(r.SysEx->Tries[1].Bytes, 16u);
    EXPECT_EQ(r.Host.Stalls, 1u);
    // The host still falters: the lossless run that lost a message runs again.
    r = run(throughput, {Kind::Drop, 300});
    ASSERT_EQ(r.Throughput->Tries.size(), 2u);
    EXPECT_TRUE(r.Throughput->Tries[0].HostFaltered);
    EXPECT_EQ(r.Throughput->LosslessMessagesPerSecond, r.Throughput->LosslessFromMessagesPerSecond);

    TProbePlan latency = small();
    latency.Throughput = latency.SysEx = false;
    // A message the path drops is lost, and not timed; the host's stall from before touched
    // every sample, so none is in the figures.
    r = run(latency, {Kind::Drop, 7});
    ASSERT_TRUE(r.Latency);
    EXPECT_FALSE(r.Throughput);
    EXPECT_FALSE(r.SysEx);
    EXPECT_EQ(r.Latency->Counts.Lost, 1u);
    EXPECT_EQ(r.Latency->Counts.Arrived, 29u);
    EXPECT_EQ(r.Latency->HostTouched, 30u);
    EXPECT_EQ(r.Latency->Driver.Count, 0u);
    EXPECT_FALSE(r.Latency->Samples[7].LatencyMs);
}

TEST_F(Probe, ADeviceErrorOrAStopEndsItWithWhatWasMeasuredSoFar) {
    // The eleventh send fails: the ten before it are timed, the rest never went.
    fake->FailSend(MIDIERR_NOTRESPONDING, 10);
    TProbeResult r = run(small());
    EXPECT_FALSE(r.Complete);
    ASSERT_TRUE(r.EndedBy);
    EXPECT_NE(r.EndedBy->find("not responding"), std::string::npos) << *r.EndedBy;
    ASSERT_TRUE(r.Latency);
    EXPECT_EQ(r.Latency->Samples.size(), 10u);
    // The relay lost nothing: those not back yet were on their way.
    EXPECT_EQ(r.Latency->Counts.Lost, 0u);
    EXPECT_EQ(r.Latency->Counts.Arrived + r.Latency->Counts.InFlight, 10u);
    EXPECT_FALSE(r.Throughput);
    EXPECT_FALSE(r.SysEx);

    // Stopped once the burst is under way: the latency is whole, the burst's figures are
    // what it got, and the SysEx was not reached.
    bool bursting = false;
    TProbeHooks hooks;
    hooks.Progress = [&](TProbeStage stage, double) {
        bursting |= stage == TProbeStage::Throughput;
    };
    hooks.Stop = [&] { return bursting; };
    r = run(small(), {}, hooks);
    EXPECT_FALSE(r.Complete);
    EXPECT_EQ(r.EndedBy, std::string(kProbeStopped));
    ASSERT_TRUE(r.Latency);
    EXPECT_EQ(r.Latency->Driver.Count, 30u);
    ASSERT_TRUE(r.Throughput);
    EXPECT_LT(r.Throughput->ArrivalMs.size(), 300u);
    EXPECT_FALSE(r.SysEx);

    // The input's own failure ends it too.
    TProbePlan latency = small();
    latency.Count = 500;
    latency.Throughput = latency.SysEx = false;
    hooks = {};
    hooks.Progress = [&](TProbeStage, double done) {
        if (done > 0.02 && fake->OpenInputs() > 0) fake->FailInput(0);
    };
    r = run(latency, {}, hooks);
    EXPECT_FALSE(r.Complete);
    ASSERT_TRUE(r.EndedBy);
    EXPECT_NE(r.EndedBy->find("not responding"), std::string::npos) << *r.EndedBy;
}

TEST(ProbeMessages, NoOneBitChangeMakesOneProbeMessageAnother) {
    // Of every message of a run, every bit of its channel and data flipped: never a message of
    // the run (so the matcher takes it for the message it was, corrupted).
    std::set<Bytes> run;
    for (uint64_t k = 0; k < 1 << 17; ++k)
        run.insert(ProbeMessage(k));
    EXPECT_EQ(run.size(), size_t(1) << 17);
    for (uint64_t k = 0; k < 1 << 17; k += 97) {
        const Bytes m = ProbeMessage(k);
        const std::pair<size_t, uint8_t> bits[] = {
            {0, 0x01}, {0, 0x02}, {0, 0x04}, {0, 0x08}, {1, 0x01}, {1, 0x02},
            {1, 0x04}, {1, 0x08}, {1, 0x10}, {1, 0x20}, {1, 0x40}, {2, 0x01},
            {2, 0x02}, {2, 0x04}, {2, 0x08}, {2, 0x10}, {2, 0x20}, {2, 0x40}};
        for (const auto& [offset, mask] : bits) {
            Bytes changed = m;
            changed[offset] ^= mask;
            ASSERT_EQ(run.count(changed), 0u) << k << " " << offset << " " << int(mask);
        }
    }
}

// Each sample judged as the verifier judges it, against what the relay did to it.
TEST_F(Probe, AChangedSampleIsThatSampleCorruptedAndWhatNoSampleTookIsExtra) {
    TProbePlan latency = small();
    latency.Throughput = latency.SysEx = false;
    const struct {
        const char* name;
        RelayFault fault;
        uint64_t arrived, corrupted, lost, extra;
    } cases[] = {
        // The eleventh's lowest pressure bit flipped: once the bytes of the ninth (which had
        // arrived), so that the eleventh went lost and nothing was said.
        {"a data bit flipped", {Kind::FlipBit, 10, 2, 0x02}, 29, 1, 0, 0},
        {"a key bit flipped", {Kind::FlipBit, 10, 1, 0x01}, 29, 1, 0, 0},
        {"one twice", {Kind::Duplicate, 10}, 30, 0, 0, 1},
        {"one dropped", {Kind::Drop, 10}, 29, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TProbeResult r = run(latency, c.fault);
        ASSERT_TRUE(r.Latency);
        const TProbeLatency& l = *r.Latency;
        EXPECT_EQ(l.Counts.HandedOver, 30u);
        EXPECT_EQ(l.Counts.Arrived, c.arrived);
        EXPECT_EQ(l.Counts.Corrupted, c.corrupted);
        EXPECT_EQ(l.Counts.Lost, c.lost);
        EXPECT_EQ(l.Counts.InFlight, 0u);
        EXPECT_EQ(r.Extra, c.extra);
        EXPECT_EQ(l.Driver.Count, c.arrived);
        ASSERT_EQ(l.Samples.size(), 30u);
        for (size_t i = 0; i < l.Samples.size(); ++i) {
            const bool faulted = i == 10 && c.arrived < 30;
            EXPECT_EQ(l.Samples[i].Fate == TSampleFate::Arrived, !faulted) << i;
            EXPECT_EQ(l.Samples[i].LatencyMs.has_value(), !faulted) << i;
        }
    }
}

TEST_F(Probe, SamplesTheHostTouchedAreMarkedAndLeftOutAndItsFiguresCoverTheProbesOwnRun) {
    TProbePlan latency = small();
    latency.Throughput = latency.SysEx = false;
    // A stall long over before the probe began is not the probe's.
    fake->AddHostEvent(mm::HostEventKind::Stall,
                       FakeDriver::Clock::now() - std::chrono::seconds(10),
                       std::chrono::milliseconds(600));
    TProbeResult r = run(latency);
    EXPECT_EQ(r.Host.Stalls, 0u);
    EXPECT_EQ(r.Latency->HostTouched, 0u);
    EXPECT_EQ(r.Latency->Driver.Count, 30u);

    // A stall from the middle of the run on: the samples from there on are marked, and the
    // figures are those of the samples before it.
    bool added = false;
    TProbeHooks hooks;
    hooks.Progress = [&](TProbeStage, double done) {
        if (done < 0.5 || added) return;
        added = true;
        fake->AddHostEvent(mm::HostEventKind::Stall, FakeDriver::Clock::now(),
                           std::chrono::hours(1));
    };
    r = run(latency, {}, hooks);
    ASSERT_TRUE(added);
    EXPECT_EQ(r.Host.Stalls, 1u);
    const TProbeLatency& l = *r.Latency;
    EXPECT_EQ(l.Counts.Arrived, 30u);
    size_t marked = 0, firstMarked = l.Samples.size();
    for (size_t i = 0; i < l.Samples.size(); ++i)
        if (l.Samples[i].Host) {
            EXPECT_EQ(*l.Samples[i].Host, THostEventKind::Stall);
            firstMarked = std::min(firstMarked, i);
            ++marked;
        }
    EXPECT_GT(marked, 0u);
    EXPECT_LT(marked, 30u);
    EXPECT_EQ(marked, 30 - firstMarked); // every one from the first marked on
    EXPECT_EQ(l.HostTouched, marked);
    EXPECT_EQ(l.Driver.Count, 30 - marked);
    EXPECT_EQ(l.Wall.Count, 30 - marked);
}

TEST_F(Probe, ASysExWaitsForTheLatencyMeasuredOnAPathThatDelaysEverything) {
    // Every message 300 ms late, none changed: every SysEx size arrives intact.
    TProbePlan plan = small();
    plan.Throughput = false;
    plan.Count = 10;
    plan.MaxSysEx = 64;
    RelayFault slow{Kind::DelayAll};
    slow.hold = std::chrono::milliseconds(300);
    const TProbeResult r = run(plan, slow);
    ASSERT_TRUE(r.Complete) << r.EndedBy.value_or("");
    EXPECT_EQ(r.Latency->Counts.Arrived, 10u);
    EXPECT_GE(r.Latency->Driver.Min, 300);
    ASSERT_TRUE(r.SysEx);
    EXPECT_GE(r.SysEx->WaitMs, 500);
    EXPECT_EQ(r.SysEx->LargestIntactBytes, 64u);
    EXPECT_EQ(r.SysEx->Limit, TSysExLimit::Max);
    for (const TSysExTry& t : r.SysEx->Tries)
        EXPECT_EQ(t.Outcome, TSysExOutcome::Intact) << t.Bytes;
}

TEST_F(Probe, StoppedItStatesNothingItDidNotFind) {
    // Stopped while the latency's messages are on their way: what arrived is timed, what is
    // still on its way is not lost (the relay lost nothing), and nothing later was measured.
    TProbePlan plan = small();
    plan.Count = 200;
    TProbeHooks hooks;
    hooks.Progress = [](TProbeStage, double) {};
    size_t before = fake->SentMessages().size();
    hooks.Stop = [&] { return fake->SentMessages().size() >= before + 50; };
    TProbeResult r = run(plan, {}, hooks);
    EXPECT_EQ(r.EndedBy, std::string(kProbeStopped));
    ASSERT_TRUE(r.Latency);
    EXPECT_EQ(r.Latency->Counts.Lost, 0u);
    EXPECT_EQ(r.Latency->Counts.Arrived + r.Latency->Counts.InFlight, r.Latency->Counts.HandedOver);
    EXPECT_GE(r.Latency->Counts.HandedOver, 50u);
    EXPECT_FALSE(r.Throughput);
    EXPECT_FALSE(r.SysEx);

    // Stopped once the lossless search began: no run finished, none is told.
    TProbePlan throughput = small();
    throughput.Latency = throughput.SysEx = false;
    before = fake->SentMessages().size();
    hooks.Stop = [&] { return fake->SentMessages().size() >= before + 300 + 10; };
    r = run(throughput, {}, hooks);
    ASSERT_TRUE(r.Throughput);
    EXPECT_EQ(r.Throughput->Burst.Arrived, 300u);
    EXPECT_TRUE(r.Throughput->Tries.empty());
    EXPECT_FALSE(r.Throughput->LosslessMessagesPerSecond);

    // Stopped after the first SysEx size: no size failed and the largest was never tried, so
    // no limit was found.
    TProbePlan sysEx = small();
    sysEx.Latency = sysEx.Throughput = false;
    before = fake->SentMessages().size();
    hooks.Stop = [&] { return fake->SentMessages().size() > before; };
    r = run(sysEx, {}, hooks);
    ASSERT_TRUE(r.SysEx);
    EXPECT_EQ(r.SysEx->Limit, TSysExLimit::Unknown);
    EXPECT_LE(r.SysEx->Tries.size(), 1u);
}

TEST_F(Probe, TheLosslessRateIsNeverAboveWhatTheSaturatedBurstCarried) {
    // The burst loses one message: the path was saturated, and the lossless search starts
    // from what the burst carried.
    TProbePlan throughput = small();
    throughput.Latency = throughput.SysEx = false;
    const TProbeResult r = run(throughput, {Kind::Drop, 5});
    ASSERT_TRUE(r.Throughput);
    const TProbeThroughput& t = *r.Throughput;
    EXPECT_EQ(t.Burst.Lost, 1u);
    EXPECT_TRUE(t.Saturated);
    ASSERT_TRUE(t.MessagesPerSecond);
    ASSERT_TRUE(t.LosslessFromMessagesPerSecond);
    EXPECT_LE(*t.LosslessFromMessagesPerSecond, *t.MessagesPerSecond);
    ASSERT_TRUE(t.LosslessMessagesPerSecond);
    EXPECT_LE(*t.LosslessMessagesPerSecond, *t.MessagesPerSecond);
}

TEST_F(Probe, APathThatBringsNothingBackIsGivenUpOnStageByStage) {
    // No relay: nothing comes back.
    TProbePlan plan = small();
    plan.Count = 500; // 5 s of messages
    plan.MaxSysEx = 64;
    const TProbeResult r = RunProbe(plan, MidiOutput(), 0, input);
    EXPECT_TRUE(r.Complete);
    ASSERT_TRUE(r.Latency && r.Throughput && r.SysEx);
    EXPECT_TRUE(r.Latency->GaveUp);
    EXPECT_LT(r.Latency->Counts.HandedOver, 500u);
    EXPECT_EQ(r.Latency->Counts.Lost, r.Latency->Counts.HandedOver);
    EXPECT_TRUE(r.Throughput->GaveUp);
    EXPECT_TRUE(r.Throughput->Tries.empty());
    EXPECT_EQ(r.SysEx->LargestIntactBytes, 0u);
    EXPECT_EQ(r.SysEx->Limit, TSysExLimit::Path);
}
