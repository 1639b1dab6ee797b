// Inside the multimedia layer: the device tables of both directions, built from the drivers.
#pragma once

#include "mm/MidiDriver.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mm {

struct DeviceEntry {
    std::shared_ptr<Driver> driver;
    size_t driverIndex = 0; // position in the driver's own list
    std::string name;       // at most 32 bytes, unique within the direction
};

enum class Direction { Output, Input };

// Enumerates the drivers' devices of one direction anew and keeps the result for the
// calls that follow (capabilities, open).
size_t Enumerate(Direction direction);
// The outcome of the direction's last enumeration: the first driver's listing that failed.
MMRESULT EnumerationResult(Direction direction);
// The entry for a device id of the last enumeration; enumerates first if there was none.
// False when the id is out of range.
bool FindDevice(Direction direction, UINT deviceId, DeviceEntry& entry);
// The drivers in use, in the order they were installed (the system's when none were).
std::vector<std::shared_ptr<Driver>> InstalledDrivers();
// The lower-case name of the driver's MIDI system ("alsa", "jack").
std::string SystemName(const Driver& driver);

// Names as a user sees them, one for each name given, in the same order: a name of at most
// 32 bytes stays as it is; a longer one is cut to 32 bytes by ShortDeviceName. Where a cut
// name would equal another name (letter case ignored), each cut one ends in "~" and a mark
// computed from its full name, so a name does not depend on the order of the list. Only
// names that are the very same text are told apart by their position, with " #n".
std::vector<std::string> UniqueDeviceNames(const std::vector<std::string>& names);

// The name in at most `bytes` bytes, cut between UTF-8 characters: the part after the last
// ':' (the port's own name) is kept and the part before it shortened in its middle, marked
// by an ellipsis; a name without ':' is shortened in its middle.
std::string ShortDeviceName(const std::string& name, size_t bytes);

bool IsValidHeader(const MIDIHDR* header, UINT headerSize);

// Fills a capability record's name field: NUL-padded, all 32 bytes used when needed; a
// longer name loses its end, between characters.
void CopyDeviceName(char (&target)[MAXPNAMELEN], const std::string& name);
// Fills a text field of targetSize bytes: NUL-padded and NUL-terminated; a longer text loses
// its end, between characters.
void CopyText(char* target, size_t targetSize, const std::string& text);

} // namespace mm
