// The ten message types a sweep can send, in the window's order, and what each one sends.
#pragma once

#include <cstdint>
#include <optional>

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

// A value outside the ten (cast from a bad index) gives NoMessageType.
const TMessageTypeInfo& MessageTypeInfo(TMessageType type);

// What a sweep sends when no type is chosen: status base 0xC0, two data bytes, nothing
// extra. It has no captions (null).
extern const TMessageTypeInfo NoMessageType;

// The type at an item index of the window's list; none for an index outside it (-1: no
// item selected).
std::optional<TMessageType> MessageTypeAt(int32_t index);
