// The probe on the fake driver, through the fake relay: its figures, the measures it runs, a
// SysEx size the port refuses or the path cuts, a device error and a stop midway; and the
// statistics its figures are made of.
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
    for (uint64_t k = 0; k < 16 * 128 * 128; ++k) {
        const Bytes m = ProbeMessage(k);
        ASSERT_EQ(m[0] & 0xF0, 0xA0) << k;
        ASSERT_LT(m[1], 0x80) << k;
        ASSERT_LT(m[2], 0x80) << k;
        seen.insert(m);
    }
    EXPECT_EQ(seen.size(), size_t(16 * 128 * 128));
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
    EXPECT_EQ(r.Latency->Lost, 0u);
    ASSERT_EQ(r.Latency->Samples.size(), 30u);
    // Due at random gaps of 5 to 15 ms.
    for (size_t i = 1; i < r.Latency->Samples.size(); ++i) {
        const double gap = r.Latency->Samples[i].DueMs - r.Latency->Samples[i - 1].DueMs;
        EXPECT_GE(gap, 5.0) << i;
        EXPECT_LE(gap, 15.0) << i;
    }
    EXPECT_EQ(r.Throughput->Offered, 300u);
    EXPECT_EQ(r.Throughput->Lost, 0u);
    EXPECT_EQ(r.Throughput->ArrivalMs.size(), 300u);
    EXPECT_DOUBLE_EQ(r.Throughput->OfferedMessagesPerSecond, 10000);
    EXPECT_EQ(r.Throughput->LosslessMessagesPerSecond, 10000);
    ASSERT_EQ(r.Throughput->Tries.size(), 1u); // the fastest run arrived whole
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
    EXPECT_EQ(r.Throughput->Lost, 0u);
    EXPECT_EQ(r.Throughput->Tries[0].Arrived, 39u);
    EXPECT_FALSE(r.Throughput->Tries[0].HostFaltered);
    ASSERT_TRUE(r.Throughput->LosslessMessagesPerSecond);
    EXPECT_LT(*r.Throughput->LosslessMessagesPerSecond, 10000);
    EXPECT_GT(*r.Throughput->LosslessMessagesPerSecond, 9000); // 2 % steps from 100 us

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
    EXPECT_EQ(r.Throughput->LosslessMessagesPerSecond, 10000);

    TProbePlan latency = small();
    latency.Throughput = latency.SysEx = false;
    // A message the path drops is lost, and not timed.
    r = run(latency, {Kind::Drop, 7});
    ASSERT_TRUE(r.Latency);
    EXPECT_FALSE(r.Throughput);
    EXPECT_FALSE(r.SysEx);
    EXPECT_EQ(r.Latency->Lost, 1u);
    EXPECT_EQ(r.Latency->Driver.Count, 29u);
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
    EXPECT_EQ(r.Latency->Lost + r.Latency->Driver.Count, 10u);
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
