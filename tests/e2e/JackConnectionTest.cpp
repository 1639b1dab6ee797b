// A JACK output device's hold on its receiver, end to end on a real server: a receiver that
// goes and comes back, a connection the server does not make, a server that stops answering,
// a server that restarts; through the driver and through the real window.
#include "JackMidiDump.h"
#include "JackSender.h"
#include "JackServer.h"
#include "Outcome.h"
#include "WindowOnJack.h"

#include "forms/Application.h"
#include "forms/ComboBox.h"
#include "forms/Guard.h"
#include "forms/RadioGroup.h"
#include "forms/Timer.h"
#include "midi/Midi.h"
#include "mm/JackDriver.h"
#include "window/Unit1.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using velorin::test::JackMidiDump;
using velorin::test::JackSender;
using velorin::test::JackServer;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr auto kWait = velorin::test::kArrivalWait;
constexpr int kWaitMs = 10000;
constexpr unsigned kPeriodFrames = velorin::test::kTestPeriodFrames;

MMRESULT Send(mm::OutputConnection& connection, const Bytes& bytes) {
    return connection.send(bytes.data(), bytes.size());
}

// Sends until a send fails (the driver learns of a loss from JACK's notification thread, so
// the sends right after it may still succeed); the first failure, or nothing within the bound.
std::optional<MMRESULT> SendUntilItFails(mm::OutputConnection& connection, const Bytes& bytes) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (const MMRESULT r = Send(connection, bytes)) return r;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

// The driver's output device that is the port of that full name; polls the listing, since on
// PipeWire another client's port is listed a moment after it exists.
MMRESULT OpenOutput(mm::Driver& driver, const std::string& port,
                    std::unique_ptr<mm::OutputConnection>& connection) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
        const std::vector<std::string> devices = driver.outputDevices();
        const auto found = std::find(devices.begin(), devices.end(), port);
        if (found != devices.end())
            return driver.openOutput(size_t(found - devices.begin()), connection);
        if (std::chrono::steady_clock::now() >= deadline) return MMSYSERR_BADDEVICEID;
        std::this_thread::sleep_for(10ms);
    }
}

// Fails the test when the thread that armed it is held up for longer than kWait: it names the
// step that hung, lets a paused server go on (or it would outlive the run, stopped) and ends
// the process, since a hung step cannot be unwound.
class HangWatchdog {
public:
    explicit HangWatchdog(JackServer& server)
        : FThread([this, &server] {
              std::unique_lock held(FLock);
              if (FChanged.wait_for(held, kWait, [this] { return FDisarmed; })) return;
              std::fprintf(stderr, "HUNG for more than %lld s in: %s\n",
                           static_cast<long long>(kWait.count()), FStep.c_str());
              server.resume();
              std::_Exit(1);
          }) {}
    ~HangWatchdog() {
        {
            std::lock_guard held(FLock);
            FDisarmed = true;
        }
        FChanged.notify_all();
        FThread.join();
    }
    void step(const std::string& what) {
        std::lock_guard held(FLock);
        FStep = what;
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FDisarmed = false;
    std::string FStep = "(arming)";
    std::thread FThread;
};

// A client with a MIDI input port that never activates: jackd refuses to connect ports of an
// inactive client.
class InactiveReceiver {
public:
    InactiveReceiver() {
        jack_status_t status{};
        FClient = jack_client_open("inactive", JackNoStartServer, &status);
        if (FClient == nullptr) throw std::runtime_error("no JACK server for the inactive client");
        jack_port_register(FClient, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    }
    ~InactiveReceiver() { jack_client_close(FClient); }
    InactiveReceiver(const InactiveReceiver&) = delete;
    InactiveReceiver& operator=(const InactiveReceiver&) = delete;
    static std::string PortName() { return "inactive:in"; }

private:
    jack_client_t* FClient = nullptr;
};

class JackConnection : public testing::Test {
protected:
    void SetUp() override { server.start(); }

    JackServer server{JackServer::UniqueName(), kPeriodFrames};
    std::shared_ptr<mm::Driver> driver = mm::CreateJackDriver();
};

TEST_F(JackConnection, AReceiverThatGoesFailsTheNextSendAndOneThatComesBackIsSentToAgain) {
    auto monitor = std::make_unique<JackMidiDump>("receiver");
    std::unique_ptr<mm::OutputConnection> output;
    ASSERT_EQ(OpenOutput(*driver, monitor->portName(), output), MMSYSERR_NOERROR);
    ASSERT_EQ(Send(*output, {0x90, 0x3C, 0x64}), MMSYSERR_NOERROR);
    ASSERT_EQ(monitor->waitForMessages(1, kWait).size(), 1u) << monitor->output();

    monitor.reset();
    EXPECT_EQ(SendUntilItFails(*output, {0x90, 0x3D, 0x64}), MIDIERR_DISCONNECTED);
    EXPECT_NE(ErrorText(MIDIERR_DISCONNECTED).find("disconnected or removed"), std::string::npos);
    // Still gone: the device tries to connect again and says so once more.
    EXPECT_EQ(Send(*output, {0x90, 0x3D, 0x64}), MIDIERR_DISCONNECTED);

    JackMidiDump again("receiver");
    EXPECT_EQ(Send(*output, {0x90, 0x3E, 0x64}), MMSYSERR_NOERROR);
    EXPECT_EQ(again.waitForMessages(1, kWait), (std::vector<Bytes>{{0x90, 0x3E, 0x64}}))
        << again.output();
    std::this_thread::sleep_for(200ms); // nothing else comes
    EXPECT_EQ(again.messages().size(), 1u) << again.output();
}

// A receiver that goes and comes back while nothing is being sent cost no message: the first
// send after it connects again and goes out, as a sweep started then does.
TEST_F(JackConnection, AReceiverThatGoesAndComesBackWhileTheDeviceIsIdleIsSentToAtOnce) {
    auto monitor = std::make_unique<JackMidiDump>("receiver");
    std::unique_ptr<mm::OutputConnection> output;
    ASSERT_EQ(OpenOutput(*driver, monitor->portName(), output), MMSYSERR_NOERROR);
    ASSERT_EQ(Send(*output, {0x90, 0x3C, 0x64}), MMSYSERR_NOERROR);
    ASSERT_EQ(monitor->waitForMessages(1, kWait).size(), 1u) << monitor->output();
    std::this_thread::sleep_for(300ms); // the sweep is over; the device stays open, idle

    monitor.reset();
    ASSERT_TRUE(velorin::test::PollUntil([&] { return output->connections() == 0; }));
    std::this_thread::sleep_for(300ms); // the driver has heard of the loss by now

    JackMidiDump again("receiver");
    EXPECT_EQ(Send(*output, {0x90, 0x3E, 0x64}), MMSYSERR_NOERROR);
    EXPECT_EQ(again.waitForMessages(1, kWait), (std::vector<Bytes>{{0x90, 0x3E, 0x64}}))
        << again.output();
}

// Our ports of that direction (JackPortIsOutput, JackPortIsInput) on the server, by full name,
// and what each is connected to, as another client (a patchbay) sees them.
std::vector<std::pair<std::string, std::vector<std::string>>> OurPorts(unsigned long direction) {
    jack_status_t status{};
    jack_client_t* looker = jack_client_open("patchbay", JackNoStartServer, &status);
    if (looker == nullptr) return {};
    std::vector<std::pair<std::string, std::vector<std::string>>> found;
    if (const char** ports =
            jack_get_ports(looker, "^velorin:", JACK_DEFAULT_MIDI_TYPE, direction)) {
        for (const char** name = ports; *name != nullptr; ++name) {
            std::vector<std::string> peers;
            if (const char** linked =
                    jack_port_get_all_connections(looker, jack_port_by_name(looker, *name))) {
                for (const char** peer = linked; *peer != nullptr; ++peer)
                    peers.emplace_back(*peer);
                jack_free(linked);
            }
            std::sort(peers.begin(), peers.end());
            found.emplace_back(*name, peers);
        }
        jack_free(ports);
    }
    jack_client_close(looker);
    return found;
}

// Connects the port named `from` to the port named `to` as another client (a patchbay) would.
void ConnectByHand(const std::string& from, const std::string& to) {
    jack_status_t status{};
    jack_client_t* patchbay = jack_client_open("byhand", JackNoStartServer, &status);
    ASSERT_NE(patchbay, nullptr);
    ASSERT_EQ(jack_connect(patchbay, from.c_str(), to.c_str()), 0);
    jack_client_close(patchbay);
}

// One port for every device chosen in turn: a connection made to it by hand stays.
TEST_F(JackConnection, ChoosingDevicesInTurnKeepsOnePortAndTheConnectionsMadeByHand) {
    JackMidiDump first("first"), second("second"), patched("patched");
    std::unique_ptr<mm::OutputConnection> output;
    ASSERT_EQ(OpenOutput(*driver, first.portName(), output), MMSYSERR_NOERROR);
    auto ours = OurPorts(JackPortIsOutput);
    ASSERT_EQ(ours.size(), 1u);
    const std::string port = ours[0].first;
    ASSERT_NO_FATAL_FAILURE(ConnectByHand(port, patched.portName()));
    for (const JackMidiDump* device : {&second, &first}) {
        SCOPED_TRACE(device->portName());
        output.reset();
        ASSERT_EQ(OpenOutput(*driver, device->portName(), output), MMSYSERR_NOERROR);
        ASSERT_TRUE(velorin::test::PollUntil([&] {
            ours = OurPorts(JackPortIsOutput);
            return ours.size() == 1u && ours[0].second.size() == 2u;
        }));
        EXPECT_EQ(ours[0].first, port);
        std::vector<std::string> expected = {device->portName(), patched.portName()};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ours[0].second, expected);
    }
    ASSERT_EQ(Send(*output, {0x90, 0x3C, 0x64}), MMSYSERR_NOERROR);
    EXPECT_EQ(first.waitForMessages(1, kWait).size(), 1u) << first.output();
    EXPECT_EQ(patched.waitForMessages(1, kWait).size(), 1u) << patched.output();
    EXPECT_TRUE(second.messages().empty()) << second.output();
}

// Records what an input device delivers; the test polls.
class RecordingListener : public mm::InputListener {
public:
    // JACK's process thread.
    void received(const uint8_t* bytes, size_t size, uint64_t /*timeNs*/) override {
        std::lock_guard lock(mutex_);
        messages_.emplace_back(bytes, bytes + size);
    }
    std::vector<Bytes> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    std::mutex mutex_;
    std::vector<Bytes> messages_;
};

// The driver's input device that is the port of that full name (polled as OpenOutput does).
MMRESULT OpenInput(mm::Driver& driver, const std::string& port, mm::InputListener& listener,
                   std::unique_ptr<mm::InputConnection>& connection) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
        const std::vector<std::string> devices = driver.inputDevices();
        const auto found = std::find(devices.begin(), devices.end(), port);
        if (found != devices.end())
            return driver.openInput(size_t(found - devices.begin()), listener, connection);
        if (std::chrono::steady_clock::now() >= deadline) return MMSYSERR_BADDEVICEID;
        std::this_thread::sleep_for(10ms);
    }
}

// The input too keeps one port for every source chosen in turn: a connection made to it by
// hand stays, and only the source chosen last is heard besides it.
TEST_F(JackConnection, ChoosingInputsInTurnKeepsOnePortAndTheConnectionsMadeByHand) {
    JackSender first("first"), second("second"), patched("patched");
    RecordingListener listener;
    std::unique_ptr<mm::InputConnection> input;
    ASSERT_EQ(OpenInput(*driver, first.portName(), listener, input), MMSYSERR_NOERROR);
    auto ours = OurPorts(JackPortIsInput);
    ASSERT_EQ(ours.size(), 1u);
    const std::string port = ours[0].first;
    ASSERT_NO_FATAL_FAILURE(ConnectByHand(patched.portName(), port));
    for (const JackSender* device : {&second, &first}) {
        SCOPED_TRACE(device->portName());
        input.reset();
        ASSERT_EQ(OpenInput(*driver, device->portName(), listener, input), MMSYSERR_NOERROR);
        ASSERT_TRUE(velorin::test::PollUntil([&] {
            ours = OurPorts(JackPortIsInput);
            return ours.size() == 1u && ours[0].second.size() == 2u;
        }));
        EXPECT_EQ(ours[0].first, port);
        std::vector<std::string> expected = {device->portName(), patched.portName()};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ours[0].second, expected);
    }
    // The source left earlier sends first: had it still been connected, its message would
    // arrive no later than the two that follow.
    second.send({{0x90, 0x3D, 0x64}});
    ASSERT_TRUE(second.waitUntilSent(kWait));
    first.send({{0x90, 0x3C, 0x64}});
    patched.send({{0x90, 0x3E, 0x64}});
    std::vector<Bytes> heard;
    ASSERT_TRUE(velorin::test::PollUntil([&] {
        heard = listener.messages();
        return heard.size() >= 2u;
    }));
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<Bytes>{{0x90, 0x3C, 0x64}, {0x90, 0x3E, 0x64}}));
}

TEST_F(JackConnection, AfterAServerRestartTheNextSendsSayTheDeviceIsGoneUntilItsNameIsBack) {
    auto monitor = std::make_unique<JackMidiDump>("receiver");
    std::unique_ptr<mm::OutputConnection> output;
    ASSERT_EQ(OpenOutput(*driver, monitor->portName(), output), MMSYSERR_NOERROR);
    ASSERT_EQ(Send(*output, {0x90, 0x3C, 0x64}), MMSYSERR_NOERROR);

    server.stop();
    monitor.reset();
    EXPECT_EQ(SendUntilItFails(*output, {0x90, 0x3D, 0x64}), MIDIERR_SERVERGONE);
    EXPECT_EQ(Send(*output, {0x90, 0x3D, 0x64}), MIDIERR_SERVERGONE); // no server yet

    server.start();
    EXPECT_EQ(Send(*output, {0x90, 0x3D, 0x64}), MIDIERR_NODEVICE); // no port of that name
    JackMidiDump again("receiver");
    EXPECT_EQ(Send(*output, {0x90, 0x3E, 0x64}), MMSYSERR_NOERROR);
    EXPECT_EQ(again.waitForMessages(1, kWait), (std::vector<Bytes>{{0x90, 0x3E, 0x64}}))
        << again.output();
}

TEST(JackConnectionRefused, AConnectionTheServerDoesNotMakeFailsTheOpenWithItsOwnError) {
    JackServer server(JackServer::UniqueName(), kPeriodFrames);
    {
        // The PipeWire stand-in of scripts/pipewire then makes no links at all; jackd
        // ignores it. Only this server's start sees it.
        struct NoLinks {
            NoLinks() { setenv("VELORIN_PIPEWIRE_NO_LINK_FACTORY", "1", 1); }
            ~NoLinks() { unsetenv("VELORIN_PIPEWIRE_NO_LINK_FACTORY"); }
        } noLinks;
        server.start();
    }
    InactiveReceiver receiver;
    auto driver = mm::CreateJackDriver();
    std::unique_ptr<mm::OutputConnection> output;

    EXPECT_EQ(OpenOutput(*driver, InactiveReceiver::PortName(), output), MIDIERR_REFUSED);
    EXPECT_EQ(output, nullptr);
    EXPECT_EQ(ErrorText(MIDIERR_REFUSED).rfind("The JACK server refused the connection", 0), 0u)
        << ErrorText(MIDIERR_REFUSED);
}

TEST_F(JackConnection, AStalledServerHoldsUpNeitherOpenNorCloseNorListingNorTheDriversRelease) {
    auto monitor = std::make_unique<JackMidiDump>("receiver");
    std::unique_ptr<mm::OutputConnection> output;
    ASSERT_EQ(OpenOutput(*driver, monitor->portName(), output), MMSYSERR_NOERROR);
    ASSERT_EQ(Send(*output, {0x90, 0x3C, 0x64}), MMSYSERR_NOERROR);
    ASSERT_EQ(monitor->waitForMessages(1, kWait).size(), 1u) << monitor->output();
    const std::vector<std::string> listed = driver->outputDevices();

    server.pause();
    {
        HangWatchdog watchdog(server);
        watchdog.step("opening a second device");
        std::unique_ptr<mm::OutputConnection> second;
        EXPECT_EQ(driver->openOutput(0, second), MIDIERR_NOTRESPONDING);
        EXPECT_EQ(second, nullptr);
        EXPECT_NE(ErrorText(MIDIERR_NOTRESPONDING).find("not responding"), std::string::npos);
        watchdog.step("closing the open device");
        output.reset();
        watchdog.step("listing the devices");
        driver->outputDevices();
        watchdog.step("releasing the driver");
        driver.reset();
    }
    server.resume();

    // Once the server runs again, so does everything left to finish meanwhile.
    auto fresh = mm::CreateJackDriver();
    std::unique_ptr<mm::OutputConnection> again;
    MMRESULT opened = MIDIERR_NOTRESPONDING;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while ((opened = OpenOutput(*fresh, monitor->portName(), again)) == MIDIERR_NOTRESPONDING &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(opened, MMSYSERR_NOERROR);
    ASSERT_EQ(Send(*again, {0x90, 0x3E, 0x64}), MMSYSERR_NOERROR);
    const auto messages = monitor->waitForMessages(2, kWait);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), (Bytes{0x90, 0x3E, 0x64})) << monitor->output();
    EXPECT_EQ(fresh->outputDevices(), listed);
}

class WindowThroughJackConnection : public WindowOnJack {};

TEST_F(WindowThroughJackConnection,
       ARemovedReceiverStopsTheSweepWithAnErrorAndStartReachesItOnceBack) {
    pickMonitor();
    ASSERT_TRUE(dialogs.empty()) << dialogs[0].text;
    startLongSweep();

    monitor.reset();
    ASSERT_TRUE(sweepEnds()) << "the sweep went on after its receiver had gone";
    // Told as the messages that were on their way when it went, each named.
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, DialogKind::Error);
    EXPECT_EQ(dialogs[0].text.rfind(
                  "The MIDI device's receiver was disconnected or removed while the message", 0),
              0u)
        << dialogs[0].text;
    EXPECT_FALSE(window->Timer->Enabled());

    monitor = std::make_unique<JackMidiDump>(); // the same name again
    sweepFourAndSeeThemArrive();
}

TEST_F(WindowThroughJackConnection,
       AfterAServerRestartStartReachesTheDeviceWithoutChoosingItAgain) {
    pickMonitor();
    ASSERT_TRUE(dialogs.empty()) << dialogs[0].text;
    startLongSweep();

    server.stop();
    ASSERT_TRUE(sweepEnds()) << "the sweep went on after the server stopped";
    expectOneError(MIDIERR_SERVERGONE);

    monitor.reset();
    server.start();
    monitor = std::make_unique<JackMidiDump>();
    sweepFourAndSeeThemArrive(); // no click on the device in between
}

// The server restarted while the window was idle, and its receiver with it: nothing was on
// its way when the server went, so the first Start connects anew.
TEST_F(WindowThroughJackConnection,
       AfterAServerRestartWhileIdleTheFirstStartReachesTheRestartedReceiver) {
    pickMonitor();
    ASSERT_TRUE(dialogs.empty()) << dialogs[0].text;
    sweepFourAndSeeThemArrive();
    // Idle: the last message went out well before the server goes.
    QTest::qWait(300);

    server.stop();
    monitor.reset();
    server.start();
    monitor = std::make_unique<JackMidiDump>();
    sweepFourAndSeeThemArrive(); // the first Start, with no click on the device in between
}

// The receiver goes while a message is on its way (handed over, not yet due): the next tick
// says so before it shows or sends anything, naming the message that was lost.
TEST_F(WindowThroughJackConnection, AReceiverLostAfterAHandOverIsToldNamingTheMessage) {
    pickMonitor();
    ASSERT_TRUE(dialogs.empty()) << dialogs[0].text;
    setRanges(0, 60, 60, 0, 127);
    window->cbTimeDelay->SetText("1000");
    window->cbTimeDelayChange();
    std::function<void()> tick = window->Timer->OnTimer;
    int ticks = 0;
    std::vector<Bytes> heardBeforeTheKill;
    QString shownBySecond;
    window->Timer->OnTimer = [&] {
        const int n = ++ticks; // counted before the tick, which may raise
        tick();
        if (n != 2) return;
        // The second tick's message is queued, due a lead from now: the receiver goes first.
        heardBeforeTheKill = monitor->waitForMessages(1, velorin::test::kArrivalWait);
        monitor.reset();
        shownBySecond = window->eMidiStrOut->text();
    };
    QTest::mouseClick(window->bStart, Qt::LeftButton);
    ASSERT_TRUE(sweepEnds()) << "the sweep went on after its receiver had gone";
    window->Timer->OnTimer = tick;
    EXPECT_EQ(ticks, 3);
    // What the receiver had when it went: the first message, not the second.
    EXPECT_EQ(heardBeforeTheKill, (std::vector<Bytes>{{0x90, 0x3C, 0x00}}));
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text, "The MIDI device's receiver was disconnected or removed while the "
                               "message 90 3C 01 was on its way: it may have been lost.");
    // The third tick showed nothing it did not send.
    EXPECT_EQ(window->eMidiStrOut->text(), shownBySecond);

    monitor = std::make_unique<JackMidiDump>(); // the same name again
    sweepFourAndSeeThemArrive();
}

TEST_F(WindowThroughJackConnection,
       ChoosingADeviceWhileTheServerIsStalledReportsThatItDoesNotRespond) {
    pickMonitor();
    ASSERT_TRUE(dialogs.empty()) << dialogs[0].text;

    server.pause();
    {
        HangWatchdog watchdog(server);
        watchdog.step("choosing the device again");
        pickMonitor(); // closes the device and opens it again
    }
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text, ErrorText(MIDIERR_NOTRESPONDING));
}

TEST_F(WindowThroughJackConnection,
       ClosingTheWindowAndTheReleaseAtExitReturnWhileTheServerIsStalled) {
    pickMonitor();
    ASSERT_TRUE(dialogs.empty()) << dialogs[0].text;
    setRanges(0, 60, 60, 100, 100);
    QTest::mouseClick(window->bStart, Qt::LeftButton);
    ASSERT_TRUE(sweepEnds());

    server.pause();
    {
        HangWatchdog watchdog(server);
        // What the program does as it ends: the window's teardown closes its device, then the
        // device sets and the driver table go.
        watchdog.step("closing the window");
        window.reset();
        watchdog.step("releasing the device sets");
        ReleaseDeviceSets();
        watchdog.step("releasing the drivers");
        mm::InstallDrivers({});
    }
    EXPECT_TRUE(dialogs.empty()) << dialogs[0].text;
}

} // namespace
