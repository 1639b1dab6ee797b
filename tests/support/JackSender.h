// Test fixture: a sending JACK client of the test process, to feed what arrives at an input.
#pragma once

#include <jack/ringbuffer.h>
#include <jack/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace velorin::test {

// A client of its own on the current JACK server (see JackServer) with one MIDI output port.
// Each event handed to send() goes out in a process cycle of its own, in order, whole (a
// SysEx as one event however long). Destroy it before its server stops.
class JackSender {
public:
    // Returns once its port is listed on the server; throws std::runtime_error otherwise.
    explicit JackSender(std::string clientName = "velorin-sender");
    ~JackSender();
    JackSender(const JackSender&) = delete;
    JackSender& operator=(const JackSender&) = delete;

    // Full name "client:port" of the output port.
    const std::string& portName() const { return portName_; }
    // The most bytes one event can have on this server.
    size_t maxEventSize() const;

    // Queues the events; throws if they do not fit the hand-off queue.
    void send(const std::vector<std::vector<uint8_t>>& events);
    // Queues the events to go out together in one process cycle of their own, event i at
    // frame offsets[i] of it (ascending, each below the period); throws as send() does.
    void sendInOneCycle(const std::vector<std::vector<uint8_t>>& events,
                        const std::vector<uint32_t>& offsets);
    // The server's frame of each event sent so far, in order (its cycle's first frame plus
    // its offset); the first kRecordedFrames events only.
    std::vector<uint32_t> sentFrames() const;
    static constexpr size_t kRecordedFrames = 65536;
    // Waits until every queued event has gone out (false once the timeout has passed).
    bool waitUntilSent(std::chrono::milliseconds timeout) const;

private:
    // JACK's process thread: writes the next queued event into the port's buffer.
    static int Process(uint32_t nframes, void* arg);

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    jack_ringbuffer_t* queue_ = nullptr;
    std::string portName_;
    std::atomic<uint64_t> queued_{0};
    std::atomic<uint64_t> sent_{0};
    std::vector<uint32_t> frames_ = std::vector<uint32_t>(kRecordedFrames); // by the process thread
};

} // namespace velorin::test
