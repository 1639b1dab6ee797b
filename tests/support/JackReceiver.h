// Test fixture: a receiving JACK client of the test process that records every MIDI event.
#pragma once

#include <jack/ringbuffer.h>
#include <jack/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velorin::test {

// A client of its own on the current JACK server (see JackServer) with one MIDI input port.
// Unlike jack_midi_dump it keeps messages of any size, and the time each arrived. Destroy it
// before its server stops: libjack frees lost clients at the process's next client open.
class JackReceiver {
public:
    struct Event {
        std::vector<uint8_t> bytes;
        uint64_t time;  // the server's clock in microseconds at the event's frame
        uint32_t frame; // the event's frame in the server's clock
    };

    // Returns once its port is listed on the server; throws std::runtime_error if no server
    // is reachable or the port is not listed within kArrivalWait.
    explicit JackReceiver(std::string clientName = "velorin-receiver");
    ~JackReceiver();
    JackReceiver(const JackReceiver&) = delete;
    JackReceiver& operator=(const JackReceiver&) = delete;

    // Full name "client:port" of the input port.
    const std::string& portName() const { return portName_; }

    std::vector<Event> events() const;
    // Waits until at least count events have arrived or the timeout has passed; answers the
    // events received by then.
    std::vector<Event> waitForEvents(size_t count, std::chrono::milliseconds timeout) const;
    // Events that arrived while the hand-off queue was full (and so were not recorded).
    uint64_t lost() const { return lost_.load(); }

private:
    // JACK's process thread: copies each event into queue_.
    static int Process(uint32_t nframes, void* arg);
    // The collector thread: moves queued events into events_.
    void collect();
    bool drainQueue();

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    jack_ringbuffer_t* queue_ = nullptr;
    std::string portName_;
    std::atomic<uint64_t> lost_{0};
    std::atomic<bool> stopping_{false};
    std::thread collector_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
};

} // namespace velorin::test
