// The names a user sees for the ALSA sequencer's ports.
#include "mm/AlsaDriver.h"

#include <gtest/gtest.h>

TEST(AlsaDeviceNames, ArePortNamesWithTheClientInFrontWhereTwoPortsShareAName) {
    const std::vector<std::string> rtMidi = {
        "Midi Through:Midi Through Port-0 14:0",
        "USB Keys:USB Keys MIDI 1 20:0",
        "Synth One:MIDI 1 24:0",
        "Synth Two:MIDI 1 28:0",
    };
    EXPECT_EQ(mm::AlsaDeviceNames(rtMidi),
              (std::vector<std::string>{"Midi Through Port-0", "USB Keys MIDI 1",
                                        "Synth One MIDI 1", "Synth Two MIDI 1"}));
}

TEST(AlsaDeviceNames, OfTwoIdenticalDevicesEndInTheirAddressesWhateverTheOrder) {
    const std::vector<std::string> rtMidi = {
        "USB Keys:USB Keys MIDI 1 24:0",
        "Midi Through:Midi Through Port-0 14:0",
        "USB Keys:USB Keys MIDI 1 20:0",
    };
    EXPECT_EQ(mm::AlsaDeviceNames(rtMidi),
              (std::vector<std::string>{"USB Keys USB Keys MIDI 1 24:0", "Midi Through Port-0",
                                        "USB Keys USB Keys MIDI 1 20:0"}));
}

TEST(AlsaDriver, AMachineWithoutASequencerHasNoDevicesAndPrintsNothing) {
    auto driver = mm::CreateAlsaDriver();
    testing::internal::CaptureStderr();
    const auto outputs = driver->outputDevices();
    const auto inputs = driver->inputDevices();
    const std::string printed = testing::internal::GetCapturedStderr();
    if (access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
    EXPECT_TRUE(outputs.empty());
    EXPECT_TRUE(inputs.empty());
    EXPECT_EQ(printed, "");
}
