// Device sets, the result check, the output set and the process-wide accessors.
#include "midi/Midi.h"

#include "base/Exception.h"
#include "base/MidiBytes.h"
#include "base/SteadyNs.h"
#include "base/Text.h"
#include "mm/Extensions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>

void TMidiDevices::SetMidiResult(MMRESULT value) {
    FMidiResult = value;
    if (value == MMSYSERR_NOERROR) return;
    char text[128];
    if (midiInGetErrorTextA(value, text, sizeof text) == MMSYSERR_NOERROR) throw Exception(text);
}

void TMidiDevices::CheckIndex(int32_t aDeviceIndex) const {
    if (aDeviceIndex < 0 || aDeviceIndex >= Count())
        throw Exception(
            FormatText("%s: Device index out of bounds! (%d)", ClassName(), aDeviceIndex));
}

void*& TMidiDevices::GetHandle(int32_t aDeviceIndex) {
    CheckIndex(aDeviceIndex);
    return FDevices[aDeviceIndex].Handle;
}

void TMidiDevices::CloseAll() {
    const int32_t count = Count();
    for (int32_t i = 0; i < count; ++i)
        Close(i);
}

std::vector<std::string> TMidiDevices::Devices() const {
    std::vector<std::string> names;
    names.reserve(FDevices.size());
    for (const TMidiDevice& device : FDevices)
        names.push_back(device.Name);
    return names;
}

namespace {
TMidiHostEvent hostEventOf(const mm::HostEvent& e) {
    using std::chrono::nanoseconds;
    using std::chrono::steady_clock;
    const auto toClock = [](uint64_t ns) {
        return std::chrono::duration_cast<steady_clock::duration>(nanoseconds(ns));
    };
    const TMidiHostEventKind kind = e.kind == mm::HostEventKind::Xrun   ? TMidiHostEventKind::Xrun
                                    : e.kind == mm::HostEventKind::Lost ? TMidiHostEventKind::Lost
                                                                        : TMidiHostEventKind::Stall;
    return {kind, steady_clock::time_point(toClock(e.startNs)), toClock(e.lengthNs), e.count};
}
} // namespace

std::vector<TMidiHostEvent> TMidiDevices::HostEvents(int32_t aDeviceIndex) const {
    CheckIndex(aDeviceIndex);
    std::vector<TMidiHostEvent> events;
    void* handle = FDevices[aDeviceIndex].Handle;
    if (handle == nullptr || !ReadHostEvents(handle, events)) return {};
    return events;
}

bool TMidiOutput::ReadHostEvents(void* aHandle, std::vector<TMidiHostEvent>& aEvents) const {
    std::vector<mm::HostEvent> events;
    if (mm::OutputHostEvents(static_cast<HMIDIOUT>(aHandle), &events) != MMSYSERR_NOERROR)
        return false;
    for (const mm::HostEvent& e : events)
        aEvents.push_back(hostEventOf(e));
    return true;
}

bool TMidiInput::ReadHostEvents(void* aHandle, std::vector<TMidiHostEvent>& aEvents) const {
    std::vector<mm::HostEvent> events;
    if (mm::InputHostEvents(static_cast<HMIDIIN>(aHandle), &events) != MMSYSERR_NOERROR)
        return false;
    for (const mm::HostEvent& e : events)
        aEvents.push_back(hostEventOf(e));
    return true;
}

std::vector<std::string> TMidiDevices::Systems() const {
    std::vector<std::string> systems;
    systems.reserve(FDevices.size());
    for (const TMidiDevice& device : FDevices)
        systems.push_back(device.System);
    return systems;
}

std::string ProductName(const char (&szPname)[MAXPNAMELEN]) {
    return std::string(szPname, strnlen(szPname, MAXPNAMELEN));
}

void TMidiDevices::NoteListing(MMRESULT aResult) {
    char text[128];
    if (aResult == MMSYSERR_NOERROR) return;
    if (midiInGetErrorTextA(aResult, text, sizeof text) == MMSYSERR_NOERROR)
        FListingFailure = text;
    else
        FListingFailure = "the device list is incomplete";
}

TMidiOutput::TMidiOutput() {
    const UINT count = midiOutGetNumDevs();
    NoteListing(mm::OutputListingResult());
    for (UINT i = 0; i < count; ++i) {
        MIDIOUTCAPSA caps{};
        SetMidiResult(midiOutGetDevCapsA(i, &caps, sizeof caps));
        char system[mm::kMaxSystemNameLength] = {};
        // Asked only to raise its failure: the capability call's result stays the one kept.
        if (MMRESULT r = mm::OutputSystem(i, system, sizeof system)) SetMidiResult(r);
        FDevices.push_back({ProductName(caps.szPname), nullptr, system});
    }
}

void TMidiOutput::Open(int32_t aDeviceIndex) {
    if (GetHandle(aDeviceIndex) != nullptr) return;
    // The port of a closed virtual entry is gone; its index may be another device's id.
    if (FDevices[aDeviceIndex].Virtual) SetMidiResult(MIDIERR_PORTCLOSED);
    HMIDIOUT handle = nullptr;
    SetMidiResult(midiOutOpen(&handle, static_cast<UINT>(aDeviceIndex), 0, 0, CALLBACK_NULL));
    GetHandle(aDeviceIndex) = handle;
}

void TMidiOutput::Close(int32_t aDeviceIndex) {
    void*& slot = GetHandle(aDeviceIndex);
    if (slot == nullptr) return;
    SetMidiResult(midiOutClose(static_cast<HMIDIOUT>(slot)));
    // A failure without a text raises nothing, but the device is still open: keep its
    // handle so that it can still be closed.
    if (FMidiResult == MMSYSERR_NOERROR) slot = nullptr;
}

void CheckMidiSystemRunning() {
    const MMRESULT result = mm::AnyMidiSystem();
    char text[128];
    if (result != MMSYSERR_NOERROR &&
        midiInGetErrorTextA(result, text, sizeof text) == MMSYSERR_NOERROR)
        throw Exception(text);
}

void CheckMidiSystemRunning(const std::string& system) {
    const MMRESULT result = mm::MidiSystemRunning(system.c_str());
    char text[128];
    if (result != MMSYSERR_NOERROR &&
        midiInGetErrorTextA(result, text, sizeof text) == MMSYSERR_NOERROR)
        throw Exception(text);
}

int32_t TMidiOutput::OpenVirtual(const std::string& aName) {
    HMIDIOUT handle = nullptr;
    mm::VirtualPort port{};
    // A name the interface would see cut short at a NUL is no name it could offer.
    const bool whole = aName.find('\0') == std::string::npos;
    SetMidiResult(whole ? mm::OpenVirtualOutput(&handle, aName.c_str(), &port, sizeof port)
                        : MMSYSERR_INVALPARAM);
    if (handle == nullptr) return -1;
    const std::string name(port.name, strnlen(port.name, sizeof port.name));
    const std::string system(port.system, strnlen(port.system, sizeof port.system));
    FDevices.push_back({name, handle, system, true});
    return Count() - 1;
}

int32_t TMidiOutput::Connections(int32_t aDeviceIndex) {
    void* handle = GetHandle(aDeviceIndex);
    if (handle == nullptr) return -1;
    int32_t count = -1;
    SetMidiResult(mm::OutputConnections(static_cast<HMIDIOUT>(handle), &count));
    return FMidiResult == MMSYSERR_NOERROR ? count : -1;
}

std::optional<TServerTiming> TMidiOutput::ServerTiming(int32_t aDeviceIndex) {
    void* handle = GetHandle(aDeviceIndex);
    if (handle == nullptr) return std::nullopt;
    mm::ServerTiming timing{};
    const MMRESULT r =
        mm::OutputServerTiming(static_cast<HMIDIOUT>(handle), &timing, sizeof timing);
    // The system's answer that it has no server is no failure.
    SetMidiResult(r == MMSYSERR_NOTSUPPORTED ? MMSYSERR_NOERROR : r);
    if (r != MMSYSERR_NOERROR) return std::nullopt;
    return TServerTiming{timing.sampleRate, timing.period};
}

void TMidiOutput::CheckSent(int32_t aDeviceIndex, bool aWait) {
    // The sends themselves say what is wrong with an index.
    if (aDeviceIndex < 0 || aDeviceIndex >= Count()) return;
    void* handle = GetHandle(aDeviceIndex);
    if (handle == nullptr) return;
    // Enough to name a message; a longer SysEx is named by its start.
    constexpr UINT kNamedBytes = 16;
    uint8_t bytes[kNamedBytes] = {};
    UINT size = kNamedBytes;
    MMRESULT failure = MMSYSERR_NOERROR;
    SetMidiResult(mm::OutputFailure(static_cast<HMIDIOUT>(handle), aWait, &failure, bytes, &size));
    if (failure == MMSYSERR_NOERROR) return;
    char text[128];
    if (midiInGetErrorTextA(failure, text, sizeof text) != MMSYSERR_NOERROR)
        std::snprintf(text, sizeof text, "error %u.", unsigned(failure));
    const std::vector<uint8_t> named(bytes, bytes + std::min(size, kNamedBytes));
    const char* const more = size > kNamedBytes ? " …" : "";
    FMidiResult = failure;
    if (failure == MIDIERR_DISCONNECTED) {
        // The receiver went with messages on their way: each may have been lost, and each is
        // named, a status byte beginning the next.
        std::vector<std::string> messages;
        for (size_t i = 0; i < named.size(); ++i) {
            if (messages.empty() || (named[i] >= 0x80 && named[i] != 0xF7)) messages.emplace_back();
            messages.back() += (messages.back().empty() ? "" : " ") + HexBytes({named[i]});
        }
        std::string list;
        for (size_t i = 0; i < messages.size(); ++i)
            list += (i == 0 ? "" : i + 1 == messages.size() ? " and " : ", ") + messages[i];
        if (messages.empty()) throw Exception(text);
        const bool one = messages.size() == 1;
        throw Exception(FormatText("The MIDI device's receiver was disconnected or removed while "
                                   "%s %s%s %s on %s way: %s may have been lost.",
                                   one ? "the message" : "the messages", list.c_str(), more,
                                   one ? "was" : "were", one ? "its" : "their",
                                   one ? "it" : "they"));
    }
    const std::string message = HexBytes(named) + more;
    throw Exception(FormatText("The message %s was not sent: %s", message.c_str(), text));
}

namespace {
uint64_t dueNanoseconds(TDueTime due) {
    const int64_t ns = SteadyNs(due);
    return ns > 0 ? uint64_t(ns) : 0;
}
} // namespace

void TMidiOutput::Send(int32_t aDeviceIndex, uint8_t aStatus, uint8_t aData1, uint8_t aData2) {
    Send(aDeviceIndex, aStatus, aData1, aData2, TDueTime{});
}

void TMidiOutput::SendSysEx(int32_t aDeviceIndex, TMemoryStream& aStream) {
    SendSysEx(aDeviceIndex, aStream, TDueTime{});
}

void TMidiOutput::SendSysEx(int32_t aDeviceIndex, const std::string& aText) {
    SendSysEx(aDeviceIndex, aText, TDueTime{});
}

void TMidiOutput::Send(int32_t aDeviceIndex, uint8_t aStatus, uint8_t aData1, uint8_t aData2,
                       TDueTime aDue) {
    // The list itself rejects a bad index before anything is opened or sent.
    if (aDeviceIndex < 0 || aDeviceIndex >= Count()) RaiseListIndexError(aDeviceIndex);
    if (FDevices[aDeviceIndex].Handle == nullptr) Open(aDeviceIndex);
    const DWORD packed = aStatus + aData1 * 256u + aData2 * 65536u;
    SetMidiResult(mm::SendShortAt(static_cast<HMIDIOUT>(GetHandle(aDeviceIndex)), packed,
                                  dueNanoseconds(aDue)));
}

void TMidiOutput::SendSysEx(int32_t aDeviceIndex, TMemoryStream& aStream, TDueTime aDue) {
    if (GetHandle(aDeviceIndex) == nullptr && FDevices[aDeviceIndex].Virtual)
        SetMidiResult(MIDIERR_PORTCLOSED);
    aStream.SetPosition(0);
    MIDIHDR header{};
    header.lpData = reinterpret_cast<char*>(aStream.Memory());
    header.dwBufferLength = static_cast<DWORD>(aStream.Size());
    header.dwFlags = 0;
    SetMidiResult(midiOutPrepareHeader(static_cast<HMIDIOUT>(GetHandle(aDeviceIndex)), &header,
                                       sizeof header));
    SetMidiResult(mm::SendLongAt(static_cast<HMIDIOUT>(GetHandle(aDeviceIndex)), &header,
                                 sizeof header, dueNanoseconds(aDue)));
    SetMidiResult(midiOutUnprepareHeader(static_cast<HMIDIOUT>(GetHandle(aDeviceIndex)), &header,
                                         sizeof header));
}

void TMidiOutput::SendSysEx(int32_t aDeviceIndex, const std::string& aText, TDueTime aDue) {
    TMemoryStream stream; // freed on every path
    StrToSysExStream(aText, stream);
    SendSysEx(aDeviceIndex, stream, aDue);
}

namespace {
// The sets are created and released on the window's thread. The input callback reads the
// input set's pointer on a delivery thread, holding inputSetInUse shared, so the set is not
// deleted under it (a device whose close failed may still call back).
std::atomic<TMidiOutput*> outputSet{nullptr};
std::atomic<TMidiInput*> inputSet{nullptr};
std::shared_mutex inputSetInUse;

void registerRelease() {
    static const bool registered = (std::atexit(ReleaseDeviceSets), true);
    (void)registered;
}
} // namespace

TMidiOutput& MidiOutput() {
    if (TMidiOutput* set = outputSet.load()) return *set;
    auto* set = new TMidiOutput(); // a failing enumeration raises, and nothing is kept
    outputSet = set;
    registerRelease();
    return *set;
}

TMidiInput& MidiInput() {
    if (TMidiInput* set = inputSet.load()) return *set;
    auto* set = new TMidiInput();
    inputSet = set;
    registerRelease();
    return *set;
}

bool HasMidiOutput() {
    return outputSet.load() != nullptr;
}
bool HasMidiInput() {
    return inputSet.load() != nullptr;
}

void WithExistingMidiInput(const std::function<void(TMidiInput&)>& action) {
    std::shared_lock inUse(inputSetInUse);
    if (TMidiInput* set = inputSet.load()) action(*set);
}

void ReleaseDeviceSets() {
    if (TMidiInput* set = inputSet.load()) {
        // Closing hands the queued buffers back through the callback, which must still find
        // this set: cleared first, the callback would find none (or make a new one).
        set->CloseAllReporting();
        {
            std::unique_lock inUse(inputSetInUse); // waits for a callback in progress
            inputSet = nullptr;
        }
        // A device that would not close may still fill its receive buffer, which lives in
        // the set: such a set is let go of but not freed.
        bool stillOpen = false;
        for (int32_t i = 0; i < set->Count(); ++i)
            stillOpen = stillOpen || set->GetHandle(i) != nullptr;
        if (stillOpen)
            set->ReportError("a device would not close; its set is kept for it");
        else
            delete set;
    }
    delete outputSet.exchange(nullptr);
}
