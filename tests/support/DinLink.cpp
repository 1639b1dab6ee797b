/*
 * Simulates a DIN MIDI wire as a JACK client. Each process cycle, Process turns the server's frame
 * time into a count that never wraps (extend) and hands each input event to take. take records the
 * event, then either queues it in a byte ring behind the wire or drops it whole. release runs
 * before each event and once at the cycle's end, writing every queued message whose last byte has
 * crossed. Wire time is kept in whole units: a frame is Baud units and a byte ten times the sample
 * rate. Only the process thread touches the ring, queue and clock state; tests read the atomic
 * counters and the records they publish.
 */
#include "DinLink.h"

#include "JackMidiDump.h"
#include "JackServer.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace velorin::test {

namespace {

void Quiet(const char*) {}

constexpr uint64_t kBitsPerByte = 10; // a start bit, eight data bits, a stop bit

} // namespace

// A zero rate or buffer is rejected before JACK is touched, since release divides by Baud. Every
// failure after the client opens closes it before throwing.
DinLink::DinLink(DinLinkShape shape, std::string clientName) : shape_(shape) {
    if (shape_.Baud == 0 || shape_.BufferBytes == 0)
        throw std::invalid_argument("DinLink: a rate and a buffer of at least one");
    // These setters are global to the JACK library, so the process's JACK messages are silenced
    // from here on.
    jack_set_error_function(Quiet);
    jack_set_info_function(Quiet);
    jack_status_t status{};
    // JackNoStartServer makes the open fail rather than start a server when none runs.
    client_ = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
    if (client_ == nullptr) throw std::runtime_error("DinLink: no JACK server to join");
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (in_ == nullptr || out_ == nullptr) {
        jack_client_close(client_);
        throw std::runtime_error("DinLink: cannot make its ports");
    }
    inPortName_ = jack_port_name(in_);
    outPortName_ = jack_port_name(out_);
    unitsPerFrame_ = shape_.Baud;
    // Example at 48,000 frames a second and 31,250 baud: a frame is 31,250 units and a byte
    // 480,000, so a byte takes 15.36 frames and a three-byte message 46.08.
    unitsPerByte_ = kBitsPerByte * jack_get_sample_rate(client_);
    // All buffers are sized before activation, so the process thread never allocates. The queue's
    // BufferBytes slots are enough because every taken message has at least one byte and the held
    // bytes never exceed BufferBytes.
    ring_.resize(shape_.BufferBytes);
    scratch_.resize(shape_.BufferBytes);
    queue_.resize(shape_.BufferBytes);
    jack_set_process_callback(client_, &DinLink::Process, this);
    if (jack_activate(client_) != 0 || !WaitForJackPort(inPortName_, kArrivalWait) ||
        !WaitForJackPort(outPortName_, kArrivalWait)) {
        jack_client_close(client_);
        throw std::runtime_error("DinLink: cannot activate " + clientName);
    }
}

DinLink::~DinLink() {
    jack_client_close(client_); // returns after the last process cycle
}

void DinLink::connect(jack_port_t* own, const std::string& from, const std::string& to) {
    if (jack_connect(client_, from.c_str(), to.c_str()) != 0)
        throw std::runtime_error("DinLink: cannot connect " + from + " to " + to);
    // For our input the other end is from, for our output it is to; the wait asks our own port
    // whether the server lists that other port.
    const std::string& other = own == in_ ? from : to;
    if (!PollUntil([&] { return jack_port_connected_to(own, other.c_str()) != 0; }))
        throw std::runtime_error("DinLink: the server does not list " + from + " -> " + to);
}

void DinLink::connectFrom(const std::string& sourcePort) {
    connect(in_, sourcePort, inPortName_);
}

void DinLink::connectTo(const std::string& destinationPort) {
    connect(out_, outPortName_, destinationPort);
}

bool DinLink::waitUntilPassed(uint64_t count, std::chrono::milliseconds bound) const {
    return PollUntil(
        [&] {
            const uint64_t received = received_.load();
            // Counts as passed once the three outcomes add up to the value it read of received,
            // meaning nothing is held in the buffer.
            return received >= count &&
                   written_.load() + dropped_.load() + lost_.load() == received;
        },
        bound);
}

std::vector<DinLink::Passage> DinLink::passages() const {
    const uint64_t count = std::min<uint64_t>(received_.load(), kRecorded);
    std::vector<Passage> passages(count);
    for (uint64_t i = 0; i < count; ++i) {
        const Record& record = records_[i];
        passages[i].inFrame = record.inFrame;
        passages[i].size = record.size;
        passages[i].dropped = record.dropped;
        // outFrame is read only after written is seen set, and release stores written after
        // outFrame, so a held message shows written false and outFrame zero.
        if (record.written.load()) {
            passages[i].written = true;
            passages[i].outFrame = record.outFrame;
        }
    }
    return passages;
}

uint64_t DinLink::extend(jack_nframes_t frame) {
    if (!started_) {
        started_ = true;
        frameCount_ = frame;
    } else {
        // Example of a wrap: last frame 4,294,967,290 and now 6 give a step of 12 frames.
        frameCount_ += jack_nframes_t(frame - lastFrame_); // the difference survives a wrap
    }
    lastFrame_ = frame;
    return frameCount_;
}

int DinLink::Process(uint32_t nframes, void* arg) {
    auto* self = static_cast<DinLink*>(arg);
    void* in = jack_port_get_buffer(self->in_, nframes);
    void* out = jack_port_get_buffer(self->out_, nframes);
    // The output buffer has to be cleared each cycle before events are written to it.
    jack_midi_clear_buffer(out);
    const uint64_t cycleStart = self->extend(jack_last_frame_time(self->client_));
    const uint32_t count = jack_midi_get_event_count(in);
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        // Unreadable or empty events are skipped and never counted as received, which keeps every
        // queued message at least one byte.
        if (jack_midi_event_get(&event, in, i) != 0 || event.size == 0) continue;
        const uint64_t frame = cycleStart + event.time;
        // What has crossed by now has left the buffer before this one asks for room.
        self->release(frame * self->unitsPerFrame_, out, cycleStart);
        self->take(frame, event.buffer, event.size);
    }
    // The cycle's last frame bounds this release: a message whose last byte crosses by then is
    // written in this cycle, the rest wait.
    self->release((cycleStart + nframes - 1) * self->unitsPerFrame_, out, cycleStart);
    return 0;
}

void DinLink::take(uint64_t frame, const uint8_t* bytes, size_t size) {
    const uint64_t index = received_.load(std::memory_order_relaxed);
    // The message already on the wire still counts, as heldBytes_ keeps every byte until release.
    const bool fits = heldBytes_ + size <= shape_.BufferBytes;
    if (index < kRecorded) {
        Record& record = records_[index];
        record.inFrame = jack_nframes_t(frame);
        record.size = uint32_t(size);
        record.dropped = !fits;
    }
    if (fits) {
        const uint64_t arrival = frame * unitsPerFrame_;
        // A message starts when it arrives or when the last queued one ends, whichever is later.
        // Example at 48,000 and 31,250: three bytes at frame 100 on an idle wire start at
        // 3,125,000 units and end at 4,565,000, which release turns into frame 147.
        const uint64_t start = std::max(arrival, wireFree_);
        wireFree_ = start + size * unitsPerByte_;
        Queued& queued = queue_[(queueHead_ + queueCount_) % queue_.size()];
        queued = {wireFree_, ringTail_, uint32_t(size), index};
        ++queueCount_;
        heldBytes_ += size;
        for (size_t i = 0; i < size; ++i)
            ring_[(ringTail_ + i) % ring_.size()] = bytes[i];
        ringTail_ = (ringTail_ + size) % ring_.size();
    } else {
        dropped_.fetch_add(1);
    }
    // Counted once recorded: a test that sees the count sees the record too.
    received_.fetch_add(1);
}

void DinLink::release(uint64_t until, void* out, uint64_t cycleStart) {
    while (queueCount_ > 0 && queue_[queueHead_].end <= until) {
        const Queued& queued = queue_[queueHead_];
        // The first frame at or after the moment its last byte has crossed.
        const uint64_t frame = (queued.end + unitsPerFrame_ - 1) / unitsPerFrame_;
        jack_nframes_t offset = 0;
        // A frame before this cycle can no longer be written in place, so the message goes at the
        // cycle's first frame and counts as late.
        if (frame >= cycleStart)
            offset = jack_nframes_t(frame - cycleStart);
        else
            late_.fetch_add(1);
        const uint8_t* bytes = ring_.data() + queued.start;
        // jack_midi_event_write takes one contiguous run, so a message that wraps around the ring
        // is first copied whole into scratch.
        if (queued.start + queued.size > ring_.size()) {
            const size_t first = ring_.size() - queued.start;
            std::memcpy(scratch_.data(), ring_.data() + queued.start, first);
            std::memcpy(scratch_.data() + first, ring_.data(), queued.size - first);
            bytes = scratch_.data();
        }
        // A failed write is still let go and counted as lost, not retried.
        const bool written = jack_midi_event_write(out, offset, bytes, queued.size) == 0;
        if (written && queued.index < kRecorded) {
            Record& record = records_[queued.index];
            record.outFrame = jack_nframes_t(cycleStart + offset);
            record.written.store(true);
        }
        (written ? written_ : lost_).fetch_add(1);
        heldBytes_ -= queued.size;
        queueHead_ = (queueHead_ + 1) % queue_.size();
        --queueCount_;
    }
}

} // namespace velorin::test
