// The bytes of MIDI messages: each status byte's message length, and bytes as hex text.
#include "base/MidiBytes.h"

#include <gtest/gtest.h>

TEST(MidiBytes, EachStatusHasItsMessagesLengthAndBytesPrintAsHexPairs) {
    const struct {
        uint8_t status;
        size_t length;
    } cases[] = {{0x00, 0}, {0x7F, 0}, {0x80, 3}, {0x9F, 3}, {0xA0, 3}, {0xB5, 3},
                 {0xC0, 2}, {0xDF, 2}, {0xE0, 3}, {0xF0, 0}, {0xF1, 2}, {0xF2, 3},
                 {0xF3, 2}, {0xF6, 1}, {0xF7, 0}, {0xF8, 1}, {0xFF, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(MidiMessageLength(c.status), c.length) << int(c.status);
    EXPECT_EQ(HexBytes({0xF0, 0x0A, 0x7E, 0xF7}), "F0 0A 7E F7");
    EXPECT_EQ(HexBytes({}), "");
}
