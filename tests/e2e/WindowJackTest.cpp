// The real window sweeping through a real JACK server to jack_midi_dump.
#include "JackMidiDump.h"
#include "JackServer.h"

#include "forms/Application.h"
#include "forms/ComboBox.h"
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

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

TEST(WindowThroughJack, ASweepArrivesAsExactlyItsMessagesInOrder) {
    velorin::test::JackServer server{velorin::test::JackServer::UniqueName(),
                                     velorin::test::kTestPeriodFrames};
    server.start();
    ReleaseDeviceSets();
    mm::InstallDrivers({mm::CreateJackDriver()});
    velorin::test::JackMidiDump monitor;
    std::vector<DialogRecord> dialogs;
    SetDialogPresenter([&](const DialogRecord& r) { dialogs.push_back(r); });

    char pattern[] = "/tmp/velorin-e2e-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    {
        TfMidi w(dir + "/velorin.INI");
        const auto items = w.lbMidiOut->findItems(QString::fromStdString(monitor.portName()), Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        w.lbMidiOut->setCurrentItem(items[0]);
        w.lbMidiOutClick();
        w.rgMsgType->SetItemIndex(0); // Note On
        w.cbChanStart->SetItemIndex(0);
        w.cbChanEnd->SetItemIndex(1);
        w.cbData1Start->SetItemIndex(60);
        w.cbData1End->SetItemIndex(62);
        w.cbData2Start->SetItemIndex(100);
        w.cbData2End->SetItemIndex(101);
        EXPECT_EQ(w.Timer->Interval(), 10);
        dialogs.clear();
        QTest::mouseClick(w.bStart, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.bStart->text() == "Start"; }, 10000));
        EXPECT_EQ(w.eMidiStrOut->text(), "Finished");
        EXPECT_TRUE(dialogs.empty());
    }
    std::vector<Bytes> expected;
    for (uint8_t channel = 0; channel < 2; ++channel)
        for (uint8_t note = 60; note <= 62; ++note)
            for (uint8_t velocity = 100; velocity <= 101; ++velocity)
                expected.push_back({uint8_t(0x90 + channel), note, velocity});
    EXPECT_EQ(monitor.waitForMessages(12, velorin::test::kArrivalWait), expected);
    std::this_thread::sleep_for(200ms); // nothing more comes
    EXPECT_EQ(monitor.messages().size(), 12u);
    ReleaseDeviceSets();
    SetDialogPresenter(nullptr);
    std::filesystem::remove_all(dir);
}
