// The host events of a verified sweep's two devices, read from the device layer as the
// verdicts' own type, in one list.
#pragma once

#include "verify/HostEvents.h"

#include <cstdint>
#include <vector>

// Every host event seen while output device `output` (of MidiOutput()) and input device
// `input` (of MidiInput()) have been open, merged in order of start, each once; -1 for a
// device that is not there. Caller's thread; never waits for a server.
std::vector<THostEvent> HostEventsOf(int32_t output, int32_t input);
