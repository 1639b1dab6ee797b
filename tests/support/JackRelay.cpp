/*
 * Copies MIDI from the input port to the output port within each process cycle, applying at most
 * one RelayFault, to the message whose index equals fault_.Index. For each input event, Process
 * first lets releaseDelayed emit a held message that falls due by that event's frame. relay then
 * writes, alters, holds or skips the event, and only after that is received_ raised. All output
 * goes through write, which keeps frames non-decreasing and counts written_ or lost_. held_ and
 * scratch_ are sized before activation.
 */
#include "JackRelay.h"

#include "JackMidiDump.h"
#include "JackServer.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace velorin::test {

namespace {

// Silences libjack's error and info printing.
void Quiet(const char*) {}

constexpr uint8_t kClock = 0xF8;

} // namespace

JackRelay::JackRelay(RelayFault fault, std::string clientName) : fault_(fault) {
    jack_set_error_function(Quiet);
    jack_set_info_function(Quiet);
    jack_status_t status{};
    client_ = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
    if (client_ == nullptr) throw std::runtime_error("JackRelay: no JACK server to join");
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (in_ == nullptr || out_ == nullptr) {
        jack_client_close(client_);
        throw std::runtime_error("JackRelay: cannot make its ports");
    }
    inPortName_ = jack_port_name(in_);
    outPortName_ = jack_port_name(out_);
    // No event is larger than a port's buffer: room for one, made here, holds any of them.
    const size_t room = jack_port_type_get_buffer_size(client_, JACK_DEFAULT_MIDI_TYPE);
    held_.resize(room);
    scratch_.resize(room);
    // Converts milliseconds to frames, widening to 64 bits before the multiply: 20 ms at 48000 Hz
    // gives 20 * 48000 / 1000 = 960 frames.
    delayFrames_ =
        jack_nframes_t(uint64_t(fault_.Delay.count()) * jack_get_sample_rate(client_) / 1000);
    jack_set_process_callback(client_, &JackRelay::Process, this);
    if (jack_activate(client_) != 0 || !WaitForJackPort(inPortName_, kArrivalWait) ||
        !WaitForJackPort(outPortName_, kArrivalWait)) {
        jack_client_close(client_);
        throw std::runtime_error("JackRelay: cannot activate " + clientName);
    }
}

JackRelay::~JackRelay() {
    jack_client_close(client_); // returns after the last process cycle
}

void JackRelay::connect(jack_port_t* own, const std::string& from, const std::string& to) {
    if (jack_connect(client_, from.c_str(), to.c_str()) != 0)
        throw std::runtime_error("JackRelay: cannot connect " + from + " to " + to);
    // The port to check is the far end of the connection: from when own is the input, to when own
    // is the output.
    const std::string& other = own == in_ ? from : to;
    if (!PollUntil([&] { return jack_port_connected_to(own, other.c_str()) != 0; }))
        throw std::runtime_error("JackRelay: the server does not list " + from + " -> " + to);
}

void JackRelay::connectFrom(const std::string& sourcePort) {
    connect(in_, sourcePort, inPortName_);
}

void JackRelay::connectTo(const std::string& destinationPort) {
    connect(out_, outPortName_, destinationPort);
}

bool JackRelay::waitForReceived(uint64_t count, std::chrono::milliseconds bound) const {
    return PollUntil([&] { return received_.load() >= count; }, bound);
}

int JackRelay::Process(uint32_t nframes, void* arg) {
    auto* self = static_cast<JackRelay*>(arg);
    void* in = jack_port_get_buffer(self->in_, nframes);
    Output out{jack_port_get_buffer(self->out_, nframes)};
    jack_midi_clear_buffer(out.buffer);
    const jack_nframes_t cycleStart = jack_last_frame_time(self->client_);
    const uint32_t count = jack_midi_get_event_count(in);
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, in, i) != 0) continue;
        // A held message due at or before this event's offset goes out ahead of it, which keeps
        // the output's frames in order.
        self->releaseDelayed(out, cycleStart, event.time);
        self->relay(out, cycleStart, event.time, event.buffer, event.size);
        // Counted once written: a test that sees the count sees what it wrote too.
        self->received_.fetch_add(1);
    }
    // After the last event, a delayed message due anywhere up to the cycle's last frame is
    // written; a later one waits for a coming cycle.
    self->releaseDelayed(out, cycleStart, nframes - 1);
    return 0;
}

void JackRelay::relay(Output& out, jack_nframes_t cycleStart, jack_nframes_t time,
                      const uint8_t* bytes, size_t size) {
    using Kind = RelayFault::Kind;
    // Only the process thread raises received_, and only after relay returns, so this is the
    // current event's index counted from 0.
    const uint64_t index = received_.load(std::memory_order_relaxed);
    // Swap completes on the next message: that message goes out first, then the held k-th, both at
    // the next message's frame. Until a next message arrives, the k-th stays held.
    if (fault_.Fault == Kind::Swap && index == fault_.Index + 1 && holding_) {
        write(out, time, bytes, size);
        write(out, time, held_.data(), heldSize_);
        holding_ = false;
        return;
    }
    // A zero-length event is never faulted, even at index k.
    if (fault_.Fault == Kind::None || index != fault_.Index || size == 0) {
        write(out, time, bytes, size);
        return;
    }
    switch (fault_.Fault) {
    case Kind::None:
        break;
    case Kind::Drop:
        // Nothing is written, so written_ leaves the k-th uncounted.
        break;
    case Kind::FlipBit:
        // The altered copy goes into scratch_, so the input buffer stays as it came. With an
        // Offset past the message's end, the copy is written unchanged.
        std::memcpy(scratch_.data(), bytes, size);
        if (fault_.Offset < size) scratch_[fault_.Offset] ^= fault_.Mask;
        write(out, time, scratch_.data(), size);
        break;
    case Kind::Duplicate:
        write(out, time, bytes, size);
        write(out, time, bytes, size);
        break;
    case Kind::Swap:
        hold(0, bytes, size);
        break;
    case Kind::Delay:
        hold(cycleStart + time + delayFrames_, bytes, size);
        break;
    // Example: a 10-byte SysEx with CutBytes 2 goes out as its first 8 bytes. Any other message is
    // written whole.
    case Kind::CutSysEx:
        // Only a SysEx is cut, and never to nothing: F0 stays.
        if (bytes[0] == 0xF0 && size > fault_.CutBytes)
            write(out, time, bytes, size - fault_.CutBytes);
        else
            write(out, time, bytes, size);
        break;
    case Kind::InsertClock:
        // The clock byte shares the k-th's frame and goes in just before it.
        write(out, time, &kClock, 1);
        write(out, time, bytes, size);
        break;
    case Kind::Overfill: {
        // Empty events are reserved at the latest frame already written, since write never goes
        // below it. Reserving stops once the largest event that still fits is smaller than the
        // k-th, or when a reserve fails.
        const jack_nframes_t at = std::max(out.last, time);
        while (jack_midi_max_event_size(out.buffer) >= size)
            if (jack_midi_event_reserve(out.buffer, at, 0) == nullptr) break;
        write(out, time, bytes, size); // refused for want of room: lost() counts it
        break;
    }
    case Kind::NoteOnZeroOff:
        if (size == 3 && (bytes[0] & 0xF0) == 0x90 && bytes[2] == 0) {
            // Keeps the channel from the status byte: 93 3C 00 becomes 83 3C 40.
            const uint8_t noteOff[3] = {uint8_t(0x80 | (bytes[0] & 0x0F)), bytes[1], 0x40};
            write(out, time, noteOff, sizeof noteOff);
        } else {
            write(out, time, bytes, size);
        }
        break;
    }
}

void JackRelay::hold(jack_nframes_t due, const uint8_t* bytes, size_t size) {
    // held_ was sized to the port's buffer, which no event exceeds, so this copy fits without
    // allocating.
    std::memcpy(held_.data(), bytes, size);
    heldSize_ = size;
    heldDue_ = due;
    holding_ = true;
}

void JackRelay::releaseDelayed(Output& out, jack_nframes_t cycleStart, jack_nframes_t upTo) {
    if (!holding_ || fault_.Fault != RelayFault::Kind::Delay) return;
    // Frame times wrap around: the difference tells before from after.
    const int32_t offset = int32_t(heldDue_ - cycleStart);
    if (offset > int32_t(upTo)) return;
    write(out, jack_nframes_t(std::max(offset, 0)), held_.data(), heldSize_);
    holding_ = false;
}

void JackRelay::write(Output& out, jack_nframes_t time, const uint8_t* bytes, size_t size) {
    // JACK takes a cycle's events in the order of their frames.
    out.last = std::max(out.last, time);
    // A failed write, such as one with no room left in the buffer, counts in lost_ instead of
    // written_.
    if (jack_midi_event_write(out.buffer, out.last, bytes, size) == 0)
        written_.fetch_add(1);
    else
        lost_.fetch_add(1);
}

} // namespace velorin::test
