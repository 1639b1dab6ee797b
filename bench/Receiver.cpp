// The benchmark's receiving end: a JACK client of its own process that records the time of
// every MIDI event in the server's microsecond clock and hands the record over on request.
//
// Usage: velorin_bench_receiver <client name> <output prefix>
// Prints "ready <port> <jack_get_time µs> <CLOCK_MONOTONIC µs>" once its port is live. Each
// SIGUSR1 writes the events since the last one to <prefix>.<k> ("<µs> <arrival µs> <frame>
// <size> <hex bytes>" per line: the event's frame as a time in the server's clock, then
// jack_get_time() when the process callback saw it, then the frame itself), then "xruns <n>"
// (the xrun callback's calls), "skipped <n>" (cycles whose first frame was not the one after
// the cycle before: cycles the server ran without this client, or a frame counter that jumped),
// "lost <n>", "stalls <n>" and "longest_stall_us <n>" (the server's stalls by Velorin's own rule,
// see the device layer's JackPlacement: a gap between two cycles on CLOCK_MONOTONIC of four
// periods and at least 5 ms, lasting until the server's clock is back in step; one still open
// counts as far as it has gone) and prints "dumped <k> <events>".
// SIGTERM ends it. It is written straight on libjack, with no helper thread, so that the only load
// it adds to the machine is its process callback.
#include "mm/JackPlacement.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr size_t kCapacity = 200000;
constexpr size_t kKeptBytes = 8; // a short message is 3; longer ones keep their size only

struct Event {
    jack_time_t time;     // the server's clock at the event's frame
    jack_time_t arrival;  // jack_get_time() when the process callback saw it
    jack_nframes_t frame; // the server's frame counter at the event
    uint32_t size;
    uint8_t bytes[kKeptBytes];
};

jack_client_t* Client = nullptr;
jack_port_t* Port = nullptr;
std::vector<Event> Events(kCapacity);
std::atomic<size_t> Count{0};
std::atomic<uint64_t> Lost{0};
std::atomic<uint64_t> Xruns{0};
std::atomic<uint64_t> Skipped{0};
jack_nframes_t NextCycle = 0; // the process thread's own
bool Started = false;

// The stalls that have ended, each one's length, appended by the process thread.
constexpr size_t kStallCapacity = 4096;
uint64_t StallNs[kStallCapacity];
std::atomic<size_t> Stalls{0};
std::atomic<uint64_t> StallsBeyond{0}; // ended beyond kStallCapacity: counted only
// The process thread's view: when the last cycle began, the start of a stall that is open
// (0: none), read by the dump; and the stall rule's own state, the mark's process-thread copy.
std::atomic<uint64_t> LastCycleNs{0};
std::atomic<uint64_t> OpenStallNs{0};
mm::JackStallWatch Watch;
jack_nframes_t SampleRate = 0;

uint64_t MonotonicNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000 + uint64_t(ts.tv_nsec);
}

uint64_t PeriodNs(jack_nframes_t nframes) {
    return SampleRate != 0 ? uint64_t(nframes) * 1000000000 / SampleRate : 0;
}

// JACK's process thread, at the start of each cycle: the stall rule of Velorin's JACK client.
void NoteCycle(jack_nframes_t nframes) {
    const uint64_t now = MonotonicNanoseconds();
    const uint64_t last = LastCycleNs.exchange(now);
    const auto clockInStep = [&]() -> std::optional<bool> {
        jack_nframes_t frames = 0;
        jack_time_t startUs = 0, nextUs = 0;
        float periodUs = 0;
        if (jack_get_cycle_times(Client, &frames, &startUs, &nextUs, &periodUs) != 0)
            return std::nullopt;
        return mm::JackClockInStep(startUs, jack_get_time(), PeriodNs(nframes));
    };
    if (const std::optional<uint64_t> ended =
            mm::JackStallCycle(Watch, last, now, PeriodNs(nframes), clockInStep)) {
        const size_t slot = Stalls.load(std::memory_order_relaxed);
        if (slot < kStallCapacity) {
            StallNs[slot] = now - *ended;
            Stalls.store(slot + 1, std::memory_order_release);
        } else {
            StallsBeyond.fetch_add(1);
        }
    }
    OpenStallNs.store(Watch.openNs, std::memory_order_release);
}

// JACK's process thread, once per period: appends this cycle's events to the record.
int Process(jack_nframes_t nframes, void*) {
    NoteCycle(nframes);
    void* buffer = jack_port_get_buffer(Port, nframes);
    const jack_nframes_t cycleStart = jack_last_frame_time(Client);
    if (Started && cycleStart != NextCycle) Skipped.fetch_add(1, std::memory_order_relaxed);
    Started = true;
    NextCycle = cycleStart + nframes;
    const uint32_t n = jack_midi_get_event_count(buffer);
    const jack_time_t now = n > 0 ? jack_get_time() : 0;
    size_t count = Count.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < n; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0) continue;
        if (count == kCapacity) {
            Lost.fetch_add(1);
            continue;
        }
        Event& e = Events[count++];
        e.frame = cycleStart + event.time;
        e.time = jack_frames_to_time(Client, e.frame);
        e.arrival = now;
        e.size = uint32_t(event.size);
        std::memcpy(e.bytes, event.buffer, std::min(event.size, kKeptBytes));
    }
    Count.store(count, std::memory_order_release);
    return 0;
}

// A JACK thread, whenever the server reports an xrun to its clients.
int Xrun(void*) {
    Xruns.fetch_add(1);
    return 0;
}

void Quiet(const char*) {}

uint64_t MonotonicMicroseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000 + uint64_t(ts.tv_nsec) / 1000;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <client name> <output prefix>\n", argv[0]);
        return 2;
    }
    const std::string prefix = argv[2];

    // The signals are taken by sigwait below, never delivered asynchronously; blocked before
    // libjack starts its threads so that they inherit the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    jack_set_error_function(Quiet);
    jack_set_info_function(Quiet);
    jack_status_t status{};
    Client = jack_client_open(argv[1], JackNoStartServer, &status);
    if (Client == nullptr) {
        std::fprintf(stderr, "receiver: no JACK server (status 0x%x)\n", unsigned(status));
        return 1;
    }
    SampleRate = jack_get_sample_rate(Client);
    Port = jack_port_register(Client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (Port == nullptr) return 1;
    jack_set_process_callback(Client, &Process, nullptr);
    jack_set_xrun_callback(Client, &Xrun, nullptr);
    if (jack_activate(Client) != 0) return 1;

    std::printf("ready %s %" PRIu64 " %" PRIu64 "\n", jack_port_name(Port),
                uint64_t(jack_get_time()), MonotonicMicroseconds());
    std::fflush(stdout);

    size_t taken = 0;
    uint64_t xrunsTaken = 0;
    uint64_t lostTaken = 0;
    uint64_t skippedTaken = 0;
    size_t stallsTaken = 0;
    uint64_t stallsBeyondTaken = 0;
    for (int dump = 1;; ++dump) {
        int signal = 0;
        sigwait(&signals, &signal);
        if (signal != SIGUSR1) break;
        const size_t count = Count.load(std::memory_order_acquire);
        const std::string path = prefix + "." + std::to_string(dump);
        FILE* out = std::fopen(path.c_str(), "w");
        if (out == nullptr) return 1;
        for (size_t i = taken; i < count; ++i) {
            const Event& e = Events[i];
            std::fprintf(out, "%" PRIu64 " %" PRIu64 " %" PRIu32 " %u", uint64_t(e.time),
                         uint64_t(e.arrival), uint32_t(e.frame), e.size);
            for (size_t b = 0; b < std::min<size_t>(e.size, kKeptBytes); ++b)
                std::fprintf(out, " %02X", e.bytes[b]);
            std::fputc('\n', out);
        }
        const uint64_t xruns = Xruns.load();
        const uint64_t lost = Lost.load();
        const uint64_t skipped = Skipped.load();
        std::fprintf(out, "xruns %" PRIu64 "\nskipped %" PRIu64 "\nlost %" PRIu64 "\n",
                     xruns - xrunsTaken, skipped - skippedTaken, lost - lostTaken);
        // The stalls ended since the last dump, and one still open (or a gap still going).
        const uint64_t open = OpenStallNs.load(std::memory_order_acquire);
        const size_t stalls = Stalls.load(std::memory_order_acquire);
        const uint64_t beyond = StallsBeyond.load();
        uint64_t stallCount = (stalls - stallsTaken) + (beyond - stallsBeyondTaken);
        uint64_t longestNs = 0;
        for (size_t i = stallsTaken; i < stalls; ++i)
            longestNs = std::max(longestNs, StallNs[i]);
        const uint64_t now = MonotonicNanoseconds();
        const uint64_t last = LastCycleNs.load();
        const uint64_t since = open != 0 ? open : last;
        if (since != 0 && now > since &&
            (open != 0 ||
             now - since >= mm::JackStallAfterNs(PeriodNs(jack_get_buffer_size(Client))))) {
            ++stallCount;
            longestNs = std::max(longestNs, now - since);
        }
        std::fprintf(out, "stalls %" PRIu64 "\nlongest_stall_us %" PRIu64 "\n", stallCount,
                     longestNs / 1000);
        std::fclose(out);
        std::printf("dumped %d %zu\n", dump, count - taken);
        std::fflush(stdout);
        taken = count;
        xrunsTaken = xruns;
        lostTaken = lost;
        skippedTaken = skipped;
        stallsTaken = stalls;
        stallsBeyondTaken = beyond;
    }
    jack_client_close(Client);
    return 0;
}
