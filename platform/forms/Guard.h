// The guard every window handler runs through: no exception ever crosses Qt's event loop.
#pragma once

#include <QObject>

#include <functional>

// Runs the handler (nothing when it is empty) and catches everything it throws: an
// Exception or std::exception goes to Application->ShowException with its message,
// anything else as "Unknown exception". Called on the GUI thread.
void Guarded(const std::function<void()>& handler);

// Connects a Qt signal to a handler through the guard; the signal's arguments are dropped.
// The connection lives as long as the sender. The handler runs on the GUI thread.
template <typename Sender, typename Signal>
QMetaObject::Connection ConnectGuarded(Sender* sender, Signal signal,
                                       std::function<void()> handler) {
    return QObject::connect(sender, signal, sender,
                            [handler = std::move(handler)] { Guarded(handler); });
}
