/*
 * Parses a line of hex pairs and XX/YY placeholders into a byte template, checks a template as one
 * SysEx message, writes a template back as text and fills it with two data values. The parser
 * stores a 1-based position beside each byte, and ParseSysExMessage quotes those positions in its
 * own errors. SysExFieldConversionText stands apart and reduces a field's stored bytes to ASCII.
 */
#include "sweep/SysExTemplate.h"

#include "base/Text.h"

#include <cctype>

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
} // namespace

std::optional<TSysExTemplate> ParseSysExTemplate(const std::string& text, std::string& error) {
    TSysExTemplate result;
    size_t at = 0;
    // Each pass takes exactly two characters as one pair, so blanks may separate pairs but never
    // split one: "F043" gives two bytes, while "F 0" is refused at the lone F.
    while (at < text.size()) {
        if (isBlank(text[at])) {
            ++at;
            continue;
        }
        const char first = text[at];
        // A '\0' past the end lets the branches below treat a final single character like one
        // followed by nothing.
        const char second = at + 1 < text.size() ? text[at + 1] : '\0';
        const char upper = char(std::toupper(static_cast<unsigned char>(first)));
        // Placeholder letters match in either case, so "xX" is read as XX, but "XY" is an error.
        if ((upper == 'X' || upper == 'Y') &&
            std::toupper(static_cast<unsigned char>(second)) == upper) {
            result.Bytes.push_back(
                {upper == 'X' ? TTemplateByte::Kind::XX : TTemplateByte::Kind::YY, 0});
            result.Positions.push_back(at + 1);
        } else if (hexValue(first) >= 0 && hexValue(second) >= 0) {
            result.Bytes.push_back(
                {TTemplateByte::Kind::Fixed, uint8_t(hexValue(first) * 16 + hexValue(second))});
            result.Positions.push_back(at + 1);
        } else if (hexValue(first) >= 0 && (second == '\0' || isBlank(second))) {
            error = "a hex digit without its pair at position " + IntToStr(int64_t(at) + 1);
            return std::nullopt;
        } else {
            // When the first character could begin a pair, the second one is blamed: in "F0 4G",
            // at is 3, '4' is a digit and 'G' is not, so bad is 4 and the error names 'G' at
            // position 5.
            const size_t bad = hexValue(first) >= 0 || upper == 'X' || upper == 'Y' ? at + 1 : at;
            error = "'" + std::string(1, text[bad]) + "' at position " +
                    IntToStr(int64_t(bad) + 1) + " is neither a hex digit nor part of XX or YY";
            return std::nullopt;
        }
        at += 2;
    }
    // A string of only blanks also ends here, as an empty one does.
    if (result.Bytes.empty()) {
        error = "the template holds no byte";
        return std::nullopt;
    }
    return result;
}

namespace {
std::string pairText(const TTemplateByte& b) {
    return b.Kind == TTemplateByte::Kind::XX   ? std::string("XX")
           : b.Kind == TTemplateByte::Kind::YY ? std::string("YY")
                                               : IntToHex(b.Value, 2);
}
} // namespace

std::string SysExTemplateText(const TSysExTemplate& sysEx) {
    std::string text;
    for (const TTemplateByte& b : sysEx.Bytes)
        text += (text.empty() ? "" : " ") + pairText(b);
    return text;
}

std::optional<TSysExTemplate> ParseSysExMessage(const std::string& text, std::string& error) {
    std::optional<TSysExTemplate> parsed = ParseSysExTemplate(text, error);
    if (!parsed) return parsed;
    const std::vector<TTemplateByte>& bytes = parsed->Bytes;
    auto pair = [&](size_t i) { return pairText(bytes[i]); };
    auto at = [&](size_t i) { return " at position " + IntToStr(int64_t(parsed->Positions[i])); };
    const TTemplateByte start{TTemplateByte::Kind::Fixed, 0xF0};
    const TTemplateByte end{TTemplateByte::Kind::Fixed, 0xF7};
    // A placeholder in the first place fails too, because the comparison includes the kind.
    if (bytes.front() != start) {
        error = "a SysEx message starts with F0, not " + pair(0) + at(0);
        return std::nullopt;
    }
    for (size_t i = 1; i < bytes.size(); ++i) {
        const bool last = i + 1 == bytes.size();
        // Only the last byte may be F7, and then the parsed template is returned unchanged, so "F0
        // F7" with no data bytes is accepted.
        if (last && bytes[i] == end) return parsed;
        // Placeholders pass here, since their value is only known once FillSysExTemplate runs.
        if (bytes[i].Kind == TTemplateByte::Kind::Fixed && bytes[i].Value >= 0x80) {
            error = pair(i) + at(i) + " is not a data byte (00 to 7F)" +
                    (bytes[i] == end ? ": F7 ends the message" : "");
            return std::nullopt;
        }
    }
    // Reached when the last byte is a data byte or a placeholder, or when F0 stands alone, where
    // lastAt is 0 and the error names F0 at position 1; "F0 01 F8" fails earlier, as F8 is not a
    // data byte.
    const size_t lastAt = bytes.size() - 1;
    error = "a SysEx message ends with F7, not " + pair(lastAt) + at(lastAt);
    return std::nullopt;
}

TFilledSysEx FillSysExTemplate(const TSysExTemplate& sysEx, int32_t data1, int32_t data2) {
    TFilledSysEx filled;
    for (const TTemplateByte& b : sysEx.Bytes) {
        // Conversion to uint8_t keeps the low 8 bits, so data2 = 300 puts 2C in every XX slot; no
        // range is checked.
        const uint8_t value = b.Kind == TTemplateByte::Kind::XX   ? uint8_t(data2)
                              : b.Kind == TTemplateByte::Kind::YY ? uint8_t(data1)
                                                                  : b.Value;
        if (!filled.Display.empty()) filled.Display += ' ';
        filled.Display += IntToHex(value, 2);
        filled.Bytes.push_back(value);
    }
    return filled;
}

std::string SysExFieldConversionText(const std::string& storedBytes) {
    bool utf8 = true;
    // The whole value counts as UTF-8 only if every sequence from the start has a non-zero length;
    // one zero switches all of it to byte-by-byte reading.
    for (size_t at = 0; at < storedBytes.size() && utf8;) {
        const size_t n = Utf8SequenceLength(storedBytes, at);
        utf8 = n != 0;
        at += n;
    }
    std::string text;
    for (size_t at = 0; at < storedBytes.size();) {
        const uint8_t byte = static_cast<uint8_t>(storedBytes[at]);
        text.push_back(byte < 0x80 ? char(byte) : '?');
        at += utf8 ? Utf8SequenceLength(storedBytes, at) : 1;
    }
    return text;
}
