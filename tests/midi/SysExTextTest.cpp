// SysEx messages as hexadecimal text and back.
#include "base/Exception.h"
#include "midi/Midi.h"

#include <gtest/gtest.h>

using Bytes = std::vector<uint8_t>;

namespace {
// Tests the conversion of SysEx bytes to hexadecimal text and back. StrToSysExStream removes
// spaces, reads two characters per byte with any non-hexadecimal character as 0, drops the last
// complete pair and any odd final character, and rewinds the stream. SysExStreamToStr writes two
// upper-case digits and a space per byte. bytesOf copies a stream's whole content whatever its
// position.
Bytes bytesOf(const TMemoryStream& stream) {
    return Bytes(stream.Memory(), stream.Memory() + stream.Size());
}
} // namespace

// Pairs are counted after the spaces go. "F0 1 2 F7" becomes F012F7, of which F0 and 12 convert.
// "F0\t12 F7" becomes seven characters read as F0, tab and 1, then 2F, which is dropped with the
// lone 7.
TEST(StrToSysExStream, ConvertsEveryPairButTheLast) {
    const struct {
        const char* text;
        Bytes expected;
    } cases[] = {
        {"f0 7e 7f 06 01 f7 f7", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}},
        {"F0 1 2 F7", {0xF0, 0x12}},
        {"G1 F7 00", {0x01, 0xF7}},  // a non-hexadecimal digit counts as 0
        {"F0\t12 F7", {0xF0, 0x01}}, // only spaces go: the tab counts as a 0 digit
        {"F07", {}},                 // three characters: no complete pair but the last
        {"F0", {}},
        {"F0 02 00 01 F7 F7", {0xF0, 0x02, 0x00, 0x01, 0xF7}},
        {"FF FF FF", {0xFF, 0xFF}},
        {"F0 00 F7 X", {0xF0, 0x00}}, // the odd last character is ignored as well
    };
    for (const auto& c : cases) {
        TMemoryStream stream;
        StrToSysExStream(c.text, stream);
        EXPECT_EQ(bytesOf(stream), c.expected) << c.text;
        EXPECT_EQ(stream.Position(), 0) << c.text;
    }
}

// "  F  " leaves one character once spaces go, too few for a pair, and the stream stays empty.
TEST(StrToSysExStream, ATextOfFewerThanTwoCharactersIsTheStreamError) {
    for (const char* text : {"", " ", "F", "  F  "}) {
        TMemoryStream stream;
        try {
            StrToSysExStream(text, stream);
            ADD_FAILURE() << "nothing raised for '" << text << "'";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Out of memory while expanding memory stream");
        }
        EXPECT_EQ(stream.Size(), 0);
    }
}

// 512 characters lose the two spaces, leaving 510, or 255 pairs, and dropping the last leaves 254
// bytes.
TEST(StrToSysExStream, AcceptsAnyBytesAndAnyLength) {
    std::string text;
    for (int i = 0; i < 256; ++i)
        text.push_back(static_cast<char>(i));
    text += text;
    TMemoryStream stream;
    StrToSysExStream(text, stream);
    EXPECT_EQ(stream.Size(), (512 - 2) / 2 - 1); // the two spaces are removed
}

TEST(SysExStreamToStr, WritesTwoUpperCaseDigitsAndASpacePerByte) {
    TMemoryStream stream;
    const uint8_t bytes[] = {0xF0, 0x00, 0xF7};
    stream.Write(bytes, sizeof bytes);
    EXPECT_EQ(SysExStreamToStr(stream), "F0 00 F7 ");
    EXPECT_EQ(stream.Position(), 0);
    TMemoryStream empty;
    EXPECT_EQ(SysExStreamToStr(empty), "");
}

// "F0 41 F7 " reads as three pairs, and the last is dropped.
TEST(SysExStreamToStr, ConvertingBackLosesTheLastByte) {
    TMemoryStream stream;
    const uint8_t bytes[] = {0xF0, 0x41, 0xF7};
    stream.Write(bytes, sizeof bytes);
    TMemoryStream back;
    StrToSysExStream(SysExStreamToStr(stream), back);
    EXPECT_EQ(bytesOf(back), (Bytes{0xF0, 0x41}));
}
