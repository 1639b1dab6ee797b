// What one tick sends and shows: short messages with their display, and SysEx text.
#include "sweep/TickMessages.h"
#include "sweep/Stepping.h"

#include "base/MemoryStream.h"
#include "midi/Midi.h"

#include <gtest/gtest.h>

#include <cstdint>

using Bytes = std::vector<uint8_t>;

namespace {
std::vector<Bytes> bytesOf(const TShortTick& tick) {
    // Every message gives all three bytes, even for types with one data byte, so the unused third
    // byte is checked too.
    std::vector<Bytes> result;
    for (const TShortMessage& m : tick.Messages)
        result.push_back({m.Status, m.Data1, m.Data2});
    return result;
}

// The bytes the device layer sends for a SysEx text.
Bytes sysExBytes(const std::string& text) {
    // Goes through the device layer's StrToSysExStream, so the test compares against what would be
    // sent rather than a parser of its own.
    TMemoryStream stream;
    StrToSysExStream(text, stream);
    return Bytes(stream.Memory(), stream.Memory() + stream.Size());
}
} // namespace

// The status is the type's base plus the channel; the display shows the status as two hex digits
// and the values in decimal.
TEST(SweepBuilding, AShortTickSendsTheTypesMessagesAndShowsStatusAndValues) {
    const struct {
        const char* name;
        const TMessageTypeInfo& type;
        int32_t channel, data1, data2;
        std::vector<Bytes> sent;
        const char* shown;
    } cases[] = {
        {"Note On",
         MessageTypeInfo(TMessageType::NoteOn),
         0,
         60,
         100,
         {{0x90, 0x3C, 0x64}},
         "90 : 60 : 100"},
        {"Note Off",
         MessageTypeInfo(TMessageType::NoteOff),
         3,
         0,
         127,
         {{0x83, 0x00, 0x7F}},
         "83 : 0 : 127"},
        {"Both On && Off",
         MessageTypeInfo(TMessageType::NoteOnThenOff),
         1,
         0x40,
         0x50,
         {{0x91, 0x40, 0x50}, {0x81, 0x40, 0x50}},
         "91 : 64 : 80"},
        {"On && 0 vel = Off",
         MessageTypeInfo(TMessageType::NoteOnThenZero),
         1,
         0x40,
         0x50,
         {{0x91, 0x40, 0x50}, {0x91, 0x40, 0x00}},
         "91 : 64 : 80"},
        {"Poly AfterTouch, last channel",
         MessageTypeInfo(TMessageType::PolyAfterTouch),
         15,
         1,
         2,
         {{0xAF, 1, 2}},
         "AF : 1 : 2"},
        {"Continuous Controller",
         MessageTypeInfo(TMessageType::ControlChange),
         0,
         7,
         0,
         {{0xB0, 7, 0}},
         "B0 : 7 : 0"},
        // One data byte: shown alone, but the second value still goes out in the third byte.
        {"Program Change",
         MessageTypeInfo(TMessageType::ProgramChange),
         0,
         5,
         0,
         {{0xC0, 5, 0}},
         "C0 : 5"},
        {"Channel AfterTouch",
         MessageTypeInfo(TMessageType::ChannelAfterTouch),
         2,
         9,
         4,
         {{0xD2, 9, 4}},
         "D2 : 9"},
        {"PitchBend",
         MessageTypeInfo(TMessageType::PitchBend),
         0,
         0x7F,
         0x40,
         {{0xE0, 0x7F, 0x40}},
         "E0 : 127 : 64"},
        {"no type", NoMessageType, 1, 7, 0, {{0xC1, 7, 0}}, "C1 : 7 : 0"},
        // An index of -1 (a typed text that matches no item) is sent as 0xFF and shown as is.
        {"data at -1",
         MessageTypeInfo(TMessageType::NoteOn),
         0,
         -1,
         -1,
         {{0x90, 0xFF, 0xFF}},
         "90 : -1 : -1"},
        {"channel at -1",
         MessageTypeInfo(TMessageType::NoteOnThenOff),
         -1,
         1,
         2,
         {{0x8F, 1, 2}, {0x7F, 1, 2}},
         "8F : 1 : 2"},
        {"channel at -1, velocity 0 follows",
         MessageTypeInfo(TMessageType::NoteOnThenZero),
         -1,
         1,
         2,
         {{0x8F, 1, 2}, {0x8F, 1, 0}},
         "8F : 1 : 2"},
        // Nothing limits values to their ranges: each is cut to its low 8 bits.
        {"values above a byte",
         MessageTypeInfo(TMessageType::ControlChange),
         0x51,
         0x12C,
         0x1FF,
         {{0x01, 0x2C, 0xFF}},
         "01 : 300 : 511"},
        {"extremes",
         MessageTypeInfo(TMessageType::NoteOnThenOff),
         INT32_MAX,
         INT32_MIN,
         INT32_MAX,
         {{0x8F, 0x00, 0xFF}, {0x7F, 0x00, 0xFF}},
         "8F : -2147483648 : 2147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TShortTick tick = BuildShortTick(c.type, c.channel, c.data1, c.data2);
        EXPECT_EQ(bytesOf(tick), c.sent);
        EXPECT_EQ(tick.Display, c.shown);
    }
}

TEST(SweepBuilding, TheStatusOfPolyAfterTouchRunsFromA0ToAFOverTheSixteenChannels) {
    // All sixteen channels, 0 to 15, give statuses A0 to AF.
    for (int32_t channel = 0; channel < 16; ++channel) {
        const TShortTick tick = BuildShortTick(TMessageType::PolyAfterTouch, channel, 0, 0);
        ASSERT_EQ(tick.Messages.size(), 1u);
        EXPECT_EQ(tick.Messages[0].Status, 0xA0 + channel);
    }
}

// The display joins start, the second value as XX, the middle, the first value as YY, and the end
// with single spaces; SendText is that display plus " F7".
TEST(SweepBuilding, ASysExTickPlacesXXAndYYBetweenTheFieldsAndSendsWhatItShows) {
    const struct {
        const char *start, *mid, *end;
        int32_t data1, data2;
        const char* shown;
        Bytes sent;
    } cases[] = {
        {"F0", "00", "F7", 1, 2, "F0 02 00 01 F7", {0xF0, 0x02, 0x00, 0x01, 0xF7}},
        {"F0 43", "10", "F7", 0, 0, "F0 43 00 10 00 F7", {0xF0, 0x43, 0x00, 0x10, 0x00, 0xF7}},
        // The fields' own spacing is kept; the display shows two digits of the byte sent.
        {"F0 41 ",
         "",
         "42 F7",
         0x7F,
         0x0A,
         "F0 41  0A  7F 42 F7",
         {0xF0, 0x41, 0x0A, 0x7F, 0x42, 0xF7}},
        {"F0", "00", "F7", -1, 0x1AB, "F0 AB 00 FF F7", {0xF0, 0xAB, 0x00, 0xFF, 0xF7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const TSysExTick tick = BuildSysExTick(c.start, c.mid, c.end, c.data1, c.data2);
        EXPECT_EQ(tick.Display, c.shown);
        EXPECT_EQ(tick.SendText, std::string(c.shown) + " F7");
        // The text ends in two F7s, yet the expected bytes hold only one at the end.
        EXPECT_EQ(sysExBytes(tick.SendText), c.sent);
    }
}

TEST(SweepBuilding, ASysExTickTakesTheFieldsByteForByte) {
    // The caller decides what a character is; bytes that are not ASCII pass unchanged.
    const TSysExTick tick = BuildSysExTick("F0 \xC3\xBC", "\xE9", "F7 ", 1, 2);
    EXPECT_EQ(tick.Display, "F0 \xC3\xBC 02 \xE9 01 F7 ");
    EXPECT_EQ(tick.SendText, "F0 \xC3\xBC 02 \xE9 01 F7  F7");
}

// Building and stepping together: what a whole sweep sends, tick by tick.
namespace {
struct TSweepRecord {
    std::vector<Bytes> sent;
    std::vector<std::string> shown;
};

// Builds and steps as a running sweep does, recording every message and display; 1000 ticks bound
// a sweep that never ends.
TSweepRecord sweep(TMessageType type, const TSweepRanges& ranges) {
    TSweepRecord record;
    TSweepPosition at = FirstPosition(ranges);
    for (int tick = 0; tick < 1000; ++tick) {
        const TShortTick built = BuildShortTick(type, at.Channel, at.Data1, at.Data2);
        for (const Bytes& b : bytesOf(built))
            record.sent.push_back(b);
        record.shown.push_back(built.Display);
        if (StepSweep(at, ranges) == TSweepStep::Finished) return record;
    }
    ADD_FAILURE() << "the sweep did not finish";
    return record;
}
} // namespace

TEST(SweepBuilding, ASweepSendsEveryCombinationOnceAndEnds) {
    // Two first values and two second values give four Note On messages, the second value changing
    // fastest.
    const TSweepRecord notes = sweep(TMessageType::NoteOn, {{0, 0}, {60, 61}, {100, 101}});
    EXPECT_EQ(notes.sent,
              (std::vector<Bytes>{
                  {0x90, 0x3C, 0x64}, {0x90, 0x3C, 0x65}, {0x90, 0x3D, 0x64}, {0x90, 0x3D, 0x65}}));
    EXPECT_EQ(notes.shown.front(), "90 : 60 : 100");

    const TSweepRecord patches = sweep(TMessageType::ProgramChange, {{0, 0}, {0, 2}, {0, 0}});
    // Program Change shows its single value per tick.
    EXPECT_EQ(patches.shown, (std::vector<std::string>{"C0 : 0", "C0 : 1", "C0 : 2"}));

    const TSweepRecord pairs =
        sweep(TMessageType::NoteOnThenOff, {{1, 1}, {0x40, 0x40}, {0x50, 0x51}});
    // Each tick sends On then Off, so two ticks give four messages.
    EXPECT_EQ(pairs.sent,
              (std::vector<Bytes>{
                  {0x91, 0x40, 0x50}, {0x81, 0x40, 0x50}, {0x91, 0x40, 0x51}, {0x81, 0x40, 0x51}}));
}
