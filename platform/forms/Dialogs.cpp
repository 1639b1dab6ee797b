#include "forms/Dialogs.h"

#include "forms/Application.h"

void MessageDlg(const std::string& msg, TMsgDlgType dlgType) {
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
