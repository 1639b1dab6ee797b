// What one tick of a sweep sends and shows, built from the type, the channel index and the
// two data values.
#pragma once

#include "sweep/MessageTypes.h"

#include <cstdint>
#include <string>
#include <vector>

struct TShortMessage {
    uint8_t Status;
    uint8_t Data1;
    uint8_t Data2;
    bool operator==(const TShortMessage&) const = default;
};

struct TShortTick {
    // In the order they go out: the type's message, then its extra message if it has one.
    std::vector<TShortMessage> Messages;
    // The status in hexadecimal and the data values in decimal: "90 : 60 : 100", "C0 : 5".
    std::string Display;
};

// Status = status base + channel index, and every data value, truncated to 8 bits (an index
// of -1 goes out as 0xFF). A one-data-byte type still sends its second data value in the
// third byte; only the display leaves it out.
TShortTick BuildShortTick(const TMessageTypeInfo& type, int32_t chanIndex, int32_t data1,
                          int32_t data2);
TShortTick BuildShortTick(TMessageType type, int32_t chanIndex, int32_t data1, int32_t data2);

struct TSysExTick {
    // start XX mid YY end, with XX = data2 and YY = data1 as two hexadecimal digits of the
    // byte that is sent: "F0 02 00 01 F7".
    std::string Display;
    // The display and " F7": the text form of the SysEx send drops its last pair, which is
    // this one, so the end field supplies the message's real last byte.
    std::string SendText;
};

// The fields are taken as they are given: the caller decides what one character is.
TSysExTick BuildSysExTick(const std::string& start, const std::string& mid, const std::string& end,
                          int32_t data1, int32_t data2);
