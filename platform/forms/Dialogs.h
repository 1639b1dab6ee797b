// The window's modal dialogs: messages (a caption after the kind, its icon, one "OK" button)
// and the choice of a file to save to.
#pragma once

#include <functional>
#include <string>
#include <vector>

enum TMsgDlgType { mtWarning, mtError, mtInformation };

// Shows the message modally through the application's dialog presenter (forms/Application.h)
// with the caption "Warning", "Error" or "Information". Call on the GUI thread.
void MessageDlg(const std::string& msg, TMsgDlgType dlgType);

// A save dialog as it is asked for: its caption, the file name it suggests, and its filters
// ("JSON report (*.json)"), the first chosen at first.
struct SaveDialogRecord {
    std::string title;
    std::string fileName;
    std::vector<std::string> filters;
};
// Answers the path chosen, or "" when the dialog is cancelled. The default presenter shows a
// modal QFileDialog that asks before replacing a file and gives a name typed without an
// extension the chosen filter's. Tests install an answer. A null presenter restores the
// default. The presenter is called on the GUI thread.
using SaveDialogPresenter = std::function<std::string(const SaveDialogRecord&)>;
void SetSaveDialogPresenter(SaveDialogPresenter presenter);
std::string SaveDialog(const SaveDialogRecord& record);
