// The Verify window: its button on the main window, its controls, a verified sweep relayed
// from the fake driver's output back to one of its inputs, its settings and its report, whose
// header is velorin-cli's for the same sweep.
#include "FakeRelay.h"
#include "Outcome.h"
#include "RunCli.h"
#include "VerifyWindowFixture.h"

#include "forms/Dialogs.h"
#include "forms/ListBox.h"
#include "window/VerifyPlot.h"
#include "window/VerifyWindow.h"

#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTableWidget>
#include <QTimer>

#include <atomic>
#include <map>
#include <set>
#include <thread>

using Bytes = std::vector<uint8_t>;

namespace {
// Generous: only a hang takes this long.
constexpr int kWatchdogMs = 10000;

// A cable from the fake's outputs back to its first input: each message the fake records as
// sent is delivered, stamped a millisecond and a little after it was due on the wire, but for
// the faults, each by the message's place in the sweep (0 first).
struct Faults {
    std::set<size_t> dropped; // never arrive
    std::set<size_t> cut;     // arrive without their last two bytes (a SysEx's F7 among them)
};

class Loopback {
public:
    explicit Loopback(FakeDriver& fake, Faults faults = {})
        : FFake(fake), FFaults(std::move(faults)), FThread([this] { Run(); }) {}
    ~Loopback() {
        FStop = true;
        FThread.join();
    }
    size_t Undelivered() const { return FUndelivered; }

private:
    void Run() {
        size_t next = 0;
        while (!FStop) {
            const std::vector<FakeDriver::Sent> sent = FFake.SentMessages();
            for (; next < sent.size(); ++next) {
                if (FFaults.dropped.count(next)) continue;
                Bytes bytes = sent[next].bytes;
                if (FFaults.cut.count(next)) bytes.resize(bytes.size() - 2);
                // A spread of a few tenths of a millisecond, as a real wire shows.
                const auto at = sent[next].due + std::chrono::microseconds(1000 + next % 7 * 90);
                // Taken when it arrives, as a driver's thread takes it, so that both clocks
                // tell one latency.
                std::this_thread::sleep_until(at);
                if (!FFake.Deliver(0, bytes, at)) ++FUndelivered;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    FakeDriver& FFake;
    const Faults FFaults;
    std::atomic<bool> FStop{false};
    std::atomic<size_t> FUndelivered{0};
    std::thread FThread;
};

std::string text(const QLabel* label) {
    return label->text().toStdString();
}
} // namespace

class VerifyWindowTest : public VerifyWindowFixture {
protected:
    // The user's choice of the check box, in the Verify window.
    void CheckVerify(bool on) {
        // A click on the box itself.
        QCheckBox* box = Verify().cbVerify;
        if (box->isChecked() != on)
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    }
    // A delay of 500 ms: each message's timeout is then 1.5 s, so that nothing a loaded
    // machine holds up on its way from the loopback counts as missing by accident.
    void SlowTicks() {
        Window->cbTimeDelay->SetItemIndex(49);
        Window->cbTimeDelayChange();
        ASSERT_EQ(Window->Timer->Interval(), 500);
    }
    // Waits until the Verify window has accounted for every message and stopped listening.
    bool Settled() {
        return QTest::qWaitFor(
            [&] {
                return Verify().Matcher() && Verify().Matcher()->Settled() &&
                       !Verify().Timer->isActive();
            },
            kWatchdogMs);
    }
    std::string Count(const char* key) { return text(Verify().Counter(key)); }
    std::vector<std::string> Inputs() {
        std::vector<std::string> names;
        for (int i = 0; i < Verify().lbMidiIn->Count(); ++i)
            names.push_back(Verify().lbMidiIn->ItemText(i));
        return names;
    }
    std::vector<std::string> ProblemRow(int row) {
        std::vector<std::string> cells;
        for (int c = 0; c < Verify().tProblems->columnCount(); ++c) {
            const QTableWidgetItem* item = Verify().tProblems->item(row, c);
            cells.push_back(item ? item->text().toStdString() : "(none)");
        }
        return cells;
    }
};

TEST_F(VerifyWindowTest, TheButtonStandsBelowDonateAndComesLastInTheTabOrder) {
    TfMidi& w = Open();
    EXPECT_EQ(w.bVerify->geometry(), QRect(263, 99, 97, 31));
    EXPECT_EQ(w.bVerify->text().toStdString(), "Verify\u2026");

    // The focus chain, each widget counted as the control it belongs to, from the list on:
    // the form's fourteen in their order, then the new button, then round again.
    const std::vector<QWidget*> order = {
        w.lbMidiOut,    w.rgMsgType,   w.cbChanStart, w.cbChanEnd, w.cbData1Start,
        w.cbData2Start, w.cbData1End,  w.cbData2End,  w.bStart,    w.eMidiStrOut,
        w.cbTimeDelay,  w.eSysexStart, w.eSysexEnd,   w.eSysexMid, w.bVerify};
    const std::set<QWidget*> controls(order.begin(), order.end());
    auto controlOf = [&](QWidget* widget) -> QWidget* {
        for (QWidget* c = widget; c && c != &w; c = c->parentWidget())
            if (controls.count(c)) return c;
        return nullptr;
    };
    std::vector<QWidget*> chain;
    QWidget* next = w.lbMidiOut;
    do {
        QWidget* control = controlOf(next);
        if (control && (chain.empty() || chain.back() != control)) chain.push_back(control);
        next = next->nextInFocusChain();
    } while (next != w.lbMidiOut && chain.size() <= order.size());
    EXPECT_EQ(chain, order);

    QTest::mouseClick(w.bVerify, Qt::LeftButton);
    EXPECT_TRUE(Verify().isVisible());
    EXPECT_EQ(Verify().windowTitle().toStdString(), "Velorin - Verify");
    EXPECT_TRUE(Verify().isWindow());
}

TEST_F(VerifyWindowTest, TheWindowHoldsTheInputsTheSwitchTheCountersTheProblemsAndThePlot) {
    TfMidi& w = Open();
    QTest::mouseClick(w.bVerify, Qt::LeftButton);
    TfVerify& v = Verify();
    ASSERT_EQ(v.lbMidiIn->Count(), 2);
    EXPECT_EQ(v.lbMidiIn->ItemText(0), "Loop In");
    EXPECT_EQ(v.lbMidiIn->ItemText(1), "Other In");
    EXPECT_EQ(v.lbMidiIn->ItemIndex(), -1);
    EXPECT_EQ(v.cbVerify->text().toStdString(), "Verify sweeps");
    EXPECT_FALSE(v.cbVerify->isChecked());
    for (const char* key : {"sent", "ok", "normalised", "late", "out_of_order", "duplicate",
                            "corrupted", "extra", "missing", "pending"}) {
        ASSERT_NE(v.Counter(key), nullptr) << key;
        EXPECT_EQ(Count(key), "0") << key;
        EXPECT_TRUE(v.Counter(key)->isVisible()) << key;
    }
    std::vector<std::string> headers;
    for (int c = 0; c < v.tProblems->columnCount(); ++c)
        headers.push_back(v.tProblems->horizontalHeaderItem(c)->text().toStdString());
    EXPECT_EQ(headers, (std::vector<std::string>{"#", "Verdict", "Channel", "Data 1", "Data 2",
                                                 "Expected", "Received", "Detail"}));
    EXPECT_EQ(v.tProblems->rowCount(), 0);
    EXPECT_TRUE(v.pPlot->isVisible());
    EXPECT_EQ(v.bSaveReport->text().toStdString(), "Save report\u2026");
    EXPECT_FALSE(v.bSaveReport->isEnabled()); // nothing to save before a verified sweep
    // Listing opens nothing: the input is opened by a verified sweep only.
    EXPECT_EQ(Fake->OpenInputs(), 0);
    EXPECT_FALSE(v.Timer->isActive());
}

TEST_F(VerifyWindowTest, AVerifiedSweepCountsEachVerdictAndListsEachProblem) {
    const struct {
        const char* name;
        int type, d1From, d1To, d2From, d2To;
        Faults faults;
        std::vector<Bytes> sent;
        std::map<std::string, std::string> counts; // the counters not 0
        std::vector<std::string> problem;          // its row but for the detail
        std::string detail;                        // how the detail begins
        size_t plotted;                            // messages with a latency
    } cases[] = {
        {"a message dropped",
         0,
         60,
         60,
         100,
         104, // Note On, velocity 100 to 104
         {{2}, {}},
         {{0x90, 60, 100}, {0x90, 60, 101}, {0x90, 60, 102}, {0x90, 60, 103}, {0x90, 60, 104}},
         {{"sent", "5"}, {"ok", "4"}, {"missing", "1"}},
         {"2", "Missing", "1", "60", "102", "90 3C 66", ""},
         "",
         4},
        // Nothing after the last message ends it: the input hands it back when it closes.
        {"the last SysEx cut short",
         9,
         1,
         1,
         0,
         2,
         {{}, {2}},
         {{0xF0, 0, 0, 1, 0xF7}, {0xF0, 1, 0, 1, 0xF7}, {0xF0, 2, 0, 1, 0xF7}},
         {{"sent", "3"}, {"ok", "2"}, {"corrupted", "1"}},
         {"2", "Corrupted", "1", "1", "2", "F0 02 00 01 F7", "F0 02 00"},
         "cut short",
         3},
        // The next SysEx ends it.
        {"a SysEx cut short in the middle",
         9,
         1,
         1,
         0,
         2,
         {{}, {0}},
         {{0xF0, 0, 0, 1, 0xF7}, {0xF0, 1, 0, 1, 0xF7}, {0xF0, 2, 0, 1, 0xF7}},
         {{"sent", "3"}, {"ok", "2"}, {"corrupted", "1"}},
         {"0", "Corrupted", "1", "1", "0", "F0 00 00 01 F7", "F0 00 00"},
         "cut short",
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TfMidi& w = PrepareSweep(c.type, 0, 0, c.d1From, c.d1To, c.d2From, c.d2To);
        SlowTicks();
        w.eSysexMid->setText("00");
        ChooseInput(0);
        CheckVerify(true);
        Loopback loop(*Fake, c.faults);
        QTest::mouseClick(w.bStart, Qt::LeftButton);
        EXPECT_EQ(Fake->OpenInputs(), 1);
        Tick(int(c.sent.size()));
        EXPECT_TRUE(Idle());
        ASSERT_TRUE(Settled());
        EXPECT_TRUE(Dialogs.empty());

        // The wire carried what an unverified sweep sends.
        EXPECT_EQ(Sent(), c.sent);
        for (const char* key : {"sent", "ok", "normalised", "late", "out_of_order", "duplicate",
                                "corrupted", "extra", "missing", "pending"}) {
            const auto expected = c.counts.find(key);
            EXPECT_EQ(Count(key), expected == c.counts.end() ? "0" : expected->second) << key;
        }
        ASSERT_EQ(Verify().tProblems->rowCount(), 1);
        std::vector<std::string> row = ProblemRow(0);
        const std::string detail = row.back();
        row.pop_back();
        EXPECT_EQ(row, c.problem);
        EXPECT_EQ(detail.substr(0, c.detail.size()), c.detail) << detail;
        // The plot has the messages that arrived and the gaps between them.
        EXPECT_EQ(Verify().pPlot->Latencies().size(), c.plotted);
        EXPECT_EQ(Verify().pPlot->IntervalErrors().size(), c.plotted - 1);
        // Settled: the input is closed again.
        EXPECT_EQ(Fake->OpenInputs(), 0);
        EXPECT_EQ(loop.Undelivered(), 0u);
        EXPECT_TRUE(Verify().bSaveReport->isEnabled());
        Window.reset();
    }
}

TEST_F(VerifyWindowTest, EachTicksMessagesAreExpectedWithTheirBytesAndTimes) {
    // The combined note type sends two a tick; SysEx its converted bytes.
    const struct {
        int type;
        std::vector<Bytes> expected;
    } cases[] = {
        {2, {{0x91, 0x40, 0x50}, {0x81, 0x40, 0x50}}},
        {9, {{0xF0, 0x50, 0x00, 0x40, 0xF7}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        TfMidi& w = PrepareSweep(c.type, 1, 1, 0x40, 0x40, 0x50, 0x50);
        w.eSysexMid->setText("00");
        ChooseInput(0);
        CheckVerify(true);
        w.bStartClick();
        Tick();
        EXPECT_TRUE(Idle());
        const TVerifyMatcher* matcher = Verify().Matcher();
        ASSERT_NE(matcher, nullptr);
        std::vector<Bytes> expected;
        for (const TVerifyRow& row : matcher->Rows()) {
            ASSERT_TRUE(row.Expected.has_value());
            expected.push_back(row.Expected->Bytes);
            EXPECT_EQ(row.Expected->Channel, 1);
            EXPECT_EQ(row.Expected->Data1, 0x40);
            EXPECT_EQ(row.Expected->Data2, 0x50);
            EXPECT_LE(row.Expected->Deadline, row.Expected->HandedOver);
            EXPECT_LE(row.Expected->Deadline, row.Expected->Due);
        }
        EXPECT_EQ(expected, c.expected);
        EXPECT_EQ(expected, Sent());
        // The device's due time is the one the account holds.
        const std::vector<FakeDriver::Sent> sent = Fake->SentMessages();
        ASSERT_EQ(sent.size(), matcher->Rows().size());
        for (size_t i = 0; i < sent.size(); ++i)
            EXPECT_EQ(sent[i].due, matcher->Rows()[i].Expected->Due) << i;
        Window.reset();
    }
}

TEST_F(VerifyWindowTest, AnInputThatCannotBeUsedIsReportedAndTheSweepDoesNotStart) {
    const struct {
        const char* name;
        bool chooseInput;
        std::string report;
    } cases[] = {
        {"no input chosen", false,
         "No input is chosen to verify the sweep on: choose one in the Verify window."},
        {"the input will not open", true,
         "Unable to listen on Loop In to verify the sweep: The specified device is already in "
         "use. Wait until it is free, and then try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TfMidi& w = PrepareSweep(0, 0, 0, 0, 127, 0, 127);
        if (c.chooseInput) ChooseInput(0);
        CheckVerify(true);
        Fake->Fail(mm::MmCall::InOpen, MMSYSERR_ALLOCATED);
        Dialogs.clear();
        QTest::mouseClick(w.bStart, Qt::LeftButton);
        ASSERT_EQ(Dialogs.size(), 1u);
        EXPECT_EQ(Dialogs[0].title, "Quarnel");
        EXPECT_EQ(Dialogs[0].text, c.report);
        EXPECT_TRUE(Idle()); // no tick is to come
        EXPECT_TRUE(Sent().empty());
        EXPECT_EQ(Fake->OpenInputs(), 0);
        // Unchecked, Start sweeps unverified as before.
        CheckVerify(false);
        QTest::mouseClick(w.bStart, Qt::LeftButton);
        Tick();
        EXPECT_EQ(Sent(), (std::vector<Bytes>{{0x90, 0, 0}}));
        EXPECT_EQ(Fake->OpenInputs(), 0);
        Window.reset();
    }
}

TEST_F(VerifyWindowTest, TheInputAndTheSwitchAreKeptInTheirOwnSection) {
    WriteIni("[MidiOut]\nMidiDevice=Interface B\n");
    Open();
    ChooseInput(1);
    CheckVerify(true);
    EXPECT_EQ(Stored("Verify", "MidiDevice"), "Other In");
    EXPECT_EQ(Stored("Verify", "Enabled"), "1");
    EXPECT_EQ(Stored("MidiOut", "MidiDevice"), "Interface B"); // the window's keys as they were

    Restart();
    EXPECT_TRUE(Verify().Enabled());
    Verify().show();
    EXPECT_EQ(Verify().lbMidiIn->ItemIndex(), 1);
    CheckVerify(false);
    EXPECT_EQ(Stored("Verify", "Enabled"), "0");
    Restart();
    EXPECT_FALSE(Verify().Enabled());
}

TEST_F(VerifyWindowTest, AStoredValueItCannotUseIsLeftAloneAndUnused) {
    const struct {
        const char* verify;
        bool enabled;
        int input;
    } cases[] = {
        {"MidiDevice=Gone Away\nEnabled=1\n", true, -1},
        {"MidiDevice=other in\nEnabled=yes\n", false, 1}, // names ignore letter case
        {"MidiDevice=\nEnabled=2\n", false, -1},
        {"Enabled=\n", false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verify);
        const std::string file =
            "[MidiOut]\nMidiDevice=Synth A\n[Verify]\n" + std::string(c.verify);
        WriteIni(file);
        Dialogs.clear();
        Restart();
        EXPECT_TRUE(Dialogs.empty());
        EXPECT_EQ(Verify().Enabled(), c.enabled);
        Verify().show();
        EXPECT_EQ(Verify().lbMidiIn->ItemIndex(), c.input);
        // Left as they were.
        EXPECT_EQ(IniText().substr(0, file.size()), file);
        Verify().hide();
    }
}

TEST_F(VerifyWindowTest, SaveReportWritesTheFileTheDialogGivesWithTheSweepsCounts) {
    TfMidi& w = PrepareSweep(0, 0, 0, 60, 60, 100, 104);
    SlowTicks();
    ChooseInput(0);
    CheckVerify(true);
    {
        Loopback loop(*Fake, {{2}, {}});
        w.bStartClick();
        Tick(5);
        ASSERT_TRUE(Settled());
    }
    std::vector<SaveDialogRecord> asked;
    std::string answer;
    SetSaveDialogPresenter([&](const SaveDialogRecord& r) {
        asked.push_back(r);
        return answer;
    });

    answer = ""; // cancelled: nothing is written
    QTest::mouseClick(Verify().bSaveReport, Qt::LeftButton);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Save report");
    EXPECT_EQ(asked[0].filters,
              (std::vector<std::string>{"JSON report (*.json)", "CSV report (*.csv)"}));
    EXPECT_TRUE(Dialogs.empty());

    answer = Dir + "/sweep.json";
    QTest::mouseClick(Verify().bSaveReport, Qt::LeftButton);
    EXPECT_TRUE(Dialogs.empty());
    std::ifstream in(answer, std::ios::binary);
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json;
    const QJsonObject summary = doc.object()["summary"].toObject();
    const std::pair<const char*, int> counts[] = {
        {"sent", 5},      {"ok", 4},    {"late", 0},    {"out_of_order", 0}, {"duplicate", 0},
        {"corrupted", 0}, {"extra", 0}, {"missing", 1}, {"normalised", 0}};
    for (const auto& [key, value] : counts)
        EXPECT_EQ(summary[key].toInt(-1), value) << key;
    const QJsonObject header = doc.object()["header"].toObject();
    EXPECT_EQ(header["driver"].toString().toStdString(), "fake");
    // The wall clock's start, in UTC: "2026-12-16T09:00:00.000Z".
    EXPECT_EQ(header["start_time"].toString().size(), 24);
    const QJsonObject settings = header["settings"].toObject();
    const std::pair<const char*, const char*> sweep[] = {
        {"output", "Synth A"},        {"input", "Loop In"},
        {"type", "note-on"},          {"channel", "1-1"},
        {"data1", "60-60"},           {"data2", "100-104"},
        {"delay_ms", "500"},          {"lead_ms", "20"},
        {"timeout_ms", "1500"},       {"keep_realtime", "no"},
        {"note_off_equivalent", "no"}};
    for (const auto& [key, value] : sweep)
        EXPECT_EQ(settings[key].toString().toStdString(), value) << key;
    EXPECT_EQ(doc.object()["messages"].toArray().size(), 5);

    // A file that cannot be written is reported by name; the account stays to be saved again.
    answer = Dir + "/no such folder/sweep.csv";
    QTest::mouseClick(Verify().bSaveReport, Qt::LeftButton);
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_NE(Dialogs[0].text.find("no such folder/sweep.csv"), std::string::npos)
        << Dialogs[0].text;
    answer = Dir + "/sweep.csv";
    QTest::mouseClick(Verify().bSaveReport, Qt::LeftButton);
    EXPECT_EQ(Dialogs.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(answer));
}

// A sweep that fails is shown as failed, with the error its box gave, however little came
// back; its report, saved, is not announced as a finished sweep's.
TEST_F(VerifyWindowTest, AFailedSweepIsShownAsFailedWithItsError) {
    const struct {
        const char* name;
        int sentBefore; // messages sent before the failing one
    } cases[] = {{"its first message fails", 0}, {"its third message fails", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TfMidi& w = PrepareSweep(0, 0, 0, 60, 60, 100, 104);
        SlowTicks();
        ChooseInput(0);
        CheckVerify(true);
        std::vector<SaveDialogRecord> asked;
        {
            Loopback loop(*Fake);
            Fake->FailSend(MIDIERR_NODEVICE, c.sentBefore);
            w.bStartClick();
            Tick(c.sentBefore + 1);
            EXPECT_TRUE(Idle());
            ASSERT_TRUE(Settled());
        }
        ASSERT_EQ(Dialogs.size(), 1u);
        EXPECT_EQ(Count("sent"), std::to_string(c.sentBefore));
        const std::string status = text(Verify().lStatus);
        EXPECT_EQ(status.rfind("The sweep failed. " + Dialogs[0].text, 0), 0u) << status;
        EXPECT_EQ(status.find("every message arrived"), std::string::npos);

        const std::string path = Dir + "/failed.json";
        SetSaveDialogPresenter([&](const SaveDialogRecord&) { return path; });
        QTest::mouseClick(Verify().bSaveReport, Qt::LeftButton);
        EXPECT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(text(Verify().lStatus), "Report of the failed sweep written to " + path + ".");

        // The next sweep that goes well is shown as such again.
        Dialogs.clear();
        {
            Loopback loop(*Fake);
            Fake->ClearRecords();
            w.bStartClick();
            Tick(5);
            ASSERT_TRUE(Settled());
        }
        EXPECT_TRUE(Dialogs.empty());
        EXPECT_EQ(text(Verify().lStatus), "Done: every message arrived as it was sent.");
        SetSaveDialogPresenter(nullptr);
        Window.reset();
    }
}

// What a new user meets: a status line that follows the box, an input list that is listed
// again when the window shows and by Refresh, reports saved in the home folder or the last
// one used, and sizes at which nothing overlaps and ten problems show whole.
TEST_F(VerifyWindowTest, TheWindowFollowsTheBoxListsInputsAgainAndShowsItsPartsWhole) {
    Open();
    Verify().show();
    CheckVerify(true);
    EXPECT_EQ(text(Verify().lStatus), "Each sweep started with Start is verified.");
    CheckVerify(false);
    EXPECT_EQ(text(Verify().lStatus), "Check \"Verify sweeps\" to verify each sweep.");

    // Inputs that came and went since: shown again, and by Refresh.
    ChooseInput(1);
    Verify().hide();
    Fake->SetInputs({"Other In", "Relay In"});
    Verify().show();
    EXPECT_EQ(Inputs(), (std::vector<std::string>{"Other In", "Relay In"}));
    EXPECT_EQ(Verify().lbMidiIn->ItemIndex(), 0); // the chosen one, where it is now
    Fake->SetInputs({"Loop In"});
    QTest::mouseClick(Verify().bRefresh, Qt::LeftButton);
    EXPECT_EQ(Inputs(), std::vector<std::string>{"Loop In"});
    EXPECT_EQ(Verify().lbMidiIn->ItemIndex(), -1);

    // Sizes. At the least, the status line and the button stand clear of the plot.
    Fake->SetInputs({"Loop In", "Other In"});
    QTest::mouseClick(Verify().bRefresh, Qt::LeftButton);
    Verify().resize(400, 300);
    QTest::qWait(0);
    const QRect plot = Verify().pPlot->geometry();
    EXPECT_GE(Verify().width(), 400);
    EXPECT_FALSE(Verify().lStatus->geometry().intersects(plot));
    EXPECT_FALSE(Verify().bSaveReport->geometry().intersects(plot));
    EXPECT_FALSE(Verify().tProblems->geometry().intersects(plot));
    EXPECT_GT(Verify().pPlot->height(), 0);
    // By default, ten rows and every column whole.
    Restart();
    Verify().show();
    QTest::qWait(0);
    QTableWidget* table = Verify().tProblems;
    EXPECT_GE(table->viewport()->height(), 10 * table->verticalHeader()->defaultSectionSize());
    int columns = 0;
    for (int c = 0; c + 1 < table->columnCount(); ++c)
        columns += table->columnWidth(c);
    EXPECT_GE(table->viewport()->width() - columns,
              table->fontMetrics().horizontalAdvance("cut short; differs at byte 1, 2, 3, 4"));

    // The save dialog opens in the home folder, then where the last report went.
    TfMidi& w = PrepareSweep(0, 0, 0, 60, 60, 100, 100);
    ChooseInput(0);
    CheckVerify(true);
    {
        Loopback loop(*Fake);
        w.bStartClick();
        Tick();
        ASSERT_TRUE(Settled());
    }
    std::vector<SaveDialogRecord> asked;
    SetSaveDialogPresenter([&](const SaveDialogRecord& r) {
        asked.push_back(r);
        return Dir + "/reports.json";
    });
    QTest::mouseClick(Verify().bSaveReport, Qt::LeftButton);
    QTest::mouseClick(Verify().bSaveReport, Qt::LeftButton);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].fileName, QDir::homePath().toStdString() + "/verify.json");
    EXPECT_EQ(asked[1].fileName, Dir + "/verify.json");
}

TEST_F(VerifyWindowTest, AFailedSweepSaysSoWithItsErrorAndItsReportIsMarkedIncomplete) {
    TfMidi& w = PrepareSweep(0, 0, 0, 60, 60, 100, 109);
    SlowTicks();
    ChooseInput(0);
    CheckVerify(true);
    const std::string report = Dir + "/failed.json";
    {
        Loopback loop(*Fake);
        w.bStartClick();
        Fake->FailSend(MIDIERR_NOTRESPONDING, 3); // the fourth send: a server gone quiet
        Tick(6);
        ASSERT_TRUE(Settled());
    }
    // One report of the error, and the sweep over.
    ASSERT_EQ(Dialogs.size(), 1u);
    const std::string error = Dialogs[0].text;
    EXPECT_EQ(w.bStart->text(), "Start");
    EXPECT_EQ(Count("sent"), "3");
    EXPECT_EQ(Count("ok"), "3");
    const std::string status = text(Verify().lStatus);
    // The error is a sentence of its own, with one full stop.
    EXPECT_EQ(status.rfind("The sweep failed. " + error + " Of the messages it sent, ", 0), 0u)
        << status;

    SetSaveDialogPresenter([&](const SaveDialogRecord&) { return report; });
    QTest::mouseClick(Verify().bSaveReport, Qt::LeftButton);
    std::ifstream in(report, std::ios::binary);
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const QJsonObject doc = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
    EXPECT_FALSE(doc["complete"].toBool(true)) << json;
    EXPECT_EQ(doc["ended_by"].toString().toStdString(), error);
    EXPECT_EQ(doc["summary"].toObject()["sent"].toInt(-1), 3);

    // The next sweep that runs to its end is complete again.
    Fake->ClearRecords();
    Dialogs.clear();
    {
        Loopback loop(*Fake);
        w.bStartClick();
        Tick(10);
        ASSERT_TRUE(Settled());
    }
    EXPECT_TRUE(Dialogs.empty());
    EXPECT_EQ(text(Verify().lStatus), "Done: every message arrived as it was sent.");
}

TEST_F(VerifyWindowTest, AnInputThatFailsEndsTheVerifiedSweepOnceAsAFailedSendDoes) {
    TfMidi& w = PrepareSweep(0, 0, 0, 60, 60, 100, 109);
    SlowTicks();
    ChooseInput(0);
    CheckVerify(true);
    {
        Loopback loop(*Fake);
        w.bStartClick();
        Tick(2);
        ASSERT_TRUE(Fake->FailInput(0));
        // The failure reaches the engine's input on the device's delivery thread.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return Verify().InputFailure().has_value(); }, kWatchdogMs));
        Tick(); // the next tick ends the sweep before it sends
        ASSERT_TRUE(Settled());
    }
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_NE(Dialogs[0].text.find(ErrorText(MIDIERR_NOTRESPONDING)), std::string::npos)
        << Dialogs[0].text;
    EXPECT_EQ(w.bStart->text(), "Start");
    EXPECT_EQ(Count("sent"), "2");
    const std::string status = text(Verify().lStatus);
    EXPECT_EQ(status.rfind("The sweep failed. " + Dialogs[0].text, 0), 0u) << status;
}

TEST_F(VerifyWindowTest, TheHostsEventsAreToldAndEachProblemInTheirReachIsMarkedAsMaybeTheHosts) {
    TfMidi& w = PrepareSweep(0, 0, 0, 60, 60, 100, 104);
    SlowTicks();
    ChooseInput(0);
    CheckVerify(true);
    {
        Loopback loop(*Fake, {{2}, {}});
        w.bStartClick();
        // While both devices are open: a stall over the time of every message of the sweep.
        const auto now = std::chrono::steady_clock::now();
        Fake->AddHostEvent(mm::HostEventKind::Stall, now, std::chrono::milliseconds(80));
        Fake->AddHostEvent(mm::HostEventKind::Lost, now + std::chrono::milliseconds(1), {}, 3);
        Tick(5);
        ASSERT_TRUE(Settled());
    }
    EXPECT_EQ(Count("missing"), "1");
    EXPECT_EQ(text(Verify().lStatus),
              "Done: 1 problem, while the host faltered: it may be the host's, not the "
              "device's. The host had 0 xruns and 1 stall (the longest 80.00 ms) and lost 3 "
              "events: problems marked \"host\" may be its own.");
    ASSERT_EQ(Verify().tProblems->rowCount(), 1);
    EXPECT_EQ(ProblemRow(0).back(), "host: stall");
    EXPECT_EQ(Verify().Matcher()->Outcome(), TVerifyOutcome::Inconclusive);
}

// The picture of the Verify window after a verified sweep: always drawn, and written to
// $VELORIN_SCREENSHOT_DIR/verify.png when that is set (to remake docs/verify.png).
TEST_F(VerifyWindowTest, AVerifiedSweepDrawsAPictureOfTheWindow) {
    TfMidi& w = PrepareSweep(5, 0, 0, 7, 7, 0, 63); // Continuous Controller 7, 64 values
    w.cbTimeDelay->SetItemIndex(0);
    w.cbTimeDelayChange();
    ChooseInput(0);
    CheckVerify(true);
    QTest::mouseClick(w.bVerify, Qt::LeftButton);
    {
        Loopback loop(*Fake, {{17, 40}, {}});
        QTest::mouseClick(w.bStart, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(); }, kWatchdogMs));
        ASSERT_TRUE(Settled());
    }
    // The counts are the verdict table's to check; this sweep ticks at 10 ms on the real
    // timer for a true picture, and only needs its two losses shown.
    EXPECT_EQ(Count("sent"), "64");
    EXPECT_GE(Verify().tProblems->rowCount(), 2);
    const QImage picture = Verify().grab().toImage();
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), Verify().size() * picture.devicePixelRatio());
    const QByteArray dir = qgetenv("VELORIN_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        const QString path = QString::fromUtf8(dir) + "/verify.png";
        EXPECT_TRUE(picture.save(path)) << path.toStdString();
    }
}

// The same sweep verified by the window and by velorin-cli, which reads it from the window's
// settings file: both reports' headers are one text but for the start's wall clock.
TEST_F(VerifyWindowTest, TheWindowAndTheCommandLineDescribeTheSameSweepInOneHeader) {
    const struct {
        const char* name;
        int type, chanFrom, chanTo, d1From, d1To, d2From, d2To;
        const char* sysEx[3];
        uint32_t period; // frames at 48 kHz
    } cases[] = {
        {"note on", 0, 0, 1, 60, 60, 100, 101, {}, 128},
        {"sysex from the fields", 9, 0, 0, 1, 1, 2, 3, {"F0 7D", "00", "F7"}, 128},
        // 1.5 periods (32 ms) are more than the delay's lead (10 ms): both take them.
        {"a server's long period", 0, 0, 0, 60, 60, 100, 101, {}, 1024},
    };
    // The header's text up to its start time.
    auto headerOf = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        const std::string json((std::istreambuf_iterator<char>(in)), {});
        const size_t start = json.find("\"header\": {");
        const size_t end = json.find("\"start_time\"");
        return start == std::string::npos || end == std::string::npos
                   ? "(no header) " + json
                   : json.substr(start, end - start);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fake->SetServerTiming(mm::ServerTiming{48000, c.period});
        TfMidi& w = PrepareSweep(c.type, c.chanFrom, c.chanTo, c.d1From, c.d1To, c.d2From, c.d2To);
        w.cbChange(w.cbData2End); // the ranges written, as a change in a box writes them
        if (c.sysEx[0]) {
            w.eSysexStart->setText(c.sysEx[0]);
            w.eSysexMid->setText(c.sysEx[1]);
            w.eSysexEnd->setText(c.sysEx[2]);
        }
        ChooseInput(0);
        CheckVerify(true);
        {
            Loopback loop(*Fake);
            w.bStartClick();
            Tick(2);
            ASSERT_TRUE(Settled());
        }
        const std::string windowReport = Dir + "/window.json";
        SetSaveDialogPresenter([&](const SaveDialogRecord&) { return windowReport; });
        QTest::mouseClick(Verify().bSaveReport, Qt::LeftButton);
        ASSERT_TRUE(Dialogs.empty());
        // The window lets its devices go and leaves its settings file behind.
        Window.reset();

        const std::string cliReport = Dir + "/cli.json";
        CliRan ran;
        {
            FakeRelay relay(*Fake, 0);
            ran = RunCliCaught({"sweep", "--settings", IniPath, "--verify", "Loop In", "--report",
                                cliReport, "--quiet"});
        }
        // The verdicts are not what is compared: a busy machine may make one late.
        ASSERT_TRUE(ran.code == 0 || ran.code == 1) << ran.code << ": " << ran.err;
        const std::string header = headerOf(windowReport);
        EXPECT_EQ(headerOf(cliReport), header);
        EXPECT_NE(header.find("\"sample_rate\": 48000"), std::string::npos) << header;
        EXPECT_NE(header.find("\"input\": \"Loop In\""), std::string::npos) << header;
        const char* lead = c.period == 1024 ? "\"lead_ms\": \"32\"" : "\"lead_ms\": \"10\"";
        EXPECT_NE(header.find(lead), std::string::npos) << header;
    }
}

// The plot is appended to as messages settle; a message it passed as missing that then
// arrives late is drawn in its place, as if the plot had been drawn whole.
TEST_F(VerifyWindowTest, ThePlotGrowsAsMessagesSettleAndTakesInALateOneInItsPlace) {
    using namespace std::chrono_literals;
    Open();
    ChooseInput(0);
    TVerifiedSweep sweep;
    sweep.Sweep.DelayMs = 10;
    Verify().BeginSweep(sweep);
    const auto now = std::chrono::steady_clock::now();
    // Message 2 is long past its timeout; the others are due a second from now.
    const std::vector<std::chrono::milliseconds> due = {1000ms, 1010ms, -500ms, 1030ms, 1040ms};
    std::vector<Bytes> bytes;
    for (size_t k = 0; k < due.size(); ++k) {
        TExpected e;
        e.Bytes = {0xB0, 0x07, uint8_t(k)};
        e.Due = e.Deadline = now + due[k];
        // Handed over by now: an arrival can only be a message handed over before it came.
        e.HandedOver = std::min(e.Due, now);
        bytes.push_back(e.Bytes);
        Verify().Expect(e);
    }
    const auto deliver = [&](size_t k) {
        ASSERT_TRUE(Fake->Deliver(0, bytes[k], now + due[k] + std::chrono::microseconds(1100 + k)));
    };
    // The account is shown 10 times a second at most: each step waits for its turn.
    const auto show = [&] {
        std::this_thread::sleep_for(120ms);
        Verify().TimerTimer();
    };
    // What the plot would be, drawn whole from the rows.
    const auto whole = [&] {
        std::vector<int64_t> indexes;
        for (const TVerifyRow& row : Verify().Matcher()->Rows())
            if (row.Latency()) indexes.push_back(row.Index);
        return indexes;
    };
    const auto plotted = [&] {
        std::vector<int64_t> indexes;
        for (const TVerifyPlot::TLatencyPoint& p : Verify().pPlot->Latencies())
            indexes.push_back(p.Index);
        return indexes;
    };
    for (size_t k : {0, 1, 3})
        deliver(k);
    show();
    EXPECT_EQ(Count("missing"), "1");
    EXPECT_EQ(plotted(), (std::vector<int64_t>{0, 1, 3}));
    deliver(4);
    show();
    EXPECT_EQ(plotted(), (std::vector<int64_t>{0, 1, 3, 4}));
    EXPECT_EQ(Verify().pPlot->IntervalErrors().size(), 3u);
    deliver(2);
    show();
    EXPECT_EQ(Count("late"), "1");
    EXPECT_EQ(plotted(), whole());
    EXPECT_EQ(plotted(), (std::vector<int64_t>{0, 1, 2, 3, 4}));
    ASSERT_EQ(Verify().pPlot->IntervalErrors().size(), 4u);
    // Between 2, due long ago, and 3: their arrivals' gap against their due times' gap.
    const double error = Verify().pPlot->IntervalErrors()[2];
    const auto& rows = Verify().Matcher()->Rows();
    using Ms = std::chrono::duration<double, std::milli>;
    const Ms gap = (*rows[3].ReceivedAt - *rows[2].ReceivedAt) -
                   (rows[3].Expected->Due - rows[2].Expected->Due);
    EXPECT_DOUBLE_EQ(error, gap.count());
    Verify().EndSweep({false, kEndedByStop});
}

// The histogram counted as errors are appended, its span widening on the way, is the one
// counted over all of them at once.
TEST(VerifyPlot, AHistogramAppendedToIsTheOneCountedWhole) {
    std::vector<double> errors;
    for (int i = 0; i < 400; ++i)
        errors.push_back((i % 2 ? -1 : 1) * 0.01 * i * (i % 13)); // grows to about 48 ms
    TVerifyPlot whole, appended;
    whole.SetData({}, errors);
    for (size_t from = 0; from < errors.size(); from += 37) {
        const size_t to = std::min(errors.size(), from + 37);
        appended.Append(
            {}, std::vector<double>(errors.begin() + long(from), errors.begin() + long(to)));
        // Counted here over every error so far: the span the smallest of 1, 2, 5 x 10^k
        // that holds the largest, then each error in its bin, the outer ones open.
        double largest = 0;
        for (size_t i = 0; i < to; ++i)
            largest = std::max(largest, std::abs(errors[i]));
        double span = 1;
        for (double s : {1.0, 2.0, 5.0, 10.0, 20.0, 50.0, 100.0})
            if (s >= largest) {
                span = s;
                break;
            }
        std::vector<int> bins(TVerifyPlot::kBins, 0);
        for (size_t i = 0; i < to; ++i)
            ++bins[std::clamp(int(std::floor((errors[i] + span) / (2 * span) * TVerifyPlot::kBins)),
                              0, TVerifyPlot::kBins - 1)];
        ASSERT_EQ(appended.HistogramSpanMs(), span) << to;
        ASSERT_EQ(appended.Histogram(), bins) << to;
    }
    EXPECT_EQ(appended.IntervalErrors(), errors);
    EXPECT_EQ(whole.HistogramSpanMs(), 50);
    EXPECT_EQ(appended.Histogram(), whole.Histogram());
    int counted = 0;
    for (int n : whole.Histogram())
        counted += n;
    EXPECT_EQ(counted, 400);
}

// The input chosen for verifying stays chosen whatever the user does in the window but
// choose another: a click on the list's empty space below the inputs keeps it, and Probe and
// Start then still have it. Escape closes the window, as it closes the Probe window.
TEST_F(VerifyWindowTest, AClickBesideTheInputsKeepsTheChoiceAndEscapeClosesTheWindow) {
    TfMidi& w = PrepareSweep(0, 0, 0, 0, 127, 0, 127);
    ChooseInput(1);
    CheckVerify(true);
    TListBox* list = Verify().lbMidiIn;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Verify()));
    const QRect last = list->visualItemRect(list->item(list->Count() - 1));
    const QPoint empty(last.center().x(), last.bottom() + 10);
    ASSERT_LT(empty.y(), list->viewport()->height());
    ASSERT_EQ(list->itemAt(empty), nullptr);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, empty);
    EXPECT_EQ(list->ItemIndex(), 1);
    EXPECT_TRUE(Verify().Enabled());
    Dialogs.clear();
    QTest::mouseClick(w.bStart, Qt::LeftButton);
    EXPECT_TRUE(Dialogs.empty()) << Dialogs[0].text;
    EXPECT_EQ(Fake->OpenInputs(), 1);
    QTest::mouseClick(w.bStart, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(); }, kWatchdogMs));

    QTest::keyClick(&Verify(), Qt::Key_Escape);
    EXPECT_FALSE(Verify().isVisible());
}

// A sweep that ends before it has sent anything says so, instead of an account of the
// messages it sent.
TEST_F(VerifyWindowTest, ASweepThatSentNothingSaysSo) {
    TfMidi& w = PrepareSweep(0, 0, 0, 60, 60, 100, 109);
    SlowTicks();
    ChooseInput(0);
    CheckVerify(true);
    {
        Loopback loop(*Fake);
        w.bStartClick();
        Fake->FailSend(MIDIERR_NOTRESPONDING);
        Tick();
        ASSERT_TRUE(Settled());
    }
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(Count("sent"), "0");
    EXPECT_EQ(text(Verify().lStatus),
              "The sweep failed. " + Dialogs[0].text + " No message was sent.");
}
