// The JACK driver's account of the host against a real jackd (dummy backend): the server
// frozen by SIGSTOP is a stall of its length on every open device, a freeze of more than a
// second makes sends and inputs answer that the server does not respond while it is still
// frozen, and the server's xruns under real-time busy loops are counted.
#include "mm/JackDriver.h"
#include "mm/JackPlacement.h"

#include "HostFaults.h"
#include "JackReceiver.h"
#include "JackRelay.h"
#include "JackSender.h"
#include "JackServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using velorin::test::HogEveryCpu;
using velorin::test::JackReceiver;
using velorin::test::JackRelay;
using velorin::test::JackScheduling;
using velorin::test::JackSender;
using velorin::test::JackServer;
using velorin::test::PollUntil;
using velorin::test::ServerFreeze;

namespace {

// jackd -R runs its own thread at SCHED_FIFO 10 and its clients' process threads at 5: busy
// loops between the two leave the server running and its clients late for their cycles.
constexpr int kHogPriority = 7;

// What an input device was told: messages are not looked at here, only a failure.
class FailureListener : public mm::InputListener {
public:
    // JACK's process thread.
    void received(const uint8_t*, size_t, uint64_t) override {}
    // The input's watch thread.
    void failed(MMRESULT result) override {
        MMRESULT none = MMSYSERR_NOERROR;
        failure_.compare_exchange_strong(none, result);
        if (!thawedWhenTold_.has_value()) thawedWhenTold_ = thawed_ && thawed_();
    }
    MMRESULT failure() const { return failure_.load(); }
    std::function<bool()> thawed_;
    std::optional<bool> thawedWhenTold_;

private:
    std::atomic<MMRESULT> failure_{MMSYSERR_NOERROR};
};

std::vector<mm::HostEvent> OfKind(const std::vector<mm::HostEvent>& events, mm::HostEventKind k) {
    std::vector<mm::HostEvent> of;
    std::copy_if(events.begin(), events.end(), std::back_inserter(of),
                 [k](const mm::HostEvent& e) { return e.kind == k; });
    return of;
}

uint64_t LongestNs(const std::vector<mm::HostEvent>& events) {
    uint64_t longest = 0;
    for (const mm::HostEvent& e : events)
        longest = std::max(longest, e.lengthNs);
    return longest;
}

class HostEventsOnJack : public ::testing::Test {
protected:
    void SetUp() override {
        server.start();
        receiver = std::make_unique<JackReceiver>();
        sender = std::make_unique<JackSender>();
    }
    void TearDown() override {
        input.reset();
        output.reset();
        sender.reset();
        receiver.reset();
    }

    // Opens the output to the receiver and the input from the sender, on one driver.
    void openBoth() {
        const auto outputs = driver->outputDevices();
        const auto to = std::find(outputs.begin(), outputs.end(), receiver->portName());
        ASSERT_NE(to, outputs.end());
        ASSERT_EQ(driver->openOutput(size_t(to - outputs.begin()), output), MMSYSERR_NOERROR);
        const auto inputs = driver->inputDevices();
        const auto from = std::find(inputs.begin(), inputs.end(), sender->portName());
        ASSERT_NE(from, inputs.end());
        ASSERT_EQ(driver->openInput(size_t(from - inputs.begin()), listener, input),
                  MMSYSERR_NOERROR);
    }

    MMRESULT sendOne() {
        const uint8_t bytes[3] = {0x90, 0x40, 0x40};
        return output->send(bytes, sizeof bytes);
    }

    JackServer server{JackServer::UniqueName(), velorin::test::kTestPeriodFrames};
    std::shared_ptr<mm::Driver> driver = mm::CreateJackDriver();
    std::unique_ptr<JackReceiver> receiver;
    std::unique_ptr<JackSender> sender;
    FailureListener listener;
    std::unique_ptr<mm::OutputConnection> output;
    std::unique_ptr<mm::InputConnection> input;
};

} // namespace

TEST_F(HostEventsOnJack, AFrozenServerIsAStallOfItsLengthOnEveryOpenDeviceAndIsSurvived) {
    openBoth();
    ASSERT_EQ(sendOne(), MMSYSERR_NOERROR);
    ASSERT_EQ(receiver->waitForEvents(1, velorin::test::kArrivalWait).size(), 1u);
    {
        ServerFreeze freeze(server, 400ms);
        freeze.join();
    }
    // The stall ends once the server's clock is back in step after the thaw; a send goes out
    // as before.
    ASSERT_EQ(sendOne(), MMSYSERR_NOERROR);
    ASSERT_EQ(receiver->waitForEvents(2, velorin::test::kArrivalWait).size(), 2u);
    for (const auto& [what, events] :
         {std::pair{"output", output->hostEvents()}, std::pair{"input", input->hostEvents()}}) {
        const auto stalls = OfKind(events, mm::HostEventKind::Stall);
        ASSERT_FALSE(stalls.empty()) << what;
        EXPECT_GE(LongestNs(stalls), 400000000u) << what;
        // The server ran again: it is not a stall without an end of more than a few seconds.
        EXPECT_LT(LongestNs(stalls), 5000000000u) << what;
    }
    EXPECT_EQ(listener.failure(), MMSYSERR_NOERROR); // shorter than a second: survived
}

TEST_F(HostEventsOnJack,
       AStopOfThreeSecondsMakesTheNextSendAndTheInputAnswerNotRespondingBeforeTheThaw) {
    openBoth();
    ASSERT_EQ(sendOne(), MMSYSERR_NOERROR);
    ASSERT_EQ(receiver->waitForEvents(1, velorin::test::kArrivalWait).size(), 1u);
    ServerFreeze freeze(server, 3000ms);
    listener.thawed_ = [&freeze] { return freeze.thawed(); };
    MMRESULT answered = MMSYSERR_NOERROR;
    bool thawedWhenAnswered = false;
    // A sweep's sends, 10 ms apart, until one is refused or the server runs again.
    while (answered == MMSYSERR_NOERROR && !freeze.thawed()) {
        answered = sendOne();
        thawedWhenAnswered = freeze.thawed();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(answered, MIDIERR_NOTRESPONDING);
    EXPECT_FALSE(thawedWhenAnswered);
    ASSERT_TRUE(PollUntil([&] { return listener.failure() != MMSYSERR_NOERROR; }));
    EXPECT_EQ(listener.failure(), MIDIERR_NOTRESPONDING);
    EXPECT_EQ(listener.thawedWhenTold_, std::optional<bool>(false));
    // While it lasts, the stall is already among the host events, as far as it has gone.
    EXPECT_GE(LongestNs(OfKind(output->hostEvents(), mm::HostEventKind::Stall)),
              mm::kJackNotRespondingAfterNs);
    freeze.join();
}

// Events the server lost on their way to our input (the relay's buffer had no room for the
// 3rd in its cycle) are a host event of the input, with the server's count; a relay that
// loses nothing leaves none.
TEST_F(HostEventsOnJack, EventsTheServerLostBeforeTheInputAreALossWithItsCount) {
    const std::vector<std::vector<uint8_t>> fed = {
        {0x90, 0x40, 0x01}, {0x90, 0x40, 0x02}, {0x90, 0x40, 0x03}, {0x90, 0x40, 0x04}};
    for (const bool overfill : {true, false}) {
        SCOPED_TRACE(overfill ? "overfilled" : "faithful");
        velorin::test::RelayFault fault;
        if (overfill) {
            fault.Fault = velorin::test::RelayFault::Kind::Overfill;
            fault.Index = 2;
        }
        JackRelay relay(fault, "relay");
        relay.connectFrom(sender->portName());
        const auto inputs = driver->inputDevices();
        const auto from = std::find(inputs.begin(), inputs.end(), relay.outPortName());
        ASSERT_NE(from, inputs.end());
        ASSERT_EQ(driver->openInput(size_t(from - inputs.begin()), listener, input),
                  MMSYSERR_NOERROR);
        sender->send(fed); // one event a cycle
        ASSERT_TRUE(relay.waitForReceived(fed.size(), velorin::test::kArrivalWait));
        const auto lostNow = [&] {
            uint64_t lost = 0;
            for (const mm::HostEvent& e : OfKind(input->hostEvents(), mm::HostEventKind::Lost))
                lost += e.count;
            return lost;
        };
        EXPECT_EQ(relay.lost(), overfill ? 1u : 0u);
        // The input reads the relay's buffer in a cycle after the relay wrote it.
        PollUntil([&] { return lostNow() >= relay.lost(); });
        EXPECT_EQ(lostNow(), relay.lost());
        input.reset();
    }
}

TEST(HostEventsOnRealtimeJack, XrunsOfTheServerUnderBusyLoopsOnEveryCpuAreCounted) {
    JackServer server{JackServer::UniqueName(), 128, JackScheduling::Realtime};
    server.start();
    JackReceiver receiver;
    auto driver = mm::CreateJackDriver();
    const auto outputs = driver->outputDevices();
    const auto to = std::find(outputs.begin(), outputs.end(), receiver.portName());
    ASSERT_NE(to, outputs.end());
    std::unique_ptr<mm::OutputConnection> output;
    ASSERT_EQ(driver->openOutput(size_t(to - outputs.begin()), output), MMSYSERR_NOERROR);
    ASSERT_TRUE(OfKind(output->hostEvents(), mm::HostEventKind::Xrun).empty());
    // Busy loops above the clients' process threads, a few times over, until the server has
    // told of an xrun (each round takes the CPUs for tens of milliseconds).
    bool counted = false;
    for (int round = 0; round < 5 && !counted; ++round) {
        HogEveryCpu(60ms, kHogPriority);
        counted = PollUntil(
            [&] { return !OfKind(output->hostEvents(), mm::HostEventKind::Xrun).empty(); }, 1000ms);
    }
    EXPECT_TRUE(counted) << server.log();
}
