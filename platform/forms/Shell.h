// The shell's "open": hands a URL to the desktop (browser, mail program).
#pragma once

#include <functional>
#include <string>

// Opens the URL with QDesktopServices::openUrl, or with the opener a test installed.
void OpenUrl(const std::string& url);
// Replaces the opener (tests record the URL); null restores the desktop's. The opener is
// called on the GUI thread.
void SetUrlOpener(std::function<void(const std::string&)> opener);
