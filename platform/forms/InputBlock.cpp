/*
 * While a TInputBlock exists, swallows the user's input events that are aimed at widgets inside
 * the given windows. Other events, closing included, pass through. The application-wide filter is
 * installed in the constructor and removed in the destructor.
 */
#include "forms/InputBlock.h"

#include <QApplication>
#include <QEvent>

namespace {
// The user's input: what a modal window would keep from the windows behind it.
bool isInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    // Shortcut events are included so a blocked window's shortcuts do not fire either.
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
        return true;
    default:
        return false;
    }
}
} // namespace

TInputBlock::TInputBlock(const std::vector<QWidget*>& windows) {
    for (QWidget* w : windows)
        if (w) FWindows.emplace_back(w);
    qApp->installEventFilter(this);
}

TInputBlock::~TInputBlock() {
    qApp->removeEventFilter(this);
}

bool TInputBlock::eventFilter(QObject* watched, QEvent* event) {
    // Receivers that are not widgets, such as a QWindow, always pass.
    if (!isInput(event->type()) || !watched->isWidgetType()) return false;
    // window() maps any child widget to its top-level window, so a button inside a blocked window
    // is blocked too. Returning true consumes the event.
    const QWidget* window = static_cast<QWidget*>(watched)->window();
    for (const QPointer<QWidget>& blocked : FWindows)
        if (blocked == window) return true;
    return false;
}
