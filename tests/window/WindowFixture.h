// The window on the fake driver, with a settings file in a temporary folder and every
// dialog and opened URL recorded instead of shown.
#pragma once

#include "FakeDriver.h"

#include "forms/Application.h"
#include "forms/ComboBox.h"
#include "forms/RadioGroup.h"
#include "forms/Shell.h"
#include "forms/Timer.h"
#include "window/Unit1.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

class WindowTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/velorin-window-XXXXXX";
        Dir = mkdtemp(pattern);
        IniPath = Dir + "/velorin.INI";
        Fake = InstallFakeDriver({"Synth A", "Interface B", "USB MIDI 1"});
        Application->SetTitle("Quarnel");
        SetDialogPresenter([this](const DialogRecord& r) { Dialogs.push_back(r); });
        SetUrlOpener([this](const std::string& url) { Urls.push_back(url); });
    }
    void TearDown() override {
        Window.reset();
        ReleaseFakeDriver();
        SetDialogPresenter(nullptr);
        SetUrlOpener(nullptr);
        std::filesystem::remove_all(Dir);
    }

    TfMidi& Open() {
        Window = std::make_unique<TfMidi>(IniPath);
        return *Window;
    }
    void Restart() {
        Window.reset();
        Open();
    }
    void WriteIni(const std::string& text) { std::ofstream(IniPath, std::ios::binary) << text; }
    std::string IniText() const {
        std::ifstream in(IniPath, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string Stored(const char* section, const char* key) const {
        return TIniFile(IniPath).ReadString(section, key, "(missing)");
    }
    // Types into a combo box as a user does: the whole text selected, then the characters.
    static void Type(TComboBox* box, const char* keys) {
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), keys);
    }
    // A user's choice of an item in a range box.
    void Choose(TComboBox* box, int index) {
        box->SetItemIndex(index);
        Window->cbChange(box);
    }
    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i)
            Window->Timer->Fire();
    }
    // A window with device 0 chosen, dialogs and driver records cleared, and the given type,
    // channels and data ranges.
    TfMidi& PrepareSweep(int type, int chanFrom, int chanTo, int d1From, int d1To, int d2From,
                         int d2To) {
        TfMidi& w = Open();
        w.lbMidiOut->setCurrentRow(0);
        w.lbMidiOutClick();
        w.rgMsgType->SetItemIndex(type);
        for (auto [box, index] : {std::pair{w.cbChanStart, chanFrom},
                                  {w.cbChanEnd, chanTo},
                                  {w.cbData1Start, d1From},
                                  {w.cbData1End, d1To},
                                  {w.cbData2Start, d2From},
                                  {w.cbData2End, d2To}})
            box->SetItemIndex(index);
        Dialogs.clear();
        Fake->ClearRecords();
        return w;
    }
    bool Idle() const {
        return !Window->Timer->Enabled() && Window->bStart->text() == "Start" && !Window->running;
    }
    std::vector<std::vector<uint8_t>> Sent() const { return Fake->SentBytes(); }
    std::string Shown() const { return Window->eMidiStrOut->text().toStdString(); }

    std::string Dir, IniPath;
    std::shared_ptr<FakeDriver> Fake;
    std::unique_ptr<TfMidi> Window;
    std::vector<DialogRecord> Dialogs;
    std::vector<std::string> Urls;
};
