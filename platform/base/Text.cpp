/*
 * Number and text helpers over std::string: hexadecimal and decimal formatting, a 32-bit integer
 * reader that takes decimal or three hexadecimal prefixes, printf-style formatting, ASCII-only
 * case folding and comparison, and a check of one UTF-8 sequence. StrToInt and RaiseListIndexError
 * throw an Exception. TryStrToInt reports failure with false, and Utf8SequenceLength reports it
 * with 0.
 */
#include "base/Text.h"

#include "base/Exception.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

std::string IntToHex(int64_t value, int digits) {
    // A negative value keeps only its low 32 bits, so IntToHex(-1, 4) gives "FFFFFFFF". The digits
    // argument pads but never cuts.
    uint64_t v = value < 0 ? static_cast<uint32_t>(value) : static_cast<uint64_t>(value);
    std::string out;
    do {
        out.insert(out.begin(), "0123456789ABCDEF"[v & 0xF]);
        v >>= 4;
    } while (v != 0);
    // The do-while always writes at least one digit, so 0 gives "0", and IntToHex(255, 4) gives
    // "FF", padded here to "00FF".
    if (static_cast<int>(out.size()) < digits) out.insert(0, digits - out.size(), '0');
    return out;
}

std::string IntToStr(int64_t value) {
    return std::to_string(value);
}

namespace {
int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

bool TryStrToInt(const std::string& text, int32_t& value) {
    size_t i = 0;
    // Only leading spaces and tabs are skipped; a trailing blank fails the digit check below.
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Fails on empty text, a lone sign or a bare prefix such as "$" or "0x"; value is left
    // untouched on every failure.
    if (i >= text.size()) return false;
    uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int d = digitValue(text[i]);
        // A digit outside the base fails, so "1F" without a prefix is rejected.
        if (d < 0 || d >= base) return false;
        magnitude = magnitude * base + d;
        // Decimal must fit a signed 32-bit value; hexadecimal may use all 32 bits.
        const uint64_t limit =
            base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
        // Checked after every digit, so magnitude never exceeds 16 times the limit plus 15 and the
        // 64-bit arithmetic cannot wrap.
        if (magnitude > limit) return false;
    }
    uint32_t bits = static_cast<uint32_t>(magnitude);
    // The negation is done in unsigned arithmetic. "-2147483648" gives magnitude 0x80000000, which
    // negates to itself and reads back as INT32_MIN. "$FFFFFFFF" reads as -1.
    if (negative) bits = 0u - bits;
    value = static_cast<int32_t>(bits);
    return true;
}

int32_t StrToInt(const std::string& text) {
    int32_t value = 0;
    if (!TryStrToInt(text, value)) throw Exception("'" + text + "' is not a valid integer value");
    return value;
}

std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first vsnprintf consumes its list, so the size is measured on a copy and args stays
    // unread for the real write.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // Room for n characters plus the terminator; a negative n from vsnprintf yields an empty
    // string.
    std::vector<char> buffer(n > 0 ? n + 1 : 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    return std::string(buffer.data(), n > 0 ? n : 0);
}

void RaiseListIndexError(int64_t index) {
    throw Exception(FormatText("List index out of bounds (%lld)", static_cast<long long>(index)));
}

std::string UpperCase(std::string text) {
    // Bytes outside a-z, including every byte of a multi-byte UTF-8 character, stay as they are.
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool SameText(const std::string& a, const std::string& b) {
    return UpperCase(a) == UpperCase(b);
}

size_t Utf8SequenceLength(const std::string& text, size_t at) {
    const auto byteAt = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t first = byteAt(at);
    size_t length;
    uint32_t point;
    if (first < 0x80) return 1;
    // Lead bytes C0 and C1 could only start overlong two-byte forms, and F5 to FF or a
    // continuation byte 80 to BF cannot lead, so all of them answer 0.
    if (first >= 0xC2 && first <= 0xDF)
        length = 2, point = first & 0x1F;
    else if (first >= 0xE0 && first <= 0xEF)
        length = 3, point = first & 0x0F;
    else if (first >= 0xF0 && first <= 0xF4)
        length = 4, point = first & 0x07;
    else
        return 0;
    // A sequence cut short by the end of the text answers 0 before any continuation byte is read.
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byteAt(at + i) & 0xC0) != 0x80) return 0;
        point = (point << 6) | (byteAt(at + i) & 0x3F);
    }
    // E0 80 80 decodes to 0 and is rejected here as overlong. ED A0 80 decodes to D800 and F4 90
    // 80 80 to 110000, and both are rejected on the next line.
    if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000)) return 0;
    if ((point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) return 0;
    return length;
}
