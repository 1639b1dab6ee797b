// The ALSA sequencer driver, through RtMidi.
#pragma once

#include "mm/MidiDriver.h"

namespace mm {
// A machine without an ALSA sequencer gives a driver with no devices, silently.
std::shared_ptr<Driver> CreateAlsaDriver();
// The names a user sees for the sequencer's ports, from RtMidi's "client:port c:p" names:
// the port name, with its client's name in front where two ports share a port name.
std::vector<std::string> AlsaDeviceNames(const std::vector<std::string>& rtMidiNames);
} // namespace mm
