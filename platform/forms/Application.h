// The application object: its title, the exception report, and the one presenter all dialogs go
// through.
#pragma once

#include <functional>
#include <string>

enum class DialogKind { Warning, Error, Information };

// One message dialog as it is shown: caption, text, icon.
struct DialogRecord {
    std::string title;
    std::string text;
    DialogKind kind;
};

// Every dialog goes through this presenter; the default one shows a modal QMessageBox with
// the icon, the caption, the text and a single "OK" button. Tests install a recorder.
// A null presenter restores the default. The presenter is called on the GUI thread.
using DialogPresenter = std::function<void(const DialogRecord&)>;
void SetDialogPresenter(DialogPresenter presenter);
void PresentDialog(const DialogRecord& record);

class TApplication {
public:
    const std::string& Title() const { return FTitle; }
    void SetTitle(const std::string& title) { FTitle = title; }

    // The exception report: an error box titled with the application title. The message
    // gets a full stop when its last character sorts after '.'.
    void ShowException(const std::string& message);

private:
    std::string FTitle;
};

// The process-wide application object.
extern TApplication* const Application;
