// The input set: receiving short messages and SysEx buffers from input devices.
#include "midi/Midi.h"

#include "base/Exception.h"

#include <cstdio>
#include <cstring>
#include <mutex>

TSysExData::TSysExData() {
    FMidiHeader.dwBufferLength = sizeof FSysExBuffer;
    FMidiHeader.lpData = reinterpret_cast<char*>(FSysExBuffer);
}

namespace {
// Errors on a delivery thread cannot reach anyone who could show them: one line on
// standard error, and reception goes on.
void reportOnCallbackThread(const char* what) {
    std::fprintf(stderr, "Velorin: MIDI input: %s\n", what);
}
} // namespace

TMidiInput::TMidiInput() {
    const UINT count = midiInGetNumDevs();
    for (UINT i = 0; i < count; ++i) {
        MIDIINCAPSA caps{};
        SetMidiResult(midiInGetDevCapsA(i, &caps, sizeof caps));
        FDevices.push_back({ProductName(caps.szPname), nullptr});
        FSysExData.push_back(std::make_unique<TSysExData>());
    }
}

TMidiInput::~TMidiInput() {
    // The driver would otherwise go on calling back into a destroyed set.
    for (int32_t i = 0; i < Count(); ++i) {
        try {
            Close(i);
        } catch (const std::exception& e) {
            reportOnCallbackThread(e.what());
        }
    }
}

void TMidiInput::Open(int32_t aDeviceIndex) {
    if (GetHandle(aDeviceIndex) != nullptr) return;
    HMIDIIN handle = nullptr;
    SetMidiResult(midiInOpen(&handle, static_cast<UINT>(aDeviceIndex),
                                reinterpret_cast<DWORD_PTR>(&MidiInCallback),
                                static_cast<DWORD_PTR>(aDeviceIndex), CALLBACK_FUNCTION));
    GetHandle(aDeviceIndex) = handle;
    TSysExData& data = *FSysExData[aDeviceIndex];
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
            reportOnCallbackThread(e.what());
        } catch (...) {
            reportOnCallbackThread("unknown error");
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

void MidiInCallback(HMIDIIN, UINT aMessage, DWORD_PTR aInstance, DWORD_PTR aParam1, DWORD_PTR) {
    // Nothing may propagate into the layer's delivery thread.
    try {
        const auto index = static_cast<int32_t>(aInstance);
        switch (aMessage) {
        case MIM_DATA: {
            TMidiInput& set = MidiInput();
            if (set.OnMidiData)
                set.OnMidiData(index, static_cast<uint8_t>(aParam1), static_cast<uint8_t>(aParam1 >> 8),
                               static_cast<uint8_t>(aParam1 >> 16));
            break;
        }
        case MIM_LONGDATA: MidiInput().DoSysExData(index); break;
        default: break;
        }
    } catch (const std::exception& e) {
        reportOnCallbackThread(e.what());
    } catch (...) {
        reportOnCallbackThread("unknown error");
    }
}
