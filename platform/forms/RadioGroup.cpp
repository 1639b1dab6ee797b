#include "forms/RadioGroup.h"

#include "forms/Guard.h"

#include <QButtonGroup>
#include <QEvent>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionGroupBox>

#include <algorithm>

TRadioGroup::TRadioGroup(QWidget* parent) : QGroupBox(parent), FGroup(new QButtonGroup(this)) {}

std::string TRadioGroup::Caption() const {
    return title().toStdString();
}

void TRadioGroup::SetCaption(const std::string& caption) {
    setTitle(QString::fromStdString(caption));
    ArrangeButtons();
}

void TRadioGroup::SetItems(const std::vector<std::string>& items) {
    for (QRadioButton* button : FButtons) {
        FGroup->removeButton(button);
        delete button;
    }
    FButtons.clear();
    for (const std::string& item : items) {
        auto* button = new QRadioButton(QString::fromStdString(item), this);
        const int index = static_cast<int>(FButtons.size());
        FGroup->addButton(button, index);
        connect(button, &QRadioButton::toggled, this,
                [this, index](bool checked) { ButtonToggled(index, checked); });
        FButtons.push_back(button);
        button->show();
    }
    FItemIndex = std::min(FItemIndex, Count() - 1);
    Check(FItemIndex);
    ArrangeButtons();
}

std::vector<std::string> TRadioGroup::Items() const {
    std::vector<std::string> items;
    for (const QRadioButton* button : FButtons)
        items.push_back(button->text().toStdString());
    return items;
}

void TRadioGroup::SetItemIndex(int index) {
    index = std::clamp(index, -1, Count() - 1);
    if (index == FItemIndex) return;
    FItemIndex = index;
    Check(index);
    Guarded(OnClick);
}

void TRadioGroup::ButtonToggled(int index, bool checked) {
    // Unchecking the old button is the other half of the same change.
    if (FUpdating || !checked || index == FItemIndex) return;
    FItemIndex = index;
    TakeFocusOnChecked();
    Guarded(OnClick);
}

void TRadioGroup::TakeFocusOnChecked() {
    // Arrow keys still move among all of them (Qt moves between exclusive buttons whatever
    // their policy); Tab and Shift+Tab stop only at the checked one, or at any when none is.
    for (int i = 0; i < Count(); ++i)
        FButtons[i]->setFocusPolicy(FItemIndex < 0 || i == FItemIndex ? Qt::StrongFocus
                                                                      : Qt::ClickFocus);
}

void TRadioGroup::Check(int index) {
    FUpdating = true;
    if (index < 0) {
        // An exclusive group never lets the last checked button go.
        FGroup->setExclusive(false);
        for (QRadioButton* button : FButtons)
            button->setChecked(false);
        FGroup->setExclusive(true);
    } else {
        FButtons[index]->setChecked(true);
    }
    FUpdating = false;
    TakeFocusOnChecked();
}

void TRadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    ArrangeButtons();
}

void TRadioGroup::changeEvent(QEvent* event) {
    QGroupBox::changeEvent(event);
    if (event->type() == QEvent::FontChange) ArrangeButtons();
}

// The items share the height inside the frame evenly, one row each, as a classic radio group
// lays them out; the frame is where the style draws it, below a caption of any font.
void TRadioGroup::ArrangeButtons() {
    if (FButtons.empty()) return;
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    const QRect inside =
        style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents, this);
    const int count = Count();
    const int space = std::max(0, inside.height() - 2);
    const int rowHeight = space / count;
    const int top = inside.top() + 1 + (space % count) / 2;
    const int width = std::max(0, this->width() - 16);
    for (int i = 0; i < count; ++i)
        FButtons[i]->setGeometry(8, top + i * rowHeight, width, rowHeight);
}
