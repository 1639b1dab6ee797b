// The JACK MIDI driver: the JACK server's MIDI ports as devices, written directly on libjack.
#pragma once

#include "mm/MidiDriver.h"

#include <chrono>
#include <cstddef>
#include <memory>

namespace mm {

// A driver with one JACK client of its own ("velorin", or the next "velorin-NN" that no
// other client of the server has, on PipeWire too), created on first use and never starting
// a server. Its output devices are the other
// clients' MIDI input ports, its input devices their MIDI output ports, each named by its
// full port name "client:port" and listed in the byte order of those names.
//
// An open output device stays bound to the name of its port:
// - its receiver disconnected or removed: the next send answers MIDIERR_DISCONNECTED; a
//   later send connects again once a port of that name is there;
// - its server gone: the next send answers MIDIERR_SERVERGONE and lets the dead connection
//   go; a later send connects to the server again and reopens the port of that name, or
//   answers MIDIERR_NODEVICE when the server no longer has it;
// - a connection the server does not make (it answers with an error, or no link appears
//   within the bound): MIDIERR_REFUSED.
// A virtual output (openVirtualOutput) is an output port of the driver's client under the
// name given ("velorin:sweep"), connected to nothing: others connect to it, and a send while
// nobody does still succeeds (the server drops it). A name that a client of any Velorin
// process ("velorin", "velorin-01", ...) has a port of already answers MIDIERR_PORTNAMETAKEN; one
// the server will not register, or would register cut short (too long), answers
// MIDIERR_BADPORTNAME. It is never reopened: once its server has gone, every send answers
// MIDIERR_SERVERGONE. Closing it drains it, as any output's close does, and removes the port. An
// output's connections are jack_port_connected of its port. An output's server timing is the
// server's sample rate and period (MIDIERR_SERVERGONE once the server has gone). An input device
// stamps each event with the time of its frame in the server's clock (jack_frames_to_time) carried
// over to the steady clock; where that clock gives no reading (a second or more from now), with the
// moment the event arrived. Every libjack call that waits for the server runs on one worker thread
// of the process; the caller waits at most JackCallBound() for it and then answers
// MIDIERR_NOTRESPONDING. While such a call is stuck, later calls answer MIDIERR_NOTRESPONDING at
// once.
std::shared_ptr<Driver> CreateJackDriver();

// Bytes each output port queues for the process thread. A message that does not fit at the
// moment of sending is refused with MIDIERR_NOTREADY.
constexpr size_t kJackOutputQueueBytes = 256 * 1024;

// How long a caller waits for the JACK server in one call: opening, closing, listing, a send
// that connects again, the driver's release.
// Closing and the release at exit keep to it; the calls that wait for a server to answer
// (opening, listing, connecting again) keep to JackCallBound(), which mm::SetServerCallBound
// sets and which is this unless set.
constexpr std::chrono::milliseconds kJackCallBound{1000};
std::chrono::milliseconds JackCallBound();

} // namespace mm
