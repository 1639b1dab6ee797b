// The transmit window: device list, message type, ranges, delay, Start/Stop and the sweep, and
// the button that opens the Verify window.
#pragma once

#include "base/IniFile.h"
#include "forms/ListBox.h" // complete: callers use the device list as the QListWidget it is
#include "sweep/Stepping.h"
#include "sweep/SweepSettings.h"
#include "verify/Report.h"
#include "window/SettingText.h"

#include <QWidget>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class TComboBox;
class TRadioGroup;
class TSpeedButton;
class TTimer;
class TfVerify;

// Where the donation button leads.
extern const char* const DonationUrl;
// What start-up says when no MIDI system runs at all.
extern const char* const kNoMidiSystemText;

class TfMidi : public QWidget {
public:
    // Creates the controls and runs FormCreate with the settings file at iniPath.
    explicit TfMidi(std::string iniPath, QWidget* parent = nullptr);
    // Runs FormDestroy.
    ~TfMidi() override;

    // Controls, in the order of the form.
    QLabel* Label2;
    QLabel* Label3;
    QLabel* lChannel;
    QLabel* lData1;
    QLabel* lData2;
    QLabel* Label1;
    TSpeedButton* sbDonate;
    QLabel* lSysexXX;
    QLabel* lSysexYY;
    TRadioGroup* rgMsgType;
    TComboBox* cbChanStart;
    TComboBox* cbChanEnd;
    TComboBox* cbData1Start;
    TComboBox* cbData2Start;
    TComboBox* cbData1End;
    TComboBox* cbData2End;
    QPushButton* bStart;
    QLineEdit* eMidiStrOut;
    TComboBox* cbTimeDelay;
    TListBox* lbMidiOut;
    QLineEdit* eSysexStart;
    QLineEdit* eSysexEnd;
    QLineEdit* eSysexMid;
    TTimer* Timer;
    // Added beside the form: opens the Verify window.
    QPushButton* bVerify;
    // The Verify window, a window of its own over this one, hidden until bVerify is clicked.
    std::unique_ptr<TfVerify> fVerify;

    // Handlers. Each runs on the GUI thread; the window connects them through the guard,
    // so what they raise is reported and the program goes on.
    void FormCreate();
    void FormDestroy();
    void lbMidiOutClick();
    void rgMsgTypeClick();
    void cbChange(TComboBox* Sender);
    void cbTimeDelayChange();
    void bStartClick();
    void TimerTimer();
    void sbDonateClick();
    void eSysexChange();
    void bVerifyClick();

    // State, readable by tests.
    std::unique_ptr<TIniFile> ini;
    // The status base and data byte count of the type rgMsgTypeClick applied (the tick
    // builds from the same type).
    int32_t statusBase = 0xB0;
    int32_t dataBytes = 0;
    // The channel index and data values of the next tick.
    TSweepPosition position{0, 0, 0};
    bool running = false;
    int32_t outDevice = -1;

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Closing stops what runs first: no tick comes after the request, a sweep ends as by
    // Stop, and a probe is told to stop; then the program ends.
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControls();
    void ConnectHandlers();
    void RestoreOutputDevice();
    void RestoreSysExFields();
    // Ends the sweep; `end` says how, for the Verify window: to its end, by Stop, or failed.
    void EndSweep(TSweepEnd end = {});
    // Ends a sweep whose last tick has been sent (or that Stop ended: `end`), once its
    // messages have gone out; one that failed on its way is reported (raised) and ends the
    // sweep as failed.
    void FinishSweep(int32_t device, TSweepEnd end = {});
    // Begins verifying the sweep about to start when the Verify window asks for it; raises,
    // and the sweep does not start, when it cannot listen.
    void BeginVerifiedSweep();
    // The six range boxes' indexes as they are now.
    TSweepRanges Ranges() const;
    // How far after its tick's deadline each message goes out, at the delay as it is now, on
    // the output in use (the delay's alone while its server cannot be asked).
    int32_t Lead();
    // The same at another interval.
    int32_t Lead(int32_t intervalMs);
    // Builds the selected type's message(s) at the position, shows it and sends to device.
    void SendTick(int32_t device);
    // The SysEx field's text as the settings file holds it (see SettingText.h).
    std::string SysExSetting(QLineEdit* field);

    std::string FIniPath;
    // When the last tick's messages are due on the wire; none before a sweep's first.
    std::optional<std::chrono::steady_clock::time_point> FLastDue;
    // How each SysEx field's saved value was decoded: start, middle, end.
    TTextEncoding FSysExEncoding[kSysExKeyCount] = {TTextEncoding::Utf8, TTextEncoding::Utf8,
                                                    TTextEncoding::Utf8};
};
