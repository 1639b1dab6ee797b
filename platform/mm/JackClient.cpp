#include "mm/JackClient.h"

#include "base/SteadyNs.h"
#include "mm/JackDriver.h"
#include "mm/JackWorker.h"

#include <jack/midiport.h>
#include <jack/session.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

namespace mm::jack {

namespace {

constexpr int64_t kSecondUs = 1000000;

// libjack reports an unreachable server through these; the program stays quiet instead.
void Silent(const char*) {}

// Bytes a JACK MIDI buffer spends besides the event data: its own header and one event
// record (as jack2 lays it out). Used only until a process cycle has measured the real figure.
constexpr size_t kMidiBufferOverhead = 48;

// Set by any client's shutdown callback: libjack then frees all of the process's clients at
// its next jack_client_open (see Client).
std::atomic<bool> AnyClientLost{false};

} // namespace

std::string VelorinClientName(unsigned n) {
    if (n == 0) return kJackClientName;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%02u", n);
    return kJackClientName + std::string(suffix);
}

bool IsVelorinClientName(const std::string& name) {
    const std::string base = kJackClientName;
    if (name == base) return true;
    if (name.size() <= base.size() + 1 || name.compare(0, base.size(), base) != 0 ||
        name[base.size()] != '-')
        return false;
    return std::all_of(name.begin() + std::ptrdiff_t(base.size()) + 1, name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

std::shared_ptr<Client> Client::Open() {
    LoseAllIfAnyLost();
    jack_set_error_function(Silent);
    jack_set_info_function(Silent);
    jack_client_t* handle = OpenUniquelyNamed();
    if (handle == nullptr) return nullptr;
    std::shared_ptr<Client> client(new Client(handle),
                                   [](Client* c) { JackWorker::Get().Post([c] { Release(c); }); });
    jack_set_process_callback(handle, &Client::Process, client.get());
    jack_on_shutdown(handle, &Client::Shutdown, client.get());
    jack_set_port_connect_callback(handle, &Client::PortConnect, client.get());
    jack_set_port_registration_callback(handle, &Client::PortRegistration, client.get());
    jack_set_xrun_callback(handle, &Client::Xrun, client.get());
    // Activated with its first port, not to list ports: an idle client that is not active
    // is not woken for every cycle.
    return client;
}

void Client::Release(Client* client) {
    std::erase(Registry(), client);
    if (client->dead()) {
        Lost().push_back(client);
        return;
    }
    jack_client_close(client->FHandle);
    delete client;
}

std::optional<jack_time_t> Client::dueTime(uint64_t dueNs) {
    std::shared_lock lock(FSendGuard);
    if (dead()) return std::nullopt;
    const jack_time_t now = jack_get_time();
    if (dueNs == 0) return now + jack_time_t(periodLocked().count());
    return jack_time_t(int64_t(dueNs / 1000) + ServerAheadOfSteadyUs());
}

bool Client::timing(uint32_t& sampleRate, uint32_t& period) {
    std::shared_lock lock(FSendGuard);
    if (dead()) return false;
    sampleRate = jack_get_sample_rate(FHandle);
    period = jack_get_buffer_size(FHandle);
    return true;
}

int32_t Client::connectionsOf(const Port& port) {
    std::shared_lock lock(FSendGuard);
    if (dead()) return -1;
    return jack_port_connected(port.port);
}

std::chrono::microseconds Client::periodLength() {
    std::shared_lock lock(FSendGuard);
    if (dead()) return std::chrono::microseconds(0);
    return periodLocked();
}

size_t Client::maxMessageSize() const {
    size_t measured = FMeasuredMax.load(std::memory_order_relaxed);
    return std::min(measured != 0 ? measured : FEstimatedMax, FLibraryMax);
}

size_t Client::LibraryLargestEvent() {
    // PipeWire's libjack reserves events as large as its MIDI buffer's free space, but its own
    // copy of an event of more than about 32,732 bytes into the graph overruns (a SEGV on its
    // data thread, seen with 0.3.65). Its version string names it; jackd's does not.
    constexpr size_t kPipeWireLargestEvent = 32720; // what jackd's buffer of that size takes
    const char* version = jack_get_version_string();
    if (version != nullptr && std::strstr(version, "PipeWire") != nullptr)
        return kPipeWireLargestEvent;
    return std::numeric_limits<size_t>::max();
}

Port* Client::addPort(bool output, InputListener* listener, const std::string& given) {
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
        ++FInputCount;
    }
    publish();
    if (!FActive) {
        // The watch over the cycles starts with the activation, which the first cycle follows.
        FLastCycleNs = uint64_t(SteadyNowNs());
        FFirstCycle = true;
        if (jack_activate(FHandle) != 0) {
            removePort(port);
            return nullptr;
        }
        FActive = true;
    }
    return port;
}

void Client::removePort(Port* port) {
    {
        std::lock_guard watch(FWatchLock);
        std::erase(FOutputs, port);
    }
    if (std::erase(FInputs, port) != 0 && !port->spare) --FInputCount;
    if (!publish()) return; // a cycle is stuck inside it: leaking it is the safe choice
    if (!dead()) jack_port_unregister(FHandle, port->port);
    if (port->queue != nullptr) jack_ringbuffer_free(port->queue);
    delete port;
    // With no port left nothing needs the cycles: the client stops being woken for them.
    if (FActive && FOutputs.empty() && FInputs.empty() && !dead()) {
        jack_deactivate(FHandle);
        FActive = false;
        FLastCycleNs = 0;
        // No cycle comes to end a stall that is open: it ends here.
        if (const uint64_t open = FStallOpenNs.load(); open != 0) {
            const uint64_t now = uint64_t(SteadyNowNs());
            recordHostEvent(HostEventKind::Stall, open, now > open ? now - open : 0);
            FStallOpenNs.store(0, std::memory_order_release);
        }
    }
}

std::vector<HostEvent> Client::hostEventsSince(uint64_t sinceNs) const {
    // Read before the recorded events: the process thread records a stall before it clears this.
    const uint64_t open = FStallOpenNs.load(std::memory_order_acquire);
    std::vector<HostEvent> events;
    const size_t count = std::min(FHostCount.load(), kHostEventCapacity);
    for (size_t i = 0; i < count; ++i) {
        if (!FHostSlots[i].ready.load(std::memory_order_acquire)) continue;
        const HostEvent& e = FHostSlots[i].event;
        if (e.startNs + e.lengthNs >= sinceNs) events.push_back(e);
    }
    const uint64_t now = uint64_t(SteadyNowNs());
    if (open != 0) {
        // A stall whose cycles run again but whose clock is not back in step, as far as it
        // has gone (a gap meanwhile within it); unless it has been recorded since.
        const bool recorded = std::any_of(events.begin(), events.end(), [open](const HostEvent& e) {
            return e.kind == HostEventKind::Stall && e.startNs == open;
        });
        if (!recorded && now > open) events.push_back({HostEventKind::Stall, open, now - open, 0});
    } else {
        // A gap that is still open: the server has not run a cycle of ours since.
        const uint64_t last = FLastCycleNs.load();
        if (!dead() && last != 0 && now > last && now - last >= stallAfterNs(FLastFrames.load()))
            events.push_back({HostEventKind::Stall, last, now - last, 0});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const HostEvent& a, const HostEvent& b) { return a.startNs < b.startNs; });
    return events;
}

bool Client::stalledFor(std::chrono::nanoseconds length) const {
    const uint64_t last = FLastCycleNs.load();
    if (last == 0 || dead()) return false;
    const uint64_t now = uint64_t(SteadyNowNs());
    return now > last && now - last >= uint64_t(length.count());
}

void Client::recordHostEvent(HostEventKind kind, uint64_t startNs, uint64_t lengthNs,
                             uint64_t count) {
    const size_t slot = FHostCount.fetch_add(1);
    if (slot >= kHostEventCapacity) return;
    FHostSlots[slot].event = {kind, startNs, lengthNs, count};
    FHostSlots[slot].ready.store(true, std::memory_order_release);
}

uint64_t Client::stallAfterNs(jack_nframes_t nframes) const {
    // Before the first cycle the period is not known here (and libjack is not asked from
    // any thread): the floor stands for it.
    const uint64_t periodNs = FSampleRate != 0 ? uint64_t(nframes) * 1000000000 / FSampleRate : 0;
    return JackStallAfterNs(periodNs);
}

void Client::noteCycle(jack_nframes_t nframes) {
    const uint64_t now = uint64_t(SteadyNowNs());
    const uint64_t last = FLastCycleNs.exchange(now);
    FLastFrames.store(nframes, std::memory_order_relaxed);
    if (FFirstCycle.exchange(false)) return;
    // Another thread may end an open stall (the last port's close): its mark is read afresh.
    FStallWatch.openNs = FStallOpenNs.load(std::memory_order_relaxed);
    const uint64_t periodNs = FSampleRate != 0 ? uint64_t(nframes) * 1000000000 / FSampleRate : 0;
    // The server's clock is read only while a stall is open.
    const auto clockInStep = [&]() -> std::optional<bool> {
        jack_nframes_t frames = 0;
        jack_time_t startUs = 0, nextUs = 0;
        float periodUs = 0;
        if (jack_get_cycle_times(FHandle, &frames, &startUs, &nextUs, &periodUs) != 0)
            return std::nullopt;
        return JackClockInStep(startUs, jack_get_time(), periodNs);
    };
    const std::optional<uint64_t> ended =
        JackStallCycle(FStallWatch, last, now, periodNs, clockInStep);
    // Recorded before the open mark goes, so that a reader finds the one or the other.
    if (ended) recordHostEvent(HostEventKind::Stall, *ended, now - *ended);
    FStallOpenNs.store(FStallWatch.openNs, std::memory_order_release);
}

void Client::noteSkipped(jack_nframes_t cycleStart, jack_nframes_t nframes) {
    const bool first = !FHaveCycleStart;
    const jack_nframes_t lastStart = FLastCycleStart, lastFrames = FLastCycleFrames;
    FHaveCycleStart = true;
    FLastCycleStart = cycleStart;
    FLastCycleFrames = nframes;
    if (first || FSampleRate == 0) return;
    // The server ran cycles without us, and lost what they carried: an xrun of that length,
    // where it happened (jackd tells its own xrun callback later, sometimes far later).
    const uint32_t skipped = JackFramesSkipped(lastStart, cycleStart, lastFrames);
    if (skipped == 0) return;
    const uint64_t skippedNs = uint64_t(skipped) * 1000000000 / FSampleRate;
    const uint64_t now = FLastCycleNs.load(std::memory_order_relaxed);
    recordHostEvent(HostEventKind::Xrun, now > skippedNs ? now - skippedNs : 0, skippedNs);
}

int Client::Xrun(void* arg) {
    static_cast<Client*>(arg)->recordHostEvent(HostEventKind::Xrun, uint64_t(SteadyNowNs()), 0);
    return 0;
}

void Client::watch(Port& port, jack_port_t* peer) {
    std::lock_guard watch(FWatchLock);
    port.peer = peer;
    port.linked = false;
    port.lost = false;
}

void Client::noteLinked(Port& port) {
    std::lock_guard watch(FWatchLock);
    port.linked = true;
    port.lost = false;
}

void Client::setSpare(Port& port, bool spare) {
    if (port.spare == spare) return;
    port.spare = spare;
    if (port.queue == nullptr) FInputCount += spare ? -1 : 1;
}

bool Client::waitForQuietCycle() const {
    const uint64_t seen = FCycles.load();
    if (seen % 2 == 0) return true;
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (FCycles.load() == seen) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

Client::Client(jack_client_t* handle)
    : FHandle(handle), FEstimatedMax(EstimateMaxMessageSize(handle)),
      FLibraryMax(LibraryLargestEvent()), FSampleRate(jack_get_sample_rate(handle)) {
    Registry().push_back(this);
}

int64_t Client::ServerAheadOfSteadyUs() {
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

int64_t Client::SteadyNowNs() {
    return ::SteadyNowNs();
}

std::chrono::microseconds Client::periodLocked() const {
    if (FSampleRate == 0) return std::chrono::microseconds(0);
    return std::chrono::microseconds(uint64_t(jack_get_buffer_size(FHandle)) * 1000000 /
                                     FSampleRate);
}

size_t Client::EstimateMaxMessageSize(jack_client_t* handle) {
    const size_t bufferSize = jack_port_type_get_buffer_size(handle, JACK_DEFAULT_MIDI_TYPE);
    return bufferSize > kMidiBufferOverhead ? bufferSize - kMidiBufferOverhead : 0;
}

jack_client_t* Client::OpenUniquelyNamed() {
    // jackd's own numbering goes as far.
    constexpr unsigned kLastNumber = 99;
    for (unsigned n = 0;; ++n) {
        jack_status_t status{};
        jack_client_t* handle =
            jack_client_open(VelorinClientName(n).c_str(), JackNoStartServer, &status);
        if (handle == nullptr || n == kLastNumber || !NameTakenBefore(handle)) return handle;
        jack_client_close(handle);
    }
}

bool Client::NameTakenBefore(jack_client_t* handle) {
    char* own = jack_client_get_uuid(handle);
    char* first = jack_get_uuid_for_client_name(handle, jack_get_client_name(handle));
    const bool taken = own != nullptr && first != nullptr && std::strcmp(own, first) != 0;
    jack_free(own);
    jack_free(first);
    return taken;
}

std::vector<Client*>& Client::Registry() {
    static auto* clients = new std::vector<Client*>;
    return *clients;
}

std::vector<Client*>& Client::Lost() {
    static auto* clients = new std::vector<Client*>;
    return *clients;
}

void Client::LoseAllIfAnyLost() {
    if (!AnyClientLost.exchange(false)) return;
    for (Client* client : Registry()) {
        client->FDead.store(true, std::memory_order_release);
        std::unique_lock wait(client->FSendGuard);
    }
}

bool Client::publish() {
    PortSet* previous = FPublished.exchange(new PortSet{FOutputs, FInputs});
    if (!waitForQuietCycle()) return false;
    delete previous;
    return true;
}

int Client::Process(jack_nframes_t nframes, void* arg) {
    auto* self = static_cast<Client*>(arg);
    self->FCycles.fetch_add(1); // odd: a cycle is running
    self->noteCycle(nframes);
    const jack_nframes_t cycleStart = jack_last_frame_time(self->FHandle);
    self->noteSkipped(cycleStart, nframes);
    if (const PortSet* ports = self->FPublished.load()) {
        std::optional<JackCycleClock> clock; // read once, and only in a cycle with messages
        uint64_t lost = 0;
        for (Port* port : ports->outputs)
            lost += self->writeOutput(*port, nframes, cycleStart, clock);
        for (Port* port : ports->inputs)
            lost += self->readInput(*port, nframes, cycleStart);
        // One host event for the cycle's losses, at the cycle's start.
        if (lost != 0) self->noteLost(self->FLastCycleNs.load(std::memory_order_relaxed), lost);
    }
    self->FCycles.fetch_add(1);
    return 0;
}

void Client::Shutdown(void* arg) {
    auto* self = static_cast<Client*>(arg);
    self->FDiedAt = std::chrono::steady_clock::now().time_since_epoch().count();
    self->FDead.store(true, std::memory_order_release);
    AnyClientLost = true;
}

void Client::NoteLost(Port& port) {
    port.lostAt = std::chrono::steady_clock::now().time_since_epoch().count();
    port.lost = true;
}

void Client::PortConnect(jack_port_id_t a, jack_port_id_t b, int connect, void* arg) {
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
            NoteLost(*port);
        }
    }
}

void Client::PortRegistration(jack_port_id_t id, int registered, void* arg) {
    if (registered != 0) return;
    auto* self = static_cast<Client*>(arg);
    jack_port_t* gone = jack_port_by_id(self->FHandle, id);
    if (gone == nullptr) return;
    std::lock_guard watch(self->FWatchLock);
    for (Port* port : self->FOutputs)
        if (port->peer == gone && port->linked.exchange(false)) NoteLost(*port);
}

uint64_t Client::writeOutput(Port& port, jack_nframes_t nframes, jack_nframes_t cycleStart,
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
    uint64_t discarded = 0;
    while (jack_ringbuffer_read_space(port.queue) >= sizeof(QueuedHeader)) {
        QueuedHeader header;
        jack_ringbuffer_peek(port.queue, reinterpret_cast<char*>(&header), sizeof header);
        if (!clock) clock = readClock(nframes, cycleStart);
        const std::optional<uint32_t> offset = JackEventOffset(
            JackDueFrame(header.due, *clock), cycleStart, nframes, earliest, farAhead);
        if (!offset) break; // due in a later cycle
        const jack_nframes_t at = std::min<jack_nframes_t>(*offset, nframes - 1);
        // Room is looked at first: the server counts a reserve refused for want of room as a
        // lost event of the buffer (and so does every port that hears it), though a message
        // that waits for the next cycle is not lost.
        const bool fits = jack_midi_max_event_size(buffer) >= header.size;
        jack_midi_data_t* data = fits ? jack_midi_event_reserve(buffer, at, header.size) : nullptr;
        if (data == nullptr) {
            if (wroteAny) break; // the buffer is full: the rest waits for the next cycle
            // Does not fit even an empty buffer (it shrank since the send): it never will.
            jack_ringbuffer_read_advance(port.queue, sizeof header + header.size);
            ++discarded;
            continue;
        }
        jack_ringbuffer_read_advance(port.queue, sizeof header);
        jack_ringbuffer_read(port.queue, reinterpret_cast<char*>(data), header.size);
        earliest = at;
        wroteAny = true;
    }
    return std::max<uint64_t>(discarded, jack_midi_get_lost_event_count(buffer));
}

JackCycleClock Client::readClock(jack_nframes_t nframes, jack_nframes_t cycleStart) {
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

uint64_t Client::readInput(Port& port, jack_nframes_t nframes, jack_nframes_t cycleStart) {
    InputListener* listener = port.listener.load();
    if (listener == nullptr) return 0;
    void* buffer = jack_port_get_buffer(port.port, nframes);
    const uint32_t count = jack_midi_get_event_count(buffer);
    // Read in a cycle without events too: every event of the cycle may have been lost.
    const uint64_t lost = jack_midi_get_lost_event_count(buffer);
    if (count == 0) return lost;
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
    listener->flush(); // one hand-over for the cycle's events
    return lost;
}

uint64_t Client::SteadyNs(jack_time_t serverUs, int64_t aheadUs) {
    const int64_t steadyUs = int64_t(serverUs) - aheadUs;
    return steadyUs > 0 ? uint64_t(steadyUs) * 1000 : 0;
}

PortLease::~PortLease() {
    JackWorker::Get().Post(
        [client = std::move(FClient), port = FPort] { client->removePort(port); });
}

} // namespace mm::jack
