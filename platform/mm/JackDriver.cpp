#include "mm/JackDriver.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace mm {

std::optional<uint32_t> JackEventOffset(uint32_t due, uint32_t cycleStart, uint32_t frames,
                                        uint32_t earliest, uint32_t farAhead) {
    // Frame arithmetic wraps at 2^32; the signed difference is the distance.
    const int64_t ahead = int32_t(due - cycleStart);
    if (ahead > int64_t(farAhead)) return earliest;
    if (ahead >= int64_t(frames)) return std::nullopt; // due in a later cycle
    return uint32_t(std::max(ahead, int64_t(earliest)));
}

uint32_t JackDueFrame(uint64_t dueUs, const JackCycleClock& clock) {
    const int64_t spanUs = int64_t(clock.nextUs - clock.startUs);
    int64_t ahead = 0; // frames from the cycle's first
    if (spanUs <= 0) {
        const bool dueByNow = int64_t(dueUs - std::max(clock.startUs, clock.nowUs)) <= 0;
        const bool held = clock.backwardsBefore < kJackBackwardsReadingsHeld;
        ahead = dueByNow && !held ? -1 : int64_t(clock.frames);
    } else {
        const double fromStartUs = double(int64_t(dueUs - clock.startUs));
        ahead = int64_t(std::llround(fromStartUs * double(clock.frames) / double(spanUs)));
    }
    return clock.startFrame + uint32_t(ahead); // frame numbers wrap at 2^32, and so does this
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kSecondUs = 1000000;

// libjack reports an unreachable server through these; the program stays quiet instead.
void Silent(const char*) {}

// True on the worker thread (below).
thread_local bool OnJackWorkerThread = false;

// The one thread of the process that calls into libjack where libjack waits for the server
// (opening and closing clients, activating, registering and unregistering ports, connecting,
// listing). Being one thread, it also serialises those calls: libjack keeps process-wide
// state about its clients (see Client). The process thread and send() call only what reads
// shared memory (frame time, port buffers).
//
// A caller waits for its call until a deadline. A call still running then is left to finish
// on its own, and everything it uses stays alive, since its function owns it; until it
// finishes, further calls fail at once instead of queueing behind it. Releases (posted) do
// queue: they run once the worker is free again, or never, if the program ends first.
// The thread runs while there is work and ends when the queue is empty, so an idle program
// has no thread of ours left at exit. Never destroyed: releases may be posted at exit.
class JackWorker {
public:
    static JackWorker& Get() {
        static auto* worker = new JackWorker;
        return *worker;
    }

    static bool OnWorker() { return OnJackWorkerThread; }

    // Caller's thread. Runs work on the worker and waits until it has run or the deadline
    // has passed. False when it has not run by then, or was not even queued because an
    // earlier call is stuck; in that case work is destroyed on this thread.
    bool Call(std::function<void()> work, Clock::time_point deadline) {
        if (OnWorker()) {
            work();
            return true;
        }
        auto task = std::make_shared<Task>();
        task->work = std::move(work);
        std::unique_lock held(FLock);
        if (FStuck) return false;
        if (!enqueue(task)) return false;
        if (FDone.wait_until(held, deadline, [&] { return task->finished; })) return true;
        FStuck = true; // it, or a call before it, outlived its caller
        return false;
    }

    // Any thread. Runs work on the worker later, without waiting; at once on the worker.
    void Post(std::function<void()> work) {
        if (OnWorker()) {
            work();
            return;
        }
        auto task = std::make_shared<Task>();
        task->work = std::move(work);
        std::lock_guard held(FLock);
        enqueue(task);
    }

private:
    struct Task {
        std::function<void()> work;
        bool finished = false;
    };

    // FLock held. False if no thread could be started for the work.
    bool enqueue(const std::shared_ptr<Task>& task) {
        FQueue.push_back(task);
        if (FRunning) return true;
        try {
            std::thread([this] { run(); }).detach();
        } catch (const std::system_error&) {
            FQueue.pop_back();
            return false;
        }
        FRunning = true;
        return true;
    }

    // The worker thread.
    void run() {
        OnJackWorkerThread = true;
        std::unique_lock held(FLock);
        while (!FQueue.empty()) {
            std::shared_ptr<Task> task = std::move(FQueue.front());
            FQueue.pop_front();
            held.unlock();
            task->work();
            task->work = nullptr; // what it owned goes here, on the worker
            held.lock();
            task->finished = true;
            FStuck = false;
            FDone.notify_all();
        }
        FRunning = false;
    }

    std::mutex FLock;
    std::condition_variable FDone;
    std::deque<std::shared_ptr<Task>> FQueue;
    bool FRunning = false;
    bool FStuck = false;
};

// Runs f on the worker and answers its result; nothing if it did not run before the deadline.
template <class R> std::optional<R> AskWorker(std::function<R()> f, Clock::time_point deadline) {
    auto result = std::make_shared<std::optional<R>>();
    if (!JackWorker::Get().Call([result, f = std::move(f)] { *result = f(); }, deadline))
        return std::nullopt;
    return std::move(*result);
}

// What send() puts in an output queue in front of the message bytes.
struct QueuedHeader {
    jack_time_t due; // when it is to go out, in the server's microsecond clock
    uint32_t size;
};

// One port of ours. Output ports own a queue filled by send() and emptied by the process
// callback, and know the port they are connected to; input ports hand what arrives to their
// listener.
struct Port {
    jack_port_t* port = nullptr;
    jack_ringbuffer_t* queue = nullptr;
    std::atomic<InputListener*> listener{nullptr}; // set once open, cleared as it closes
    jack_port_t* peer = nullptr;                   // guarded by the client's FWatchLock
    std::atomic<bool> linked{false};               // the connection to peer exists
    std::atomic<bool> lost{false};                 // it existed and is gone
};

// The ports the process callback serves, never changed once published.
struct PortSet {
    std::vector<Port*> outputs;
    std::vector<Port*> inputs;
};

// Bytes a JACK MIDI buffer spends besides the event data: its own header and one event
// record (as jack2 lays it out). Used only until a process cycle has measured the real figure.
constexpr size_t kMidiBufferOverhead = 48;

// Set by any client's shutdown callback: libjack then frees all of the process's clients at
// its next jack_client_open (see Client).
std::atomic<bool> AnyClientLost{false};

// The program's connection to one JACK server. Shared by the driver and every device opened
// on it, so it lives until the last of them has let go; made, changed and closed on the
// worker only (the last reference may drop anywhere: closing is posted to the worker).
//
// Hand-off with the process thread: the callback reads the published PortSet through an
// atomic pointer, bracketed by a cycle counter that is odd while the callback runs. A change
// publishes a new PortSet, then waits until the counter shows that no cycle which might
// still see the old set is running (at most the rest of one cycle) before it frees the old
// set or a removed port. The process thread never waits for a lock.
//
// Connections: JACK's notification thread reports every connection made or broken and every
// port that goes; what concerns one of our output ports is noted in its linked and lost
// flags, which send() reads. FWatchLock guards the peers; nobody holds it across a call into
// libjack, so the notification thread never waits for the server.
//
// A lost client (the server shut down or dropped us) is never touched again: once a client
// of the process has lost its server, libjack's next jack_client_open closes and deletes
// every client the process still has, so closing it ourselves could free it twice.
class Client {
public:
    // Worker. Connects and activates, or answers null when no server is reachable.
    static std::shared_ptr<Client> Open() {
        LoseAllIfAnyLost();
        jack_set_error_function(Silent);
        jack_set_info_function(Silent);
        jack_status_t status{};
        jack_client_t* handle = jack_client_open("velorin", JackNoStartServer, &status);
        if (handle == nullptr) return nullptr;
        std::shared_ptr<Client> client(
            new Client(handle), [](Client* c) { JackWorker::Get().Post([c] { Release(c); }); });
        jack_set_process_callback(handle, &Client::Process, client.get());
        jack_on_shutdown(handle, &Client::Shutdown, client.get());
        jack_set_port_connect_callback(handle, &Client::PortConnect, client.get());
        jack_set_port_registration_callback(handle, &Client::PortRegistration, client.get());
        // Activated with its first port, not to list ports: an idle client that is not active
        // is not woken for every cycle.
        return client;
    }

    // Worker, once the last reference has gone (every port has been removed by its
    // connection, each holding a reference). A live client is closed, which ends libjack's
    // threads for it, and freed. A lost one is left alive, where nothing frees it: libjack's
    // notification and process threads may still call back into it until the process's next
    // jack_client_open frees the lost client itself.
    static void Release(Client* client) {
        std::erase(Registry(), client);
        if (client->dead()) {
            Lost().push_back(client);
            return;
        }
        jack_client_close(client->FHandle);
        delete client;
    }

    ~Client() { delete FPublished.load(); }

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    jack_client_t* handle() const { return FHandle; }
    bool dead() const { return FDead.load(std::memory_order_acquire); }
    // Any thread. Process cycles begun so far, twice (odd while one runs).
    uint64_t cycles() const { return FCycles.load(); }

    // Any thread. The moment in the server's microsecond clock that a message is due at:
    // dueNs on the steady clock (CLOCK_MONOTONIC), carried over by the two clocks' distance
    // now; for 0 (as soon as it can) one period from now, so that messages sent apart within
    // a period still go out apart. Nothing once the client is lost. The shared lock keeps
    // LoseAllIfAnyLost() from letting libjack free the client meanwhile.
    std::optional<jack_time_t> dueTime(uint64_t dueNs) {
        std::shared_lock lock(FSendGuard);
        if (dead()) return std::nullopt;
        const jack_time_t now = jack_get_time();
        if (dueNs == 0) return now + jack_time_t(periodLocked().count());
        return jack_time_t(int64_t(dueNs / 1000) + ServerAheadOfSteadyUs());
    }

    // Any thread. The server's sample rate and frames per cycle; false once the client is
    // lost. Both are libjack's local copies: nothing waits for the server.
    bool timing(uint32_t& sampleRate, uint32_t& period) {
        std::shared_lock lock(FSendGuard);
        if (dead()) return false;
        sampleRate = jack_get_sample_rate(FHandle);
        period = jack_get_buffer_size(FHandle);
        return true;
    }

    // Any thread. How many ports are connected to the port of ours; -1 once the client is
    // lost. jack_port_connected reads the graph in shared memory: it does not wait for the
    // server.
    int32_t connectionsOf(const Port& port) {
        std::shared_lock lock(FSendGuard);
        if (dead()) return -1;
        return jack_port_connected(port.port);
    }

    // Any thread. How long one process cycle lasts; zero once the client is lost.
    std::chrono::microseconds periodLength() {
        std::shared_lock lock(FSendGuard);
        if (dead()) return std::chrono::microseconds(0);
        return periodLocked();
    }

    // The largest message one process cycle can carry on an output port.
    size_t maxMessageSize() const {
        size_t measured = FMeasuredMax.load(std::memory_order_relaxed);
        return measured != 0 ? measured : FEstimatedMax;
    }

    // Worker. Registers a port of ours and starts serving it; null on failure. Without a
    // name the port is named by its direction and a counter ("out_1", "in_2").
    Port* addPort(bool output, InputListener* listener, const std::string& given = {}) {
        if (dead()) return nullptr;
        const std::string name =
            !given.empty() ? given : (output ? "out_" : "in_") + std::to_string(++FPortCounter);
        jack_port_t* jackPort = jack_port_register(FHandle, name.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                                   output ? JackPortIsOutput : JackPortIsInput, 0);
        if (jackPort == nullptr) return nullptr;
        auto* port = new Port;
        port->port = jackPort;
        port->listener = listener;
        if (output) {
            port->queue = jack_ringbuffer_create(kJackOutputQueueBytes);
            if (port->queue == nullptr) {
                jack_port_unregister(FHandle, jackPort);
                delete port;
                return nullptr;
            }
            std::lock_guard watch(FWatchLock);
            FOutputs.push_back(port);
        } else {
            FInputs.push_back(port);
        }
        publish();
        if (!FActive) {
            if (jack_activate(FHandle) != 0) {
                removePort(port);
                return nullptr;
            }
            FActive = true;
        }
        return port;
    }

    // Worker. Stops serving the port, then frees it: once this returns, the process thread
    // no longer touches it.
    void removePort(Port* port) {
        {
            std::lock_guard watch(FWatchLock);
            std::erase(FOutputs, port);
        }
        std::erase(FInputs, port);
        if (!publish()) return; // a cycle is stuck inside it: leaking it is the safe choice
        if (!dead()) jack_port_unregister(FHandle, port->port);
        if (port->queue != nullptr) jack_ringbuffer_free(port->queue);
        delete port;
        // With no port left nothing needs the cycles: the client stops being woken for them.
        if (FActive && FOutputs.empty() && FInputs.empty() && !dead()) {
            jack_deactivate(FHandle);
            FActive = false;
        }
    }

    // Worker. From now on the notification thread notes in the port's flags whether it is
    // connected to peer. Before jack_connect, so that no report of that connection is missed.
    void watch(Port& port, jack_port_t* peer) {
        std::lock_guard watch(FWatchLock);
        port.peer = peer;
        port.linked = false;
        port.lost = false;
    }

    // Worker. The connection of our port to its peer exists now (checked by the caller).
    void noteLinked(Port& port) {
        std::lock_guard watch(FWatchLock);
        port.linked = true;
        port.lost = false;
    }

    // Any thread. Waits (polling) until no process cycle runs that began before the call.
    bool waitForQuietCycle() const {
        const uint64_t seen = FCycles.load();
        if (seen % 2 == 0) return true;
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (FCycles.load() == seen) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        return true;
    }

private:
    explicit Client(jack_client_t* handle)
        : FHandle(handle), FEstimatedMax(EstimateMaxMessageSize(handle)),
          FSampleRate(jack_get_sample_rate(handle)) {
        Registry().push_back(this);
    }

    // Any thread. How far the server's microsecond clock is ahead of the steady clock
    // (CLOCK_MONOTONIC): libjack's clock may run on another clock of the system
    // (CLOCK_MONOTONIC_RAW, hundreds of milliseconds away), so the distance is read anew each
    // time rather than assumed. The server's clock is read between two readings of the steady
    // clock: a thread taken off the CPU in between would otherwise move every due time it
    // carries over by as long as it was off (the window's thread, on a busy machine, by
    // milliseconds: messages went out that much early). The narrowest of a few tries is kept.
    static int64_t ServerAheadOfSteadyUs() {
        int64_t ahead = 0;
        int64_t narrowest = std::numeric_limits<int64_t>::max();
        for (int attempt = 0; attempt < 4 && narrowest > kClockBracketNs; ++attempt) {
            const int64_t beforeNs = SteadyNowNs();
            const jack_time_t serverUs = jack_get_time();
            const int64_t afterNs = SteadyNowNs();
            if (afterNs - beforeNs < narrowest) {
                narrowest = afterNs - beforeNs;
                ahead = int64_t(serverUs) - (beforeNs + afterNs) / 2000;
            }
        }
        return ahead;
    }
    static int64_t SteadyNowNs() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
            .count();
    }
    // A bracket this narrow is as good as the microsecond clock can tell.
    static constexpr int64_t kClockBracketNs = 20000;

    // FSendGuard held, the client not lost.
    std::chrono::microseconds periodLocked() const {
        if (FSampleRate == 0) return std::chrono::microseconds(0);
        return std::chrono::microseconds(uint64_t(jack_get_buffer_size(FHandle)) * 1000000 /
                                         FSampleRate);
    }

    static size_t EstimateMaxMessageSize(jack_client_t* handle) {
        const size_t bufferSize = jack_port_type_get_buffer_size(handle, JACK_DEFAULT_MIDI_TYPE);
        return bufferSize > kMidiBufferOverhead ? bufferSize - kMidiBufferOverhead : 0;
    }

    // Our clients that exist. Worker only; never destroyed, like the worker.
    static std::vector<Client*>& Registry() {
        static auto* clients = new std::vector<Client*>;
        return *clients;
    }

    // Lost clients let go of (see Release). Worker only; never destroyed.
    static std::vector<Client*>& Lost() {
        static auto* clients = new std::vector<Client*>;
        return *clients;
    }

    // Worker, before a jack_client_open. If one of our clients has lost its server, that open
    // will make libjack delete all of them: mark each lost and wait for any send still using
    // it.
    static void LoseAllIfAnyLost() {
        if (!AnyClientLost.exchange(false)) return;
        for (Client* client : Registry()) {
            client->FDead.store(true, std::memory_order_release);
            std::unique_lock wait(client->FSendGuard);
        }
    }

    // Worker. Makes the current port lists the process thread's and frees the previous set
    // once no cycle can be reading it. False if a cycle did not end.
    bool publish() {
        PortSet* previous = FPublished.exchange(new PortSet{FOutputs, FInputs});
        if (!waitForQuietCycle()) return false;
        delete previous;
        return true;
    }

    // JACK's process thread, once per period.
    static int Process(jack_nframes_t nframes, void* arg) {
        auto* self = static_cast<Client*>(arg);
        self->FCycles.fetch_add(1); // odd: a cycle is running
        if (const PortSet* ports = self->FPublished.load()) {
            const jack_nframes_t cycleStart = jack_last_frame_time(self->FHandle);
            std::optional<JackCycleClock> clock; // read once, and only in a cycle with messages
            for (Port* port : ports->outputs)
                self->writeOutput(*port, nframes, cycleStart, clock);
            for (Port* port : ports->inputs)
                self->readInput(*port, nframes, cycleStart);
        }
        self->FCycles.fetch_add(1);
        return 0;
    }

    // JACK's thread, when the server shuts down or drops us.
    static void Shutdown(void* arg) {
        static_cast<Client*>(arg)->FDead.store(true, std::memory_order_release);
        AnyClientLost = true;
    }

    // JACK's notification thread, for every connection made (connect != 0) or broken between
    // two ports of the server.
    static void PortConnect(jack_port_id_t a, jack_port_id_t b, int connect, void* arg) {
        auto* self = static_cast<Client*>(arg);
        jack_port_t* portA = jack_port_by_id(self->FHandle, a);
        jack_port_t* portB = jack_port_by_id(self->FHandle, b);
        if (portA == nullptr || portB == nullptr) return;
        std::lock_guard watch(self->FWatchLock);
        for (Port* port : self->FOutputs) {
            if (port->peer == nullptr) continue;
            const bool ours = (port->port == portA && port->peer == portB) ||
                              (port->port == portB && port->peer == portA);
            if (!ours) continue;
            if (connect != 0) {
                port->linked = true;
                port->lost = false;
            } else if (port->linked.exchange(false)) {
                port->lost = true;
            }
        }
    }

    // JACK's notification thread, for every port registered or unregistered on the server.
    // A peer that goes takes its connection with it, whether or not its end was reported.
    static void PortRegistration(jack_port_id_t id, int registered, void* arg) {
        if (registered != 0) return;
        auto* self = static_cast<Client*>(arg);
        jack_port_t* gone = jack_port_by_id(self->FHandle, id);
        if (gone == nullptr) return;
        std::lock_guard watch(self->FWatchLock);
        for (Port* port : self->FOutputs)
            if (port->peer == gone && port->linked.exchange(false)) port->lost = true;
    }

    // Process thread. Moves the queued messages that are due in this cycle into the port's
    // buffer, each at the frame of its due time in the server's clock, in order; one that is
    // late goes out at the cycle's first frame it can.
    void writeOutput(Port& port, jack_nframes_t nframes, jack_nframes_t cycleStart,
                     std::optional<JackCycleClock>& clock) {
        void* buffer = jack_port_get_buffer(port.port, nframes);
        jack_midi_clear_buffer(buffer);
        const size_t emptyMax = jack_midi_max_event_size(buffer);
        if (FMeasuredMax.load(std::memory_order_relaxed) != emptyMax)
            FMeasuredMax.store(emptyMax, std::memory_order_relaxed);

        // A due time a second or more ahead is no reading of the server's clock (see
        // JackEventOffset).
        const jack_nframes_t farAhead = std::max<jack_nframes_t>(FSampleRate, 4 * nframes);
        jack_nframes_t earliest = 0;
        bool wroteAny = false;
        while (jack_ringbuffer_read_space(port.queue) >= sizeof(QueuedHeader)) {
            QueuedHeader header;
            jack_ringbuffer_peek(port.queue, reinterpret_cast<char*>(&header), sizeof header);
            if (!clock) clock = readClock(nframes, cycleStart);
            const std::optional<uint32_t> offset = JackEventOffset(
                JackDueFrame(header.due, *clock), cycleStart, nframes, earliest, farAhead);
            if (!offset) break; // due in a later cycle
            const jack_nframes_t at = std::min<jack_nframes_t>(*offset, nframes - 1);
            jack_midi_data_t* data = jack_midi_event_reserve(buffer, at, header.size);
            if (data == nullptr) {
                if (wroteAny) break; // the buffer is full: the rest waits for the next cycle
                // Does not fit even an empty buffer (it shrank since the send): it never will.
                jack_ringbuffer_read_advance(port.queue, sizeof header + header.size);
                continue;
            }
            jack_ringbuffer_read_advance(port.queue, sizeof header);
            jack_ringbuffer_read(port.queue, reinterpret_cast<char*>(data), header.size);
            earliest = at;
            wroteAny = true;
        }
    }

    // Process thread. This cycle's reading of the server's clock (see JackDueFrame). Where
    // the server gives no cycle times, its mapping is taken as one period from the cycle's
    // frame time.
    JackCycleClock readClock(jack_nframes_t nframes, jack_nframes_t cycleStart) {
        JackCycleClock clock;
        clock.frames = nframes;
        clock.backwardsBefore = FBackwardsReadings;
        clock.nowUs = jack_get_time();
        jack_nframes_t frames = 0;
        jack_time_t startUs = 0, nextUs = 0;
        float periodUs = 0;
        if (jack_get_cycle_times(FHandle, &frames, &startUs, &nextUs, &periodUs) == 0) {
            clock.startFrame = frames;
            clock.startUs = startUs;
            clock.nextUs = nextUs;
        } else {
            clock.startFrame = cycleStart;
            clock.startUs = jack_frames_to_time(FHandle, cycleStart);
            clock.nextUs = clock.startUs + uint64_t(nframes) * 1000000 / std::max(FSampleRate, 1u);
        }
        const bool backwards = int64_t(clock.nextUs - clock.startUs) <= 0;
        FBackwardsReadings = backwards ? FBackwardsReadings + 1 : 0;
        return clock;
    }

    // Process thread. Hands every event of this cycle to the port's listener, stamped with
    // the time of its frame in the server's clock carried over to the steady clock. The
    // clocks' distance is read only in a cycle that has events, so an idle cycle stays cheap.
    void readInput(Port& port, jack_nframes_t nframes, jack_nframes_t cycleStart) {
        InputListener* listener = port.listener.load();
        if (listener == nullptr) return;
        void* buffer = jack_port_get_buffer(port.port, nframes);
        const uint32_t count = jack_midi_get_event_count(buffer);
        if (count == 0) return;
        const jack_time_t serverNow = jack_get_time();
        const int64_t aheadUs = ServerAheadOfSteadyUs();
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0) continue;
            const jack_time_t frameUs = jack_frames_to_time(FHandle, cycleStart + event.time);
            // A frame time a second or more from now is no reading of the clock (right after
            // jack_activate pipewire-jack's may answer anything, see JackEventOffset): such an
            // event is stamped as it arrives instead.
            const bool read = std::llabs(int64_t(frameUs) - int64_t(serverNow)) < kSecondUs;
            listener->received(event.buffer, event.size, read ? SteadyNs(frameUs, aheadUs) : 0);
        }
    }

    // A moment of the server's clock on the steady clock, in nanoseconds; 0 (no stamp) for
    // one that would fall before the steady clock's start.
    static uint64_t SteadyNs(jack_time_t serverUs, int64_t aheadUs) {
        const int64_t steadyUs = int64_t(serverUs) - aheadUs;
        return steadyUs > 0 ? uint64_t(steadyUs) * 1000 : 0;
    }

    jack_client_t* const FHandle;
    const size_t FEstimatedMax;
    const jack_nframes_t FSampleRate;
    std::atomic<bool> FDead{false};
    bool FActive = false; // worker only
    std::atomic<uint64_t> FCycles{0};
    uint32_t FBackwardsReadings = 0; // process thread only (see JackCycleClock)
    std::atomic<PortSet*> FPublished{nullptr};
    std::atomic<size_t> FMeasuredMax{0};

    std::shared_mutex FSendGuard; // shared by frameTime(), exclusive by LoseAllIfAnyLost()
    std::mutex FWatchLock;        // the notification thread's view of FOutputs and the peers

    // Worker only (FOutputs changed under FWatchLock as well).
    std::vector<Port*> FOutputs;
    std::vector<Port*> FInputs;
    unsigned FPortCounter = 0;
};

// A port of ours on a client, removed (on the worker) when the last owner lets go.
class PortLease {
public:
    PortLease(std::shared_ptr<Client> client, Port* port)
        : FClient(std::move(client)), FPort(port) {}
    ~PortLease() {
        JackWorker::Get().Post(
            [client = std::move(FClient), port = FPort] { client->removePort(port); });
    }
    PortLease(const PortLease&) = delete;
    PortLease& operator=(const PortLease&) = delete;

    Client& client() const { return *FClient; }
    Port& port() const { return *FPort; }

private:
    std::shared_ptr<Client> FClient;
    Port* FPort;
};

// The driver's connection to the server, shared by the driver and the devices opened on it,
// so that a device can connect again by itself. Worker only.
class Session {
public:
    // Worker. The live client, connecting (again) when there is none or the server has gone;
    // devices opened on a dead client keep it until they let go.
    std::shared_ptr<Client> connect() {
        if (FClient != nullptr && FClient->dead()) FClient.reset();
        if (FClient == nullptr) FClient = Client::Open();
        return FClient;
    }

    // Worker. Other clients' MIDI ports with the given direction, by full name, in byte
    // order: the same list on every server, whatever order it keeps its ports in.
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
        std::sort(names.begin(), names.end());
        return names;
    }

    // Worker. The MIDI port of that name and direction, or null.
    static jack_port_t* FindPort(Client& client, const std::string& name, unsigned long direction) {
        jack_port_t* port = jack_port_by_name(client.handle(), name.c_str());
        const bool fits = port != nullptr && (jack_port_flags(port) & direction) != 0 &&
                          std::strcmp(jack_port_type(port), JACK_DEFAULT_MIDI_TYPE) == 0;
        return fits ? port : nullptr;
    }

private:
    std::shared_ptr<Client> FClient;
};

// What one attempt to connect an output port gave.
struct Linking {
    MMRESULT result = MMSYSERR_NOERROR;
    // The port, also when the connection failed (to try again with); null when there is none.
    std::shared_ptr<PortLease> lease;
};

// Worker. Connects the output port of the lease to the port named target, or makes a port
// and connects it when there is no lease (then on a live client of the session). The link
// may still be on its way when this returns.
Linking ConnectOutput(Session& session, std::shared_ptr<PortLease> lease,
                      const std::string& target) {
    std::shared_ptr<Client> client;
    if (lease != nullptr) {
        client = std::shared_ptr<Client>(lease, &lease->client());
    } else {
        client = session.connect();
        if (client == nullptr) return {MIDIERR_NOSERVER, nullptr};
    }
    if (client->dead()) return {MIDIERR_SERVERGONE, nullptr};
    jack_port_t* peer = Session::FindPort(*client, target, JackPortIsInput);
    if (peer == nullptr)
        return {lease != nullptr ? MIDIERR_DISCONNECTED : MIDIERR_NODEVICE, std::move(lease)};
    if (lease == nullptr) {
        Port* port = client->addPort(true, nullptr);
        if (port == nullptr) return {MMSYSERR_ERROR, nullptr};
        lease = std::make_shared<PortLease>(client, port);
    }
    Port& port = lease->port();
    client->watch(port, peer);
    const int answer = jack_connect(client->handle(), jack_port_name(port.port), target.c_str());
    // EEXIST: the connection is there already; 0: jackd has made it, PipeWire may still be
    // making it, or may never make it (the caller waits for it to show).
    if (answer == EEXIST || (answer == 0 && jack_port_connected_to(port.port, target.c_str())))
        client->noteLinked(port);
    else if (answer != 0)
        return {MIDIERR_REFUSED, std::move(lease)};
    return {MMSYSERR_NOERROR, std::move(lease)};
}

// Caller's thread. Connects (see ConnectOutput) and waits for the connection to show, all
// within the deadline. The server refuses to connect a port of a client that has not
// activated yet, as a receiver that has just started may not have: a refusal is tried again
// for most of the time given (the last attempt keeps some for itself). Answers the port also
// on failure, when there is one.
Linking LinkOutput(const std::shared_ptr<Session>& session, std::shared_ptr<PortLease> lease,
                   const std::string& target, Clock::time_point deadline) {
    const auto lastRetry = deadline - kJackCallBound / 4;
    // A port this call made for a first open is no connection that was lost: a target that
    // goes while it is retried (PipeWire lists a port a moment after it has gone) is no device.
    const bool reconnecting = lease != nullptr;
    for (;;) {
        std::optional<Linking> linking = AskWorker<Linking>(
            [session, lease, target] { return ConnectOutput(*session, lease, target); }, deadline);
        if (!linking) return {MIDIERR_NOTRESPONDING, std::move(lease)};
        if (!reconnecting && linking->result == MIDIERR_DISCONNECTED)
            linking->result = MIDIERR_NODEVICE;
        if (linking->lease != nullptr) lease = linking->lease;
        const auto retry = Clock::now() + std::chrono::milliseconds(10);
        if (linking->result == MIDIERR_REFUSED && retry < lastRetry) {
            std::this_thread::sleep_until(retry);
            continue;
        }
        if (linking->result != MMSYSERR_NOERROR) return *linking;
        break;
    }
    while (!lease->port().linked.load()) {
        if (lease->client().dead()) return {MIDIERR_SERVERGONE, std::move(lease)};
        if (Clock::now() >= deadline) return {MIDIERR_REFUSED, std::move(lease)};
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {MMSYSERR_NOERROR, std::move(lease)};
}

// An open output: a port of ours connected to the target's port, or, without a target, a
// port of the program's own that others connect to (a virtual output), which is never
// connected again by us: once its server has gone, every send answers MIDIERR_SERVERGONE.
class JackOutput final : public OutputConnection {
public:
    JackOutput(std::shared_ptr<Session> session, std::optional<std::string> target,
               std::shared_ptr<PortLease> lease)
        : FSession(std::move(session)), FTarget(std::move(target)), FLease(std::move(lease)) {}

    // Caller's thread. Drains, then lets the port go: removed on the worker, waited for at
    // most kJackCallBound (and left to the worker beyond it).
    ~JackOutput() override {
        if (FLease == nullptr) return;
        drain();
        JackWorker::Get().Call([lease = std::move(FLease)]() mutable { lease.reset(); },
                               Clock::now() + kJackCallBound);
    }

    MMRESULT send(const uint8_t* bytes, size_t size) override { return sendAt(bytes, size, 0); }

    // Caller's thread. Queues the message for its due time, first connecting again where the
    // last send found the connection gone (see CreateJackDriver).
    MMRESULT sendAt(const uint8_t* bytes, size_t size, uint64_t dueNs) override {
        if (bytes == nullptr || size == 0) return MMSYSERR_INVALPARAM;
        // One writer at a time per queue; the process thread never takes this lock.
        std::lock_guard lock(FSendMutex);
        if (FLease != nullptr && FLease->client().dead()) {
            FLease.reset(); // the dead port and client go; the next send connects anew
            return MIDIERR_SERVERGONE;
        }
        if (!FTarget) {
            // A virtual output has nobody to connect to: a send that finds nothing connected
            // still goes out, and the server drops it.
            if (FLease == nullptr) return MIDIERR_SERVERGONE;
            return enqueue(bytes, size, dueNs);
        }
        if (FLease != nullptr && FLease->port().lost.load() && !FLossReported) {
            FLossReported = true; // once; the sends after it try to connect again
            return MIDIERR_DISCONNECTED;
        }
        if (FLease == nullptr || !FLease->port().linked.load()) {
            if (MMRESULT r = reconnect()) return r;
        }
        return enqueue(bytes, size, dueNs);
    }

    // Caller's thread. The ports connected to ours; -1 once the server has gone.
    int32_t connections() override {
        std::lock_guard lock(FSendMutex);
        if (FLease == nullptr) return -1;
        return FLease->client().connectionsOf(FLease->port());
    }

    // Caller's thread. The rate and period of the server the port is on; MIDIERR_SERVERGONE
    // once it has gone (until a send connects again).
    MMRESULT serverTiming(uint32_t& sampleRate, uint32_t& period) override {
        std::lock_guard lock(FSendMutex);
        if (FLease == nullptr || !FLease->client().timing(sampleRate, period))
            return MIDIERR_SERVERGONE;
        return MMSYSERR_NOERROR;
    }

private:
    // Caller's thread, FSendMutex held. Connects the port again (or a new one on a new client
    // when the server had gone) to the port of the target's name.
    MMRESULT reconnect() {
        Linking linking = LinkOutput(FSession, FLease, *FTarget, Clock::now() + kJackCallBound);
        // An unlinked port is kept: the next send tries again with it. One of a dead client
        // goes at the next send.
        FLease = std::move(linking.lease);
        if (linking.result == MIDIERR_NOSERVER) return MIDIERR_SERVERGONE;
        if (linking.result != MMSYSERR_NOERROR) return linking.result;
        FLossReported = false;
        return MMSYSERR_NOERROR;
    }

    // Caller's thread, FSendMutex held.
    MMRESULT enqueue(const uint8_t* bytes, size_t size, uint64_t dueNs) {
        Client& client = FLease->client();
        Port& port = FLease->port();
        if (size > client.maxMessageSize() || sizeof(QueuedHeader) + size >= kJackOutputQueueBytes)
            return MIDIERR_MSGTOOLONG;
        const std::optional<jack_time_t> due = client.dueTime(dueNs);
        if (!due) return MIDIERR_SERVERGONE;
        const QueuedHeader header{*due, uint32_t(size)};
        const size_t total = sizeof header + size;
        if (jack_ringbuffer_write_space(port.queue) < total) return MIDIERR_NOTREADY;

        // Header and bytes become visible to the reader together, by one advance.
        jack_ringbuffer_data_t parts[2];
        jack_ringbuffer_get_write_vector(port.queue, parts);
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
        jack_ringbuffer_write_advance(port.queue, total);
        if (dueNs != 0)
            FLastDue = std::max(FLastDue, Clock::time_point(std::chrono::nanoseconds(dueNs)));
        return MMSYSERR_NOERROR;
    }

    // Caller's thread. What is still queued goes out before the port goes, so closing a
    // device right after a sweep does not cut off its last messages. Bounded: it waits at
    // most half a second past the last message's due time (one at most 2 s ahead), and gives up
    // sooner when no process cycle runs (a stalled server), so that with the port's removal the
    // whole close stays within about 1.5 s of that time.
    void drain() {
        Client& client = FLease->client();
        const jack_ringbuffer_t* queue = FLease->port().queue;
        const auto period = client.periodLength();
        // A cycle later than this is taken for a stalled server (a loaded machine without
        // realtime scheduling delays cycles by tens of milliseconds).
        const auto patience = std::max<Clock::duration>(8 * period, std::chrono::milliseconds(250));
        const auto closing = Clock::now();
        const auto until =
            std::min(std::max(closing, FLastDue), closing + std::chrono::seconds(2)) +
            std::chrono::milliseconds(500);
        uint64_t cycles = client.cycles();
        auto lastCycle = Clock::now();
        while (!client.dead() && jack_ringbuffer_read_space(queue) > 0) {
            const auto now = Clock::now();
            if (now >= until) return;
            if (client.cycles() != cycles) {
                cycles = client.cycles();
                lastCycle = now;
            } else if (now - lastCycle > patience && now > FLastDue) {
                return; // no cycle runs: nothing more will go out
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The cycle that took the last message out hands it on as it ends.
        if (!client.dead())
            std::this_thread::sleep_for(std::min<Clock::duration>(2 * period, patience));
    }

    const std::shared_ptr<Session> FSession;
    // The full name of the port this device sends to; none for a virtual output.
    const std::optional<std::string> FTarget;
    std::shared_ptr<PortLease> FLease; // null once the server has gone, until connected again
    bool FLossReported = false;        // the loss of the connection has been answered once
    Clock::time_point FLastDue;        // the latest due time given to a send
    std::mutex FSendMutex;
};

class JackInput final : public InputConnection {
public:
    explicit JackInput(std::shared_ptr<PortLease> lease) : FLease(std::move(lease)) {}
    // Caller's thread. The listener is let go at once (no cycle calls it after this returns,
    // whatever the server does); the port is removed on the worker, waited for at most
    // kJackCallBound.
    ~JackInput() override {
        FLease->port().listener = nullptr;
        FLease->client().waitForQuietCycle();
        JackWorker::Get().Call([lease = std::move(FLease)]() mutable { lease.reset(); },
                               Clock::now() + kJackCallBound);
    }

private:
    std::shared_ptr<PortLease> FLease;
};

class JackDriver final : public Driver {
public:
    // Caller's thread (at exit: the driver table's destruction). Lets the client go and waits,
    // at most kJackCallBound, for the worker to close it.
    ~JackDriver() override {
        FSession.reset();
        JackWorker::Get().Call([] {}, Clock::now() + kJackCallBound);
    }

    std::string name() const override { return "JACK"; }

    std::vector<std::string> outputDevices() override {
        std::vector<std::string> names = list(JackPortIsInput);
        std::lock_guard lock(FNamesLock);
        FOutputs = names;
        return names;
    }

    std::vector<std::string> inputDevices() override {
        std::vector<std::string> names = list(JackPortIsOutput);
        std::lock_guard lock(FNamesLock);
        FInputs = names;
        return names;
    }

    MMRESULT openOutput(size_t index, std::unique_ptr<OutputConnection>& connection) override {
        const std::optional<std::string> target = nameAt(FOutputs, index);
        const auto deadline = Clock::now() + kJackCallBound;
        // Connecting comes first: no server is "no server", whatever the index.
        const std::optional<MMRESULT> reached = AskWorker<MMRESULT>(
            [session = FSession, target]() -> MMRESULT {
                if (session->connect() == nullptr) return MIDIERR_NOSERVER;
                return target ? MMSYSERR_NOERROR : MMSYSERR_BADDEVICEID;
            },
            deadline);
        if (!reached) return MIDIERR_NOTRESPONDING;
        if (*reached != MMSYSERR_NOERROR) return *reached;
        Linking linking = LinkOutput(FSession, nullptr, *target, deadline);
        if (linking.result != MMSYSERR_NOERROR) return linking.result;
        connection = std::make_unique<JackOutput>(FSession, *target, std::move(linking.lease));
        return MMSYSERR_NOERROR;
    }

    // Caller's thread. Registers an output port of that name on the driver's client,
    // connected to nothing, all within kJackCallBound.
    MMRESULT openVirtualOutput(const std::string& name,
                               std::unique_ptr<OutputConnection>& connection,
                               std::string& fullName) override {
        struct Offer {
            MMRESULT result = MMSYSERR_NOERROR;
            std::shared_ptr<PortLease> lease;
            std::string fullName;
        };
        const std::optional<Offer> offer = AskWorker<Offer>(
            [session = FSession, name]() -> Offer {
                std::shared_ptr<Client> client = session->connect();
                if (client == nullptr) return {MIDIERR_NOSERVER, nullptr, {}};
                if (client->dead()) return {MIDIERR_SERVERGONE, nullptr, {}};
                const std::string full =
                    std::string(jack_get_client_name(client->handle())) + ":" + name;
                // jack_port_name_size() counts the NUL.
                if (full.size() >= size_t(jack_port_name_size()))
                    return {MIDIERR_BADPORTNAME, nullptr, {}};
                if (jack_port_by_name(client->handle(), full.c_str()) != nullptr)
                    return {MIDIERR_PORTNAMETAKEN, nullptr, {}};
                Port* port = client->addPort(true, nullptr, name);
                if (port == nullptr) return {MIDIERR_BADPORTNAME, nullptr, {}};
                // jackd and pipewire-jack cut a long name short without a word (at different
                // lengths): a port under another name than the one asked for is no offer.
                if (full != jack_port_name(port->port)) {
                    client->removePort(port);
                    return {MIDIERR_BADPORTNAME, nullptr, {}};
                }
                auto lease = std::make_shared<PortLease>(client, port);
                return {MMSYSERR_NOERROR, lease, full};
            },
            Clock::now() + kJackCallBound);
        if (!offer) return MIDIERR_NOTRESPONDING;
        if (offer->result != MMSYSERR_NOERROR) return offer->result;
        fullName = offer->fullName;
        connection = std::make_unique<JackOutput>(FSession, std::nullopt, offer->lease);
        return MMSYSERR_NOERROR;
    }

    MMRESULT openInput(size_t index, InputListener& listener,
                       std::unique_ptr<InputConnection>& connection) override {
        const std::optional<std::string> source = nameAt(FInputs, index);
        const std::optional<Linking> linking = AskWorker<Linking>(
            [session = FSession, source]() -> Linking {
                std::shared_ptr<Client> client = session->connect();
                if (client == nullptr) return {MIDIERR_NOSERVER, nullptr};
                if (!source) return {MMSYSERR_BADDEVICEID, nullptr};
                if (Session::FindPort(*client, *source, JackPortIsOutput) == nullptr)
                    return {MIDIERR_NODEVICE, nullptr};
                // No listener yet: only a caller that still waits for this attaches its own.
                Port* port = client->addPort(false, nullptr);
                if (port == nullptr) return {MMSYSERR_ERROR, nullptr};
                auto lease = std::make_shared<PortLease>(client, port);
                const int answer =
                    jack_connect(client->handle(), source->c_str(), jack_port_name(port->port));
                if (answer != 0 && answer != EEXIST) return {MIDIERR_NODEVICE, nullptr};
                return {MMSYSERR_NOERROR, std::move(lease)};
            },
            Clock::now() + kJackCallBound);
        if (!linking) return MIDIERR_NOTRESPONDING;
        if (linking->result != MMSYSERR_NOERROR) return linking->result;
        // jackd has made the connection when jack_connect returns; PipeWire may still be making
        // it, and what the source sends before it shows would be lost. So the open waits for it
        // to show, within the same bound as an output's.
        const auto deadline = Clock::now() + kJackCallBound;
        jack_port_t* const ours = linking->lease->port().port;
        for (;;) {
            const std::optional<bool> linked = AskWorker<bool>(
                [lease = linking->lease, ours, name = *source] {
                    return !lease->client().dead() &&
                           jack_port_connected_to(ours, name.c_str()) != 0;
                },
                deadline);
            if (!linked) return MIDIERR_NOTRESPONDING;
            if (*linked) break;
            if (linking->lease->client().dead()) return MIDIERR_SERVERGONE;
            if (Clock::now() >= deadline) return MIDIERR_REFUSED;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        linking->lease->port().listener = &listener;
        connection = std::make_unique<JackInput>(linking->lease);
        return MMSYSERR_NOERROR;
    }

private:
    // Caller's thread. The port names of one direction, empty when the server cannot be
    // reached or does not answer in time.
    std::vector<std::string> list(unsigned long direction) {
        return AskWorker<std::vector<std::string>>(
                   [session = FSession, direction] { return session->listPorts(direction); },
                   Clock::now() + kJackCallBound)
            .value_or(std::vector<std::string>{});
    }

    std::optional<std::string> nameAt(const std::vector<std::string>& names, size_t index) {
        std::lock_guard lock(FNamesLock);
        if (index >= names.size()) return std::nullopt;
        return names[index];
    }

    std::shared_ptr<Session> FSession = std::make_shared<Session>();
    std::mutex FNamesLock;
    std::vector<std::string> FOutputs; // names captured by the last outputDevices()
    std::vector<std::string> FInputs;  // names captured by the last inputDevices()
};

} // namespace

std::shared_ptr<Driver> CreateJackDriver() {
    return std::make_shared<JackDriver>();
}

} // namespace mm
