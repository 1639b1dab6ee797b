/*
 * Tests of TComboBox's completion while typing, its ItemIndex tracking and when OnChange runs. The
 * fixture loads 23 delay values, shows and focuses the box, and counts OnChange calls. TypeOver
 * selects the whole field before typing, so each case replaces the previous case's text. The cases
 * set user edits (typing, deleting, pasting, picking from the list), which run OnChange, against
 * the program's SetItemIndex, SetText and SetItems, which never do. A last case checks the arrow's
 * hit area in a narrow box.
 */
#include "FormsTesting.h"

#include "forms/ComboBox.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include <cstring>

namespace {

// The cases depend on these positions: "100" is 9, "150" is 14, "200" is 15, "300" is 16, "500" is
// 18 and "1000" is 22. Because "10" comes before "100", typing "1" completes to "10".
const std::vector<std::string> Delays = {"10",  "20",  "30",  "40",  "50",  "60",  "70",  "80",
                                         "90",  "100", "110", "120", "130", "140", "150", "200",
                                         "300", "400", "500", "700", "800", "900", "1000"};

class ComboBoxTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        Combo.SetItems(Delays);
        Combo.show();
        Combo.setFocus();
        // Changes counts every OnChange. The cases reset it, or compare against a running total.
        Combo.OnChange = [this] { ++Changes; };
    }
    // The state after the user selects the whole field and types the keys.
    void TypeOver(const char* keys) {
        // Selecting everything first makes the keys replace the old text instead of adding to it.
        Combo.lineEdit()->selectAll();
        QTest::keyClicks(&Combo, keys);
    }
    // The highlighted part of the field, which is the completed rest after a typed prefix.
    std::string Selected() const { return Combo.lineEdit()->selectedText().toStdString(); }

    TComboBox Combo;
    int Changes = 0;
};

// Tracing "15": the "1" completes to "10" with "0" selected. The "5" replaces that selection,
// giving "15", which completes to "150" at index 14 with "0" selected. "105" begins no item, so
// the text stays and the index is -1. Each key is one edit, so Changes equals the number of keys.
TEST_F(ComboBoxTest, TypingCompletesToTheFirstItemBeginningWithTheTypedText) {
    const struct {
        const char* keys;
        std::string text;
        int index;
        std::string selected; // the completed rest, replaced by the next character
    } cases[] = {
        {"1", "10", 0, "0"},      {"15", "150", 14, "0"}, {"10", "10", 0, ""},
        {"100", "100", 9, ""},    {"105", "105", -1, ""}, {"7", "70", 6, "0"},
        {"1000", "1000", 22, ""}, {"6x", "6x", -1, ""},   {"50", "50", 4, ""},
        {"70", "70", 6, ""},
    };
    for (const auto& c : cases) {
        Changes = 0;
        TypeOver(c.keys);
        EXPECT_EQ(Combo.Text(), c.text) << "typed " << c.keys;
        EXPECT_EQ(Combo.ItemIndex(), c.index) << "typed " << c.keys;
        EXPECT_EQ(Selected(), c.selected) << "typed " << c.keys;
        EXPECT_EQ(Changes, static_cast<int>(strlen(c.keys))) << "typed " << c.keys;
    }
}

// Matching ignores ASCII case, and the shown text takes the item's case. "BANANA" becomes "banana"
// at index 1.
TEST_F(ComboBoxTest, CompletionIgnoresAsciiCaseAndShowsTheItemsCase) {
    Combo.SetItems({"Apple", "banana"});
    const struct {
        const char* keys;
        std::string text;
        int index;
    } cases[] = {
        {"B", "banana", 1},       {"aP", "Apple", 0}, {"BANANA", "banana", 1},
        {"Cherry", "Cherry", -1}, {"bX", "bX", -1},
    };
    for (const auto& c : cases) {
        TypeOver(c.keys);
        EXPECT_EQ(Combo.Text(), c.text) << "typed " << c.keys;
        EXPECT_EQ(Combo.ItemIndex(), c.index) << "typed " << c.keys;
    }
}

// The first Backspace removes only the selected completion. Deleting never completes, so "1" stays
// "1" with index -1 even though "10" begins with it. Going back from "2000" to "200" gives an
// exact item, index 15.
TEST_F(ComboBoxTest, DeletingDoesNotCompleteAndTheIndexFollowsAnExactMatch) {
    TypeOver("15");                             // "150", "0" selected
    QTest::keyClick(&Combo, Qt::Key_Backspace); // removes the selection: "15"
    EXPECT_EQ(Combo.Text(), "15");
    EXPECT_EQ(Combo.ItemIndex(), -1);
    QTest::keyClick(&Combo, Qt::Key_Backspace); // "1"
    EXPECT_EQ(Combo.Text(), "1");
    EXPECT_EQ(Combo.ItemIndex(), -1);
    TypeOver("100");
    QTest::keyClick(&Combo, Qt::Key_Home);
    QTest::keyClick(&Combo, Qt::Key_Delete); // "00"
    EXPECT_EQ(Combo.Text(), "00");
    QTest::keyClick(&Combo, Qt::Key_End);
    QTest::keyClick(&Combo, Qt::Key_Backspace); // "0"
    EXPECT_EQ(Combo.ItemIndex(), -1);
    TypeOver("200");
    QTest::keyClick(&Combo, Qt::Key_End);
    QTest::keyClicks(&Combo, "0");              // "2000": no item
    QTest::keyClick(&Combo, Qt::Key_Backspace); // back to "200"
    EXPECT_EQ(Combo.Text(), "200");
    EXPECT_EQ(Combo.ItemIndex(), 15);
}

// Return never picks or inserts anything: the count of items stays the same after "15". A paste
// runs OnChange once. Its index follows an exact match that ignores case ("apple" gives 0), while
// the text stays as pasted.
TEST_F(ComboBoxTest, EachUserEditRunsOnChangeOnceAndReturnChangesNothing) {
    TypeOver("15");
    QTest::keyClick(&Combo, Qt::Key_Return); // "150" is an item: nothing to pick again
    EXPECT_EQ(Changes, 2);
    EXPECT_EQ(Combo.ItemIndex(), 14);
    QTest::keyClick(&Combo, Qt::Key_Backspace);
    QTest::keyClick(&Combo, Qt::Key_Return);
    EXPECT_EQ(Changes, 3);
    EXPECT_EQ(Combo.Text(), "15");
    EXPECT_EQ(Combo.ItemIndex(), -1);
    EXPECT_EQ(Combo.count(), static_cast<int>(Delays.size())); // nothing inserted
    // A paste is an edit but not typing: no completion, the index follows the exact match.
    Combo.SetItems({"Apple"});
    QApplication::clipboard()->setText("apple");
    QTest::keyClick(&Combo, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Changes, 4);
    EXPECT_EQ(Combo.ItemIndex(), 0);
    QTest::keyClick(&Combo, Qt::Key_Return);
    EXPECT_EQ(Changes, 4);
    EXPECT_EQ(Combo.Text(), "apple");
}

// An index out of range (23 or -5) gives -1 and an empty text. SetText selects the exact match or
// -1. None of these calls touches Changes.
TEST_F(ComboBoxTest, TheProgramsChangesNeverRunOnChange) {
    const struct {
        int set, index;
        std::string text;
    } cases[] = {{3, 3, "40"}, {22, 22, "1000"}, {-1, -1, ""},
                 {23, -1, ""}, {0, 0, "10"},     {-5, -1, ""}};
    for (const auto& c : cases) {
        Combo.SetItemIndex(c.set);
        EXPECT_EQ(Combo.ItemIndex(), c.index) << "set " << c.set;
        EXPECT_EQ(Combo.Text(), c.text) << "set " << c.set;
    }
    Combo.SetText("300");
    EXPECT_EQ(Combo.ItemIndex(), 16);
    Combo.SetText("301");
    EXPECT_EQ(Combo.Text(), "301");
    EXPECT_EQ(Combo.ItemIndex(), -1);
    Combo.SetItems({"a"});
    EXPECT_EQ(Changes, 0);
}

// Changes is reset after typing, so only the pick is counted. The scrollTo is needed because row
// 18 may lie outside the popup's visible rows, where its rect would not be clickable.
TEST_F(ComboBoxTest, PickingFromTheListSelectsTheItemAndRunsOnChangeOnce) {
    TypeOver("105");
    Changes = 0;
    Combo.showPopup();
    QAbstractItemView* list = Combo.view();
    const QModelIndex item = list->model()->index(18, 0);
    list->scrollTo(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(item).center());
    EXPECT_EQ(Combo.ItemIndex(), 18);
    EXPECT_EQ(Combo.Text(), "500");
    EXPECT_EQ(Changes, 1);
}

// In a 42 by 21 box, a click near the left edge stays in the field. A click 5 pixels from the
// right edge opens the list.
TEST_F(ComboBoxTest, InANarrowBoxTheArrowStillOpensTheListAndTheFieldGetsTheRest) {
    Combo.resize(42, 21);
    QTest::mouseClick(Combo.lineEdit(), Qt::LeftButton, {}, QPoint(3, 10));
    EXPECT_FALSE(Combo.view()->isVisible());
    // The arrow's narrow strip at the right edge.
    QTest::mouseClick(&Combo, Qt::LeftButton, {}, QPoint(Combo.width() - 5, 10));
    EXPECT_TRUE(Combo.view()->isVisible());
    Combo.hidePopup();
    // The field reaches close to the arrow: the box keeps its size, the arrow gave up room.
    EXPECT_EQ(Combo.size(), QSize(42, 21));
    // The field is at least 26 pixels wide, so the arrow and frame take no more than 16.
    EXPECT_GE(Combo.lineEdit()->width(), 42 - 16);
}

} // namespace
