// The host events of both device sets on the fake driver: what a device reports is what its
// driver saw while it was open, in order of start, whatever the direction.
#include "FakeDriver.h"

#include "base/Exception.h"
#include "midi/Midi.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {
// Each test gets a fake driver with two outputs, "Synth" (0) and "Pads" (1), and one input, "Loop
// In" (0), released again at teardown; t0 is taken when the fixture is built, and every host event
// below is placed relative to it.
class HostEvents : public testing::Test {
protected:
    void SetUp() override { fake = InstallFakeDriver({"Synth", "Pads"}, {"Loop In"}); }
    void TearDown() override { ReleaseFakeDriver(); }

    std::shared_ptr<FakeDriver> fake;
    const Clock::time_point t0 = Clock::now();
};

// Renders events as "kind[count]@startMs+lengthMs " with a trailing space, so a whole list
// compares as one string; e.g. Lost, Count 17, Start t0+40ms, Length 0 gives "lost17@40+0 ".
std::string describe(const std::vector<TMidiHostEvent>& events, Clock::time_point t0) {
    std::string text;
    for (const TMidiHostEvent& e : events) {
        const auto ms = [](auto d) {
            return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
        };
        // Any kind other than Xrun or Lost prints as "stall".
        const char* kind = e.Kind == TMidiHostEventKind::Xrun   ? "xrun"
                           : e.Kind == TMidiHostEventKind::Lost ? "lost"
                                                                : "stall";
        // A zero count is left out, and duration_cast truncates both times to whole milliseconds.
        text += kind + (e.Count != 0 ? std::to_string(e.Count) : "") + "@" + ms(e.Start - t0) +
                "+" + ms(e.Length) + " ";
    }
    return text;
}
} // namespace

TEST_F(HostEvents, AnOpenDeviceReportsWhatItsDriverSawSinceItOpenedInOrderOfStart) {
    TMidiOutput& out = MidiOutput();
    TMidiInput& in = MidiInput();
    out.Open(0);
    // Output 0 is already open here, so it will report this stall; the input opens only afterwards
    // and does not.
    fake->AddHostEvent(mm::HostEventKind::Stall, t0 + 50ms, 20ms); // before the input opened
    in.Open(0);
    // The next three are added out of start order (30, 10, 40 ms); both reports list them sorted
    // by start.
    fake->AddHostEvent(mm::HostEventKind::Stall, t0 + 30ms, 700ms);
    fake->AddHostEvent(mm::HostEventKind::Xrun, t0 + 10ms, 0ms);
    fake->AddHostEvent(mm::HostEventKind::Lost, t0 + 40ms, 0ms, 17);
    out.Open(1); // after every event: none of them is its

    // Output 0 sees all four events, including the one added before the input opened, sorted 10,
    // 30, 40, 50.
    EXPECT_EQ(describe(out.HostEvents(0), t0), "xrun@10+0 stall@30+700 lost17@40+0 stall@50+20 ");
    EXPECT_EQ(describe(in.HostEvents(0), t0), "xrun@10+0 stall@30+700 lost17@40+0 ");
    EXPECT_TRUE(out.HostEvents(1).empty());
}

TEST_F(HostEvents, AClosedDeviceReportsNoneAndABadIndexRaisesTheSetsError) {
    TMidiOutput& out = MidiOutput();
    out.Open(0);
    fake->AddHostEvent(mm::HostEventKind::Xrun, t0, 0ms);
    EXPECT_EQ(out.HostEvents(0).size(), 1u);
    // Closing drops what the device had collected.
    out.Close(0);
    EXPECT_TRUE(out.HostEvents(0).empty());
    // Open again, the device starts afresh.
    out.Open(0);
    EXPECT_TRUE(out.HostEvents(0).empty());
    EXPECT_TRUE(MidiInput().HostEvents(0).empty());
    // Both indexes fall outside the two outputs.
    for (const int32_t bad : {-1, 2})
        EXPECT_THROW(out.HostEvents(bad), Exception) << bad;
    // The input set holds only one device, so index 1 is already out of range.
    EXPECT_THROW(MidiInput().HostEvents(1), Exception);
}

TEST_F(HostEvents, AVirtualPortReportsItsOwnLikeADevice) {
    TMidiOutput& out = MidiOutput();
    // OpenVirtual returns the port's index in the output set, and the assertion requires a
    // non-negative one before it is used.
    const int32_t port = out.OpenVirtual("sweep");
    ASSERT_GE(port, 0);
    fake->AddHostEvent(mm::HostEventKind::Stall, t0 + 5ms, 6ms);
    EXPECT_EQ(describe(out.HostEvents(port), t0), "stall@5+6 ");
}
