/*
 * An icon-only tool button that never takes focus and runs OnClick through the guard on each
 * click.
 */
#include "forms/SpeedButton.h"

#include "forms/Guard.h"

TSpeedButton::TSpeedButton(QWidget* parent) : QToolButton(parent) {
    setAutoRaise(false);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setFocusPolicy(Qt::NoFocus); // a speed button never takes the focus
    connect(this, &QToolButton::clicked, this, [this] { Guarded(OnClick); });
}

void TSpeedButton::SetGlyph(const QPixmap& glyph) {
    // Uses the pixmap's own size as the icon size.
    SetGlyph(QIcon(glyph), glyph.size());
}

void TSpeedButton::SetGlyph(const QIcon& glyph, QSize size) {
    setIcon(glyph);
    setIconSize(size);
}
