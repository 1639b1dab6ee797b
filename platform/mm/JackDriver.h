// The JACK MIDI driver: the JACK server's MIDI ports as devices, written directly on libjack.
#pragma once

#include "mm/MidiDriver.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace mm {

// A driver with one JACK client of its own ("velorin", or the name the server makes unique),
// created on first use and never starting a server. Its output devices are the other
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
// nobody does still succeeds (the server drops it). A name the client has a port of already
// answers MIDIERR_PORTNAMETAKEN; one the server will not register, or would register cut
// short (too long), answers MIDIERR_BADPORTNAME. It is never reopened: once its server has
// gone, every send answers MIDIERR_SERVERGONE. Closing it drains it, as any output's close
// does, and removes the port. An output's connections are jack_port_connected of its port.
// An output's server timing is the server's sample rate and period (MIDIERR_SERVERGONE once
// the server has gone). An input device stamps each event with the time of its frame in the
// server's clock (jack_frames_to_time) carried over to the steady clock; where that clock
// gives no reading (a second or more from now), with the moment the event arrived.
// Every libjack call that waits for the server runs on one worker thread of the process;
// the caller waits at most kJackCallBound for it and then answers MIDIERR_NOTRESPONDING.
// While such a call is stuck, later calls answer MIDIERR_NOTRESPONDING at once.
std::shared_ptr<Driver> CreateJackDriver();

// Bytes each output port queues for the process thread. A message that does not fit at the
// moment of sending is refused with MIDIERR_NOTREADY.
constexpr size_t kJackOutputQueueBytes = 256 * 1024;

// How long a caller waits for the JACK server in one call: opening, closing, listing, a send
// that connects again, the driver's release.
constexpr std::chrono::milliseconds kJackCallBound{1000};

// The frame within a process cycle at which a queued message goes out. The cycle starts at
// frame cycleStart and lasts frames frames; the message is due at frame due (its due time
// through the server's jack_time_to_frames: the sender's deadline plus its lead, or one
// period after the send when it gave none), but goes out never before earliest (the frame of
// the message before it: the queue goes out in order). A due frame that lies behind goes out
// at earliest; one at or past the cycle's end belongs to a later cycle (nothing). A due
// frame more than farAhead frames ahead is no reading of the clock at all (right after
// jack_activate, pipewire-jack's clock has answered the machine's uptime): it goes out at
// earliest too, instead of holding back the whole queue. Frame times wrap at 2^32.
std::optional<uint32_t> JackEventOffset(uint32_t due, uint32_t cycleStart, uint32_t frames,
                                        uint32_t earliest, uint32_t farAhead);

// One process cycle's reading of the server's clock: jack_get_cycle_times (the cycle's first
// frame, the server's estimate of when that frame began and of when the next cycle begins)
// and jack_get_time() in the cycle.
struct JackCycleClock {
    uint32_t startFrame = 0;
    uint32_t frames = 0;
    uint64_t startUs = 0;
    uint64_t nextUs = 0;
    uint64_t nowUs = 0;
    // How many readings in a row before this one ran backwards (see JackDueFrame).
    uint32_t backwardsBefore = 0;
};

// How many readings in a row JackDueFrame holds everything back for while the estimate runs
// backwards; a server whose estimate never runs forward again still gets its messages.
constexpr uint32_t kJackBackwardsReadingsHeld = 4;

// The frame a message due at dueUs (the server's microsecond clock) belongs at, by one
// cycle's reading of the clock; JackEventOffset then places it. Normally the server's own
// mapping, as jack_time_to_frames gives it: the cycle's frames spread over startUs..nextUs.
// When the estimate runs backwards (nextUs at or before startUs, which the server's filter
// gives in a cycle that came early after a stall), its frames cannot tell a time, neither to
// us nor to a receiver, which in such a burst of cycles may read the next cycle's estimate and
// see a message milliseconds before it was even sent: everything waits for a later cycle (the
// cycle's end). Only after kJackBackwardsReadingsHeld such readings in a row does what is due
// by now go out at once (a frame behind the cycle).
uint32_t JackDueFrame(uint64_t dueUs, const JackCycleClock& clock);

} // namespace mm
