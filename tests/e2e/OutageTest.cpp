// The real window through a JACK server that shuts down in the middle of a sweep and is then
// started again: one clear error, a window that stays usable, and the device back on a click.
#include "WindowOnJack.h"

#include <QTimer>

#include <memory>

using namespace std::chrono_literals;
using velorin::test::JackMidiDump;

namespace {
class WindowThroughJackOutage : public WindowOnJack {};
} // namespace

TEST_F(WindowThroughJackOutage, StoppingTheServerEndsTheSweepWithOneErrorAndARestartIsUsedAgain) {
    pickMonitor();
    setRanges(15, 0, 127, 0, 127); // 262144 ticks: minutes at 10 ms, still running at the stop
    ASSERT_EQ(window->Timer->Interval(), 10);
    dialogs.clear(); // no saved device at start-up: its warning is not what this is about
    QTest::mouseClick(window->bStart, Qt::LeftButton);
    ASSERT_EQ(window->bStart->text(), "Stop");
    // The sweep is under way once its first messages have arrived.
    ASSERT_TRUE(QTest::qWaitFor([this] { return monitor->messages().size() >= 3; }, kWaitMs))
        << monitor->output();

    server.stop();
    ASSERT_TRUE(sweepEnds()) << "the sweep went on after the server stopped";
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, Application->Title());
    EXPECT_EQ(dialogs[0].kind, DialogKind::Error);
    // The driver's text ends with its full stop already: the report adds none.
    EXPECT_EQ(dialogs[0].text,
              "The JACK server has shut down; the MIDI device is no longer connected.");
    EXPECT_FALSE(window->Timer->Enabled());
    EXPECT_FALSE(window->running);

    // The event loop keeps turning, and the failure is not reported again.
    bool turned = false;
    QTimer::singleShot(20, [&] { turned = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return turned; }, kWaitMs));
    QTest::qWait(1000);
    EXPECT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(window->bStart->text(), "Start");
    EXPECT_FALSE(window->Timer->Enabled());

    // Back again under the same name, with a new monitor of the same name.
    monitor.reset();
    server.start();
    monitor = std::make_unique<JackMidiDump>();
    dialogs.clear();
    pickMonitor(); // the list is the one of the program's start: the name is still there
    EXPECT_TRUE(dialogs.empty()) << dialogs[0].text;
    sweepFourAndSeeThemArrive();
}
