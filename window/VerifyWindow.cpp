#include "window/VerifyWindow.h"

#include "window/ProbeWindow.h"

#include "window/VerifyPlot.h"

#include "base/Exception.h"
#include "base/IniFile.h"
#include "base/MidiBytes.h"
#include "base/Text.h"
#include "engine/HostEvents.h"
#include "forms/Dialogs.h"
#include "forms/Font.h"
#include "forms/Guard.h"
#include "forms/InputBlock.h"
#include "forms/ListBox.h"
#include "midi/Midi.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// The Verify window's part of the settings file: the input's name, and the switch ("0" or
// "1").
constexpr const char* kVerifySection = "Verify";
constexpr const char* kVerifyDeviceKey = "MidiDevice";
constexpr const char* kVerifyEnabledKey = "Enabled";

// How often arrivals are taken in while a sweep is verified.
constexpr int kPollMs = 20;
// How often the timer shows the account at most: a long sweep's display costs the same
// however far it has come.
constexpr auto kShowEvery = std::chrono::milliseconds(100);
// The table shows the first problems; the report holds them all.
constexpr size_t kProblemRows = 1000;

struct TCounterInfo {
    const char* Key;
    const char* Caption;
};
// In the order shown; the keys are the report's.
constexpr TCounterInfo kCounters[] = {
    {"sent", "Sent"},
    {"ok", "Ok"},
    {"normalised", "Normalised"},
    {"late", "Late"},
    {"out_of_order", "Out of order"},
    {"duplicate", "Duplicate"},
    {"corrupted", "Corrupted"},
    {"extra", "Extra"},
    {"missing", "Missing"},
    {"pending", "Pending"},
};
static_assert(std::size(kCounters) == 10);

uint64_t countOf(const TVerifyCounts& c, size_t i) {
    const uint64_t values[] = {c.Sent,      c.Ok,        c.Normalised, c.Late,    c.OutOfOrder,
                               c.Duplicate, c.Corrupted, c.Extra,      c.Missing, c.Pending};
    return values[i];
}

const char* verdictCaption(TVerdict verdict) {
    const std::string key = VerdictKey(verdict);
    for (const TCounterInfo& c : kCounters)
        if (key == c.Key) return c.Caption;
    return "";
}

double milliseconds(TVerifyClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// "1 problem", "2 problems".
QString Counted(uint64_t count, const char* one, const char* many) {
    return QString("%1 %2").arg(count).arg(count == 1 ? one : many);
}

// The text as a sentence: with its full stop, one only.
QString Sentence(const std::string& text) {
    QString s = QString::fromStdString(text).trimmed();
    if (!s.isEmpty() && !s.endsWith('.') && !s.endsWith('!') && !s.endsWith('?')) s += '.';
    return s;
}

QString msText(double value) {
    return QString::number(value, 'f', 2);
}

const char* const kColumns[] = {"#",      "Verdict",  "Channel",  "Data 1",
                                "Data 2", "Expected", "Received", "Detail"};
} // namespace

TfVerify::TfVerify(QWidget* parent) : QWidget(parent, Qt::Window) {
    CreateControls();
    lbMidiIn->OnClick = [this] { lbMidiInClick(); };
    ConnectGuarded(cbVerify, &QCheckBox::clicked, [this] { cbVerifyClick(); });
    ConnectGuarded(bSaveReport, &QPushButton::clicked, [this] { bSaveReportClick(); });
    ConnectGuarded(bRefresh, &QPushButton::clicked, [this] { bRefreshClick(); });
    ConnectGuarded(bProbe, &QPushButton::clicked, [this] { bProbeClick(); });
    ConnectGuarded(Timer, &QTimer::timeout, [this] { TimerTimer(); });
}

TfVerify::~TfVerify() {
    Timer->stop();
    FProbeBlock.reset();
    fProbe.reset(); // stops a probe that still runs
    // FInput closes the device as it goes.
}

void TfVerify::CreateControls() {
    setWindowTitle("Velorin - Verify");
    setFont(WindowFont(11));

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("Midi Input Devices:", this), 1);
    bRefresh = new QPushButton("Refresh", this);
    bRefresh->setAutoDefault(true); // Enter on it presses it
    top->addWidget(bRefresh);
    bProbe = new QPushButton("Probe", this);
    bProbe->setAutoDefault(true);
    top->addWidget(bProbe);
    layout->addLayout(top);
    lbMidiIn = new TListBox(this);
    lbMidiIn->setUniformItemSizes(true);
    lbMidiIn->setFixedHeight(90);
    layout->addWidget(lbMidiIn);
    cbVerify = new QCheckBox("Verify sweeps", this);
    layout->addWidget(cbVerify);

    auto* counts = new QGroupBox("Messages", this);
    auto* grid = new QGridLayout(counts);
    for (size_t i = 0; i < std::size(kCounters); ++i) {
        const int row = int(i % 5), column = int(i / 5) * 2;
        grid->addWidget(new QLabel(kCounters[i].Caption, counts), row, column);
        FCounters[i] = new QLabel("0", counts);
        FCounters[i]->setObjectName(kCounters[i].Key);
        FCounters[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        FCounters[i]->setMinimumWidth(60);
        grid->addWidget(FCounters[i], row, column + 1);
    }
    grid->setColumnStretch(4, 1);
    lLatency = new QLabel(counts);
    grid->addWidget(lLatency, 5, 0, 1, 5);
    layout->addWidget(counts);

    layout->addWidget(new QLabel("Problems:", this));
    tProblems = new QTableWidget(0, int(std::size(kColumns)), this);
    QStringList headers;
    for (const char* c : kColumns)
        headers << c;
    tProblems->setHorizontalHeaderLabels(headers);
    tProblems->verticalHeader()->hide();
    tProblems->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tProblems->setSelectionBehavior(QAbstractItemView::SelectRows);
    tProblems->horizontalHeader()->setStretchLastSection(true);
    tProblems->verticalHeader()->setDefaultSectionSize(tProblems->fontMetrics().height() + 6);
    // Narrow columns for the numbers, room for the bytes.
    const int widths[] = {40, 80, 56, 48, 48, 120, 120};
    for (int c = 0; c < int(std::size(widths)); ++c)
        tProblems->setColumnWidth(c, widths[c]);
    // Ten rows of problems show at the default size; four at the least.
    const int rowHeight = tProblems->verticalHeader()->defaultSectionSize();
    tProblems->setMinimumHeight(tProblems->horizontalHeader()->sizeHint().height() + 4 * rowHeight +
                                4);
    layout->addWidget(tProblems, 1);

    pPlot = new TVerifyPlot(this);
    pPlot->setMinimumHeight(120);
    layout->addWidget(pPlot, 1);

    auto* bottom = new QHBoxLayout;
    lStatus = new QLabel(this);
    lStatus->setWordWrap(true);
    bottom->addWidget(lStatus, 1);
    bSaveReport = new QPushButton("Save report\u2026", this);
    bSaveReport->setEnabled(false);
    bSaveReport->setAutoDefault(true); // Enter on it presses it
    bottom->addWidget(bSaveReport);
    layout->addLayout(bottom);

    Timer = new QTimer(this);
    Timer->setInterval(kPollMs);

    setTabOrder(bRefresh, bProbe);
    setTabOrder(bProbe, lbMidiIn);
    setTabOrder(lbMidiIn, cbVerify);
    setTabOrder(cbVerify, tProblems);
    setTabOrder(tProblems, bSaveReport);
    Refresh();

    // At its least, nothing overlaps: the layout's own minimum. By default the problems
    // table shows ten rows and every column whole, the Detail column with room for a list
    // of differing bytes.
    int columns = 0;
    for (int c = 0; c < tProblems->columnCount() - 1; ++c)
        columns += tProblems->columnWidth(c);
    const int detail =
        tProblems->fontMetrics().horizontalAdvance("cut short; differs at byte 1, 2, 3, 4, 5, 6");
    const int extraRows = 6 * rowHeight;
    // The layout keeps the least size as the counts widen; the default is cut to the screen's
    // room, so that Save report stays in reach on a small or scaled screen.
    const QSize least = layout->minimumSize();
    const QSize room = screen()->availableGeometry().size();
    resize(QSize(std::max(least.width(), columns + detail + 40), least.height() + extraRows + 100)
               .boundedTo(room)
               .expandedTo(least));
}

QLabel* TfVerify::Counter(const std::string& key) const {
    for (size_t i = 0; i < std::size(kCounters); ++i)
        if (key == kCounters[i].Key) return FCounters[i];
    return nullptr;
}

void TfVerify::RestoreSettings(TIniFile* ini) {
    FIni = ini;
    if (!FIni) return;
    FSavedDevice = FIni->ReadString(kVerifySection, kVerifyDeviceKey, "");
    const std::string enabled = FIni->ReadString(kVerifySection, kVerifyEnabledKey, "0");
    // Only 0 and 1 mean something; another value stays in the file, unused, until the box
    // is clicked.
    if (enabled == "0" || enabled == "1") cbVerify->setChecked(enabled == "1");
    Refresh();
    if (FListed) {
        int found = -1;
        for (int i = 0; i < lbMidiIn->Count() && found < 0; ++i)
            if (!FSavedDevice.empty() && SameText(lbMidiIn->ItemText(i), FSavedDevice)) found = i;
        lbMidiIn->SetItemIndex(found);
    }
}

void TfVerify::ListDevices() {
    // While the window listens, the open input keeps its place in the list.
    if (FInput.Device() >= 0 && FListed) return;
    MidiInput().ListAgain();
    // The names as the MIDI system gives them: saved and compared as they are.
    lbMidiIn->SetItems(MidiInput().Devices());
    FListed = true;
    int found = -1;
    for (int i = 0; i < lbMidiIn->Count() && found < 0; ++i)
        if (!FSavedDevice.empty() && SameText(lbMidiIn->ItemText(i), FSavedDevice)) found = i;
    lbMidiIn->SetItemIndex(found);
}

void TfVerify::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Guarded([this] { ListDevices(); });
}

void TfVerify::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TfVerify::lbMidiInClick() {
    const int index = lbMidiIn->ItemIndex();
    if (index < 0) return;
    FSavedDevice = lbMidiIn->ItemText(index);
    // The sweep being verified keeps its input; the next one listens on this one.
    if (FIni) FIni->WriteString(kVerifySection, kVerifyDeviceKey, FSavedDevice);
}

void TfVerify::cbVerifyClick() {
    Refresh(); // the status line follows the box
    if (FIni)
        FIni->WriteString(kVerifySection, kVerifyEnabledKey, cbVerify->isChecked() ? "1" : "0");
}

void TfVerify::bProbeClick() {
    const int32_t input = lbMidiIn->ItemIndex();
    const std::pair<int32_t, std::string> output =
        ProbeOutput ? ProbeOutput() : std::pair<int32_t, std::string>{-1, ""};
    if (FSweeping || output.first < 0) {
        MessageDlg("Choose an output device in the main window, with no sweep running, to probe "
                   "the path from it.",
                   mtWarning);
        return;
    }
    if (input < 0) {
        MessageDlg("Choose the input the path comes back on.", mtWarning);
        return;
    }
    if (!fProbe) {
        fProbe = std::make_unique<TfProbe>(this);
        // Closed (by its button, Escape or the main window's close), it stops its probe and
        // gives the other windows their input back.
        connect(fProbe.get(), &QDialog::finished, this, [this] {
            if (fProbe->Running()) fProbe->bStopClick();
            FProbeBlock.reset();
        });
    }
    FProbeBlock = std::make_unique<TInputBlock>(std::vector<QWidget*>{this, parentWidget()});
    fProbe->show();
    fProbe->Start(output.first, output.second, input, lbMidiIn->ItemText(input));
}

void TfVerify::CloseProbe() {
    if (fProbe && fProbe->isVisible()) fProbe->close();
    FProbeBlock.reset();
}

void TfVerify::bRefreshClick() {
    ListDevices();
}

bool TfVerify::Enabled() const {
    return cbVerify->isChecked();
}

void TfVerify::BeginSweep(TVerifiedSweep sweep) {
    if (!FListed) ListDevices();
    const int index = lbMidiIn->ItemIndex();
    if (index < 0)
        throw Exception("No input is chosen to verify the sweep on: choose one in the Verify "
                        "window");
    const std::string name = lbMidiIn->ItemText(index);
    try {
        FInput.Open(index);
    } catch (const std::exception& e) {
        throw Exception("Unable to listen on " + name + " to verify the sweep: " + e.what());
    }
    // What the last sweep's input still held belongs to that sweep.
    FInput.Take();
    sweep.Sweep.Input = name;
    FMatcher = std::make_unique<TVerifyMatcher>(VerifyOptionsOf(sweep.Sweep));
    FHeader = SweepReportHeader(sweep.Sweep, MidiOutput(), sweep.OutputDevice);
    if (sweep.OutputDevice >= 0 && sweep.OutputDevice < MidiOutput().Count()) {
        try {
            AddServerTiming(FHeader, MidiOutput(), sweep.OutputDevice);
        } catch (const std::exception&) {
            // The header goes without the server's figures; the sweep itself will say if the
            // device fails.
        }
    }
    FHeader.StartTime = UtcTimeText(std::chrono::system_clock::now());
    FInputName = name;
    FOutputDevice = sweep.OutputDevice;
    FEnd = {};
    FHeader.Start = TVerifyClock::now();
    FLastTimeout = FHeader.Start;
    FSweeping = true;
    FShownAny = false;
    FShownAt.reset();
    FShownProblems.reset();
    FPlotNext = 0;
    FPlotPrevious.reset();
    FPlotMissing = 0;
    pPlot->SetData({}, {});
    bSaveReport->setEnabled(true);
    Timer->start();
    Refresh();
}

void TfVerify::SetSweepStart(TVerifyTime start) {
    FHeader.Start = start;
}

void TfVerify::Expect(TExpected expected) {
    if (!FSweeping) return;
    FLastTimeout = std::max(
        FLastTimeout, expected.Due + MessageTimeout(FMatcher->Options(), expected.Bytes.size()));
    FMatcher->Expect(std::move(expected));
}

void TfVerify::EndSweep(TSweepEnd end) {
    if (!FSweeping) return;
    FSweeping = false;
    FEnd = std::move(end);
    Refresh();
}

void TfVerify::SetGridRestarts(uint64_t restarts, std::chrono::steady_clock::duration lost) {
    FHeader.GridRestarts = restarts;
    FHeader.GridLost = lost;
}

std::optional<std::string> TfVerify::InputFailure() const {
    if (!FSweeping) return std::nullopt;
    return FInput.Failure();
}

void TfVerify::TakeArrivals() {
    for (const TArrivedMessage& m : FInput.Take())
        FMatcher->Arrive(m.Bytes, m.Cut, m.At, m.Received);
    // A closed device answers none: what was taken while it was open is kept.
    FMatcher->SetHostEvents(
        MergeHostEvents(FMatcher->HostEvents(), HostEventsOf(FOutputDevice, FInput.Device())));
}

void TfVerify::TimerTimer() {
    if (!FMatcher) {
        Timer->stop();
        return;
    }
    TakeArrivals();
    const TVerifyTime now = TVerifyClock::now();
    // Once every message of the sweep has had its time, what is still on the way is lost,
    // but for a SysEx begun and never ended: nothing after it ends it, and the input holds it
    // in its buffer. Closing the input hands that back, as cut, before it is found missing.
    if (!FSweeping && FInput.Device() >= 0 && now >= FLastTimeout) {
        FInput.Close();
        TakeArrivals();
    }
    FMatcher->Poll(now);
    if (!FSweeping && FMatcher->Settled()) {
        Timer->stop();
        FInput.Close();
        TakeArrivals();
    } else if (FShownAt && TVerifyClock::now() - *FShownAt < kShowEvery) {
        return; // shown a moment ago; the last tick shows the end at once
    }
    Refresh();
}

void TfVerify::Refresh() {
    const TVerifyCounts counts = FMatcher ? FMatcher->Counts() : TVerifyCounts{};
    for (size_t i = 0; i < std::size(kCounters); ++i)
        FCounters[i]->setText(QString::number(countOf(counts, i)));

    if (FMatcher && FMatcher->Latency().Count > 0) {
        const TLatencySummary l = FMatcher->Latency(), w = FMatcher->WallLatency();
        lLatency->setText(
            QString("Latency: min %1 ms, median %2 ms, p99 %3 ms, max %4 ms; by the steady clock: "
                    "median %5 ms, max %6 ms")
                .arg(msText(l.MinMs), msText(l.MedianMs), msText(l.P99Ms), msText(l.MaxMs),
                     msText(w.MedianMs), msText(w.MaxMs)));
    } else {
        lLatency->setText("Latency: -");
    }

    if (!FMatcher)
        lStatus->setText(Enabled() ? "Each sweep started with Start is verified."
                                   : "Check \"Verify sweeps\" to verify each sweep.");
    else if (FSweeping)
        lStatus->setText(
            QString("Verifying the sweep on %1.").arg(QString::fromStdString(FInputName)));
    else if (!FMatcher->Settled())
        lStatus->setText(FEnd.Complete
                             ? QString("The sweep has ended: waiting for its last messages.")
                             : QString("The sweep ended early (%1): waiting for the messages "
                                       "it sent.")
                                   .arg(QString::fromStdString(FEnd.EndedBy.value_or(""))));
    else
        lStatus->setText(OutcomeText());

    FShownAt = TVerifyClock::now();
    if (FShownAny && counts == FShownCounts) return;
    FShownCounts = counts;
    FShownAny = true;
    FillProblems();
    FillPlot();
}

bool TfVerify::Failed() const {
    return !FEnd.Complete && FEnd.EndedBy != kEndedByStop;
}

QString TfVerify::OutcomeText() const {
    const THostSummary host = FMatcher->Host();
    const TVerifyCounts& c = FMatcher->Counts();
    const uint64_t problems =
        c.Late + c.OutOfOrder + c.Duplicate + c.Corrupted + c.Extra + c.Missing;
    QString text;
    const TVerifyOutcome outcome = FMatcher->Outcome();
    if (FEnd.Complete) {
        text = "Done: ";
    } else {
        // The error as a sentence of its own: it begins with a capital and may end with its
        // full stop already.
        text = FEnd.EndedBy == kEndedByStop
                   ? QString("Stopped.")
                   : "The sweep failed. " + Sentence(FEnd.EndedBy.value_or("an error"));
        text += outcome == TVerifyOutcome::Clean && c.Sent == 0 ? " No message was sent."
                : FEnd.EndedBy == kEndedByStop                  ? " Of the messages sent, "
                                                                : " Of the messages it sent, ";
    }
    switch (outcome) {
    case TVerifyOutcome::Clean:
        if (c.Sent > 0)
            text += FEnd.Complete ? "every message arrived as it was sent."
                                  : "every one arrived as it was sent.";
        break;
    case TVerifyOutcome::Unexplained:
        text += QString("%1, %2 of them while the host did not falter.")
                    .arg(Counted(problems, "problem", "problems"))
                    .arg(FMatcher->Unexplained());
        break;
    case TVerifyOutcome::Inconclusive:
        text += problems == 1 ? QString("1 problem, while the host faltered: it may be the "
                                        "host's, not the device's.")
                              : QString("%1 problems, each while the host faltered: they may be "
                                        "the host's, not the device's.")
                                    .arg(problems);
        break;
    }
    if (host.Any())
        text +=
            QString(" The host had %1 and %2 (the longest %3 ms) and lost %4: problems marked "
                    "\"host\" may be its own.")
                .arg(Counted(host.Xruns, "xrun", "xruns"), Counted(host.Stalls, "stall", "stalls"),
                     msText(host.LongestStallMs), Counted(host.LostEvents, "event", "events"));
    return text;
}

void TfVerify::FillProblems() {
    // The same problems as last time, weighed against the same host events: nothing to
    // change. Another problem, or a problem's new verdict (missing, then late), moves a count.
    std::optional<std::pair<TVerifyCounts, size_t>> shown;
    if (FMatcher) {
        TVerifyCounts c = FMatcher->Counts();
        c.Sent = c.Ok = c.Normalised = c.Pending = 0;
        shown.emplace(c, FMatcher->HostEvents().size());
    }
    if (shown == FShownProblems) return;
    FShownProblems = shown;
    const std::vector<TVerifyRow> problems =
        FMatcher ? FMatcher->Problems(kProblemRows) : std::vector<TVerifyRow>{};
    tProblems->setRowCount(int(problems.size()));
    for (size_t r = 0; r < problems.size(); ++r) {
        const TVerifyRow& row = problems[r];
        QString detail;
        if (row.Cut) detail = "cut short";
        if (!row.DifferingOffsets.empty()) {
            QStringList offsets;
            for (size_t o : row.DifferingOffsets)
                offsets << QString::number(o);
            if (!detail.isEmpty()) detail += "; ";
            detail += "differs at byte " + offsets.join(", ");
        }
        if (row.Verdict == TVerdict::Late && row.WallLatency())
            detail =
                QString("%1 ms after its due time").arg(msText(milliseconds(*row.WallLatency())));
        if (const auto host = FMatcher->HostOf(row)) {
            if (!detail.isEmpty()) detail += "; ";
            detail += QString("host: %1").arg(HostEventKey(*host));
        }
        const QString cells[] = {
            row.Index >= 0 ? QString::number(row.Index) : QString(),
            verdictCaption(row.Verdict),
            row.Expected ? QString::number(row.Expected->Channel + 1) : QString(),
            row.Expected ? QString::number(row.Expected->Data1) : QString(),
            row.Expected ? QString::number(row.Expected->Data2) : QString(),
            row.Expected ? QString::fromStdString(HexBytes(row.Expected->Bytes)) : QString(),
            QString::fromStdString(HexBytes(row.Received)),
            detail,
        };
        for (int c = 0; c < int(std::size(cells)); ++c) {
            auto* item = tProblems->item(int(r), c);
            if (!item) {
                item = new QTableWidgetItem;
                tProblems->setItem(int(r), c, item);
            }
            item->setText(cells[c]);
        }
    }
}

void TfVerify::FillPlot() {
    if (!FMatcher) {
        pPlot->SetData({}, {});
        return;
    }
    const TVerifyRows rows = FMatcher->Rows();
    // A message passed as missing has arrived late since: its place is behind what is drawn.
    const bool again = FMatcher->Counts().Missing < FPlotMissing;
    if (again) {
        FPlotNext = 0;
        FPlotPrevious.reset();
    }
    FPlotMissing = FMatcher->Counts().Missing;
    // Consecutive matched messages, in sending order: how much their arrivals' gap differs
    // from the gap between their due times (one interval between ticks, none between the
    // two messages of one tick), so a lost message in between adds no error of its own.
    std::vector<TVerifyPlot::TLatencyPoint> latencies;
    std::vector<double> errors;
    for (; FPlotNext < rows.size(); ++FPlotNext) {
        const TVerifyRow row = rows[FPlotNext];
        if (row.Verdict == TVerdict::Pending) break;
        const std::optional<TVerifyClock::duration> latency = row.Latency();
        if (!row.Expected || !latency || !row.ReceivedAt) continue;
        latencies.push_back({row.Index, milliseconds(*latency)});
        if (FPlotPrevious)
            errors.push_back(milliseconds((*row.ReceivedAt - FPlotPrevious->ReceivedAt) -
                                          (row.Expected->Due - FPlotPrevious->Due)));
        FPlotPrevious = TPlotted{*row.ReceivedAt, row.Expected->Due};
    }
    if (again)
        pPlot->SetData(std::move(latencies), std::move(errors));
    else
        pPlot->Append(latencies, errors);
}

void TfVerify::bSaveReportClick() {
    if (!FMatcher) return;
    // In the folder of the last report, else the user's home (not the working folder: "/"
    // when started from the menu).
    const std::string folder =
        !FReportFolder.empty() ? FReportFolder : QDir::homePath().toStdString();
    const std::string path = SaveDialog(
        {"Save report", folder + "/verify.json", {"JSON report (*.json)", "CSV report (*.csv)"}});
    if (path.empty()) return;
    FReportFolder = QFileInfo(QString::fromStdString(path)).absolutePath().toStdString();
    // A failure names the file and loses nothing: the account stays to be saved again.
    WriteReport(path, FHeader, *FMatcher, FEnd);
    const char* written =
        !Failed() ? "Report written to %1." : "Report of the failed sweep written to %1.";
    lStatus->setText(QString(written).arg(QString::fromStdString(path)));
}
