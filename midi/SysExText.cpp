// SysEx messages as hexadecimal text and back.
#include "midi/Midi.h"

#include "base/Text.h"

#include <cstring>

namespace {
// A digit's value is its 1-based position in this text; anything else counts as 0.
int digitValue(char c) {
    const char* digits = "123456789ABCDEF";
    const char* found = c != '\0' ? std::strchr(digits, c) : nullptr;
    return found != nullptr ? static_cast<int>(found - digits) + 1 : 0;
}
} // namespace

void StrToSysExStream(const std::string& aText, TMemoryStream& aStream) {
    std::string text;
    text.reserve(aText.size());
    for (char c : UpperCase(aText))
        if (c != ' ') text.push_back(c);
    // One byte fewer than there are complete pairs: the last pair is never converted.
    const int64_t count = static_cast<int64_t>(text.size()) / 2 - 1;
    aStream.SetSize(count);
    aStream.SetPosition(0);
    uint8_t* bytes = aStream.Memory();
    for (int64_t k = 0; k < count; ++k)
        bytes[k] = static_cast<uint8_t>(digitValue(text[2 * k]) * 16 + digitValue(text[2 * k + 1]));
}

std::string SysExStreamToStr(TMemoryStream& aStream) {
    std::string text;
    aStream.SetPosition(0);
    const uint8_t* bytes = aStream.Memory();
    for (int64_t i = 0; i < aStream.Size(); ++i)
        text += IntToHex(bytes[i], 2) + " ";
    return text;
}
