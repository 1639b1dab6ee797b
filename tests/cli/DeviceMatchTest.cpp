// Finding a device by what the user typed, and the JSON strings its name is printed in.
#include "cli/DeviceMatch.h"
#include "base/Json.h"

#include <gtest/gtest.h>

TEST(CliDeviceMatch, AnExactNameWinsThenAUniquePartAndSeveralAreCandidates) {
    const std::vector<std::string> names = {
        "Synth A", "synth a", "Synth AB", "USB MIDI 1", "midi-monitor:input", "Interface B"};
    const struct {
        const char* wanted;
        int32_t index;
        std::vector<std::string> candidates;
    } cases[] = {
        {"Synth A", 0, {}}, // byte-exact among names equal but for case
        {"synth a", 1, {}},
        {"SYNTH A", -1, {"Synth A", "synth a"}}, // equal but for case twice: ambiguous
        {"synth ab", 2, {}},                     // exact, letter case ignored
        {"usb", 3, {}},                          // the one name that holds it
        {"monitor", 4, {}},
        {"B", -1, {"Synth AB", "USB MIDI 1", "Interface B"}},
        {"Drum", -1, {}},
    };
    for (const auto& c : cases) {
        const TDeviceMatch m = MatchDevice(names, c.wanted);
        EXPECT_EQ(m.Index, c.index) << c.wanted;
        EXPECT_EQ(m.Candidates, c.candidates) << c.wanted;
    }
    EXPECT_EQ(MatchDevice({}, "x").Index, -1);
}

TEST(CliDeviceMatch, LetterCaseIsIgnoredForUtf8LettersAsForAscii) {
    const std::vector<std::string> names = {"\u00fcn\u00efcode:out",
                                            "\u0421\u0438\u043d\u0442\u0435\u0437 1",
                                            "Caf\u00e9 MIDI", "Bytes \xC3 \xFF"};
    const struct {
        std::string wanted;
        int32_t index;
    } cases[] = {
        {"\u00dcN\u00cfCODE:OUT", 0},                // the whole name, exact but for case
        {"\u00dcn\u00ef", 0},                        // a part of it
        {"\u0441\u0418\u041d\u0422\u0415\u0417", 1}, // Cyrillic
        {"CAF\u00c9", 2},
        {"CAFE", -1},      // an accent is no case
        {"bytes \xC3", 3}, // bytes that are no UTF-8 are kept as they are
        {"bytes \xE3", -1},
    };
    for (const auto& c : cases) {
        const TDeviceMatch m = MatchDevice(names, c.wanted);
        EXPECT_EQ(m.Index, c.index) << c.wanted;
        EXPECT_TRUE(m.Candidates.empty()) << c.wanted;
    }
}

TEST(CliJson, NamesPrintAsJsonStringsWhateverTheirBytes) {
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"Synth", "\"Synth\""},
        {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
        {"tab\there\nline", "\"tab\\there\\nline\""},
        {"\x01\x7F", "\"\\u0001\\u007F\""},
        {"Caf\xC3\xA9", "\"Caf\xC3\xA9\""}, // UTF-8 passes
        {"Caf\xE9", "\"Caf\\u00E9\""},      // a Latin-1 byte becomes its character
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonString(c.text), c.json) << c.text;
}
