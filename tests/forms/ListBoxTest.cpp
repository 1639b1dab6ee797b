/*
 * Tests of TListBox: OnClick runs only for the user's choices, SetItemIndex handles indexes out of
 * range, a throwing OnClick is reported, and item texts keep their bytes. The fixture puts a line
 * edit above the list in a shown, active window, so the focus can move into the list by Tab.
 * OnClick records ItemIndex each time it runs. The helpers send mouse events to the list's
 * viewport at an item's centre. MoveHolding and DoubleClickPress build raw events for drag moves
 * and the second press of a double click.
 */
#include "FormsTesting.h"

#include "base/Exception.h"
#include "forms/ListBox.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

namespace {

// A list of four items beside an edit box, so the focus can come to the list from outside.
class ListBoxTest : public DialogTest {
public: // the cases' gestures use these
    // The window must be active for focus changes and key events to arrive. The ASSERT stops the
    // test otherwise.
    void SetUp() override {
        DialogTest::SetUp();
        auto* layout = new QVBoxLayout(&Window);
        Before = new QLineEdit(&Window);
        List = new TListBox(&Window);
        layout->addWidget(Before);
        layout->addWidget(List);
        List->SetItems({"Synth A", "Interface B", "USB MIDI 1", "Monitor"});
        // Recording ItemIndex when OnClick runs lets the cases check which item a gesture ended
        // on.
        List->OnClick = [this] { Chosen.push_back(List->ItemIndex()); };
        Window.resize(200, 200);
        Window.show();
        Window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Window));
        Before->setFocus();
    }
    // The centre of a row in viewport coordinates, which is where the list receives mouse events.
    QPoint At(int row) const { return List->visualItemRect(List->item(row)).center(); }
    QWidget* Viewport() const { return List->viewport(); }
    void Press(int row, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers keys = {}) {
        QTest::mousePress(Viewport(), button, keys, At(row));
    }
    // A move with the button held, as a drag sends it.
    void MoveHolding(int row, Qt::MouseButton button = Qt::LeftButton) {
        // A move carries NoButton as its own button and the held button among its buttons, which
        // is how a drag reports a move.
        QMouseEvent move(QEvent::MouseMove, At(row), Viewport()->mapToGlobal(At(row)), Qt::NoButton,
                         button, Qt::NoModifier);
        QApplication::sendEvent(Viewport(), &move);
    }
    // The second press of a double click, as the window system sends it.
    void DoubleClickPress(int row) {
        // Sent as a MouseButtonDblClick event in place of the second ordinary press.
        QMouseEvent press(QEvent::MouseButtonDblClick, At(row), Viewport()->mapToGlobal(At(row)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Viewport(), &press);
    }
    void Release(int row, Qt::MouseButton button = Qt::LeftButton,
                 Qt::KeyboardModifiers keys = {}) {
        QTest::mouseRelease(Viewport(), button, keys, At(row));
    }

    QWidget Window;
    QLineEdit* Before = nullptr;
    TListBox* List = nullptr;
    std::vector<int> Chosen; // ItemIndex as each OnClick saw it
};

// A press alone moves the choice but runs nothing until release. A drag reports only the item it
// ends on. A double click runs OnClick twice. The right button changes nothing. Ctrl+click on the
// chosen item keeps it chosen and still runs OnClick. Ctrl+Space changes nothing. The first two
// cases show that gaining focus runs nothing.
TEST_F(ListBoxTest, OnClickRunsOnlyForTheUsersChoiceAndSeesTheItemItEndsOn) {
    // Keys go to the list once the focus is in it; clicks come with the focus elsewhere.
    enum Focus { Outside, InList };
    const struct {
        const char* name;
        int chosenBefore;
        Focus focus;
        std::function<void(ListBoxTest&)> gesture;
        std::vector<int> chosen; // what OnClick saw, in order
        int index;               // chosen afterwards
    } cases[] = {
        {"the focus comes by Tab with nothing chosen",
         -1,
         Outside,
         [](ListBoxTest& t) { QTest::keyClick(t.Before, Qt::Key_Tab); },
         {},
         -1},
        {"the focus comes by Tab to a chosen item",
         2,
         Outside,
         [](ListBoxTest& t) { QTest::keyClick(t.Before, Qt::Key_Tab); },
         {},
         2},
        {"a click", -1, Outside, [](ListBoxTest& t) { t.Press(1), t.Release(1); }, {1}, 1},
        {"a click on the chosen item",
         1,
         Outside,
         [](ListBoxTest& t) { t.Press(1), t.Release(1); },
         {1},
         1},
        {"a press not yet released", 0, Outside, [](ListBoxTest& t) { t.Press(2); }, {}, 2},
        {"a drag from one item to another",
         0,
         Outside,
         [](ListBoxTest& t) { t.Press(1), t.MoveHolding(2), t.MoveHolding(3), t.Release(3); },
         {3},
         3},
        {"a drag back to where it began",
         1,
         Outside,
         [](ListBoxTest& t) { t.Press(1), t.MoveHolding(3), t.MoveHolding(1), t.Release(1); },
         {1},
         1},
        {"a double click",
         0,
         Outside,
         [](ListBoxTest& t) { t.Press(2), t.Release(2), t.DoubleClickPress(2), t.Release(2); },
         {2, 2},
         2},
        {"a right click",
         0,
         Outside,
         [](ListBoxTest& t) { t.Press(2, Qt::RightButton), t.Release(2, Qt::RightButton); },
         {},
         0},
        {"a drag with the right button",
         0,
         Outside,
         [](ListBoxTest& t) {
             t.Press(1, Qt::RightButton), t.MoveHolding(2, Qt::RightButton),
                 t.Release(2, Qt::RightButton);
         },
         {},
         0},
        {"Ctrl+click on the chosen item",
         1,
         Outside,
         [](ListBoxTest& t) {
             t.Press(1, Qt::LeftButton, Qt::ControlModifier),
                 t.Release(1, Qt::LeftButton, Qt::ControlModifier);
         },
         {1},
         1},
        {"Down", 1, InList, [](ListBoxTest& t) { QTest::keyClick(t.List, Qt::Key_Down); }, {2}, 2},
        {"Down with nothing chosen",
         -1,
         InList,
         [](ListBoxTest& t) { QTest::keyClick(t.List, Qt::Key_Down); },
         {0},
         0},
        {"Up on the first item",
         0,
         InList,
         [](ListBoxTest& t) { QTest::keyClick(t.List, Qt::Key_Up); },
         {},
         0},
        {"End, then Home",
         1,
         InList,
         [](ListBoxTest& t) {
             QTest::keyClick(t.List, Qt::Key_End), QTest::keyClick(t.List, Qt::Key_Home);
         },
         {3, 0},
         0},
        {"a letter", 0, InList, [](ListBoxTest& t) { QTest::keyClick(t.List, Qt::Key_U); }, {2}, 2},
        {"Ctrl+Space on the chosen item",
         2,
         InList,
         [](ListBoxTest& t) { QTest::keyClick(t.List, Qt::Key_Space, Qt::ControlModifier); },
         {},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from its own choice, with the focus in the edit box.
        List->SetItemIndex(c.chosenBefore);
        Before->setFocus();
        // Tab from the edit box moves the focus into the list, and the ASSERT checks that the
        // focus is where the case needs it.
        if (c.focus == InList) QTest::keyClick(Before, Qt::Key_Tab);
        ASSERT_EQ(List->hasFocus(), c.focus == InList);
        // Cleared after the setup steps, so only the gesture's OnClick calls are compared.
        Chosen.clear();
        c.gesture(*this);
        EXPECT_EQ(Chosen, c.chosen);
        EXPECT_EQ(List->ItemIndex(), c.index);
        // What is framed as current is what is chosen, or nothing.
        EXPECT_EQ(List->currentRow(), c.index);
        // The left button is still down from that case, so it is released before the next case
        // begins.
        if (c.name == std::string("a press not yet released")) Release(2); // ends the press
    }
}

// With four items, 4 and -7 fall outside and choose none. A choice made by the program never runs
// OnClick.
TEST_F(ListBoxTest, TheProgramsChoiceRunsNothingAndAnIndexOutsideTheItemsChoosesNone) {
    const struct {
        int set, index;
    } cases[] = {{2, 2}, {-1, -1}, {0, 0}, {4, -1}, {3, 3}, {-7, -1}};
    for (const auto& c : cases) {
        List->SetItemIndex(c.set);
        EXPECT_EQ(List->ItemIndex(), c.index) << "set " << c.set;
        EXPECT_EQ(List->currentRow(), c.index) << "set " << c.set;
    }
    EXPECT_TRUE(Chosen.empty());
}

// The guard reports the throw as one dialog, and the click's choice still stands.
TEST_F(ListBoxTest, WhatOnClickRaisesIsReportedAndTheListGoesOn) {
    List->OnClick = [] { throw Exception("Device gone"); };
    Press(1), Release(1);
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(Dialogs[0].text, "Device gone.");
    EXPECT_EQ(List->ItemIndex(), 1);
}

// ItemText gives back each string's bytes unchanged, and the widget shows the item decoded as
// UTF-8. An index past the end gives an empty string, and a new SetItems replaces the old items.
TEST(ListBox, ItemsKeepTheirBytesAndShowAsUtf8) {
    const std::string utf8 = "Synth \xC3\xA9", latin1 = "Synth \xE9";
    TListBox list;
    list.SetItems({utf8, latin1, ""});
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.ItemText(0), utf8);
    EXPECT_EQ(list.ItemText(1), latin1);
    EXPECT_EQ(list.ItemText(2), "");
    EXPECT_EQ(list.ItemText(3), "");
    EXPECT_EQ(list.item(0)->text(), QString::fromUtf8("Synth \xC3\xA9"));
    EXPECT_EQ(list.ItemIndex(), -1);
    list.SetItems({"one"});
    EXPECT_EQ(list.Count(), 1);
}

} // namespace
