// The Verify window: the input a sweep is verified on, the switch that verifies every sweep,
// and what came back (counts by verdict, the problems, a plot), saved as a report.
#pragma once

#include "engine/MessageInput.h"
#include "engine/SweepDescription.h"
#include "verify/Matcher.h"
#include "verify/Report.h"

#include <QWidget>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;
class TIniFile;
class TListBox;
class TVerifyPlot;
class TfProbe;
class TInputBlock;

// What the main window tells of a sweep it starts verified.
struct TVerifiedSweep {
    // Described by the main window but for the input's name.
    TSweepDescription Sweep;
    // The output device it sends to (of MidiOutput()); -1 for none.
    int32_t OutputDevice = -1;
};

// What EndSweep is told as ended_by when the user pressed Stop.
inline constexpr const char* kEndedByStop = "Stop";

class TfVerify : public QWidget {
public:
    // A window of its own, over the parent's (closing the parent ends the program as before);
    // created hidden.
    explicit TfVerify(QWidget* parent = nullptr);
    // Stops listening.
    ~TfVerify() override;

    // Controls.
    TListBox* lbMidiIn;
    QCheckBox* cbVerify;
    QLabel* lStatus;
    QLabel* lLatency;
    QTableWidget* tProblems;
    TVerifyPlot* pPlot;
    QPushButton* bSaveReport;
    // Lists the input devices again.
    QPushButton* bRefresh;
    // Probes the path from the main window's output to the chosen input (the Probe window).
    QPushButton* bProbe;
    // The Probe window, created by the first probe.
    std::unique_ptr<TfProbe> fProbe;
    // GUI thread. Closes the Probe window, which stops a probe that runs (its thread ends at
    // the probe's next step).
    void CloseProbe();
    // GUI thread, for the probe: the main window's output device (of MidiOutput()) and its
    // name; -1 for none, or while a sweep runs. Set by the main window.
    std::function<std::pair<int32_t, std::string>()> ProbeOutput;
    // Empties the arrivals into the account while a sweep's messages are awaited.
    QTimer* Timer;
    // The value label of a counter: "sent", or a verdict's key ("ok", "missing", ...).
    QLabel* Counter(const std::string& key) const;

    // Reads the [Verify] section (the input's name, whether sweeps are verified); the file
    // is written to as the choices change. A value it cannot use is left alone, unused.
    void RestoreSettings(TIniFile* ini);
    // Lists the input devices as the MIDI system has them now, choosing the saved one (while
    // the window listens, the list stays); raises as the device layer does. Run as the window
    // is shown, by the Refresh button, and as a verified sweep begins, the first time.
    void ListDevices();

    // Handlers. Each runs on the GUI thread, through the guard.
    void lbMidiInClick();
    void cbVerifyClick();
    void bSaveReportClick();
    void bRefreshClick();
    void bProbeClick();
    void TimerTimer();

    // For the main window, on the GUI thread.
    // "Verify sweeps" is checked.
    bool Enabled() const;
    // Begins verifying a sweep: listens on the chosen input and opens a new account. Raises,
    // starting nothing, when no input is chosen or it cannot be opened.
    void BeginSweep(TVerifiedSweep sweep);
    // The grid's start, once the sweep's timer runs: the report's times count from it.
    void SetSweepStart(TVerifyTime start);
    // Between BeginSweep and EndSweep.
    bool SweepVerified() const { return FSweeping; }
    // One message the sweep has handed to the device.
    void Expect(TExpected expected);
    // The sweep has sent its last message, or was ended early (end says how: by Stop, or by
    // a failure with its error): listening goes on until every message sent is accounted
    // for, then the input is closed. The status and the saved report tell how it ended.
    void EndSweep(TSweepEnd end = {});
    // How often the sweep's grid started again from a late tick, and the time that cost it.
    void SetGridRestarts(uint64_t restarts, std::chrono::steady_clock::duration lost);
    // The first error the sweep's input reported (its server stopped answering, the device
    // went away), while a sweep is verified; none otherwise.
    std::optional<std::string> InputFailure() const;
    // The account of the last verified sweep; null before the first.
    const TVerifyMatcher* Matcher() const { return FMatcher.get(); }

protected:
    void showEvent(QShowEvent* event) override;
    // Escape closes the window, as it closes the Probe window.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void CreateControls();
    // The counters, latency and status at once; the table when the problems changed, and
    // the plot's new messages.
    void Refresh();
    void FillProblems();
    // The status once the sweep is settled: how it ended, its outcome, the host's part.
    QString OutcomeText() const;
    // The last sweep ended on an error (not by its end, nor by Stop).
    bool Failed() const;
    // Appends to the plot the messages settled since the last time (matched or not, up to
    // the first still pending); draws it again whole only when a message it passed as
    // missing has since arrived.
    void FillPlot();
    void TakeArrivals();

    // While the Probe window is open: this window and the main one take no input, so that
    // nothing else uses the probe's devices, and either can still be closed.
    std::unique_ptr<TInputBlock> FProbeBlock;
    TIniFile* FIni = nullptr;
    std::string FSavedDevice; // as read, matched when the devices are listed
    bool FListed = false;
    TMessageInput FInput;
    std::unique_ptr<TVerifyMatcher> FMatcher;
    TReportHeader FHeader;
    std::string FInputName;     // of the sweep's input
    std::string FReportFolder;  // where the last report was saved; the home folder before
    int32_t FOutputDevice = -1; // of the sweep, whose host events count too
    TSweepEnd FEnd;
    bool FSweeping = false;
    TVerifyTime FLastTimeout; // of the sweep's last message
    TVerifyCounts FShownCounts;
    bool FShownAny = false;
    // When the timer last showed the account: it does so 10 times a second at most.
    std::optional<TVerifyTime> FShownAt;
    // What the problems table shows: the problems' counts and the host events they were
    // weighed against.
    std::optional<std::pair<TVerifyCounts, size_t>> FShownProblems;
    // The plot: the next row it has not passed, the last matched message it drew (its
    // arrival and due time), and how many were missing when it last drew.
    size_t FPlotNext = 0;
    struct TPlotted {
        TVerifyTime ReceivedAt, Due;
    };
    std::optional<TPlotted> FPlotPrevious;
    uint64_t FPlotMissing = 0;
    std::array<QLabel*, 10> FCounters{};
};
