// Test fixture: the real window on a private JACK server with jack_midi_dump on it, every
// dialog recorded. It owns its cleanup, so a failed assertion leaves no driver, server or
// folder behind for the tests that follow.
#pragma once

#include "JackMidiDump.h"
#include "JackServer.h"
#include "Outcome.h"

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

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class WindowOnJack : public testing::Test {
protected:
    using Bytes = std::vector<uint8_t>;
    static constexpr int kWaitMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(velorin::test::kArrivalWait).count();

    void SetUp() override {
        server.start();
        ReleaseDeviceSets();
        mm::InstallDrivers({mm::CreateJackDriver()});
        monitor = std::make_unique<velorin::test::JackMidiDump>();
        SetDialogPresenter([this](const DialogRecord& r) { dialogs.push_back(r); });
        char pattern[] = "/tmp/velorin-e2e-XXXXXX";
        dir = mkdtemp(pattern);
        window = std::make_unique<TfMidi>(dir + "/velorin.INI");
        dialogs.clear(); // no saved device at start-up: its warning is not what these are about
    }
    void TearDown() override {
        server.resume(); // a test may have paused it
        window.reset();  // closes its device while the device set still exists
        ReleaseDeviceSets();
        mm::InstallDrivers({});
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

    // Starts a sweep far too long to end by itself (262144 ticks) and waits for its first
    // messages to arrive.
    void startLongSweep() {
        setRanges(15, 0, 127, 0, 127);
        QTest::mouseClick(window->bStart, Qt::LeftButton);
        ASSERT_EQ(window->bStart->text(), "Stop");
        ASSERT_TRUE(QTest::qWaitFor([this] { return monitor->messages().size() >= 3; }, kWaitMs))
            << monitor->output();
    }

    // Starts four ticks (60/61 x 100/101) and checks that they end the sweep and arrive.
    void sweepFourAndSeeThemArrive() {
        dialogs.clear();
        setRanges(0, 60, 61, 100, 101);
        QTest::mouseClick(window->bStart, Qt::LeftButton);
        ASSERT_TRUE(sweepEnds());
        EXPECT_EQ(window->eMidiStrOut->text(), "Finished");
        EXPECT_TRUE(dialogs.empty()) << dialogs[0].text;
        const std::vector<Bytes> expected = {
            {0x90, 60, 100}, {0x90, 60, 101}, {0x90, 61, 100}, {0x90, 61, 101}};
        EXPECT_EQ(monitor->waitForMessages(4, velorin::test::kArrivalWait), expected)
            << monitor->output();
    }

    // The sweep ended with exactly one report, of that code's text.
    void expectOneError(MMRESULT code) {
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].kind, DialogKind::Error);
        EXPECT_EQ(dialogs[0].text, ErrorText(code));
        EXPECT_NE(window->eMidiStrOut->text(), "Finished");
        EXPECT_FALSE(window->Timer->Enabled());
    }

    velorin::test::JackServer server{velorin::test::JackServer::UniqueName(),
                                     velorin::test::kTestPeriodFrames};
    std::unique_ptr<velorin::test::JackMidiDump> monitor;
    std::vector<DialogRecord> dialogs;
    std::string dir;
    std::unique_ptr<TfMidi> window;
};
