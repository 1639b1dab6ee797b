// The window's font: "MS Sans Serif", which Linux lacks, falling back to the system's sans-serif.
#pragma once

#include <QFont>

// "MS Sans Serif" at the given pixel height (11 for the window, 13 for its large labels);
// where that family is missing, the system's sans-serif at the same pixel height.
QFont WindowFont(int pixelHeight);
