/*
 * Converts settings-file values to and from field text without losing a byte, choosing UTF-8 when
 * the bytes round-trip and Latin-1 otherwise, with the encoding kept for each field.
 */
#include "window/SettingText.h"

#include <QByteArray>
#include <QList>

TDecodedText DecodeSetting(const std::string& bytes) {
    const QByteArray raw(bytes.data(), qsizetype(bytes.size()));
    QString text = QString::fromUtf8(raw);
    // fromUtf8 replaces invalid sequences, so only a byte-for-byte round trip counts as UTF-8; a
    // lone 0xE9 byte, for example, falls to Latin-1.
    if (text.toUtf8() == raw) return {std::move(text), TTextEncoding::Utf8};
    return {QString::fromLatin1(raw), TTextEncoding::Latin1};
}

std::string EncodeSetting(const QString& text, TTextEncoding& encoding) {
    if (encoding == TTextEncoding::Latin1) {
        bool fits = true;
        for (QChar c : text)
            fits = fits && c.unicode() <= 0xFF;
        if (fits) return text.toLatin1().toStdString();
        // Set through the reference, so later writes of this field stay UTF-8.
        encoding = TTextEncoding::Utf8;
    }
    return text.toUtf8().toStdString();
}
