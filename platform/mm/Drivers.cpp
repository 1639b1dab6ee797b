// The installed drivers and the device tables built from them.
#include "mm/MMInternal.h"

#include "mm/Extensions.h"

#include "mm/AlsaDriver.h"
#include "mm/JackDriver.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

namespace mm {

namespace {
struct Tables {
    std::mutex lock;
    bool installed = false;
    std::vector<std::shared_ptr<Driver>> drivers;
    bool enumerated[2] = {false, false};
    MMRESULT listed[2] = {MMSYSERR_NOERROR, MMSYSERR_NOERROR};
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
    MMRESULT listed = MMSYSERR_NOERROR;
    for (const auto& driver : driversLocked(t)) {
        const auto list =
            direction == Direction::Output ? driver->outputDevices() : driver->inputDevices();
        if (listed == MMSYSERR_NOERROR) listed = driver->listingResult();
        for (size_t i = 0; i < list.size(); ++i) {
            entries.push_back({driver, i, {}});
            names.push_back(list[i]);
        }
    }
    names = UniqueDeviceNames(names);
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i].name = names[i];
    t.devices[d] = std::move(entries);
    t.enumerated[d] = true;
    t.listed[d] = listed;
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
    drivers.push_back(CreateJackDriver());
    return drivers;
}

size_t Enumerate(Direction direction) {
    Tables& t = tables();
    std::lock_guard guard(t.lock);
    return enumerateLocked(t, direction);
}

MMRESULT EnumerationResult(Direction direction) {
    Tables& t = tables();
    std::lock_guard guard(t.lock);
    return t.listed[static_cast<int>(direction)];
}

MMRESULT OutputListingResult() {
    return EnumerationResult(Direction::Output);
}

MMRESULT InputListingResult() {
    return EnumerationResult(Direction::Input);
}

std::vector<std::shared_ptr<Driver>> InstalledDrivers() {
    Tables& t = tables();
    std::lock_guard guard(t.lock);
    return driversLocked(t);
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

namespace {
// Device names are UTF-8 and are cut only where a character begins.
bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The longest start of the text of at most `bytes` bytes.
std::string headOf(const std::string& text, size_t bytes) {
    if (text.size() <= bytes) return text;
    size_t n = bytes;
    while (n > 0 && isContinuationByte(text[n]))
        --n;
    return text.substr(0, n);
}

// The longest end of the text of at most `bytes` bytes.
std::string tailOf(const std::string& text, size_t bytes) {
    if (text.size() <= bytes) return text;
    size_t start = text.size() - bytes;
    while (start < text.size() && isContinuationByte(text[start]))
        ++start;
    return text.substr(start);
}

constexpr std::string_view kEllipsis = "\u2026"; // one character, three bytes
constexpr size_t kClientAtLeast = 8; // bytes of a cut client name, its ellipsis included

// The text in at most `bytes` bytes: its middle replaced by an ellipsis, keeping twice as
// much of the start, which a user reads first, as of the end.
std::string cutMiddle(const std::string& text, size_t bytes) {
    if (text.size() <= bytes) return text;
    if (bytes < kEllipsis.size()) return headOf(text, bytes);
    const size_t room = bytes - kEllipsis.size();
    if (room < 6) return headOf(text, room) + std::string(kEllipsis);
    const std::string head = headOf(text, room - room / 3);
    return head + std::string(kEllipsis) + tailOf(text, room - head.size());
}

// ASCII letters in one case: the window finds a saved device name ignoring case.
std::string foldCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The name cut to leave room for "~" and `digits` hexadecimal digits of a hash of the whole
// name (FNV-1a), which are the same whatever else is listed and in whatever order.
std::string markedName(const std::string& name, size_t digits) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : name)
        hash = (hash ^ c) * 16777619u;
    static const char kHex[] = "0123456789ABCDEF";
    std::string mark = "~";
    for (size_t i = 0; i < digits; ++i)
        mark += kHex[(hash >> (28 - 4 * i)) & 0xF];
    return ShortDeviceName(name, MAXPNAMELEN - mark.size()) + mark;
}
} // namespace

std::vector<std::string> UniqueDeviceNames(const std::vector<std::string>& names) {
    std::vector<std::string> out(names.size());
    std::map<std::string, std::vector<size_t>> byKey; // cut names, the way the window matches them
    for (size_t i = 0; i < names.size(); ++i) {
        out[i] = ShortDeviceName(names[i], MAXPNAMELEN);
        byKey[foldCase(out[i])].push_back(i);
    }
    // Where a cut name meets another name, every cut one of them takes a mark of its full
    // name; a mark of twice the length settles the rare names whose short marks agree.
    for (const size_t digits : {4, 8}) {
        std::map<std::string, std::vector<size_t>> next;
        bool marked = false;
        for (const auto& [key, group] : byKey) {
            for (size_t i : group) {
                const bool metAnother = std::any_of(group.begin(), group.end(),
                                                    [&](size_t j) { return names[j] != names[i]; });
                if (metAnother && out[i] != names[i]) {
                    out[i] = markedName(names[i], digits);
                    marked = true;
                }
                next[foldCase(out[i])].push_back(i);
            }
        }
        byKey = std::move(next);
        if (!marked) break;
    }
    // Names that are the very same text cannot be told apart by anything in them: only
    // then does the position count.
    std::set<std::string> taken;
    for (size_t i = 0; i < out.size(); ++i) {
        for (int n = 2; taken.count(out[i]) != 0; ++n) {
            const std::string suffix = " #" + std::to_string(n);
            out[i] = ShortDeviceName(names[i], MAXPNAMELEN - suffix.size()) + suffix;
        }
        taken.insert(out[i]);
    }
    return out;
}

std::string ShortDeviceName(const std::string& name, size_t bytes) {
    if (name.size() <= bytes) return name;
    const size_t colon = name.rfind(':');
    if (colon == std::string::npos || colon == 0) return cutMiddle(name, bytes);
    const std::string client = name.substr(0, colon);
    const std::string port = name.substr(colon + 1);
    // The port's own part tells two ports of one client apart: it stays whole while the
    // client keeps a few characters of its own.
    if (port.size() + 1 + kClientAtLeast <= bytes)
        return cutMiddle(client, bytes - 1 - port.size()) + ":" + port;
    const std::string shortClient = cutMiddle(client, std::min(client.size(), kClientAtLeast));
    return shortClient + ":" + cutMiddle(port, bytes - 1 - shortClient.size());
}

void CopyDeviceName(char (&target)[MAXPNAMELEN], const std::string& name) {
    std::memset(target, 0, sizeof target);
    const std::string fits = headOf(name, MAXPNAMELEN);
    std::memcpy(target, fits.data(), fits.size());
}

void CopyText(char* target, size_t targetSize, const std::string& text) {
    if (targetSize == 0) return;
    std::memset(target, 0, targetSize);
    const std::string fits = headOf(text, targetSize - 1);
    std::memcpy(target, fits.data(), fits.size());
}

std::string SystemName(const Driver& driver) {
    return foldCase(driver.name());
}

bool IsValidHeader(const MIDIHDR* header, UINT headerSize) {
    return header != nullptr && headerSize == sizeof(MIDIHDR);
}

const char* MmCallName(MmCall call) {
    switch (call) {
    case MmCall::OutGetDevCaps:
        return "midiOutGetDevCapsA";
    case MmCall::OutOpen:
        return "midiOutOpen";
    case MmCall::OutClose:
        return "midiOutClose";
    case MmCall::OutShortMsg:
        return "midiOutShortMsg";
    case MmCall::OutPrepareHeader:
        return "midiOutPrepareHeader";
    case MmCall::OutLongMsg:
        return "midiOutLongMsg";
    case MmCall::OutUnprepareHeader:
        return "midiOutUnprepareHeader";
    case MmCall::InGetDevCaps:
        return "midiInGetDevCapsA";
    case MmCall::InOpen:
        return "midiInOpen";
    case MmCall::InClose:
        return "midiInClose";
    case MmCall::InStart:
        return "midiInStart";
    case MmCall::InStop:
        return "midiInStop";
    case MmCall::InReset:
        return "midiInReset";
    case MmCall::InPrepareHeader:
        return "midiInPrepareHeader";
    case MmCall::InUnprepareHeader:
        return "midiInUnprepareHeader";
    case MmCall::InAddBuffer:
        return "midiInAddBuffer";
    case MmCall::OpenVirtualOutput:
        return "mm::OpenVirtualOutput";
    case MmCall::OutputConnections:
        return "mm::OutputConnections";
    case MmCall::OutputServerTiming:
        return "mm::OutputServerTiming";
    }
    return "?";
}

} // namespace mm
