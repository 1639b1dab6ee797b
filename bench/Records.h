// The benchmark's sweep and what one run of a sender leaves behind: the sender's own record,
// the receiver's, the server's log, and the CPU and clock samples taken around it.
#pragma once

#include "ThreadCounts.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velorin::bench {

// The sweep every sender plays: 1000 Note On ticks at 10 ms (channel 1, notes 0..9,
// velocities 0..99), on a server at 48 kHz with a 32-frame period.
constexpr size_t kTicks = 1000;
constexpr double kIntervalMs = 10.0;
constexpr unsigned kSampleRate = 48000;
constexpr unsigned kPeriodFrames = 32;
constexpr unsigned kIntervalFrames = 480; // kIntervalMs at kSampleRate
// jack_midiseq plays a loop of this many different Note Ons (notes 0.., velocity 64), one an
// interval: its place in the sweep is told by its note and, beyond the loop, by its time.
constexpr size_t kFloorCycle = 32;
constexpr uint8_t kFloorVelocity = 64;

// The messages of the sweep, in order (each one different).
std::vector<std::vector<uint8_t>> SweepMessages();

// What a sender of ours (bench/Sender.cpp, bench/reference_sender.py) writes about its sweep.
struct SenderRecord {
    std::vector<int64_t> handOverNs; // CLOCK_MONOTONIC, one per message
    std::vector<int64_t> dueNs;      // ours: when each is due on the wire (0: at once)
    int64_t startNs = 0;             // just before the sweep's start (its grid's origin)
    int64_t wallNs = 0;
    int64_t userUs = 0;
    int64_t sysUs = 0;
    int64_t steadyWallNs = 0; // from the first hand-over to the last (ours only)
    int64_t steadyCpuUs = 0;
    bool ended = false;
    int dialogs = 0;
    struct Thread {
        int tid;
        bool main;
        uint64_t ns;
        std::string name;
    };
    std::vector<Thread> threads;
    std::vector<ThreadCounts> counts; // each thread's, from the first hand-over to the last
};

SenderRecord ReadSender(const std::string& path); // throws if it holds no record

// What the receiver (bench/Receiver.cpp) saw during one run.
struct ReceivedEvent {
    int64_t us;        // the server's clock at the event's frame
    int64_t arrivalUs; // jack_get_time() in the receiver's process callback
    uint32_t frame;    // the server's frame counter at the event (it wraps at 2^32)
    std::vector<uint8_t> bytes;
};

struct Received {
    std::vector<ReceivedEvent> events;
    uint64_t xruns = 0;   // calls of its xrun callback
    uint64_t skipped = 0; // cycles that did not start at the frame after the one before
    uint64_t lost = 0;
    uint64_t stalls = 0;         // the server's stalls by Velorin's rule (see Receiver.cpp)
    uint64_t longestStallUs = 0; // the longest of them
};

Received ReadReceived(const std::string& path);

// What the server's log says about late cycles during a run.
struct ServerLog {
    int lateClients = 0;   // "JackEngine::XRun: client = ... was not finished"
    int lateDriver = 0;    // "JackTimedDriver::Process XRun = N usec": the dummy driver woke late
    int processErrors = 0; // "ProcessGraphAsyncMaster: Process error": a cycle the graph failed
    std::map<std::string, int> lateByClient;
};

ServerLog ReadServerLog(const std::string& log);

// What the benchmark itself reads for a sender's hand-over times: a moment of its own (ours and
// the Python reference stamp each send), the moment the benchmark read the line velorin-cli
// prints just after each send, or nothing (jack_midiseq writes in the server's cycle).
enum class HandOverStamp { Own, PrintedLine, None };

// One sender's sweep, as the benchmark measured it.
struct Run {
    std::string sender;
    HandOverStamp stamp = HandOverStamp::None;
    bool onGrid = false;    // its ticks are due at start + k × interval (ours)
    bool playsLoop = false; // jack_midiseq's loop: a message's place is told by note and time
    SenderRecord record;    // handOverNs and startNs as the stamp says; CPU of ours and Python's
    double cpuMs = 0;       // CPU while sweeping (see Summary.h for each sender's span)
    double cpuWallMs = 0;
    Received received;
    ServerLog server;
    double machineBusyPercent = 0; // of all cores, everyone's, over the run
    // Each thread's wake-ups and system calls over a span of countedTicks ticks (ours and
    // Python's: from the first hand-over to the last; jack_midiseq: while connected).
    std::vector<ThreadCounts> counts;
    double countedTicks = 0;
    // The server's clock (jack_get_time) minus CLOCK_MONOTONIC, in µs, measured at the run's
    // start and end (jackd's clock is CLOCK_MONOTONIC_RAW, which parts from it by the clock's
    // slewing, some ppm; PipeWire's is CLOCK_MONOTONIC itself).
    int64_t offsetAtNs[2] = {0, 0};
    double offsetUs[2] = {0, 0};
    std::string failure; // why the run gave no figures, if it did not
};

} // namespace velorin::bench
