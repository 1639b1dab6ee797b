// A relay for tests on the fake driver: hands what the fake records as sent on its outputs to
// one of its inputs, as a cable or a piece of MIDI software between the two would, faithfully
// or with one fault.
#pragma once

#include "FakeDriver.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

struct RelayFault {
    enum class Kind {
        None,
        Drop,          // the k-th message never arrives
        FlipBit,       // the k-th arrives with mask flipped in its byte at offset
        Duplicate,     // the k-th arrives twice
        Swap,          // the k-th arrives after the one sent after it
        Delay,         // the k-th is held until hold after it was due, and arrives just before
                       // the message release (waiting for hold to pass first)
        CutSysEx,      // the k-th (a SysEx) arrives without its last cut bytes, its F7 among them
        InsertClock,   // a clock byte F8 arrives before the k-th
        NoteOnZeroOff, // the k-th, a 9n kk 00, arrives as 8n kk 40
        DelayAll,      // every message arrives hold after it was due (a slow path), in order
    };
    Kind kind = Kind::None;
    size_t k = 0; // which message, 0 for the first sent
    size_t offset = 2;
    uint8_t mask = 0x40;
    std::chrono::milliseconds hold{0};
    size_t release = 0;
    size_t cut = 2;
};

class FakeRelay {
public:
    // Starts relaying everything sent from now on to the fake's input `input`, on a thread of
    // its own that looks at what was sent every millisecond and hands each message over when
    // it is due. Messages reach the input only
    // while it is open: one sent before that is counted as not delivered.
    FakeRelay(FakeDriver& fake, size_t input, RelayFault fault = {});
    // Stops the thread; what it had not relayed by then stays so.
    ~FakeRelay();
    FakeRelay(const FakeRelay&) = delete;
    FakeRelay& operator=(const FakeRelay&) = delete;

    // How many messages the input took, and how many it did not (it was not open).
    size_t Delivered() const { return FDelivered; }
    size_t Undelivered() const { return FUndelivered; }

private:
    using Clock = FakeDriver::Clock;
    void run();
    void relay(size_t index, const FakeDriver::Sent& sent);
    void deliver(const std::vector<uint8_t>& bytes);

    FakeDriver& FFake;
    const size_t FInput;
    const RelayFault FFault;
    const size_t FFirst; // what was recorded before the relay started is not its to relay
    std::atomic<bool> FStop{false};
    std::atomic<size_t> FDelivered{0};
    std::atomic<size_t> FUndelivered{0};
    // The relay's thread only.
    std::vector<uint8_t> FHeld;
    Clock::time_point FHeldUntil;
    bool FHolding = false;
    std::thread FThread;
};
