// Test fixture: a JACK client of the test process that copies MIDI from its input port to its
// output port applying a fault plan (FaultPlan.h) to the messages in the order they come, and
// logs what it did to each: the ground truth that a verification at the other end is judged
// against.
#pragma once

#include "FaultPlan.h"

#include <jack/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velorin::test {

// A client of its own on the current JACK server (see JackServer) with the MIDI ports "in"
// and "out". Each event that reaches the input (a SysEx as one) is the plan's next message,
// or, when the host lost some on the way, one a little further on with its bytes; it gets that
// message's fault. Events beyond the plan are copied unchanged. Each is written at the frame
// offset it came in at, in the same cycle, but a delayed message (at its frame, that much
// later) and a swapped one (right after the next). It connects nothing by itself. Destroy it
// before its server stops; the plan must outlive it.
class FaultRelay {
public:
    // Returns once both ports are listed on the server; throws std::runtime_error otherwise.
    explicit FaultRelay(const TFaultPlan& plan, std::string clientName = "velorin-fault-relay");
    ~FaultRelay();
    FaultRelay(const FaultRelay&) = delete;
    FaultRelay& operator=(const FaultRelay&) = delete;

    const std::string& inPortName() const { return inPortName_; }
    const std::string& outPortName() const { return outPortName_; }
    // Each returns once the server lists the connection, and throws if it does not.
    void connectFrom(const std::string& sourcePort);
    void connectTo(const std::string& destinationPort);

    // Events that reached the input.
    uint64_t received() const { return received_.load(); }
    bool waitForReceived(uint64_t count, std::chrono::milliseconds bound) const;
    // Events that were none of the plan's next messages, events the output had no room for,
    // held messages it had no room to hold, log entries it had no room for: each is 0 on a run
    // whose log is the truth.
    uint64_t mismatched() const { return mismatched_.load(); }
    // Messages of the plan that never reached the input (the host lost them on the way), and
    // those that reached it again (logged as copies, which the verifier rightly counts as
    // duplicates).
    uint64_t skipped() const { return skipped_.load(); }
    uint64_t repeated() const { return repeated_.load(); }
    uint64_t lost() const { return lost_.load(); }

    // What it wrote, in the order it wrote it, with the frames each came in and went out at
    // as milliseconds from the first one's coming in: what came in so far.
    std::vector<TDelivery> deliveries() const;

private:
    struct Output {
        void* buffer;
        jack_nframes_t cycleStart;
        jack_nframes_t last = 0;
    };
    // One entry of the log, written on the process thread into room made beforehand.
    struct Logged {
        int64_t message;
        uint32_t insert;
        TFaultKind fault;
        bool whole, copy;
        jack_nframes_t in, out;
    };
    // A message held back: a delayed one until its frame, a swapped one until the next comes.
    struct Held {
        bool used = false;
        bool untilNext = false;
        jack_nframes_t due = 0, in = 0;
        uint64_t message = 0;
        uint32_t size = 0;
    };

    // JACK's process thread: relays the cycle's events. It and the rest below run there and
    // neither allocate nor lock.
    static int Process(uint32_t nframes, void* arg);
    void relay(Output& out, jack_nframes_t offset, const uint8_t* bytes, size_t size);
    void hold(uint64_t message, jack_nframes_t in, jack_nframes_t due, bool untilNext,
              const uint8_t* bytes, size_t size);
    // Writes, in the order of their frames, the delayed messages due at or before offset upTo.
    void releaseDue(Output& out, jack_nframes_t upTo);
    // Writes a swapped message once a later one has been written.
    void releaseSwapped(Output& out, jack_nframes_t offset, uint64_t after);
    // The plan's message these bytes are: the next one or one a little further on; or one of
    // those just before it, come again.
    bool identify(const uint8_t* bytes, size_t size, uint64_t& index) const;
    bool identifyAgain(const uint8_t* bytes, size_t size, uint64_t& index) const;
    void write(Output& out, jack_nframes_t offset, const uint8_t* bytes, size_t size,
               const Logged& entry);
    void connect(jack_port_t* own, const std::string& from, const std::string& to);

    const TFaultPlan& plan_;
    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    jack_port_t* out_ = nullptr;
    std::string inPortName_, outPortName_;
    double sampleRate_ = 48000;

    size_t slotBytes_ = 0;
    std::vector<Held> held_;
    std::vector<uint8_t> heldBytes_; // slot i's bytes at i * slotBytes_
    std::vector<uint8_t> scratch_;   // a changed copy
    std::vector<Logged> log_;
    std::atomic<size_t> logged_{0};

    uint64_t next_ = 0; // the plan's message expected next
    std::atomic<uint64_t> received_{0};
    std::atomic<uint64_t> mismatched_{0};
    std::atomic<uint64_t> skipped_{0};
    std::atomic<uint64_t> repeated_{0};
    std::atomic<uint64_t> lost_{0};
};

} // namespace velorin::test
