#include "forms/ComboBox.h"

#include "forms/Guard.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>

#include <algorithm>

// The field of the combo box: tells whether the edit under way comes from typed text.
class TComboEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    bool Typing() const { return FTyping; }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Shortcuts (Ctrl+V and the like) may carry a letter as their text; they are not typing.
        const QString text = event->text();
        const bool shortcut = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
        Handle(!shortcut && !text.isEmpty() && text.at(0).isPrint(),
               [&] { QLineEdit::keyPressEvent(event); });
    }
    void inputMethodEvent(QInputMethodEvent* event) override {
        Handle(!event->commitString().isEmpty(), [&] { QLineEdit::inputMethodEvent(event); });
    }

private:
    template <typename F> void Handle(bool typing, F handle) {
        const bool outer = FTyping;
        FTyping = typing;
        handle();
        FTyping = outer;
    }
    bool FTyping = false;
};

namespace {

// The classic drop-down arrow is narrow; Qt's styles give it 18 to 20 pixels, which leaves a
// box of 42 pixels room for two digits. This style narrows the arrow to kArrowWidth and gives
// the field what it frees; the box itself keeps its place and size.
class TComboStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    static constexpr int kArrowWidth = 11;

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override {
        QRect rect = QProxyStyle::subControlRect(control, option, sub, widget);
        if (control != CC_ComboBox || (sub != SC_ComboBoxArrow && sub != SC_ComboBoxEditField))
            return rect;
        const QRect arrow = QProxyStyle::subControlRect(control, option, SC_ComboBoxArrow, widget)
                                .intersected(option->rect);
        const int freed = std::max(0, arrow.width() - kArrowWidth);
        const bool leftToRight = option->direction != Qt::RightToLeft;
        if (sub == SC_ComboBoxArrow) {
            if (leftToRight)
                rect.setLeft(rect.left() + freed);
            else
                rect.setRight(rect.right() - freed);
        } else {
            if (leftToRight)
                rect.setRight(rect.right() + freed);
            else
                rect.setLeft(rect.left() - freed);
        }
        return rect;
    }
};

// One for all boxes, over the application's style, owned by the application.
QStyle* ComboStyle() {
    static QPointer<TComboStyle> style;
    if (!style) {
        style = new TComboStyle(QStyleFactory::create(QApplication::style()->name()));
        style->setParent(qApp);
    }
    return style;
}

QChar AsciiLower(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') ? QChar(u + ('a' - 'A')) : c;
}

bool AsciiStartsWith(const QString& text, const QString& prefix) {
    if (prefix.size() > text.size()) return false;
    for (qsizetype i = 0; i < prefix.size(); ++i)
        if (AsciiLower(text[i]) != AsciiLower(prefix[i])) return false;
    return true;
}

} // namespace

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent), FEdit(new TComboEdit(this)) {
    setLineEdit(FEdit);
    setStyle(ComboStyle());
    // The field's own inner margin is 2 pixels each side; 1 keeps "1000" whole in 42 pixels.
    FEdit->setTextMargins(-1, 0, -1, 0);
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    // Qt's own Return and leave-the-field handling would select items by itself and report
    // them as activated; the selection here is what typing left.
    disconnect(FEdit, &QLineEdit::returnPressed, nullptr, nullptr);
    disconnect(FEdit, &QLineEdit::editingFinished, nullptr, nullptr);
    connect(FEdit, &QLineEdit::textEdited, this, &TComboBox::TextEdited);
    // Picking from the list, arrow keys and the wheel: Qt has already set index and text.
    connect(this, &QComboBox::activated, this, [this] { Guarded(OnChange); });
}

void TComboBox::SetItems(const std::vector<std::string>& items) {
    clear();
    for (const std::string& item : items)
        addItem(QString::fromStdString(item));
    setCurrentIndex(-1);
    FEdit->clear();
}

std::vector<std::string> TComboBox::Items() const {
    std::vector<std::string> items;
    for (int i = 0; i < count(); ++i)
        items.push_back(itemText(i).toStdString());
    return items;
}

void TComboBox::SetItemIndex(int index) {
    if (index < 0 || index >= count()) index = -1;
    setCurrentIndex(index);
    FEdit->setText(index < 0 ? QString() : itemText(index));
}

std::string TComboBox::Text() const {
    return FEdit->text().toStdString();
}

void TComboBox::SetText(const std::string& text) {
    const QString value = QString::fromStdString(text);
    FEdit->setText(value);
    SelectKeepingText(FindExact(value));
}

void TComboBox::TextEdited(const QString& text) {
    if (FEdit->Typing())
        Complete(text);
    else
        SelectKeepingText(FindExact(text));
    Guarded(OnChange);
}

void TComboBox::Complete(const QString& text) {
    const int cursor = FEdit->cursorPosition();
    const QString typed = text.left(cursor);
    const int index = typed.isEmpty() ? -1 : FindPrefix(typed);
    if (index < 0) {
        SelectKeepingText(-1);
        return;
    }
    const QString item = itemText(index);
    setCurrentIndex(index);
    FEdit->setText(item);
    FEdit->setSelection(typed.size(), item.size() - typed.size());
}

// Selects an item without letting Qt replace the field's text and cursor with the item's.
void TComboBox::SelectKeepingText(int index) {
    if (index == currentIndex()) return;
    const QString text = FEdit->text();
    const int cursor = FEdit->cursorPosition();
    setCurrentIndex(index);
    if (FEdit->text() != text) {
        FEdit->setText(text);
        FEdit->setCursorPosition(cursor);
    }
}

int TComboBox::FindExact(const QString& text) const {
    for (int i = 0; i < count(); ++i) {
        const QString item = itemText(i);
        if (item.size() == text.size() && AsciiStartsWith(item, text)) return i;
    }
    return -1;
}

int TComboBox::FindPrefix(const QString& prefix) const {
    for (int i = 0; i < count(); ++i)
        if (AsciiStartsWith(itemText(i), prefix)) return i;
    return -1;
}
