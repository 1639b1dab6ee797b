// The ALSA sequencer driver, through RtMidi.
#pragma once

#include "mm/MidiDriver.h"

#include <rtmidi/RtMidi.h>

namespace mm {
// A machine without an ALSA sequencer gives a driver with no devices, silently, that offers
// no virtual outputs (MMSYSERR_NOTSUPPORTED: the layer asks the next driver). Where there is
// one, a virtual output is an RtMidi virtual port "Velorin:<name>" of a sequencer client of
// its own; its connections are the port's read subscribers (-1 if the port is not found).
// Only one virtual port of a name at a time: another answers MIDIERR_PORTNAMETAKEN.
std::shared_ptr<Driver> CreateAlsaDriver();

// The names a user sees for the sequencer's ports, from RtMidi's "client:port c:p" names:
// the port name, with its client's name in front where two ports share a port name, and
// the port's address "c:p" behind where even that is shared (two identical devices).
std::vector<std::string> AlsaDeviceNames(const std::vector<std::string>& rtMidiNames);

// What an ALSA output's send logic needs of its open sequencer port: RtMidiOut in the
// program; in the tests, a stand-in that raises RtMidi's errors and warnings through the
// callback it was given, as RtMidi does.
class AlsaSendPort {
public:
    virtual ~AlsaSendPort() = default;
    // Routes RtMidi's errors and warnings to the callback instead of stderr or an exception.
    virtual void setErrorCallback(RtMidiErrorCallback callback, void* userData) = 0;
    // Caller's thread; the error callback, if it is called, is called inside this call.
    virtual void sendMessage(const unsigned char* bytes, size_t size) = 0;
    // Caller's thread. The ports subscribed to read from this one; -1 when unknown.
    virtual int32_t connections() { return -1; }
};

// An open ALSA output on the port. RtMidi tells of a failed send only through the error
// callback, most of the time as a mere warning (an incomplete message, bytes it cannot
// encode, a full pool); any report but a debug trace during a send fails that send, with a
// code that says which of these happened.
std::unique_ptr<OutputConnection> CreateAlsaOutput(std::unique_ptr<AlsaSendPort> port);
} // namespace mm
