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

TEST_F(TimerTest, AStallStartsTheGridAgainFromTheLateTickAndNoTwoDeadlinesComeCloser) {
    using namespace std::chrono_literals;
    std::vector<std::chrono::steady_clock::time_point> deadlines;
    QuitAt = 12;
    Timer.OnTimer = [this, &deadlines] {
        deadlines.push_back(Timer.Deadline());
        // The second tick holds the event loop up for five intervals.
        if (deadlines.size() == 2) std::this_thread::sleep_for(50ms);
        if (++Ticks == QuitAt) Loop.quit();
    };
    const auto before = std::chrono::steady_clock::now();
    Timer.SetInterval(10);
    Timer.SetSlack(2ms);
    Timer.SetEnabled(true);
    const auto after = std::chrono::steady_clock::now();
    RunLoop();
    ASSERT_FALSE(LimitHit);
    ASSERT_EQ(deadlines.size(), 12u); // none skipped
    EXPECT_GE(deadlines[0], before + 10ms);
    // The interval is a floor; the tick after the stall starts the grid again where it came,
    // and what each restart moved the grid by adds up to what the timer says it lost.
    std::chrono::steady_clock::duration lost{};
    for (size_t k = 1; k < deadlines.size(); ++k) {
        EXPECT_GE(deadlines[k] - deadlines[k - 1], 10ms) << k;
        lost += deadlines[k] - deadlines[k - 1] - 10ms;
    }
    // A loaded machine (a sanitizer's build) may run the first tick late too, starting the
    // grid again from it: what that cost is the rest of the timer's loss, and no more than
    // the first deadline's distance past its place on the grid.
    const auto firstLate = Timer.Lost() - lost;
    EXPECT_GE(firstLate.count(), 0);
    EXPECT_LE(deadlines[0], after + 10ms + firstLate);
    if (deadlines[0] <= after + 10ms) {
        EXPECT_EQ(Timer.Lost(), lost);
    }
    EXPECT_GE(deadlines[2] - deadlines[1], 50ms);
    EXPECT_GE(Timer.Restarts(), 1u);
    EXPECT_GE(lost, 40ms);
    // Enabling again starts the count afresh.
    Timer.SetEnabled(false);
    Timer.SetEnabled(true);
    EXPECT_EQ(Timer.Restarts(), 0u);
    EXPECT_EQ(Timer.Lost(), std::chrono::steady_clock::duration::zero());
}

} // namespace
