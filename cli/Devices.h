// The devices velorin-cli works with: finding one by name, with the error a user is told.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// A device or server error: exit code 3.
class TDeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The index of the device wanted names (see MatchDevice). Raises TDeviceError when no device
// fits (with the listing's failure, when MidiOutput()'s or MidiInput()'s listing of that kind
// ran out of time: "The JACK server is not responding; …", or where no MIDI system runs:
// "No MIDI system is running…"), TUsageError with the candidates when several do.
// kind: "output" or "input".
int32_t FindNamedDevice(const std::vector<std::string>& names, const std::string& wanted,
                        const char* kind);
