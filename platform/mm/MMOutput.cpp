// The output side of the multimedia interface (MMSystem.h) and of the program's own calls beside
// it (Extensions.h): output devices, sending now or at a due time, the program's own ports, their
// connections and server timing; and the MIDI system of a device of either direction.
#include "mm/Extensions.h"
#include "mm/MMInternal.h"

#include "base/MidiBytes.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

// The object behind an HMIDIOUT. It holds its own reference to the driver, so a handle keeps
// working after a later InstallDrivers replaces the driver list. The connection is owned here and
// is destroyed with the handle.
struct HMIDIOUT__ {
    std::shared_ptr<mm::Driver> driver;
    UINT deviceId = 0;
    std::unique_ptr<mm::OutputConnection> connection;
    // 0 means there is no running status. It is set only after a channel message (status below
    // 0xF0) is sent successfully. System common messages (F0 to F7) clear it, and real-time bytes
    // (F8 to FF) leave it unchanged.
    uint8_t runningStatus = 0; // last channel status sent, for short messages without one
};

namespace {

// Every handle that has been handed out and not yet closed. isLive rejects any pointer not in this
// set with MMSYSERR_INVALHANDLE before the pointer is dereferenced.
std::mutex handlesLock;
std::set<HMIDIOUT> liveHandles;

bool isLive(HMIDIOUT handle) {
    std::lock_guard guard(handlesLock);
    return handle != nullptr && liveHandles.count(handle) != 0;
}

} // namespace

// Each call lists the devices again. Later caps and open calls use the ids of this listing.
UINT midiOutGetNumDevs() {
    return static_cast<UINT>(mm::Enumerate(mm::Direction::Output));
}

MMRESULT midiOutGetDevCapsA(UINT_PTR deviceId, MIDIOUTCAPSA* caps, UINT capsSize) {
    if (caps == nullptr || capsSize != sizeof(MIDIOUTCAPSA)) return MMSYSERR_INVALPARAM;
    mm::DeviceEntry entry;
    // Ids are checked against 32 bits before narrowing. Without this check, 0x100000000 would
    // narrow to 0 and name device 0.
    if (deviceId > UINT32_MAX ||
        !mm::FindDevice(mm::Direction::Output, static_cast<UINT>(deviceId), entry))
        return MMSYSERR_BADDEVICEID;
    if (MMRESULT r = entry.driver->admit(mm::MmCall::OutGetDevCaps, static_cast<UINT>(deviceId)))
        return r;
    // Zeroes the fields this call does not set: ids, version, voices, notes and dwSupport.
    std::memset(caps, 0, sizeof *caps);
    mm::CopyDeviceName(caps->szPname, entry.name);
    caps->wTechnology = 1; // a MIDI port
    // The mask has one bit per channel, so 0xFFFF claims all 16 channels.
    caps->wChannelMask = 0xFFFF;
    return MMSYSERR_NOERROR;
}

namespace {
// This is shared by both directions. It asks no admit. FindDevice lists the devices first when no
// listing has been made yet. CopyText shortens a system name that does not fit in systemSize.
MMRESULT getSystem(mm::Direction direction, UINT_PTR deviceId, char* system, UINT systemSize) {
    if (system == nullptr || systemSize == 0) return MMSYSERR_INVALPARAM;
    mm::DeviceEntry entry;
    if (deviceId > UINT32_MAX || !mm::FindDevice(direction, static_cast<UINT>(deviceId), entry))
        return MMSYSERR_BADDEVICEID;
    mm::CopyText(system, systemSize, mm::SystemName(*entry.driver));
    return MMSYSERR_NOERROR;
}
} // namespace

MMRESULT mm::OutputSystem(UINT_PTR deviceId, char* system, UINT systemSize) {
    return getSystem(mm::Direction::Output, deviceId, system, systemSize);
}

MMRESULT mm::InputSystem(UINT_PTR deviceId, char* system, UINT systemSize) {
    return getSystem(mm::Direction::Input, deviceId, system, systemSize);
}

// Only CALLBACK_NULL is accepted, so the callback and instance arguments are never used.
MMRESULT midiOutOpen(HMIDIOUT* handle, UINT deviceId, DWORD_PTR /*callback*/,
                     DWORD_PTR /*instance*/, DWORD flags) {
    if (handle == nullptr) return MMSYSERR_INVALPARAM;
    if (flags != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
    mm::DeviceEntry entry;
    if (!mm::FindDevice(mm::Direction::Output, deviceId, entry)) return MMSYSERR_BADDEVICEID;
    if (MMRESULT r = entry.driver->admit(mm::MmCall::OutOpen, deviceId)) return r;
    auto device = std::make_unique<HMIDIOUT__>();
    device->driver = entry.driver;
    device->deviceId = deviceId;
    // If the driver fails, or leaves the connection empty, `device` is freed on return and no
    // handle is published.
    if (MMRESULT r = entry.driver->openOutput(entry.driverIndex, device->connection)) return r;
    if (!device->connection) return MMSYSERR_ERROR;
    // The handle is written and registered under one lock, so isLive accepts it as soon as the
    // caller holds it.
    std::lock_guard guard(handlesLock);
    *handle = device.release();
    liveHandles.insert(*handle);
    return MMSYSERR_NOERROR;
}

MMRESULT mm::OpenVirtualOutput(HMIDIOUT* handle, const char* name, VirtualPort* port,
                               UINT portSize) {
    if (handle == nullptr || port == nullptr || portSize != sizeof(VirtualPort))
        return MMSYSERR_INVALPARAM;
    if (name == nullptr || name[0] == '\0') return MMSYSERR_INVALPARAM;
    std::vector<std::shared_ptr<mm::Driver>> drivers = mm::InstalledDrivers();
    // The sort is stable, so drivers of equal rank keep their install order. An empty driver list
    // ends at MIDIERR_NOSYSTEM.
    std::stable_sort(drivers.begin(), drivers.end(), [](const auto& a, const auto& b) {
        return a->virtualOutputRank() < b->virtualOutputRank();
    });
    for (const std::shared_ptr<mm::Driver>& driver : drivers) {
        // A refusal from admit ends the search at once. It is not passed on to the next driver.
        if (MMRESULT r = driver->admit(mm::MmCall::OpenVirtualOutput, mm::kVirtualDeviceId))
            return r;
        auto device = std::make_unique<HMIDIOUT__>();
        device->driver = driver;
        device->deviceId = mm::kVirtualDeviceId;
        std::string fullName;
        const MMRESULT r = driver->openVirtualOutput(name, device->connection, fullName);
        // A driver that cannot offer ports, or whose system is not running, passes the
        // question on; any other answer is the answer.
        if (r == MMSYSERR_NOTSUPPORTED || r == MIDIERR_NOSERVER) continue;
        if (r != MMSYSERR_NOERROR) return r;
        if (!device->connection) return MMSYSERR_ERROR;
        // A port whose name the caller cannot be told whole is not offered (the connection
        // goes with `device`).
        if (fullName.size() >= sizeof port->name) return MIDIERR_BADPORTNAME;
        std::memset(port, 0, sizeof *port);
        mm::CopyText(port->name, sizeof port->name, fullName);
        mm::CopyText(port->system, sizeof port->system, mm::SystemName(*driver));
        std::lock_guard guard(handlesLock);
        *handle = device.release();
        liveHandles.insert(*handle);
        return MMSYSERR_NOERROR;
    }
    // This is reached only when every driver answered MMSYSERR_NOTSUPPORTED or MIDIERR_NOSERVER,
    // or when no drivers are installed.
    return MIDIERR_NOSYSTEM;
}

// A driver that cannot tell whether its system runs reports MMSYSERR_NOERROR, so it counts as
// running.
MMRESULT mm::AnyMidiSystem() {
    for (const std::shared_ptr<Driver>& driver : InstalledDrivers())
        if (driver->systemRunning() != MIDIERR_NOSERVER) return MMSYSERR_NOERROR;
    return MIDIERR_NOSYSTEM;
}

// A system name that matches no installed driver gives MMSYSERR_NOERROR. Only a matching driver
// that reports MIDIERR_NOSERVER gives MIDIERR_SERVERGONE.
MMRESULT mm::MidiSystemRunning(const char* system) {
    if (system == nullptr) return MMSYSERR_INVALPARAM;
    for (const std::shared_ptr<Driver>& driver : InstalledDrivers())
        if (mm::SystemName(*driver) == system && driver->systemRunning() == MIDIERR_NOSERVER)
            return MIDIERR_SERVERGONE;
    return MMSYSERR_NOERROR;
}

MMRESULT mm::OutputConnections(HMIDIOUT handle, int32_t* count) {
    if (!isLive(handle)) return MMSYSERR_INVALHANDLE;
    if (count == nullptr) return MMSYSERR_INVALPARAM;
    if (MMRESULT r = handle->driver->admit(mm::MmCall::OutputConnections, handle->deviceId))
        return r;
    *count = handle->connection->connections();
    return MMSYSERR_NOERROR;
}

MMRESULT mm::OutputServerTiming(HMIDIOUT handle, ServerTiming* timing, UINT timingSize) {
    if (!isLive(handle)) return MMSYSERR_INVALHANDLE;
    if (timing == nullptr || timingSize != sizeof(ServerTiming)) return MMSYSERR_INVALPARAM;
    if (MMRESULT r = handle->driver->admit(mm::MmCall::OutputServerTiming, handle->deviceId))
        return r;
    uint32_t rate = 0;
    uint32_t period = 0;
    // On failure, `timing` is left untouched.
    if (MMRESULT r = handle->connection->serverTiming(rate, period)) return r;
    timing->sampleRate = rate;
    timing->period = period;
    return MMSYSERR_NOERROR;
}

// *size is the capacity on entry and the full length of the failed message on return. For a
// 10-byte message and *size 4, 4 bytes are copied and *size becomes 10. The failure is told only
// once, so bytes that did not fit are lost. With *size 0, bytes may be null.
MMRESULT mm::OutputFailure(HMIDIOUT handle, bool wait, MMRESULT* failure, uint8_t* bytes,
                           UINT* size) {
    if (!isLive(handle)) return MMSYSERR_INVALHANDLE;
    if (failure == nullptr || size == nullptr || (bytes == nullptr && *size != 0))
        return MMSYSERR_INVALPARAM;
    std::vector<uint8_t> message;
    *failure = handle->connection->takeFailure(message, wait);
    const size_t kept = std::min<size_t>(message.size(), *size);
    std::copy_n(message.begin(), kept, bytes);
    *size = UINT(message.size());
    return MMSYSERR_NOERROR;
}

MMRESULT mm::OutputHostEvents(HMIDIOUT handle, std::vector<HostEvent>* events) {
    // Read beside every verdict: no admit, as for an input's stamps.
    if (events == nullptr) return MMSYSERR_INVALPARAM;
    if (!isLive(handle)) return MMSYSERR_INVALHANDLE;
    *events = handle->connection->hostEvents();
    return MMSYSERR_NOERROR;
}

// If admit refuses, the handle stays open and live.
MMRESULT midiOutClose(HMIDIOUT handle) {
    if (!isLive(handle)) return MMSYSERR_INVALHANDLE;
    if (MMRESULT r = handle->driver->admit(mm::MmCall::OutClose, handle->deviceId)) return r;
    {
        // The handle leaves the set before it is deleted, so no isLive check passes for freed
        // memory. Deleting it destroys the connection.
        std::lock_guard guard(handlesLock);
        liveHandles.erase(handle);
    }
    delete handle;
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutShortMsg(HMIDIOUT handle, DWORD message) {
    return mm::SendShortAt(handle, message, 0);
}

// A dueNs of 0 sends as soon as possible. The packed message holds the status in its low byte. For
// example, 0x00403C90 gives 90 3C 40.
MMRESULT mm::SendShortAt(HMIDIOUT handle, DWORD message, uint64_t dueNs) {
    if (!isLive(handle)) return MMSYSERR_INVALHANDLE;
    if (MMRESULT r = handle->driver->admit(mm::MmCall::OutShortMsg, handle->deviceId)) return r;
    uint8_t bytes[3] = {static_cast<uint8_t>(message), static_cast<uint8_t>(message >> 8),
                        static_cast<uint8_t>(message >> 16)};
    const uint8_t* start = bytes;
    uint8_t expanded[3];
    size_t length = MidiMessageLength(bytes[0]);
    // With runningStatus 0x90, the message 0x0000403C is sent as 90 3C 40. The third byte of the
    // packed value is ignored in this case.
    if (bytes[0] < 0x80) {
        // Running status: the data bytes belong to the last status sent on this handle.
        // Drivers take whole messages, so the status is put back in front.
        if (handle->runningStatus == 0) return MMSYSERR_INVALPARAM;
        length = MidiMessageLength(handle->runningStatus);
        expanded[0] = handle->runningStatus;
        expanded[1] = bytes[0];
        expanded[2] = bytes[1];
        start = expanded;
    }
    // A status byte that MidiMessageLength gives no length for is refused, as is running status
    // that gives none.
    if (length == 0) return MMSYSERR_INVALPARAM;
    const MMRESULT r = handle->connection->sendAt(start, length, dueNs);
    // The running status changes only when the driver accepted the message.
    if (r == MMSYSERR_NOERROR) {
        if (start[0] < 0xF0)
            handle->runningStatus = start[0];
        else if (start[0] < 0xF8)
            handle->runningStatus = 0; // system common cancels it
    }
    return r;
}

// Preparing only sets MHDR_PREPARED; no memory is locked or copied. The header's own size and
// shape are checked before admit is asked.
MMRESULT midiOutPrepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT headerSize) {
    if (!isLive(handle)) return MMSYSERR_INVALHANDLE;
    if (!mm::IsValidHeader(header, headerSize)) return MMSYSERR_INVALPARAM;
    if (MMRESULT r = handle->driver->admit(mm::MmCall::OutPrepareHeader, handle->deviceId))
        return r;
    if (header->lpData == nullptr && header->dwBufferLength != 0) return MMSYSERR_INVALPARAM;
    header->dwFlags |= MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutLongMsg(HMIDIOUT handle, MIDIHDR* header, UINT headerSize) {
    return mm::SendLongAt(handle, header, headerSize, 0);
}

MMRESULT mm::SendLongAt(HMIDIOUT handle, MIDIHDR* header, UINT headerSize, uint64_t dueNs) {
    if (!isLive(handle)) return MMSYSERR_INVALHANDLE;
    if (!mm::IsValidHeader(header, headerSize)) return MMSYSERR_INVALPARAM;
    if (MMRESULT r = handle->driver->admit(mm::MmCall::OutLongMsg, handle->deviceId)) return r;
    // A buffer with no data or zero length is refused after the prepared check.
    if ((header->dwFlags & MHDR_PREPARED) == 0) return MIDIERR_UNPREPARED;
    if (header->lpData == nullptr || header->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
    header->dwFlags &= ~MHDR_DONE;
    // The driver copies the bytes before it returns, so the buffer is done at once and
    // the caller may unprepare and free it.
    const MMRESULT r = handle->connection->sendAt(reinterpret_cast<const uint8_t*>(header->lpData),
                                                  header->dwBufferLength, dueNs);
    // MHDR_DONE is set even when sendAt failed. The result code is the only sign of failure.
    header->dwFlags |= MHDR_DONE;
    return r;
}

MMRESULT midiOutUnprepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT headerSize) {
    if (!isLive(handle)) return MMSYSERR_INVALHANDLE;
    if (!mm::IsValidHeader(header, headerSize)) return MMSYSERR_INVALPARAM;
    if (MMRESULT r = handle->driver->admit(mm::MmCall::OutUnprepareHeader, handle->deviceId))
        return r;
    // A header flagged as still queued cannot be unprepared.
    if ((header->dwFlags & MHDR_INQUEUE) != 0) return MIDIERR_STILLPLAYING;
    header->dwFlags &= ~MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}
