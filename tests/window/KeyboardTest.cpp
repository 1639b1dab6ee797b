// The window from the keyboard, shown and active: where Tab brings the focus into the message
// type group, and what Enter does on a focused button.
#include "WindowFixture.h"

#include "window/VerifyWindow.h"

#include <QApplication>
#include <QRadioButton>

namespace {

class Keyboard : public WindowTest {
protected:
    TfMidi& Show() {
        TfMidi& w = Open();
        w.show();
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        return w;
    }
    QRadioButton* TypeButton(int index) const {
        return Window->rgMsgType->findChildren<QRadioButton*>().at(index);
    }
    static void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }
};

} // namespace

// Tab and Shift+Tab come into the group on the checked type, so Space there keeps it; the
// arrow keys still move to the others.
TEST_F(Keyboard, TheTypeGroupTakesTheFocusOnItsCheckedItem) {
    const struct {
        const char* name;
        QWidget* TfMidi::*from;
        Qt::KeyboardModifiers modifiers;
    } cases[] = {
        {"Tab from the device list", reinterpret_cast<QWidget * TfMidi::*>(&TfMidi::lbMidiOut), {}},
        {"Shift+Tab from the first range box",
         reinterpret_cast<QWidget * TfMidi::*>(&TfMidi::cbChanStart), Qt::ShiftModifier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteIni("[Selection]\nMidiType=5\n"); // Continuous Controller
        Window.reset();
        TfMidi& w = Show();
        ASSERT_EQ(w.rgMsgType->ItemIndex(), 5);
        (w.*c.from)->setFocus();
        Press(Qt::Key_Tab, c.modifiers);
        EXPECT_EQ(QApplication::focusWidget(), TypeButton(5));
        Press(Qt::Key_Space);
        EXPECT_EQ(w.rgMsgType->ItemIndex(), 5);
        EXPECT_EQ(Stored("Selection", "MidiType"), "5");

        // An arrow moves to the next type, and Tab then leaves the group from there, coming
        // back on the new choice.
        Press(Qt::Key_Down);
        EXPECT_EQ(w.rgMsgType->ItemIndex(), 6);
        EXPECT_EQ(QApplication::focusWidget(), TypeButton(6));
        Press(Qt::Key_Tab);
        EXPECT_TRUE(w.cbChanStart->hasFocus());
        Press(Qt::Key_Tab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), TypeButton(6));
    }
}

// On a focused button Enter (either key) presses it, as Space does.
TEST_F(Keyboard, EnterPressesTheFocusedButton) {
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        Window.reset();
        TfMidi& w = Show();
        w.lbMidiOut->setCurrentRow(0);
        w.lbMidiOutClick();
        w.bStart->setFocus();
        Press(key);
        EXPECT_EQ(w.bStart->text(), "Stop");
        Press(key);
        Tick(); // Stop sends once more, then ends the sweep
        EXPECT_TRUE(Idle());

        w.bVerify->setFocus();
        Press(key);
        EXPECT_TRUE(w.fVerify->isVisible());
        w.fVerify->hide();
    }
}
