/*
 * Keeps one replaceable URL opener in a function-local static; OpenUrl calls it when set, else
 * hands the URL to QDesktopServices.
 */
#include "forms/Shell.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace {
std::function<void(const std::string&)>& Opener() {
    static std::function<void(const std::string&)> opener;
    return opener;
}
} // namespace

void SetUrlOpener(std::function<void(const std::string&)> opener) {
    Opener() = std::move(opener);
}

void OpenUrl(const std::string& url) {
    if (Opener())
        Opener()(url);
    else
        QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}
