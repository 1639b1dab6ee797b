#include "forms/ListBox.h"

#include "forms/Guard.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace {
// The item's text as it was given; the shown text is only its decoded form.
constexpr int kBytesRole = Qt::UserRole;
} // namespace

TListBox::TListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
}

void TListBox::SetItems(const std::vector<std::string>& items) {
    clear();
    for (const std::string& text : items) {
        auto* item =
            new QListWidgetItem(QString::fromUtf8(text.data(), qsizetype(text.size())), this);
        item->setData(kBytesRole, QByteArray(text.data(), qsizetype(text.size())));
    }
}

std::string TListBox::ItemText(int index) const {
    const QListWidgetItem* it = item(index);
    if (!it) return {};
    const QVariant bytes = it->data(kBytesRole);
    return bytes.isValid() ? bytes.toByteArray().toStdString() : it->text().toStdString();
}

int TListBox::ItemIndex() const {
    const QModelIndexList chosen = selectionModel()->selectedIndexes();
    return chosen.isEmpty() ? -1 : chosen.first().row();
}

void TListBox::SetItemIndex(int index) {
    if (index < 0 || index >= count()) {
        clearSelection();
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        return;
    }
    setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
}

void TListBox::focusInEvent(QFocusEvent* event) {
    const bool hadCurrent = currentIndex().isValid();
    QListWidget::focusInEvent(event);
    // Qt makes the first row current (framed, not selected) when the list gains the focus
    // without one; nothing was chosen, so nothing may look or count as chosen.
    if (!hadCurrent && ItemIndex() < 0 && currentIndex().isValid())
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

bool TListBox::BeginPress(QMouseEvent* event) {
    // Only the left button chooses; the others leave the highlight alone.
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return false;
    }
    FPressed = true;
    FPressedOnItem = itemAt(event->position().toPoint()) != nullptr;
    FIndexAtPress = ItemIndex();
    return true;
}

void TListBox::mousePressEvent(QMouseEvent* event) {
    if (BeginPress(event)) QListWidget::mousePressEvent(event);
}

void TListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click chooses again, as the first did.
    if (BeginPress(event)) QListWidget::mouseDoubleClickEvent(event);
}

void TListBox::mouseMoveEvent(QMouseEvent* event) {
    // A drag with another button held would move the highlight without a choice.
    if (event->buttons() != Qt::NoButton && !(event->buttons() & Qt::LeftButton)) {
        event->accept();
        return;
    }
    QListWidget::mouseMoveEvent(event);
}

void TListBox::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    QListWidget::mouseReleaseEvent(event);
    if (!FPressed) return;
    FPressed = false;
    // The highlight followed the drag: the item it ends on is the choice.
    if ((FPressedOnItem || ItemIndex() != FIndexAtPress) && ItemIndex() >= 0) Guarded(OnClick);
}

void TListBox::keyPressEvent(QKeyEvent* event) {
    const int before = ItemIndex();
    QListWidget::keyPressEvent(event);
    if (ItemIndex() >= 0 && ItemIndex() != before) Guarded(OnClick);
}

QItemSelectionModel::SelectionFlags TListBox::selectionCommand(const QModelIndex& index,
                                                               const QEvent* event) const {
    const QItemSelectionModel::SelectionFlags command = QListWidget::selectionCommand(index, event);
    // A chosen item is replaced, never taken away: a click on no item (the list's empty space
    // below the last) leaves it as it was.
    if (!index.isValid()) return command & ~QItemSelectionModel::ClearAndSelect;
    if (command & (QItemSelectionModel::Deselect | QItemSelectionModel::Toggle))
        return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
    return command;
}
