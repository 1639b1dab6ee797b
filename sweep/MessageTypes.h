// The ten message types a sweep can send, in the window's order: one table of what each one
// sends, how the window captions it and what velorin-cli calls it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// In the order of the window's list: a type's value is its item index there.
enum class TMessageType : int32_t {
    NoteOn,
    NoteOff,
    NoteOnThenOff,  // "Both On && Off"
    NoteOnThenZero, // "On && 0 vel = Off"
    PolyAfterTouch,
    ControlChange,
    ProgramChange,
    ChannelAfterTouch,
    PitchBend,
    SysEx,
};
constexpr int32_t MessageTypeCount = 10;

// What a tick sends right after the type's own message, on the same channel.
enum class TExtraMessage {
    None,
    NoteOff,            // status 0x80, the same note and velocity
    NoteOnZeroVelocity, // status 0x90, the same note, velocity 0
};

struct TMessageTypeInfo {
    TMessageType Type;
    // The window's item, as its radio group takes it ("&&" stands for one "&").
    const char* Caption;
    // velorin-cli's name for it (--type, reports): "note-on", "cc", "pitch-bend", ...
    const char* Name;
    // The status byte on the first channel; the channel index is added to it. A SysEx is
    // built from its fields instead and keeps the 0xC0 that applies when no type is chosen.
    int32_t StatusBase;
    // 1: the display shows the first data value only (the second is still sent).
    int32_t DataBytes;
    // The captions of the two data range labels; Data2Caption is null when the second
    // range is hidden (one data byte).
    const char* Data1Caption;
    const char* Data2Caption;
    TExtraMessage Extra;
};

// Every type, in the order of TMessageType (a row's Type is its index).
inline constexpr TMessageTypeInfo kMessageTypeTable[MessageTypeCount] = {
    {TMessageType::NoteOn, "Note On", "note-on", 0x90, 2, "Note", "Velocity", TExtraMessage::None},
    {TMessageType::NoteOff, "Note Off", "note-off", 0x80, 2, "Note", "Velocity",
     TExtraMessage::None},
    {TMessageType::NoteOnThenOff, "Both On && Off", "note-on-off", 0x90, 2, "Note", "Velocity",
     TExtraMessage::NoteOff},
    {TMessageType::NoteOnThenZero, "On && 0 vel = Off", "note-on-zero", 0x90, 2, "Note", "Velocity",
     TExtraMessage::NoteOnZeroVelocity},
    {TMessageType::PolyAfterTouch, "Poly AfterTouch", "poly-aftertouch", 0xA0, 2, "Note", "Amount",
     TExtraMessage::None},
    {TMessageType::ControlChange, "Continuous Controller", "cc", 0xB0, 2, "Type", "Amount",
     TExtraMessage::None},
    {TMessageType::ProgramChange, "Program Change", "program", 0xC0, 1, "Patch", nullptr,
     TExtraMessage::None},
    {TMessageType::ChannelAfterTouch, "Channel AfterTouch", "channel-aftertouch", 0xD0, 1, "Amount",
     nullptr, TExtraMessage::None},
    {TMessageType::PitchBend, "PitchBend", "pitch-bend", 0xE0, 2, "LSB Value", "MSB Value",
     TExtraMessage::None},
    {TMessageType::SysEx, "Sysex", "sysex", 0xC0, 2, "YY Value", "XX Value", TExtraMessage::None},
};

// A type's item index in the window's list (what the settings file stores as MidiType).
constexpr int32_t MessageTypeIndex(TMessageType type) {
    return static_cast<int32_t>(type);
}

static_assert([] {
    for (int32_t i = 0; i < MessageTypeCount; ++i)
        if (MessageTypeIndex(kMessageTypeTable[i].Type) != i) return false;
    return true;
}());

// A value outside the ten (cast from a bad index) gives NoMessageType.
const TMessageTypeInfo& MessageTypeInfo(TMessageType type);

// What a sweep sends when no type is chosen: status base 0xC0, two data bytes, nothing
// extra. It has no captions (null) and its name is empty; its Type is -1, as the index of
// no item, which names no type.
extern const TMessageTypeInfo NoMessageType;

// The type at an item index of the window's list; none for an index outside it (-1: no
// item selected).
std::optional<TMessageType> MessageTypeAt(int32_t index);

// The type velorin-cli's name stands for (letter case ignored, as in device names), and a type's
// name
// ("" for a value outside the ten).
std::optional<TMessageType> MessageTypeNamed(const std::string& name);
const char* MessageTypeName(TMessageType type);
