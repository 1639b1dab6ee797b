#include "JackSender.h"

#include "JackMidiDump.h"
#include "JackServer.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <stdexcept>
#include <thread>

namespace velorin::test {

namespace {
void Quiet(const char*) {}
constexpr size_t kQueueBytes = 1024 * 1024;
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
    jack_ringbuffer_free(queue_);
}

size_t JackSender::maxEventSize() const {
    const size_t buffer = jack_port_type_get_buffer_size(client_, JACK_DEFAULT_MIDI_TYPE);
    return buffer > 64 ? buffer - 64 : 0;
}

void JackSender::send(const std::vector<std::vector<uint8_t>>& events) {
    for (const auto& event : events) {
        const uint32_t size = uint32_t(event.size());
        if (jack_ringbuffer_write_space(queue_) < sizeof size + size)
            throw std::runtime_error("JackSender: the queue is full");
        // The size goes in after the bytes' room is known, and both before the count: the
        // process thread reads an event only once the count says it is there.
        jack_ringbuffer_write(queue_, reinterpret_cast<const char*>(&size), sizeof size);
        jack_ringbuffer_write(queue_, reinterpret_cast<const char*>(event.data()), size);
        queued_.fetch_add(1);
    }
}

bool JackSender::waitUntilSent(std::chrono::milliseconds timeout) const {
    const bool sent = PollUntil([&] { return sent_.load() == queued_.load(); }, timeout);
    // The cycle that wrote the last one hands it on as it ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return sent;
}

int JackSender::Process(uint32_t nframes, void* arg) {
    auto* self = static_cast<JackSender*>(arg);
    void* buffer = jack_port_get_buffer(self->port_, nframes);
    jack_midi_clear_buffer(buffer);
    if (self->sent_.load() == self->queued_.load()) return 0;
    uint32_t size = 0;
    jack_ringbuffer_read(self->queue_, reinterpret_cast<char*>(&size), sizeof size);
    // An event larger than the buffer holds is dropped (maxEventSize() tells the bound).
    if (jack_midi_data_t* data = jack_midi_event_reserve(buffer, 0, size))
        jack_ringbuffer_read(self->queue_, reinterpret_cast<char*>(data), size);
    else
        jack_ringbuffer_read_advance(self->queue_, size);
    self->sent_.fetch_add(1);
    return 0;
}

} // namespace velorin::test
