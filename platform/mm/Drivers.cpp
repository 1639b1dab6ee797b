// The installed drivers and the device tables built from them.
#include "mm/MMInternal.h"

#include "mm/AlsaDriver.h"
#ifdef VELORIN_HAVE_JACK_DRIVER
#include "mm/JackDriver.h"
#endif

#include <algorithm>
#include <cstring>
#include <set>

namespace mm {

namespace {
struct Tables {
    std::mutex lock;
    bool installed = false;
    std::vector<std::shared_ptr<Driver>> drivers;
    bool enumerated[2] = {false, false};
    std::vector<DeviceEntry> devices[2];
};

Tables& tables() {
    static Tables instance;
    return instance;
}

std::vector<std::shared_ptr<Driver>>& driversLocked(Tables& t) {
    if (!t.installed) {
        t.drivers = SystemDrivers();
        t.installed = true;
    }
    return t.drivers;
}

size_t enumerateLocked(Tables& t, Direction direction) {
    const int d = static_cast<int>(direction);
    std::vector<DeviceEntry> entries;
    std::vector<std::string> names;
    for (const auto& driver : driversLocked(t)) {
        const auto list =
            direction == Direction::Output ? driver->outputDevices() : driver->inputDevices();
        for (size_t i = 0; i < list.size(); ++i) {
            entries.push_back({driver, i, {}});
            names.push_back(list[i]);
        }
    }
    names = UniqueDeviceNames(names);
    for (size_t i = 0; i < entries.size(); ++i) entries[i].name = names[i];
    t.devices[d] = std::move(entries);
    t.enumerated[d] = true;
    return t.devices[d].size();
}
} // namespace

void InstallDrivers(std::vector<std::shared_ptr<Driver>> drivers) {
    Tables& t = tables();
    std::lock_guard guard(t.lock);
    t.drivers = std::move(drivers);
    t.installed = true;
    for (int d = 0; d < 2; ++d) {
        t.enumerated[d] = false;
        t.devices[d].clear();
    }
}

std::vector<std::shared_ptr<Driver>> SystemDrivers() {
    std::vector<std::shared_ptr<Driver>> drivers;
    drivers.push_back(CreateAlsaDriver());
#ifdef VELORIN_HAVE_JACK_DRIVER
    drivers.push_back(CreateJackDriver());
#endif
    return drivers;
}

size_t Enumerate(Direction direction) {
    Tables& t = tables();
    std::lock_guard guard(t.lock);
    return enumerateLocked(t, direction);
}

bool FindDevice(Direction direction, UINT deviceId, DeviceEntry& entry) {
    Tables& t = tables();
    std::lock_guard guard(t.lock);
    const int d = static_cast<int>(direction);
    if (!t.enumerated[d]) enumerateLocked(t, direction);
    if (deviceId >= t.devices[d].size()) return false;
    entry = t.devices[d][deviceId];
    return true;
}

std::vector<std::string> UniqueDeviceNames(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    std::set<std::string> taken;
    for (const std::string& full : names) {
        std::string name = full.substr(0, MAXPNAMELEN);
        for (int n = 2; taken.count(name) != 0; ++n) {
            const std::string suffix = " #" + std::to_string(n);
            name = full.substr(0, MAXPNAMELEN - suffix.size()) + suffix;
        }
        taken.insert(name);
        out.push_back(name);
    }
    return out;
}

void CopyDeviceName(char (&target)[MAXPNAMELEN], const std::string& name) {
    std::memset(target, 0, sizeof target);
    std::memcpy(target, name.data(), std::min<size_t>(name.size(), MAXPNAMELEN));
}

bool IsValidHeader(const MIDIHDR* header, UINT headerSize) {
    return header != nullptr && headerSize == sizeof(MIDIHDR);
}

const char* MmCallName(MmCall call) {
    switch (call) {
    case MmCall::OutGetDevCaps: return "midiOutGetDevCapsA";
    case MmCall::OutOpen: return "midiOutOpen";
    case MmCall::OutClose: return "midiOutClose";
    case MmCall::OutShortMsg: return "midiOutShortMsg";
    case MmCall::OutPrepareHeader: return "midiOutPrepareHeader";
    case MmCall::OutLongMsg: return "midiOutLongMsg";
    case MmCall::OutUnprepareHeader: return "midiOutUnprepareHeader";
    case MmCall::InGetDevCaps: return "midiInGetDevCapsA";
    case MmCall::InOpen: return "midiInOpen";
    case MmCall::InClose: return "midiInClose";
    case MmCall::InStart: return "midiInStart";
    case MmCall::InStop: return "midiInStop";
    case MmCall::InReset: return "midiInReset";
    case MmCall::InPrepareHeader: return "midiInPrepareHeader";
    case MmCall::InUnprepareHeader: return "midiInUnprepareHeader";
    case MmCall::InAddBuffer: return "midiInAddBuffer";
    }
    return "?";
}

} // namespace mm
