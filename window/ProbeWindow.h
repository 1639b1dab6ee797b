// The Probe window: the probe of a looped-back path run from the Verify window, on the main
// window's output and the Verify window's input, with its progress, then its figures and the
// latency histogram, saved as an HTML or JSON report.
#pragma once

#include "engine/MessageInput.h"
#include "engine/Probe.h"
#include "engine/ProbeReport.h"

#include <QDialog>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class QLabel;
class QProgressBar;
class QPushButton;
class TProbeHistogram;

class TfProbe : public QDialog {
public:
    // A window over the parent, which keeps the other windows' input from them while it is
    // open (see TfVerify), so nothing else uses the devices the probe runs on. Created hidden.
    explicit TfProbe(QWidget* parent = nullptr);
    // Stops a probe still running and waits for its thread.
    ~TfProbe() override;

    QLabel* lStatus;
    QProgressBar* pbProgress;
    QLabel* lFigures;
    TProbeHistogram* pHistogram;
    QPushButton* bStop;
    QPushButton* bSaveReport;

    // GUI thread. Opens output device `output` (of MidiOutput()) and input device `input`
    // (of MidiInput()), named as listed, and runs the plan on a thread of its own; raises
    // as the device layer does when one cannot be opened, running nothing. Not while a
    // probe runs.
    void Start(int32_t output, const std::string& outputName, int32_t input,
               const std::string& inputName, TProbePlan plan = {});
    // A probe runs.
    bool Running() const { return FWorker.joinable(); }
    // The last probe's result, once it has ended.
    const std::optional<TProbeResult>& Result() const { return FResult; }

    // Handlers. Each runs on the GUI thread, through the guard.
    void bStopClick();
    void bSaveReportClick();

protected:
    // Closing the window stops the probe.
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControls();
    // GUI thread: the probe's thread has ended with result.
    void Finished(TProbeResult result);
    void ShowFigures();

    TMessageInput FInput;
    std::thread FWorker;
    std::atomic<bool> FStop{false};
    TProbeDescription FDescription;
    std::optional<TProbeResult> FResult;
    std::string FReportFolder; // where the last report was saved; the home folder before
};
