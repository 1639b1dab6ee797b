// Closing the main window while something runs: a probe in the Probe window, a sweep. The
// close is not refused, and it stops what runs before the program ends.
#include "FakeRelay.h"
#include "VerifyWindowFixture.h"

#include "window/ProbeWindow.h"
#include "window/VerifyWindow.h"

#include <QApplication>

using CloseWhileRunning = VerifyWindowFixture;

TEST_F(CloseWhileRunning, ClosingTheMainWindowDuringAProbeIsNotRefusedAndStopsTheProbe) {
    TfMidi& w = PrepareSweep(0, 0, 0, 0, 0, 0, 0); // the output "Synth A" chosen
    w.show();
    ChooseInput(0);
    FakeRelay relay(*Fake, 0);
    QTest::mouseClick(Verify().bProbe, Qt::LeftButton);
    ASSERT_TRUE(Verify().fProbe);
    TfProbe& probe = *Verify().fProbe;
    ASSERT_TRUE(probe.Running());
    // Qt refuses the window system's close of a window behind a modal one: none is modal.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The other windows take no input meanwhile: the main window starts no sweep, the
    // Verify window no second probe.
    QTest::mouseClick(w.bStart, Qt::LeftButton);
    EXPECT_EQ(w.bStart->text(), "Start");
    EXPECT_FALSE(w.Timer->Enabled());

    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(probe.isVisible());
    EXPECT_FALSE(Verify().isVisible());
    // The probe's thread ends at its next step, long before the whole probe would have.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.Running(); }, 60000));
    ASSERT_TRUE(probe.Result());
    EXPECT_FALSE(probe.Result()->Complete);
}

TEST_F(CloseWhileRunning, AfterTheCloseRequestNothingMoreIsSent) {
    TfMidi& w = PrepareSweep(0, 0, 15, 0, 127, 0, 127); // minutes at 10 ms
    w.show();
    QTest::mouseClick(w.bStart, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Sent().size() >= 3; }, 5000));
    EXPECT_TRUE(w.close());
    const size_t sentBeforeTheClose = Sent().size();
    EXPECT_TRUE(Idle());
    // Ten ticks' time: none of them comes.
    QTest::qWait(100);
    EXPECT_EQ(Sent().size(), sentBeforeTheClose);
}
