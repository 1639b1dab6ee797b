/*
 * Keeps one replaceable dialog presenter in a function-local static and falls back to a modal
 * QMessageBox when none is set. Also builds the exception report from the application's title and
 * defines the process-wide application object behind a constant pointer.
 */
#include "forms/Application.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QString>

namespace {

void ShowMessageBox(const DialogRecord& record) {
    QMessageBox::Icon icon = QMessageBox::Information;
    switch (record.kind) {
    case DialogKind::Warning:
        icon = QMessageBox::Warning;
        break;
    case DialogKind::Error:
        icon = QMessageBox::Critical;
        break;
    case DialogKind::Information:
        icon = QMessageBox::Information;
        break;
    }
    QMessageBox box(icon, QString::fromStdString(record.title), QString::fromStdString(record.text),
                    QMessageBox::Ok);
    // Set explicitly, so the button reads "OK" whatever text Qt would give its standard button.
    box.button(QMessageBox::Ok)->setText("OK");
    box.exec();
}

DialogPresenter& Presenter() {
    static DialogPresenter presenter;
    return presenter;
}

TApplication TheApplication;

} // namespace

TApplication* const Application = &TheApplication;

void SetDialogPresenter(DialogPresenter presenter) {
    Presenter() = std::move(presenter);
}

void PresentDialog(const DialogRecord& record) {
    if (Presenter())
        Presenter()(record);
    else
        ShowMessageBox(record);
}

void TApplication::ShowException(const std::string& message) {
    std::string text = message;
    // The unsigned cast makes every byte from 0x80 up count as after '.'. "Failed" or "code 5"
    // gets a full stop, and so does a text ending in a multi-byte UTF-8 character. "Done." and
    // "Stop!" are left as they are.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    PresentDialog({FTitle, text, DialogKind::Error});
}
