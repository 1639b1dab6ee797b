// Text helpers of the platform: number formatting, whole-number parsing, list index errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Upper-case hexadecimal with at least `digits` digits. A negative value is written as
// its 32-bit two's complement, as the platform's formatting does.
std::string IntToHex(int64_t value, int digits);
std::string IntToStr(int64_t value);

// The platform's integer reader: skips leading blanks, accepts a sign and the hexadecimal
// forms "$1F", "x1F", "0x1F" (either case of x). Fits the value into 32 bits.
bool TryStrToInt(const std::string& text, int32_t& value);
// As TryStrToInt; raises "'%s' is not a valid integer value" when the text is not a number.
int32_t StrToInt(const std::string& text);

// printf-style formatting into a std::string.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Raises the list's own error "List index out of bounds (%d)".
[[noreturn]] void RaiseListIndexError(int64_t index);

// Upper-cases ASCII letters only, as an 8-bit text is upper-cased.
std::string UpperCase(std::string text);
bool SameText(const std::string& a, const std::string& b);

// The length of the UTF-8 sequence that starts at `at`, or 0 where none does: a stray
// continuation byte, an overlong form, a surrogate, a code point above U+10FFFF, a cut end.
size_t Utf8SequenceLength(const std::string& text, size_t at);
