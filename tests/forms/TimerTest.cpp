#include "FormsTesting.h"

#include "forms/Timer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace {

class TimerTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        Timer.SetEnabled(false);
        Timer.OnTimer = [this] {
            ++Ticks;
            if (Ticks == StopAt) Timer.SetEnabled(false);
            if (Ticks == QuitAt) Loop.quit();
        };
    }
    // Runs the event loop until a tick quits it or the safety limit passes (a fault, not a
    // timing assertion: the limit is far beyond any tick).
    void RunLoop(int limitMs = 5000) {
        QTimer::singleShot(limitMs, &Loop, [this] { Loop.exit(1); });
        LimitHit = Loop.exec() != 0;
    }

    TTimer Timer;
    QEventLoop Loop;
    int Ticks = 0, StopAt = -1, QuitAt = -1;
    bool LimitHit = false;
};

TEST_F(TimerTest, StartsEnabledWithOneSecondAsTheClassicTimer) {
    TTimer fresh;
    EXPECT_TRUE(fresh.Enabled());
    EXPECT_EQ(fresh.Interval(), 1000);
}

TEST_F(TimerTest, FireRunsTheHandlerThroughTheGuard) {
    Timer.Fire();
    EXPECT_EQ(Ticks, 1);
    Timer.OnTimer = [] { throw 7; };
    Timer.Fire();
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(Dialogs[0].text, "Unknown exception.");
}

TEST_F(TimerTest, TicksKeepComingWhileEnabled) {
    QuitAt = 5;
    Timer.SetInterval(10);
    Timer.SetEnabled(true);
    RunLoop();
    EXPECT_FALSE(LimitHit);
    EXPECT_EQ(Ticks, 5);
}

TEST_F(TimerTest, DisablingInsideTheHandlerStopsFurtherTicks) {
    StopAt = 2;
    Timer.SetInterval(5);
    Timer.SetEnabled(true);
    RunLoop(300); // ticks would number dozens by then
    EXPECT_EQ(Ticks, 2);
    EXPECT_FALSE(Timer.Enabled());
}

TEST_F(TimerTest, IntervalZeroStopsTheTicksAndANewIntervalResumesThem) {
    StopAt = -1;
    Timer.SetInterval(5);
    Timer.SetEnabled(true);
    Timer.SetInterval(0);
    EXPECT_TRUE(Timer.Enabled());
    RunLoop(200);
    EXPECT_EQ(Ticks, 0);
    QuitAt = 1;
    Timer.SetInterval(5);
    RunLoop();
    EXPECT_FALSE(LimitHit);
    EXPECT_EQ(Ticks, 1);
}

} // namespace
