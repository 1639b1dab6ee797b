#include "forms/Font.h"

#include <QStringList>

QFont WindowFont(int pixelHeight) {
    QFont font;
    // "MS Sans Serif" where it exists; else faces of about its width, so captions laid out
    // for it still fit; else the system's sans-serif.
    font.setFamilies(QStringList{QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                                 QStringLiteral("Arial"), QStringLiteral("Nimbus Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    return font;
}
