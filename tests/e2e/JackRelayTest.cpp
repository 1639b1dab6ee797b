// The tests' relay client on a real JACK server: fed by a sending client of ours, read by
// jack_midi_dump (and by a receiving client of ours where the frame times matter), it copies
// what it is given and breaks exactly the one message its fault names.
#include "JackRelay.h"
#include "JackMidiDump.h"
#include "JackReceiver.h"
#include "JackSender.h"
#include "JackServer.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;
using velorin::test::JackMidiDump;
using velorin::test::JackReceiver;
using velorin::test::JackRelay;
using velorin::test::JackSender;
using velorin::test::JackServer;
using velorin::test::RelayFault;
using Bytes = std::vector<uint8_t>;
using Kind = RelayFault::Kind;

namespace {

constexpr auto kWait = velorin::test::kArrivalWait;

// What the feeder sends in every case: a note, a note-on of velocity 0, a SysEx, a controller
// and a program change.
const std::vector<Bytes> kFed = {
    {0x90, 0x3C, 0x64}, {0x90, 0x3C, 0x00}, {0xF0, 0x7D, 0x01, 0x02, 0xF7},
    {0xB0, 0x07, 0x05}, {0xC0, 0x05},
};

class RelayOnJack : public testing::Test {
protected:
    void SetUp() override {
        server.start();
        feeder = std::make_unique<JackSender>("feeder");
        dump = std::make_unique<JackMidiDump>("dump");
    }
    void TearDown() override {
        dump.reset();
        feeder.reset();
        server.stop();
    }

    // Feeds kFed through a relay with that fault into the dump; answers what arrived, once
    // everything the relay wrote is there.
    std::vector<Bytes> relayed(const RelayFault& fault) {
        JackRelay relay(fault, "relay");
        relay.connectFrom(feeder->portName());
        relay.connectTo(dump->portName());
        feeder->send(kFed);
        EXPECT_TRUE(feeder->waitUntilSent(kWait));
        EXPECT_TRUE(relay.waitForReceived(kFed.size(), kWait));
        EXPECT_EQ(relay.received(), kFed.size());
        EXPECT_EQ(relay.lost(), 0u);
        const size_t written = relay.written();
        const auto all = dump->waitForMessages(seen + written, kWait);
        std::vector<Bytes> fresh(all.begin() + std::min(seen, all.size()), all.end());
        seen = all.size();
        EXPECT_EQ(fresh.size(), written) << dump->output();
        return fresh;
    }

    JackServer server{JackServer::UniqueName(), velorin::test::kTestPeriodFrames};
    std::unique_ptr<JackSender> feeder;
    std::unique_ptr<JackMidiDump> dump;
    size_t seen = 0;
};

RelayFault Fault(Kind kind, uint64_t index) {
    RelayFault fault;
    fault.Fault = kind;
    fault.Index = index;
    return fault;
}

} // namespace

TEST_F(RelayOnJack, CopiesEverythingOrBreaksExactlyTheMessageItsFaultNames) {
    const Bytes& note = kFed[0];
    const Bytes& zero = kFed[1];
    const Bytes& sysEx = kFed[2];
    const Bytes& cc = kFed[3];
    const Bytes& program = kFed[4];
    RelayFault flipLast = Fault(Kind::FlipBit, 3);
    flipLast.Offset = 2;
    flipLast.Mask = 0x01;
    RelayFault cutOne = Fault(Kind::CutSysEx, 2);
    cutOne.CutBytes = 1;
    const struct {
        const char* what;
        RelayFault fault;
        std::vector<Bytes> arrives;
    } cases[] = {
        {"faithful", {}, kFed},
        {"drop the 2nd", Fault(Kind::Drop, 1), {note, sysEx, cc, program}},
        {"drop the 1st", Fault(Kind::Drop, 0), {zero, sysEx, cc, program}},
        {"flip bit 6 of the 1st's data1",
         Fault(Kind::FlipBit, 0),
         {{0x90, 0x7C, 0x64}, zero, sysEx, cc, program}},
        {"flip bit 0 of the 4th's data2",
         flipLast,
         {note, zero, sysEx, {0xB0, 0x07, 0x04}, program}},
        {"duplicate the 2nd", Fault(Kind::Duplicate, 1), {note, zero, zero, sysEx, cc, program}},
        {"swap the 2nd and 3rd", Fault(Kind::Swap, 1), {note, sysEx, zero, cc, program}},
        {"swap the 4th and 5th", Fault(Kind::Swap, 3), {note, zero, sysEx, program, cc}},
        {"cut the SysEx's last two",
         Fault(Kind::CutSysEx, 2),
         {note, zero, {0xF0, 0x7D, 0x01}, cc, program}},
        {"cut the SysEx's F7", cutOne, {note, zero, {0xF0, 0x7D, 0x01, 0x02}, cc, program}},
        {"cut a message that is no SysEx", Fault(Kind::CutSysEx, 0), kFed},
        {"clock before the 4th",
         Fault(Kind::InsertClock, 3),
         {note, zero, sysEx, {0xF8}, cc, program}},
        {"clock before the 1st",
         Fault(Kind::InsertClock, 0),
         {{0xF8}, note, zero, sysEx, cc, program}},
        {"note-on of velocity 0 as note-off",
         Fault(Kind::NoteOnZeroOff, 1),
         {note, {0x80, 0x3C, 0x40}, sysEx, cc, program}},
        {"a note-on of velocity 100 stays", Fault(Kind::NoteOnZeroOff, 0), kFed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(relayed(c.fault), c.arrives);
    }
}

TEST_F(RelayOnJack, HoldsTheDelayedMessageItsDelayInTheServersFramesAndKeepsTheOthersInOrder) {
    RelayFault fault = Fault(Kind::Delay, 1);
    fault.Delay = 300ms;
    JackReceiver receiver("receiver");
    JackRelay relay(fault, "relay");
    relay.connectFrom(feeder->portName());
    relay.connectTo(receiver.portName());
    feeder->send(kFed);
    ASSERT_TRUE(relay.waitForReceived(kFed.size(), kWait));
    const auto events = receiver.waitForEvents(kFed.size(), kWait);
    ASSERT_EQ(events.size(), kFed.size());
    EXPECT_EQ(relay.written(), kFed.size());

    std::vector<Bytes> others;
    const JackReceiver::Event* delayed = nullptr;
    for (const auto& e : events) {
        if (e.bytes == kFed[1])
            delayed = &e;
        else
            others.push_back(e.bytes);
    }
    EXPECT_EQ(others, (std::vector<Bytes>{kFed[0], kFed[2], kFed[3], kFed[4]}));
    ASSERT_NE(delayed, nullptr);
    // The delayed one came no earlier than the first and goes out its delay after that in the
    // server's frames. Frames, not the microseconds they convert to: on a loaded machine the
    // server's estimate of a frame's time drifts from cycle to cycle.
    constexpr int32_t kDelayFrames = 300 * int32_t(velorin::test::kTestSampleRate) / 1000;
    EXPECT_GE(int32_t(delayed->frame - events.front().frame), kDelayFrames)
        << "first at frame " << events.front().frame << ", the delayed one at " << delayed->frame;
}
