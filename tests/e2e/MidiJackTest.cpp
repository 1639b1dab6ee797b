// The device layer through a real JACK server: the output set to jack_midi_dump and to a
// receiving client of ours, a vanishing server, and the input set receiving what we send.
#include "JackMidiDump.h"
#include "JackReceiver.h"
#include "JackServer.h"
#include "LayerOnJack.h"
#include "Outcome.h"

#include "base/Exception.h"
#include "midi/Midi.h"
#include "mm/JackDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using velorin::test::JackMidiDump;
using velorin::test::JackReceiver;
using velorin::test::JackServer;
using Bytes = std::vector<uint8_t>;

namespace {
// Arrival checks in this file wait at most this long for what a JACK client should have received.
constexpr auto kWait = velorin::test::kArrivalWait;
constexpr unsigned kPeriodFrames = velorin::test::kTestPeriodFrames;

// Compares against the port name cut to MAXPNAMELEN characters, so a longer port name still finds
// its listed device; answers -1 when no device has that name, which the tests catch with
// ASSERT_GE.
int32_t indexOf(const std::vector<std::string>& devices, const std::string& name) {
    auto found = std::find(devices.begin(), devices.end(), name.substr(0, MAXPNAMELEN));
    return found == devices.end() ? -1 : static_cast<int32_t>(found - devices.begin());
}

using MidiThroughJack = velorin::test::LayerOnJack;
} // namespace

TEST_F(MidiThroughJack, ShortMessagesAndSysExArriveByteExact) {
    JackMidiDump monitor;
    const int32_t device = indexOf(MidiOutput().Devices(), monitor.portName());
    ASSERT_GE(device, 0) << "no device " << monitor.portName();
    TMidiOutput& out = MidiOutput();
    out.Send(device, 0x90, 60, 100);
    out.Send(device, 0x90, 60, 0); // stays a Note On (PipeWire's receivers rewrite it by default)
    out.Send(device, 0xC5, 3, 0);
    out.Send(device, 0xE0, 0x00, 0x40);
    // The hex string carries a second F7 after the message's end; only the bytes up to the first
    // F7 are expected as the fifth message.
    out.SendSysEx(device, "F0 7E 7F 06 01 F7 F7");
    EXPECT_EQ(monitor.waitForMessages(5, kWait),
              (std::vector<Bytes>{{0x90, 0x3C, 0x64},
                                  {0x90, 0x3C, 0x00},
                                  {0xC5, 0x03},
                                  {0xE0, 0x00, 0x40},
                                  {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}}));
}

// The device is opened first, then the whole message goes through one memory stream rather than a
// hex string.
TEST_F(MidiThroughJack, ASysExOf20000BytesArrivesWhole) {
    JackReceiver receiver;
    const int32_t device = indexOf(MidiOutput().Devices(), receiver.portName());
    ASSERT_GE(device, 0);
    MidiOutput().Open(device);
    Bytes message(20000);
    // i * 7 % 128 keeps every data byte below 0x80, so only the first and last bytes are status
    // bytes; for example i = 19 gives 133 % 128 = 5.
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = uint8_t(i * 7 % 128);
    message.front() = 0xF0;
    message.back() = 0xF7;
    TMemoryStream stream;
    stream.Write(message.data(), message.size());
    MidiOutput().SendSysEx(device, stream);
    const auto events = receiver.waitForEvents(1, kWait);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, message);
}

TEST_F(MidiThroughJack, AStoppedServerMakesTheNextSendRaiseAClearErrorWithoutHanging) {
    JackMidiDump monitor;
    const int32_t device = indexOf(MidiOutput().Devices(), monitor.portName());
    ASSERT_GE(device, 0);
    MidiOutput().Send(device, 0x90, 1, 1);
    // The stream was already used once before the stop, so the failure comes from a device that
    // was working.
    server.stop();
    // The server's shutdown reaches the driver on JACK's thread a moment later; every send
    // returns at once meanwhile, and from then on each one raises.
    auto outcome = std::async(std::launch::async, [device] {
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < until) {
            try {
                // Sends that still succeed are retried every 10 ms for up to 5 s; the first
                // Exception ends the loop with its message.
                MidiOutput().Send(device, 0x90, 1, 1);
            } catch (const Exception& e) {
                return e.Message();
            }
            std::this_thread::sleep_for(10ms);
        }
        // Compared against the expected text, this marker fails the test when no send raised
        // within the 5 s.
        return std::string("(no error)");
    });
    ASSERT_EQ(outcome.wait_for(kWait), std::future_status::ready) << "Send hung";
    EXPECT_EQ(outcome.get(), ErrorText(MIDIERR_SERVERGONE));
}

namespace {
// Collects what the input set's handlers are given, on the input devices' delivery threads.
struct Reception {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Bytes> shortMessages;
    Bytes sysEx;
    // Counts the OnSysExData calls, one per delivered piece.
    int sysExPieces = 0;
    bool sysExDone = false;

    // Answers false if done() is still false after kWait; the predicate is checked under the lock.
    template <class Pred> bool waitFor(Pred done) {
        std::unique_lock held(lock);
        return changed.wait_for(held, kWait, [&] { return done(); });
    }
};
} // namespace

TEST_F(MidiThroughJack, TheInputSetReceivesAThousandMessagesInOrderAndALongSysExJoined) {
    // A second JACK client of the program's own receives what the first one sends.
    mm::InstallDrivers({mm::CreateJackDriver(), mm::CreateJackDriver()});
    JackReceiver receiver;
    const int32_t out = indexOf(MidiOutput().Devices(), receiver.portName());
    ASSERT_GE(out, 0);
    MidiOutput().Open(out);
    // The set lists what the system lists when it is made: once the new port is listed.
    ASSERT_TRUE(velorin::test::PollUntil([] {
        for (UINT id = 0; id < midiInGetNumDevs(); ++id) {
            MIDIINCAPSA caps{};
            if (midiInGetDevCapsA(id, &caps, sizeof caps) == MMSYSERR_NOERROR &&
                std::string(caps.szPname).rfind("velorin:", 0) == 0)
                return true;
        }
        return false;
    }));
    const auto inputs = MidiInput().Devices();
    const auto ours = std::find_if(inputs.begin(), inputs.end(), [](const std::string& n) {
        return n.rfind("velorin:", 0) == 0;
    });
    ASSERT_NE(ours, inputs.end());
    const auto in = static_cast<int32_t>(ours - inputs.begin());

    Reception got;
    MidiInput().OnMidiData = [&](int32_t, uint8_t status, uint8_t d1, uint8_t d2) {
        std::lock_guard held(got.lock);
        got.shortMessages.push_back({status, d1, d2});
        got.changed.notify_all();
    };
    MidiInput().OnSysExData = [&](int32_t, TMemoryStream& stream) {
        std::lock_guard held(got.lock);
        got.sysEx.insert(got.sysEx.end(), stream.Memory(), stream.Memory() + stream.Size());
        ++got.sysExPieces;
        // Only the final piece can end in F7, because every data byte of the message sent below is
        // below 0x80.
        got.sysExDone = !got.sysEx.empty() && got.sysEx.back() == 0xF7;
        got.changed.notify_all();
    };
    MidiInput().Open(in);
    ASSERT_TRUE(velorin::test::WaitForJackPort(inputs[in], 2s));

    std::vector<Bytes> sent;
    for (int i = 0; i < 1000; ++i) {
        // Channel, note and velocity vary with i so order errors show; for example i = 999 gives
        // 0x97, 103, 124.
        sent.push_back({uint8_t(0x90 + i % 16), uint8_t(i % 128), uint8_t(i / 8 % 128)});
        MidiOutput().Send(out, sent.back()[0], sent.back()[1], sent.back()[2]);
        if (i % 50 == 49) std::this_thread::sleep_for(2ms); // within the port's buffer per cycle
    }
    ASSERT_TRUE(got.waitFor([&] { return got.shortMessages.size() >= 1000; }))
        << got.shortMessages.size() << " of 1000 arrived";
    EXPECT_EQ(got.shortMessages, sent);

    Bytes message(10000);
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = uint8_t(i % 128);
    message.front() = 0xF0;
    message.back() = 0xF7;
    TMemoryStream stream;
    stream.Write(message.data(), message.size());
    MidiOutput().SendSysEx(out, stream);
    ASSERT_TRUE(got.waitFor([&] { return got.sysExDone; }));
    EXPECT_EQ(got.sysEx, message);
    // 10000 bytes in 2048-byte pieces are four full pieces (8192 bytes) plus one of 1808.
    EXPECT_EQ(got.sysExPieces, 5); // 2048-byte buffers
    MidiInput().Close(in);
}
