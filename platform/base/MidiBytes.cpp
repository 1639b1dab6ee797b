/*
 * Derives a message's length from its status byte and builds short messages and hex text from it.
 */
#include "base/MidiBytes.h"

#include <algorithm>

size_t MidiMessageLength(uint8_t status) {
    if (status < 0x80) return 0;
    switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
        return 2;
    case 0xF0:
        break;
    default:
        return 3;
    }
    switch (status) {
    case 0xF0:
    case 0xF7:
        return 0;
    case 0xF1:
    case 0xF3:
        return 2;
    case 0xF2:
        return 3;
    // Every other system byte, F4 to F6 and F8 to FF, goes alone.
    default:
        return 1;
    }
}

std::vector<uint8_t> ShortMessageBytes(uint8_t status, uint8_t data1, uint8_t data2) {
    const uint8_t all[3] = {status, data1, data2};
    // Clamping turns the 0 given for a data byte, F0 or F7 into 1, so such a byte goes out alone.
    return std::vector<uint8_t>(all, all + std::clamp<size_t>(MidiMessageLength(status), 1, 3));
}

std::string HexBytes(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (uint8_t b : bytes) {
        if (!text.empty()) text += ' ';
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}
