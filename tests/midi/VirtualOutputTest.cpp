// The device sets on fake drivers: each device's system, and the output set's ports of the
// program's own (appending, sending, closing, refusals) and connection counts.
#include "FakeDriver.h"
#include "Outcome.h"

#include "midi/Midi.h"

#include <gtest/gtest.h>

using mm::MmCall;
using Bytes = std::vector<uint8_t>;

namespace {
// Tests how the device sets name each device's system and how the output set handles ports it
// offers itself. OpenVirtual asks the driver to offer a named port and, on success, appends an
// open entry to the output set. Send, SendSysEx and Close then reach that entry by index like any
// device. A refusal raises the text of the driver's or layer's code; a code without a text is only
// stored, and -1 is returned.
constexpr MMRESULT kCodeWithoutText = 999;

// With two listed outputs, the first port offered lands at index 2.
class VirtualOutput : public testing::Test {
protected:
    void SetUp() override { fake = InstallFakeDriver({"Synth A", "Interface B"}); }
    void TearDown() override { ReleaseFakeDriver(); }
    std::shared_ptr<FakeDriver> fake;
};
} // namespace

// Each set lists the first installed driver's devices before the second's. Each device's system is
// its driver's name in lower case.
TEST(DeviceSystems, EachSetListsTheSystemOfEveryDeviceInDeviceOrder) {
    ReleaseFakeDriver();
    auto alsa = std::make_shared<FakeDriver>(std::vector<std::string>{"Synth A"},
                                             std::vector<std::string>{"Keys", "Pads"});
    auto jack = std::make_shared<FakeDriver>(std::vector<std::string>{"a:in", "b:in"},
                                             std::vector<std::string>{"c:out"});
    alsa->SetName("ALSA");
    jack->SetName("JACK");
    mm::InstallDrivers({alsa, jack});

    EXPECT_EQ(MidiOutput().Devices(), (std::vector<std::string>{"Synth A", "a:in", "b:in"}));
    EXPECT_EQ(MidiOutput().Systems(), (std::vector<std::string>{"alsa", "jack", "jack"}));
    EXPECT_EQ(MidiInput().Devices(), (std::vector<std::string>{"Keys", "Pads", "c:out"}));
    EXPECT_EQ(MidiInput().Systems(), (std::vector<std::string>{"alsa", "alsa", "jack"}));
    ReleaseFakeDriver();
}

// The offered port is appended after the listed devices and shown here as the system name, a colon
// and the port name. Messages to it reach the fake marked kVirtual with the port name rather than
// a device id.
TEST_F(VirtualOutput, OpenVirtualAppendsAnOpenEntryThatSendsAndClosesLikeADevice) {
    TMidiOutput& out = MidiOutput();
    const int32_t index = out.OpenVirtual("sweep");
    EXPECT_EQ(index, 2);
    EXPECT_EQ(out.Devices(), (std::vector<std::string>{"Synth A", "Interface B", "fake:sweep"}));
    EXPECT_EQ(out.Systems(), (std::vector<std::string>{"fake", "fake", "fake"}));
    EXPECT_NE(out.GetHandle(index), nullptr);
    EXPECT_EQ(fake->VirtualOutputs(), std::vector<std::string>{"sweep"});

    out.Send(index, 0x90, 60, 100);
    out.SendSysEx(index, "F0 7E 7F 06 01 F7 F7");
    const auto sent = fake->SentMessages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes, (Bytes{0x90, 0x3C, 0x64}));
    EXPECT_EQ(sent[1].bytes, (Bytes{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));
    for (const auto& s : sent) {
        EXPECT_EQ(s.device, FakeDriver::kVirtual);
        EXPECT_EQ(s.port, "sweep");
    }
    EXPECT_EQ(fake->CountOf(MmCall::OutOpen), 0); // no device of the system was opened

    // Closing withdraws the port from the driver and nulls the handle.
    out.Close(index);
    EXPECT_EQ(out.GetHandle(index), nullptr);
    EXPECT_TRUE(fake->VirtualOutputs().empty());
    EXPECT_EQ(out.Count(), 3); // the entry stays, so no other index moves
    // The name is free again.
    EXPECT_EQ(out.OpenVirtual("sweep"), 3);
}

// After closing, Open, Send and SendSysEx all raise the port-closed text without any driver call,
// so the closed entry is never taken for the new device 2.
TEST_F(VirtualOutput, AClosedVirtualEntryRaisesPortClosedAndNeverOpensTheDeviceOfItsIndex) {
    TMidiOutput& out = MidiOutput();
    const int32_t index = out.OpenVirtual("sweep");
    out.Close(index);
    // The system now has a device whose id is the entry's index.
    fake->SetOutputs({"Synth A", "Interface B", "Newcomer C"});
    ASSERT_EQ(midiOutGetNumDevs(), 3u);
    // Cleared after the count check, so Calls shows only what the attempts below make.
    fake->ClearRecords();

    const std::string closed = ErrorText(MIDIERR_PORTCLOSED);
    EXPECT_EQ(MessageOf([&] { out.Open(index); }), closed);
    EXPECT_EQ(MessageOf([&] { out.Send(index, 0x90, 60, 100); }), closed);
    EXPECT_EQ(MessageOf([&] { out.SendSysEx(index, "F0 01 F7 F7"); }), closed);
    EXPECT_EQ(out.GetHandle(index), nullptr);
    EXPECT_TRUE(fake->Calls().empty());
    EXPECT_TRUE(fake->SentMessages().empty());
    EXPECT_EQ(fake->OpenOutputs(), 0);
}

// The driver's answer and the layer's admission are set apart. Not supported and no server both
// raise the no-system text, and a layer refusal raises its own code. A text-less code raises
// nothing, returns -1 and is stored. No case appends an entry or leaves a port offered.
TEST_F(VirtualOutput, ARefusalRaisesItsTextAndAppendsNothing) {
    const struct {
        const char* what;
        MMRESULT driverAnswers; // what the driver's offer answers
        MMRESULT admitted;      // what the layer's admission of the call answers
        MMRESULT raised;        // whose text is raised; 0: nothing
    } cases[] = {
        {"name in use", MIDIERR_PORTNAMETAKEN, 0, MIDIERR_PORTNAMETAKEN},
        {"name refused", MIDIERR_BADPORTNAME, 0, MIDIERR_BADPORTNAME},
        {"server not responding", MIDIERR_NOTRESPONDING, 0, MIDIERR_NOTRESPONDING},
        {"no system can", MMSYSERR_NOTSUPPORTED, 0, MIDIERR_NOSYSTEM},
        {"no server", MIDIERR_NOSERVER, 0, MIDIERR_NOSYSTEM},
        {"refused by the layer", 0, MMSYSERR_NOMEM, MMSYSERR_NOMEM},
        {"a code without a text", kCodeWithoutText, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fake driver is installed per case, and any admission failure is set on the layer's
        // call.
        fake = InstallFakeDriver({"Synth A", "Interface B"});
        fake->SetVirtualAnswer(c.driverAnswers);
        if (c.admitted != 0) fake->Fail(MmCall::OpenVirtualOutput, c.admitted);
        TMidiOutput& out = MidiOutput();
        int32_t index = 0;
        EXPECT_EQ(MessageOf([&] { index = out.OpenVirtual("sweep"); }),
                  c.raised == 0 ? kNothingRaised : ErrorText(c.raised));
        if (c.raised == 0) {
            EXPECT_EQ(index, -1);
            EXPECT_EQ(out.MidiResult(), kCodeWithoutText);
        }
        EXPECT_EQ(out.Count(), 2);
        EXPECT_TRUE(fake->VirtualOutputs().empty());
    }
}

// Neither refusal appends, so the next accepted name takes index 3 and both offered ports remain.
TEST_F(VirtualOutput, ASecondPortOfANameOfferedAlreadyOrANameWithANulIsRefused) {
    TMidiOutput& out = MidiOutput();
    ASSERT_EQ(out.OpenVirtual("sweep"), 2);
    EXPECT_EQ(MessageOf([&] { out.OpenVirtual("sweep"); }), ErrorText(MIDIERR_PORTNAMETAKEN));
    EXPECT_EQ(MessageOf([&] { out.OpenVirtual(std::string("swe\0ep", 6)); }),
              ErrorText(MMSYSERR_INVALPARAM));
    EXPECT_EQ(out.Count(), 3);
    EXPECT_EQ(out.OpenVirtual("sweep 2"), 3);
    EXPECT_EQ(fake->VirtualOutputs(), (std::vector<std::string>{"sweep", "sweep 2"}));
}

// Connections gives the fake's count for an open entry and -1 without raising for a closed device.
// Any index outside the three entries raises. A text-less failure gives -1 once, and the next call
// answers 1 again.
TEST_F(VirtualOutput, ConnectionsCountsTheDevicesPortAndRejectsABadIndex) {
    TMidiOutput& out = MidiOutput();
    const int32_t index = out.OpenVirtual("sweep");
    EXPECT_EQ(out.Connections(index), 0);
    fake->SetConnections(1);
    EXPECT_EQ(out.Connections(index), 1);
    EXPECT_EQ(out.Connections(0), -1); // closed: no port of ours to ask about
    out.Open(0);
    EXPECT_EQ(out.Connections(0), 1);

    EXPECT_EQ(MessageOf([&] { out.Connections(-1); }),
              "TMidiOutput: Device index out of bounds! (-1)");
    EXPECT_EQ(MessageOf([&] { out.Connections(3); }),
              "TMidiOutput: Device index out of bounds! (3)");
    fake->Fail(MmCall::OutputConnections, MMSYSERR_NOMEM);
    EXPECT_EQ(MessageOf([&] { out.Connections(index); }), ErrorText(MMSYSERR_NOMEM));
    fake->Fail(MmCall::OutputConnections, kCodeWithoutText);
    EXPECT_EQ(out.Connections(index), -1);
    EXPECT_EQ(out.Connections(index), 1);
}
