// Test support for the forms layer: the QApplication every widget test needs and a dialog recorder.
#pragma once

#include "forms/Application.h"

#include <gtest/gtest.h>

#include <vector>

// Records every dialog instead of showing it; restores the real presenter afterwards.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetDialogPresenter([this](const DialogRecord& record) { Dialogs.push_back(record); });
    }
    void TearDown() override { SetDialogPresenter(nullptr); }

    std::vector<DialogRecord> Dialogs;
};
