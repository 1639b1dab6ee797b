/*
 * Escapes text into a quoted JSON string, copying multibyte sequences whole and handling every
 * other byte alone.
 */
#include "base/Json.h"

#include "base/Text.h"

std::string JsonString(const std::string& text) {
    std::string json = "\"";
    for (size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        const size_t length = Utf8SequenceLength(text, at);
        if (byte >= 0x80 && length > 1) {
            json.append(text, at, length);
            at += length;
            continue;
        }
        ++at;
        if (byte == '"')
            json += "\\\"";
        else if (byte == '\\')
            json += "\\\\";
        else if (byte == '\n')
            json += "\\n";
        else if (byte == '\t')
            json += "\\t";
        else if (byte < 0x20 || byte >= 0x7F)
            json += "\\u00" + IntToHex(byte, 2);
        else
            json += char(byte);
    }
    return json + "\"";
}
