// The ALSA output's sends: what RtMidi raises inside a send, warnings included, fails it.
// Its connection count, and the driver's virtual ports where there is no sequencer.
#include "FakeDriver.h"
#include "Outcome.h"

#include "midi/Midi.h"
#include "mm/AlsaDriver.h"

#include "mm/JackDriver.h"

#include <gtest/gtest.h>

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
     MIDIERR_INCOMPLETE, "incomplete"},
    {{RtMidiError::WARNING, "MidiOutAlsa::sendMessage: event parsing error!"},
     MIDIERR_BADMESSAGE, "could not read the bytes"},
    {{RtMidiError::WARNING, "MidiOutAlsa::sendMessage: error sending MIDI message to port."},
     MIDIERR_SEQREFUSED, "pool is full"},
    {{RtMidiError::DRIVER_ERROR, "MidiOutAlsa::sendMessage: ALSA error resizing MIDI event buffer."},
     MIDIERR_SENDFAILED, "reported a problem"},
    {{RtMidiError::MEMORY_ERROR, "MidiOutAlsa::initialize: error allocating buffer memory!\n\n"},
     MMSYSERR_NOMEM, "not enough memory"},
    {{RtMidiError::WARNING, "a warning this driver has never seen"},
     MIDIERR_SENDFAILED, "reported a problem"},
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
        EXPECT_EQ(alsa->openVirtualOutput("velorin-test", second, fullName),
                  MIDIERR_PORTNAMETAKEN);
    }
}
