// The names a user sees for devices: cut to the 32 bytes of a capability record between
// characters, unique within a direction, and the same whatever order the devices come in.
#include "FakeDriver.h"

#include "mm/MMInternal.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using Names = std::vector<std::string>;

// Whether the text is whole UTF-8: no character cut, nothing but complete sequences.
bool IsWholeUtf8(const std::string& text) {
    // Each turn steps over one whole UTF-8 sequence, so `i` only ever lands on a lead byte.
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: below 0x80 one byte, 110xxxxx two, 1110xxxx
        // three, 11110xxx four; a continuation byte or anything else gives 0. For 'é', lead 0xC3
        // >> 5 is 6, so it takes two bytes.
        const size_t length = lead < 0x80         ? 1
                              : lead >> 5 == 0x6  ? 2
                              : lead >> 4 == 0xE  ? 3
                              : lead >> 3 == 0x1E ? 4
                                                  : 0;
        // A bad lead fails, and so does a sequence that runs past the end, as when a character was
        // cut.
        if (length == 0 || i + length > text.size()) return false;
        // Every byte after the lead must be a continuation byte, 10xxxxxx.
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

// Two bytes over the 32 of a capability record, so every name built on it has to be shortened.
const std::string kLongClient = "velorin_test_client_with_long_name"; // 34 bytes

// One listing of devices and the names expected back from UniqueDeviceNames, position by position.
struct NamesCase {
    const char* what;
    Names given;
    Names shown;
};

const NamesCase kNamesCases[] = {
    {"short ASCII names stay as they are",
     {"Midi Through Port-0", "system:midi_playback_1"},
     {"Midi Through Port-0", "system:midi_playback_1"}},
    {"a name of exactly 32 bytes stays as it is",
     {"client_name_exactly_twenty:port1"},
     {"client_name_exactly_twenty:port1"}},
    {"a multi-byte name of exactly 32 bytes stays as it is",
     {"Synthé Ünïcødé:éèêëüß"},
     {"Synthé Ünïcødé:éèêëüß"}},
    {"a long multi-byte name is cut between characters and keeps its port",
     {"ÉÉÉÉÉÉÉÉÉÉÉÉÉÉÉ:éèêëüß"},
     {"ÉÉÉÉÉ…ÉÉÉ:éèêëüß"}},
    {"two long ports of one client keep their own parts",
     {kLongClient + ":out_1", kLongClient + ":out_2"},
     {"velorin_test_cli…ng_name:out_1", "velorin_test_cli…ng_name:out_2"}},
    {"a long port name is shortened in its middle behind a short client",
     {"client:a_very_long_port_name_that_goes_on_and_on"},
     {"client:a_very_long_por…_and_on"}},
    {"a long name without a port part is shortened in its middle",
     {"Synth One Very Long Client Name MIDI 1"},
     {"Synth One Very Long …me MIDI 1"}},
    {"cut names that would be equal take a mark of their full names",
     {"studio_synth_client_number_01_left_rack:midi",
      "studio_synth_client_number_02_left_rack:midi"},
     {"studio_synth_…t_rack:midi~14C1", "studio_synth_…t_rack:midi~F1A2"}},
    {"cut names equal but for letter case take marks, as the window ignores case",
     {"Studio_synth_client_number_01_left_rack:midi",
      "studio_synth_client_number_01_left_rack:midi"},
     {"Studio_synth_…t_rack:midi~6EF1", "studio_synth_…t_rack:midi~14C1"}},
    {"a cut name equal to a short name is marked, the short one stays",
     {"velorin_test_cli…ng_name:out_1", kLongClient + ":out_1"},
     {"velorin_test_cli…ng_name:out_1", "velorin_test…g_name:out_1~C54C"}},
    {"names that are the very same text are told apart by their position",
     {"x", "x", kLongClient + ":out_1", kLongClient + ":out_1"},
     {"x", "x #2", "velorin_test_cli…ng_name:out_1", "velorin_test_c…g_name:out_1 #2"}},
};

} // namespace

TEST(DeviceNames, AreCutBetweenCharactersKeptDistinctAndTheSameInAnyOrder) {
    for (const NamesCase& c : kNamesCases) {
        SCOPED_TRACE(c.what);
        const Names shown = mm::UniqueDeviceNames(c.given);
        // The expected names show where the cut falls, where "…" goes and which marks and position
        // suffixes are added.
        EXPECT_EQ(shown, c.shown);
        for (const std::string& name : shown) {
            // Whatever is shortened or marked must still fit the record and stay whole UTF-8.
            EXPECT_LE(name.size(), size_t(MAXPNAMELEN)) << name;
            EXPECT_TRUE(IsWholeUtf8(name)) << name;
        }
        // The same devices listed the other way round show the same names, where their
        // full names differ (very same names only have their position).
        if (std::set<std::string>(c.given.begin(), c.given.end()).size() == c.given.size()) {
            Names reversedGiven(c.given.rbegin(), c.given.rend());
            Names reversedShown(c.shown.rbegin(), c.shown.rend());
            EXPECT_EQ(mm::UniqueDeviceNames(reversedGiven), reversedShown);
        }
    }
}

TEST(DeviceNames, ACapabilityRecordHoldsTheSameNameForAPortInEitherOrder) {
    const std::string out1 = kLongClient + ":out_1";
    const std::string out2 = kLongClient + ":out_2";
    // The same two ports, listed in both orders, must land in the record under the same names.
    for (const Names& listed : {Names{out1, out2}, Names{out2, out1}}) {
        auto fake = InstallFakeDriver(listed);
        // The fake driver's listing order gives the device ids.
        ASSERT_EQ(midiOutGetNumDevs(), 2u);
        for (UINT id = 0; id < 2; ++id) {
            MIDIOUTCAPSA caps{};
            ASSERT_EQ(midiOutGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR);
            // All 32 bytes are used: no NUL ends the name.
            const std::string shown(caps.szPname, sizeof caps.szPname);
            // "velorin_test_cli" (16 bytes), "…" (3 bytes) and "ng_name:out_1" (13 bytes) fill
            // exactly 32, which is why the record holds no NUL.
            EXPECT_EQ(shown, listed[id] == out1 ? "velorin_test_cli…ng_name:out_1"
                                                : "velorin_test_cli…ng_name:out_2");
        }
        // Released before the next listing is installed, so each turn starts from its own fake
        // driver.
        ReleaseFakeDriver();
    }
}

TEST(DeviceNames, ACapabilityRecordGivenALongerNameCutsItBetweenCharacters) {
    char record[MAXPNAMELEN];
    // 31 bytes of 'a' and then the 2-byte 'é' make 33, so 'é' cannot fit whole and is dropped,
    // leaving 31 bytes.
    mm::CopyDeviceName(record, std::string(31, 'a') + "é");
    // strnlen stops at MAXPNAMELEN in case the record has no NUL.
    EXPECT_EQ(std::string(record, strnlen(record, MAXPNAMELEN)), std::string(31, 'a'));
    // A short name is followed by a NUL, so it reads back as a C string.
    mm::CopyDeviceName(record, "short");
    EXPECT_STREQ(record, "short");
}
