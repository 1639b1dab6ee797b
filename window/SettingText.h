// Texts between the settings file and the window's fields, byte for byte.
#pragma once

#include <QString>

#include <string>

// How a value of the settings file was decoded for its field.
enum class TTextEncoding { Utf8, Latin1 };

struct TDecodedText {
    QString Text;
    TTextEncoding Encoding;
};

// A value that is valid UTF-8 (it encodes back to the same bytes) is decoded as UTF-8; any
// other as Latin-1, one character per byte, so that no byte is lost or replaced.
TDecodedText DecodeSetting(const std::string& bytes);

// The text in the encoding its field was read with, so an unchanged value is written back
// as the bytes it was read from. A text that Latin-1 cannot hold (a character above U+00FF
// typed into such a field) is written as UTF-8, and the field's encoding becomes UTF-8.
std::string EncodeSetting(const QString& text, TTextEncoding& encoding);
