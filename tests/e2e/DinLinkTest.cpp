// The tests' DIN link on a real JACK server: a burst fed by a sending client of ours in one
// cycle comes out, to a receiving client of ours, at the frames a serial wire of the link's
// rate lets it, one message behind the other, and what its buffer had no room for is dropped
// whole. Every figure is in the server's frames (48 kHz: a byte at 31,250 baud is 15.36 of
// them).
#include "DinLink.h"
#include "JackReceiver.h"
#include "JackSender.h"
#include "JackServer.h"

#include <gtest/gtest.h>

#include <memory>

using velorin::test::DinLink;
using velorin::test::DinLinkShape;
using velorin::test::JackReceiver;
using velorin::test::JackSender;
using velorin::test::JackServer;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr auto kWait = velorin::test::kArrivalWait;

// The burst, all in one cycle of the feeder, each message at its frame offset of that cycle.
// The last two come long after the wire has gone idle, the first of them so late in its
// cycle that its last byte crosses in the next one.
struct Fed {
    Bytes bytes;
    uint32_t offset;
};
const std::vector<Fed> kBurst = {
    {{0x90, 0x3C, 0x64}, 0},
    {{0x80, 0x3C, 0x40}, 0},
    {{0xF0, 0x7D, 0x01, 0x02, 0xF7}, 0},
    {{0xC0, 0x05}, 10},
    {{0xB0, 0x07, 0x05}, 50},
    {{0xF8}, 60},
    {{0xFE}, 61},
    {{0xF0, 0x7D, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0xF7}, 1000},
    {{0xD0, 0x40}, 1010},
};

constexpr int64_t kDropped = -1;

class DinLinkOnJack : public testing::Test {
protected:
    void SetUp() override {
        server.start();
        feeder = std::make_unique<JackSender>("feeder");
    }
    void TearDown() override {
        feeder.reset();
        server.stop();
    }

    JackServer server{JackServer::UniqueName(), velorin::test::kTestPeriodFrames};
    std::unique_ptr<JackSender> feeder;
};

} // namespace

TEST_F(DinLinkOnJack, CarriesABurstAtTheWiresRateFrameExactAndDropsWholeWhatDoesNotFit) {
    ASSERT_EQ(velorin::test::kTestPeriodFrames, 1024u); // the offsets below are of that period
    // Each message's frame out after the burst's cycle began, or dropped. A message goes on
    // the wire when the one before it has left (at once on an idle wire) and is written at
    // the first frame at or after its last byte's end; it is dropped when the bytes still in
    // the buffer at its arrival and its own exceed the buffer.
    const struct {
        const char* what;
        DinLinkShape shape;
        std::vector<int64_t> out;
    } cases[] = {
        // 3 bytes end at 46.08, 3 more at 92.16, 5 more at 168.96; C0 05 finds 11 of 12
        // bytes held; at 50 the first has left (8 held), B0 07 05 follows the SysEx to
        // 215.04; F8 fills the buffer to 230.4, FE finds it full. At 1000 the wire is idle:
        // 10 bytes end at 1153.6, in the next cycle, and D0 40 exactly fills the buffer.
        {"31,250 baud, 12 bytes",
         {31250, 12},
         {47, 93, 169, kDropped, 216, 231, kDropped, 1154, 1185}},
        // Twice the rate: by 50 two have left, so FE fits behind F8.
        {"62,500 baud, 12 bytes", {62500, 12}, {24, 47, 85, kDropped, 108, 116, 123, 1077, 1093}},
        // A buffer of 4 takes one note at a time, never the SysEx of 10.
        {"31,250 baud, 4 bytes",
         {31250, 4},
         {47, kDropped, kDropped, kDropped, 97, 112, kDropped, kDropped, 1041}},
    };
    std::vector<Bytes> events;
    std::vector<uint32_t> offsets;
    for (const Fed& fed : kBurst) {
        events.push_back(fed.bytes);
        offsets.push_back(fed.offset);
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.out.size(), kBurst.size());
        JackReceiver receiver("receiver");
        DinLink link(c.shape, "din");
        link.connectFrom(feeder->portName());
        link.connectTo(receiver.portName());
        feeder->sendInOneCycle(events, offsets);
        ASSERT_TRUE(feeder->waitUntilSent(kWait));
        ASSERT_TRUE(link.waitUntilPassed(kBurst.size(), kWait));

        const auto passages = link.passages();
        ASSERT_EQ(passages.size(), kBurst.size());
        const uint32_t cycleStart = passages[0].inFrame;
        std::vector<Bytes> expected;
        std::vector<int64_t> outFrames;
        for (size_t i = 0; i < kBurst.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(passages[i].inFrame - cycleStart, kBurst[i].offset);
            EXPECT_EQ(passages[i].size, kBurst[i].bytes.size());
            EXPECT_EQ(passages[i].dropped, !passages[i].written);
            outFrames.push_back(passages[i].dropped ? kDropped
                                                    : int64_t(passages[i].outFrame - cycleStart));
            if (c.out[i] != kDropped) expected.push_back(kBurst[i].bytes);
        }
        EXPECT_EQ(outFrames, c.out);
        EXPECT_EQ(link.written(), expected.size());
        EXPECT_EQ(link.dropped(), kBurst.size() - expected.size());
        EXPECT_EQ(link.late(), 0u);
        EXPECT_EQ(link.lost(), 0u);

        // What the receiver got: the bytes of what was not dropped, in order, each at the
        // frame the link wrote it at.
        const auto arrived = receiver.waitForEvents(expected.size(), kWait);
        std::vector<Bytes> bytes;
        std::vector<int64_t> frames, written;
        for (const auto& e : arrived) {
            bytes.push_back(e.bytes);
            frames.push_back(int64_t(e.frame - cycleStart));
        }
        for (int64_t out : c.out)
            if (out != kDropped) written.push_back(out);
        EXPECT_EQ(bytes, expected);
        EXPECT_EQ(frames, written);
    }
}
