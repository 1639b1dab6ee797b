// Test fixture: a JACK client of the test process that copies MIDI from its input port to its
// output port, faithfully or with one fault, to stand for a cable or a device between a sweep
// and the input that verifies it.
#pragma once

#include <jack/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velorin::test {

// What the relay does to one message, the k-th that reaches it (k = Index, counted from 0;
// every event of the input counts, a SysEx as one). Every other message is copied unchanged.
struct RelayFault {
    enum class Kind {
        None,          // copy everything
        Drop,          // leave the k-th out
        FlipBit,       // XOR the k-th's byte at Offset with Mask (no change when it is shorter)
        Duplicate,     // write the k-th twice
        Swap,          // write the k+1-th before the k-th, both at the k+1-th's frame
        Delay,         // hold the k-th and write it Delay later in the server's frames
        CutSysEx,      // leave the last CutBytes bytes (F7 included) off the k-th, a SysEx
        InsertClock,   // write a clock byte F8 just before the k-th
        NoteOnZeroOff, // write the k-th, a 9n kk 00, as 8n kk 40
        // fill the output's buffer with empty events (which no reader of ours takes for a
        // message) until the k-th finds no room: the server counts it among the buffer's lost
        // events, as it does when a busy cycle has more than a buffer holds
        Overfill,
    };
    Kind Fault = Kind::None;
    uint64_t Index = 0;
    size_t Offset = 1;
    uint8_t Mask = 0x40;
    std::chrono::milliseconds Delay{0};
    size_t CutBytes = 2;
};

// A client of its own on the current JACK server (see JackServer) with the MIDI ports "in"
// and "out". Each event is written at the frame offset it came in at, in the same cycle (the
// fault's held message excepted). It connects nothing by itself. Destroy it before its server
// stops.
class JackRelay {
public:
    // Returns once both ports are listed on the server; throws std::runtime_error otherwise.
    explicit JackRelay(RelayFault fault = {}, std::string clientName = "velorin-relay");
    ~JackRelay();
    JackRelay(const JackRelay&) = delete;
    JackRelay& operator=(const JackRelay&) = delete;

    // Full names "client:port" of the two ports.
    const std::string& inPortName() const { return inPortName_; }
    const std::string& outPortName() const { return outPortName_; }

    // Connects a port of another client to the input, and the output to a port of another
    // client; each returns once the server lists the connection, and throws if it does not.
    void connectFrom(const std::string& sourcePort);
    void connectTo(const std::string& destinationPort);

    // Events that reached the input, and events written to the output (the fault's included).
    uint64_t received() const { return received_.load(); }
    uint64_t written() const { return written_.load(); }
    // Events the output's buffer had no room for.
    uint64_t lost() const { return lost_.load(); }
    // Waits until at least count events have reached the input (false once the bound passed).
    bool waitForReceived(uint64_t count, std::chrono::milliseconds bound) const;

private:
    // The output buffer of one cycle: events go in at non-decreasing frame offsets.
    struct Output {
        void* buffer;
        jack_nframes_t last = 0;
    };

    // JACK's process thread: relays the cycle's events.
    static int Process(uint32_t nframes, void* arg);
    // The rest run on JACK's process thread too, and neither allocate nor lock.
    void relay(Output& out, jack_nframes_t cycleStart, jack_nframes_t time, const uint8_t* bytes,
               size_t size);
    void hold(jack_nframes_t due, const uint8_t* bytes, size_t size);
    // Writes the delayed message once its frame is at or before offset upTo of this cycle.
    void releaseDelayed(Output& out, jack_nframes_t cycleStart, jack_nframes_t upTo);
    void write(Output& out, jack_nframes_t time, const uint8_t* bytes, size_t size);
    // Connects from to to, one of them a port of ours (own), and waits until own lists it.
    void connect(jack_port_t* own, const std::string& from, const std::string& to);

    RelayFault fault_;
    jack_nframes_t delayFrames_ = 0;
    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    jack_port_t* out_ = nullptr;
    std::string inPortName_, outPortName_;

    // The message a swap or a delay holds back, in room made before activation.
    std::vector<uint8_t> held_;
    size_t heldSize_ = 0;
    bool holding_ = false;
    jack_nframes_t heldDue_ = 0;   // a delayed message's frame in the server's clock
    std::vector<uint8_t> scratch_; // an altered copy of the k-th

    std::atomic<uint64_t> received_{0};
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> lost_{0};
};

} // namespace velorin::test
