// The list box: one chosen item, changed only by the user's choice or the program's.
#pragma once

#include <QListWidget>

#include <functional>
#include <string>
#include <vector>

// A single-selection list whose chosen item (ItemIndex) is the highlighted one. OnClick runs
// only when the user chooses: at the release of a left-button press on an item (the item the
// press ends on, after a drag from one item to another; a double click is two presses), or a
// key (arrows, Page Up/Down, Home, End, a letter) that moves the highlight to another item.
// Gaining the keyboard focus chooses nothing: Qt's habit of making the first row current
// then is undone. Once an item is chosen the user cannot leave the list without one: Ctrl+click
// acts as a click, and neither it, nor Ctrl+Space, nor a click on the empty space deselects.
class TListBox : public QListWidget {
public:
    explicit TListBox(QWidget* parent = nullptr);

    // Replaces the items; selects nothing. An item's text is kept as given and shown
    // decoded as UTF-8.
    void SetItems(const std::vector<std::string>& items);
    std::string ItemText(int index) const; // "" outside the items
    int Count() const { return count(); }

    // -1: no item chosen. Setting an index outside the items chooses none. Never runs OnClick.
    int ItemIndex() const;
    void SetItemIndex(int index);

    // Runs through the guard, on the GUI thread, once for each choice of the user.
    std::function<void()> OnClick;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;

private:
    // Notes a left-button press; false for another button, whose press is ignored.
    bool BeginPress(QMouseEvent* event);

    bool FPressed = false;       // a left-button press is under way
    bool FPressedOnItem = false; // and it began on an item
    int FIndexAtPress = -1;
};
