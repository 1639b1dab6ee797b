// The sweep: range boxes, delay box, Start/Stop and the ticks, on the fake driver.
#include "WindowFixture.h"

#include "TickGrid.h"
#include "base/TickSchedule.h"
#include "forms/RadioGroup.h"
#include "forms/Timer.h"

#include <QEventLoop>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

using Bytes = std::vector<uint8_t>;

using Sweep = WindowTest;

TEST_F(Sweep, NoteOnWalksVelocityFastestThenNoteAndEndsWithFinished) {
    TfMidi& w = PrepareSweep(0, 0, 0, 60, 61, 100, 101);
    QTest::mouseClick(w.bStart, Qt::LeftButton);
    EXPECT_EQ(w.bStart->text(), "Stop");
    EXPECT_TRUE(w.Timer->Enabled());
    EXPECT_TRUE(Sent().empty()); // the first message goes out at the first tick
    Tick();
    EXPECT_EQ(Shown(), "90 : 60 : 100");
    Tick(3);
    EXPECT_EQ(Sent(),
              (std::vector<Bytes>{
                  {0x90, 0x3C, 0x64}, {0x90, 0x3C, 0x65}, {0x90, 0x3D, 0x64}, {0x90, 0x3D, 0x65}}));
    EXPECT_EQ(Shown(), "Finished");
    EXPECT_FALSE(w.eMidiStrOut->isHidden());
    EXPECT_TRUE(Idle());
}

TEST_F(Sweep, ChannelsAreOutermostAndEachTickReadsTheRangesAnew) {
    TfMidi& w = PrepareSweep(4, 14, 15, 1, 1, 5, 5);
    w.bStartClick();
    Tick(2);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0xAE, 0x01, 0x05}, {0xAF, 0x01, 0x05}}));
    EXPECT_TRUE(Idle());

    Fake->ClearRecords();
    w.bStartClick();
    Tick();
    w.cbData2End->SetItemIndex(7); // widened during the sweep: takes effect at once
    Tick(3);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0xAE, 1, 5}, {0xAF, 1, 5}, {0xAF, 1, 6}, {0xAF, 1, 7}}));
}

TEST_F(Sweep, OneDataByteTypesShowOneValue) {
    TfMidi& w = PrepareSweep(6, 0, 0, 0, 3, 0, 0);
    w.bStartClick();
    std::vector<std::string> shown;
    for (int i = 0; i < 4; ++i) {
        Tick();
        shown.push_back(Shown());
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"C0 : 0", "C0 : 1", "C0 : 2", "Finished"}));
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0xC0, 0}, {0xC0, 1}, {0xC0, 2}, {0xC0, 3}}));
}

TEST_F(Sweep, TheCombinedNoteTypesSendTheirPairEachTick) {
    const struct {
        int type;
        std::vector<Bytes> expected;
    } cases[] = {
        {2, {{0x91, 0x40, 0x50}, {0x81, 0x40, 0x50}, {0x91, 0x40, 0x51}, {0x81, 0x40, 0x51}}},
        {3, {{0x91, 0x40, 0x50}, {0x91, 0x40, 0x00}, {0x91, 0x40, 0x51}, {0x91, 0x40, 0x00}}},
    };
    for (const auto& c : cases) {
        TfMidi& w = PrepareSweep(c.type, 1, 1, 0x40, 0x40, 0x50, 0x51);
        w.bStartClick();
        Tick(2);
        EXPECT_EQ(Sent(), c.expected) << c.type;
        EXPECT_TRUE(Idle());
    }
}

TEST_F(Sweep, SysExPlacesTheSweptBytesBetweenTheFields) {
    TfMidi& w = PrepareSweep(9, 0, 0, 1, 1, 2, 3);
    w.eSysexStart->setText("F0");
    w.eSysexMid->setText("00");
    w.eSysexEnd->setText("F7");
    w.bStartClick();
    Tick();
    EXPECT_EQ(Shown(), "F0 02 00 01 F7");
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0xF0, 0x02, 0x00, 0x01, 0xF7}}));
    EXPECT_EQ(Fake->CountOf(mm::MmCall::OutUnprepareHeader), 1);
    Tick();
    EXPECT_EQ(Sent().back(), (Bytes{0xF0, 0x03, 0x00, 0x01, 0xF7}));
    EXPECT_EQ(Shown(), "Finished");
}

TEST_F(Sweep, SysExIsSentOncePerChannelOfTheRestoredRange) {
    WriteIni("[MidiOut]\nMidiDevice=Synth A\n[Selection]\nMidiType=9\nChannelStart=0\n"
             "ChannelEnd=2\nData1Start=0\nData1End=0\nData2Start=0\nData2End=0\n"
             "SysexStart=F0 43\nSysexMid=10\nSysexEnd=F7\n");
    TfMidi& w = Open();
    w.bStartClick();
    Tick(3);
    EXPECT_EQ(Sent(), std::vector<Bytes>(3, Bytes{0xF0, 0x43, 0x00, 0x10, 0x00, 0xF7}));
    EXPECT_TRUE(Idle());
}

TEST_F(Sweep, StopSendsOneMoreTickThenHidesTheDisplay) {
    TfMidi& w = PrepareSweep(2, 0, 0, 0, 127, 0, 127);
    w.bStartClick();
    Tick();
    QTest::mouseClick(w.bStart, Qt::LeftButton); // Stop
    EXPECT_EQ(w.bStart->text(), "Stop");
    EXPECT_TRUE(w.Timer->Enabled());
    Tick();
    EXPECT_EQ(Sent().size(), 4u); // two per tick
    EXPECT_TRUE(w.eMidiStrOut->isHidden());
    EXPECT_TRUE(Idle());
}

TEST_F(Sweep, ARangeKeepsItsStartNotAboveItsEndAndAllSixKeysAreWritten) {
    TfMidi& w = Open();
    const struct {
        TComboBox *start, *end;
    } pairs[] = {{w.cbChanStart, w.cbChanEnd},
                 {w.cbData1Start, w.cbData1End},
                 {w.cbData2Start, w.cbData2End}};
    for (const auto& p : pairs) {
        p.start->SetItemIndex(3);
        p.end->SetItemIndex(5);
        Choose(p.start, 9); // start above end moves the end
        EXPECT_EQ(p.end->ItemIndex(), 9);
        Choose(p.end, 2); // end below start moves the start
        EXPECT_EQ(p.start->ItemIndex(), 2);
    }
    const char* keys[] = {"ChannelStart", "ChannelEnd", "Data1Start",
                          "Data1End",     "Data2Start", "Data2End"};
    for (const char* key : keys)
        EXPECT_EQ(Stored("Selection", key), "2") << key;

    // A typed value that no item begins with leaves the index at -1, which is compared and saved.
    Type(w.cbData1End, "x");
    EXPECT_EQ(w.cbData1End->ItemIndex(), -1);
    EXPECT_EQ(w.cbData1Start->ItemIndex(), -1);
    EXPECT_EQ(Stored("Selection", "Data1End"), "-1");
}

TEST_F(Sweep, TheDelayBoxSetsTheIntervalAndSavesItsIndex) {
    TfMidi& w = Open();
    Type(w.cbTimeDelay, "15");
    EXPECT_EQ(w.cbTimeDelay->Text(), "150");
    EXPECT_EQ(w.Timer->Interval(), 150);
    EXPECT_EQ(Stored("Selection", "TimerInterval"), "14");
    Type(w.cbTimeDelay, "105");
    EXPECT_EQ(w.Timer->Interval(), 105);
    EXPECT_EQ(Stored("Selection", "TimerInterval"), "-1");
    Dialogs.clear();
    Type(w.cbTimeDelay, "q");
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(Dialogs[0].text, "'q' is not a valid integer value.");
    EXPECT_EQ(w.Timer->Interval(), 105);
    EXPECT_EQ(Stored("Selection", "TimerInterval"), "-1");
}

TEST_F(Sweep, StopEndsTheSweepAtOnceWhenATypedDelayHasStoppedTheTicks) {
    for (const char* typed : {"0", "-5"}) {
        SCOPED_TRACE(typed);
        TfMidi& w = PrepareSweep(0, 0, 0, 0, 127, 0, 127);
        QTest::mouseClick(w.bStart, Qt::LeftButton);
        Tick();
        Type(w.cbTimeDelay, typed); // an interval of 0 stops the ticks
        EXPECT_FALSE(w.Timer->Ticking());
        EXPECT_EQ(w.bStart->text(), "Stop");
        QTest::mouseClick(w.bStart, Qt::LeftButton); // Stop: no tick is to come, so it ends now
        EXPECT_TRUE(Idle());
        EXPECT_TRUE(w.eMidiStrOut->isHidden());
        EXPECT_EQ(Sent().size(), 1u);
        // A delay again, and Start sweeps from the beginning.
        Type(w.cbTimeDelay, "20");
        QTest::mouseClick(w.bStart, Qt::LeftButton);
        EXPECT_TRUE(w.Timer->Ticking());
        Tick();
        EXPECT_EQ(Sent().back(), (Bytes{0x90, 0, 0}));
    }
}

TEST_F(Sweep, AStoppingSweepWhoseTicksATypedDelayStopsEndsAtOnce) {
    TfMidi& w = PrepareSweep(0, 0, 0, 0, 127, 0, 127);
    QTest::mouseClick(w.bStart, Qt::LeftButton);
    Tick();
    QTest::mouseClick(w.bStart, Qt::LeftButton); // Stop: waits for the next tick
    EXPECT_EQ(w.bStart->text(), "Stop");
    Type(w.cbTimeDelay, "0"); // and that tick will never come
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(w.eMidiStrOut->isHidden());
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(Sweep, EveryDelayAndRangeValueShowsWholeInItsBox) {
    TfMidi& w = Open();
    w.show();
    for (TComboBox* box : {w.cbTimeDelay, w.cbChanStart, w.cbChanEnd, w.cbData1Start, w.cbData1End,
                           w.cbData2Start, w.cbData2End}) {
        QLineEdit* field = box->lineEdit();
        for (int i = 0; i < box->Count(); ++i) {
            box->SetItemIndex(i);
            // A text wider than its field scrolls to keep the cursor in view ("1000" shows as
            // "000"); one that fits looks the same with the cursor at either end.
            field->setCursorPosition(field->text().size());
            const QImage atEnd = field->grab().toImage();
            field->setCursorPosition(0);
            const QImage atStart = field->grab().toImage();
            EXPECT_TRUE(atEnd == atStart) << field->text().toStdString() << " at x " << box->x();
        }
    }
}

TEST_F(Sweep, AFailedSendStopsTheSweepAndIsReportedOnce) {
    TfMidi& w = PrepareSweep(0, 0, 0, 0, 127, 0, 127);
    w.bStartClick();
    Tick();
    Fake->FailSend(MIDIERR_NODEVICE);
    Tick();
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(Dialogs[0].title, "Quarnel");
    EXPECT_TRUE(Idle());
    // Once the cause is gone a new sweep starts from the beginning.
    Fake->ClearRecords();
    w.bStartClick();
    Tick();
    EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x90, 0, 0}}));
}

TEST_F(Sweep, WithNoDeviceSelectedTheSendFailsWithTheListError) {
    TfMidi& w = Open();
    Dialogs.clear();
    w.bStartClick();
    Tick();
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(Dialogs[0].text, "List index out of bounds (-1)");
    EXPECT_TRUE(Idle());
    w.rgMsgType->SetItemIndex(9);
    Dialogs.clear();
    w.bStartClick();
    Tick();
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(Dialogs[0].text, "TMidiOutput: Device index out of bounds! (-1)");
}

// The wire keeps the grid: every message of a tick is due at the tick's deadline plus the
// lead (the interval, at most 20 ms), whatever moment the window's thread ran the tick.
TEST_F(Sweep, EachTicksMessagesAreDueALeadAfterItsDeadlineOneIntervalApart) {
    const struct {
        int delayIndex;
        std::chrono::milliseconds interval, lead;
    } cases[] = {{0, std::chrono::milliseconds(10), std::chrono::milliseconds(10)},
                 {4, std::chrono::milliseconds(50), std::chrono::milliseconds(20)}};
    for (const auto& c : cases) {
        TfMidi& w = PrepareSweep(2, 0, 0, 60, 60, 100, 103);
        w.cbTimeDelay->SetItemIndex(c.delayIndex);
        w.cbTimeDelayChange();
        Fake->ClearRecords();
        QTest::mouseClick(w.bStart, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(); }, 5000));
        const std::vector<FakeDriver::Sent> sent = Fake->SentMessages();
        ASSERT_EQ(sent.size(), 8u); // four ticks of Note On and Note Off
        using Clock = std::chrono::steady_clock;
        for (size_t i = 0; i < sent.size(); ++i) {
            // Both messages of a tick carry its due time; ticks are one interval apart, but
            // where one came late (a loaded machine) and started the grid again from itself.
            EXPECT_EQ(sent[i].due, sent[i - i % 2].due) << i;
            if (i >= 2 && i % 2 == 0) {
                EXPECT_EQ(velorin::test::TickOffItsGrid<Clock::duration>(
                              sent[i - 2].due - c.lead - sent[0].due,
                              sent[i].due - c.lead - sent[0].due, sent[i].at - sent[0].due,
                              c.interval, TickSlack(c.lead)),
                          "")
                    << i;
            }
            // Handed over at or after the deadline: due at most a lead after that.
            EXPECT_LE(sent[i].due - sent[i].at, c.lead) << i;
        }
    }
}

// A shorter delay chosen right after a tick also shortens the lead: the next message, due
// its deadline plus the new lead, would leave with the last one. The delay stays a floor on
// the wire across the change.
TEST_F(Sweep, AShorterDelayChosenJustAfterATickKeepsTheNextMessageTheNewDelayAway) {
    const struct {
        const char* before;
        const char* after;
        std::chrono::milliseconds delay;
    } cases[] = {{"1000", "10", std::chrono::milliseconds(10)},
                 {"20", "10", std::chrono::milliseconds(10)},
                 {"50", "1", std::chrono::milliseconds(1)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " -> " + c.after);
        TfMidi& w = PrepareSweep(0, 0, 0, 0, 127, 0, 127);
        w.cbTimeDelay->SetText(c.before);
        w.cbTimeDelayChange();
        // A settings file's write takes milliseconds that would make the next tick late, and
        // a late tick starts a grid of its own: without them the change meets the old grid.
        w.ini->IgnoreWrites();
        // The change comes as the event loop's next task after the first tick. The loop runs
        // without pause (QTest's waits sleep between turns, and a tick held up by them would
        // start a grid of its own) until four ticks have run.
        QEventLoop loop;
        std::function<void()> tick = w.Timer->OnTimer;
        int ticks = 0;
        w.Timer->OnTimer = [&] {
            tick();
            if (++ticks == 4) loop.quit();
            if (ticks != 1) return;
            QTimer::singleShot(0, [&] {
                w.cbTimeDelay->SetText(c.after);
                w.cbTimeDelayChange();
            });
        };
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        QTest::mouseClick(w.bStart, Qt::LeftButton);
        loop.exec();
        ASSERT_EQ(ticks, 4);
        w.Timer->OnTimer = tick;
        QTest::mouseClick(w.bStart, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(); }, 5000));
        const std::vector<FakeDriver::Sent> sent = Fake->SentMessages();
        for (size_t i = 1; i < sent.size(); ++i)
            EXPECT_GE(sent[i].due - sent[i - 1].due, c.delay) << i;
        Window.reset();
    }
}
