// The drop-down combo box: an editable field over a list, with the classic auto-completion.
#pragma once

#include <QComboBox>

#include <functional>
#include <string>
#include <vector>

class TComboEdit;

// Typing a character completes the text to the first item that begins with what is typed
// so far (ASCII case ignored): the item becomes selected, its text is shown, and the
// completed rest is highlighted so the next character replaces it. With no such item the
// text stays as typed and nothing is selected. Deleting (Backspace, Delete, cut) never
// completes; afterwards, as after any edit that is not a typed character, the selected item
// is the one whose text equals the field's ignoring ASCII case, else none.
// Typed text is never added to the items, and Return does not change the selection.
class TComboBox : public QComboBox {
public:
    explicit TComboBox(QWidget* parent = nullptr);

    // Replaces the items; selects nothing and empties the text.
    void SetItems(const std::vector<std::string>& items);
    std::vector<std::string> Items() const;
    int Count() const { return count(); }

    // -1: no item selected. Setting an index outside the items selects nothing and empties
    // the text; setting a valid one shows its text. Never runs OnChange.
    int ItemIndex() const { return currentIndex(); }
    void SetItemIndex(int index);

    // Setting the text selects the item it equals ignoring ASCII case (else none); the
    // text is kept as given. Never runs OnChange.
    std::string Text() const;
    void SetText(const std::string& text);

    // Runs (through the guard, on the GUI thread) once for each change by the user: a typed
    // character, a deletion, an item picked from the list. Never for the program's changes.
    std::function<void()> OnChange;

private:
    void TextEdited(const QString& text);
    void Complete(const QString& text);
    void SelectKeepingText(int index);
    int FindExact(const QString& text) const;
    int FindPrefix(const QString& prefix) const;

    TComboEdit* FEdit;
};
