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
    std::string name;       // at most 32 characters, unique within the direction
};

enum class Direction { Output, Input };

// Enumerates the drivers' devices of one direction anew and keeps the result for the
// calls that follow (capabilities, open).
size_t Enumerate(Direction direction);
// The entry for a device id of the last enumeration; enumerates first if there was none.
// False when the id is out of range.
bool FindDevice(Direction direction, UINT deviceId, DeviceEntry& entry);

// Names as a user sees them: cut to 32 characters, and made unique by a "#n" ending.
std::vector<std::string> UniqueDeviceNames(const std::vector<std::string>& names);

bool IsValidHeader(const MIDIHDR* header, UINT headerSize);

// Fills a capability record's name field: NUL-padded, all 32 characters used when needed.
void CopyDeviceName(char (&target)[MAXPNAMELEN], const std::string& name);

} // namespace mm
