// The input set: receiving short messages and SysEx buffers from input devices.
#include "midi/Midi.h"

#include "base/Exception.h"
#include "base/SteadyNs.h"
#include "mm/Extensions.h"

#include <cstdio>

TSysExData::TSysExData() {
    FMidiHeader.dwBufferLength = sizeof FSysExBuffer;
    FMidiHeader.lpData = reinterpret_cast<char*>(FSysExBuffer);
}

namespace {
// The program's reporter: errors on a delivery thread cannot reach anyone who could show
// them, so one line on standard error, and reception goes on.
void writeToStandardError(const std::string& text) {
    std::fprintf(stderr, "Velorin: MIDI input: %s\n", text.c_str());
}
} // namespace

TMidiInput::TMidiInput() : OnError(writeToStandardError) {
    ListAgain();
}

bool TMidiInput::ListAgain() {
    for (const auto& device : FDevices)
        if (device.Handle != nullptr) return false;
    FDevices.clear();
    FSysExData.clear();
    const UINT count = midiInGetNumDevs();
    NoteListing(mm::InputListingResult());
    for (UINT i = 0; i < count; ++i) {
        MIDIINCAPSA caps{};
        SetMidiResult(midiInGetDevCapsA(i, &caps, sizeof caps));
        char system[mm::kMaxSystemNameLength] = {};
        // Asked only to raise its failure: the capability call's result stays the one kept.
        if (MMRESULT r = mm::InputSystem(i, system, sizeof system)) SetMidiResult(r);
        FDevices.push_back({ProductName(caps.szPname), nullptr, system});
        FSysExData.push_back(std::make_unique<TSysExData>());
    }
    return true;
}

std::vector<std::string> TMidiInput::ListedNow() const {
    const UINT count = midiInGetNumDevs();
    if (const MMRESULT listed = mm::InputListingResult()) {
        char text[128];
        if (midiInGetErrorTextA(listed, text, sizeof text) != MMSYSERR_NOERROR)
            std::snprintf(text, sizeof text, "the device list is incomplete");
        throw Exception(text);
    }
    std::vector<std::string> names;
    for (UINT i = 0; i < count; ++i) {
        MIDIINCAPSA caps{};
        if (midiInGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR)
            names.push_back(ProductName(caps.szPname));
    }
    return names;
}

TMidiInput::~TMidiInput() {
    // The driver would otherwise go on calling back into a destroyed set.
    CloseAllReporting();
}

void TMidiInput::CloseAllReporting() noexcept {
    for (int32_t i = 0; i < Count(); ++i) {
        try {
            Close(i);
        } catch (const std::exception& e) {
            ReportError(e.what());
        } catch (...) {
            ReportError("unknown error");
        }
    }
}

void TMidiInput::ReportError(const std::string& aText) noexcept {
    // A failing reporter must not take the delivery thread down with it.
    try {
        if (OnError) OnError(aText);
    } catch (...) {
    }
}

void TMidiInput::Open(int32_t aDeviceIndex) {
    if (GetHandle(aDeviceIndex) != nullptr) return;
    TSysExData& data = *FSysExData[aDeviceIndex];
    // No delivery thread runs for this device yet, so these need no care.
    data.FDroppedSysExBytes = 0;
    data.FDroppedMessages = 0;
    data.FSysExDropReported = false;
    data.FMessageDropReported = false;
    data.FFailure = MMSYSERR_NOERROR;
    HMIDIIN handle = nullptr;
    SetMidiResult(midiInOpen(&handle, static_cast<UINT>(aDeviceIndex),
                             reinterpret_cast<DWORD_PTR>(&MidiInCallback),
                             static_cast<DWORD_PTR>(aDeviceIndex), CALLBACK_FUNCTION));
    GetHandle(aDeviceIndex) = handle;
    if (OnMidiEvent) SetMidiResult(mm::DeliverInputEvents(handle, true));
    data.FClosing = false;
    data.FMidiHeader.dwFlags = 0;
    SetMidiResult(midiInPrepareHeader(handle, &data.FMidiHeader, sizeof data.FMidiHeader));
    SetMidiResult(midiInAddBuffer(handle, &data.FMidiHeader, sizeof data.FMidiHeader));
    SetMidiResult(midiInStart(handle));
}

void TMidiInput::Close(int32_t aDeviceIndex) {
    void*& slot = GetHandle(aDeviceIndex);
    if (slot == nullptr) return;
    auto handle = static_cast<HMIDIIN>(slot);
    TSysExData& data = *FSysExData[aDeviceIndex];
    data.FClosing = true;
    try {
        SetMidiResult(midiInStop(handle));
        SetMidiResult(midiInReset(handle));
        SetMidiResult(midiInUnprepareHeader(handle, &data.FMidiHeader, sizeof data.FMidiHeader));
        SetMidiResult(midiInClose(handle));
    } catch (...) {
        data.FClosing = false;
        throw;
    }
    // A failure without a text raises nothing, but the device is still open: keep its
    // handle so that it can still be closed.
    if (MidiResult() != MMSYSERR_NOERROR) {
        data.FClosing = false;
        return;
    }
    slot = nullptr;
    data.FSysExStream.Clear();
}

std::chrono::steady_clock::time_point TMidiInput::MessageTime(int32_t aDeviceIndex) const {
    CheckIndex(aDeviceIndex);
    const auto handle = static_cast<HMIDIIN>(FDevices[aDeviceIndex].Handle);
    uint64_t ns = 0;
    if (handle == nullptr || mm::InputMessageTime(handle, &ns) != MMSYSERR_NOERROR) return {};
    return SteadyTimeOfNs(int64_t(ns));
}

std::chrono::steady_clock::time_point TMidiInput::ReceivedTime(int32_t aDeviceIndex) const {
    CheckIndex(aDeviceIndex);
    const auto handle = static_cast<HMIDIIN>(FDevices[aDeviceIndex].Handle);
    uint64_t ns = 0;
    if (handle == nullptr || mm::InputReceivedTime(handle, &ns) != MMSYSERR_NOERROR) return {};
    return SteadyTimeOfNs(int64_t(ns));
}

void TMidiInput::DoSysExData(int32_t aDeviceIndex) {
    void*& slot = GetHandle(aDeviceIndex); // checks the index before the buffer is touched
    TSysExData& d = *FSysExData[aDeviceIndex];
    MIDIHDR& header = d.FMidiHeader;
    if (header.dwBytesRecorded == 0) return;
    d.FSysExStream.SetPosition(d.FSysExStream.Size());
    d.FSysExStream.Write(d.FSysExBuffer, header.dwBytesRecorded);
    if ((header.dwFlags & MHDR_DONE) != 0) {
        d.FSysExStream.SetPosition(0);
        // A failing handler must not stop reception: the buffer still goes back below.
        try {
            if (OnSysExData) OnSysExData(aDeviceIndex, d.FSysExStream);
        } catch (const std::exception& e) {
            ReportError(e.what());
        } catch (...) {
            ReportError("unknown error");
        }
        d.FSysExStream.SetSize(0);
    }
    header.dwBytesRecorded = 0;
    // While the device is being closed the buffer stays with us, so the close can finish.
    if (d.FClosing) return;
    auto handle = static_cast<HMIDIIN>(slot);
    SetMidiResult(midiInPrepareHeader(handle, &header, sizeof header));
    SetMidiResult(midiInAddBuffer(handle, &header, sizeof header));
}

void TMidiInput::DoDropped(int32_t aDeviceIndex, bool aSysEx, uint64_t aCount) {
    GetHandle(aDeviceIndex); // checks the index
    TSysExData& d = *FSysExData[aDeviceIndex];
    (aSysEx ? d.FDroppedSysExBytes : d.FDroppedMessages) += aCount;
    bool& reported = aSysEx ? d.FSysExDropReported : d.FMessageDropReported;
    if (reported) return;
    reported = true;
    const std::string& name = FDevices[aDeviceIndex].Name;
    ReportError(aSysEx ? name + ": no SysEx buffer is queued, so SysEx input is dropped"
                       : name + ": input arrives faster than it is handled, so some is dropped");
}

TMidiInputDrops TMidiInput::Drops(int32_t aDeviceIndex) {
    GetHandle(aDeviceIndex); // checks the index
    const TSysExData& d = *FSysExData[aDeviceIndex];
    return {d.FDroppedSysExBytes.load(), d.FDroppedMessages.load()};
}

namespace {
// The system's text of a failure, or its code for one without a text.
std::string failureText(MMRESULT result) {
    char text[128];
    if (midiInGetErrorTextA(result, text, sizeof text) != MMSYSERR_NOERROR)
        std::snprintf(text, sizeof text, "MIDI input failure %u", unsigned(result));
    return text;
}
} // namespace

void TMidiInput::DoFailed(int32_t aDeviceIndex, MMRESULT aResult) {
    GetHandle(aDeviceIndex); // checks the index
    MMRESULT none = MMSYSERR_NOERROR;
    FSysExData[aDeviceIndex]->FFailure.compare_exchange_strong(none, aResult);
    ReportError(FDevices[aDeviceIndex].Name + ": " + failureText(aResult));
}

std::optional<std::string> TMidiInput::Failure(int32_t aDeviceIndex) const {
    CheckIndex(aDeviceIndex);
    const MMRESULT failure = FSysExData[aDeviceIndex]->FFailure.load();
    if (failure == MMSYSERR_NOERROR) return std::nullopt;
    return failureText(failure);
}

void MidiInCallback(HMIDIIN, UINT aMessage, DWORD_PTR aInstance, DWORD_PTR aParam1, DWORD_PTR) {
    // One capture, so that handing the call on allocates nothing.
    const struct {
        UINT message;
        int32_t index;
        DWORD_PTR param1;
    } call{aMessage, static_cast<int32_t>(aInstance), aParam1};
    WithExistingMidiInput([&call](TMidiInput& set) {
        // Nothing may propagate into the layer's delivery thread.
        try {
            switch (call.message) {
            case MIM_DATA:
                if (set.OnMidiData)
                    set.OnMidiData(call.index, static_cast<uint8_t>(call.param1),
                                   static_cast<uint8_t>(call.param1 >> 8),
                                   static_cast<uint8_t>(call.param1 >> 16));
                break;
            case MIM_LONGDATA:
                set.DoSysExData(call.index);
                break;
            case MIM_LONGERROR:
                set.DoDropped(call.index, true, call.param1);
                break;
            case MIM_ERROR:
                set.DoDropped(call.index, false, call.param1);
                break;
            case mm::MIM_EVENT:
                if (set.OnMidiEvent) {
                    const auto* event = reinterpret_cast<const mm::InputEvent*>(call.param1);
                    const auto onClock = [](uint64_t ns) { return SteadyTimeOfNs(int64_t(ns)); };
                    set.OnMidiEvent(call.index, event->bytes, event->size,
                                    {onClock(event->timeNs), onClock(event->receivedNs)});
                }
                break;
            case mm::MIM_FAILED:
                set.DoFailed(call.index, static_cast<MMRESULT>(call.param1));
                break;
            default:
                break;
            }
        } catch (const std::exception& e) {
            set.ReportError(e.what());
        } catch (...) {
            set.ReportError("unknown error");
        }
    });
}
