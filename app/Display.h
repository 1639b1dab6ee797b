// The display the window needs: a clear one-line refusal, exit code 1, when there is none
// or Qt cannot reach it, instead of Qt's abort.
#pragma once

#include <QApplication>

#include <memory>
#include <string>

// What to say when the program cannot show a window because no display is set: neither
// DISPLAY nor WAYLAND_DISPLAY, and no Qt platform chosen by QT_QPA_PLATFORM or Qt's
// "-platform" argument (offscreen, for one, needs no display). Empty when it may go on.
std::string MissingDisplay(int argc, char** argv);

// Creates the application object. When Qt cannot start its platform (the display is set but
// cannot be reached, or the chosen platform does not exist), prints one line on stderr and
// ends the process with exit code 1. What Qt logs on the way, and what the platform's
// libraries write to stderr themselves, is shown only on success.
std::unique_ptr<QApplication> CreateApplication(int& argc, char** argv);
