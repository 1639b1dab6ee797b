// Test fixture: a JACK client of the test process that behaves like a DIN MIDI link: what
// reaches its input leaves its output at the pace of a serial wire, through a buffer of a
// given size that drops whole what does not fit.
#pragma once

#include <jack/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velorin::test {

// The wire and the buffer in front of it.
struct DinLinkShape {
    // Bits a second on the wire; each byte takes ten (a start bit, eight, a stop bit), so
    // 31,250 baud carries 3,125 bytes a second.
    uint32_t Baud = 31250;
    // Bytes the buffer holds: a message is in it from the frame it reaches the input until
    // its last byte has crossed the wire (the one on the wire included).
    size_t BufferBytes = 256;
};

// A client of its own on the current JACK server (see JackServer) with the MIDI ports "in"
// and "out". Each message that reaches the input joins the queue behind the ones still in
// the buffer, goes on the wire once the wire is free (at once when it is idle) and is written
// to the output at the frame its last byte has crossed, in whichever cycle that frame falls.
// A message for which the buffer has no room at the frame it arrives is dropped whole. It
// connects nothing by itself. Destroy it before its server stops.
class DinLink {
public:
    // What became of one message that reached the input, in the server's frames.
    struct Passage {
        uint32_t inFrame = 0;  // the frame it reached the input at
        uint32_t outFrame = 0; // the frame it was written at (nothing when dropped)
        uint32_t size = 0;
        bool dropped = false;
        bool written = false; // out at outFrame (false while it is still in the buffer)
    };

    // Returns once both ports are listed on the server; throws std::runtime_error otherwise.
    explicit DinLink(DinLinkShape shape = {}, std::string clientName = "velorin-din");
    ~DinLink();
    DinLink(const DinLink&) = delete;
    DinLink& operator=(const DinLink&) = delete;

    // Full names "client:port" of the two ports.
    const std::string& inPortName() const { return inPortName_; }
    const std::string& outPortName() const { return outPortName_; }
    const DinLinkShape& shape() const { return shape_; }

    // Connects a port of another client to the input, and the output to a port of another
    // client; each returns once the server lists the connection, and throws if it does not.
    void connectFrom(const std::string& sourcePort);
    void connectTo(const std::string& destinationPort);

    // Messages that reached the input; written to the output; dropped whole for want of
    // room; written at the first frame of a cycle later than their own (a late cycle); lost
    // because the output port's buffer had no room for them.
    uint64_t received() const { return received_.load(); }
    uint64_t written() const { return written_.load(); }
    uint64_t dropped() const { return dropped_.load(); }
    uint64_t late() const { return late_.load(); }
    uint64_t lost() const { return lost_.load(); }
    // Waits until at least count messages have reached the input and the buffer has let
    // every one of them go, written, dropped or lost (false once the bound passed).
    bool waitUntilPassed(uint64_t count, std::chrono::milliseconds bound) const;
    // Each message so far, in the order they reached the input; the first kRecorded only.
    std::vector<Passage> passages() const;
    static constexpr size_t kRecorded = 65536;

private:
    // A message in the buffer: its bytes at [start, start + size) of the byte ring.
    struct Queued {
        uint64_t end; // the moment its last byte has crossed, in units (see unitsPerFrame_)
        size_t start;
        uint32_t size;
        uint64_t index; // in passages_
    };

    // JACK's process thread: takes the cycle's input and writes what has crossed the wire.
    static int Process(uint32_t nframes, void* arg);
    // The rest run on JACK's process thread too, and neither allocate nor lock.
    void take(uint64_t frame, const uint8_t* bytes, size_t size);
    // Writes the buffer's messages whose last byte has crossed by that moment (in units),
    // each at its frame of the cycle that starts at cycleStart, and lets them go.
    void release(uint64_t until, void* out, uint64_t cycleStart);
    uint64_t extend(jack_nframes_t frame); // the server's frame as a count that never wraps
    // Connects from to to, one of them a port of ours (own), and waits until own lists it.
    void connect(jack_port_t* own, const std::string& from, const std::string& to);

    DinLinkShape shape_;
    // Time is counted in units of 1 / (rate × baud) s: a frame is baud units and a bit is
    // rate units, so every moment on the wire is a whole number of them.
    uint64_t unitsPerFrame_ = 0;
    uint64_t unitsPerByte_ = 0;
    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    jack_port_t* out_ = nullptr;
    std::string inPortName_, outPortName_;

    // The buffer, made before activation: its bytes as a ring, and its messages in order.
    std::vector<uint8_t> ring_;
    size_t ringTail_ = 0;
    std::vector<Queued> queue_; // a ring of at most BufferBytes messages
    size_t queueHead_ = 0, queueCount_ = 0;
    size_t heldBytes_ = 0;
    uint64_t wireFree_ = 0;        // the moment the last queued message's last byte has crossed
    std::vector<uint8_t> scratch_; // a message whose bytes wrap around the ring, made whole

    bool started_ = false;
    jack_nframes_t lastFrame_ = 0;
    uint64_t frameCount_ = 0;

    // A passage as the process thread records it: its arrival is published by received_,
    // its writing by written.
    struct Record {
        uint32_t inFrame = 0;
        uint32_t size = 0;
        bool dropped = false;
        uint32_t outFrame = 0;
        std::atomic<bool> written{false};
    };
    std::vector<Record> records_ = std::vector<Record>(kRecorded);
    std::atomic<uint64_t> received_{0};
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<uint64_t> late_{0};
    std::atomic<uint64_t> lost_{0};
};

} // namespace velorin::test
