#include "window/Unit1.h"

#include "window/Glyph.h"
#include "window/VerifyWindow.h"

#include "base/Exception.h"
#include "base/Text.h"
#include "base/TickSchedule.h"
#include "engine/SweepDescription.h"
#include "engine/SweepLead.h"
#include "engine/TickSender.h"
#include "forms/Application.h"
#include "forms/ComboBox.h"
#include "forms/Dialogs.h"
#include "forms/Font.h"
#include "forms/Guard.h"
#include "forms/ListBox.h"
#include "forms/RadioGroup.h"
#include "forms/Shell.h"
#include "forms/SpeedButton.h"
#include "forms/Timer.h"
#include "midi/Midi.h"
#include "sweep/Lead.h"
#include "sweep/MessageTypes.h"
#include "sweep/SweepSettings.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>

#include <limits>
#include <set>

const char* const kNoMidiSystemText =
    "No MIDI system is running: neither a JACK server nor the ALSA sequencer. Start a JACK "
    "server, or load the sequencer (modprobe snd-seq), then start Velorin again.";

const char* const DonationUrl =
    "https://www.paypal.com/cgi-bin/webscr?cmd=_s-xclick&hosted_button_id=VELORIN7Q4RNL";

namespace {
// The client area of the designed 380 x 442 window, without its frame and caption, and
// taller by the margin the SysEx fields keep from the bottom edge.
constexpr int kClientWidth = 372;
constexpr int kClientHeight = 415 + 8;
// lbMidiOut keeps its distance from the right edge as the window widens, and the buttons
// beside it keep theirs: the list never reaches under them.
constexpr int kListRightMargin = kClientWidth - (12 + 235);
constexpr int kButtonsRightMargin = kClientWidth - 263;

// The type rgMsgType shows selected as the form is built, before the settings are read.
constexpr TMessageType kDesignedMessageType = TMessageType::NoteOnThenZero;

// The six range boxes, in the order of their settings keys (kRangeKeys): restored and
// written in that order.
TComboBox* TfMidi::*const kRangeBoxes[kRangeKeyCount] = {
    &TfMidi::cbChanStart, &TfMidi::cbChanEnd,    &TfMidi::cbData1Start,
    &TfMidi::cbData1End,  &TfMidi::cbData2Start, &TfMidi::cbData2End};

std::vector<std::string> numberItems(int first, int last) {
    std::vector<std::string> items;
    for (int i = first; i <= last; ++i)
        items.push_back(IntToStr(i));
    return items;
}

std::vector<std::string> delayItems() {
    std::vector<std::string> items;
    for (int32_t ms : DelayItems())
        items.push_back(IntToStr(ms));
    return items;
}

QLabel* label(QWidget* parent, const char* caption, int x, int y, int w, int h, bool large) {
    auto* l = new QLabel(caption, parent);
    l->setGeometry(x, y, w, h);
    l->setFont(WindowFont(large ? 13 : 11));
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The form's labels size themselves to their caption.
    l->adjustSize();
    l->move(x, y);
    return l;
}

TComboBox* combo(QWidget* parent, const std::vector<std::string>& items, int index, int x, int y,
                 int w, int h) {
    auto* c = new TComboBox(parent);
    c->setGeometry(x, y, w, h);
    c->setFont(WindowFont(11));
    c->SetItems(items);
    c->SetItemIndex(index);
    return c;
}

QLineEdit* edit(QWidget* parent, const char* text, int x, int y, int w, int h) {
    auto* e = new QLineEdit(text, parent);
    e->setGeometry(x, y, w, h);
    e->setFont(WindowFont(11));
    // SysEx fields hold whole messages: no cut at the usual 32767 characters.
    e->setMaxLength(std::numeric_limits<int>::max());
    e->hide();
    return e;
}

// Labels follow their caption's width, as the form's labels do.
void setCaption(QLabel* l, const char* caption) {
    l->setText(caption);
    l->adjustSize();
}

// Whether any MIDI system (a JACK server, the ALSA sequencer) runs.
bool midiSystemRuns() {
    try {
        CheckMidiSystemRunning();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Runs start-up's steps: what one raises is reported and start-up goes on; a text told
// already is not told again (a settings file that refuses every write is one report, not one
// for each step that writes).
class TStartUpSteps {
public:
    void operator()(const std::function<void()>& action) {
        Guarded([&] {
            try {
                action();
            } catch (const std::exception& e) {
                if (!FTold.insert(e.what()).second) return;
                throw;
            }
        });
    }

private:
    std::set<std::string> FTold;
};
} // namespace

TfMidi::TfMidi(std::string iniPath, QWidget* parent)
    : QWidget(parent), FIniPath(std::move(iniPath)) {
    CreateControls();
    ConnectHandlers();
    FormCreate();
}

TfMidi::~TfMidi() {
    FormDestroy();
}

void TfMidi::CreateControls() {
    setWindowTitle("Velorin - Midi Transmit Utility");
    setFont(WindowFont(11));
    setAutoFillBackground(true);
    resize(kClientWidth, kClientHeight);
    // Where it was designed, kept on the screen.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(std::max(area.left(), std::min(1219, area.right() - 380)),
             std::max(area.top(), std::min(152, area.bottom() - 442)));
    }

    Label2 = label(this, "Midi Output Devices:", 12, 1, 99, 13, false);
    Label3 = label(this, "Start            End", 172, 155, 87, 16, true);
    lChannel = label(this, "Channel", 276, 175, 49, 16, true);
    lData1 = label(this, "Type", 276, 199, 32, 16, true);
    lData2 = label(this, "Value", 276, 223, 35, 16, true);
    Label1 = label(this, "mS between events", 217, 290, 117, 16, true);
    sbDonate = new TSpeedButton(this);
    sbDonate->setGeometry(263, 17, 97, 31);
    sbDonate->SetGlyph(DonateGlyph());
    sbDonate->SetHint("If you would like to help pay for the development of this program, that "
                      "would be great");
    lSysexXX = label(this, "XX", 192, 392, 16, 16, true);
    lSysexYY = label(this, "YY", 294, 392, 30, 17, true);

    rgMsgType = new TRadioGroup(this);
    rgMsgType->setGeometry(12, 138, 137, 240);
    // The radio indicator here is wider than the form was drawn for: a slightly narrower
    // face keeps "Continuous Controller" inside the group.
    QFont itemFont = WindowFont(11);
    itemFont.setStretch(90);
    rgMsgType->setFont(itemFont);
    rgMsgType->SetCaption("Message Type");
    std::vector<std::string> captions;
    for (const TMessageTypeInfo& t : kMessageTypeTable)
        captions.push_back(t.Caption);
    rgMsgType->SetItems(captions);
    rgMsgType->SetItemIndex(MessageTypeIndex(kDesignedMessageType));

    // Each range box starts at its settings key's default.
    auto rangeBox = [this](TRangeKeyIndex key, int x, int y, int w) {
        return combo(this, key <= kChannelEnd ? numberItems(1, 16) : numberItems(0, 127),
                     kRangeKeys[key].Default, x, y, w, 21);
    };
    cbChanStart = rangeBox(kChannelStart, 169, 173, 41);
    cbChanEnd = rangeBox(kChannelEnd, 225, 173, 41);
    cbData1Start = rangeBox(kData1Start, 168, 198, 42);
    cbData2Start = rangeBox(kData2Start, 168, 221, 42);
    cbData1End = rangeBox(kData1End, 224, 197, 42);
    cbData2End = rangeBox(kData2End, 224, 220, 42);

    bStart = new QPushButton("Start", this);
    bStart->setGeometry(200, 343, 113, 29);
    bStart->setFont(WindowFont(11));
    // Enter on the focused button presses it, as Space does.
    bStart->setAutoDefault(true);
    eMidiStrOut = edit(this, "", 168, 314, 177, 21);
    cbTimeDelay = combo(this, delayItems(), -1, 169, 289, 42, 21);
    cbTimeDelay->SetText(IntToStr(kDefaultDelay));

    lbMidiOut = new TListBox(this);
    lbMidiOut->setGeometry(12, 17, 235, 113);
    lbMidiOut->setFont(WindowFont(11));
    lbMidiOut->setUniformItemSizes(true);

    eSysexStart = edit(this, "F0", 8, 390, 177, 21);
    eSysexEnd = edit(this, "F7", 315, 389, 51, 21);
    eSysexMid = edit(this, "", 213, 389, 78, 21);

    Timer = new TTimer(this);
    Timer->SetEnabled(false);
    Timer->SetInterval(kDefaultDelay);

    // In the free space below the donation button, beside the list.
    bVerify = new QPushButton("Verify\u2026", this);
    bVerify->setGeometry(263, 99, 97, 31);
    bVerify->setFont(WindowFont(11));
    bVerify->setAutoDefault(true);
    fVerify = std::make_unique<TfVerify>(this);
    // The probe runs on the chosen output, never beside a sweep.
    fVerify->ProbeOutput = [this]() -> std::pair<int32_t, std::string> {
        const int32_t device = lbMidiOut->ItemIndex();
        if (Timer->Enabled() || device < 0) return {-1, ""};
        return {device, lbMidiOut->ItemText(device)};
    };

    // Tab order 0 to 13, then the added button.
    QWidget* order[] = {lbMidiOut,    rgMsgType,   cbChanStart, cbChanEnd, cbData1Start,
                        cbData2Start, cbData1End,  cbData2End,  bStart,    eMidiStrOut,
                        cbTimeDelay,  eSysexStart, eSysexEnd,   eSysexMid, bVerify};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
    // The first in the tab order has the focus when the window is shown.
    lbMidiOut->setFocus();
}

void TfMidi::ConnectHandlers() {
    // The user's choice of an item: a click (the item a drag ends on), or a key.
    lbMidiOut->OnClick = [this] { lbMidiOutClick(); };
    rgMsgType->OnClick = [this] { rgMsgTypeClick(); };
    for (TComboBox* TfMidi::*member : kRangeBoxes) {
        TComboBox* box = this->*member;
        box->OnChange = [this, box] { cbChange(box); };
    }
    cbTimeDelay->OnChange = [this] { cbTimeDelayChange(); };
    ConnectGuarded(bStart, &QPushButton::clicked, [this] { bStartClick(); });
    Timer->OnTimer = [this] { TimerTimer(); };
    sbDonate->OnClick = [this] { sbDonateClick(); };
    for (QLineEdit* field : {eSysexStart, eSysexEnd, eSysexMid})
        ConnectGuarded(field, &QLineEdit::textChanged, [this] { eSysexChange(); });
    ConnectGuarded(bVerify, &QPushButton::clicked, [this] { bVerifyClick(); });
}

void TfMidi::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    lbMidiOut->resize(std::max(0, width() - 12 - kListRightMargin), lbMidiOut->height());
    // Never left of where the form put them, so a narrower window keeps the form's places.
    const int buttonsLeft = std::max(263, width() - kButtonsRightMargin);
    sbDonate->move(buttonsLeft, sbDonate->y());
    bVerify->move(buttonsLeft, bVerify->y());
}

void TfMidi::closeEvent(QCloseEvent* event) {
    const bool sweeping = bStart->text() == "Stop";
    Timer->SetEnabled(false);
    running = false;
    if (sweeping) {
        eMidiStrOut->hide();
        EndSweep({false, kEndedByStop});
    }
    fVerify->CloseProbe();
    fVerify->hide();
    QWidget::closeEvent(event);
}

void TfMidi::FormCreate() {
    TStartUpSteps step;
    // Each step that fails is reported once; the steps after it still run, so one broken
    // device or value never costs the user the rest of their settings.
    // A settings file that exists but is refused (not a regular file, too large, unreadable)
    // is reported here once; the session then runs on the defaults and writes nothing, so no
    // change reports it again.
    step([this] {
        ini = std::make_unique<TIniFile>(FIniPath);
        try {
            ini->CheckFile();
        } catch (...) {
            ini->IgnoreWrites();
            throw;
        }
    });
    // The names as the MIDI system gives them: they are saved and compared as they are.
    // A server that did not answer within the listing's bound leaves the list short: the
    // devices that were listed are shown, and the server's silence is reported once.
    step([this] {
        lbMidiOut->SetItems(MidiOutput().Devices());
        if (MidiOutput().ListingFailure()) throw Exception(*MidiOutput().ListingFailure());
    });
    running = false;
    statusBase = 0xB0;
    outDevice = -1;
    step([this] {
        // With no MIDI system at all, the first-start and not-found warnings would explain
        // nothing: say instead what is missing and what to start.
        if (lbMidiOut->Count() == 0 && !midiSystemRuns()) {
            MessageDlg(kNoMidiSystemText, mtWarning);
            return;
        }
        RestoreOutputDevice();
    });
    step([this] {
        // Selecting the stored type runs the handler once by itself, and it is applied once
        // more here; a failure of both (an unwritable settings file) is one report, not two.
        std::exception_ptr failedOnSelect;
        std::function<void()> onClick = std::move(rgMsgType->OnClick);
        rgMsgType->OnClick = [this, &failedOnSelect] {
            try {
                rgMsgTypeClick();
            } catch (...) {
                failedOnSelect = std::current_exception();
            }
        };
        rgMsgType->SetItemIndex(ini->ReadInteger(kSelectionSection, kMessageTypeKey,
                                                 MessageTypeIndex(kDefaultMessageType)));
        rgMsgType->OnClick = std::move(onClick);
        rgMsgTypeClick();
        if (failedOnSelect) std::rethrow_exception(failedOnSelect);
    });
    step([this] {
        for (int i = 0; i < kRangeKeyCount; ++i) {
            const int32_t index =
                ini->ReadInteger(kSelectionSection, kRangeKeys[i].Key, kRangeKeys[i].Default);
            TComboBox* box = this->*kRangeBoxes[i];
            if (box->ItemIndex() != index) box->SetItemIndex(index);
        }
    });
    step([this] {
        const int32_t index = ini->ReadInteger(kSelectionSection, kDelayKey, kDefaultDelayIndex);
        // A value that names no item (or none, as before) leaves the box and its "10" alone.
        if (index != cbTimeDelay->ItemIndex() && index >= 0 && index < cbTimeDelay->Count())
            cbTimeDelay->SetItemIndex(index);
        Timer->SetInterval(StrToInt(cbTimeDelay->Text()));
    });
    step([this] { RestoreSysExFields(); });
    step([this] { fVerify->RestoreSettings(ini.get()); });
}

void TfMidi::RestoreOutputDevice() {
    const std::string saved = ini->ReadString(kOutputSection, kOutputDeviceKey, kNoOutputDevice);
    if (saved == kNoOutputDevice) {
        MessageDlg("Please select Midi Output !!", mtWarning);
        return;
    }
    int found = -1;
    for (int i = 0; i < lbMidiOut->Count() && found < 0; ++i)
        if (SameText(lbMidiOut->ItemText(i), saved)) found = i;
    lbMidiOut->SetItemIndex(found);
    if (found < 0) {
        MessageDlg("    Device not found ! \nPlease select something else.", mtError);
        return;
    }
    lbMidiOutClick();
}

void TfMidi::RestoreSysExFields() {
    // All three are read before any is set: setting a field writes all three back.
    std::string stored[kSysExKeyCount];
    for (int i = 0; i < kSysExKeyCount; ++i)
        stored[i] = ini->ReadString(kSelectionSection, kSysExKeys[i].Key, kSysExKeys[i].Default);
    QLineEdit* const fields[kSysExKeyCount] = {eSysexStart, eSysexMid, eSysexEnd};
    bool changed = false;
    for (int i = 0; i < kSysExKeyCount; ++i) {
        const TDecodedText decoded = DecodeSetting(stored[i]);
        FSysExEncoding[i] = decoded.Encoding;
        if (fields[i]->text() == decoded.Text) continue;
        // Written back once for all three below, so that a refused write raises here, to the
        // start-up step, rather than being reported by the field's own handler.
        const QSignalBlocker quiet(fields[i]);
        fields[i]->setText(decoded.Text);
        changed = true;
    }
    if (changed) eSysexChange();
}

std::string TfMidi::SysExSetting(QLineEdit* field) {
    TTextEncoding& encoding = FSysExEncoding[field == eSysexStart ? kSysExStart
                                             : field == eSysexMid ? kSysExMid
                                                                  : kSysExEnd];
    return EncodeSetting(field->text(), encoding);
}

void TfMidi::FormDestroy() {
    // Stops listening on the input before the settings go.
    fVerify.reset();
    Guarded([this] {
        if (outDevice != -1) MidiOutput().CheckSent(outDevice, true);
    });
    Guarded([this] {
        if (outDevice != -1) MidiOutput().Close(outDevice);
    });
    ini.reset();
}

void TfMidi::lbMidiOutClick() {
    if (outDevice != -1) {
        // A failure of what was sent to the old device is told before it goes; the change
        // goes on.
        Guarded([this] { MidiOutput().CheckSent(outDevice, true); });
        try {
            MidiOutput().Close(outDevice);
        } catch (...) {
            // The old device is still the window's: it stays the highlighted one.
            lbMidiOut->SetItemIndex(outDevice);
            throw;
        }
    }
    outDevice = lbMidiOut->ItemIndex();
    MidiOutput().Open(outDevice);
    ini->WriteString(kOutputSection, kOutputDeviceKey, lbMidiOut->ItemText(outDevice));
}

void TfMidi::rgMsgTypeClick() {
    const int index = rgMsgType->ItemIndex();
    const std::optional<TMessageType> type = MessageTypeAt(index);
    const TMessageTypeInfo& t = type ? MessageTypeInfo(*type) : NoMessageType;
    statusBase = t.StatusBase;
    dataBytes = t.DataBytes;
    setCaption(lChannel, "Channel");
    lChannel->show();
    lData1->show();
    lData2->show();
    for (TComboBox* TfMidi::*member : kRangeBoxes)
        (this->*member)->show();
    for (QWidget* w :
         std::initializer_list<QWidget*>{eSysexStart, eSysexMid, eSysexEnd, lSysexXX, lSysexYY})
        w->hide();

    if (type) {
        setCaption(lData1, t.Data1Caption);
        if (t.DataBytes == 1) {
            // The second data range is hidden, at 0 to 0.
            lData2->hide();
            cbData2Start->hide();
            cbData2End->hide();
            cbData2Start->SetItemIndex(0);
            cbData2End->SetItemIndex(0);
        } else if (*type == TMessageType::SysEx) {
            setCaption(lData2, t.Data2Caption);
            for (QWidget* w : std::initializer_list<QWidget*>{eSysexStart, eSysexMid, eSysexEnd,
                                                              lSysexXX, lSysexYY})
                w->show();
            lChannel->hide();
            cbChanStart->SetItemIndex(0);
            cbChanEnd->SetItemIndex(0);
            cbChanStart->hide();
            cbChanEnd->hide();
        } else {
            setCaption(lData2, t.Data2Caption);
        }
    }
    ini->WriteInteger(kSelectionSection, kMessageTypeKey, index);
}

void TfMidi::cbChange(TComboBox* Sender) {
    const std::pair<TComboBox*, TComboBox*> pairs[] = {
        {cbChanStart, cbChanEnd}, {cbData1Start, cbData1End}, {cbData2Start, cbData2End}};
    for (const auto& [start, end] : pairs) {
        if (Sender == start && end->ItemIndex() < start->ItemIndex())
            end->SetItemIndex(start->ItemIndex());
        if (Sender == end && start->ItemIndex() > end->ItemIndex())
            start->SetItemIndex(end->ItemIndex());
    }
    // All six in one write.
    std::vector<std::pair<std::string, std::string>> values;
    for (int i = 0; i < kRangeKeyCount; ++i)
        values.emplace_back(kRangeKeys[i].Key, IntToStr((this->*kRangeBoxes[i])->ItemIndex()));
    ini->WriteStrings(kSelectionSection, values);
}

void TfMidi::cbTimeDelayChange() {
    const int32_t interval = StrToInt(cbTimeDelay->Text());
    const int32_t lead = Lead(interval);
    // The new slack first: the interval reschedules the next tick and judges it by the slack.
    Timer->SetSlack(TickSlack(std::chrono::milliseconds(lead)));
    Timer->SetInterval(interval);
    // The delay is a floor on the wire across the change too: the next message, due a lead
    // after its tick, leaves no sooner than the new delay after the last one. A shorter lead
    // than the last message's would bring it closer: its tick moves later by as much.
    if (FLastDue)
        Timer->PostponeNext(*FLastDue + std::chrono::milliseconds(interval) -
                            std::chrono::milliseconds(lead));
    // Stop was pressed and now no tick will come to end the sweep: it ends here.
    if (!running && bStart->text() == "Stop" && !Timer->Ticking()) {
        eMidiStrOut->hide();
        EndSweep({false, kEndedByStop});
    }
    ini->WriteInteger(kSelectionSection, kDelayKey, cbTimeDelay->ItemIndex());
}

void TfMidi::bStartClick() {
    if (bStart->text() == "Stop") {
        running = false; // the next tick sends once more, then ends the sweep
        // With no tick to come (an interval of 0 stopped them), the sweep ends now.
        if (!Timer->Ticking()) {
            eMidiStrOut->hide();
            EndSweep({false, kEndedByStop});
        }
        return;
    }
    if (fVerify->Enabled()) BeginVerifiedSweep();
    running = true;
    eMidiStrOut->show();
    position = FirstPosition(Ranges());
    FLastDue.reset();
    // A tick the window's thread runs late by no more than the lead keeps its place on the
    // grid; a later one starts the grid again from itself, so the wire never runs faster
    // than the delay.
    Timer->SetSlack(TickSlack(std::chrono::milliseconds(Lead())));
    Timer->SetEnabled(true);
    // The grid starts now: the report's times count from here (with no tick to come, from
    // the moment verifying began).
    if (fVerify->SweepVerified() && Timer->Ticking()) fVerify->SetSweepStart(Timer->Deadline());
    bStart->setText("Stop");
}

void TfMidi::BeginVerifiedSweep() {
    TVerifiedSweep sweep;
    sweep.OutputDevice = lbMidiOut->ItemIndex();
    TSweepDescription& d = sweep.Sweep;
    d.Output = lbMidiOut->ItemText(sweep.OutputDevice);
    d.Type = MessageTypeAt(rgMsgType->ItemIndex());
    d.Ranges = Ranges();
    d.DelayMs = Timer->Interval();
    d.LeadMs = Lead();
    if (d.Type == TMessageType::SysEx)
        d.SysEx = eSysexStart->text().toStdString() + " XX " + eSysexMid->text().toStdString() +
                  " YY " + eSysexEnd->text().toStdString();
    fVerify->BeginSweep(std::move(sweep));
}

void TfMidi::EndSweep(TSweepEnd end) {
    Timer->SetEnabled(false);
    bStart->setText("Start");
    if (fVerify) fVerify->EndSweep(std::move(end));
}

int32_t TfMidi::Lead() {
    return Lead(Timer->Interval());
}

int32_t TfMidi::Lead(int32_t intervalMs) {
    // As velorin-cli's: at least one and a half periods of a server that takes messages a
    // period at a time, else each would go out a period late.
    if (outDevice >= 0) {
        try {
            return DefaultLeadOn(intervalMs, MidiOutput(), outDevice);
        } catch (const std::exception&) {
            // The device's server has gone since it was chosen: the next send opens it again
            // (on a server that came back) or tells why it cannot, and the ticks after it
            // take the new server's periods.
        }
    }
    return DefaultLead(intervalMs);
}

TSweepRanges TfMidi::Ranges() const {
    return {{cbChanStart->ItemIndex(), cbChanEnd->ItemIndex()},
            {cbData1Start->ItemIndex(), cbData1End->ItemIndex()},
            {cbData2Start->ItemIndex(), cbData2End->ItemIndex()}};
}

void TfMidi::SendTick(int32_t device) {
    TTickContent content;
    content.Type = MessageTypeAt(rgMsgType->ItemIndex());
    // The fields as typed, in UTF-8.
    content.Fields[0] = eSysexStart->text().toStdString();
    content.Fields[1] = eSysexMid->text().toStdString();
    content.Fields[2] = eSysexEnd->text().toStdString();
    const TTick tick = BuildTick(content, position);
    // A failure of what went before, found since, ends the sweep before this tick shows what
    // it would have sent.
    MidiOutput().CheckSent(device, false);
    eMidiStrOut->setText(QString::fromStdString(tick.Display));
    // Each message goes out a lead after the tick's deadline, so a tick that the window's
    // thread runs late by less than that changes nothing on the wire.
    const TDueTime deadline = Timer->Deadline();
    const TDueTime due = deadline + std::chrono::milliseconds(Lead());
    // A verified sweep accounts for each message the device has taken. Arrivals are matched
    // on this thread too, so none is matched before it is expected.
    TExpectMessage expect;
    if (fVerify->SweepVerified())
        expect = [this](TExpected expected) { fVerify->Expect(std::move(expected)); };
    ::SendTick(tick, {MidiOutput(), device, position, deadline, due}, expect);
    FLastDue = due;
    if (fVerify->SweepVerified()) fVerify->SetGridRestarts(Timer->Restarts(), Timer->Lost());
}

void TfMidi::TimerTimer() {
    const int32_t device = lbMidiOut->ItemIndex();
    try {
        // An input that stopped answering ends a verified sweep as a failed send does.
        if (const std::optional<std::string> failure = fVerify->InputFailure())
            throw Exception(*failure);
        SendTick(device);
    } catch (const std::exception& e) {
        // A failed send ends the sweep before it is reported: one report, not one per tick.
        running = false;
        EndSweep({false, e.what()});
        throw;
    } catch (...) {
        running = false;
        EndSweep({false, "an unknown error"});
        throw;
    }

    if (!running) {
        eMidiStrOut->hide();
        FinishSweep(device, {false, kEndedByStop});
        return;
    }
    // The ranges as the boxes hold them now: a change during the sweep takes effect at once.
    if (StepSweep(position, Ranges()) == TSweepStep::GoesOn) return;
    running = false;
    eMidiStrOut->setText("Finished");
    FinishSweep(device);
}

void TfMidi::FinishSweep(int32_t device, TSweepEnd end) {
    // The last messages go out a lead after their tick, from the device's own thread on
    // ALSA: a failure among them fails the sweep, reported now rather than at the next Start.
    try {
        MidiOutput().CheckSent(device, true);
    } catch (const std::exception& e) {
        EndSweep({false, e.what()});
        throw;
    }
    EndSweep(std::move(end));
}

void TfMidi::eSysexChange() {
    // All three in one write.
    ini->WriteStrings(kSelectionSection, {{kSysExKeys[kSysExStart].Key, SysExSetting(eSysexStart)},
                                          {kSysExKeys[kSysExMid].Key, SysExSetting(eSysexMid)},
                                          {kSysExKeys[kSysExEnd].Key, SysExSetting(eSysexEnd)}});
}

void TfMidi::bVerifyClick() {
    // The first time, beside this window: on its left where the screen has room.
    if (!fVerify->isVisible() && !fVerify->property("placed").toBool()) {
        fVerify->setProperty("placed", true);
        const QRect frame = frameGeometry();
        int x = frame.left() - fVerify->frameGeometry().width() - 8;
        if (QScreen* screen = this->screen(); screen && x < screen->availableGeometry().left())
            x = frame.right() + 8;
        fVerify->move(x, frame.top());
    }
    fVerify->show();
    fVerify->raise();
    fVerify->activateWindow();
}

void TfMidi::sbDonateClick() {
    OpenUrl(DonationUrl);
}
