/*
 * Turns message kinds into captioned records for the shared dialog presenter. Runs the save-file
 * choice through its own replaceable presenter, which defaults to a QFileDialog built from the
 * SaveDialogRecord. The answer is the chosen path in the file system's encoding, or an empty
 * string.
 */
#include "forms/Dialogs.h"

#include "forms/Application.h"

#include <QFile>
#include <QFileDialog>
#include <QRegularExpression>
#include <QStringList>

void MessageDlg(const std::string& msg, TMsgDlgType dlgType) {
    // A value outside the three kinds shows nothing.
    switch (dlgType) {
    case mtWarning:
        PresentDialog({"Warning", msg, DialogKind::Warning});
        break;
    case mtError:
        PresentDialog({"Error", msg, DialogKind::Error});
        break;
    case mtInformation:
        PresentDialog({"Information", msg, DialogKind::Information});
        break;
    }
}

namespace {

std::string ShowSaveDialog(const SaveDialogRecord& record) {
    QFileDialog dialog(nullptr, QString::fromStdString(record.title),
                       QString::fromStdString(record.fileName));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QStringList filters;
    for (const std::string& filter : record.filters)
        filters << QString::fromStdString(filter);
    dialog.setNameFilters(filters);
    // A name typed without an extension takes the chosen filter's ("(*.json)" gives "json").
    auto suffixOf = [](const QString& filter) {
        // "JSON report (*.json)" captures "json". "All files (*)" or a filter without "(*." gives
        // an empty suffix, so a typed name is kept as it is.
        const QRegularExpressionMatch m = QRegularExpression(R"(\(\*\.([^ )]+))").match(filter);
        return m.hasMatch() ? m.captured(1) : QString();
    };
    // The first filter is the one shown at first, so its suffix applies until another is picked.
    if (!filters.isEmpty()) dialog.setDefaultSuffix(suffixOf(filters.front()));
    // The dialog is the connection's context, so the connection ends with it and the lambda's
    // reference never outlives the local dialog.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&](const QString& filter) { dialog.setDefaultSuffix(suffixOf(filter)); });
    // A cancel, or an accept with no file selected, answers "".
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    // The name as the file system spells it.
    return QFile::encodeName(dialog.selectedFiles().front()).toStdString();
}

SaveDialogPresenter& SavePresenter() {
    // Empty until SetSaveDialogPresenter installs one, and then SaveDialog calls it instead of the
    // QFileDialog.
    static SaveDialogPresenter presenter;
    return presenter;
}

} // namespace

void SetSaveDialogPresenter(SaveDialogPresenter presenter) {
    SavePresenter() = std::move(presenter);
}

std::string SaveDialog(const SaveDialogRecord& record) {
    return SavePresenter() ? SavePresenter()(record) : ShowSaveDialog(record);
}
