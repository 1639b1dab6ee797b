// The bytes a short message has on the wire, as velorin-cli sends, expects and prints them.
#pragma once

#include "base/MidiBytes.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// The status and as many data bytes as it says (MidiMessageLength); a byte that gives no
// length of its own goes alone.
inline std::vector<uint8_t> ShortMessageBytes(uint8_t status, uint8_t data1, uint8_t data2) {
    const uint8_t all[3] = {status, data1, data2};
    return std::vector<uint8_t>(all, all + std::clamp<size_t>(MidiMessageLength(status), 1, 3));
}
