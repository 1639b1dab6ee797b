// The one schema of a sweep report's header, whichever face describes the sweep.
#include "FakeDriver.h"

#include "engine/SweepDescription.h"

#include <gtest/gtest.h>

#include <algorithm>

using Settings = std::vector<std::pair<std::string, std::string>>;

// The settings are name and value text pairs in a fixed order, whichever face fills the
// description.
TEST(SweepDescription, TheSettingsComeInOneOrderWithTheTimeoutInForce) {
    TSweepDescription d;
    d.Output = "Synth A";
    d.Type = TMessageType::NoteOn;
    d.Ranges = {{0, 15}, {60, 60}, {1, 127}};
    d.DelayMs = 10;
    d.LeadMs = 10;
    d.Input = "Loop In";
    // Channels stored 0 to 15 read 1-16, while data ranges read as stored; timeout_ms is 200
    // though TimeoutMs is unset.
    EXPECT_EQ(SweepSettingsText(d), (Settings{{"output", "Synth A"},
                                              {"type", "note-on"},
                                              {"channel", "1-16"},
                                              {"data1", "60-60"},
                                              {"data2", "1-127"},
                                              {"delay_ms", "10"},
                                              {"lead_ms", "10"},
                                              {"input", "Loop In"},
                                              {"timeout_ms", "200"},
                                              {"keep_realtime", "no"},
                                              {"note_off_equivalent", "no"}}));

    // A port of our own, a SysEx, the verification's own options, no type at all.
    const struct {
        const char* name;
        void (*change)(TSweepDescription&);
        // Only the keys a case changes are checked by value; the rest are checked by count and
        // position below.
        Settings expected; // the settings that differ from the above, by name
    } cases[] = {
        {"virtual", [](TSweepDescription& s) { s.Virtual = true; }, {{"virtual", "Synth A"}}},
        {"sysex",
         [](TSweepDescription& s) {
             s.Type = TMessageType::SysEx;
             // The SysEx text is reported exactly as given, placeholders included.
             s.SysEx = "F0 XX YY F7";
         },
         {{"type", "sysex"}, {"sysex", "F0 XX YY F7"}}},
        {"the default timeout follows the delay",
         [](TSweepDescription& s) { s.DelayMs = 500; },
         {{"delay_ms", "500"}, {"timeout_ms", "1500"}}},
        {"a timeout given",
         [](TSweepDescription& s) {
             s.TimeoutMs = 50;
             s.KeepRealTime = true;
             s.NoteOffEquivalent = true;
         },
         {{"timeout_ms", "50"}, {"keep_realtime", "yes"}, {"note_off_equivalent", "yes"}}},
        {"no type", [](TSweepDescription& s) { s.Type.reset(); }, {{"type", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy of d, so no change carries into the next case.
        TSweepDescription changed = d;
        c.change(changed);
        const Settings got = SweepSettingsText(changed);
        for (const auto& [key, value] : c.expected) {
            const auto found =
                std::find_if(got.begin(), got.end(), [&](const auto& s) { return s.first == key; });
            ASSERT_NE(found, got.end()) << key;
            EXPECT_EQ(found->second, value) << key;
        }
        // The sysex entry stands after lead_ms, for a SysEx sweep only.
        EXPECT_EQ(got.size(), changed.Type == TMessageType::SysEx ? 12u : 11u);
        if (changed.Type == TMessageType::SysEx) {
            // Index 7 follows output, type, channel, data1, data2, delay_ms and lead_ms, pushing
            // input to index 8.
            EXPECT_EQ(got[7].first, "sysex");
        }
        // A virtual port replaces the output entry under its own name and keeps the port's name as
        // its value.
        EXPECT_EQ(got[0].first, changed.Virtual ? "virtual" : "output");
    }
}

TEST(SweepDescription, TheHeaderNamesTheProgramTheOutputsSystemAndItsServerTiming) {
    const std::shared_ptr<FakeDriver> fake = InstallFakeDriver({"Synth A"}, {});
    fake->SetServerTiming(mm::ServerTiming{48000, 256});
    MidiOutput().Open(0);
    TSweepDescription d;
    d.Output = "Synth A";
    TReportHeader header = SweepReportHeader(d, MidiOutput(), 0);
    EXPECT_FALSE(header.ProgramVersion.empty());
    EXPECT_EQ(header.Driver, "fake");
    // The header carries the same settings text, so report and settings share one schema.
    EXPECT_EQ(header.Settings, SweepSettingsText(d));
    // The header leaves the timing empty until AddServerTiming reads it from the opened output.
    EXPECT_FALSE(header.SampleRate);
    AddServerTiming(header, MidiOutput(), 0);
    EXPECT_EQ(header.SampleRate, 48000u);
    EXPECT_EQ(header.Period, 256u);
    // No device: no system.
    EXPECT_EQ(SweepReportHeader(d, MidiOutput(), -1).Driver, "");
    // Only EXPECT checks come before this, and they do not return early, so the driver is always
    // released here.
    ReleaseFakeDriver();
}
