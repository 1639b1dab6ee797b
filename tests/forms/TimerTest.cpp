#include "FormsTesting.h"

#include "forms/Timer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <thread>
#include <vector>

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

TEST_F(TimerTest, TicksHeldUpByAStallAllComeWithTheirOwnDeadlinesNoneSkipped) {
    std::vector<std::chrono::steady_clock::time_point> deadlines;
    QuitAt = 12;
    Timer.OnTimer = [this, &deadlines] {
        deadlines.push_back(Timer.Deadline());
        // The second tick holds the event loop up for five intervals.
        if (deadlines.size() == 2) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (++Ticks == QuitAt) Loop.quit();
    };
    const auto before = std::chrono::steady_clock::now();
    Timer.SetInterval(10);
    Timer.SetEnabled(true);
    const auto after = std::chrono::steady_clock::now();
    RunLoop();
    ASSERT_FALSE(LimitHit);
    ASSERT_EQ(deadlines.size(), 12u);
    // One grid: the first deadline one interval after the start, each next one interval on.
    EXPECT_GE(deadlines[0], before + std::chrono::milliseconds(10));
    EXPECT_LE(deadlines[0], after + std::chrono::milliseconds(10));
    for (size_t k = 1; k < deadlines.size(); ++k)
        EXPECT_EQ(deadlines[k] - deadlines[k - 1], std::chrono::milliseconds(10)) << k;
}

} // namespace
