// The window's start-up, controls, settings, message types and device selection.
#include "Outcome.h"
#include "WindowFixture.h"

#include "forms/RadioGroup.h"
#include "forms/SpeedButton.h"
#include "forms/Timer.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

using mm::MmCall;

namespace {
// isHidden is used rather than isVisible because most tests never show the window, and there
// isVisible would be false for every control. isHidden is true only after an explicit hide.
bool shown(const QWidget* w) {
    return !w->isHidden();
}

// The order is channel, data 1, data 2, start then end each. Expectations such as {0, 0, 7, 7, 0,
// 127} follow this order.
std::vector<int> rangeIndexes(const TfMidi& w) {
    return {w.cbChanStart->ItemIndex(), w.cbChanEnd->ItemIndex(),    w.cbData1Start->ItemIndex(),
            w.cbData1End->ItemIndex(),  w.cbData2Start->ItemIndex(), w.cbData2End->ItemIndex()};
}
} // namespace

TEST_F(WindowTest, ControlsStandWhereTheFormPutsThem) {
    TfMidi& w = Open();
    const struct {
        QWidget* control;
        QRect geometry;
    } table[] = {
        {w.Label2, {12, 1, 99, 13}},          {w.Label3, {172, 155, 87, 16}},
        {w.lChannel, {276, 175, 49, 16}},     {w.lData1, {276, 199, 32, 16}},
        {w.lData2, {276, 223, 35, 16}},       {w.Label1, {217, 290, 117, 16}},
        {w.sbDonate, {263, 17, 97, 31}},      {w.lSysexXX, {192, 392, 16, 16}},
        {w.lSysexYY, {294, 392, 30, 17}},     {w.rgMsgType, {12, 138, 137, 240}},
        {w.cbChanStart, {169, 173, 41, 21}},  {w.cbChanEnd, {225, 173, 41, 21}},
        {w.cbData1Start, {168, 198, 42, 21}}, {w.cbData2Start, {168, 221, 42, 21}},
        {w.cbData1End, {224, 197, 42, 21}},   {w.cbData2End, {224, 220, 42, 21}},
        {w.bStart, {200, 343, 113, 29}},      {w.eMidiStrOut, {168, 314, 177, 21}},
        {w.cbTimeDelay, {169, 289, 42, 21}},  {w.lbMidiOut, {12, 17, 235, 113}},
        {w.eSysexStart, {8, 390, 177, 21}},   {w.eSysexEnd, {315, 389, 51, 21}},
        {w.eSysexMid, {213, 389, 78, 21}},
    };
    // QLabel controls are checked by position only; every other control is checked by its full
    // rectangle.
    for (const auto& c : table) {
        // Labels size themselves to their caption, as the form's labels do.
        if (qobject_cast<QLabel*>(c.control))
            EXPECT_EQ(c.control->pos(), c.geometry.topLeft());
        else
            EXPECT_EQ(c.control->geometry(), c.geometry) << c.control->metaObject()->className();
    }
    EXPECT_EQ(w.windowTitle(), "Velorin - Midi Transmit Utility");
    EXPECT_EQ(w.Label3->text(), "Start            End");
    EXPECT_EQ(w.bStart->text(), "Start");
    EXPECT_EQ(w.rgMsgType->Caption(), "Message Type");
    // Ten types; their indexes 0 to 9 are what MidiType stores.
    EXPECT_EQ(w.rgMsgType->Count(), 10);
    EXPECT_EQ(
        w.rgMsgType->Items(),
        (std::vector<std::string>{"Note On", "Note Off", "Both On && Off", "On && 0 vel = Off",
                                  "Poly AfterTouch", "Continuous Controller", "Program Change",
                                  "Channel AfterTouch", "PitchBend", "Sysex"}));
    EXPECT_EQ(w.cbChanStart->Items().front(), "1");
    EXPECT_EQ(w.cbChanStart->Items().back(), "16");
    // 128 items, one for each data value 0 to 127.
    EXPECT_EQ(w.cbData2End->Count(), 128);
    const auto delays = w.cbTimeDelay->Items();
    // 54 delay items, indexes 0 to 53. Index 14 reads "150", which is why a stored TimerInterval
    // of 14 gives a 150 ms timer in later tests.
    ASSERT_EQ(delays.size(), 54u);
    EXPECT_EQ(delays[14], "150");
    EXPECT_EQ(delays[49], "500");
    EXPECT_EQ(delays[50], "700");
    // These are the three outputs the fixture's fake driver lists. Later tests name them Synth A,
    // Interface B and USB MIDI 1.
    EXPECT_EQ(w.lbMidiOut->count(), 3);
    EXPECT_EQ(w.lbMidiOut->item(1)->text(), "Interface B");
    // The timer stays off until a sweep starts.
    EXPECT_FALSE(w.Timer->Enabled());

    // lbMidiOut widens with the window, and the buttons beside it move with the right edge,
    // so the list never reaches under them; narrower than designed, they stay in place.
    w.show();
    // Each width is relative to the designed 372. For -40 the list shrinks to 195 while the
    // buttons stay at 263, because max(0, -40) is 0.
    for (int wider : {100, 400, -40}) {
        SCOPED_TRACE(wider);
        w.resize(372 + wider, w.height());
        EXPECT_EQ(w.lbMidiOut->width(), 235 + wider);
        for (QWidget* button :
             {static_cast<QWidget*>(w.sbDonate), static_cast<QWidget*>(w.bVerify)}) {
            EXPECT_EQ(button->x(), 263 + std::max(0, wider));
            // The buttons must stay more than 8 pixels right of the list's right edge at every
            // width tried.
            EXPECT_GT(button->x(), w.lbMidiOut->geometry().right() + 8);
        }
    }
    // The SysEx fields keep a margin from the bottom edge.
    EXPECT_GE(w.height() - w.eSysexStart->geometry().bottom(), 10);
    // Tab order 0 to 13.
    QWidget* order[] = {w.lbMidiOut,    w.rgMsgType,   w.cbChanStart, w.cbChanEnd, w.cbData1Start,
                        w.cbData2Start, w.cbData1End,  w.cbData2End,  w.bStart,    w.eMidiStrOut,
                        w.cbTimeDelay,  w.eSysexStart, w.eSysexEnd,   w.eSysexMid};
    // For each pair, the focus chain is followed until it reaches the next control, its focus
    // proxy or a widget whose parent it is, such as a button inside the group. Coming back round
    // to the starting control means the next one is never reached.
    for (size_t i = 0; i + 1 < std::size(order); ++i) {
        QWidget* next = order[i]->nextInFocusChain();
        while (next != order[i + 1] && next->focusProxy() != order[i + 1] &&
               next->parentWidget() != order[i + 1] && next != order[i])
            next = next->nextInFocusChain();
        EXPECT_TRUE(next != order[i]) << "tab order breaks after " << i;
    }
}

TEST_F(WindowTest, FirstStartWarnsAndTakesTheDefaults) {
    TfMidi& w = Open();
    // A first start shows exactly one dialog, the device warning.
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(Dialogs[0].title, "Warning");
    EXPECT_EQ(Dialogs[0].kind, DialogKind::Warning);
    EXPECT_EQ(Dialogs[0].text, "Please select Midi Output !!");
    EXPECT_EQ(w.lbMidiOut->currentRow(), -1);
    EXPECT_EQ(w.outDevice, -1);
    EXPECT_EQ(Fake->OpenOutputs(), 0);
    EXPECT_EQ(w.rgMsgType->ItemIndex(), 5);
    // Default type 5 gives status 0xB0 with two data bytes.
    EXPECT_EQ(w.statusBase, 0xB0);
    EXPECT_EQ(w.dataBytes, 2);
    EXPECT_EQ(w.lData1->text(), "Type");
    EXPECT_EQ(w.lData2->text(), "Amount");
    EXPECT_EQ(rangeIndexes(w), (std::vector<int>{0, 0, 7, 7, 0, 127}));
    EXPECT_EQ(w.cbTimeDelay->Text(), "10");
    EXPECT_EQ(w.Timer->Interval(), 10);
    EXPECT_EQ(w.eSysexStart->text(), "F0");
    EXPECT_EQ(w.eSysexMid->text(), "00");
    EXPECT_EQ(w.eSysexEnd->text(), "F7");
    EXPECT_FALSE(shown(w.eMidiStrOut));
    EXPECT_EQ(Stored("Selection", "MidiType"), "5");
    EXPECT_EQ(Stored("Selection", "SysexStart"), "F0");
    EXPECT_EQ(Stored("Selection", "SysexMid"), "00");
    EXPECT_EQ(Stored("Selection", "SysexEnd"), "F7");
    // No device key is written until a device is chosen. Range keys are absent because ranges are
    // written only on a user's range change.
    EXPECT_EQ(Stored("MidiOut", "MidiDevice"), "(missing)");
    EXPECT_EQ(Stored("Selection", "ChannelStart"), "(missing)");
}

TEST_F(WindowTest, AStoredTypeHidesItsControlsAndTheStoredRangesStandInThem) {
    WriteIni("[Selection]\nMidiType=6\nChannelStart=1\nChannelEnd=3\nData1Start=10\nData1End=20\n"
             "Data2Start=4\nData2End=9\n");
    TfMidi& w = Open();
    EXPECT_EQ(w.statusBase, 0xC0);
    EXPECT_EQ(w.dataBytes, 1);
    // Type 6 has one data byte, so its second data controls are hidden. Their stored indexes 4 and
    // 9 are still loaded into them.
    EXPECT_FALSE(shown(w.lData2));
    EXPECT_FALSE(shown(w.cbData2Start));
    EXPECT_EQ(rangeIndexes(w), (std::vector<int>{1, 3, 10, 20, 4, 9}));

    // Type 9 hides the channel controls, yet the stored channel indexes 2 and 4 are still
    // restored.
    WriteIni("[Selection]\nMidiType=9\nChannelStart=2\nChannelEnd=4\n");
    Restart();
    EXPECT_FALSE(shown(Window->cbChanStart));
    EXPECT_FALSE(shown(Window->lChannel));
    EXPECT_TRUE(shown(Window->eSysexMid));
    EXPECT_EQ(Window->cbChanStart->ItemIndex(), 2);
    EXPECT_EQ(Window->cbChanEnd->ItemIndex(), 4);
}

TEST_F(WindowTest, StoredValuesOutsideTheItemsAreHandledWithoutLosingTheRest) {
    WriteIni("[Selection]\nMidiType=42\nChannelStart=-1\nData1End=500\nTimerInterval=54\n"
             "SysexMid=7F\n");
    TfMidi& w = Open();
    // 42 is past the last type and is clamped to 9, the last index.
    EXPECT_EQ(w.rgMsgType->ItemIndex(), 9); // clamped
    // -1 is not clamped: the box is left with no selection and empty text.
    EXPECT_EQ(w.cbChanStart->ItemIndex(), -1);
    EXPECT_EQ(w.cbChanStart->Text(), "");
    EXPECT_EQ(w.cbData1End->ItemIndex(), -1);
    // Index 54 is one past the last delay item, so the default 10 stands, as it does for the
    // negative and far values below.
    EXPECT_EQ(w.cbTimeDelay->Text(), "10");
    EXPECT_EQ(w.Timer->Interval(), 10);
    EXPECT_EQ(w.eSysexMid->text(), "7F");
    EXPECT_EQ(Dialogs.size(), 1u); // only the device warning
    for (const char* stored : {"-5", "-1", "1000"}) {
        WriteIni(std::string("[Selection]\nTimerInterval=") + stored + "\n");
        Restart();
        EXPECT_EQ(Window->cbTimeDelay->Text(), "10") << stored;
        EXPECT_EQ(Window->Timer->Interval(), 10) << stored;
    }
    // Index 14 is the "150" item.
    WriteIni("[Selection]\nTimerInterval=14\n");
    Restart();
    EXPECT_EQ(Window->cbTimeDelay->Text(), "150");
    EXPECT_EQ(Window->Timer->Interval(), 150);
}

TEST_F(WindowTest, MidiTypeIsReadInItsHexadecimalForms) {
    // The 0x and $ prefixes and a leading space are accepted, and the value is stored back as
    // plain "3".
    for (const char* stored : {"0x3", "$3", " 3"}) {
        WriteIni(std::string("[Selection]\nMidiType=") + stored + "\n");
        Restart();
        EXPECT_EQ(Window->rgMsgType->ItemIndex(), 3) << stored;
        EXPECT_EQ(Stored("Selection", "MidiType"), "3");
    }
    WriteIni("[Selection]\nMidiType=three\n");
    Restart();
    // A value that does not parse leaves the default type 5.
    EXPECT_EQ(Window->rgMsgType->ItemIndex(), 5);
}

TEST_F(WindowTest, SysExFieldsSurviveARestart) {
    WriteIni("[Selection]\nSysexStart=F0 41\nSysexMid=10\nSysexEnd=42 F7\n");
    Open();
    EXPECT_EQ(Window->eSysexStart->text(), "F0 41");
    EXPECT_EQ(Window->eSysexMid->text(), "10");
    EXPECT_EQ(Window->eSysexEnd->text(), "42 F7");
    Restart();
    EXPECT_EQ(Window->eSysexMid->text(), "10");
    EXPECT_EQ(Stored("Selection", "SysexStart"), "F0 41");
    EXPECT_EQ(Stored("Selection", "SysexMid"), "10");
    EXPECT_EQ(Stored("Selection", "SysexEnd"), "42 F7");
    // A user's edit writes all three.
    Window->eSysexMid->setText("11");
    EXPECT_EQ(Stored("Selection", "SysexMid"), "11");
}

TEST_F(WindowTest, MessageTypesSetStatusCaptionsAndVisibleControls) {
    const struct {
        int index, status, bytes;
        const char *data1, *data2;
        // The Sysex row (index 9) keeps status 0xC0 and two bytes, hides the channel controls and
        // shows the SysEx fields.
        bool data2Shown, channelShown, sysExShown;
    } types[] = {
        {0, 0x90, 2, "Note", "Velocity", true, true, false},
        {1, 0x80, 2, "Note", "Velocity", true, true, false},
        {2, 0x90, 2, "Note", "Velocity", true, true, false},
        {3, 0x90, 2, "Note", "Velocity", true, true, false},
        {4, 0xA0, 2, "Note", "Amount", true, true, false},
        {5, 0xB0, 2, "Type", "Amount", true, true, false},
        {6, 0xC0, 1, "Patch", nullptr, false, true, false},
        {7, 0xD0, 1, "Amount", nullptr, false, true, false},
        {8, 0xE0, 2, "LSB Value", "MSB Value", true, true, false},
        {9, 0xC0, 2, "YY Value", "XX Value", true, false, true},
    };
    TfMidi& w = Open();
    for (const auto& t : types) {
        w.rgMsgType->SetItemIndex(t.index);
        EXPECT_EQ(w.statusBase, t.status) << t.index;
        EXPECT_EQ(w.dataBytes, t.bytes) << t.index;
        EXPECT_EQ(w.lData1->text().toStdString(), t.data1) << t.index;
        // The second data caption is checked only for types that use one; for the others it is
        // only checked to be hidden.
        if (t.data2) {
            EXPECT_EQ(w.lData2->text().toStdString(), t.data2) << t.index;
        }
        EXPECT_EQ(shown(w.lData2) && shown(w.cbData2Start) && shown(w.cbData2End), t.data2Shown)
            << t.index;
        EXPECT_EQ(shown(w.cbChanStart) && shown(w.lChannel), t.channelShown) << t.index;
        EXPECT_EQ(shown(w.eSysexStart) && shown(w.lSysexXX) && shown(w.lSysexYY), t.sysExShown)
            << t.index;
        // Each type change is written to the file at once.
        EXPECT_EQ(Stored("Selection", "MidiType"), std::to_string(t.index));
    }
}

TEST_F(WindowTest, SwitchingTypesResetsTheHiddenRanges) {
    TfMidi& w = Open();
    // Going through type 6 hides the second data boxes. Coming back to type 0 shows them reset to
    // index 0 and 0, not the defaults 0 and 127.
    w.rgMsgType->SetItemIndex(6);
    w.rgMsgType->SetItemIndex(0);
    EXPECT_TRUE(shown(w.cbData2End));
    EXPECT_EQ(w.cbData2Start->ItemIndex(), 0);
    EXPECT_EQ(w.cbData2End->ItemIndex(), 0);
    // This user choice writes ChannelEnd=5.
    Choose(w.cbChanEnd, 5);
    // Sysex hides the channel boxes and resets both to index 0; type 4 then shows them with "1",
    // the item at index 0.
    w.rgMsgType->SetItemIndex(9);
    EXPECT_EQ(w.cbChanStart->ItemIndex(), 0);
    EXPECT_EQ(w.cbChanEnd->ItemIndex(), 0);
    w.rgMsgType->SetItemIndex(4);
    EXPECT_TRUE(shown(w.cbChanEnd));
    EXPECT_EQ(w.cbChanEnd->Text(), "1");
    // The reset ranges reach the file only with the user's next range change.
    EXPECT_EQ(Stored("Selection", "ChannelEnd"), "5");
}

TEST_F(WindowTest, ASavedDeviceIsFoundIgnoringCaseOpenedAndItsNameWrittenBack) {
    // The stored name is lower case. It matches Interface B, which is opened, and the list's
    // spelling replaces the stored one.
    WriteIni("[MidiOut]\nMidiDevice=interface b\n");
    TfMidi& w = Open();
    EXPECT_TRUE(Dialogs.empty());
    EXPECT_EQ(w.lbMidiOut->currentRow(), 1);
    EXPECT_EQ(w.outDevice, 1);
    EXPECT_EQ(Fake->OpenOutputs(), 1);
    EXPECT_EQ(Stored("MidiOut", "MidiDevice"), "Interface B");
}

TEST_F(WindowTest, ASavedDeviceThatIsGoneIsReportedAndItsNameKept) {
    WriteIni("[MidiOut]\nMidiDevice=Old Synth\n");
    TfMidi& w = Open();
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(Dialogs[0].title, "Error");
    EXPECT_EQ(Dialogs[0].kind, DialogKind::Error);
    EXPECT_EQ(Dialogs[0].text, "    Device not found ! \nPlease select something else.");
    EXPECT_EQ(w.lbMidiOut->currentRow(), -1);
    EXPECT_EQ(w.outDevice, -1);
    // An unknown name never reaches an open call, and the stored name stays for when the device
    // returns.
    EXPECT_EQ(Fake->CountOf(MmCall::OutOpen), 0);
    EXPECT_EQ(Stored("MidiOut", "MidiDevice"), "Old Synth");
}

TEST_F(WindowTest, ASavedDeviceThatCannotBeOpenedIsReportedOnceAndTheRestIsRestored) {
    WriteIni("[MidiOut]\nMidiDevice=synth a\n[Selection]\nMidiType=0\nChannelStart=2\n"
             "ChannelEnd=3\nTimerInterval=14\nSysexMid=55\n");
    // Opening fails with MMSYSERR_ALLOCATED. The device is still selected as outDevice 0, its name
    // is left as stored, and the rest of the file is still restored.
    Fake->Fail(MmCall::OutOpen, MMSYSERR_ALLOCATED);
    TfMidi& w = Open();
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(Dialogs[0].title, "Quarnel");
    EXPECT_EQ(Dialogs[0].kind, DialogKind::Error);
    EXPECT_EQ(Dialogs[0].text, ErrorText(MMSYSERR_ALLOCATED));
    EXPECT_EQ(w.outDevice, 0);
    EXPECT_EQ(Stored("MidiOut", "MidiDevice"), "synth a");
    EXPECT_EQ(w.rgMsgType->ItemIndex(), 0);
    EXPECT_EQ(w.cbChanStart->ItemIndex(), 2);
    EXPECT_EQ(w.Timer->Interval(), 150);
    EXPECT_EQ(w.eSysexMid->text(), "55");
    // Choosing another device works: the failed one is not open, so its close does nothing.
    w.lbMidiOut->setCurrentRow(2);
    w.lbMidiOutClick();
    EXPECT_EQ(w.outDevice, 2);
    // No close is counted because the failed device was never opened.
    EXPECT_EQ(Fake->CountOf(MmCall::OutClose), 0);
    EXPECT_EQ(Stored("MidiOut", "MidiDevice"), "USB MIDI 1");
}

TEST_F(WindowTest, ClickingADeviceClosesTheOldOneOpensTheNewOneAndSavesIt) {
    TfMidi& w = Open();
    QListWidget* list = w.lbMidiOut;
    // The click goes through the viewport at the item's centre, as a mouse would, rather than
    // setting the row directly.
    auto click = [&](int row) {
        const QRect r = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    };
    click(0);
    EXPECT_EQ(w.outDevice, 0);
    EXPECT_EQ(Stored("MidiOut", "MidiDevice"), "Synth A");
    click(2);
    EXPECT_EQ(w.outDevice, 2);
    EXPECT_EQ(Fake->CountOf(MmCall::OutClose), 1);
    EXPECT_EQ(Fake->OpenOutputs(), 1);
    // Opens are counted for rows 0, 2 and 2 again, giving 3; closes come from leaving 0 and from
    // reopening 2, giving 2.
    click(2); // the same device: closed and opened again
    EXPECT_EQ(Fake->CountOf(MmCall::OutClose), 2);
    EXPECT_EQ(Fake->CountOf(MmCall::OutOpen), 3);
    EXPECT_EQ(Stored("MidiOut", "MidiDevice"), "USB MIDI 1");
    // Destroying the window closes its open device.
    Window.reset(); // the teardown closes the window's device
    EXPECT_EQ(Fake->OpenOutputs(), 0);
}

// No device: with no MIDI system at all, start-up says once, first start or not, that none
// runs and what to start, and a saved name stays in the file; with a system that offers no
// port, the first start warns as ever.
TEST_F(WindowTest, WithoutDevicesTheListIsEmptyAndStartUpSaysWhyAndWhatToStart) {
    const struct {
        bool systemRuns;
        const char* ini;
        const char* said;
        const char* saved;
    } cases[] = {
        {false, "", kNoMidiSystemText, "(missing)"},
        {false, "[MidiOut]\nMidiDevice=Synth A\n", kNoMidiSystemText, "Synth A"},
        {true, "", "Please select Midi Output !!", "(missing)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        Window.reset();
        Dialogs.clear();
        WriteIni(c.ini);
        Fake->SetOutputs({});
        // With no MIDI system the no-system text is shown even when a name is saved; with a
        // running system but no ports, the usual first-start warning is shown. Both are warnings.
        Fake->SetSystemRunning(c.systemRuns);
        TfMidi& w = Open();
        EXPECT_EQ(w.lbMidiOut->count(), 0);
        ASSERT_EQ(Dialogs.size(), 1u);
        EXPECT_EQ(Dialogs[0].text, c.said);
        EXPECT_EQ(Dialogs[0].kind, DialogKind::Warning);
        EXPECT_EQ(Stored("MidiOut", "MidiDevice"), c.saved);
    }
}

TEST_F(WindowTest, AnUnwritableSettingsFileIsReportedAndTheWindowStillOpens) {
    // The folder does not exist, so every write at start-up fails.
    IniPath = Dir + "/no such folder/velorin.INI";
    TfMidi& w = Open();
    const std::string refused = "Unable to write to " + IniPath + ".";
    // Counts only the refused-write dialogs among all of start-up's dialogs.
    int reports = 0;
    for (const DialogRecord& d : Dialogs)
        reports += d.text == refused;
    // Once, though start-up writes the message type (twice) and the SysEx field it changes
    // ("00" into the empty middle field).
    EXPECT_EQ(reports, 1);
    // The failed writes leave the defaults in the controls.
    EXPECT_EQ(w.cbTimeDelay->Text(), "10");
    EXPECT_EQ(w.Timer->Interval(), 10);
    EXPECT_EQ(w.eSysexStart->text(), "F0");
}

TEST_F(WindowTest, TheDonateButtonOpensTheDonationPage) {
    TfMidi& w = Open();
    QTest::mouseClick(w.sbDonate, Qt::LeftButton);
    // The click's address is recorded in Urls, and each check below is made on that recorded
    // address.
    ASSERT_EQ(Urls.size(), 1u);
    EXPECT_EQ(Urls[0], DonationUrl);
    EXPECT_EQ(Urls[0].rfind("https://", 0), 0u);
    EXPECT_NE(Urls[0].find("/cgi-bin/webscr?cmd=_s-xclick&hosted_button_id="), std::string::npos);
}

TEST_F(WindowTest, AServerThatDidNotAnswerTheListingIsReportedOnceAtStartUp) {
    WriteIni("[MidiOut]\nMidiDevice=synth a\n");
    // Listing the devices fails with MIDIERR_NOTRESPONDING, so the list stays empty.
    Fake->SetListingResult(MIDIERR_NOTRESPONDING);
    TfMidi& w = Open();
    ASSERT_FALSE(Dialogs.empty());
    EXPECT_EQ(Dialogs[0].kind, DialogKind::Error);
    EXPECT_EQ(Dialogs[0].text, ErrorText(MIDIERR_NOTRESPONDING));
    // The error must appear once, even though start-up also goes on to look for the saved name.
    const auto told = std::count_if(Dialogs.begin(), Dialogs.end(), [](const auto& d) {
        return d.text == ErrorText(MIDIERR_NOTRESPONDING);
    });
    EXPECT_EQ(told, 1);
    EXPECT_EQ(w.lbMidiOut->count(), 0);
    EXPECT_EQ(Stored("MidiOut", "MidiDevice"), "synth a"); // kept for when the server answers
}
