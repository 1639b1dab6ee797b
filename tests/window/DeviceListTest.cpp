// The device list as a user drives it: the focus, clicks, drags and keys, and what the
// window then has open, saves and sweeps to.
#include "WindowFixture.h"

#include "midi/Midi.h"

#include <QApplication>
#include <QMouseEvent>

using mm::MmCall;

namespace {

class DeviceList : public WindowTest {
protected:
    QPoint At(int row) const {
        return Window->lbMidiOut->visualItemRect(Window->lbMidiOut->item(row)).center();
    }
    QWidget* Viewport() const { return Window->lbMidiOut->viewport(); }
    void Click(int row) { QTest::mouseClick(Viewport(), Qt::LeftButton, {}, At(row)); }
    // Press on one item, move over the others on the way, release on the last.
    void Drag(std::initializer_list<int> rows) {
        QTest::mousePress(Viewport(), Qt::LeftButton, {}, At(*rows.begin()));
        for (int row : rows) {
            QMouseEvent move(QEvent::MouseMove, At(row), Viewport()->mapToGlobal(At(row)),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(Viewport(), &move);
        }
        QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, At(*(rows.end() - 1)));
    }
    // The window shown and active, as a user sees it.
    TfMidi& Show() {
        TfMidi& w = Open();
        w.show();
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        return w;
    }
    // Tab from the Start button until the focus is in the list; false if it never gets there.
    bool TabIntoTheList() {
        Window->bStart->setFocus();
        for (int i = 0; i < 30 && !Window->lbMidiOut->hasFocus(); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        return Window->lbMidiOut->hasFocus();
    }
    // The device set's open devices, by position.
    std::vector<int> OpenDevices() const {
        std::vector<int> open;
        for (int i = 0; i < MidiOutput().Count(); ++i)
            if (MidiOutput().GetHandle(i)) open.push_back(i);
        return open;
    }
    // One tick of a Note On sweep; the position of the device it went to.
    size_t SweptTo() {
        Window->rgMsgType->SetItemIndex(0);
        Fake->ClearRecords();
        Window->bStartClick();
        Tick();
        const auto sent = Fake->SentMessages();
        EXPECT_EQ(sent.size(), 1u);
        Window->bStartClick(); // Stop
        Tick();
        return sent.empty() ? size_t(-1) : sent.front().device;
    }
};

} // namespace

TEST_F(DeviceList, TheFocusComingToTheListChoosesNothing) {
    const struct {
        const char* name;
        const char* ini;
        const char* saved; // MidiDevice afterwards
    } cases[] = {
        {"first start", "", "(missing)"},
        {"the saved device is gone", "[MidiOut]\nMidiDevice=Old Synth\n", "Old Synth"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window.reset();
        Fake->ClearRecords();
        WriteIni(c.ini);
        TfMidi& w = Show();
        // The list is first in the tab order: the focus is there when the window shows.
        EXPECT_EQ(QApplication::focusWidget(), w.lbMidiOut);
        ASSERT_TRUE(TabIntoTheList());
        EXPECT_EQ(Fake->CountOf(MmCall::OutOpen), 0);
        EXPECT_EQ(w.outDevice, -1);
        EXPECT_EQ(w.lbMidiOut->ItemIndex(), -1);
        EXPECT_EQ(w.lbMidiOut->currentRow(), -1);
        EXPECT_EQ(Stored("MidiOut", "MidiDevice"), c.saved);

        // An arrow key is a choice: the first device.
        QTest::keyClick(w.lbMidiOut, Qt::Key_Down);
        EXPECT_EQ(w.outDevice, 0);
        EXPECT_EQ(OpenDevices(), std::vector<int>{0});
        EXPECT_EQ(Stored("MidiOut", "MidiDevice"), "Synth A");
        QTest::keyClick(w.lbMidiOut, Qt::Key_Down);
        EXPECT_EQ(OpenDevices(), std::vector<int>{1});
        EXPECT_EQ(Stored("MidiOut", "MidiDevice"), "Interface B");
    }
}

TEST_F(DeviceList, ARestoredDeviceStaysTheOnlyOpenOneWhenTheWindowShows) {
    WriteIni("[MidiOut]\nMidiDevice=USB MIDI 1\n");
    TfMidi& w = Show();
    EXPECT_EQ(QApplication::focusWidget(), w.lbMidiOut);
    ASSERT_TRUE(TabIntoTheList());
    EXPECT_EQ(Fake->CountOf(MmCall::OutOpen), 1);
    EXPECT_EQ(OpenDevices(), std::vector<int>{2});
    EXPECT_EQ(w.lbMidiOut->ItemIndex(), 2);
}

TEST_F(DeviceList, TheDeviceADragEndsOnIsOpenedSavedAndSweptToAndNoOtherStaysOpen) {
    TfMidi& w = Open();
    Click(0);
    const struct {
        std::initializer_list<int> rows;
        const char* saved;
    } drags[] = {
        {{0, 1, 2}, "USB MIDI 1"},
        {{2, 1}, "Interface B"},
        {{1, 2, 0}, "Synth A"},
        {{0, 2, 0}, "Synth A"}, // back where it began: that device again
    };
    for (const auto& d : drags) {
        const int last = *(d.rows.end() - 1);
        SCOPED_TRACE(last);
        Drag(d.rows);
        EXPECT_EQ(w.outDevice, last);
        EXPECT_EQ(w.lbMidiOut->ItemIndex(), last);
        EXPECT_EQ(OpenDevices(), std::vector<int>{last});
        EXPECT_EQ(Stored("MidiOut", "MidiDevice"), d.saved);
        EXPECT_EQ(SweptTo(), size_t(last));
        EXPECT_EQ(OpenDevices(), std::vector<int>{last}); // the sweep opened nothing else
    }
    Window.reset();
    EXPECT_EQ(Fake->OpenOutputs(), 0);
}

TEST_F(DeviceList, AClickWhoseCloseFailsLeavesTheOldDeviceHighlightedOpenAndSaved) {
    TfMidi& w = Open();
    Click(0);
    Dialogs.clear();
    Fake->Fail(MmCall::OutClose, MMSYSERR_NOMEM);
    Click(2);
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(w.lbMidiOut->ItemIndex(), 0);
    EXPECT_EQ(w.outDevice, 0);
    EXPECT_EQ(OpenDevices(), std::vector<int>{0});
    EXPECT_EQ(Stored("MidiOut", "MidiDevice"), "Synth A");
    EXPECT_EQ(SweptTo(), 0u);
}
