/*
 * Builds what one sweep tick sends and shows: a short channel message with an optional extra
 * note-off or zero-velocity note-on, or a SysEx display and send text around two data values.
 */
#include "sweep/TickMessages.h"

#include "base/Text.h"

namespace {
// The low 8 bits of a sum, without overflow for any two values.
uint8_t byteOf(int32_t base, int32_t offset) {
    // Adding as uint32_t wraps rather than overflowing: base 0x90 with offset -1 gives 0x8F.
    return static_cast<uint8_t>(static_cast<uint32_t>(base) + static_cast<uint32_t>(offset));
}

// Two digits at least, of the byte that is sent.
std::string hex2(int32_t value) {
    // Masking first makes -1 print as FF, the byte that is sent.
    return IntToHex(value & 0xFF, 2);
}
} // namespace

TShortTick BuildShortTick(const TMessageTypeInfo& type, int32_t chanIndex, int32_t data1,
                          int32_t data2) {
    TShortTick tick;
    const uint8_t status = byteOf(type.StatusBase, chanIndex);
    const uint8_t first = byteOf(data1, 0);
    const uint8_t second = byteOf(data2, 0);
    tick.Messages.push_back({status, first, second});
    switch (type.Extra) {
    case TExtraMessage::None:
        break;
    case TExtraMessage::NoteOff:
        tick.Messages.push_back({byteOf(0x80, chanIndex), first, second});
        break;
    case TExtraMessage::NoteOnZeroVelocity:
        tick.Messages.push_back({byteOf(0x90, chanIndex), first, 0});
        break;
    }
    // The data values are shown in decimal as given, not truncated: data1 = 300 shows 300 while 2C
    // is sent.
    tick.Display = hex2(status) + " : " + IntToStr(data1);
    if (type.DataBytes != 1) tick.Display += " : " + IntToStr(data2);
    return tick;
}

TShortTick BuildShortTick(TMessageType type, int32_t chanIndex, int32_t data1, int32_t data2) {
    return BuildShortTick(MessageTypeInfo(type), chanIndex, data1, data2);
}

TSysExTick BuildSysExTick(const std::string& start, const std::string& mid, const std::string& end,
                          int32_t data1, int32_t data2) {
    TSysExTick tick;
    tick.Display = start + " " + hex2(data2) + " " + mid + " " + hex2(data1) + " " + end;
    tick.SendText = tick.Display + " F7";
    return tick;
}
