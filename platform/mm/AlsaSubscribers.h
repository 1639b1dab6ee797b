// The ALSA sequencer's view of its ports, on alsa-lib directly: RtMidi tells neither a port's
// address nor who is subscribed to it, nor the name of every client that has a port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mm {

struct AlsaAddress {
    int client = 0;
    int port = 0;
};

// Caller's thread. The address of the port named `portName` of a sequencer client named
// `clientName` that belongs to this process; of several, the one most recently made (the
// highest client number). Nothing when there is no sequencer or no such port.
std::optional<AlsaAddress> FindOwnAlsaPort(const std::string& clientName,
                                           const std::string& portName);

// One port of the sequencer by name: its client's and its own.
struct AlsaPortName {
    std::string client;
    std::string port;
};

// Caller's thread. Every port of every client of the sequencer, by name; empty when there is
// no sequencer.
std::vector<AlsaPortName> AlsaSequencerPorts();

// Caller's thread. How many ports read from the port (its read subscribers); -1 when the
// sequencer cannot be asked.
int32_t AlsaReadSubscribers(AlsaAddress address);

} // namespace mm
