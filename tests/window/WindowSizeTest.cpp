// Every window's least size fits a 1280 x 720 screen (2560 x 1440 at a scale of 2: the same in
// device independent pixels), and at that size no control overlaps another or cuts its text.
// Built twice: at the scale of 1 and, with VELORIN_SCALE_FACTOR, at 2, set before the one
// QApplication is made.
#include "VerifyWindowFixture.h"

#include "window/ProbeWindow.h"
#include "window/VerifyWindow.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace {

class ScaledQt : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_SCALE_FACTOR", VELORIN_SCALE_FACTOR);
        FApp = new QApplication(FArgc, FArgv);
    }
    void TearDown() override { delete FApp; }

private:
    int FArgc = 1;
    char FName[20] = "window_size_tests";
    char* FArgv[2] = {FName, nullptr};
    QApplication* FApp = nullptr;
};

[[maybe_unused]] auto* const Environment = ::testing::AddGlobalTestEnvironment(new ScaledQt);

// What overlaps or is cut short among the window's visible controls, named.
std::vector<std::string> Collisions(QWidget& window) {
    std::vector<std::string> found;
    const auto name = [](const QWidget* w) {
        const auto* label = qobject_cast<const QLabel*>(w);
        const auto* button = qobject_cast<const QAbstractButton*>(w);
        return std::string(w->metaObject()->className()) + " \"" +
               (label    ? label->text()
                : button ? button->text()
                         : w->objectName())
                   .toStdString() +
               "\"";
    };
    const QList<QWidget*> all = window.findChildren<QWidget*>();
    for (QWidget* w : all) {
        if (!w->isVisibleTo(&window) || w->isWindow()) continue;
        const auto* label = qobject_cast<QLabel*>(w);
        if ((label && !label->wordWrap() && !label->text().isEmpty()) ||
            qobject_cast<QAbstractButton*>(w))
            if (w->width() < w->minimumSizeHint().width()) found.push_back(name(w) + " cut short");
        for (QWidget* other : all)
            if (other != w && other->parentWidget() == w->parentWidget() &&
                other->isVisibleTo(&window) && !other->isWindow() && w < other &&
                w->geometry().intersects(other->geometry()))
                found.push_back(name(w) + " over " + name(other));
    }
    return found;
}

} // namespace

class WindowSizeTest : public VerifyWindowFixture {
protected:
    // The window at its least size, laid out.
    void AtItsLeast(QWidget& window) {
        window.show();
        QCoreApplication::sendPostedEvents();
        window.resize(window.minimumSize());
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
};

// Named by its scale, so that the two executables' cases are told apart.
using VELORIN_SIZE_SUITE = WindowSizeTest;

TEST_F(VELORIN_SIZE_SUITE, EveryWindowsLeastSizeFitsTheSmallScreenAndNothingOverlapsThere) {
    const double scale = std::atof(VELORIN_SCALE_FACTOR);
    // The bounds in device pixels, as the screen counts them.
    const QSize bound = scale > 1 ? QSize(2560, 1440) : QSize(1280, 720);
    TfMidi& main = PrepareSweep(0, 0, 0, 0, 0, 0, 0);
    ChooseInput(0);
    TfProbe probe(&Verify());
    // The counts as a long sweep leaves them.
    for (QLabel* count : Verify().findChildren<QLabel*>())
        if (count->text() == "0") count->setText("16384");
    for (QWidget* window : std::initializer_list<QWidget*>{&main, &Verify(), &probe}) {
        SCOPED_TRACE(window->windowTitle().toStdString());
        window->show();
        QCoreApplication::sendPostedEvents();
        const QSize least = window->minimumSize().expandedTo(window->minimumSizeHint());
        EXPECT_DOUBLE_EQ(window->devicePixelRatio(), scale);
        EXPECT_LE(least.width() * scale, bound.width());
        EXPECT_LE(least.height() * scale, bound.height());
        // The main window is laid out by hand at a size of its own: its least size is all.
        if (window == &main) continue;
        // It opens within the screen's room, unless that is below its least size.
        const QSize room = window->screen()->availableGeometry().size().expandedTo(least);
        EXPECT_LE(window->width(), room.width());
        EXPECT_LE(window->height(), room.height());
        AtItsLeast(*window);
        for (const std::string& c : Collisions(*window))
            ADD_FAILURE() << c;
        window->hide();
    }
}
