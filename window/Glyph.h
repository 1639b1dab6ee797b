// The donation button's glyph, drawn for this program.
#pragma once

#include <QPixmap>

QPixmap DonateGlyph();
