// The real window through a JACK server that shuts down in the middle of a sweep and is then
// started again: one clear error, a window that stays usable, and the device back on a click.
#include "JackMidiDump.h"
#include "JackServer.h"

#include "forms/Application.h"
#include "forms/ComboBox.h"
#include "forms/Guard.h"
#include "forms/RadioGroup.h"
#include "forms/Timer.h"
#include "midi/Midi.h"
#include "mm/JackDriver.h"
#include "window/Unit1.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using namespace std::chrono_literals;
using velorin::test::JackMidiDump;
using velorin::test::JackServer;
using Bytes = std::vector<uint8_t>;

namespace {
constexpr auto kWait = velorin::test::kArrivalWait;
constexpr int kWaitMs = 10000;

// A window on a private JACK server with a monitor on it, every dialog recorded.
class WindowThroughJackOutage : public testing::Test {
protected:
    void SetUp() override {
        server.start();
        ReleaseDeviceSets();
        mm::InstallDrivers({mm::CreateJackDriver()});
        monitor = std::make_unique<JackMidiDump>();
        SetDialogPresenter([this](const DialogRecord& r) { dialogs.push_back(r); });
        char pattern[] = "/tmp/velorin-outage-XXXXXX";
        dir = mkdtemp(pattern);
        window = std::make_unique<TfMidi>(dir + "/velorin.INI");
    }
    void TearDown() override {
        window.reset(); // closes its device while the device set still exists
        ReleaseDeviceSets();
        // The server goes first: jackd that sees a client killed in the middle of a cycle
        // waits 5 s for it, long enough to be killed itself and leave its registry slot taken.
        server.stop();
        monitor.reset();
        SetDialogPresenter(nullptr);
        std::filesystem::remove_all(dir);
    }

    // Picks the monitor's port in the list as a user does; what the click raises is reported
    // as a dialog, as from the window's own connection.
    void pickMonitor() {
        const auto items = window->lbMidiOut->findItems(QString::fromStdString(monitor->portName()),
                                                        Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        window->lbMidiOut->setCurrentItem(items[0]);
        Guarded([this] { window->lbMidiOutClick(); });
    }

    // Note On over the given ranges of channel, note and velocity (item indexes).
    void setRanges(int chanEnd, int noteStart, int noteEnd, int velStart, int velEnd) {
        window->rgMsgType->SetItemIndex(0);
        window->cbChanStart->SetItemIndex(0);
        window->cbChanEnd->SetItemIndex(chanEnd);
        window->cbData1Start->SetItemIndex(noteStart);
        window->cbData1End->SetItemIndex(noteEnd);
        window->cbData2Start->SetItemIndex(velStart);
        window->cbData2End->SetItemIndex(velEnd);
    }

    bool sweepEnds() {
        return QTest::qWaitFor([this] { return window->bStart->text() == "Start"; }, kWaitMs);
    }

    JackServer server{JackServer::UniqueName(), velorin::test::kTestPeriodFrames};
    std::unique_ptr<JackMidiDump> monitor;
    std::vector<DialogRecord> dialogs;
    std::string dir;
    std::unique_ptr<TfMidi> window;
};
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
    setRanges(0, 60, 61, 100, 101);
    QTest::mouseClick(window->bStart, Qt::LeftButton);
    ASSERT_TRUE(sweepEnds());
    EXPECT_EQ(window->eMidiStrOut->text(), "Finished");
    EXPECT_TRUE(dialogs.empty()) << dialogs[0].text;
    const std::vector<Bytes> expected = {
        {0x90, 60, 100}, {0x90, 60, 101}, {0x90, 61, 100}, {0x90, 61, 101}};
    EXPECT_EQ(monitor->waitForMessages(4, kWait), expected) << monitor->output();
}
