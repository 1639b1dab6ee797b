/*
 * Tests of TRadioGroup: SetItemIndex clamps its index, OnClick runs for changes by the program or
 * the user, a throwing handler is reported, the rows are laid out, and SetItems keeps an index
 * that still fits. Checked reads the buttons directly, so each check shows which single button is
 * checked. It returns -2 when more than one is checked.
 */
#include "FormsTesting.h"

#include "forms/RadioGroup.h"

#include <QRadioButton>
#include <QTest>

namespace {

class RadioGroupTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        Group.SetCaption("Message type");
        Group.SetItems({"Note &On", "Note O&ff", "Pitch && Bend"});
        Group.resize(120, 80);
        Group.show();
        Group.OnClick = [this] { Indexes.push_back(Group.ItemIndex()); };
    }
    // Assumes findChildren returns the buttons in item order.
    QRadioButton* Button(int i) { return Group.findChildren<QRadioButton*>().at(i); }
    int Checked() {
        int checked = -1, count = 0;
        for (int i = 0; i < Group.Count(); ++i)
            if (Button(i)->isChecked()) checked = i, ++count;
        return count > 1 ? -2 : checked;
    }

    TRadioGroup Group;
    std::vector<int> Indexes; // ItemIndex as each OnClick saw it
};

// Values above the range clamp to the last item (3 and 100 give 2). Values below it give -1.
TEST_F(RadioGroupTest, SettingTheIndexClampsAndChecksExactlyThatItem) {
    const struct {
        int set, index;
    } cases[] = {{1, 1}, {-1, -1}, {2, 2}, {3, 2}, {100, 2}, {0, 0}, {-2, -1}, {-100, -1}};
    for (const auto& c : cases) {
        Group.SetItemIndex(c.set);
        EXPECT_EQ(Group.ItemIndex(), c.index) << "set " << c.set;
        EXPECT_EQ(Checked(), c.index) << "set " << c.set;
    }
}

// Only real changes count: 5 clamps to 2, and the later 2 and the second -1 change nothing.
TEST_F(RadioGroupTest, OnClickRunsWhenTheProgramChangesTheIndexButNotWhenItStays) {
    Group.SetItemIndex(1);
    Group.SetItemIndex(1);
    Group.SetItemIndex(5); // clamps to 2
    Group.SetItemIndex(2);
    Group.SetItemIndex(-1);
    Group.SetItemIndex(-1);
    EXPECT_EQ(Indexes, (std::vector<int>{1, 2, -1}));
}

TEST_F(RadioGroupTest, OnClickRunsWhenTheUserPicksAnotherItemButNotTheSelectedOne) {
    QTest::mouseClick(Button(0), Qt::LeftButton);
    QTest::mouseClick(Button(0), Qt::LeftButton);
    QTest::mouseClick(Button(2), Qt::LeftButton);
    EXPECT_EQ(Indexes, (std::vector<int>{0, 2}));
    EXPECT_EQ(Checked(), 2);
}

TEST_F(RadioGroupTest, AThrowingHandlerIsReportedAndTheIndexStillChanges) {
    Group.OnClick = [] { throw 1; };
    QTest::mouseClick(Button(1), Qt::LeftButton);
    EXPECT_EQ(Group.ItemIndex(), 1);
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(Dialogs[0].text, "Unknown exception.");
}

TEST_F(RadioGroupTest, ItemsShareTheHeightBelowTheCaptionEvenly) {
    Group.resize(120, 100);
    const int top0 = Button(0)->y(), step = Button(1)->y() - top0;
    EXPECT_GT(top0, 0);
    EXPECT_GT(step, 0);
    EXPECT_EQ(Button(2)->y() - Button(1)->y(), step);
    EXPECT_EQ(Button(0)->height(), step);
    // The rows fill the box down to its frame, not a stack at the top.
    EXPECT_LE(Button(2)->geometry().bottom(), Group.height());
    EXPECT_GE(Button(2)->geometry().bottom(), Group.height() - 8);
}

TEST_F(RadioGroupTest, ReplacingTheItemsKeepsAnIndexThatStillFitsWithoutOnClick) {
    Group.SetItemIndex(2);
    Indexes.clear();
    // Index 2 no longer fits two items, so it becomes 1, and no OnClick runs.
    Group.SetItems({"A", "B"});
    EXPECT_EQ(Group.ItemIndex(), 1);
    EXPECT_EQ(Checked(), 1);
    Group.SetItems({});
    EXPECT_EQ(Group.ItemIndex(), -1);
    EXPECT_TRUE(Indexes.empty());
}

} // namespace
