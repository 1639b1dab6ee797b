// The engine's input on the fake driver: what arrives is joined, stamped twice and queued; the
// handlers and error reporter it puts in place are the input set's only while it listens.
#include "FakeDriver.h"

#include "engine/MessageInput.h"
#include "midi/Midi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;
using mm::MmCall;

namespace {
class MessageInput : public testing::Test {
protected:
    void SetUp() override { fake = InstallFakeDriver({}, {"Loop In", "Keys In"}); }
    void TearDown() override { ReleaseFakeDriver(); }

    // What the input queued until `count` messages came (a watchdog of ten seconds ends a
    // hang; it is no timing).
    static std::vector<TArrivedMessage> takeAtLeast(TMessageInput& input, size_t count) {
        std::vector<TArrivedMessage> got;
        const auto giveUp = TVerifyClock::now() + std::chrono::seconds(10);
        while (got.size() < count && TVerifyClock::now() < giveUp)
            for (TArrivedMessage& m : input.Take(giveUp))
                got.push_back(std::move(m));
        return got;
    }

    std::shared_ptr<FakeDriver> fake;
};
} // namespace

TEST_F(MessageInput, ArrivalsAreJoinedAndKeepTheDriversStampAndTheHandOver) {
    TMessageInput input;
    input.Open(1);
    EXPECT_EQ(input.Device(), 1);
    const TVerifyTime stamp = TVerifyClock::now() - std::chrono::hours(1);
    const TVerifyTime before = TVerifyClock::now();
    ASSERT_TRUE(fake->Deliver(1, {0x90, 0x3C, 0x64}, stamp));
    ASSERT_TRUE(fake->Deliver(1, {0xF0, 0x43, 0x10}, stamp + std::chrono::seconds(1)));
    ASSERT_TRUE(fake->Deliver(1, {0x7E, 0xF7}, stamp + std::chrono::seconds(2)));
    const std::vector<TArrivedMessage> got = takeAtLeast(input, 2);
    const TVerifyTime after = TVerifyClock::now();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].Bytes, (Bytes{0x90, 0x3C, 0x64}));
    EXPECT_EQ(got[0].At, stamp);
    EXPECT_EQ(got[1].Bytes, (Bytes{0xF0, 0x43, 0x10, 0x7E, 0xF7}));
    EXPECT_FALSE(got[1].Cut);
    // A joined SysEx carries its first piece's stamps.
    EXPECT_EQ(got[1].At, stamp + std::chrono::seconds(1));
    for (const TArrivedMessage& m : got) {
        EXPECT_GE(m.HandedOver, before);
        EXPECT_LE(m.HandedOver, after);
    }
    EXPECT_LE(got[0].HandedOver, got[1].HandedOver);
}

TEST_F(MessageInput, CloseQueuesACutSysExAndGivesTheSetBackItsHandlersAndReporter) {
    std::vector<std::string> reported;
    std::vector<std::string> ours;
    TMidiInput& set = MidiInput();
    bool previousCalled = false;
    set.OnMidiData = [&](int32_t, uint8_t, uint8_t, uint8_t) { previousCalled = true; };
    set.OnError = [&](const std::string& text) { reported.push_back(text); };
    {
        TMessageInput input;
        input.Open(0, [&](const std::string& text) { ours.push_back(text); });
        set.ReportError("while listening");
        ASSERT_TRUE(fake->Deliver(0, {0xF0, 0x01, 0x02}));
        ASSERT_TRUE(fake->Deliver(0, {0xB0, 0x07, 0x01}));
        ASSERT_TRUE(fake->Deliver(0, {0xF0, 0x03}));
        // A clock byte behind the open SysEx: once it is here, the delivery thread has put
        // the SysEx's piece in its buffer, which the close hands back (what the device layer
        // still holds undelivered at a close is dropped, as a reset drops it).
        ASSERT_TRUE(fake->Deliver(0, {0xF8}));
        const std::vector<TArrivedMessage> got = takeAtLeast(input, 3);
        ASSERT_EQ(got.size(), 3u); // the cut SysEx, the controller and the clock
        EXPECT_EQ(got[2].Bytes, (Bytes{0xF8}));
        input.Close();
        EXPECT_EQ(input.Device(), -1);
        EXPECT_EQ(fake->OpenInputs(), 0);
        const std::deque<TArrivedMessage> rest = input.Take();
        ASSERT_EQ(rest.size(), 1u);
        EXPECT_EQ(rest[0].Bytes, (Bytes{0xF0, 0x03}));
        EXPECT_TRUE(rest[0].Cut);
        set.ReportError("after");
        set.OnMidiData(0, 0x90, 0, 0);
        // Without a reporter of its own the input leaves the set's in place.
        input.Open(1);
        set.ReportError("listening with the set's reporter");
    }
    EXPECT_TRUE(previousCalled);
    EXPECT_EQ(ours, (std::vector<std::string>{"while listening"}));
    EXPECT_EQ(reported, (std::vector<std::string>{"after", "listening with the set's reporter"}));
    EXPECT_EQ(fake->OpenInputs(), 0); // the destructor closed the second device
}

TEST_F(MessageInput, AFailedOpenLeavesNothingOpenAndRestoresTheSet) {
    TMidiInput& set = MidiInput();
    bool previousCalled = false;
    set.OnMidiData = [&](int32_t, uint8_t, uint8_t, uint8_t) { previousCalled = true; };
    std::vector<std::string> reported;
    set.OnError = [&](const std::string& text) { reported.push_back(text); };
    // The device opens, then fails to start: it is closed again.
    const struct {
        const char* name;
        MmCall call;
    } cases[] = {{"the open fails", MmCall::InOpen}, {"the start fails", MmCall::InStart}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMessageInput input;
        fake->Fail(c.call, MMSYSERR_ERROR);
        EXPECT_ANY_THROW(input.Open(0, [](const std::string&) {}));
        EXPECT_EQ(input.Device(), -1);
        EXPECT_EQ(fake->OpenInputs(), 0);
        set.OnMidiData(0, 0x90, 0, 0);
        set.ReportError("after " + std::string(c.name));
        // A later open starts afresh.
        input.Open(0);
        ASSERT_TRUE(fake->Deliver(0, {0xC0, 0x05}));
        EXPECT_EQ(takeAtLeast(input, 1).size(), 1u);
        input.Close();
    }
    EXPECT_TRUE(previousCalled);
    EXPECT_EQ(reported,
              (std::vector<std::string>{"after the open fails", "after the start fails"}));
}

TEST_F(MessageInput, ALateCallFromAnotherOrAClosedDeviceIsHarmless) {
    TMidiInput& set = MidiInput();
    TOnMidiEvent handler;
    const uint8_t note[] = {0x90, 0x3C, 0x64};
    const auto call = [&](int32_t device) { handler(device, note, sizeof note, {}); };
    {
        TMessageInput input;
        input.Open(0);
        // The handler as a delivery thread still under way holds it.
        handler = set.OnMidiEvent;
        call(1); // from a device not listened on
        EXPECT_TRUE(input.Take().empty());
        // Listening on another device drops what the first had queued.
        ASSERT_TRUE(fake->Deliver(0, {0xC0, 0x05}));
        EXPECT_EQ(takeAtLeast(input, 1).size(), 1u);
        ASSERT_TRUE(fake->Deliver(0, {0xC0, 0x06}));
        input.Open(1);
        EXPECT_EQ(fake->OpenInputs(), 1);
        call(0);
        EXPECT_TRUE(input.Take().empty());
        input.Close();
        call(1); // the device listened on, after its close
        EXPECT_TRUE(input.Take().empty());
    }
    // The input is gone: the call finds nothing.
    call(1);
}

TEST_F(MessageInput, AFailureOfTheDeviceIsToldAfterWhatCameBeforeItAndKeptUntilTheNextOpen) {
    std::vector<std::string> reported;
    TMessageInput input;
    EXPECT_EQ(input.Failure(), std::nullopt);
    input.Open(0, [&](const std::string& text) { reported.push_back(text); });
    ASSERT_TRUE(fake->Deliver(0, {0x90, 0x3C, 0x64}));
    ASSERT_TRUE(fake->FailInput(0));
    // The failure is handed over after the message, on the same thread: once the message
    // is taken, a wait for the failure is bounded by the watchdog only.
    EXPECT_EQ(takeAtLeast(input, 1).size(), 1u);
    const auto giveUp = TVerifyClock::now() + std::chrono::seconds(10);
    while (!input.Failure() && TVerifyClock::now() < giveUp)
        input.Take(TVerifyClock::now() + std::chrono::milliseconds(10));
    ASSERT_TRUE(input.Failure().has_value());
    EXPECT_EQ(input.Failure()->rfind("The JACK server is not responding;", 0), 0u);
    input.Close();
    EXPECT_TRUE(input.Failure().has_value());
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], "Loop In: " + *input.Failure());
    input.Open(1);
    EXPECT_EQ(input.Failure(), std::nullopt);
}

TEST_F(MessageInput, EachEventArrivesWholeAsSentWithTheMomentTheDriversThreadTookIt) {
    TMessageInput input;
    input.Open(0);
    const TVerifyTime stamp = TVerifyClock::now() - std::chrono::hours(1);
    const TVerifyTime before = TVerifyClock::now();
    ASSERT_TRUE(fake->Deliver(0, {0x43, 0x10, 0x7E}, stamp));
    ASSERT_TRUE(fake->Deliver(0, {0xF0, 0x80, 0x01, 0xF7}, stamp));
    const TVerifyTime delivered = TVerifyClock::now();
    const std::vector<TArrivedMessage> got = takeAtLeast(input, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].Bytes, (Bytes{0x43, 0x10, 0x7E}));
    EXPECT_EQ(got[1].Bytes, (Bytes{0xF0, 0x80, 0x01, 0xF7}));
    for (const TArrivedMessage& m : got) {
        EXPECT_FALSE(m.Cut);
        EXPECT_EQ(m.At, stamp);
        // Taken on the driver's thread, before the delivery returned; handed over after.
        EXPECT_GE(m.Received, before);
        EXPECT_LE(m.Received, delivered);
        EXPECT_LE(m.Received, m.HandedOver);
    }
}
