// Test fixture: Debian's jack_midi_dump as a MIDI monitor, with what it prints parsed back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace velorin::test {

// Runs `jack_midi_dump <client>` on the current JACK server (see JackServer) and collects the
// messages it prints. Its one port is "<client>:input"; it connects to nothing by itself.
// jack_midi_dump prints a message of at most 4096 bytes; longer ones it leaves out.
class JackMidiDump {
public:
    // Returns once its port exists; throws std::runtime_error (with what it printed) if the
    // port does not appear within 10 s.
    explicit JackMidiDump(std::string clientName = "midi-monitor");
    ~JackMidiDump();
    JackMidiDump(const JackMidiDump&) = delete;
    JackMidiDump& operator=(const JackMidiDump&) = delete;

    const std::string& portName() const { return portName_; }

    // The messages printed so far, in order.
    std::vector<std::vector<uint8_t>> messages() const;
    // Waits until at least count messages have been printed or the timeout has passed;
    // answers the messages printed by then.
    std::vector<std::vector<uint8_t>> waitForMessages(size_t count,
                                                      std::chrono::milliseconds timeout) const;
    // Everything it printed, for failure messages.
    std::string output() const;

    // One line of its output ("   0: 90 3c 64 note on ...") as bytes; empty if the line is
    // not a message.
    static std::vector<uint8_t> ParseLine(const std::string& line);

private:
    void readOutput(int fd); // the reader thread

    std::string portName_;
    pid_t pid_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string output_;
    std::vector<std::vector<uint8_t>> messages_;
};

// True once a port of that full name exists on the current JACK server (bounded wait).
bool WaitForJackPort(const std::string& portName, std::chrono::milliseconds timeout);

// The full names of the ports connected to that port, as the current JACK server names them,
// once there are at least count of them or the timeout has passed. Servers name a second
// client of a taken name differently (jackd2 "name-01", PipeWire "name-<node id>").
std::vector<std::string> WaitForJackConnections(const std::string& portName, size_t count,
                                                std::chrono::milliseconds timeout);

} // namespace velorin::test
