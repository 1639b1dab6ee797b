// What the window keeps of a sweep in its settings file: the keys, their defaults, the delay
// box's items, and reading a whole sweep back from a file the window wrote.
#pragma once

#include "sweep/MessageTypes.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class TIniFile;

// The output device: "MidiDevice" of the "MidiOut" section, the device's name, or "None"
// before any is chosen.
constexpr const char* kOutputSection = "MidiOut";
constexpr const char* kOutputDeviceKey = "MidiDevice";
constexpr const char* kNoOutputDevice = "None";

// The sweep's choices: the "Selection" section.
constexpr const char* kSelectionSection = "Selection";
// The message type, as the item index of the window's list (MessageTypeIndex).
constexpr const char* kMessageTypeKey = "MidiType";
// The delay, as an index into DelayItems().
constexpr const char* kDelayKey = "TimerInterval";

// The six range keys of the "Selection" section, in the order the window restores and
// writes them, with their defaults (item indexes: channel index 0-15, data value 0-127).
struct TRangeKey {
    const char* Key;
    int32_t Default;
};
// Where each range's key stands in kRangeKeys.
enum TRangeKeyIndex : int32_t {
    kChannelStart,
    kChannelEnd,
    kData1Start,
    kData1End,
    kData2Start,
    kData2End,
    kRangeKeyCount
};
constexpr TRangeKey kRangeKeys[kRangeKeyCount] = {
    {"ChannelStart", 0}, {"ChannelEnd", 0}, {"Data1Start", 7},
    {"Data1End", 7},     {"Data2Start", 0}, {"Data2End", 127},
};

// The three SysEx field keys of the "Selection" section, start, middle and end, with their
// defaults.
struct TTextKey {
    const char* Key;
    const char* Default;
};
// Where each field's key stands in kSysExKeys.
enum TSysExKeyIndex : int32_t { kSysExStart, kSysExMid, kSysExEnd, kSysExKeyCount };
constexpr TTextKey kSysExKeys[kSysExKeyCount] = {
    {"SysexStart", "F0 "}, {"SysexMid", "00 "}, {"SysexEnd", "F7 "}};

// The message type before any is chosen: Continuous Controller.
constexpr TMessageType kDefaultMessageType = TMessageType::ControlChange;

// The delay box's items in milliseconds: 10 to 500 in steps of 10, then 700 to 1000 (there
// is no 600). "TimerInterval" keeps an index into them.
const std::vector<int32_t>& DelayItems();
// The window's delay before any is chosen: its first item, which kDelayKey names when the
// file holds none.
constexpr int32_t kDefaultDelay = 10;
constexpr int32_t kDefaultDelayIndex = 0;

// A sweep as the window restores it from its settings file, values as they are stored.
struct TStoredSweep {
    std::string Device;             // kNoOutputDevice when none was chosen
    int32_t MessageType;            // an item index of the type list, as stored (may name no type)
    int32_t Ranges[kRangeKeyCount]; // item indexes in the order of kRangeKeys, as stored
    int32_t DelayIndex;             // as stored; one that names no item leaves the delay at 10 ms
    std::string SysEx[kSysExKeyCount]; // start, middle and end fields, the bytes as stored
    // The number keys present whose text is no whole number (the window reads them as their
    // defaults): each key and its text as stored, in the order read.
    std::vector<std::pair<std::string, std::string>> NotNumbers;
};

// Reads each key with the window's default for it.
TStoredSweep ReadStoredSweep(const TIniFile& ini);
