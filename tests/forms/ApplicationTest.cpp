/*
 * Tests of the application's error reporting. Each fixture case records dialogs through DialogTest
 * and sets the application title, so every error dialog can be checked for its title, text and
 * kind. The cases cover how ShowException ends a message with a full stop, how Guarded and
 * ConnectGuarded turn each kind of thrown value into one error dialog, and how MessageDlg takes
 * its caption from the kind. The last test clears the presenter so a real message box comes up,
 * and a timer finds that box, reads it and presses its button.
 */
#include "FormsTesting.h"

#include "base/Exception.h"
#include "forms/Dialogs.h"
#include "forms/Guard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <stdexcept>

namespace {

class ApplicationTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // Error dialogs take their title from this, as the cases check with "Quarnel".
        Application->SetTitle("Quarnel");
    }
};

// A full stop follows only when the last byte's code is above that of '.', compared as unsigned.
// For example, "a-" keeps its ending because '-' is 0x2D, just below '.' at 0x2E. "a/" gains one
// because '/' is 0x2F. An empty message stays empty.
TEST_F(ApplicationTest, ExceptionReportAppendsAFullStopOnlyAfterCharactersAboveIt) {
    const struct {
        std::string message, shown;
    } cases[] = {
        {"", ""},
        {"Error!", "Error!"},
        {"abc", "abc."},
        {"x.", "x."},
        {"(1)", "(1)"},
        {"12", "12."},
        {"a-", "a-"},
        {"a/", "a/."},
        {"a:", "a:."},
        {"a ", "a "},
        {"\xE9t\xE9", "\xE9t\xE9."},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so Dialogs[0] is always this case's dialog.
        Dialogs.clear();
        Application->ShowException(c.message);
        ASSERT_EQ(Dialogs.size(), 1u) << c.message;
        EXPECT_EQ(Dialogs[0].text, c.shown) << "message \"" << c.message << "\"";
        EXPECT_EQ(Dialogs[0].title, "Quarnel");
        EXPECT_EQ(Dialogs[0].kind, DialogKind::Error);
    }
}

// An Exception or std::exception shows its message with a full stop added. Any other thrown value
// shows "Unknown exception.". Each throw yields exactly one dialog.
TEST_F(ApplicationTest, GuardReportsEachKindOfThrownValueAsOneErrorDialog) {
    const struct {
        std::function<void()> handler;
        std::string shown;
    } cases[] = {
        {[] { throw Exception("Device busy"); }, "Device busy."},
        {[] { throw std::runtime_error("bad value"); }, "bad value."},
        {[] { throw 42; }, "Unknown exception."},
    };
    for (const auto& c : cases) {
        Dialogs.clear();
        Guarded(c.handler);
        ASSERT_EQ(Dialogs.size(), 1u) << c.shown;
        EXPECT_EQ(Dialogs[0].title, "Quarnel");
        EXPECT_EQ(Dialogs[0].text, c.shown);
        EXPECT_EQ(Dialogs[0].kind, DialogKind::Error);
    }
}

TEST_F(ApplicationTest, GuardRunsAHandlerThatDoesNotThrowAndSkipsAnEmptyOne) {
    int runs = 0;
    Guarded([&] { ++runs; });
    // An empty handler is neither run nor reported.
    Guarded(nullptr);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(Dialogs.empty());
}

TEST_F(ApplicationTest, GuardedConnectionCatchesWhatTheSlotThrows) {
    QObject sender;
    ConnectGuarded(&sender, &QObject::objectNameChanged, [] { throw Exception("Oops"); });
    // The connection is made in the same thread, so the slot runs inside setObjectName and the
    // dialog is recorded before the assertion.
    sender.setObjectName("x");
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(Dialogs[0].text, "Oops.");
}

// Here the caption names the kind rather than the application title, and the text gets no full
// stop.
TEST_F(ApplicationTest, MessageDlgCaptionsFollowTheKind) {
    MessageDlg("Careful", mtWarning);
    MessageDlg("Broken", mtError);
    ASSERT_EQ(Dialogs.size(), 2u);
    EXPECT_EQ(Dialogs[0].title, "Warning");
    EXPECT_EQ(Dialogs[0].text, "Careful");
    EXPECT_EQ(Dialogs[0].kind, DialogKind::Warning);
    EXPECT_EQ(Dialogs[1].title, "Error");
    EXPECT_EQ(Dialogs[1].text, "Broken");
    EXPECT_EQ(Dialogs[1].kind, DialogKind::Error);
}

} // namespace

namespace {

TEST(RealPresenter, ShowsAModalBoxWithTheIconTitleTextAndOneOkButton) {
    // This test has no recording fixture, so clearing the presenter brings up the real box and the
    // title must be set here.
    SetDialogPresenter(nullptr);
    Application->SetTitle("Quarnel");
    QString title, text, button;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    // Looks for the box until it is up, reads it and presses its button.
    QTimer closer;
    // The timer fires every millisecond inside the box's modal loop. Ticks that come before the
    // box or its buttons exist just return. The timer is stopped before the click so that no later
    // tick reads a closed box.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->buttons().isEmpty()) return;
        closer.stop();
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = static_cast<int>(box->buttons().size());
        button = box->buttons().value(0)->text();
        box->buttons().value(0)->click();
    });
    closer.start(1);
    // This call returns only after the timer's click has closed the modal box.
    Application->ShowException("Port closed");
    EXPECT_EQ(title, "Quarnel");
    EXPECT_EQ(text, "Port closed.");
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, 1);
    EXPECT_EQ(button, "OK");
}

} // namespace
