/*
 * Sends queued MIDI events out of one JACK output port, grouping them into process cycles. Callers
 * append records, each an EventHeader followed by the event's bytes, to queue_ and then raise
 * queued_. Process reads records while sent_ trails queued_, stopping after the record whose
 * moreInCycle is 0, so each group goes out in one cycle. sent_ and frames_ record what went out
 * and at which server frame.
 */
#include "JackSender.h"

#include "JackMidiDump.h"
#include "JackServer.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace velorin::test {

namespace {
// Silences libjack's error and info printing.
void Quiet(const char*) {}
constexpr size_t kQueueBytes = 1024 * 1024;

// What precedes each event's bytes in the queue.
struct EventHeader {
    uint32_t size;
    uint32_t offset;      // frame within its cycle
    // Set to 1 on every event of a group but its last: a group of three carries 1, 1, 0.
    uint32_t moreInCycle; // the next event goes out in the same cycle
};
} // namespace

JackSender::JackSender(std::string clientName) {
    jack_set_error_function(Quiet);
    jack_set_info_function(Quiet);
    jack_status_t status{};
    client_ = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
    if (client_ == nullptr) throw std::runtime_error("JackSender: no JACK server to join");
    port_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    queue_ = jack_ringbuffer_create(kQueueBytes);
    if (port_ == nullptr || queue_ == nullptr) {
        jack_client_close(client_);
        if (queue_ != nullptr) jack_ringbuffer_free(queue_);
        throw std::runtime_error("JackSender: cannot make its port");
    }
    portName_ = jack_port_name(port_);
    jack_set_process_callback(client_, &JackSender::Process, this);
    if (jack_activate(client_) != 0 || !WaitForJackPort(portName_, kArrivalWait)) {
        jack_client_close(client_);
        jack_ringbuffer_free(queue_);
        throw std::runtime_error("JackSender: cannot activate " + portName_);
    }
}

JackSender::~JackSender() {
    jack_client_close(client_);
    // Freed only after the client is closed, so no process cycle reads it afterwards.
    jack_ringbuffer_free(queue_);
}

size_t JackSender::maxEventSize() const {
    const size_t buffer = jack_port_type_get_buffer_size(client_, JACK_DEFAULT_MIDI_TYPE);
    // Keeps 64 bytes of the port buffer's size as a margin; a buffer of 64 bytes or fewer gives 0.
    return buffer > 64 ? buffer - 64 : 0;
}

// A group of one always carries moreInCycle 0, so every event gets a cycle of its own, at offset
// 0.
void JackSender::send(const std::vector<std::vector<uint8_t>>& events) {
    for (const auto& event : events)
        sendInOneCycle({event}, {0});
}

void JackSender::sendInOneCycle(const std::vector<std::vector<uint8_t>>& events,
                                const std::vector<uint32_t>& offsets) {
    if (offsets.size() != events.size())
        throw std::invalid_argument("JackSender: one offset per event");
    size_t total = 0;
    for (const auto& event : events)
        total += sizeof(EventHeader) + event.size();
    // The whole group's size is checked before any of it is written, so a group is never queued in
    // part.
    if (jack_ringbuffer_write_space(queue_) < total)
        throw std::runtime_error("JackSender: the queue is full");
    for (size_t i = 0; i < events.size(); ++i) {
        const EventHeader header{uint32_t(events[i].size()), offsets[i],
                                 uint32_t(i + 1 < events.size())};
        jack_ringbuffer_write(queue_, reinterpret_cast<const char*>(&header), sizeof header);
        jack_ringbuffer_write(queue_, reinterpret_cast<const char*>(events[i].data()), header.size);
    }
    // Counted once all are in: the process thread reads an event only once the count says
    // it is there, and so takes the group in one cycle.
    queued_.fetch_add(events.size());
}

std::vector<uint32_t> JackSender::sentFrames() const {
    // Only the first kRecordedFrames sends have a slot. frames_[i] is stored before sent_ passes
    // i, so every slot returned holds its frame.
    const size_t sent = std::min<uint64_t>(sent_.load(), kRecordedFrames);
    return std::vector<uint32_t>(frames_.begin(), frames_.begin() + sent);
}

bool JackSender::waitUntilSent(std::chrono::milliseconds timeout) const {
    // Compares counts only, and events dropped for their size count as sent too.
    const bool sent = PollUntil([&] { return sent_.load() == queued_.load(); }, timeout);
    // The cycle that wrote the last one hands it on as it ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return sent;
}

int JackSender::Process(uint32_t nframes, void* arg) {
    auto* self = static_cast<JackSender*>(arg);
    void* buffer = jack_port_get_buffer(self->port_, nframes);
    jack_midi_clear_buffer(buffer);
    const jack_nframes_t cycleStart = jack_last_frame_time(self->client_);
    // moreInCycle starts at 1, so the loop takes at least one record whenever one is queued.
    EventHeader header{0, 0, 1};
    while (header.moreInCycle != 0 && self->sent_.load() != self->queued_.load()) {
        jack_ringbuffer_read(self->queue_, reinterpret_cast<char*>(&header), sizeof header);
        // An offset at or past the period is clamped to the cycle's last frame.
        const uint32_t offset = std::min<uint32_t>(header.offset, nframes - 1);
        // An event larger than the buffer holds is dropped (maxEventSize() tells the bound).
        if (jack_midi_data_t* data = jack_midi_event_reserve(buffer, offset, header.size))
            jack_ringbuffer_read(self->queue_, reinterpret_cast<char*>(data), header.size);
        else
            jack_ringbuffer_read_advance(self->queue_, header.size);
        // Also reached for a dropped event: its bytes were skipped with read_advance so the next
        // read lands on a header, and its frame is still recorded and counted as sent.
        const uint64_t index = self->sent_.load();
        if (index < kRecordedFrames) self->frames_[index] = cycleStart + offset;
        self->sent_.fetch_add(1);
    }
    return 0;
}

} // namespace velorin::test
