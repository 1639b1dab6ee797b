// The yardstick of the sweep's CPU cost: the least a JACK client does to send a Note On sweep
// and check what comes back. Plain libjack, no Qt, no device layer: it sends the messages a
// velorin-cli sweep of the same ranges sends, in the same order (the second data value
// fastest, then the first, then the channel), one each interval placed on its frame, into
// a port it connects to, and checks each event arriving on its own input by its bytes: a
// Note On of the sweep not seen before is ok, one seen before a duplicate, anything else
// extra; what never came is missing (the first few are named). Prints the counts and exits 0
// when every message came once and nothing else did. With --ticking it works as velorin-cli does: a
// thread sleeps to each tick's deadline and hands the message, due a lead later, to the process
// callback through a ring buffer; otherwise the process callback alone sends, and nothing wakes for
// each message.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace {

struct Range {
    int from = 0, to = 0;
    int size() const { return to - from + 1; }
    bool holds(int v) const { return v >= from && v <= to; }
};

bool ParseRange(const char* text, Range& range) {
    char dash = 0;
    const int n = std::sscanf(text, "%d%c%d", &range.from, &dash, &range.to);
    if (n == 1) range.to = range.from;
    return (n == 1 || (n == 3 && dash == '-')) && range.from <= range.to;
}

// Everything the process callback touches: set up before activation, then only atomics
// cross between it and the main thread.
struct Sweep {
    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    jack_port_t* in = nullptr;
    Range channels, data1, data2;
    uint32_t count = 0;
    jack_nframes_t intervalFrames = 48;

    std::atomic<bool> go{false}; // set once both ports are connected
    bool started = false;
    jack_nframes_t firstFrame = 0;
    uint32_t next = 0; // the next message to send
    std::atomic<uint32_t> sent{0};
    std::atomic<uint32_t> ok{0};
    std::atomic<uint32_t> duplicate{0}; // a message of the sweep seen before
    std::atomic<uint32_t> extra{0};     // anything else
    std::atomic<uint32_t> unwritten{0}; // the port's buffer refused it
    std::vector<uint8_t> seen;          // one flag per message of the sweep

    // --ticking: what the ticking thread hands over, and the lead it is due after its tick.
    struct Queued {
        uint32_t index;
        jack_time_t dueUs; // JACK's clock
    };
    jack_ringbuffer_t* ticks = nullptr;
    jack_time_t leadUs = 0;

    // Message i of the sweep, as velorin-cli walks the ranges.
    void message(uint32_t i, uint8_t bytes[3]) const {
        const uint32_t d2 = i % uint32_t(data2.size());
        const uint32_t d1 = i / uint32_t(data2.size()) % uint32_t(data1.size());
        const uint32_t ch = i / uint32_t(data2.size() * data1.size());
        bytes[0] = uint8_t(0x90 | (channels.from - 1 + int(ch)));
        bytes[1] = uint8_t(data1.from + int(d1));
        bytes[2] = uint8_t(data2.from + int(d2));
    }

    // The message's index, or -1 when the bytes are none of the sweep's.
    int64_t index(const uint8_t* bytes, size_t size) const {
        if (size != 3 || (bytes[0] & 0xF0) != 0x90) return -1;
        const int ch = (bytes[0] & 0x0F) + 1;
        if (!channels.holds(ch) || !data1.holds(bytes[1]) || !data2.holds(bytes[2])) return -1;
        return (int64_t(ch - channels.from) * data1.size() + (bytes[1] - data1.from)) *
                   data2.size() +
               (bytes[2] - data2.from);
    }
};

// JACK's process thread: writes the messages due in this cycle at their frames, and checks
// the cycle's arrivals.
int Process(jack_nframes_t nframes, void* arg) {
    Sweep& s = *static_cast<Sweep*>(arg);
    void* out = jack_port_get_buffer(s.out, nframes);
    jack_midi_clear_buffer(out);
    const jack_nframes_t cycleStart = jack_last_frame_time(s.client);
    if (!s.started && s.go.load(std::memory_order_acquire)) {
        s.started = true;
        s.firstFrame = cycleStart + nframes; // the first message one cycle ahead
    }
    if (s.ticks != nullptr) {
        // Each handed-over message at the frame its due time falls on, as velorin's JACK
        // client places it; one due in a later cycle waits.
        jack_nframes_t frames = 0;
        jack_time_t usecs = 0, nextUsecs = 0;
        float periodUsecs = 0;
        jack_get_cycle_times(s.client, &frames, &usecs, &nextUsecs, &periodUsecs);
        const double rate = double(jack_get_sample_rate(s.client));
        Sweep::Queued q;
        while (jack_ringbuffer_peek(s.ticks, reinterpret_cast<char*>(&q), sizeof q) == sizeof q) {
            const double ahead = (double(int64_t(q.dueUs - usecs))) * rate / 1e6;
            const int64_t offset = int32_t(frames - cycleStart) + int64_t(ahead);
            if (offset >= int64_t(nframes)) break;
            uint8_t bytes[3];
            s.message(q.index, bytes);
            if (jack_midi_event_write(out, jack_nframes_t(offset < 0 ? 0 : offset), bytes, 3) != 0)
                s.unwritten.fetch_add(1, std::memory_order_relaxed);
            jack_ringbuffer_read_advance(s.ticks, sizeof q);
            s.sent.fetch_add(1, std::memory_order_release);
        }
    } else if (s.started) {
        while (s.next < s.count) {
            const jack_nframes_t due = s.firstFrame + s.next * s.intervalFrames;
            const int32_t offset = int32_t(due - cycleStart);
            if (offset >= int32_t(nframes)) break;
            uint8_t bytes[3];
            s.message(s.next, bytes);
            if (jack_midi_event_write(out, jack_nframes_t(offset < 0 ? 0 : offset), bytes, 3) != 0)
                s.unwritten.fetch_add(1, std::memory_order_relaxed);
            ++s.next;
        }
        s.sent.store(s.next, std::memory_order_release);
    }

    void* in = jack_port_get_buffer(s.in, nframes);
    const uint32_t events = jack_midi_get_event_count(in);
    for (uint32_t e = 0; e < events; ++e) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, in, e) != 0) continue;
        const int64_t i = s.index(event.buffer, event.size);
        if (i >= 0 && i < int64_t(s.count) && s.seen[size_t(i)] == 0) {
            s.seen[size_t(i)] = 1;
            s.ok.fetch_add(1, std::memory_order_relaxed);
        } else if (i >= 0) {
            s.duplicate.fetch_add(1, std::memory_order_relaxed);
        } else {
            s.extra.fetch_add(1, std::memory_order_relaxed);
        }
    }
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: velorin_minimal_sweeper --output PORT --verify PORT --channel A[-B] "
                 "--data1 A[-B] --data2 A[-B] [--delay MS] [--timeout MS] [--ticking]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    Sweep s;
    std::string output, input;
    int delayMs = 1, timeoutMs = 2000;
    bool ranges = true, ticking = false;
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--ticking") {
            ticking = true;
            --i;
            continue;
        }
        if (i + 1 == argc) return Usage();
        const char* value = argv[i + 1];
        if (option == "--output")
            output = value;
        else if (option == "--verify")
            input = value;
        else if (option == "--channel")
            ranges &= ParseRange(value, s.channels);
        else if (option == "--data1")
            ranges &= ParseRange(value, s.data1);
        else if (option == "--data2")
            ranges &= ParseRange(value, s.data2);
        else if (option == "--delay")
            delayMs = std::atoi(value);
        else if (option == "--timeout")
            timeoutMs = std::atoi(value);
        else
            return Usage();
    }
    if (output.empty() || input.empty() || !ranges || delayMs < 1 || s.channels.from < 1 ||
        s.channels.to > 16 || s.data1.to > 127 || s.data2.to > 127)
        return Usage();
    s.count = uint32_t(s.channels.size() * s.data1.size() * s.data2.size());
    s.seen.assign(s.count, 0);

    jack_status_t status{};
    s.client = jack_client_open("minimal-sweeper", JackNoStartServer, &status);
    if (s.client == nullptr) {
        std::fprintf(stderr, "no JACK server\n");
        return 1;
    }
    s.intervalFrames = jack_nframes_t(uint64_t(jack_get_sample_rate(s.client)) * delayMs / 1000);
    s.out = jack_port_register(s.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    s.in = jack_port_register(s.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (ticking) {
        // velorin-cli's default lead: the delay, at most 20 ms, at least 1.5 periods.
        const double periodMs =
            1000.0 * jack_get_buffer_size(s.client) / jack_get_sample_rate(s.client);
        const double leadMs = std::max(double(std::min(delayMs, 20)), 1.5 * periodMs);
        s.leadUs = jack_time_t(std::ceil(leadMs) * 1000);
        s.ticks = jack_ringbuffer_create(4096 * sizeof(Sweep::Queued));
    }
    jack_set_process_callback(s.client, Process, &s);
    if (s.out == nullptr || s.in == nullptr || jack_activate(s.client) != 0 ||
        jack_connect(s.client, jack_port_name(s.out), output.c_str()) != 0 ||
        jack_connect(s.client, input.c_str(), jack_port_name(s.in)) != 0) {
        std::fprintf(stderr, "cannot connect to %s and from %s\n", output.c_str(), input.c_str());
        jack_client_close(s.client);
        return 1;
    }
    s.go.store(true, std::memory_order_release);

    // Ticks (or sleeps through the sweep), then waits for the last arrivals at most the
    // timeout.
    using Clock = std::chrono::steady_clock;
    if (ticking) {
        timespec tick{};
        clock_gettime(CLOCK_MONOTONIC, &tick);
        const jack_time_t start = jack_get_time();
        for (uint32_t i = 0; i < s.count; ++i) {
            tick.tv_nsec += long(delayMs) * 1000000;
            tick.tv_sec += tick.tv_nsec / 1000000000;
            tick.tv_nsec %= 1000000000;
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &tick, nullptr) != 0) {
            }
            const Sweep::Queued q{i, start + jack_time_t(i + 1) * delayMs * 1000 + s.leadUs};
            while (jack_ringbuffer_write_space(s.ticks) < sizeof q)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            jack_ringbuffer_write(s.ticks, reinterpret_cast<const char*>(&q), sizeof q);
        }
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(int64_t(s.count) * delayMs));
    }
    const auto poll = std::chrono::milliseconds(10);
    while (s.sent.load() < s.count)
        std::this_thread::sleep_for(poll);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (s.ok.load() < s.count && Clock::now() < deadline)
        std::this_thread::sleep_for(poll);
    jack_client_close(s.client);
    if (s.ticks != nullptr) jack_ringbuffer_free(s.ticks);

    const uint32_t ok = s.ok.load(), duplicate = s.duplicate.load(), extra = s.extra.load();
    std::printf("sent %u (unwritten %u) ok %u missing %u duplicate %u extra %u\n", s.sent.load(),
                s.unwritten.load(), ok, s.count - ok, duplicate, extra);
    for (uint32_t i = 0, told = 0; i < s.count && told < 5; ++i)
        if (s.seen[i] == 0) std::printf("missing #%u%s\n", i, ++told == 5 ? " ..." : "");
    return ok == s.count && duplicate == 0 && extra == 0 ? 0 : 1;
}
