// Message dialogs of the window: a caption after the kind, its icon, one "OK" button.
#pragma once

#include <string>

enum TMsgDlgType { mtWarning, mtError, mtInformation };

// Shows the message modally through the application's dialog presenter (forms/Application.h)
// with the caption "Warning", "Error" or "Information". Call on the GUI thread.
void MessageDlg(const std::string& msg, TMsgDlgType dlgType);
