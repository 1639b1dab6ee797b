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

// Whether a virtual port's name is taken, from the sequencer's ports as seen: only a port of
// that name on a client Velorin names its own counts, as the sequencer keeps the name.
TEST(AlsaVirtualNameInUse, IsAPortOfThatNameOnAVelorinsClient) {
    const std::vector<mm::AlsaPortName> seen = {
        {"Midi Through", "Midi Through Port-0"},
        {"System", "Timer"},
        {"Velorin", "sweep"},
        {"Velorin", "Velorin"}, // a Velorin's port connected to a device
        {"Velorin", std::string(mm::kAlsaPortNameMax, 'b')},
        {"Other Tool", "mine"},
        {"velorin", "lower"},
        {"Velorin2", "near"},
    };
    const struct {
        std::string wanted;
        bool inUse;
    } cases[] = {
        {"sweep", true},
        {"Velorin", true},
        {"Sweep", false},  // letter case counts
        {"sweep ", false}, // so does every byte
        {"mine", false},   // another program's port
        {"lower", false},  // a client of another name
        {"near", false},
        {"Midi Through Port-0", false},
        {"free", false},
        {"", false},
        // Cut to what the sequencer keeps, it is that port's name.
        {std::string(mm::kAlsaPortNameMax, 'b') + "more", true},
        {std::string(mm::kAlsaPortNameMax - 1, 'b'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mm::AlsaVirtualNameInUse(seen, c.wanted), c.inUse) << '"' << c.wanted << '"';
    EXPECT_FALSE(mm::AlsaVirtualNameInUse({}, "sweep")) << "nothing seen, nothing in use";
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
