// One tick built, handed to the device with its due time, and accounted for with the bytes
// the device took, for every kind of tick the faces send.
#include "FakeDriver.h"

#include "engine/TickSender.h"
#include "midi/Midi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {
std::optional<TSysExTemplate> parsed(const std::string& text) {
    std::string error;
    return ParseSysExTemplate(text, error);
}

TTickContent fields(const std::string& start, const std::string& mid, const std::string& end) {
    TTickContent content;
    content.Type = TMessageType::SysEx;
    content.Fields[0] = start;
    content.Fields[1] = mid;
    content.Fields[2] = end;
    return content;
}

TTickContent typed(std::optional<TMessageType> type) {
    TTickContent content;
    content.Type = type;
    return content;
}

class TickSender : public testing::Test {
protected:
    void SetUp() override {
        fake = InstallFakeDriver({"Synth A"}, {});
        MidiOutput().Open(0);
    }
    void TearDown() override { ReleaseFakeDriver(); }

    // Sends the tick at position and answers what was expected of it.
    std::vector<TExpected> send(const TTick& tick, TSweepPosition position) {
        std::vector<TExpected> expected;
        SendTick(tick, {MidiOutput(), 0, position, deadline, due},
                 [&](TExpected e) { expected.push_back(std::move(e)); });
        return expected;
    }

    std::shared_ptr<FakeDriver> fake;
    const TVerifyTime deadline = TVerifyClock::now() + std::chrono::seconds(1);
    const TVerifyTime due = deadline + std::chrono::milliseconds(20);
};
} // namespace

TEST_F(TickSender, EachKindOfTickSendsItsBytesInOrderAndExpectsExactlyThose) {
    const struct {
        const char* name;
        TTickContent content;
        TSweepPosition position;
        std::string display;
        std::vector<Bytes> sent;
    } cases[] = {
        {"a controller",
         typed(TMessageType::ControlChange),
         {2, 7, 100},
         "B2 : 7 : 100",
         {{0xB2, 0x07, 0x64}}},
        {"a note on then off, two messages of one tick",
         typed(TMessageType::NoteOnThenOff),
         {0, 60, 100},
         "90 : 60 : 100",
         {{0x90, 0x3C, 0x64}, {0x80, 0x3C, 0x64}}},
        {"a note on then one of velocity 0",
         typed(TMessageType::NoteOnThenZero),
         {15, 60, 1},
         "9F : 60 : 1",
         {{0x9F, 0x3C, 0x01}, {0x9F, 0x3C, 0x00}}},
        {"a program change shows one data value and sends two bytes",
         typed(TMessageType::ProgramChange),
         {1, 5, 0},
         "C1 : 5",
         {{0xC1, 0x05}}},
        // The status decides the length on the wire.
        {"no type chosen", typed(std::nullopt), {0, 1, 2}, "C0 : 1 : 2", {{0xC0, 0x01}}},
        {"a template",
         [] {
             TTickContent c = typed(TMessageType::SysEx);
             c.Template = parsed("F0 43 10 XX 4C YY F7");
             return c;
         }(),
         {0, 1, 126},
         "F0 43 10 7E 4C 01 F7",
         {{0xF0, 0x43, 0x10, 0x7E, 0x4C, 0x01, 0xF7}}},
        {"the window's fields",
         fields("F0 41", "10", "F7"),
         {0, 3, 2},
         "F0 41 02 10 03 F7",
         {{0xF0, 0x41, 0x02, 0x10, 0x03, 0xF7}}},
        // A character that is not ASCII is one '?', which converts as a 0 digit; the display
        // shows the field as given.
        {"a field with a character that is not ASCII",
         fields("F0 4\xC3\xA9", "10", "F7"),
         {0, 3, 2},
         "F0 4\xC3\xA9 02 10 03 F7",
         {{0xF0, 0x40, 0x02, 0x10, 0x03, 0xF7}}},
        {"the same field as a settings file stores it in Latin-1",
         fields("F0 4\xE9", "10", "F7"),
         {0, 3, 2},
         "F0 4\xE9 02 10 03 F7",
         {{0xF0, 0x40, 0x02, 0x10, 0x03, 0xF7}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake->ClearRecords();
        const TTick tick = BuildTick(c.content, c.position);
        EXPECT_EQ(tick.Display, c.display);
        const std::vector<TExpected> expected = send(tick, c.position);
        const std::vector<FakeDriver::Sent> sent = fake->SentMessages();
        ASSERT_EQ(sent.size(), c.sent.size());
        ASSERT_EQ(expected.size(), c.sent.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].bytes, c.sent[i]) << i;
            EXPECT_EQ(sent[i].due, due) << i;
            // What is expected is what went over the wire, with its combination and times.
            EXPECT_EQ(expected[i].Bytes, c.sent[i]) << i;
            EXPECT_EQ(expected[i].Channel, c.position.Channel);
            EXPECT_EQ(expected[i].Data1, c.position.Data1);
            EXPECT_EQ(expected[i].Data2, c.position.Data2);
            EXPECT_EQ(expected[i].Deadline, deadline);
            EXPECT_EQ(expected[i].Due, due);
            // Stamped before the device was handed it.
            EXPECT_LE(expected[i].HandedOver, sent[i].at) << i;
        }
    }
}

TEST_F(TickSender, AMessageTheDeviceRefusesRaisesAndIsNotExpected) {
    const TTick tick = BuildTick(typed(TMessageType::NoteOnThenOff), {0, 60, 100});
    fake->FailSend(MMSYSERR_ERROR, 1); // the second message of the tick
    std::vector<TExpected> expected;
    EXPECT_ANY_THROW(SendTick(tick, {MidiOutput(), 0, {0, 60, 100}, deadline, due},
                              [&](TExpected e) { expected.push_back(std::move(e)); }));
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_EQ(expected[0].Bytes, (Bytes{0x90, 0x3C, 0x64}));

    // An unverified sweep sends the same without expecting anything.
    fake->ClearRecords();
    SendTick(tick, {MidiOutput(), 0, {0, 60, 100}, deadline, due}, nullptr);
    EXPECT_EQ(fake->SentBytes(), (std::vector<Bytes>{{0x90, 0x3C, 0x64}, {0x80, 0x3C, 0x64}}));
}
