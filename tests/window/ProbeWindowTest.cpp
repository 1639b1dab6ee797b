// The Probe button of the Verify window on the fake driver, through the fake relay: the probe
// runs on the main window's output and the chosen input, shows its figures and histogram, and
// saves its report; without an output or an input it says what to choose.
#include "FakeRelay.h"
#include "VerifyWindowFixture.h"

#include "engine/ProbeReportFile.h"
#include "forms/Dialogs.h"
#include "window/ProbeHistogram.h"
#include "window/ProbeWindow.h"
#include "window/VerifyWindow.h"

#include <QLabel>
#include <QProgressBar>

#include <numeric>

class ProbeWindowTest : public VerifyWindowFixture {
protected:
    // Waits (a watchdog, no timing) for the probe to end.
    bool Ended() {
        return QTest::qWaitFor(
            [&] {
                return Verify().fProbe && !Verify().fProbe->Running() && Verify().fProbe->Result();
            },
            60000);
    }
};

TEST_F(ProbeWindowTest, TheProbeRunsFromTheMainWindowsOutputToTheChosenInputAndSavesItsReport) {
    PrepareSweep(0, 0, 0, 0, 0, 0, 0); // the output "Synth A" chosen
    ChooseInput(0);
    FakeRelay relay(*Fake, 0);
    QTest::mouseClick(Verify().bProbe, Qt::LeftButton);
    ASSERT_TRUE(Verify().fProbe);
    TfProbe& probe = *Verify().fProbe;
    // The user makes it as small as it goes: the results that arrive keep that size.
    probe.resize(1, 1);
    const QSize userSize = probe.size();
    EXPECT_TRUE(probe.isVisible());
    EXPECT_EQ(probe.windowTitle().toStdString(), "Velorin - Probe");
    ASSERT_TRUE(Ended()) << probe.lStatus->text().toStdString();
    const TProbeResult& r = *probe.Result();
    EXPECT_TRUE(r.Complete) << r.EndedBy.value_or("");
    ASSERT_TRUE(r.Latency && r.Throughput && r.SysEx);
    EXPECT_EQ(r.Latency->Driver.Count, 500u);
    EXPECT_EQ(r.Throughput->Burst.Lost, 0u);
    EXPECT_EQ(r.SysEx->Limit, TSysExLimit::Max);
    EXPECT_EQ(r.SysEx->LargestIntactBytes, 65536u);
    // Every message went out on the main window's output, none elsewhere.
    for (const FakeDriver::Sent& sent : Fake->SentMessages())
        ASSERT_EQ(sent.device, 0u);
    const std::string figures = probe.lFigures->text().toStdString();
    EXPECT_NE(figures.find("500 of 500 messages"), std::string::npos) << figures;
    EXPECT_NE(figures.find("largest intact 65536 bytes (limit: max)"), std::string::npos)
        << figures;
    // The histogram holds every latency the figures are made of, in bins or apart.
    const TLatencyBins& bins = probe.pHistogram->Bins();
    EXPECT_EQ(std::accumulate(bins.Counts.begin(), bins.Counts.end(), size_t(0)) + bins.Below +
                  bins.Above,
              r.Latency->Driver.Count);
    EXPECT_GT(bins.Counts.size(), 1u);
    EXPECT_EQ(probe.pbProgress->value(), probe.pbProgress->maximum());
    // The layout settles on the events the results posted.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(probe.size(), userSize);
    EXPECT_TRUE(probe.bSaveReport->isEnabled());
    EXPECT_FALSE(probe.bStop->isEnabled());

    // Saved as the page, then as JSON, each as its name ends.
    for (const char* name : {"/probe.html", "/probe.json"}) {
        const std::string path = Dir + name;
        SetSaveDialogPresenter([&](const SaveDialogRecord& record) {
            EXPECT_EQ(record.filters.size(), 2u);
            return path;
        });
        QTest::mouseClick(probe.bSaveReport, Qt::LeftButton);
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        // Named by its two devices, with the figures shown.
        EXPECT_NE(text.str().find("Synth A"), std::string::npos) << name;
        EXPECT_NE(text.str().find("Loop In"), std::string::npos) << name;
        EXPECT_NE(text.str().find("65536"), std::string::npos) << name;
    }
    EXPECT_TRUE(Dialogs.empty());
}

TEST_F(ProbeWindowTest, WithoutAnOutputOrAnInputItSaysWhatToChooseAndRunsNothing) {
    Open(); // no output chosen
    ChooseInput(0);
    Dialogs.clear();
    QTest::mouseClick(Verify().bProbe, Qt::LeftButton);
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_NE(Dialogs[0].text.find("Choose an output device"), std::string::npos);
    EXPECT_FALSE(Verify().fProbe);
    EXPECT_TRUE(Fake->SentMessages().empty());

    // An output, and no input chosen (the one saved above unchosen).
    PrepareSweep(0, 0, 0, 0, 0, 0, 0);
    Verify().show();
    Verify().lbMidiIn->SetItemIndex(-1);
    QTest::mouseClick(Verify().bProbe, Qt::LeftButton);
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_NE(Dialogs[0].text.find("Choose the input"), std::string::npos) << Dialogs[0].text;
    EXPECT_FALSE(Verify().fProbe);
    EXPECT_TRUE(Fake->SentMessages().empty());
}

TEST_F(ProbeWindowTest, EndedEarlyItsProgressStaysWhereItGotAndSaysSo) {
    PrepareSweep(0, 0, 0, 0, 0, 0, 0);
    ChooseInput(0);
    FakeRelay relay(*Fake, 0);
    QTest::mouseClick(Verify().bProbe, Qt::LeftButton);
    ASSERT_TRUE(Verify().fProbe);
    TfProbe& probe = *Verify().fProbe;
    // Stopped once it is under way (a watchdog, no timing).
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.pbProgress->value() > 0; }, 60000));
    QTest::mouseClick(probe.bStop, Qt::LeftButton);
    ASSERT_TRUE(Ended()) << probe.lStatus->text().toStdString();
    EXPECT_FALSE(probe.Result()->Complete);
    EXPECT_GT(probe.pbProgress->value(), 0);
    EXPECT_LT(probe.pbProgress->value(), probe.pbProgress->maximum());
    EXPECT_NE(probe.pbProgress->text().toStdString().find("ended early"), std::string::npos)
        << probe.pbProgress->text().toStdString();
    EXPECT_NE(probe.lStatus->text().toStdString().find("ended early"), std::string::npos);
}
