#include "sweep/MessageTypes.h"

namespace {
constexpr TMessageTypeInfo kTypes[MessageTypeCount] = {
    {0x90, 2, "Note", "Velocity", TExtraMessage::None},
    {0x80, 2, "Note", "Velocity", TExtraMessage::None},
    {0x90, 2, "Note", "Velocity", TExtraMessage::NoteOff},
    {0x90, 2, "Note", "Velocity", TExtraMessage::NoteOnZeroVelocity},
    {0xA0, 2, "Note", "Amount", TExtraMessage::None},
    {0xB0, 2, "Type", "Amount", TExtraMessage::None},
    {0xC0, 1, "Patch", nullptr, TExtraMessage::None},
    {0xD0, 1, "Amount", nullptr, TExtraMessage::None},
    {0xE0, 2, "LSB Value", "MSB Value", TExtraMessage::None},
    {0xC0, 2, "YY Value", "XX Value", TExtraMessage::None},
};
} // namespace

const TMessageTypeInfo NoMessageType = {0xC0, 2, nullptr, nullptr, TExtraMessage::None};

const TMessageTypeInfo& MessageTypeInfo(TMessageType type) {
    const std::optional<TMessageType> known = MessageTypeAt(static_cast<int32_t>(type));
    return known ? kTypes[static_cast<int32_t>(*known)] : NoMessageType;
}

std::optional<TMessageType> MessageTypeAt(int32_t index) {
    if (index < 0 || index >= MessageTypeCount) return std::nullopt;
    return static_cast<TMessageType>(index);
}
