// A SysEx message typed as one line of hex pairs with the placeholders XX and YY, and the
// message it gives for two data values; and the window's view of a SysEx field's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One byte of a template: a fixed value, or a placeholder.
struct TTemplateByte {
    enum class Kind { Fixed, XX, YY } Kind;
    uint8_t Value; // the fixed value; 0 for a placeholder
    bool operator==(const TTemplateByte&) const = default;
};

struct TSysExTemplate {
    std::vector<TTemplateByte> Bytes;
    std::vector<size_t> Positions; // where each byte's pair starts in the text, from 1
};

// Pairs of hexadecimal digits (either case), or "XX" / "YY", with blanks anywhere between
// pairs. Nothing (with a reason in error) for an empty template, a character that is not a
// hexadecimal digit, a blank or part of a placeholder, or a digit left over.
std::optional<TSysExTemplate> ParseSysExTemplate(const std::string& text, std::string& error);

// A template that is one SysEx message: F0 first, F7 last, and between them only data bytes
// (00 to 7F) and placeholders. Nothing (with a reason and the position in error) for bad hex
// as ParseSysExTemplate says, or any other shape.
std::optional<TSysExTemplate> ParseSysExMessage(const std::string& text, std::string& error);

// The template as two upper-case digits (or XX, YY) a byte, one space between.
std::string SysExTemplateText(const TSysExTemplate& sysEx);

struct TFilledSysEx {
    std::vector<uint8_t> Bytes;
    std::string Display; // two upper-case digits a byte, one space between: "F0 43 10 05 F7"
};

// Each XX becomes the second data value and each YY the first, as in the window's fields.
TFilledSysEx FillSysExTemplate(const TSysExTemplate& sysEx, int32_t data1, int32_t data2);

// What the SysEx conversion reads of a field, given as the bytes a settings file stores or as
// the window's text in UTF-8: a value that is valid UTF-8 is read as UTF-8 and any other byte
// by byte (Latin-1), as the window shows it; ASCII is kept and each other character is '?'.
std::string SysExFieldConversionText(const std::string& storedBytes);
