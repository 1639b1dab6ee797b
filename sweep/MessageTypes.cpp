/*
 * Looks up message types in kMessageTypeTable by value, index or name; values outside the table
 * map to NoMessageType.
 */
#include "sweep/MessageTypes.h"

#include "base/Text.h"

const TMessageTypeInfo NoMessageType = {
    static_cast<TMessageType>(-1), nullptr, "", 0xC0, 2, nullptr, nullptr, TExtraMessage::None};

const TMessageTypeInfo& MessageTypeInfo(TMessageType type) {
    // MessageTypeAt range-checks the index, so a value cast from a bad index yields NoMessageType.
    const std::optional<TMessageType> known = MessageTypeAt(MessageTypeIndex(type));
    return known ? kMessageTypeTable[MessageTypeIndex(*known)] : NoMessageType;
}

std::optional<TMessageType> MessageTypeAt(int32_t index) {
    if (index < 0 || index >= MessageTypeCount) return std::nullopt;
    return static_cast<TMessageType>(index);
}

// The first row whose name SameText matches wins.
std::optional<TMessageType> MessageTypeNamed(const std::string& name) {
    for (const TMessageTypeInfo& t : kMessageTypeTable)
        if (SameText(name, t.Name)) return t.Type;
    return std::nullopt;
}

const char* MessageTypeName(TMessageType type) {
    return MessageTypeInfo(type).Name;
}
