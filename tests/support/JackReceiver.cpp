/*
 * Records every MIDI event that reaches one JACK input port, passing events from JACK's process
 * thread to a collector thread through a ring buffer. Process puts each event into queue_ as a
 * QueuedEvent header followed by its bytes. collect moves complete records into events_ under
 * mutex_ and wakes waiters through changed_. The collector has to be running before activation,
 * and it stops only after the client is closed, so every event written is also drained.
 */
#include "JackReceiver.h"

#include "JackMidiDump.h"
#include "JackServer.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <stdexcept>

namespace velorin::test {

namespace {

// Swallows libjack's error and info messages; each constructor installs it.
void Quiet(const char*) {}

// In front of each event's bytes in the hand-off queue.
struct QueuedEvent {
    jack_time_t time;
    uint32_t frame;
    uint32_t size;
};

// Holds headers and bytes together. An event that finds less room than its header plus its bytes
// is counted in lost_ rather than split.
constexpr size_t kQueueBytes = 4 * 1024 * 1024;

} // namespace

JackReceiver::JackReceiver(std::string clientName) {
    jack_set_error_function(Quiet);
    jack_set_info_function(Quiet);
    jack_status_t status{};
    client_ = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
    if (client_ == nullptr) throw std::runtime_error("JackReceiver: no JACK server to join");
    port_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    queue_ = jack_ringbuffer_create(kQueueBytes);
    if (port_ == nullptr || queue_ == nullptr) {
        jack_client_close(client_);
        if (queue_ != nullptr) jack_ringbuffer_free(queue_);
        throw std::runtime_error("JackReceiver: cannot make its port");
    }
    portName_ = jack_port_name(port_);
    // Started before the process callback is set and the client activated, so the queue has a
    // reader from the first cycle.
    collector_ = std::thread([this] { collect(); });
    jack_set_process_callback(client_, &JackReceiver::Process, this);
    // A new port reaches the server's other clients a moment later on PipeWire: a receiver is
    // ready once a client that connects now lists its port.
    if (jack_activate(client_) != 0 || !WaitForJackPort(portName_, kArrivalWait)) {
        // The collector is stopped and joined before the queue it reads is freed.
        stopping_ = true;
        collector_.join();
        jack_client_close(client_);
        jack_ringbuffer_free(queue_);
        throw std::runtime_error("JackReceiver: cannot activate " + portName_);
    }
}

JackReceiver::~JackReceiver() {
    // Closing first ends all writes to the queue. The collector's final drain after stopping_ then
    // takes whatever the last cycles wrote, and the queue is freed only after the join.
    jack_client_close(client_); // returns after the last process cycle
    stopping_ = true;
    collector_.join();
    jack_ringbuffer_free(queue_);
}

int JackReceiver::Process(uint32_t nframes, void* arg) {
    auto* self = static_cast<JackReceiver*>(arg);
    void* buffer = jack_port_get_buffer(self->port_, nframes);
    const jack_nframes_t cycleStart = jack_last_frame_time(self->client_);
    const uint32_t count = jack_midi_get_event_count(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0) continue;
        // The cycle's first frame plus the event's offset gives its frame on the server's clock;
        // jack_frames_to_time turns that frame into microseconds.
        const jack_nframes_t frame = cycleStart + event.time;
        const QueuedEvent header{jack_frames_to_time(self->client_, frame), frame,
                                 uint32_t(event.size)};
        if (jack_ringbuffer_write_space(self->queue_) < sizeof header + event.size) {
            self->lost_.fetch_add(1);
            continue;
        }
        // The collector reads the header only once the bytes are there too: it checks the
        // size before it takes any of them.
        jack_ringbuffer_write(self->queue_, reinterpret_cast<const char*>(&header), sizeof header);
        jack_ringbuffer_write(self->queue_, reinterpret_cast<const char*>(event.buffer),
                              event.size);
    }
    return 0;
}

bool JackReceiver::drainQueue() {
    bool any = false;
    QueuedEvent header;
    // Stops at the first record that is not yet complete and leaves it for the next pass. The
    // mutex is held only for the push, so the copy out of the queue runs unlocked.
    while (jack_ringbuffer_read_space(queue_) >= sizeof header) {
        jack_ringbuffer_peek(queue_, reinterpret_cast<char*>(&header), sizeof header);
        if (jack_ringbuffer_read_space(queue_) < sizeof header + header.size) break;
        jack_ringbuffer_read_advance(queue_, sizeof header);
        Event event{std::vector<uint8_t>(header.size), header.time, header.frame};
        jack_ringbuffer_read(queue_, reinterpret_cast<char*>(event.bytes.data()), header.size);
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        any = true;
    }
    return any;
}

void JackReceiver::collect() {
    while (!stopping_.load()) {
        // Polls every millisecond, and wakes waiters only when a pass moved at least one event.
        if (drainQueue()) changed_.notify_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    drainQueue();
    changed_.notify_all();
}

std::vector<JackReceiver::Event> JackReceiver::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<JackReceiver::Event>
JackReceiver::waitForEvents(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate absorbs spurious wakeups. On timeout the events so far are returned, which may
    // be fewer than count.
    changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
    return events_;
}

} // namespace velorin::test
