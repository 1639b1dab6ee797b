// The program's own calls beside the multimedia interface (MMSystem.h), which Windows never
// had: sending at a due time, an input's stamp of a message, ports of the program's own, a
// device's MIDI system, a server's timing, the host's faults seen while a device is open and
// an input's failure. They take the interface's handles and answer its result codes.
#pragma once

#include "mm/MMSystem.h"

#include <cstdint>
#include <vector>

namespace mm {

// Bytes of a MIDI system's name ("alsa", "jack"), and of a port's full name as the system
// and other programs see it ("velorin:sweep"), their NUL included.
constexpr int kMaxSystemNameLength = 16;
constexpr int kMaxPortNameLength = 1024; // pipewire-jack's full names reach 512

// The MIDI system a device of the last enumeration comes from: the lower-case name of its
// driver ("alsa", "jack"), NUL-terminated, cut to fit. MMSYSERR_BADDEVICEID for an id out
// of range, MMSYSERR_INVALPARAM for no buffer.
MMRESULT OutputSystem(UINT_PTR deviceId, char* system, UINT systemSize);
MMRESULT InputSystem(UINT_PTR deviceId, char* system, UINT systemSize);

// What OpenVirtualOutput tells of the port it offered.
struct VirtualPort {
    char name[kMaxPortNameLength];     // full name, NUL-terminated ("velorin:sweep")
    char system[kMaxSystemNameLength]; // the system that offers it ("jack", "alsa")
};

// Offers an output port of the program's own, named `name` and connected to nothing, on the
// first system that can (JACK when a server is reachable, else the ALSA sequencer), and
// opens it: the handle takes midiOutShortMsg, midiOutLongMsg, OutputConnections and
// midiOutClose as any other, and closing it removes the port. MIDIERR_NOSYSTEM when no
// system could offer one; MIDIERR_PORTNAMETAKEN, MIDIERR_BADPORTNAME for a name that is in
// use or refused (also one whose full name would not fit VirtualPort::name);
// MMSYSERR_INVALPARAM for an empty name or a record of the wrong size.
MMRESULT OpenVirtualOutput(HMIDIOUT* handle, const char* name, VirtualPort* port, UINT portSize);

// MMSYSERR_NOERROR when any installed driver's MIDI system runs (see Driver::systemRunning),
// MIDIERR_NOSYSTEM when none does: an empty list of devices then means no system at all.
MMRESULT AnyMidiSystem();
// The same for the drivers whose devices' system is `system` ("jack", "alsa", as
// OutputSystem gives it): MIDIERR_SERVERGONE when none of them runs.
MMRESULT MidiSystemRunning(const char* system);

// How many ports are connected to the open output's own port now (for a port offered by
// OpenVirtualOutput: the receivers linked to it); -1 when its system cannot tell.
MMRESULT OutputConnections(HMIDIOUT handle, int32_t* count);

// midiOutShortMsg and midiOutLongMsg for a message due on the wire at dueNs nanoseconds of
// CLOCK_MONOTONIC (std::chrono::steady_clock); 0 is as soon as it can, as the plain calls.
// The call returns at once; the driver emits the message at its due time (JACK: at the frame
// of that moment in the server's clock; ALSA: from a sender thread of the device), a message
// due in the past at once, and every message in the order it was given. The header of a long
// message is done on return, as with midiOutLongMsg.
MMRESULT SendShortAt(HMIDIOUT handle, DWORD message, uint64_t dueNs);
MMRESULT SendLongAt(HMIDIOUT handle, MIDIHDR* header, UINT headerSize, uint64_t dueNs);

// A message given to SendShortAt or SendLongAt earlier whose sending failed after the call
// had returned (ALSA sends a message due later from the device's own thread): *failure is its
// code, MMSYSERR_NOERROR when none failed, and bytes its first *size bytes (in: the room; out:
// the message's length, cut to the room); each failure is told once. With wait != 0 the
// messages still queued go out first (at their due times, within the bounds of a close).
// MMSYSERR_INVALPARAM for no place to put them.
MMRESULT OutputFailure(HMIDIOUT handle, bool wait, MMRESULT* failure, uint8_t* bytes, UINT* size);

// On the delivery thread, inside the input callback: the driver's own stamp of the message
// being handed over, in nanoseconds of CLOCK_MONOTONIC (std::chrono::steady_clock): of the
// event itself where the driver stamps its events (JACK: its frame's time in the server's
// clock; ALSA: the sequencer's event time), else of the moment it reached the driver. For
// MIM_LONGDATA, the stamp of the buffer's first byte. Outside the callback, the stamp of the
// message last handed over (0 before the first). MMSYSERR_INVALPARAM for no place to put it.
MMRESULT InputMessageTime(HMIDIIN handle, uint64_t* ns);

// What OutputServerTiming tells of the server an output's port lives on.
struct ServerTiming {
    uint32_t sampleRate; // frames per second
    uint32_t period;     // frames per process cycle
};

// The sample rate and period of the server behind an open output (a device of the
// enumeration or a port of the program's own). MMSYSERR_NOTSUPPORTED when its system has no
// such thing (the ALSA sequencer); MMSYSERR_INVALPARAM for a record of the wrong size.
MMRESULT OutputServerTiming(HMIDIOUT handle, ServerTiming* timing, UINT timingSize);

// A fault of the host rather than of a device: the server missed a cycle of ours (an xrun),
// or the steady clock saw no process cycle for longer than the system allows (a stall, which
// lasts until the server's clock is back in step with the real time; on ALSA, a sender thread
// of the device that woke up late), or events were lost on the way (lost: the server's count
// of events a port buffer of ours had no room for in a cycle, messages our output could not
// queue or no cycle could carry, messages the input's ring had no room for).
enum class HostEventKind : uint32_t { Xrun, Stall, Lost };
struct HostEvent {
    HostEventKind kind;
    uint64_t startNs;  // CLOCK_MONOTONIC nanoseconds
    uint64_t lengthNs; // 0 for an xrun whose length the server does not tell, and for a loss
    uint64_t count;    // lost: the events lost at that moment; 0 for the other kinds
};

// Every host event the driver has seen since the device was opened, in order of start; an
// input's also has the messages its ring dropped (one loss each time MIM_ERROR told them).
// Empty for a driver that measures none and an input that dropped nothing. Never waits for a
// server. MMSYSERR_INVALPARAM for no place to put them.
MMRESULT OutputHostEvents(HMIDIOUT handle, std::vector<HostEvent>* events);
MMRESULT InputHostEvents(HMIDIIN handle, std::vector<HostEvent>* events);

// The input callback's message for a device that failed while open (a server that stopped
// answering: MIDIERR_NOTRESPONDING): param1 = the result code. Given once per failure, on the
// delivery thread, after what had arrived before it; the device stays open until closed.
constexpr UINT MIM_FAILED = 0x3D0;

// An input's events whole, as the driver received them (mm::DeliverInputEvents): the bytes of
// one event, not split nor checked, with the driver's stamp of it and the moment the driver's
// own thread took it (JACK's process thread, ALSA's poll thread), both in nanoseconds of
// CLOCK_MONOTONIC. JACK gives each event of its port; ALSA's sequencer gives parsed events,
// which the driver turns back into the bytes of one message each (a SysEx whole).
struct InputEvent {
    const uint8_t* bytes;
    uint32_t size;
    uint64_t timeNs;     // the driver's stamp (as InputMessageTime's)
    uint64_t receivedNs; // when the driver's thread took it
};
// The input callback's message for one whole event: param1 = a const InputEvent*, valid
// during the call only.
constexpr UINT MIM_EVENT = 0x3D1;

// Before midiInStart: the device hands each event whole as MIM_EVENT instead of splitting it
// into MIM_DATA messages and MIM_LONGDATA buffers (on), or splits as it does by default (off).
// Buffers are not needed then, and none are filled. MMSYSERR_INVALHANDLE for a closed device.
MMRESULT DeliverInputEvents(HMIDIIN handle, bool on);

// On the delivery thread, inside the callback: when the driver's own thread took the message
// being handed over (for MIM_LONGDATA, its first byte), in nanoseconds of CLOCK_MONOTONIC;
// outside the callback, that of the message last handed over (0 before the first).
MMRESULT InputReceivedTime(HMIDIIN handle, uint64_t* ns);

// The outcome of the last enumeration of one direction (midiOutGetNumDevs,
// midiInGetNumDevs): MIDIERR_NOTRESPONDING when a driver's system did not answer within its
// bound, so that its devices are missing from the list; else MMSYSERR_NOERROR.
MMRESULT OutputListingResult();
MMRESULT InputListingResult();

// How long a call that waits for a MIDI server (the JACK server: opening its client, listing,
// connecting) waits before it answers MIDIERR_NOTRESPONDING; 1000 ms unless set. For the
// calls made after it.
void SetServerCallBound(uint32_t milliseconds);

} // namespace mm
