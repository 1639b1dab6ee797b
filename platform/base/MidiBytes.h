// Facts about MIDI bytes that every layer shares: message lengths and hex text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How many bytes a message that starts with this status byte has: 3 for most channel
// messages, 2 for program change, channel aftertouch, MTC quarter frame and song select, 1
// for tune request and real-time bytes. 0 for a data byte and for SysEx (F0, F7), whose
// length the message itself says.
size_t MidiMessageLength(uint8_t status);
// The bytes a short message has on the wire: the status and as many data bytes as it says; a
// byte that gives no length of its own goes alone.
std::vector<uint8_t> ShortMessageBytes(uint8_t status, uint8_t data1, uint8_t data2);

// Two upper-case hex digits a byte, one space between: "F0 7E 7F F7".
std::string HexBytes(const std::vector<uint8_t>& bytes);
