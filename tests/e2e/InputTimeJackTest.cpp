// The input set's stamps through a real JACK server: each message's MessageTime is the time
// of the frame it was put at, carried over to the steady clock; and a JACK output tells the
// server's rate and period.
#include "JackMidiDump.h"
#include "JackReceiver.h"
#include "JackSender.h"
#include "JackServer.h"
#include "LayerOnJack.h"

#include "midi/Midi.h"
#include "mm/JackDriver.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace std::chrono_literals;
using velorin::test::JackReceiver;
using velorin::test::JackSender;
using velorin::test::JackServer;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {
constexpr unsigned kPeriodFrames = velorin::test::kTestPeriodFrames;
constexpr unsigned kSampleRate = 48000; // the tests' servers

int32_t indexOf(const std::vector<std::string>& devices, const std::string& name) {
    auto found = std::find(devices.begin(), devices.end(), name.substr(0, MAXPNAMELEN));
    return found == devices.end() ? -1 : static_cast<int32_t>(found - devices.begin());
}

// What the handlers were handed, each with the set's MessageTime read inside the handler.
class StampedArrivals {
public:
    void add(Bytes bytes, Clock::time_point at) {
        std::lock_guard held(FLock);
        FBytes.push_back(std::move(bytes));
        FTimes.push_back(at);
        FChanged.notify_all();
    }
    bool waitFor(size_t count) {
        std::unique_lock held(FLock);
        return FChanged.wait_for(held, velorin::test::kArrivalWait,
                                 [&] { return FBytes.size() >= count; });
    }
    size_t count() {
        std::lock_guard held(FLock);
        return FBytes.size();
    }
    void clear() {
        std::lock_guard held(FLock);
        FBytes.clear();
        FTimes.clear();
    }
    std::vector<Bytes> bytes() {
        std::lock_guard held(FLock);
        return FBytes;
    }
    std::vector<Clock::time_point> times() {
        std::lock_guard held(FLock);
        return FTimes;
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<Bytes> FBytes;
    std::vector<Clock::time_point> FTimes;
};

// A client of the test's own that reads the server's clock in each of its process cycles, to
// carry a frame over to the steady clock independently of the driver under test. (libjack's
// frame clock is read in a process cycle: PipeWire answers nothing sensible outside one.)
class ServerClock {
public:
    ServerClock() {
        jack_status_t status{};
        FClient = jack_client_open("stamp-check", JackNoStartServer, &status);
        if (FClient == nullptr) return;
        FSampleRate = jack_get_sample_rate(FClient);
        jack_set_process_callback(FClient, &ServerClock::Process, this);
        if (jack_activate(FClient) != 0) {
            jack_client_close(FClient);
            FClient = nullptr;
        }
    }
    ~ServerClock() {
        if (FClient != nullptr) jack_client_close(FClient);
    }
    // Whether the client runs and has seen a cycle: frames from now on can be carried over.
    bool open() {
        return FClient != nullptr && velorin::test::PollUntil([&] {
                   std::lock_guard held(FLock);
                   return FNext != 0;
               });
    }
    // The frame's time in the server's clock, on the steady clock, from the cycle it fell in
    // (an epoch when no cycle of it was seen).
    Clock::time_point steadyTimeOf(jack_nframes_t frame) {
        std::lock_guard held(FLock);
        const Cycle* best = nullptr;
        for (const Cycle& cycle : FCycles) {
            const jack_nframes_t since = frame - cycle.start; // large for a later cycle
            if (!cycle.seen || since >= FSampleRate) continue;
            if (best == nullptr || since < frame - best->start) best = &cycle;
        }
        if (best == nullptr) return {};
        const double frameUs =
            double(best->startUs) + double(frame - best->start) * 1e6 / double(FSampleRate);
        return Clock::time_point(std::chrono::microseconds(int64_t(frameUs) - best->aheadUs));
    }

private:
    struct Cycle {
        bool seen = false;
        jack_nframes_t start = 0;
        jack_time_t startUs = 0; // the cycle's first frame in the server's clock
        int64_t aheadUs = 0;     // the server's clock less the steady clock, then
    };

    // JACK's process thread. Skips a cycle rather than wait for the test's thread.
    static int Process(jack_nframes_t, void* arg) {
        auto* self = static_cast<ServerClock*>(arg);
        std::unique_lock held(self->FLock, std::try_to_lock);
        if (!held.owns_lock()) return 0;
        Cycle& cycle = self->FCycles[self->FNext++ % self->FCycles.size()];
        cycle.start = jack_last_frame_time(self->FClient);
        cycle.startUs = jack_frames_to_time(self->FClient, cycle.start);
        const auto steadyUs =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch());
        cycle.aheadUs = int64_t(jack_get_time()) - steadyUs.count();
        cycle.seen = true;
        return 0;
    }

    jack_client_t* FClient = nullptr;
    jack_nframes_t FSampleRate = 0;
    std::mutex FLock;
    std::array<Cycle, 1024> FCycles{}; // the last cycles, about 20 s of them
    size_t FNext = 0;
};

double millisecondsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

class InputTimeThroughJack : public velorin::test::LayerOnJack {
protected:
    // Opens the input device that is the sender's port, recording into `got`, and returns
    // once the sender's messages reach it.
    int32_t openFrom(JackSender& sender, StampedArrivals& got) {
        const int32_t in = indexOf(MidiInput().Devices(), sender.portName());
        if (in < 0) return -1;
        TMidiInput& set = MidiInput();
        set.OnMidiData = [&got, &set](int32_t device, uint8_t status, uint8_t d1, uint8_t d2) {
            got.add({status, d1, d2}, set.MessageTime(device));
        };
        set.OnSysExData = [&got, &set](int32_t device, TMemoryStream& stream) {
            got.add(Bytes(stream.Memory(), stream.Memory() + stream.Size()),
                    set.MessageTime(device));
        };
        set.Open(in);
        if (velorin::test::WaitForJackConnections(sender.portName(), 1, velorin::test::kArrivalWait)
                .empty())
            return -1;
        return in;
    }
};
} // namespace

TEST_F(InputTimeThroughJack, MessagesPutAtKnownFramesCarryTheTimesOfThoseFrames) {
    JackSender sender("stamper");
    StampedArrivals got;
    const int32_t in = openFrom(sender, got);
    ASSERT_GE(in, 0);
    ServerClock clock;
    ASSERT_TRUE(clock.open());

    // Groups of events, each in one cycle at these frames; 480 frames are 10 ms. Events of
    // one cycle reach the handlers at nearly the same moment, so only their frames can set
    // their stamps apart. The SysEx checks a buffer's stamp.
    const struct {
        std::vector<Bytes> events;
        std::vector<uint32_t> offsets;
    } groups[] = {
        {{{0x90, 60, 1}, {0x90, 61, 2}, {0xF0, 0x7D, 0x01, 0xF7}}, {0, 480, 960}},
        {{{0xB0, 7, 3}, {0xB0, 7, 4}}, {100, 580}},
        {{{0xC0, 5}}, {0}},
    };
    std::vector<Bytes> expected;
    std::vector<size_t> groupFirst; // for each event, the index of its group's first
    for (const auto& group : groups) {
        sender.sendInOneCycle(group.events, group.offsets);
        const size_t first = expected.size();
        for (const Bytes& event : group.events) {
            // A two-byte message is handed over with data2 0.
            expected.push_back(event.size() == 2 ? Bytes{event[0], event[1], 0} : event);
            groupFirst.push_back(first);
        }
    }
    const size_t total = expected.size();
    ASSERT_TRUE(sender.waitUntilSent(velorin::test::kArrivalWait));
    ASSERT_TRUE(got.waitFor(total)) << got.count() << " of " << total << " arrived";
    ASSERT_EQ(got.bytes(), expected);
    const std::vector<uint32_t> frames = sender.sentFrames();
    ASSERT_EQ(frames.size(), total);
    const std::vector<Clock::time_point> times = got.times();

    // A frame or two apart at most: this checks the mapping, not how fast anything was.
    // Within a cycle frames map to times exactly; across cycles the server's clock filters
    // the cycles' wake-ups, which a loaded machine delays, so spacing is compared within each
    // group, and every stamp against the check client's reading of its own cycle.
    constexpr double kToleranceMs = 1.0;
    for (size_t i = 0; i < total; ++i) {
        SCOPED_TRACE("message " + std::to_string(i));
        const size_t g = groupFirst[i];
        const double framesApartMs = (double(frames[i]) - double(frames[g])) * 1000.0 / kSampleRate;
        EXPECT_NEAR(millisecondsBetween(times[g], times[i]), framesApartMs, kToleranceMs);
        // On the steady clock, not libjack's (which may run on another clock of the system).
        EXPECT_NEAR(millisecondsBetween(clock.steadyTimeOf(frames[i]), times[i]), 0.0,
                    kToleranceMs);
    }
    MidiInput().Close(in);
}

TEST_F(InputTimeThroughJack, AJackOutputTellsTheServersRateAndPeriod) {
    JackReceiver receiver;
    const int32_t listed = indexOf(MidiOutput().Devices(), receiver.portName());
    ASSERT_GE(listed, 0);
    MidiOutput().Open(listed);
    const int32_t own = MidiOutput().OpenVirtual("timing");
    ASSERT_GE(own, 0);
    for (int32_t device : {listed, own}) {
        SCOPED_TRACE(MidiOutput().Devices()[device]);
        const std::optional<TServerTiming> timing = MidiOutput().ServerTiming(device);
        ASSERT_TRUE(timing.has_value());
        EXPECT_EQ(timing->SampleRate, kSampleRate);
        EXPECT_EQ(timing->Period, kPeriodFrames);
    }
}
