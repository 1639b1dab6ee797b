// The JACK MIDI driver: the JACK server's MIDI ports as devices, written directly on libjack.
#pragma once

#include "mm/MidiDriver.h"

#include <cstddef>
#include <memory>

namespace mm {

// A driver with one JACK client of its own ("velorin", or the name the server makes unique),
// created on first use and never starting a server. Its output devices are the other
// clients' MIDI input ports, its input devices their MIDI output ports, each named by its
// full port name "client:port". Once the server has gone, open devices answer
// MIDIERR_SERVERGONE; the next listing or open connects again.
std::shared_ptr<Driver> CreateJackDriver();

// Bytes each output port queues for the process thread. A message that does not fit at the
// moment of sending is refused with MIDIERR_NOTREADY.
constexpr size_t kJackOutputQueueBytes = 256 * 1024;

} // namespace mm
