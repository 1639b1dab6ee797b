// The message types: the table each sweep builds from, and the window's item indexes.
#include "sweep/MessageTypes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {
// A null caption marks a type without that data byte; mapping it to text lets EXPECT_EQ compare
// strings rather than pointers, and never reads a null pointer as text.
std::string caption(const char* text) {
    return text ? text : "(hidden)";
}
} // namespace

TEST(SweepMessageTypes, EachTypeHasItsStatusDataCountCaptionsAndExtraMessage) {
    // Rows are in the window's item order, so a row's index is the argument MessageTypeAt takes.
    const struct {
        TMessageType type;
        int32_t status, bytes;
        const char *data1, *data2;
        TExtraMessage extra;
    } types[] = {
        {TMessageType::NoteOn, 0x90, 2, "Note", "Velocity", TExtraMessage::None},
        {TMessageType::NoteOff, 0x80, 2, "Note", "Velocity", TExtraMessage::None},
        {TMessageType::NoteOnThenOff, 0x90, 2, "Note", "Velocity", TExtraMessage::NoteOff},
        {TMessageType::NoteOnThenZero, 0x90, 2, "Note", "Velocity",
         TExtraMessage::NoteOnZeroVelocity},
        {TMessageType::PolyAfterTouch, 0xA0, 2, "Note", "Amount", TExtraMessage::None},
        {TMessageType::ControlChange, 0xB0, 2, "Type", "Amount", TExtraMessage::None},
        {TMessageType::ProgramChange, 0xC0, 1, "Patch", nullptr, TExtraMessage::None},
        {TMessageType::ChannelAfterTouch, 0xD0, 1, "Amount", nullptr, TExtraMessage::None},
        {TMessageType::PitchBend, 0xE0, 2, "LSB Value", "MSB Value", TExtraMessage::None},
        {TMessageType::SysEx, 0xC0, 2, "YY Value", "XX Value", TExtraMessage::None},
    };
    // Equal sizes keep types[index] in bounds for every index the loop visits.
    ASSERT_EQ(std::size(types), size_t(MessageTypeCount));
    for (int32_t index = 0; index < MessageTypeCount; ++index) {
        const auto& t = types[index];
        // Tags each failure with the row index.
        SCOPED_TRACE(index);
        // The window's item index names the type.
        ASSERT_EQ(MessageTypeAt(index), t.type);
        const TMessageTypeInfo& info = MessageTypeInfo(t.type);
        EXPECT_EQ(info.StatusBase, t.status);
        EXPECT_EQ(info.DataBytes, t.bytes);
        EXPECT_EQ(caption(info.Data1Caption), caption(t.data1));
        EXPECT_EQ(caption(info.Data2Caption), caption(t.data2));
        EXPECT_EQ(info.Extra, t.extra);
    }
}

TEST(SweepMessageTypes, AnIndexOutsideTheListIsNoTypeWhichSendsTwoDataBytesOnC0) {
    // Just below and just past the list, a value far past it, and both int32 extremes.
    for (int32_t index : {-1, MessageTypeCount, 42, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(MessageTypeAt(index), std::nullopt) << index;
        // An out-of-range integer cast to the enum must come back as the very NoMessageType
        // object, checked by address.
        const TMessageTypeInfo& info = MessageTypeInfo(static_cast<TMessageType>(index));
        EXPECT_EQ(&info, &NoMessageType) << index;
        EXPECT_STREQ(MessageTypeName(static_cast<TMessageType>(index)), "") << index;
    }
    // The fallback's values: status C0 with two data bytes and no extra message.
    EXPECT_EQ(NoMessageType.StatusBase, 0xC0);
    EXPECT_EQ(NoMessageType.DataBytes, 2);
    EXPECT_EQ(NoMessageType.Extra, TExtraMessage::None);
}
