// The ALSA output's sends: what RtMidi raises inside a send, warnings included, fails it.
// Its connection count, and the driver's virtual ports where there is no sequencer.
#include "FakeDriver.h"
#include "Outcome.h"

#include "midi/Midi.h"
#include "mm/AlsaDriver.h"

#include "mm/JackDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

struct Report {
    RtMidiError::Type type;
    std::string text;
};

// Stands in for RtMidiOut: records what it is given and, in a send, raises the reports it
// was told to through the error callback, as RtMidi does.
class ReportingPort final : public mm::AlsaSendPort {
public:
    std::vector<Report> nextReports; // raised by the next send, then forgotten
    std::vector<std::vector<uint8_t>> sent;
    int32_t subscribers = -1; // what the sequencer would tell of the port's readers

    void setErrorCallback(RtMidiErrorCallback callback, void* userData) override {
        FCallback = callback;
        FUserData = userData;
    }
    void sendMessage(const unsigned char* bytes, size_t size) override {
        const std::vector<Report> reports = std::move(nextReports);
        nextReports.clear();
        for (const Report& r : reports) {
            if (FCallback == nullptr) throw RtMidiError(r.text, r.type); // RtMidi without one
            FCallback(r.type, r.text, FUserData);
        }
        sent.emplace_back(bytes, bytes + size);
    }
    int32_t connections() override { return subscribers; }

private:
    RtMidiErrorCallback FCallback = nullptr;
    void* FUserData = nullptr;
};

// RtMidi's own words for what went wrong in MidiOutAlsa::sendMessage.
struct SendCase {
    Report report;
    MMRESULT code;
    const char* textSays;
};

const SendCase kSendCases[] = {
    {{RtMidiError::WARNING, "MidiOutAlsa::sendMessage: incomplete message!"},
     MIDIERR_INCOMPLETE,
     "incomplete"},
    {{RtMidiError::WARNING, "MidiOutAlsa::sendMessage: event parsing error!"},
     MIDIERR_BADMESSAGE,
     "could not read the bytes"},
    {{RtMidiError::WARNING, "MidiOutAlsa::sendMessage: error sending MIDI message to port."},
     MIDIERR_SEQREFUSED,
     "pool is full"},
    {{RtMidiError::DRIVER_ERROR,
      "MidiOutAlsa::sendMessage: ALSA error resizing MIDI event buffer."},
     MIDIERR_SENDFAILED,
     "reported a problem"},
    {{RtMidiError::MEMORY_ERROR, "MidiOutAlsa::initialize: error allocating buffer memory!\n\n"},
     MMSYSERR_NOMEM,
     "not enough memory"},
    {{RtMidiError::WARNING, "a warning this driver has never seen"},
     MIDIERR_SENDFAILED,
     "reported a problem"},
};

const std::vector<uint8_t> kNoteOn = {0x90, 0x3C, 0x64};

} // namespace

TEST(AlsaSend, AnythingRtMidiRaisesInASendFailsThatSendWithACodeThatSaysWhat) {
    for (const SendCase& c : kSendCases) {
        SCOPED_TRACE(c.report.text);
        auto port = std::make_unique<ReportingPort>();
        ReportingPort& stand = *port;
        auto output = mm::CreateAlsaOutput(std::move(port));
        stand.nextReports = {c.report};
        EXPECT_EQ(output->send(kNoteOn.data(), kNoteOn.size()), c.code);
        EXPECT_NE(ErrorText(c.code).find(c.textSays), std::string::npos) << ErrorText(c.code);
        // A report belongs to the send it was raised in.
        EXPECT_EQ(output->send(kNoteOn.data(), kNoteOn.size()), MMSYSERR_NOERROR);
    }
}

TEST(AlsaSend, SucceedsWithoutAReportOrWithADebugTraceOnlyAndTheFirstReportDecides) {
    auto port = std::make_unique<ReportingPort>();
    ReportingPort& stand = *port;
    auto output = mm::CreateAlsaOutput(std::move(port));
    ASSERT_EQ(output->send(kNoteOn.data(), kNoteOn.size()), MMSYSERR_NOERROR);
    EXPECT_EQ(stand.sent, (std::vector<std::vector<uint8_t>>{kNoteOn}));
    stand.nextReports = {{RtMidiError::DEBUG_WARNING, "MidiOutAlsa::sendMessage: a trace"}};
    EXPECT_EQ(output->send(kNoteOn.data(), kNoteOn.size()), MMSYSERR_NOERROR);
    stand.nextReports = {{RtMidiError::WARNING, "MidiOutAlsa::sendMessage: incomplete message!"},
                         {RtMidiError::WARNING, "MidiOutAlsa::sendMessage: event parsing error!"}};
    EXPECT_EQ(output->send(kNoteOn.data(), kNoteOn.size()), MIDIERR_INCOMPLETE);
}

namespace {
// A driver with one output, opened as the ALSA driver opens one, on a stand-in port.
class StandInAlsaDriver final : public mm::Driver {
public:
    std::vector<Report> reportsOnOpen; // what the opened port raises in its first send
    std::string name() const override { return "ALSA stand-in"; }
    std::vector<std::string> outputDevices() override { return {"Synth MIDI 1"}; }
    std::vector<std::string> inputDevices() override { return {}; }
    MMRESULT openOutput(size_t, std::unique_ptr<mm::OutputConnection>& connection) override {
        auto port = std::make_unique<ReportingPort>();
        port->nextReports = reportsOnOpen;
        connection = mm::CreateAlsaOutput(std::move(port));
        return MMSYSERR_NOERROR;
    }
    MMRESULT openInput(size_t, mm::InputListener&, std::unique_ptr<mm::InputConnection>&) override {
        return MMSYSERR_NODRIVER;
    }
};

class AlsaSendThroughTheDeviceLayer : public testing::Test {
protected:
    void SetUp() override {
        ReleaseFakeDriver();
        mm::InstallDrivers({driver});
    }
    void TearDown() override {
        ReleaseFakeDriver();
        mm::InstallDrivers({});
    }
    std::shared_ptr<StandInAlsaDriver> driver = std::make_shared<StandInAlsaDriver>();
};
} // namespace

TEST_F(AlsaSendThroughTheDeviceLayer, AFullPoolReachesTheSenderAsItsText) {
    driver->reportsOnOpen = {
        {RtMidiError::WARNING, "MidiOutAlsa::sendMessage: error sending MIDI message to port."}};
    EXPECT_EQ(MessageOf([] { MidiOutput().Send(0, 0x90, 0x3C, 0x64); }),
              ErrorText(MIDIERR_SEQREFUSED));
    EXPECT_EQ(MidiOutput().MidiResult(), MIDIERR_SEQREFUSED);
    // The next message goes out.
    EXPECT_EQ(MessageOf([] { MidiOutput().Send(0, 0x90, 0x3C, 0x64); }), kNothingRaised);
}

TEST(AlsaSend, AnOutputTellsTheSubscribersItsPortCountsOrThatItCannot) {
    auto port = std::make_unique<ReportingPort>();
    ReportingPort& stand = *port;
    auto output = mm::CreateAlsaOutput(std::move(port));
    EXPECT_EQ(output->connections(), -1);
    stand.subscribers = 2;
    EXPECT_EQ(output->connections(), 2);
}

TEST(AlsaVirtualPort, IsAskedForAfterJackAndWithoutASequencerIsNotOffered) {
    auto alsa = mm::CreateAlsaDriver();
    EXPECT_GT(alsa->virtualOutputRank(), mm::CreateJackDriver()->virtualOutputRank());
    std::unique_ptr<mm::OutputConnection> connection;
    std::string fullName;
    const MMRESULT r = alsa->openVirtualOutput("velorin-test", connection, fullName);
    if (access("/dev/snd/seq", R_OK | W_OK) != 0) {
        // This machine has no sequencer: the layer goes on to the next driver.
        EXPECT_EQ(r, MMSYSERR_NOTSUPPORTED);
        EXPECT_EQ(connection, nullptr);
    } else {
        ASSERT_EQ(r, MMSYSERR_NOERROR);
        EXPECT_EQ(fullName, "Velorin:velorin-test");
        EXPECT_EQ(connection->connections(), 0);
        std::unique_ptr<mm::OutputConnection> second;
        EXPECT_EQ(alsa->openVirtualOutput("velorin-test", second, fullName), MIDIERR_PORTNAMETAKEN);
    }
}

namespace {
// What a TimedPort was given; it outlives the port, which the output owns.
class SendLog {
public:
    struct Sent {
        std::vector<uint8_t> bytes;
        std::chrono::steady_clock::time_point at;
    };
    void add(Sent sent) {
        std::lock_guard held(FLock);
        FSent.push_back(std::move(sent));
    }
    std::vector<Sent> sent() const {
        std::lock_guard held(FLock);
        return FSent;
    }

private:
    mutable std::mutex FLock;
    std::vector<Sent> FSent;
};

// Stands in for RtMidiOut on the sender thread: logs each message with the moment it was
// given, and raises a report for the send whose number it was told.
class TimedPort final : public mm::AlsaSendPort {
public:
    explicit TimedPort(std::shared_ptr<SendLog> log, int failing = -1, Report report = {})
        : FLog(std::move(log)), FFailing(failing), FReport(std::move(report)) {}

    void setErrorCallback(RtMidiErrorCallback callback, void* userData) override {
        FCallback = callback;
        FUserData = userData;
    }
    // The sender thread, or the caller's, one at a time.
    void sendMessage(const unsigned char* bytes, size_t size) override {
        if (FCount++ == FFailing) {
            FCallback(FReport.type, FReport.text, FUserData);
            return;
        }
        FLog->add({std::vector<uint8_t>(bytes, bytes + size), std::chrono::steady_clock::now()});
    }
    int32_t connections() override { return -1; }

private:
    const std::shared_ptr<SendLog> FLog;
    RtMidiErrorCallback FCallback = nullptr;
    void* FUserData = nullptr;
    int FCount = 0;
    const int FFailing;
    const Report FReport;
};

uint64_t nanoseconds(std::chrono::steady_clock::time_point t) {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

bool waitForSent(const SendLog& port, size_t count) {
    for (int i = 0; i < 1000 && port.sent().size() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return port.sent().size() >= count;
}
} // namespace

TEST(AlsaSendAt, EachMessageGoesOutInTheOrderGivenAndNoneBeforeItsDueTime) {
    auto log = std::make_shared<SendLog>();
    const SendLog& stand = *log;
    auto output = mm::CreateAlsaOutput(std::make_unique<TimedPort>(log));
    const auto first = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    std::vector<std::chrono::steady_clock::time_point> due;
    for (int i = 0; i < 5; ++i) {
        due.push_back(first + i * std::chrono::milliseconds(10));
        const std::vector<uint8_t> note = {0x90, uint8_t(60 + i), 0x64};
        ASSERT_EQ(output->sendAt(note.data(), note.size(), nanoseconds(due.back())),
                  MMSYSERR_NOERROR);
    }
    // Given after them and due now: it waits its turn.
    ASSERT_EQ(output->send(kNoteOn.data(), kNoteOn.size()), MMSYSERR_NOERROR);
    EXPECT_TRUE(stand.sent().empty()); // the calls returned before anything was due

    ASSERT_TRUE(waitForSent(stand, 6));
    const auto sent = stand.sent();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(sent[i].bytes[1], 60 + i);
        EXPECT_GE(sent[i].at, due[i]) << i;
    }
    EXPECT_EQ(sent[5].bytes, kNoteOn);
}

// A failure on the sender thread is told by takeFailure, once, with the message that failed;
// the sends after it go on and are sent.
TEST(AlsaSendAt, AFailureOnTheSenderThreadIsToldWithItsMessageAndCostsNoOther) {
    auto log = std::make_shared<SendLog>();
    const SendLog& stand = *log;
    auto output = mm::CreateAlsaOutput(std::make_unique<TimedPort>(
        log, 1,
        Report{RtMidiError::WARNING,
               "MidiOutAlsa::sendMessage: error sending MIDI message to port."}));
    const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    for (uint8_t key = 60; key < 63; ++key) {
        const std::vector<uint8_t> note = {0x90, key, 0x64};
        ASSERT_EQ(output->sendAt(note.data(), note.size(), nanoseconds(soon)), MMSYSERR_NOERROR);
    }
    std::vector<uint8_t> failed;
    // Waits for the queue: the second of the three failed.
    EXPECT_EQ(output->takeFailure(failed, true), MIDIERR_SEQREFUSED);
    EXPECT_EQ(failed, (std::vector<uint8_t>{0x90, 61, 0x64}));
    EXPECT_EQ(stand.sent().size(), 2u);
    EXPECT_EQ(output->takeFailure(failed, false), MMSYSERR_NOERROR); // told once
    EXPECT_TRUE(failed.empty());
    EXPECT_EQ(output->send(kNoteOn.data(), kNoteOn.size()), MMSYSERR_NOERROR);
    ASSERT_TRUE(waitForSent(stand, 3));
    const auto sent = stand.sent();
    EXPECT_EQ(sent[0].bytes[1], 60);
    EXPECT_EQ(sent[1].bytes[1], 62);
    EXPECT_EQ(sent[2].bytes, kNoteOn);
}

TEST(AlsaSendAt, AFullQueueRefusesWithItsCodeAndClosingSendsWhatIsQueued) {
    auto log = std::make_shared<SendLog>();
    const SendLog& stand = *log;
    auto output = mm::CreateAlsaOutput(std::make_unique<TimedPort>(log));
    const auto later = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    for (size_t i = 0; i < mm::kAlsaQueueMessages; ++i)
        ASSERT_EQ(output->sendAt(kNoteOn.data(), kNoteOn.size(), nanoseconds(later)),
                  MMSYSERR_NOERROR)
            << i;
    EXPECT_EQ(output->sendAt(kNoteOn.data(), kNoteOn.size(), nanoseconds(later)), MIDIERR_NOTREADY);
    EXPECT_FALSE(ErrorText(MIDIERR_NOTREADY).empty());
    output.reset(); // waits for their due time, sends them, ends the thread
    const auto sent = stand.sent();
    ASSERT_EQ(sent.size(), mm::kAlsaQueueMessages);
    EXPECT_GE(sent.front().at, later);
}
