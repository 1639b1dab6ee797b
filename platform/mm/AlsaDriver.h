// The ALSA sequencer driver, through RtMidi.
#pragma once

#include "mm/AlsaSubscribers.h"
#include "mm/MidiDriver.h"

#include <rtmidi/RtMidi.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace mm {
// A machine without an ALSA sequencer gives a driver with no devices, silently, that offers
// no virtual outputs (MMSYSERR_NOTSUPPORTED: the layer asks the next driver). Where there is
// one, a virtual output is an RtMidi virtual port "Velorin:<name>" of a sequencer client of
// its own; its connections are the port's read subscribers (-1 if the port is not found).
// Only one virtual port of a name at a time, among all Velorins on the sequencer: a name that
// this or another Velorin offers already (AlsaVirtualNameInUse) answers MIDIERR_PORTNAMETAKEN.
std::shared_ptr<Driver> CreateAlsaDriver();

// The longest port name the sequencer keeps; it cuts a longer one to this.
constexpr size_t kAlsaPortNameMax = 63;

// Whether a virtual port named `wanted` would have the name of one a Velorin offers already:
// among the sequencer's ports seen, a port of a client named as Velorin names its own
// ("Velorin") with the name the sequencer would keep of `wanted` (exact, letter case
// counts).
bool AlsaVirtualNameInUse(const std::vector<AlsaPortName>& seen, const std::string& wanted);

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
//
// A message due later than now, or given while others wait, goes to a sender thread of the
// output's own, which sends each at its due time (real-time priority where granted) and in
// the order given; the call returns at once. The queue holds at most kAlsaQueueMessages
// messages and kAlsaQueueBytes bytes: beyond that a send answers MIDIERR_NOTREADY. A
// failure on that thread is kept, with the message's bytes, for takeFailure; the sends after
// it go on as before. The sender thread's wake-ups that come more than kAlsaLateWakeUp late
// are the output's host events.
std::unique_ptr<OutputConnection> CreateAlsaOutput(std::unique_ptr<AlsaSendPort> port);

constexpr size_t kAlsaQueueMessages = 4096;
constexpr size_t kAlsaQueueBytes = 1 << 20;
// Closing an output: how long past the last due time it waits for the queue to go out, and
// how far ahead a due time may lie for the close to wait for it.
constexpr std::chrono::milliseconds kAlsaCloseDrain{500};
constexpr std::chrono::milliseconds kAlsaCloseLookAhead{2000};
// A sender thread's wake-up this much later than the due time it waited for is a stall of
// the host, kept among the output's host events.
constexpr std::chrono::milliseconds kAlsaLateWakeUp{2};
// The sender thread's SCHED_FIFO priority where the system grants one.
constexpr int kAlsaSenderPriority = 40;

// An ALSA input's stamps on the steady clock, rebuilt from what RtMidi's callback is given:
// only the time since the previous message (from the sequencer's event times). The deltas'
// running sum places every message on the event clock, up to one unknown offset to the
// steady clock. The callback never runs before its event, so each call's moment minus the
// running sum is that offset or more: the smallest seen so far is the best bound, and it
// only gets tighter as messages come that were handed on with less delay. A stamp is
// therefore never later than the callback that gave it, nor earlier than its event.
class AlsaArrivalStamps {
public:
    // RtMidi's poll thread. deltaSeconds: RtMidi's time since the previous message (0 for
    // the first; a negative, non-finite or day-long one counts as 0); nowNs: the steady
    // clock now.
    // Answers the message's stamp in steady-clock nanoseconds.
    uint64_t stamp(double deltaSeconds, uint64_t nowNs);

private:
    bool FAny = false;
    int64_t FSumNs = 0;    // the deltas so far: the event clock since the first message
    int64_t FOffsetNs = 0; // the first message's stamp: the smallest now - sum seen
};
} // namespace mm
