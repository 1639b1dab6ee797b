// The window on the fake driver with its Verify window at hand: two inputs to choose from,
// "Loop In" first, and no save dialog's answer left behind for the next test.
#pragma once

#include "WindowFixture.h"

#include "forms/Dialogs.h"
#include "forms/ListBox.h"
#include "window/VerifyWindow.h"

class VerifyWindowFixture : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        Fake->SetInputs({"Loop In", "Other In"});
    }
    void TearDown() override {
        SetSaveDialogPresenter(nullptr);
        WindowTest::TearDown();
    }
    TfVerify& Verify() { return *Window->fVerify; }
    // The user's choice of an input in the Verify window.
    void ChooseInput(int index) {
        Verify().show();
        Verify().lbMidiIn->SetItemIndex(index);
        Verify().lbMidiInClick();
    }
};
