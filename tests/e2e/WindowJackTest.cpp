// The real window sweeping through a real JACK server to jack_midi_dump.
#include "WindowOnJack.h"

#include <thread>

using namespace std::chrono_literals;

namespace {
class WindowThroughJack : public WindowOnJack {};
} // namespace

TEST_F(WindowThroughJack, ASweepArrivesAsExactlyItsMessagesInOrder) {
    pickMonitor();
    ASSERT_TRUE(dialogs.empty()) << dialogs[0].text;
    window->rgMsgType->SetItemIndex(0); // Note On
    window->cbChanStart->SetItemIndex(0);
    window->cbChanEnd->SetItemIndex(1);
    window->cbData1Start->SetItemIndex(60);
    window->cbData1End->SetItemIndex(62);
    window->cbData2Start->SetItemIndex(100);
    window->cbData2End->SetItemIndex(101);
    EXPECT_EQ(window->Timer->Interval(), 10);
    QTest::mouseClick(window->bStart, Qt::LeftButton);
    EXPECT_TRUE(sweepEnds());
    EXPECT_EQ(window->eMidiStrOut->text(), "Finished");
    EXPECT_TRUE(dialogs.empty()) << dialogs[0].text;
    window.reset(); // the window's close lets what is queued go out first

    std::vector<Bytes> expected;
    for (uint8_t channel = 0; channel < 2; ++channel)
        for (uint8_t note = 60; note <= 62; ++note)
            for (uint8_t velocity = 100; velocity <= 101; ++velocity)
                expected.push_back({uint8_t(0x90 + channel), note, velocity});
    EXPECT_EQ(monitor->waitForMessages(12, velorin::test::kArrivalWait), expected);
    std::this_thread::sleep_for(200ms); // nothing more comes
    EXPECT_EQ(monitor->messages().size(), 12u);
}
