/*
 * Runs one probe at a time on a worker thread and shows its outcome. Start opens both devices,
 * resets the display and launches the thread. The thread calls RunProbe with hooks that poll FStop
 * and post progress to the GUI thread's queue, then posts its result to Finished. Finished joins
 * the thread, closes the input, keeps the result and fills in the figures and the histogram. Stop,
 * closing the window and the destructor all set FStop, and the thread notices at its next step.
 * Save report writes the kept result whenever one exists.
 */
#include "window/ProbeWindow.h"
#include "window/ProbeHistogram.h"

#include "forms/Dialogs.h"
#include "forms/Font.h"
#include "forms/Guard.h"
#include "verify/Report.h"

#include "engine/PlotScale.h"
#include "engine/ProbeReportFile.h"
#include "midi/Midi.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

TfProbe::TfProbe(QWidget* parent) : QDialog(parent) {
    CreateControls();
    ConnectGuarded(bStop, &QPushButton::clicked, [this] { bStopClick(); });
    ConnectGuarded(bSaveReport, &QPushButton::clicked, [this] { bSaveReportClick(); });
}

TfProbe::~TfProbe() {
    // The thread captures this, so it is stopped and joined here, before the members it uses are
    // destroyed.
    FStop = true;
    if (FWorker.joinable()) FWorker.join();
    // FInput closes the device as it goes.
}

void TfProbe::CreateControls() {
    setWindowTitle("Velorin - Probe");
    setFont(WindowFont(11));
    auto* layout = new QVBoxLayout(this);
    lStatus = new QLabel(this);
    lStatus->setWordWrap(true);
    layout->addWidget(lStatus);
    pbProgress = new QProgressBar(this);
    // A range of 1000 gives steps of a tenth of a percent, filled across the probe's four stages.
    pbProgress->setRange(0, 1000);
    layout->addWidget(pbProgress);
    // The figures scroll rather than widen the window: their lines must not override the size
    // the user gave it.
    auto* figures = new QScrollArea(this);
    figures->setWidgetResizable(true);
    figures->setFrameShape(QFrame::NoFrame);
    lFigures = new QLabel(figures);
    lFigures->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lFigures->setFont(QFont("DejaVu Sans Mono", 10));
    lFigures->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    figures->setWidget(lFigures);
    // Given stretch 1 against the histogram's 2, the figures get a third of the spare height.
    layout->addWidget(figures, 1);
    pHistogram = new TProbeHistogram(this);
    layout->addWidget(pHistogram, 2);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bStop = new QPushButton("Stop", this);
    // Both buttons start disabled: Start enables Stop, and Finished disables it and enables Save.
    bStop->setEnabled(false);
    bottom->addWidget(bStop);
    bSaveReport = new QPushButton("Save report\u2026", this);
    bSaveReport->setEnabled(false);
    bottom->addWidget(bSaveReport);
    layout->addLayout(bottom);
    // Within the screen's room, so that its buttons stay in reach on a small or scaled screen.
    resize(QSize(560, 460)
               .boundedTo(screen()->availableGeometry().size())
               .expandedTo(layout->minimumSize()));
}

void TfProbe::Start(int32_t output, const std::string& outputName, int32_t input,
                    const std::string& inputName, TProbePlan plan) {
    // Running means the thread is still joinable, so it stays true until Finished joins it, even
    // after the probe itself has returned.
    if (Running()) return;
    TMidiOutput& out = MidiOutput();
    // If either Open raises, nothing below runs: no thread starts and the previous probe's display
    // and result stay.
    out.Open(output);
    FInput.Open(input);
    FDescription =
        DescribeProbe(outputName, inputName, UtcTimeText(std::chrono::system_clock::now()));
    // The previous result is dropped, and Save stays disabled until Finished brings a new one.
    FResult.reset();
    FStop = false;
    lFigures->clear();
    pHistogram->SetBins({});
    pbProgress->setValue(0);
    pbProgress->setFormat("%p%");
    lStatus->setText(
        QString("Probing %1 \u2192 %2: latency\u2026")
            .arg(QString::fromStdString(outputName), QString::fromStdString(inputName)));
    bStop->setEnabled(true);
    bSaveReport->setEnabled(false);
    // The probe's thread: it alone uses the two devices until it ends (the window is modal),
    // and tells this window of its progress and its end through the GUI thread's queue.
    FWorker = std::thread([this, plan, output, &out] {
        TProbeHooks hooks;
        hooks.Stop = [this] { return FStop.load(); };
        // The probe's thread.
        hooks.Progress = [this](TProbeStage stage, double done) {
            // Widgets are touched only from the queued call, which runs on the GUI thread.
            QMetaObject::invokeMethod(
                this,
                [this, stage, done] {
                    const int stages = 4;
                    // For example, stage value 2 half done gives 1000 * 2.5 / 4 = 625, shown as
                    // 62%.
                    pbProgress->setValue(int(1000 * (int(stage) + done) / stages));
                    lStatus->setText(QString("Probing: %1\u2026").arg(ProbeStageKey(stage)));
                },
                Qt::QueuedConnection);
        };
        TProbeResult result = RunProbe(plan, out, output, FInput, hooks);
        // The result is moved into the queued call, which is mutable so that it can move the
        // result on into Finished.
        QMetaObject::invokeMethod(
            this, [this, result = std::move(result)]() mutable { Finished(std::move(result)); },
            Qt::QueuedConnection);
    });
}

void TfProbe::Finished(TProbeResult result) {
    // The thread posts this call as its last step, so this join waits at most for it to return.
    if (FWorker.joinable()) FWorker.join();
    try {
        // A failure to close does not raise: it becomes the result's reason for ending (unless one
        // is already set) and marks the probe incomplete.
        FInput.Close();
    } catch (const std::exception& e) {
        if (!result.EndedBy) result.EndedBy = e.what();
        result.Complete = false;
    }
    FResult = std::move(result);
    bStop->setEnabled(false);
    bSaveReport->setEnabled(true);
    // Ended early, it stays where it got to, and says so.
    if (FResult->Complete)
        pbProgress->setValue(pbProgress->maximum());
    else
        pbProgress->setFormat("%p% (ended early)");
    ShowFigures();
}

void TfProbe::ShowFigures() {
    const TProbeResult& r = *FResult;
    QString text;
    // Each section is shown only when the result holds that part, so a probe stopped early lists
    // just the stages it reached.
    if (r.Latency) {
        const TProbeLatency& l = *r.Latency;
        const TLatencyFigures& d = l.Driver;
        text += QString("Latency: %1 of %2 messages arrived unchanged (%3 changed, %4 lost, %5 on "
                        "their way when it stopped)\n")
                    .arg(l.Counts.Arrived)
                    .arg(l.Counts.HandedOver)
                    .arg(l.Counts.Corrupted)
                    .arg(l.Counts.Lost)
                    .arg(l.Counts.InFlight);
        if (l.GaveUp) text += "  Nothing came back by the first one's timeout: gave up.\n";
        if (l.HostTouched)
            text += QString("  The host touched %1 of them; the figures leave those out.\n")
                        .arg(l.HostTouched);
        // The driver's figures are shown only when some latency was counted, but the histogram is
        // set in either case, and empty bins draw "nothing measured".
        if (d.Count)
            text +=
                QString("  driver stamp: min %1, median %2, p99 %3, p99.9 %4, max %5 ms\n"
                        "  steady clock: median %6, max %7 ms\n")
                    .arg(ProbeMs(d.Min).c_str(), ProbeMs(d.Median).c_str(), ProbeMs(d.P99).c_str(),
                         ProbeMs(d.P999).c_str(), ProbeMs(d.Max).c_str(),
                         ProbeMs(l.Wall.Median).c_str(), ProbeMs(l.Wall.Max).c_str());
        pHistogram->SetBins(LatencyBinsOf(DriverLatencies(l)));
    }
    if (const auto& t = r.Throughput) {
        const QString offered = QString("%1 offered at %2 messages/s")
                                    .arg(t->Offered)
                                    .arg(ProbeRate(t->OfferedMessagesPerSecond).c_str());
        // A rate of zero is reported as too few arrivals rather than as 0 messages/s.
        const QString rate =
            t->MessagesPerSecond
                ? QString("%1 messages/s").arg(ProbeRate(t->MessagesPerSecond).c_str())
                : QString("too few arrivals for a rate");
        // Gave up, saturated and kept up are mutually exclusive here, checked in that order.
        if (t->GaveUp)
            text += QString("Throughput: %1; nothing came back: gave up\n").arg(offered);
        else if (t->Saturated)
            text +=
                QString("Throughput: %1 carried while saturated (%2, %3 came through, %4 lost)\n")
                    .arg(rate, offered)
                    .arg(t->Burst.Arrived)
                    .arg(t->Burst.Lost);
        else
            text += QString("Throughput: %1, %2 came through (%3); it kept up\n")
                        .arg(offered)
                        .arg(t->Burst.Arrived)
                        .arg(rate);
        if (t->LosslessMessagesPerSecond)
            text += QString("  lossless: %1 messages/s (runs of %2)\n")
                        .arg(ProbeRate(t->LosslessMessagesPerSecond).c_str())
                        .arg(t->LosslessRun);
        else if (!t->Tries.empty())
            text += QString("  lossless: none of the %1 runs tried arrived whole\n")
                        .arg(t->Tries.size());
        else if (!t->GaveUp)
            text += "  lossless: not measured, it stopped first\n";
    }
    if (const auto& s = r.SysEx) {
        // An empty list of tries means the SysEx stage started but stopped before trying any size.
        if (s->Tries.empty())
            text += "SysEx: no size tried, it stopped first\n";
        else
            text += QString("SysEx: largest intact %1 bytes (%2)\n")
                        .arg(s->LargestIntactBytes)
                        .arg(s->Limit == TSysExLimit::Unknown
                                 ? QString("no limit found before it stopped")
                                 : QString("limit: %1").arg(SysExLimitKey(s->Limit)));
    }
    if (r.Extra) text += QString("Extra: %1 arrivals no message of the probe took\n").arg(r.Extra);
    text += QString("Host, while it ran: %1 %2, %3 %4")
                .arg(r.Host.Xruns)
                .arg(r.Host.Xruns == 1 ? "xrun" : "xruns")
                .arg(r.Host.Stalls)
                .arg(r.Host.Stalls == 1 ? "stall" : "stalls");
    lFigures->setText(text);
    // An incomplete probe with no reason set shows an empty reason.
    lStatus->setText(r.Complete ? QString("The probe ran to its end.")
                                : QString("The probe ended early: %1")
                                      .arg(QString::fromStdString(r.EndedBy.value_or(""))));
}

void TfProbe::bStopClick() {
    // This only asks the thread to stop; Finished later resets the buttons and the status.
    FStop = true;
    lStatus->setText("Stopping\u2026");
}

void TfProbe::bSaveReportClick() {
    if (!FResult) return;
    const std::string folder =
        !FReportFolder.empty() ? FReportFolder : QDir::homePath().toStdString();
    const std::string path = SaveDialog({"Save probe report",
                                         folder + "/probe.html",
                                         {"HTML report (*.html)", "JSON report (*.json)"}});
    // An empty path means the dialog was cancelled.
    if (path.empty()) return;
    // The folder is remembered before writing, so a failed write still opens the dialog there next
    // time.
    FReportFolder = QFileInfo(QString::fromStdString(path)).absolutePath().toStdString();
    // A failure names the file and loses nothing: the result stays to be saved again.
    WriteProbeReport(path, *FResult, FDescription);
    lStatus->setText(QString("Report written to %1.").arg(QString::fromStdString(path)));
}

void TfProbe::closeEvent(QCloseEvent* event) {
    // The probe's thread ends at its next step; its end comes through the queue.
    FStop = true;
    QDialog::closeEvent(event);
}
