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
    while (at < text.size()) {
        if (isBlank(text[at])) {
            ++at;
            continue;
        }
        const char first = text[at];
        const char second = at + 1 < text.size() ? text[at + 1] : '\0';
        const char upper = char(std::toupper(static_cast<unsigned char>(first)));
        if ((upper == 'X' || upper == 'Y') &&
            std::toupper(static_cast<unsigned char>(second)) == upper) {
            result.Bytes.push_back(
                {upper == 'X' ? TTemplateByte::Kind::XX : TTemplateByte::Kind::YY, 0});
        } else if (hexValue(first) >= 0 && hexValue(second) >= 0) {
            result.Bytes.push_back(
                {TTemplateByte::Kind::Fixed, uint8_t(hexValue(first) * 16 + hexValue(second))});
        } else if (hexValue(first) >= 0 && (second == '\0' || isBlank(second))) {
            error = "a hex digit without its pair at position " + IntToStr(int64_t(at) + 1);
            return std::nullopt;
        } else {
            const size_t bad = hexValue(first) >= 0 || upper == 'X' || upper == 'Y' ? at + 1 : at;
            error = "'" + std::string(1, text[bad]) + "' at position " +
                    IntToStr(int64_t(bad) + 1) + " is neither a hex digit nor part of XX or YY";
            return std::nullopt;
        }
        at += 2;
    }
    if (result.Bytes.empty()) {
        error = "the template holds no byte";
        return std::nullopt;
    }
    return result;
}

TFilledSysEx FillSysExTemplate(const TSysExTemplate& sysEx, int32_t data1, int32_t data2) {
    TFilledSysEx filled;
    for (const TTemplateByte& b : sysEx.Bytes) {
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
