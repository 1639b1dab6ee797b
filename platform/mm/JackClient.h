// The JACK driver's connection to one server: its client, the ports it serves in the process
// cycle (output queues, input listeners) and what the server reports about their connections.
#pragma once

#include "mm/JackPlacement.h"
#include "mm/MidiDriver.h"

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace mm::jack {

// The name every Velorin process asks its client for first; the second one on a server is
// "velorin-01", and so on (see Client::Open).
constexpr const char* kJackClientName = "velorin";

// The name of the n-th Velorin client on a server, as jackd makes a taken name unique:
// "velorin" for 0, then "velorin-01", "velorin-02", ...
std::string VelorinClientName(unsigned n);

// Whether a client of that name is a Velorin's: "velorin", or "velorin-" and digits.
bool IsVelorinClientName(const std::string& name);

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
    // When it went, on the steady clock's count (set before lost, read after it).
    std::atomic<std::chrono::steady_clock::rep> lostAt{0};
    bool spare = false; // kept by the session for the next device (worker only)
};

// The ports the process callback serves, never changed once published.
struct PortSet {
    std::vector<Port*> outputs;
    std::vector<Port*> inputs;
};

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
    // Worker. Connects, or answers null when no server is reachable. The client's name is
    // one no other client of the server has, so that every port name of ours is unique:
    // jackd makes a taken name unique itself; PipeWire lets clients share a name, so a
    // client that finds its name taken goes and the next VelorinClientName is tried. The
    // client is activated with its first port (addPort).
    static std::shared_ptr<Client> Open();

    // Worker, once the last reference has gone (every port has been removed by its
    // connection, each holding a reference). A live client is closed, which ends libjack's
    // threads for it, and freed. A lost one is left alive, where nothing frees it: libjack's
    // notification and process threads may still call back into it until the process's next
    // jack_client_open frees the lost client itself.
    static void Release(Client* client);

    ~Client() { delete FPublished.load(); }

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    jack_client_t* handle() const { return FHandle; }
    bool dead() const { return FDead.load(std::memory_order_acquire); }
    // When the server shut the client down, on the steady clock's count (set before dead).
    std::chrono::steady_clock::rep diedAt() const { return FDiedAt.load(); }
    // Any thread. Process cycles begun so far, twice (odd while one runs).
    uint64_t cycles() const { return FCycles.load(); }

    // Any thread. The moment in the server's microsecond clock that a message is due at:
    // dueNs on the steady clock (CLOCK_MONOTONIC), carried over by the two clocks' distance
    // now; for 0 (as soon as it can) one period from now, so that messages sent apart within
    // a period still go out apart. Nothing once the client is lost. The shared lock keeps
    // LoseAllIfAnyLost() from letting libjack free the client meanwhile.
    std::optional<jack_time_t> dueTime(uint64_t dueNs);

    // Any thread. The server's sample rate and frames per cycle; false once the client is
    // lost. Both are libjack's local copies: nothing waits for the server.
    bool timing(uint32_t& sampleRate, uint32_t& period);

    // Any thread. How many ports are connected to the port of ours; -1 once the client is
    // lost. jack_port_connected reads the graph in shared memory: it does not wait for the
    // server.
    int32_t connectionsOf(const Port& port);

    // Any thread. How long one process cycle lasts; zero once the client is lost.
    std::chrono::microseconds periodLength();

    // The largest message one process cycle can carry on an output port.
    size_t maxMessageSize() const;

    // Any thread. The host events seen since sinceNs (steady-clock nanoseconds) that end
    // after it, in order of start: the server's xruns, events lost (noteLost, and those a
    // process cycle found lost: one event a cycle with its count), and stalls, gaps between two
    // process cycles longer than JackStallAfter of the period, each lasting until the server's
    // clock is back in step with the real time (JackClockInStep); a stall still open now (no cycle
    // since, or a clock still behind) that is already that long counts too, as far as it
    // goes. Never waits.
    std::vector<HostEvent> hostEventsSince(uint64_t sinceNs) const;

    // Any thread, lock-free. Events lost at atNs (steady-clock nanoseconds): a host event of
    // its own, which hostEventsSince tells with the xruns and stalls.
    void noteLost(uint64_t atNs, uint64_t count) {
        if (count != 0) recordHostEvent(HostEventKind::Lost, atNs, 0, count);
    }

    // Any thread. Whether the client is active and no process cycle has begun for `length`
    // (a server stopped or frozen): nothing queued goes out and nothing arrives meanwhile.
    bool stalledFor(std::chrono::nanoseconds length) const;

    // Any thread. Whether a port for input is open on the client now (a spare one is not).
    bool hasInputs() const { return FInputCount.load() != 0; }

    // Worker. Marks the port as kept for the next device (spare) or in use again.
    void setSpare(Port& port, bool spare);

    // Worker. Registers a port of ours and starts serving it; null on failure. Without a
    // name the port is named by its direction and a counter ("out_1", "in_2").
    Port* addPort(bool output, InputListener* listener, const std::string& given = {});

    // Worker. Stops serving the port, then frees it: once this returns, the process thread
    // no longer touches it.
    void removePort(Port* port);

    // Worker. From now on the notification thread notes in the port's flags whether it is
    // connected to peer. Before jack_connect, so that no report of that connection is missed.
    void watch(Port& port, jack_port_t* peer);

    // Worker. The connection of our port to its peer exists now (checked by the caller).
    void noteLinked(Port& port);

    // Any thread. Waits (polling) until no process cycle runs that began before the call.
    bool waitForQuietCycle() const;

private:
    explicit Client(jack_client_t* handle);

    // Any thread. How far the server's microsecond clock is ahead of the steady clock
    // (CLOCK_MONOTONIC): libjack's clock may run on another clock of the system
    // (CLOCK_MONOTONIC_RAW, hundreds of milliseconds away), so the distance is read anew each
    // time rather than assumed. The server's clock is read between two readings of the steady
    // clock: a thread taken off the CPU in between would otherwise move every due time it
    // carries over by as long as it was off (the window's thread, on a busy machine, by
    // milliseconds: messages went out that much early). The narrowest of a few tries is kept.
    static int64_t ServerAheadOfSteadyUs();
    static int64_t SteadyNowNs();
    // A bracket this narrow is as good as the microsecond clock can tell.
    static constexpr int64_t kClockBracketNs = 20000;

    // FSendGuard held, the client not lost.
    std::chrono::microseconds periodLocked() const;

    static size_t EstimateMaxMessageSize(jack_client_t* handle);
    // The largest event the JACK library in use copies into the graph without fault.
    static size_t LibraryLargestEvent();

    // Worker. Opens a client under the first VelorinClientName that no other client of the
    // server has; null when no server is reachable.
    static jack_client_t* OpenUniquelyNamed();

    // Worker. Whether another client of the server, one opened before it, has the client's
    // name (PipeWire's lookup of a name answers the first client that has it).
    static bool NameTakenBefore(jack_client_t* handle);

    // Our clients that exist. Worker only; never destroyed, like the worker.
    static std::vector<Client*>& Registry();

    // Lost clients let go of (see Release). Worker only; never destroyed.
    static std::vector<Client*>& Lost();

    // Worker, before a jack_client_open. If one of our clients has lost its server, that open
    // will make libjack delete all of them: mark each lost and wait for any send still using
    // it.
    static void LoseAllIfAnyLost();

    // Worker. Makes the current port lists the process thread's and frees the previous set
    // once no cycle can be reading it. False if a cycle did not end.
    bool publish();

    // JACK's process thread, once per period.
    static int Process(jack_nframes_t nframes, void* arg);

    // JACK's thread, when the server shuts down or drops us.
    static void Shutdown(void* arg);

    // JACK's notification thread, after the server missed a cycle (of any client's).
    static int Xrun(void* arg);

    // Any thread, lock-free (the process thread calls it). Keeps one host event; beyond
    // kHostEventCapacity of them, further ones are counted only.
    void recordHostEvent(HostEventKind kind, uint64_t startNs, uint64_t lengthNs,
                         uint64_t count = 0);

    // Process thread, at the start of each cycle: a gap since the last one that is long
    // enough begins a stall, which ends once the server's clock is in step again.
    void noteCycle(jack_nframes_t nframes);
    // Process thread, each cycle: frames the server ran without this client since its last
    // cycle (JackFramesSkipped) are recorded as an xrun of their length.
    void noteSkipped(jack_nframes_t cycleStart, jack_nframes_t nframes);

    // A gap between cycles this long or longer is a stall, for this many frames a cycle.
    uint64_t stallAfterNs(jack_nframes_t nframes) const;

    // JACK's notification thread, for every connection made (connect != 0) or broken between
    // two ports of the server.
    static void PortConnect(jack_port_id_t a, jack_port_id_t b, int connect, void* arg);

    // JACK's notification thread, FWatchLock held. The port's connection to its peer is gone,
    // as of now.
    static void NoteLost(Port& port);

    // JACK's notification thread, for every port registered or unregistered on the server.
    // A peer that goes takes its connection with it, whether or not its end was reported.
    static void PortRegistration(jack_port_id_t id, int registered, void* arg);

    // Process thread. Moves the queued messages that are due in this cycle into the port's
    // buffer, each at the frame of its due time in the server's clock, in order; one that is
    // late goes out at the cycle's first frame it can. Answers the messages lost in the cycle:
    // those no cycle can carry, or the server's count of the buffer's lost events if higher.
    uint64_t writeOutput(Port& port, jack_nframes_t nframes, jack_nframes_t cycleStart,
                         std::optional<JackCycleClock>& clock);

    // Process thread. This cycle's reading of the server's clock (see JackDueFrame). Where
    // the server gives no cycle times, its mapping is taken as one period from the cycle's
    // frame time.
    JackCycleClock readClock(jack_nframes_t nframes, jack_nframes_t cycleStart);

    // Process thread. Hands every event of this cycle to the port's listener, stamped with
    // the time of its frame in the server's clock carried over to the steady clock, then
    // flushes the listener once for all of them. The clocks' distance is read only in a cycle
    // that has events, so an idle cycle stays cheap. Answers the server's count of events
    // lost on their way into the port's buffer this cycle (those its senders' buffers had no
    // room for, and those the mix of several senders had none for).
    uint64_t readInput(Port& port, jack_nframes_t nframes, jack_nframes_t cycleStart);

    // A moment of the server's clock on the steady clock, in nanoseconds; 0 (no stamp) for
    // one that would fall before the steady clock's start.
    static uint64_t SteadyNs(jack_time_t serverUs, int64_t aheadUs);

    jack_client_t* const FHandle;
    const size_t FEstimatedMax;
    const size_t FLibraryMax; // the largest event the JACK library copies safely
    const jack_nframes_t FSampleRate;
    std::atomic<bool> FDead{false};
    std::atomic<std::chrono::steady_clock::rep> FDiedAt{0};
    bool FActive = false; // worker only
    std::atomic<uint64_t> FCycles{0};
    uint32_t FBackwardsReadings = 0; // process thread only (see JackCycleClock)
    std::atomic<PortSet*> FPublished{nullptr};
    std::atomic<size_t> FMeasuredMax{0};

    // The host events: slots claimed by an atomic counter and marked ready once written, so
    // the process thread and the notification thread never wait for each other or a reader.
    static constexpr size_t kHostEventCapacity = size_t(1) << 14;
    struct HostSlot {
        std::atomic<bool> ready{false};
        HostEvent event{};
    };
    std::unique_ptr<HostSlot[]> FHostSlots{new HostSlot[kHostEventCapacity]};
    std::atomic<size_t> FHostCount{0};
    // When the last process cycle began (steady-clock nanoseconds; the activation's moment
    // before the first); 0 while the client is not active.
    std::atomic<uint64_t> FLastCycleNs{0};
    // The process thread's own: the last cycle's first frame and length, for cycles the
    // server ran without this client.
    bool FHaveCycleStart = false;
    jack_nframes_t FLastCycleStart = 0, FLastCycleFrames = 0;
    std::atomic<jack_nframes_t> FLastFrames{0}; // the frames of that cycle
    // The start of a stall after which cycles run again while the server's clock is not yet
    // back in step (steady-clock nanoseconds); 0 for none. Written by the process thread.
    std::atomic<uint64_t> FStallOpenNs{0};
    JackStallWatch FStallWatch;          // process thread only, its open mark from FStallOpenNs
    std::atomic<bool> FFirstCycle{true}; // the activation's wait for its first cycle is none
    std::atomic<int> FInputCount{0};     // input ports open now, spares aside

    // Shared by the calls that read libjack's state of the client from any thread (dueTime,
    // timing, connectionsOf, periodLength), exclusive by LoseAllIfAnyLost().
    std::shared_mutex FSendGuard;
    std::mutex FWatchLock; // the notification thread's view of FOutputs and the peers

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
    // Any thread. Posts the port's removal to the worker.
    ~PortLease();
    PortLease(const PortLease&) = delete;
    PortLease& operator=(const PortLease&) = delete;

    Client& client() const { return *FClient; }
    Port& port() const { return *FPort; }

private:
    std::shared_ptr<Client> FClient;
    Port* FPort;
};

} // namespace mm::jack
