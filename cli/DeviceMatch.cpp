#include "cli/DeviceMatch.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace {
// The text with each letter in lower case, for comparing names with letter case ignored: a
// UTF-8 character by its code point (É as é), anything that is no valid UTF-8 byte by byte
// (an ASCII letter folded, any other byte kept).
std::u32string folded(const std::string& text) {
    // The C.UTF-8 locale's case table, whatever locale the program runs in; ASCII alone
    // without it.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
        const unsigned char lead = byte(i);
        const size_t length = lead < 0x80           ? 1
                              : (lead >> 5) == 0x06 ? 2
                              : (lead >> 4) == 0x0E ? 3
                              : (lead >> 3) == 0x1E ? 4
                                                    : 0;
        char32_t code = 0;
        bool valid = length != 0 && i + length <= text.size();
        if (valid) {
            code = length == 1 ? lead : lead & (0x7F >> length);
            for (size_t k = 1; k < length && valid; ++k) {
                valid = (byte(i + k) & 0xC0) == 0x80;
                code = (code << 6) | (byte(i + k) & 0x3F);
            }
        }
        // Overlong forms, surrogates and what lies beyond Unicode are no characters.
        static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && code >= kLeast[length] && code <= 0x10FFFF &&
                !(code >= 0xD800 && code <= 0xDFFF);
        if (!valid) {
            // A byte of its own, kept apart from every character (above U+10FFFF).
            out.push_back(0x110000 + lead);
            ++i;
            continue;
        }
        if (code < 0x80)
            out.push_back(code >= 'A' && code <= 'Z' ? code + ('a' - 'A') : code);
        else
            out.push_back(utf8 != locale_t(0) ? char32_t(towlower_l(wint_t(code), utf8)) : code);
        i += length;
    }
    return out;
}
} // namespace

TDeviceMatch MatchDevice(const std::vector<std::string>& names, const std::string& wanted) {
    const std::u32string part = folded(wanted);
    std::vector<std::u32string> foldedNames;
    foldedNames.reserve(names.size());
    std::vector<int32_t> exact;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == wanted) return {int32_t(i), {}};
        foldedNames.push_back(folded(names[i]));
        if (foldedNames.back() == part) exact.push_back(int32_t(i));
    }
    std::vector<int32_t> found = exact;
    if (found.empty())
        for (size_t i = 0; i < names.size(); ++i)
            if (foldedNames[i].find(part) != std::u32string::npos) found.push_back(int32_t(i));
    TDeviceMatch match;
    if (found.size() == 1)
        match.Index = found.front();
    else
        for (int32_t i : found)
            match.Candidates.push_back(names[size_t(i)]);
    return match;
}
