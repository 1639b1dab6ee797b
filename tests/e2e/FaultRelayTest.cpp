// The tests' fault-plan relay on a real JACK server: fed by a sending client of ours and read
// by jack_midi_dump, it writes what its log says it wrote, in that order, and its log does to
// each message what the plan asks: the ground truth the verifier's end-to-end tests rely on.
#include "FaultRelay.h"
#include "FaultPlan.h"
#include "JackMidiDump.h"
#include "JackSender.h"
#include "JackServer.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velorin::test;

namespace {

// Note Ons and SysEx by turns, each unique.
std::vector<TBytes> Mixed(size_t count) {
    std::vector<TBytes> messages;
    for (size_t k = 0; k < count; ++k)
        if (k % 2 == 0)
            messages.push_back({0x90, uint8_t(k / 100), uint8_t(k % 100)});
        else
            messages.push_back({0xF0, 0x7D, uint8_t(k / 128), uint8_t(k % 128), 1, 2, 3, 0xF7});
    return messages;
}

} // namespace

TEST(FaultRelayOnJack, WritesWhatItsLogSaysAndDoesWhatThePlanAsks) {
    JackServer server{JackServer::UniqueName(), kTestPeriodFrames};
    server.start();
    {
        TFaultPlanSettings settings;
        settings.Seed = 5;
        settings.Rate = 0.3;
        // The sender writes one event a cycle.
        settings.IntervalMs = kTestPeriodFrames * 1000.0 / 48000;
        settings.MaxDelayMs = 100;
        const TFaultPlan plan(settings, Mixed(160));
        for (TFaultKind kind : AllFaultKinds())
            ASSERT_GT(plan.KindCounts()[size_t(kind)], 0u) << FaultKindName(kind);

        JackSender feeder("feeder");
        JackMidiDump dump("dump");
        FaultRelay relay(plan, "relay");
        relay.connectFrom(feeder.portName());
        relay.connectTo(dump.portName());
        feeder.send(plan.Messages());
        ASSERT_TRUE(feeder.waitUntilSent(kArrivalWait));
        ASSERT_TRUE(relay.waitForReceived(plan.size(), kArrivalWait))
            << relay.received() << " received, " << relay.skipped() << " skipped";
        // Every message once, a duplicate twice, a drop never, and the inserts: once the delayed
        // ones have gone out too.
        size_t expected = plan.Inserts().size();
        for (const TPlannedFault& f : plan.Faults())
            expected += f.Kind == TFaultKind::Drop ? 0 : f.Kind == TFaultKind::Duplicate ? 2 : 1;
        EXPECT_TRUE(PollUntil([&] { return relay.deliveries().size() >= expected; }));
        const std::vector<TDelivery> log = relay.deliveries();
        EXPECT_EQ(log.size(), expected);
        EXPECT_EQ(relay.mismatched(), 0u);
        EXPECT_EQ(relay.skipped(), 0u);
        EXPECT_EQ(relay.repeated(), 0u);
        EXPECT_EQ(relay.lost(), 0u);

        std::vector<TBytes> logged;
        std::vector<size_t> copies(plan.size(), 0);
        std::vector<int64_t> order; // each message's place in the log
        order.assign(plan.size(), -1);
        for (size_t i = 0; i < log.size(); ++i) {
            const TDelivery& d = log[i];
            if (d.Message < 0) {
                logged.push_back(plan.Inserts()[d.Insert]);
                continue;
            }
            const size_t k = size_t(d.Message);
            logged.push_back(plan.Delivered(k));
            ++copies[k];
            if (order[k] < 0) order[k] = int64_t(i);
            // Late by a cycle or more only where the server skipped cycles.
            if (d.Fault == TFaultKind::Delay) {
                EXPECT_GE(d.OutMs - d.InMs, plan.Fault(k).DelayMs - 0.05) << k;
            } else if (d.Fault == TFaultKind::Swap) {
                EXPECT_GT(d.OutMs, d.InMs) << k; // with the next, a cycle later
            } else {
                EXPECT_EQ(d.OutMs, d.InMs) << k << " " << FaultKindName(d.Fault);
            }
        }
        EXPECT_EQ(dump.waitForMessages(logged.size(), kArrivalWait), logged) << dump.output();

        for (size_t k = 0; k < plan.size(); ++k) {
            const TFaultKind kind = plan.Fault(k).Kind;
            SCOPED_TRACE(std::to_string(k) + " " + FaultKindName(kind));
            EXPECT_EQ(copies[k], kind == TFaultKind::Drop        ? 0u
                                 : kind == TFaultKind::Duplicate ? 2u
                                                                 : 1u);
            if (kind == TFaultKind::Swap) {
                EXPECT_EQ(order[k], order[k + 1] + 1);
            }
            if (kind == TFaultKind::InsertLike || kind == TFaultKind::InsertOther) {
                ASSERT_GT(order[k], 0);
                EXPECT_EQ(log[size_t(order[k]) - 1].Message, -1);
                EXPECT_EQ(log[size_t(order[k]) - 1].Insert, plan.Fault(k).Insert);
            }
        }
    }
    server.stop();
}
