// The JACK driver against a real jackd (dummy backend): devices, bytes, placement in time,
// a vanishing and returning server, and input.
#include "mm/JackDriver.h"

#include "JackMidiDump.h"
#include "JackReceiver.h"
#include "JackServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using velorin::test::JackMidiDump;
using velorin::test::JackReceiver;
using velorin::test::JackServer;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr auto kWait = velorin::test::kArrivalWait;
constexpr unsigned kPeriodFrames = velorin::test::kTestPeriodFrames;

Bytes SysEx(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i % 128);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

// Sends on a thread of its own, so a send that hangs fails the test instead of stalling the
// run. Empty if the send has not returned within the bound; the connection then has to be
// leaked, since the stuck thread still uses it.
std::optional<MMRESULT> SendWithin(mm::OutputConnection& connection, const Bytes& bytes) {
    auto task = std::make_shared<std::packaged_task<MMRESULT()>>(
        [&connection, bytes] { return connection.send(bytes.data(), bytes.size()); });
    std::future<MMRESULT> result = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (result.wait_for(kWait) != std::future_status::ready) return std::nullopt;
    return result.get();
}

MMRESULT Send(mm::OutputConnection& connection, const Bytes& bytes) {
    return connection.send(bytes.data(), bytes.size());
}

// Records what an input device delivers. Short on JACK's thread (no wake-up per message, the
// list rarely grows), so the process cycle keeps up even at a small period; the test polls.
class RecordingListener : public mm::InputListener {
public:
    RecordingListener() { messages_.reserve(4096); }
    // JACK's process thread.
    void received(const uint8_t* bytes, size_t size, uint64_t /*timeNs*/) override {
        std::lock_guard lock(mutex_);
        messages_.emplace_back(bytes, bytes + size);
    }
    std::vector<Bytes> waitFor(size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (received() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        return messages();
    }
    size_t received() {
        std::lock_guard lock(mutex_);
        return messages_.size();
    }
    std::vector<Bytes> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    std::mutex mutex_;
    std::vector<Bytes> messages_;
};

class JackDriverTest : public ::testing::Test {
protected:
    void SetUp() override { server.start(); }

    // Opens the driver's output device that is the port of that full name.
    std::unique_ptr<mm::OutputConnection> openOutput(mm::Driver& on, const std::string& port) {
        std::vector<std::string> devices = on.outputDevices();
        auto found = std::find(devices.begin(), devices.end(), port);
        EXPECT_NE(found, devices.end()) << port << " is not an output device";
        std::unique_ptr<mm::OutputConnection> connection;
        if (found == devices.end()) return connection;
        EXPECT_EQ(on.openOutput(size_t(found - devices.begin()), connection), MMSYSERR_NOERROR);
        return connection;
    }

    JackServer server{JackServer::UniqueName(), kPeriodFrames};
    std::shared_ptr<mm::Driver> driver = mm::CreateJackDriver();
};

TEST(JackDriverWithoutServer, ListsNoDevicesRefusesToOpenAndPrintsNothing) {
    setenv("JACK_DEFAULT_SERVER", JackServer::UniqueName().c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    auto driver = mm::CreateJackDriver();
    RecordingListener listener;
    std::unique_ptr<mm::OutputConnection> output;
    std::unique_ptr<mm::InputConnection> input;

    testing::internal::CaptureStderr();
    const auto outputs = driver->outputDevices();
    const auto inputs = driver->inputDevices();
    const MMRESULT openedOutput = driver->openOutput(0, output);
    const MMRESULT openedInput = driver->openInput(0, listener, input);
    const std::string printed = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(outputs.empty());
    EXPECT_TRUE(inputs.empty());
    EXPECT_EQ(openedOutput, MIDIERR_NOSERVER);
    EXPECT_EQ(openedInput, MIDIERR_NOSERVER);
    EXPECT_EQ(output, nullptr);
    EXPECT_EQ(input, nullptr);
    EXPECT_EQ(printed, "");
}

TEST_F(JackDriverTest, ListsOtherClientsMidiPortsByFullNameButNotItsOwn) {
    JackMidiDump monitor("midi-monitor");
    JackReceiver receiver("velorin-receiver");
    // Our output port, and a second program (client "velorin-01") receiving from it.
    auto output = openOutput(*driver, monitor.portName());
    ASSERT_NE(output, nullptr);
    auto otherProgram = mm::CreateJackDriver();
    ASSERT_EQ(otherProgram->inputDevices(), std::vector<std::string>{"velorin:out_1"});
    RecordingListener listener;
    std::unique_ptr<mm::InputConnection> input;
    ASSERT_EQ(otherProgram->openInput(0, listener, input), MMSYSERR_NOERROR);
    // The second program's port ("velorin-01:in_1"): our output feeds the monitor and that
    // port.
    std::vector<std::string> otherInput =
        velorin::test::WaitForJackConnections("velorin:out_1", 2, kWait);
    std::erase(otherInput, monitor.portName());
    ASSERT_EQ(otherInput.size(), 1u);

    std::vector<std::string> outputs;
    velorin::test::PollUntil([&] { return (outputs = driver->outputDevices()).size() >= 3; });
    EXPECT_EQ(outputs, (std::vector<std::string>{
                           "midi-monitor:input",
                           otherInput[0],
                           "velorin-receiver:in",
                       }));
    EXPECT_EQ(driver->inputDevices(), std::vector<std::string>{});
    EXPECT_EQ(otherProgram->outputDevices(),
              (std::vector<std::string>{"midi-monitor:input", "velorin-receiver:in"}));
}

// Two Velorins on one server at once (the window and velorin-cli): jackd would name the
// second client itself, PipeWire would let both be "velorin"; either way each has a name of
// its own, so every port name is one port's, and each connects its ports by those names.
TEST_F(JackDriverTest, TwoVelorinsAtOnceHaveClientsOfTheirOwnNamesAndBothConnectTheirPorts) {
    JackMidiDump monitor("midi-monitor");
    auto first = openOutput(*driver, monitor.portName());
    ASSERT_NE(first, nullptr);
    auto otherProgram = mm::CreateJackDriver();
    auto second = openOutput(*otherProgram, monitor.portName());
    ASSERT_NE(second, nullptr);
    // As another client sees them: two ports that feed the monitor, one of each program.
    std::vector<std::string> feeding =
        velorin::test::WaitForJackConnections(monitor.portName(), 2, kWait);
    std::sort(feeding.begin(), feeding.end());
    EXPECT_EQ(feeding, (std::vector<std::string>{"velorin-01:out_1", "velorin:out_1"}));
    EXPECT_EQ(Send(*first, {0x90, 0x3C, 0x64}), MMSYSERR_NOERROR);
    EXPECT_EQ(Send(*second, {0x91, 0x3D, 0x65}), MMSYSERR_NOERROR);
    std::vector<Bytes> heard = monitor.waitForMessages(2, kWait);
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<Bytes>{{0x90, 0x3C, 0x64}, {0x91, 0x3D, 0x65}}))
        << monitor.output();

    // Each lists the other's port, and an input opened on it by that name hears that
    // program alone.
    std::vector<std::string> sources;
    velorin::test::PollUntil([&] { return (sources = otherProgram->inputDevices()).size() == 1; });
    ASSERT_EQ(sources, std::vector<std::string>{"velorin:out_1"});
    EXPECT_EQ(driver->inputDevices(), std::vector<std::string>{"velorin-01:out_1"});
    RecordingListener listener;
    std::unique_ptr<mm::InputConnection> input;
    ASSERT_EQ(otherProgram->openInput(0, listener, input), MMSYSERR_NOERROR);
    EXPECT_EQ(Send(*second, {0x91, 0x3E, 0x66}), MMSYSERR_NOERROR);
    EXPECT_EQ(Send(*first, {0x90, 0x3F, 0x67}), MMSYSERR_NOERROR);
    EXPECT_EQ(listener.waitFor(1), (std::vector<Bytes>{{0x90, 0x3F, 0x67}}));
}

TEST_F(JackDriverTest, ListsDevicesInTheOrderOfTheirNamesNotOfTheirRegistration) {
    JackReceiver last("zz-last");
    JackReceiver first("aa-first");
    JackReceiver middle("mm-middle");
    const std::vector<std::string> sorted = {"aa-first:in", "mm-middle:in", "zz-last:in"};
    // On PipeWire a port of another client reaches our listing a moment after it exists.
    std::vector<std::string> outputs;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while ((outputs = driver->outputDevices()).size() < sorted.size() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);

    EXPECT_EQ(outputs, sorted);
}

TEST_F(JackDriverTest, OpeningAPortThatHasGoneSinceTheListingAnswersNoDevice) {
    auto receiver = std::make_unique<JackReceiver>();
    ASSERT_EQ(driver->outputDevices(), std::vector<std::string>{receiver->portName()});
    receiver.reset();
    std::unique_ptr<mm::OutputConnection> output;

    EXPECT_EQ(driver->openOutput(0, output), MIDIERR_NODEVICE);
    EXPECT_EQ(output, nullptr);
}

TEST_F(JackDriverTest, DeliversShortMessagesAndSysExByteExactInOrder) {
    const std::vector<Bytes> messages = {
        {0x90, 0x3C, 0x64},
        {0xC5, 0x03},
        {0xE0, 0x00, 0x40},
        {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7},
    };
    JackMidiDump monitor;
    auto output = openOutput(*driver, monitor.portName());
    ASSERT_NE(output, nullptr);

    for (const Bytes& message : messages)
        EXPECT_EQ(Send(*output, message), MMSYSERR_NOERROR);

    EXPECT_EQ(monitor.waitForMessages(messages.size(), kWait), messages) << monitor.output();
}

TEST_F(JackDriverTest, SendsA20000ByteSysExWholeAndRefusesAMegabyte) {
    JackReceiver receiver;
    auto output = openOutput(*driver, receiver.portName());
    ASSERT_NE(output, nullptr);
    const Bytes sysex = SysEx(20000);

    EXPECT_EQ(Send(*output, SysEx(1 << 20)), MIDIERR_MSGTOOLONG);
    EXPECT_EQ(Send(*output, sysex), MMSYSERR_NOERROR);

    const auto events = receiver.waitForEvents(1, kWait);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes, sysex);
}

TEST_F(JackDriverTest, AFullQueueAnswersNotReadyAtOnceAndLosesNothingAccepted) {
    JackReceiver receiver;
    auto output = openOutput(*driver, receiver.portName());
    ASSERT_NE(output, nullptr);
    const Bytes sysex = SysEx(20000);

    server.pause(); // no cycle empties the queue now
    size_t accepted = 0;
    std::optional<MMRESULT> result;
    while ((result = SendWithin(*output, sysex)) == MMSYSERR_NOERROR && accepted < 100)
        ++accepted;
    server.resume();
    if (!result) (void)output.release(); // hung: the stuck thread still uses it

    ASSERT_TRUE(result.has_value()) << "send did not return";
    EXPECT_EQ(*result, MIDIERR_NOTREADY);
    EXPECT_GE(accepted, mm::kJackOutputQueueBytes / sysex.size() - 1);
    const auto events = receiver.waitForEvents(accepted, kWait);
    EXPECT_EQ(events.size(), accepted);
    for (const auto& event : events)
        EXPECT_EQ(event.bytes, sysex);
    // The one refused is the host's loss; those that waited for a later cycle's room are not.
    uint64_t lost = 0;
    for (const mm::HostEvent& e : output->hostEvents())
        if (e.kind == mm::HostEventKind::Lost) lost += e.count;
    EXPECT_EQ(lost, 1u);
}

// With a period far longer than the spacing, messages sent within one period must still land
// at frames of their own instead of all at the period's first frame.
TEST(JackDriverPlacement, MessagesSentApartArriveApartWithinOnePeriod) {
    JackServer server(JackServer::UniqueName(), 4096);
    server.start();
    auto driver = mm::CreateJackDriver();
    JackReceiver receiver;
    std::unique_ptr<mm::OutputConnection> output;
    const auto devices = driver->outputDevices();
    ASSERT_EQ(devices, std::vector<std::string>{receiver.portName()});
    ASSERT_EQ(driver->openOutput(0, output), MMSYSERR_NOERROR);

    constexpr int kCount = 6;
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(Send(*output, {0x90, uint8_t(60 + i), 0x64}), MMSYSERR_NOERROR);
        std::this_thread::sleep_for(10ms);
    }

    const auto events = receiver.waitForEvents(kCount, kWait);
    ASSERT_EQ(events.size(), size_t(kCount));
    for (int i = 1; i < kCount; ++i) {
        EXPECT_EQ(events[i].bytes[1], 60 + i);
        EXPECT_GT(events[i].time, events[i - 1].time) << "messages " << i - 1 << " and " << i;
    }
}

// Messages handed over all at once with due times 10 ms apart go out at those times, by the
// server's clock; one whose time has passed, handed over after them, still goes after them.
TEST(JackDriverPlacement, MessagesGoOutAtTheirDueTimesInTheOrderTheyWereHandedOver) {
    JackServer server(JackServer::UniqueName(), 4096);
    server.start();
    auto driver = mm::CreateJackDriver();
    JackReceiver receiver;
    std::unique_ptr<mm::OutputConnection> output;
    ASSERT_EQ(driver->outputDevices(), std::vector<std::string>{receiver.portName()});
    ASSERT_EQ(driver->openOutput(0, output), MMSYSERR_NOERROR);

    constexpr int kCount = 6;
    const auto first = std::chrono::steady_clock::now() + 300ms;
    auto ns = [](std::chrono::steady_clock::time_point t) {
        return uint64_t(
            std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
    };
    for (int i = 0; i < kCount; ++i) {
        const Bytes note = {0x90, uint8_t(60 + i), 0x64};
        EXPECT_EQ(output->sendAt(note.data(), note.size(), ns(first + i * 10ms)), MMSYSERR_NOERROR);
    }
    const Bytes late = {0x80, 0x3C, 0x40};
    ASSERT_EQ(output->sendAt(late.data(), late.size(), ns(std::chrono::steady_clock::now() - 1s)),
              MMSYSERR_NOERROR);

    const auto events = receiver.waitForEvents(kCount + 1, kWait);
    ASSERT_EQ(events.size(), size_t(kCount + 1));
    for (int i = 0; i < kCount; ++i)
        EXPECT_EQ(events[i].bytes[1], 60 + i);
    EXPECT_EQ(events[kCount].bytes, late); // the order given holds over the due times
    // A period is 85 ms: without their due times, all six would share one frame.
    for (int i = 1; i < kCount; ++i)
        EXPECT_GT(events[i].time - events[i - 1].time, 5000u)
            << "messages " << i - 1 << " and " << i;
}

TEST_F(JackDriverTest, AVanishedServerMakesSendFailAndARestartedOneIsUsedAgain) {
    auto monitor = std::make_unique<JackMidiDump>("midi-monitor");
    auto output = openOutput(*driver, monitor->portName());
    ASSERT_NE(output, nullptr);
    ASSERT_EQ(Send(*output, {0x90, 0x3C, 0x64}), MMSYSERR_NOERROR);

    server.stop();
    // The driver learns of the end from JACK's thread; until then a send may still succeed.
    std::optional<MMRESULT> result;
    for (int attempt = 0; attempt < 100; ++attempt) {
        result = SendWithin(*output, {0x80, 0x3C, 0x00});
        if (result != MMSYSERR_NOERROR) break;
        std::this_thread::sleep_for(50ms);
    }
    if (!result) (void)output.release(); // hung: the stuck thread still uses it
    ASSERT_TRUE(result.has_value()) << "send did not return after the server stopped";
    ASSERT_EQ(*result, MIDIERR_SERVERGONE);
    EXPECT_EQ(SendWithin(*output, {0x80, 0x3C, 0x00}), MIDIERR_SERVERGONE);
    EXPECT_EQ(driver->outputDevices(), std::vector<std::string>{});
    monitor.reset();

    server.start();
    JackMidiDump newMonitor("midi-monitor");
    auto newOutput = openOutput(*driver, newMonitor.portName());
    ASSERT_NE(newOutput, nullptr);
    EXPECT_EQ(Send(*newOutput, {0x91, 0x40, 0x70}), MMSYSERR_NOERROR);
    EXPECT_EQ(newMonitor.waitForMessages(1, kWait), (std::vector<Bytes>{{0x91, 0x40, 0x70}}))
        << newMonitor.output();
    // The device opened on the old server reopens its port's name on the new one.
    EXPECT_EQ(Send(*output, {0x80, 0x3C, 0x00}), MMSYSERR_NOERROR);
    output.reset();
    EXPECT_EQ(Send(*newOutput, {0x81, 0x40, 0x00}), MMSYSERR_NOERROR);
    EXPECT_EQ(newMonitor.waitForMessages(3, kWait),
              (std::vector<Bytes>{{0x91, 0x40, 0x70}, {0x80, 0x3C, 0x00}, {0x81, 0x40, 0x00}}))
        << newMonitor.output();
}

TEST_F(JackDriverTest, InputDeliversAThousandMessagesInOrderAndNothingAfterClose) {
    JackReceiver receiver;
    auto output = openOutput(*driver, receiver.portName());
    ASSERT_NE(output, nullptr);
    // A second program's driver receives from our output port.
    auto otherProgram = mm::CreateJackDriver();
    const auto sources = otherProgram->inputDevices();
    ASSERT_EQ(sources, std::vector<std::string>{"velorin:out_1"});
    RecordingListener listener;
    std::unique_ptr<mm::InputConnection> input;
    ASSERT_EQ(otherProgram->openInput(0, listener, input), MMSYSERR_NOERROR);

    std::vector<Bytes> sent;
    for (int i = 0; i < 1000; ++i)
        sent.push_back({uint8_t(0x90 | (i % 16)), uint8_t(i % 128), uint8_t(i / 128 + 1)});
    for (const Bytes& message : sent)
        ASSERT_EQ(Send(*output, message), MMSYSERR_NOERROR);
    EXPECT_EQ(listener.waitFor(sent.size()), sent);

    input.reset();
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(Send(*output, {0xB0, 0x07, 0x10}), MMSYSERR_NOERROR);
    EXPECT_EQ(receiver.waitForEvents(sent.size() + 100, kWait).size(), sent.size() + 100);
    EXPECT_EQ(listener.received(), sent.size());
}

} // namespace
