/*
 * Runs a background thread that polls the fake driver's record of sent messages, waits until each
 * new one is due, applies at most one planned fault by the message's index among those sent since
 * construction, and hands the result to the fake's input, counting each hand-over as delivered or
 * not.
 */
#include "FakeRelay.h"

// FFirst is taken before the thread starts, and FThread is declared last so every other member is
// initialised before run() reads it.
FakeRelay::FakeRelay(FakeDriver& fake, size_t input, RelayFault fault)
    : FFake(fake), FInput(input), FFault(fault), FFirst(fake.SentMessages().size()),
      FThread([this] { run(); }) {}

FakeRelay::~FakeRelay() {
    FStop = true;
    // join waits out any sleep_until in progress, so a relay with long holds takes that long to
    // destroy.
    FThread.join();
}

void FakeRelay::run() {
    size_t next = FFirst;
    while (!FStop) {
        // The whole record is copied each poll; next carries over between polls so no message is
        // relayed twice.
        const std::vector<FakeDriver::Sent> sent = FFake.SentMessages();
        for (; next < sent.size(); ++next)
            relay(next - FFirst, sent[next]);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void FakeRelay::deliver(const std::vector<uint8_t>& bytes) {
    if (FFake.Deliver(FInput, bytes))
        ++FDelivered;
    else
        ++FUndelivered;
}

void FakeRelay::relay(size_t index, const FakeDriver::Sent& sent) {
    using K = RelayFault::Kind;
    std::vector<uint8_t> bytes = sent.bytes;
    const bool mine = index == FFault.k;
    // A message goes on the wire when it is due (or when sent, for one due at once), and no
    // sooner: as a device passes it on.
    const Clock::time_point due = sent.due == Clock::time_point{} ? sent.at : sent.due;
    std::this_thread::sleep_until(due);
    switch (FFault.kind) {
    case K::None:
        break;
    case K::Drop:
        if (mine) return;
        break;
    case K::FlipBit:
        if (mine && FFault.offset < bytes.size()) bytes[FFault.offset] ^= FFault.mask;
        break;
    case K::Duplicate:
        if (mine) deliver(bytes);
        break;
    case K::Swap:
        if (mine) {
            FHeld = bytes;
            FHolding = true;
            return;
        }
        if (FHolding) {
            deliver(bytes);
            deliver(FHeld);
            FHolding = false;
            return;
        }
        break;
    case K::Delay:
        if (mine) {
            // Held from when it was due on the wire.
            FHeld = bytes;
            FHeldUntil = due + FFault.hold;
            FHolding = true;
            return;
        }
        if (FHolding && index == FFault.release) {
            std::this_thread::sleep_until(FHeldUntil);
            deliver(FHeld);
            FHolding = false;
        }
        break;
    case K::CutSysEx:
        // Keeps the size minus cut bytes, at least one: 10 bytes with cut 2 leave 8; 2 bytes with
        // cut 2 leave 1.
        if (mine) bytes.resize(bytes.size() > FFault.cut ? bytes.size() - FFault.cut : 1);
        break;
    case K::InsertClock:
        if (mine) deliver({0xF8});
        break;
    case K::DelayAll:
        std::this_thread::sleep_until((sent.due == Clock::time_point{} ? sent.at : sent.due) +
                                      FFault.hold);
        break;
    case K::NoteOnZeroOff:
        if (mine && bytes.size() == 3 && (bytes[0] & 0xF0) == 0x90 && bytes[2] == 0)
            bytes = {uint8_t(0x80 | (bytes[0] & 0x0F)), bytes[1], 0x40};
        break;
    }
    deliver(bytes);
}
