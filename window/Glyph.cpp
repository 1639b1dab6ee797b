/*
 * Paints the donation button's 87 x 23 glyph into a transparent, antialiased pixmap: a rounded
 * gold lozenge with a darker outline, a red heart and bold text to its right.
 */
#include "window/Glyph.h"

#include "forms/Font.h"

#include <QPainter>
#include <QPainterPath>

QPixmap DonateGlyph() {
    QPixmap glyph(87, 23);
    glyph.fill(Qt::transparent);
    QPainter p(&glyph);
    p.setRenderHint(QPainter::Antialiasing);
    // A gold lozenge with a heart and the word "Donate".
    p.setPen(QPen(QColor(0xB0, 0x80, 0x10), 1));
    p.setBrush(QColor(0xFF, 0xC4, 0x39));
    // The half-pixel origin puts the 1-pixel pen on pixel centres so the outline stays sharp, and
    // a radius of 11 on a 22-high rectangle makes both ends fully round.
    p.drawRoundedRect(QRectF(0.5, 0.5, 86, 22), 11, 11);
    QPainterPath heart;
    heart.moveTo(15, 17);
    heart.cubicTo(4, 10, 8, 3, 15, 8);
    // The heart is two mirrored cubic curves from the bottom point (15, 17), meeting at the dip
    // (15, 8).
    heart.cubicTo(22, 3, 26, 10, 15, 17);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xC0, 0x20, 0x30));
    p.drawPath(heart);
    QFont font = WindowFont(13);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(0x10, 0x30, 0x70));
    p.drawText(QRectF(27, 0, 58, 23), Qt::AlignVCenter | Qt::AlignLeft, "Donate");
    return glyph;
}
