// The image button: a raised button showing only its glyph.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QToolButton>

#include <functional>
#include <string>

class TSpeedButton : public QToolButton {
public:
    explicit TSpeedButton(QWidget* parent = nullptr);

    // The glyph is shown at its own size.
    void SetGlyph(const QPixmap& glyph);
    void SetGlyph(const QIcon& glyph, QSize size);

    // Kept for the window's use; never shown (the window has its hints off).
    const std::string& Hint() const { return FHint; }
    void SetHint(const std::string& hint) { FHint = hint; }

    // Runs through the guard on the GUI thread when the button is clicked.
    std::function<void()> OnClick;

private:
    std::string FHint;
};
