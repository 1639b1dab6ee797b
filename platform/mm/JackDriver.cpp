#include "mm/JackDriver.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace mm {
namespace {

// libjack reports an unreachable server through these; the program stays quiet instead.
void Silent(const char*) {}

// What send() puts in an output queue in front of the message bytes.
struct QueuedHeader {
    jack_nframes_t stamp; // jack_frame_time() when the message was sent
    uint32_t size;
};

// One port of ours. Output ports own a queue filled by send() and emptied by the process
// callback; input ports hand what arrives to their listener.
struct Port {
    jack_port_t* port = nullptr;
    jack_ringbuffer_t* queue = nullptr;
    InputListener* listener = nullptr;
};

// The ports the process callback serves, never changed once published.
struct PortSet {
    std::vector<Port*> outputs;
    std::vector<Port*> inputs;
};

// Bytes a JACK MIDI buffer spends besides the event data: its own header and one event
// record (as jack2 lays it out). Used only until a process cycle has measured the real figure.
constexpr size_t kMidiBufferOverhead = 48;

// Serialises every call into libjack but the process thread's and send()'s, across all
// drivers of the process: libjack keeps process-wide state about its clients (see Client).
// Recursive, so that a connection replaced inside an open can close under it.
// Never destroyed: clients may still be released by other objects' destructors at exit.
std::recursive_mutex& JackMutex() {
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}

// The program's connection to one JACK server. Shared by the driver and every device opened
// on it, so it lives until the last of them has let go.
//
// Hand-off with the process thread: the callback reads the published PortSet through an
// atomic pointer, bracketed by a cycle counter that is odd while the callback runs. A change
// publishes a new PortSet, then waits until the counter shows that no cycle which might
// still see the old set is running (at most the rest of one cycle) before it frees the old
// set or a removed port. The process thread never waits for a lock.
//
// A lost client (the server shut down or dropped us) is never touched again: once a client
// of the process has lost its server, libjack's next jack_client_open closes and deletes
// every client the process still has, so closing it ourselves could free it twice.
class Client {
public:
    // Caller's thread, JackMutex() held. Connects and activates, or answers null when no
    // server is reachable.
    static std::shared_ptr<Client> Open() {
        LoseAllIfAnyLost();
        jack_set_error_function(Silent);
        jack_set_info_function(Silent);
        jack_status_t status{};
        jack_client_t* handle = jack_client_open("velorin", JackNoStartServer, &status);
        if (handle == nullptr) return nullptr;
        std::shared_ptr<Client> client(new Client(handle));
        jack_set_process_callback(handle, &Client::Process, client.get());
        jack_on_shutdown(handle, &Client::Shutdown, client.get());
        if (jack_activate(handle) != 0) return nullptr;
        return client;
    }

    // JackMutex() held (by whoever drops the last reference).
    ~Client() {
        std::erase(Registry(), this);
        // Every port has been removed by its connection (each holds a reference to us).
        if (!dead()) jack_client_close(handle_);
        delete published_.load();
    }

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    jack_client_t* handle() const { return handle_; }
    bool dead() const { return dead_.load(std::memory_order_acquire); }

    // Any thread. The current frame time, or nothing once the client is lost. The shared
    // lock keeps LoseAllIfAnyLost() from letting libjack free the client meanwhile.
    std::optional<jack_nframes_t> frameTime() {
        std::shared_lock lock(sendGuard_);
        if (dead()) return std::nullopt;
        return jack_frame_time(handle_);
    }

    // Any thread. How long one process cycle lasts; zero once the client is lost.
    std::chrono::microseconds periodLength() {
        std::shared_lock lock(sendGuard_);
        if (dead()) return std::chrono::microseconds(0);
        const jack_nframes_t rate = jack_get_sample_rate(handle_);
        if (rate == 0) return std::chrono::microseconds(0);
        return std::chrono::microseconds(uint64_t(jack_get_buffer_size(handle_)) * 1000000 / rate);
    }

    // The largest message one process cycle can carry on an output port.
    size_t maxMessageSize() const {
        size_t measured = measuredMax_.load(std::memory_order_relaxed);
        return measured != 0 ? measured : estimatedMax_;
    }

    // Caller's thread, JackMutex() held. Registers a port of ours and starts serving it;
    // null on failure.
    Port* addPort(bool output, InputListener* listener) {
        if (dead()) return nullptr;
        std::string name = (output ? "out_" : "in_") + std::to_string(++portCounter_);
        jack_port_t* jackPort = jack_port_register(handle_, name.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                                   output ? JackPortIsOutput : JackPortIsInput, 0);
        if (jackPort == nullptr) return nullptr;
        auto* port = new Port{jackPort, nullptr, listener};
        if (output) {
            port->queue = jack_ringbuffer_create(kJackOutputQueueBytes);
            if (port->queue == nullptr) {
                jack_port_unregister(handle_, jackPort);
                delete port;
                return nullptr;
            }
            outputs_.push_back(port);
        } else {
            inputs_.push_back(port);
        }
        publish();
        return port;
    }

    // Caller's thread, JackMutex() held. Stops serving the port, then frees it: once this
    // returns, the process thread no longer touches it and its listener is not called again.
    void removePort(Port* port) {
        std::erase(outputs_, port);
        std::erase(inputs_, port);
        if (!publish()) return; // a cycle is stuck inside it: leaking it is the safe choice
        if (!dead()) jack_port_unregister(handle_, port->port);
        if (port->queue != nullptr) jack_ringbuffer_free(port->queue);
        delete port;
    }

private:
    explicit Client(jack_client_t* handle)
        : handle_(handle), estimatedMax_(EstimateMaxMessageSize(handle)) {
        Registry().push_back(this);
    }

    static size_t EstimateMaxMessageSize(jack_client_t* handle) {
        const size_t bufferSize = jack_port_type_get_buffer_size(handle, JACK_DEFAULT_MIDI_TYPE);
        return bufferSize > kMidiBufferOverhead ? bufferSize - kMidiBufferOverhead : 0;
    }

    // Our clients that exist, guarded by JackMutex().
    // Never destroyed, like JackMutex().
    static std::vector<Client*>& Registry() {
        static auto* clients = new std::vector<Client*>;
        return *clients;
    }

    // JackMutex() held, before a jack_client_open. If one of our clients has lost its server,
    // that open will make libjack delete all of them: mark each lost and wait for any send
    // still using it.
    static void LoseAllIfAnyLost() {
        const auto& clients = Registry();
        if (std::none_of(clients.begin(), clients.end(), [](Client* c) { return c->dead(); }))
            return;
        for (Client* client : clients) {
            client->dead_.store(true, std::memory_order_release);
            std::unique_lock wait(client->sendGuard_);
        }
    }

    // Caller's thread, JackMutex() held. Makes the current port lists the process thread's and
    // frees the previous set once no cycle can be reading it. False if a cycle did not end.
    bool publish() {
        PortSet* previous = published_.exchange(new PortSet{outputs_, inputs_});
        if (!waitForQuietCycle()) return false;
        delete previous;
        return true;
    }

    // True once no process cycle that started before the call is still running.
    bool waitForQuietCycle() const {
        const uint64_t seen = cycles_.load();
        if (seen % 2 == 0) return true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (cycles_.load() == seen) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        return true;
    }

    // JACK's process thread, once per period.
    static int Process(jack_nframes_t nframes, void* arg) {
        auto* self = static_cast<Client*>(arg);
        self->cycles_.fetch_add(1); // odd: a cycle is running
        if (const PortSet* ports = self->published_.load()) {
            const jack_nframes_t cycleStart = jack_last_frame_time(self->handle_);
            for (Port* port : ports->outputs)
                self->writeOutput(*port, nframes, cycleStart);
            for (Port* port : ports->inputs)
                ReadInput(*port, nframes);
        }
        self->cycles_.fetch_add(1);
        return 0;
    }

    // JACK's thread, when the server shuts down or drops us.
    static void Shutdown(void* arg) {
        static_cast<Client*>(arg)->dead_.store(true, std::memory_order_release);
    }

    // Process thread. Moves the queued messages that are due in this cycle into the port's
    // buffer, each at the offset of its send time one period later, in order.
    void writeOutput(Port& port, jack_nframes_t nframes, jack_nframes_t cycleStart) {
        void* buffer = jack_port_get_buffer(port.port, nframes);
        jack_midi_clear_buffer(buffer);
        const size_t emptyMax = jack_midi_max_event_size(buffer);
        if (measuredMax_.load(std::memory_order_relaxed) != emptyMax)
            measuredMax_.store(emptyMax, std::memory_order_relaxed);

        int64_t lastOffset = 0;
        bool wroteAny = false;
        while (jack_ringbuffer_read_space(port.queue) >= sizeof(QueuedHeader)) {
            QueuedHeader header;
            jack_ringbuffer_peek(port.queue, reinterpret_cast<char*>(&header), sizeof header);
            // Frame arithmetic wraps at 2^32; the signed difference is the distance.
            int64_t offset = int64_t(int32_t(header.stamp - cycleStart)) + nframes;
            if (offset >= int64_t(nframes)) break; // due in a later cycle
            offset = std::max(offset, lastOffset);
            jack_midi_data_t* data =
                jack_midi_event_reserve(buffer, jack_nframes_t(offset), header.size);
            if (data == nullptr) {
                if (wroteAny) break; // the buffer is full: the rest waits for the next cycle
                // Does not fit even an empty buffer (it shrank since the send): it never will.
                jack_ringbuffer_read_advance(port.queue, sizeof header + header.size);
                continue;
            }
            jack_ringbuffer_read_advance(port.queue, sizeof header);
            jack_ringbuffer_read(port.queue, reinterpret_cast<char*>(data), header.size);
            lastOffset = offset;
            wroteAny = true;
        }
    }

    // Process thread. Hands every event of this cycle to the port's listener.
    static void ReadInput(Port& port, jack_nframes_t nframes) {
        void* buffer = jack_port_get_buffer(port.port, nframes);
        const uint32_t count = jack_midi_get_event_count(buffer);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) == 0 && event.size > 0)
                port.listener->received(event.buffer, event.size);
        }
    }

    jack_client_t* const handle_;
    const size_t estimatedMax_;
    std::atomic<bool> dead_{false};
    std::atomic<uint64_t> cycles_{0};
    std::atomic<PortSet*> published_{nullptr};
    std::atomic<size_t> measuredMax_{0};

    std::shared_mutex sendGuard_; // shared by frameTime(), exclusive by LoseAllIfAnyLost()

    // Guarded by JackMutex().
    std::vector<Port*> outputs_;
    std::vector<Port*> inputs_;
    unsigned portCounter_ = 0;
};

class JackOutput final : public OutputConnection {
public:
    JackOutput(std::shared_ptr<Client> client, Port* port)
        : client_(std::move(client)), port_(port) {}
    ~JackOutput() override {
        drain();
        std::lock_guard lock(JackMutex());
        client_->removePort(port_);
        client_.reset();
    }

    // Caller's thread. What is still queued goes out before the port goes, so closing a
    // device right after a sweep does not cut off its last messages. Bounded: a stalled
    // server costs at most half a second.
    void drain() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (!client_->dead() && jack_ringbuffer_read_space(port_->queue) > 0 &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The cycle that took the last message out hands it on as it ends.
        if (!client_->dead()) std::this_thread::sleep_for(client_->periodLength() * 2);
    }

    MMRESULT send(const uint8_t* bytes, size_t size) override {
        if (client_->dead()) return MIDIERR_SERVERGONE; // at once, without a lock
        if (bytes == nullptr || size == 0) return MMSYSERR_INVALPARAM;
        if (size > client_->maxMessageSize() ||
            sizeof(QueuedHeader) + size >= kJackOutputQueueBytes)
            return MIDIERR_MSGTOOLONG;

        // One writer at a time per queue; the process thread never takes this lock.
        std::lock_guard lock(sendMutex_);
        const std::optional<jack_nframes_t> now = client_->frameTime();
        if (!now) return MIDIERR_SERVERGONE;
        const QueuedHeader header{*now, uint32_t(size)};
        const size_t total = sizeof header + size;
        if (jack_ringbuffer_write_space(port_->queue) < total) return MIDIERR_NOTREADY;

        // Header and bytes become visible to the reader together, by one advance.
        jack_ringbuffer_data_t parts[2];
        jack_ringbuffer_get_write_vector(port_->queue, parts);
        size_t part = 0;
        size_t used = 0;
        auto put = [&](const void* from, size_t count) {
            const auto* source = static_cast<const char*>(from);
            while (count > 0) {
                const size_t room = parts[part].len - used;
                if (room == 0) {
                    ++part;
                    used = 0;
                    continue;
                }
                const size_t chunk = std::min(room, count);
                std::memcpy(parts[part].buf + used, source, chunk);
                used += chunk;
                source += chunk;
                count -= chunk;
            }
        };
        put(&header, sizeof header);
        put(bytes, size);
        jack_ringbuffer_write_advance(port_->queue, total);
        return MMSYSERR_NOERROR;
    }

private:
    std::shared_ptr<Client> client_;
    Port* port_;
    std::mutex sendMutex_;
};

class JackInput final : public InputConnection {
public:
    JackInput(std::shared_ptr<Client> client, Port* port)
        : client_(std::move(client)), port_(port) {}
    ~JackInput() override {
        std::lock_guard lock(JackMutex());
        client_->removePort(port_);
        client_.reset();
    }

private:
    std::shared_ptr<Client> client_;
    Port* port_;
};

class JackDriver final : public Driver {
public:
    ~JackDriver() override {
        std::lock_guard lock(JackMutex());
        client_.reset();
    }

    std::string name() const override { return "JACK"; }

    std::vector<std::string> outputDevices() override {
        std::lock_guard lock(JackMutex());
        outputs_ = listPorts(JackPortIsInput);
        return outputs_;
    }

    std::vector<std::string> inputDevices() override {
        std::lock_guard lock(JackMutex());
        inputs_ = listPorts(JackPortIsOutput);
        return inputs_;
    }

    MMRESULT openOutput(size_t index, std::unique_ptr<OutputConnection>& connection) override {
        std::lock_guard lock(JackMutex());
        std::shared_ptr<Client> client = connect();
        if (client == nullptr) return MIDIERR_NOSERVER;
        if (index >= outputs_.size()) return MMSYSERR_BADDEVICEID;
        const std::string& target = outputs_[index];
        if (!portExists(*client, target, JackPortIsInput)) return MIDIERR_NODEVICE;
        Port* port = client->addPort(true, nullptr);
        if (port == nullptr) return MMSYSERR_ERROR;
        if (jack_connect(client->handle(), jack_port_name(port->port), target.c_str()) != 0) {
            client->removePort(port);
            return MIDIERR_NODEVICE;
        }
        connection = std::make_unique<JackOutput>(client, port);
        return MMSYSERR_NOERROR;
    }

    MMRESULT openInput(size_t index, InputListener& listener,
                       std::unique_ptr<InputConnection>& connection) override {
        std::lock_guard lock(JackMutex());
        std::shared_ptr<Client> client = connect();
        if (client == nullptr) return MIDIERR_NOSERVER;
        if (index >= inputs_.size()) return MMSYSERR_BADDEVICEID;
        const std::string& source = inputs_[index];
        if (!portExists(*client, source, JackPortIsOutput)) return MIDIERR_NODEVICE;
        Port* port = client->addPort(false, &listener);
        if (port == nullptr) return MMSYSERR_ERROR;
        if (jack_connect(client->handle(), source.c_str(), jack_port_name(port->port)) != 0) {
            client->removePort(port);
            return MIDIERR_NODEVICE;
        }
        connection = std::make_unique<JackInput>(client, port);
        return MMSYSERR_NOERROR;
    }

private:
    // JackMutex() held. The live client, connecting (again) when there is none or the server
    // has gone; devices opened on a dead client keep it until they are closed.
    std::shared_ptr<Client> connect() {
        if (client_ != nullptr && client_->dead()) client_.reset();
        if (client_ == nullptr) client_ = Client::Open();
        return client_;
    }

    // JackMutex() held. Other clients' MIDI ports with the given direction, by full name.
    std::vector<std::string> listPorts(unsigned long direction) {
        std::vector<std::string> names;
        std::shared_ptr<Client> client = connect();
        if (client == nullptr) return names;
        jack_client_t* handle = client->handle();
        const char** ports = jack_get_ports(handle, nullptr, JACK_DEFAULT_MIDI_TYPE, direction);
        if (ports == nullptr) return names;
        for (const char** name = ports; *name != nullptr; ++name) {
            jack_port_t* port = jack_port_by_name(handle, *name);
            if (port != nullptr && !jack_port_is_mine(handle, port)) names.emplace_back(*name);
        }
        jack_free(ports);
        return names;
    }

    static bool portExists(const Client& client, const std::string& name, unsigned long direction) {
        jack_port_t* port = jack_port_by_name(client.handle(), name.c_str());
        return port != nullptr && (jack_port_flags(port) & direction) != 0 &&
               std::strcmp(jack_port_type(port), JACK_DEFAULT_MIDI_TYPE) == 0;
    }

    std::shared_ptr<Client> client_;
    std::vector<std::string> outputs_; // names captured by the last outputDevices()
    std::vector<std::string> inputs_;  // names captured by the last inputDevices()
};

} // namespace

std::shared_ptr<Driver> CreateJackDriver() {
    return std::make_shared<JackDriver>();
}

} // namespace mm
