// SysEx templates typed as one line (XX, YY), and what the window's conversion reads of a
// stored SysEx field.
#include "sweep/SysExTemplate.h"

#include <gtest/gtest.h>

using Bytes = std::vector<uint8_t>;

// XX takes the second data value and YY the first: data1 3 gives YY 03 and data2 0x7F gives XX 7F.
// The display is uppercase pairs separated by single spaces.
TEST(SysExTemplate, IsFilledWithXXFromTheSecondDataValueAndYYFromTheFirst) {
    const struct {
        const char* text;
        int32_t data1, data2;
        Bytes bytes;
        const char* shown;
    } cases[] = {
        {"F0 43 10 XX 4C YY F7",
         3,
         0x7F,
         {0xF0, 0x43, 0x10, 0x7F, 0x4C, 0x03, 0xF7},
         "F0 43 10 7F 4C 03 F7"},
        {"f0431000f7", 0, 0, {0xF0, 0x43, 0x10, 0x00, 0xF7}, "F0 43 10 00 F7"},
        {"  F0\txx yy xx F7 ", 1, 2, {0xF0, 0x02, 0x01, 0x02, 0xF7}, "F0 02 01 02 F7"},
        {"F0 7E F7", 5, 6, {0xF0, 0x7E, 0xF7}, "F0 7E F7"},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto parsed = ParseSysExTemplate(c.text, error);
        // ASSERT ends the test here, since *parsed below would be empty.
        ASSERT_TRUE(parsed) << c.text << ": " << error;
        const TFilledSysEx filled = FillSysExTemplate(*parsed, c.data1, c.data2);
        EXPECT_EQ(filled.Bytes, c.bytes) << c.text;
        EXPECT_EQ(filled.Display, c.shown) << c.text;
    }
}

// Positions count characters from 1: in "F0 4 F7" the lone 4 stands at position 4. In "F0 X F7"
// the X at 4 lacks its partner, so the space at 5 is the character reported.
TEST(SysExTemplate, BadHexIsRefusedWithWhereItIs) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "the template holds no byte"},
        {"   ", "the template holds no byte"},
        {"F0 4 F7", "a hex digit without its pair at position 4"},
        {"F0 43 1", "a hex digit without its pair at position 7"},
        {"F0 G1 F7", "'G' at position 4 is neither a hex digit nor part of XX or YY"},
        {"F0 1G F7", "'G' at position 5 is neither a hex digit nor part of XX or YY"},
        {"F0 XY F7", "'Y' at position 5 is neither a hex digit nor part of XX or YY"},
        {"F0 X F7", "' ' at position 5 is neither a hex digit nor part of XX or YY"},
        {"F0,F7", "',' at position 3 is neither a hex digit nor part of XX or YY"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseSysExTemplate(c.text, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// ParseSysExMessage adds the message rules on top of the template's: F0 first, F7 last, and only
// 00 to 7F or placeholders between. A byte's position is that of its first digit, e.g. 43 at 3
// after two spaces.
TEST(SysExTemplate, AMessageIsF0DataBytesAndPlaceholdersThenF7ElseRefusedWithWhereItIs) {
    const struct {
        const char* text;
        const char* error; // empty: taken
    } cases[] = {
        {"F0 F7", ""},
        {"F0 43 10 XX 4C YY F7", ""},
        {"f0 7f yy xx f7", ""},
        {"XX YY", "a SysEx message starts with F0, not XX at position 1"},
        {"  43 F7", "a SysEx message starts with F0, not 43 at position 3"},
        {"F0", "a SysEx message ends with F7, not F0 at position 1"},
        {"F0 XX YY", "a SysEx message ends with F7, not YY at position 7"},
        {"F0 43 01 F0 40 YY F7", "F0 at position 10 is not a data byte (00 to 7F)"},
        {"F0 80 F7", "80 at position 4 is not a data byte (00 to 7F)"},
        {"F0 01 F7 F7", "F7 at position 7 is not a data byte (00 to 7F): F7 ends the message"},
        {"F0 01 F7 02", "F7 at position 7 is not a data byte (00 to 7F): F7 ends the message"},
        {"F0 4 F7", "a hex digit without its pair at position 4"},
        {"", "the template holds no byte"},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto parsed = ParseSysExMessage(c.text, error);
        // A text is taken exactly when no error is expected.
        EXPECT_EQ(parsed.has_value(), *c.error == '\0') << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    // Unchecked, the same text is the bytes as typed.
    std::string error;
    // The plain template parser accepts what the message check refuses: with data1 5 and data2 6,
    // "XX YY" fills to 06 05.
    const auto raw = ParseSysExTemplate("XX YY", error);
    ASSERT_TRUE(raw);
    EXPECT_EQ(FillSysExTemplate(*raw, 5, 6).Bytes, (Bytes{0x06, 0x05}));
    // The text form is rebuilt from the parsed template: uppercase, one space between items,
    // "7exx" split into 7E and XX.
    EXPECT_EQ(SysExTemplateText(*ParseSysExTemplate(" f0 7exx  yy F7 ", error)), "F0 7E XX YY F7");
}

TEST(SysExFieldConversion, ReadsEachCharacterThatIsNotAsciiAsOneQuestionMark) {
    const struct {
        std::string stored;
        std::string read;
    } cases[] = {
        {"F0 7E ", "F0 7E "},
        {"F0 \xC3\xA9 ", "F0 ? "},       // UTF-8: one character
        {"F0 \xF0\x9F\x8E\xB9", "F0 ?"}, // UTF-8 beyond the BMP: one character
        {"F0 \xE9\xE8 ", "F0 ?? "},      // not UTF-8: a character a byte
        {"\xC3\xA9\xE9", "???"},         // not UTF-8 as a whole: bytes
        {"\xED\xA0\x80", "???"},         // a surrogate is no UTF-8
    };
    // A text that is valid UTF-8 turns each non-ASCII character into one question mark; otherwise
    // each such byte becomes one.
    for (const auto& c : cases)
        EXPECT_EQ(SysExFieldConversionText(c.stored), c.read) << c.stored;
}
