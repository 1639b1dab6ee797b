// The output set on the fake driver: enumeration, the result check, open, close and send.
#include "FakeDriver.h"
#include "Outcome.h"

#include "base/Exception.h"
#include "midi/Midi.h"

#include <gtest/gtest.h>

using mm::MmCall;
using Bytes = std::vector<uint8_t>;

namespace {
// Exercises the MIDI output set against a fake driver: the set is listed on first use, then
// opened, closed and sent short and SysEx messages by index. The fake records each driver call,
// counts calls by kind, and can be told to fail the next call of a kind with a chosen code. Each
// test sets such a failure, then checks both the raised text and what reached the driver. A code
// with an error text raises that text. kCodeWithoutText has no text, so the set only stores it in
// MidiResult.
constexpr MMRESULT kCodeWithoutText = 999;

// Installs a driver offering two outputs before each test and releases it after, so indexes 0 and
// 1 are the only listed devices.
class OutputSet : public testing::Test {
protected:
    void SetUp() override { fake = InstallFakeDriver({"Synth A", "Interface B"}); }
    void TearDown() override { ReleaseFakeDriver(); }
    std::shared_ptr<FakeDriver> fake;
};
} // namespace

// MidiOutput hands back the same object on every call, and the one listing asks for the
// capabilities of each of the two devices.
TEST_F(OutputSet, ListsTheDriversDevicesOnceAndKeepsTheSameSet) {
    TMidiOutput& first = MidiOutput();
    EXPECT_EQ(&first, &MidiOutput());
    EXPECT_EQ(first.Devices(), (std::vector<std::string>{"Synth A", "Interface B"}));
    EXPECT_EQ(fake->Listings(), 1);
    EXPECT_EQ(fake->CountOf(MmCall::OutGetDevCaps), 2);
}

// A failing capability query raises its text and keeps no set, so the next MidiOutput call lists
// again: two listings in all, the second giving both devices.
TEST_F(OutputSet, AFailedEnumerationIsNotKeptAndTheNextCallEnumeratesAgain) {
    fake->Fail(MmCall::OutGetDevCaps, MMSYSERR_NOMEM);
    EXPECT_EQ(MessageOf([] { MidiOutput(); }), ErrorText(MMSYSERR_NOMEM));
    EXPECT_FALSE(HasMidiOutput());
    EXPECT_EQ(MidiOutput().Count(), 2);
    EXPECT_EQ(fake->Listings(), 2);
}

// Each name has 35 characters. The kept form is the first 20, a three-byte ellipsis and the last
// 9: 20 + 3 + 9 = 32 bytes, so the limit counts bytes.
TEST_F(OutputSet, ANameOfMoreThan32CharactersIsCutTo32) {
    fake->SetOutputs({std::string(32, 'N') + "XYZ", std::string(32, 'N') + "ABC"});
    const auto names = MidiOutput().Devices();
    // Cut in the middle, between characters, so the end that tells names apart stays.
    EXPECT_EQ(names[0], std::string(20, 'N') + "\u2026" + std::string(6, 'N') + "XYZ");
    // Two names that agree in their first 32 characters stay apart.
    EXPECT_EQ(names[1].size(), 32u);
    EXPECT_NE(names[1], names[0]);
}

// With nothing listed, CloseAll makes no close call.
TEST_F(OutputSet, NoDevicesGivesAnEmptySetAndCloseAllDoesNothing) {
    fake->SetOutputs({});
    MidiOutput().CloseAll();
    EXPECT_EQ(MidiOutput().Count(), 0);
    EXPECT_EQ(fake->CountOf(MmCall::OutClose), 0);
}

// GetHandle checks the index against the listed devices and raises with the class name in front. A
// valid but unopened device gives a null handle and opens nothing.
TEST_F(OutputSet, GetHandleRejectsIndexesOutsideTheListWithTheClassName) {
    TMidiOutput& out = MidiOutput();
    EXPECT_EQ(MessageOf([&] { out.GetHandle(-1); }),
              "TMidiOutput: Device index out of bounds! (-1)");
    EXPECT_EQ(MessageOf([&] { out.GetHandle(2); }), "TMidiOutput: Device index out of bounds! (2)");
    EXPECT_EQ(out.GetHandle(1), nullptr);
    EXPECT_TRUE(fake->Calls().size() == 2u); // only the two capability queries
}

// SetMidiResult stores every code first and raises only for a code with an error text, so zero and
// the text-less code are stored silently.
TEST_F(OutputSet, SetMidiResultRaisesOnlyForCodesWithAText) {
    TMidiOutput& out = MidiOutput();
    out.SetMidiResult(0);
    EXPECT_EQ(out.MidiResult(), 0u);
    EXPECT_EQ(MessageOf([&] { out.SetMidiResult(MMSYSERR_ALLOCATED); }),
              ErrorText(MMSYSERR_ALLOCATED));
    EXPECT_EQ(out.MidiResult(), MMSYSERR_ALLOCATED);
    out.SetMidiResult(kCodeWithoutText);
    EXPECT_EQ(out.MidiResult(), kCodeWithoutText);
}

// Opening an open device or closing a closed one makes no driver call. One open and one close
// reach the fake, the handle survives the second Open, and no output stays open.
TEST_F(OutputSet, OpenAndCloseDoNothingWhenTheDeviceIsAlreadyInThatState) {
    TMidiOutput& out = MidiOutput();
    out.Close(0);
    out.Open(0);
    void* handle = out.GetHandle(0);
    EXPECT_NE(handle, nullptr);
    out.Open(0);
    EXPECT_EQ(out.GetHandle(0), handle);
    out.Close(0);
    out.Close(0);
    EXPECT_EQ(fake->CountOf(MmCall::OutOpen), 1);
    EXPECT_EQ(fake->CountOf(MmCall::OutClose), 1);
    EXPECT_EQ(fake->OpenOutputs(), 0);
}

// A refused open leaves the handle null whether or not it raises. The text-less code raises
// nothing and stays in MidiResult.
TEST_F(OutputSet, AFailingOpenLeavesTheSlotNullAndACodeWithoutTextRaisesNothing) {
    TMidiOutput& out = MidiOutput();
    fake->Fail(MmCall::OutOpen, MMSYSERR_ALLOCATED);
    EXPECT_EQ(MessageOf([&] { out.Open(1); }), ErrorText(MMSYSERR_ALLOCATED));
    EXPECT_EQ(out.GetHandle(1), nullptr);
    fake->Fail(MmCall::OutOpen, kCodeWithoutText);
    out.Open(1);
    EXPECT_EQ(out.GetHandle(1), nullptr);
    EXPECT_EQ(out.MidiResult(), kCodeWithoutText);
}

// The handle is cleared only after the driver accepts the close, so a refused close can be
// retried. The fake fails only one call, so the retry succeeds.
TEST_F(OutputSet, AFailingCloseKeepsTheHandle) {
    TMidiOutput& out = MidiOutput();
    out.Open(0);
    void* handle = out.GetHandle(0);
    fake->Fail(MmCall::OutClose, MMSYSERR_HANDLEBUSY);
    EXPECT_EQ(MessageOf([&] { out.Close(0); }), ErrorText(MMSYSERR_HANDLEBUSY));
    EXPECT_EQ(out.GetHandle(0), handle);
    out.Close(0);
    EXPECT_EQ(out.GetHandle(0), nullptr);
}

// The first refused close raises at once, before either handle is cleared; a second CloseAll then
// closes both.
TEST_F(OutputSet, CloseAllStopsAtTheFirstFailingClose) {
    TMidiOutput& out = MidiOutput();
    out.Open(0);
    out.Open(1);
    fake->Fail(MmCall::OutClose, MMSYSERR_ERROR);
    EXPECT_EQ(MessageOf([&] { out.CloseAll(); }), ErrorText(MMSYSERR_ERROR));
    EXPECT_NE(out.GetHandle(0), nullptr);
    EXPECT_NE(out.GetHandle(1), nullptr);
    out.CloseAll();
    EXPECT_EQ(out.GetHandle(1), nullptr);
}

// Send opens a closed device itself and keeps it open, so the second send reuses the handle and
// only one open reaches the driver.
TEST_F(OutputSet, SendOpensAClosedDeviceAndLeavesItOpen) {
    TMidiOutput& out = MidiOutput();
    out.Send(1, 0x90, 60, 100);
    EXPECT_NE(out.GetHandle(1), nullptr);
    out.Send(1, 0x80, 60, 0);
    EXPECT_EQ(fake->CountOf(MmCall::OutOpen), 1);
    ASSERT_EQ(fake->SentMessages().size(), 2u);
    EXPECT_EQ(fake->SentMessages()[0].device, 1u);
}

// The driver gets only as many bytes as the status byte's MIDI message has. Program change,
// channel pressure and song select take one data byte, timing clock none, and song position two.
// Data bytes pass unmasked, as the 0xFF case shows.
TEST_F(OutputSet, SendPacksAndTheDriverGetsTheMessagesOwnLength) {
    const struct {
        uint8_t status, data1, data2;
        Bytes expected;
    } cases[] = {
        {0x90, 60, 100, {0x90, 0x3C, 0x64}},
        {0xC5, 3, 0, {0xC5, 0x03}},
        {0xD0, 0x7F, 0x55, {0xD0, 0x7F}},
        {0xB0, 7, 127, {0xB0, 0x07, 0x7F}},
        {0xE0, 0x00, 0x40, {0xE0, 0x00, 0x40}},
        {0xA3, 0xFF, 0xFF, {0xA3, 0xFF, 0xFF}},
        {0xF8, 0, 0, {0xF8}},
        {0xF2, 1, 2, {0xF2, 0x01, 0x02}},
        {0xF3, 5, 9, {0xF3, 0x05}},
    };
    TMidiOutput& out = MidiOutput();
    for (const auto& c : cases) {
        // Cleared per case, so SentBytes holds this case's single message only.
        fake->ClearRecords();
        out.Send(0, c.status, c.data1, c.data2);
        EXPECT_EQ(fake->SentBytes(), std::vector<Bytes>{c.expected}) << std::hex << int(c.status);
    }
}

// Send checks the index before opening, with the list's message rather than the class-prefixed
// one, and nothing reaches the driver.
TEST_F(OutputSet, SendToAnIndexOutsideTheListRaisesTheListErrorBeforeAnything) {
    TMidiOutput& out = MidiOutput();
    EXPECT_EQ(MessageOf([&] { out.Send(-1, 0x90, 1, 1); }), "List index out of bounds (-1)");
    EXPECT_EQ(MessageOf([&] { out.Send(2, 0x90, 1, 1); }), "List index out of bounds (2)");
    EXPECT_EQ(fake->CountOf(MmCall::OutOpen), 0);
    EXPECT_TRUE(fake->SentMessages().empty());
}

TEST_F(OutputSet, AFailingSendRaisesTheDriversText) {
    TMidiOutput& out = MidiOutput();
    fake->FailSend(MIDIERR_NOTREADY);
    EXPECT_EQ(MessageOf([&] { out.Send(0, 0x90, 1, 1); }), ErrorText(MIDIERR_NOTREADY));
}

// The whole stream goes out as one long message between one prepare and one unprepare of its
// header, and the stream is left at position zero.
TEST_F(OutputSet, SendSysExSendsTheStreamWholeThroughPrepareLongAndUnprepare) {
    TMidiOutput& out = MidiOutput();
    out.Open(0);
    TMemoryStream stream;
    const Bytes message = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    stream.Write(message.data(), message.size());
    out.SendSysEx(0, stream);
    EXPECT_EQ(fake->SentBytes(), std::vector<Bytes>{message});
    EXPECT_EQ(fake->CountOf(MmCall::OutPrepareHeader), 1);
    EXPECT_EQ(fake->CountOf(MmCall::OutUnprepareHeader), 1);
    EXPECT_EQ(stream.Position(), 0);
}

// Unlike Send, SendSysEx does not open a closed device, so device 0 gives the invalid-handle text.
TEST_F(OutputSet, SendSysExToADeviceNeverOpenedRaisesTheInvalidHandleText) {
    TMidiOutput& out = MidiOutput();
    TMemoryStream stream;
    const uint8_t message[] = {0xF0, 0x01, 0xF7};
    stream.Write(message, sizeof message);
    EXPECT_EQ(MessageOf([&] { out.SendSysEx(0, stream); }), ErrorText(MMSYSERR_INVALHANDLE));
    EXPECT_EQ(MessageOf([&] { out.SendSysEx(5, stream); }),
              "TMidiOutput: Device index out of bounds! (5)");
    EXPECT_TRUE(fake->SentMessages().empty());
}

// Each case fails one step with the same code. A refused prepare or long-message call sends
// nothing and makes no unprepare. A refused unprepare comes after the message went out, so one
// message and one unprepare are recorded.
TEST_F(OutputSet, EachFailingStepOfSendSysExEndsItThere) {
    const struct {
        MmCall call;
        int sent, unprepares;
    } cases[] = {
        {MmCall::OutPrepareHeader, 0, 0},
        {MmCall::OutLongMsg, 0, 0},
        {MmCall::OutUnprepareHeader, 1, 1},
    };
    TMidiOutput& out = MidiOutput();
    out.Open(0);
    for (const auto& c : cases) {
        fake->ClearRecords();
        fake->Fail(c.call, MMSYSERR_NOMEM);
        // The text converts to F0 01 F7, its last pair being dropped.
        EXPECT_EQ(MessageOf([&] { out.SendSysEx(0, "F0 01 F7 F7"); }), ErrorText(MMSYSERR_NOMEM));
        EXPECT_EQ(static_cast<int>(fake->SentMessages().size()), c.sent) << mm::MmCallName(c.call);
        EXPECT_EQ(fake->CountOf(MmCall::OutUnprepareHeader), c.unprepares);
    }
}

// Six pairs give five bytes, since the last pair is dropped. A single character raises the
// stream's error before anything is sent.
TEST_F(OutputSet, TheTextFormConvertsAndSendsAndATooShortTextSendsNothing) {
    TMidiOutput& out = MidiOutput();
    out.Open(0);
    out.SendSysEx(0, "F0 02 00 01 F7 F7");
    EXPECT_EQ(fake->SentBytes(), (std::vector<Bytes>{{0xF0, 0x02, 0x00, 0x01, 0xF7}}));
    EXPECT_EQ(MessageOf([&] { out.SendSysEx(0, "F"); }),
              "Out of memory while expanding memory stream");
    EXPECT_EQ(fake->SentMessages().size(), 1u);
}

// ServerTiming checks the index, then returns nothing without asking the driver while the device
// is closed. Once open, an answer of no server gives nothing with MidiResult at no error, and a
// set timing comes back field by field.
TEST_F(OutputSet, ServerTimingTellsTheDriversAnswerAndIsUnsetWhereTheSystemHasNoServer) {
    TMidiOutput& out = MidiOutput();
    EXPECT_EQ(MessageOf([&] { out.ServerTiming(2); }),
              "TMidiOutput: Device index out of bounds! (2)");
    EXPECT_FALSE(out.ServerTiming(0).has_value()); // closed: nothing asked
    EXPECT_EQ(fake->CountOf(MmCall::OutputServerTiming), 0);
    out.Open(0);
    EXPECT_FALSE(out.ServerTiming(0).has_value()); // the fake answers as ALSA does
    EXPECT_EQ(out.MidiResult(), MMSYSERR_NOERROR);
    fake->SetServerTiming(mm::ServerTiming{44100, 256});
    const std::optional<TServerTiming> timing = out.ServerTiming(0);
    ASSERT_TRUE(timing.has_value());
    EXPECT_EQ(timing->SampleRate, 44100u);
    EXPECT_EQ(timing->Period, 256u);

    const struct {
        MMRESULT code;
        std::string raised;
    } failures[] = {{MMSYSERR_NOMEM, ErrorText(MMSYSERR_NOMEM)},
                    {kCodeWithoutText, kNothingRaised}};
    // Each failure gives no answer and stores its code, and only the code with a text raises. The
    // failure is used up, so the last call answers again.
    for (const auto& f : failures) {
        SCOPED_TRACE(f.code);
        fake->Fail(MmCall::OutputServerTiming, f.code);
        std::optional<TServerTiming> answer;
        EXPECT_EQ(MessageOf([&] { answer = out.ServerTiming(0); }), f.raised);
        EXPECT_FALSE(answer.has_value());
        EXPECT_EQ(out.MidiResult(), f.code);
    }
    EXPECT_TRUE(out.ServerTiming(0).has_value()); // and it answers again
}

// A listing result of not responding leaves the output set empty, and both sets report its text in
// ListingFailure. ReleaseDeviceSets drops the sets so the next call lists again, and a clean
// result clears the failure.
TEST_F(OutputSet, AListingThatRanOutOfTimeSaysSoBesideWhatItListed) {
    EXPECT_EQ(MidiOutput().ListingFailure(), std::nullopt);
    fake->SetListingResult(MIDIERR_NOTRESPONDING);
    ReleaseDeviceSets();
    EXPECT_EQ(MidiOutput().Count(), 0);
    EXPECT_EQ(MidiOutput().ListingFailure(), ErrorText(MIDIERR_NOTRESPONDING));
    EXPECT_EQ(MidiInput().ListingFailure(), ErrorText(MIDIERR_NOTRESPONDING));
    fake->SetListingResult(MMSYSERR_NOERROR);
    ReleaseDeviceSets();
    EXPECT_EQ(MidiOutput().ListingFailure(), std::nullopt);
    EXPECT_GT(MidiOutput().Count(), 0);
}
