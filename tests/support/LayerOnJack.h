// The fixture of a test of the MIDI layer on a JACK server of its own: JACK's driver is the
// layer's only one, and the device sets are made afresh for each test.
#pragma once

#include "JackServer.h"

#include "midi/Midi.h"
#include "mm/JackDriver.h"

#include <gtest/gtest.h>

namespace velorin::test {

class LayerOnJack : public testing::Test {
protected:
    void SetUp() override {
        server.start();
        ReleaseDeviceSets();
        mm::InstallDrivers({mm::CreateJackDriver()});
    }
    void TearDown() override {
        try {
            if (HasMidiInput()) MidiInput().CloseAll();
            if (HasMidiOutput()) MidiOutput().CloseAll();
        } catch (...) {
        }
        ReleaseDeviceSets();
        // The driver's client goes before its server does.
        mm::InstallDrivers({});
    }
    JackServer server{JackServer::UniqueName(), velorin::test::kTestPeriodFrames};
};

} // namespace velorin::test
