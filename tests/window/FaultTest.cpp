// The window when a device call fails: during a sweep, and when a device is clicked.
#include "Outcome.h"
#include "WindowFixture.h"

#include "forms/RadioGroup.h"
#include "forms/Timer.h"
#include "midi/Midi.h"

#include <QListWidget>
#include <QPushButton>

using mm::MmCall;
using Bytes = std::vector<uint8_t>;

namespace {
constexpr MMRESULT kWithoutText = 999;

class Faults : public WindowTest {
protected:
    void Click(int row) {
        QListWidget* list = Window->lbMidiOut;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(row)).center());
    }
};
} // namespace

TEST_F(Faults, ASendFailingWithoutATextLosesThatMessageOnlyAndTheSweepGoesOnSilently) {
    TfMidi& w = PrepareSweep(0, 0, 0, 60, 60, 0, 3);
    w.bStartClick();
    Fake->FailSend(kWithoutText, 1); // the second message
    Tick(4);
    EXPECT_TRUE(Dialogs.empty());
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x90, 60, 0}, {0x90, 60, 2}, {0x90, 60, 3}}));
    EXPECT_EQ(Shown(), "Finished");
    EXPECT_TRUE(Idle());
    EXPECT_NE(MidiOutput().GetHandle(0), nullptr);
}

TEST_F(Faults, ASysExPrepareFailingMidSweepStopsItWithOneReport) {
    const struct {
        MMRESULT code;
        MMRESULT reported; // without a text the long message refuses the unprepared header
    } cases[] = {{MMSYSERR_NOMEM, MMSYSERR_NOMEM}, {kWithoutText, MIDIERR_UNPREPARED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        TfMidi& w = PrepareSweep(9, 0, 0, 0, 0, 0, 127);
        w.bStartClick();
        Tick();
        Fake->Fail(MmCall::OutPrepareHeader, c.code);
        Tick();
        ASSERT_EQ(Dialogs.size(), 1u);
        EXPECT_EQ(Dialogs[0].title, "Quarnel");
        EXPECT_EQ(Dialogs[0].kind, DialogKind::Error);
        // The text ends in a full stop already, so none is added.
        EXPECT_EQ(Dialogs[0].text, ErrorText(c.reported));
        EXPECT_TRUE(Idle());
        EXPECT_EQ(Sent(), (std::vector<Bytes>{{0xF0, 0x00, 0x00, 0x00, 0xF7}}));
        EXPECT_EQ(Fake->CountOf(MmCall::OutUnprepareHeader), 1);
    }
}

TEST_F(Faults, AFailingClickIsReportedAndTheNextClickOnAnotherDeviceWorks) {
    const struct {
        const char* name;
        MmCall failing;
        MMRESULT code;
        size_t reports;
        int outDevice;     // after the failing click on device 1
        const char* saved; // the name in the settings file then
        bool open;         // device 1's slot holds a handle then
    } cases[] = {
        {"open with a text", MmCall::OutOpen, MMSYSERR_NOMEM, 1, 1, "Synth A", false},
        // Nothing tells the user, and the name is saved though the slot stays empty.
        {"open without a text", MmCall::OutOpen, kWithoutText, 0, 1, "Interface B", false},
        // The old device stays open and chosen; the new one is not opened.
        {"close of the old one with a text", MmCall::OutClose, MMSYSERR_NOMEM, 1, 0, "Synth A",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        Click(0);
        ASSERT_EQ(Window->outDevice, 0);
        Dialogs.clear();
        Fake->Fail(c.failing, c.code);
        Click(1);
        ASSERT_EQ(Dialogs.size(), c.reports);
        if (c.reports == 1) {
            EXPECT_EQ(Dialogs[0].title, "Quarnel");
            EXPECT_EQ(Dialogs[0].text, ErrorText(c.code));
        }
        EXPECT_EQ(Window->outDevice, c.outDevice);
        EXPECT_EQ(Stored("MidiOut", "MidiDevice"), c.saved);
        EXPECT_EQ(MidiOutput().GetHandle(1) != nullptr, c.open);

        Click(2);
        EXPECT_EQ(Dialogs.size(), c.reports);
        EXPECT_EQ(Window->outDevice, 2);
        EXPECT_NE(MidiOutput().GetHandle(2), nullptr);
        EXPECT_EQ(MidiOutput().GetHandle(c.outDevice), nullptr);
        EXPECT_EQ(Stored("MidiOut", "MidiDevice"), "USB MIDI 1");
        EXPECT_EQ(Fake->OpenOutputs(), 1);
    }
}

// A message that fails after the device took it (ALSA's sender thread) is reported, naming
// it, at the latest by the next tick, by the end of the sweep, or as the device changes; it
// costs no other message, and the next Start begins afresh.
TEST_F(Faults, AFailureAfterTheHandOverIsReportedNamingItsMessageAndCostsNoOther) {
    const std::string failed =
        "The message 90 3C 00 was not sent: " + ErrorText(MIDIERR_SEQREFUSED);
    const struct {
        const char* name;
        int d2To;  // the sweep's last velocity
        bool stop; // Stop is pressed before the first tick
        int ticks; // ticks given
        const char* shown;
    } cases[] = {
        {"a one-message sweep: its end tells", 0, false, 1, "Finished"},
        // It tells before it shows anything: the display keeps the failed message, the
        // last one handed over, and never shows one that was not.
        {"the first of three: the next tick tells and sends nothing", 2, false, 2, "90 : 60 : 0"},
        {"the last tick of a stopped sweep tells", 2, true, 1, "90 : 60 : 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TfMidi& w = PrepareSweep(0, 0, 0, 60, 60, 0, c.d2To);
        Fake->FailSendLater(MIDIERR_SEQREFUSED);
        w.bStartClick();
        if (c.stop) w.bStartClick();
        Tick(c.ticks);
        ASSERT_EQ(Dialogs.size(), 1u);
        EXPECT_EQ(Dialogs[0].text, failed);
        EXPECT_TRUE(Idle());
        EXPECT_TRUE(Sent().empty()); // the failed message did not go, and none after it
        EXPECT_EQ(Shown(), c.shown);

        // Nothing stale: the next Start sends its first message.
        Dialogs.clear();
        w.bStartClick();
        Tick();
        EXPECT_TRUE(Dialogs.empty());
        EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x90, 60, 0}}));
        Window.reset();
    }
}

TEST_F(Faults, AFailureAfterTheHandOverIsReportedWhenTheDeviceChanges) {
    TfMidi& w = PrepareSweep(0, 0, 0, 60, 60, 0, 0);
    // What another program sent through the device layer, not a sweep: nothing ends.
    Fake->FailSendLater(MIDIERR_SEQREFUSED);
    MidiOutput().Send(0, 0x90, 0x3C, 0x00);
    EXPECT_TRUE(Dialogs.empty());
    Click(1);
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(Dialogs[0].text,
              "The message 90 3C 00 was not sent: " + ErrorText(MIDIERR_SEQREFUSED));
    EXPECT_EQ(w.outDevice, 1);
    EXPECT_NE(MidiOutput().GetHandle(1), nullptr);
}
