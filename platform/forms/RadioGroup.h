// The radio group: a captioned box of radio buttons in one column, selected by item index.
#pragma once

#include <QGroupBox>

#include <functional>
#include <string>
#include <vector>

class QButtonGroup;
class QRadioButton;

class TRadioGroup : public QGroupBox {
public:
    explicit TRadioGroup(QWidget* parent = nullptr);

    std::string Caption() const;
    void SetCaption(const std::string& caption);

    // Item texts follow the mnemonic convention: "&&" shows one "&". Replacing the items
    // keeps the index where it still fits (else the last item, -1 when empty) and does not
    // run OnClick.
    void SetItems(const std::vector<std::string>& items);
    std::vector<std::string> Items() const;
    int Count() const { return static_cast<int>(FButtons.size()); }

    // -1: no item selected. Setting clamps into -1 .. Count()-1.
    int ItemIndex() const { return FItemIndex; }
    void SetItemIndex(int index);

    // Tab and Shift+Tab come into the group on the selected item (on the first or last when
    // none is); the arrow keys move among the items.

    // Runs (through the guard, on the GUI thread) whenever the selected item changes,
    // by the user or by SetItemIndex; never when the index stays the same.
    std::function<void()> OnClick;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ButtonToggled(int index, bool checked);
    void Check(int index);
    // The group takes the keyboard's focus on its checked item, as a radio group does.
    void TakeFocusOnChecked();
    void ArrangeButtons();

    QButtonGroup* FGroup;
    std::vector<QRadioButton*> FButtons;
    int FItemIndex = -1;
    bool FUpdating = false;
};
