/*
 * Checks the text helpers: IntToHex padding and upper case, StrToInt and TryStrToInt on decimal
 * text and on the $, 0x and x hexadecimal prefixes, the messages of their conversion error and of
 * the list index error, and SameText ignoring only letter case.
 */
#include "base/Text.h"
#include "base/Exception.h"

#include <gtest/gtest.h>

TEST(IntToHex, WritesUpperCaseWithAtLeastTheGivenDigits) {
    EXPECT_EQ(IntToHex(0x3c, 2), "3C");
    EXPECT_EQ(IntToHex(5, 2), "05");
    EXPECT_EQ(IntToHex(0x1ab, 2), "1AB");
    EXPECT_EQ(IntToHex(0, 1), "0");
    // -1 is written as the eight digits of its 32-bit two's complement, more than the two asked
    // for.
    EXPECT_EQ(IntToHex(-1, 2), "FFFFFFFF");
}

TEST(StrToInt, ReadsDecimalAndTheHexadecimalForms) {
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"150", 150},
        {"  7", 7},
        {"-12", -12},
        {"+3", 3},
        {"$3", 3},
        {"0x3", 3},
        {"0X1f", 31},
        {"x10", 16},
        {"$FFFFFFFF", -1},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-$10", -16},
    };
    // Hexadecimal text spans all 32 bits, so $FFFFFFFF reads as -1, while decimal text past
    // INT32_MAX is rejected.
    for (const auto& c : cases)
        EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
}

TEST(StrToInt, RejectsWhatIsNotAWholeNumberWithTheConversionError) {
    for (const char* text :
         {"", " ", "abc", "12abc", "1 ", "$", "0x", "2147483648", "1.5", "$1G"}) {
        int32_t value = 99;
        // A failed try leaves the output as it was, so 99 stays.
        EXPECT_FALSE(TryStrToInt(text, value)) << text;
        EXPECT_EQ(value, 99);
        try {
            StrToInt(text);
            ADD_FAILURE() << "no exception for '" << text << "'";
        } catch (const Exception& e) {
            // The message quotes the text exactly as given, spaces included.
            EXPECT_EQ(e.Message(), std::string("'") + text + "' is not a valid integer value");
        }
    }
}

TEST(ListIndexError, NamesTheIndex) {
    try {
        RaiseListIndexError(-1);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (-1)");
    }
}

TEST(SameText, IgnoresLetterCaseOnly) {
    EXPECT_TRUE(SameText("Midi Through Port-0", "MIDI THROUGH port-0"));
    EXPECT_FALSE(SameText("abc", "abd"));
    // A trailing space makes the texts differ.
    EXPECT_FALSE(SameText("abc", "abc "));
}
