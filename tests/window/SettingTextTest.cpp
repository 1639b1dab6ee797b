// Texts between the settings file and the window: bytes that round-trip, characters that count.
#include "WindowFixture.h"

#include "sweep/SysExTemplate.h"
#include "window/SettingText.h"

#include <random>

using namespace std::string_literals;
using Bytes = std::vector<uint8_t>;

namespace {
// Expected texts are written as UTF-8 literals and turned into QString here, so each expectation
// shows the exact bytes that make up the character.
QString Utf8(const char* text) {
    return QString::fromUtf8(text);
}
} // namespace

// Each case checks two things: the encoding DecodeSetting picks, and that EncodeSetting with that
// encoding gives back the same bytes. The valid UTF-8 cases (empty, ASCII, multi-byte, and one
// with a NUL inside) come back as Utf8. Each malformed sequence in the table (a lone continuation,
// a cut sequence, an overlong form, an encoded surrogate, 0xFF) falls back to Latin1.
TEST(SettingText, EveryValueDecodesAndEncodesBackToItsBytes) {
    const struct {
        const char* name;
        std::string bytes;
        TTextEncoding encoding;
    } cases[] = {
        {"empty", "", TTextEncoding::Utf8},
        {"ASCII", "F0 41 10", TTextEncoding::Utf8},
        {"UTF-8", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", TTextEncoding::Utf8},
        {"a Latin-1 byte", "F0 \xE9", TTextEncoding::Latin1},
        {"a lone continuation byte", "\x80", TTextEncoding::Latin1},
        {"a cut sequence", "\xE2\x82", TTextEncoding::Latin1},
        {"an overlong NUL", "\xC0\x80", TTextEncoding::Latin1},
        {"an encoded surrogate", "\xED\xA0\x80", TTextEncoding::Latin1},
        {"0xFF", "\xFF\xFE", TTextEncoding::Latin1},
        {"a NUL inside",
         "F0\0"
         "41"s,
         TTextEncoding::Utf8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TDecodedText decoded = DecodeSetting(c.bytes);
        EXPECT_EQ(decoded.Encoding, c.encoding);
        EXPECT_EQ(EncodeSetting(decoded.Text, decoded.Encoding), c.bytes);
        // This is checked again after encoding because EncodeSetting can change the encoding it is
        // handed, as the next test shows; a round trip of unchanged text must leave it as it was.
        EXPECT_EQ(decoded.Encoding, c.encoding);
    }
    // The same character comes from two UTF-8 bytes and from one Latin-1 byte, so Text alone
    // cannot tell how the field was stored. The encoding must travel with it for the bytes to come
    // back.
    EXPECT_EQ(DecodeSetting("\xC3\xA9").Text, Utf8("\xC3\xA9"));
    EXPECT_EQ(DecodeSetting("\xE9").Text, Utf8("\xC3\xA9")); // é, one character per byte

    // Any bytes at all.
    std::mt19937 random(9);
    // A fixed seed gives the same 2000 strings of 0 to 11 bytes on every run, so a failure
    // reproduces. ASSERT stops at the first string that does not round-trip.
    for (int i = 0; i < 2000; ++i) {
        std::string bytes(random() % 12, '\0');
        for (char& b : bytes)
            b = static_cast<char>(random() % 256);
        TDecodedText decoded = DecodeSetting(bytes);
        ASSERT_EQ(EncodeSetting(decoded.Text, decoded.Encoding), bytes);
    }
}

TEST(SettingText, AFieldReadAsLatin1StaysLatin1UntilItHoldsACharacterLatin1CannotHold) {
    TTextEncoding encoding = TTextEncoding::Latin1;
    // ü has a Latin-1 byte, so the field is written with that one byte and the encoding it was
    // read in stays.
    EXPECT_EQ(EncodeSetting(Utf8("F0 \xC3\xBC"), encoding), "F0 \xFC");
    EXPECT_EQ(encoding, TTextEncoding::Latin1);
    // A character beyond Latin-1 switches the whole field to UTF-8, ü included, and the switch is
    // reported through the encoding passed in.
    EXPECT_EQ(EncodeSetting(Utf8("F0 \xC3\xBC \xE2\x82\xAC"), encoding),
              "F0 \xC3\xBC \xE2\x82\xAC");
    EXPECT_EQ(encoding, TTextEncoding::Utf8);
    // Once switched, the field stays UTF-8 even when its text would fit Latin-1 again.
    EXPECT_EQ(EncodeSetting(Utf8("F0 \xC3\xBC"), encoding), "F0 \xC3\xBC");
}

// Each non-ASCII character in these cases becomes a single '?', whatever its UTF-8 length, so the
// later parse of the field counts one position per character. ASCII, and the empty field, pass
// through unchanged.
TEST(SettingText, TheSysExConversionGetsOneByteForEachCharacter) {
    const struct {
        const char* text;
        std::string expected;
    } cases[] = {
        {"F0 41 10 f7", "F0 41 10 f7"},
        {"F0 \xC3\xBC"
         "1",
         "F0 ?1"}, // ü
        {"F0 \xF0\x9F\x98\x80"
         "1",
         "F0 ?1"}, // an emoji: two UTF-16 units, one character
        {"F0\xC2\xA0"
         "41",
         "F0?41"}, // a no-break space is a character, not a space
        {"", ""},
    };
    for (const auto& c : cases)
        // The window hands its field's text over in UTF-8.
        EXPECT_EQ(SysExFieldConversionText(Utf8(c.text).toStdString()), c.expected) << c.text;
}

// The command line reads stored fields as bytes, the window reads the text it decoded from
// them: both must come to the same.
TEST(SettingText, TheSweepEnginesReadingOfAStoredFieldIsTheWindows) {
    // The stored values mix plain ASCII, valid UTF-8, Latin-1 bytes and the malformed sequences of
    // the round-trip test, so each decoding branch is compared.
    const std::string stored[] = {"",
                                  "F0 41 10 f7",
                                  "F0 \xC3\xBC"
                                  "1",
                                  "\xF0\x9F\x98\x80",
                                  "F0 \xE9\xE8",
                                  "\xC3\xA9\xE9",
                                  "\xE2\x82",
                                  "\xC0\x80",
                                  "\xED\xA0\x80",
                                  "\xFF\xFE",
                                  "F0\xC2\xA0"
                                  "41"};
    // The left side converts the raw stored bytes. The right side converts the window's decoded
    // text after toStdString has turned it back into UTF-8.
    for (const std::string& bytes : stored)
        EXPECT_EQ(SysExFieldConversionText(bytes),
                  SysExFieldConversionText(DecodeSetting(bytes).Text.toStdString()))
            << bytes;
    // A different seed from the round-trip test, so another 2000 random strings are tried.
    std::mt19937 random(11);
    for (int i = 0; i < 2000; ++i) {
        std::string bytes(random() % 12, '\0');
        for (char& b : bytes)
            b = static_cast<char>(random() % 256);
        ASSERT_EQ(SysExFieldConversionText(bytes),
                  SysExFieldConversionText(DecodeSetting(bytes).Text.toStdString()));
    }
}

TEST_F(WindowTest, SavedSysExFieldsComeBackByteForByteUnlessTheUserChangesThem) {
    // SysexStart and SysexEnd hold bytes that are not valid UTF-8 and so are read as Latin-1;
    // SysexMid is valid UTF-8. Each field keeps its own encoding from here on.
    WriteIni("[Selection]\nSysexStart=F0 \xE9\xFF\nSysexMid=\xC3\xA9 10\nSysexEnd=F7 \x80\n");
    TfMidi& w = Open();
    EXPECT_EQ(w.eSysexStart->text(), QString::fromLatin1("F0 \xE9\xFF"));
    EXPECT_EQ(w.eSysexMid->text(), Utf8("\xC3\xA9 10"));
    EXPECT_EQ(w.eSysexEnd->text(), QString::fromLatin1("F7 \x80"));
    // Start-up wrote all three back (setting a field does), as they were.
    EXPECT_EQ(Stored("Selection", "SysexStart"), "F0 \xE9\xFF");
    EXPECT_EQ(Stored("Selection", "SysexMid"), "\xC3\xA9 10");
    EXPECT_EQ(Stored("Selection", "SysexEnd"), "F7 \x80");
    EXPECT_EQ(IniText().find("\xEF\xBF\xBD"), std::string::npos); // no replacement character

    // The user's change: the changed field as typed, the others as they were.
    w.eSysexMid->setText("11");
    // The unedited fields are written again in the encoding they were read in, not converted to
    // UTF-8.
    EXPECT_EQ(Stored("Selection", "SysexStart"), "F0 \xE9\xFF");
    EXPECT_EQ(Stored("Selection", "SysexMid"), "11");
    EXPECT_EQ(Stored("Selection", "SysexEnd"), "F7 \x80");
    // A field read as Latin-1 is written so while it can be; a character beyond that makes it
    // UTF-8.
    w.eSysexEnd->setText(w.eSysexEnd->text() + Utf8(" \xC3\xBC"));
    // The field was read as Latin-1 and ü fits it, so \x80 and ü each stay one byte.
    EXPECT_EQ(Stored("Selection", "SysexEnd"), "F7 \x80 \xFC");
    w.eSysexEnd->setText(Utf8("F7 \xE2\x82\xAC"));
    EXPECT_EQ(Stored("Selection", "SysexEnd"), "F7 \xE2\x82\xAC");

    // After the restart, SysexEnd is read back as UTF-8 because it was last stored so. SysexStart
    // is still Latin-1 and still byte for byte.
    Restart();
    EXPECT_EQ(Window->eSysexStart->text(), QString::fromLatin1("F0 \xE9\xFF"));
    EXPECT_EQ(Window->eSysexEnd->text(), Utf8("F7 \xE2\x82\xAC"));
    EXPECT_EQ(Stored("Selection", "SysexStart"), "F0 \xE9\xFF");
}

TEST_F(WindowTest, DeviceNamesAreSavedAndFoundAsTheMidiSystemGivesThem) {
    const struct {
        const char* name;
        std::string device;
    } cases[] = {
        {"UTF-8", "Synth \xC3\xA9:port \xE2\x82\xAC"},
        {"not UTF-8", "Synth \xE9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window.reset();
        // Removing the file makes each case a first start, so only the choice made below is saved.
        std::filesystem::remove(IniPath);
        Fake = InstallFakeDriver({"Synth A", c.device});
        TfMidi& w = Open();
        w.lbMidiOut->SetItemIndex(1);
        w.lbMidiOutClick();
        // The stored value is the device's name bytes as the driver gave them, including the case
        // that is not valid UTF-8.
        EXPECT_EQ(Stored("MidiOut", "MidiDevice"), c.device);

        Dialogs.clear();
        Restart();
        // No dialog after the restart means the saved name matched a listed device again.
        EXPECT_TRUE(Dialogs.empty());
        EXPECT_EQ(Window->outDevice, 1);
        EXPECT_EQ(Window->lbMidiOut->ItemIndex(), 1);
        EXPECT_EQ(Stored("MidiOut", "MidiDevice"), c.device);
    }
    // A name written by a script restores as well.
    Window.reset();
    // The stored name differs from the listed one in letter case, and it still matches.
    WriteIni("[MidiOut]\nMidiDevice=synth \xC3\xA9:port \xE2\x82\xAC\n");
    Fake = InstallFakeDriver({"Synth A", "Synth \xC3\xA9:port \xE2\x82\xAC"});
    Dialogs.clear();
    Open();
    EXPECT_TRUE(Dialogs.empty());
    EXPECT_EQ(Window->outDevice, 1);
}

TEST_F(WindowTest, TheSysExConversionCountsCharactersAndTheDisplayShowsThemAsTyped) {
    const struct {
        const char* start;
        Bytes expected;
    } cases[] = {
        {"F0 \xC3\xBC"
         "1",
         {0xF0, 0x01, 0x02, 0x00, 0x01, 0xF7}}, // ü1 is one pair
        {"F0 \xF0\x9F\x98\x80"
         "1",
         {0xF0, 0x01, 0x02, 0x00, 0x01, 0xF7}}, // so is an emoji and 1
        {"F0 41", {0xF0, 0x41, 0x02, 0x00, 0x01, 0xF7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        // Type 9 is Sysex, so the start, middle and end fields below make up the message.
        TfMidi& w = PrepareSweep(9, 0, 0, 1, 1, 2, 3);
        w.eSysexStart->setText(Utf8(c.start));
        w.eSysexMid->setText("00");
        w.eSysexEnd->setText("F7");
        w.bStartClick();
        Tick();
        // The display keeps the start field's characters as typed and appends the bytes the sweep
        // added.
        EXPECT_EQ(w.eMidiStrOut->text(), Utf8(c.start) + " 02 00 01 F7");
        // The first two cases expect the same bytes: once each non-ASCII character counts as one,
        // 'ü1' and the emoji with '1' give the same message.
        EXPECT_EQ(Sent(), std::vector<Bytes>{c.expected}); // one length for every character
    }
}
