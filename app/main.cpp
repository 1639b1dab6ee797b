// Velorin's entry point: the application object, its title, the window, the message loop.
#include "Display.h"
#include "forms/Application.h"
#include "window/Unit1.h"

#include <QApplication>

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (const std::string missing = MissingDisplay(argc, argv); !missing.empty()) {
        std::fprintf(stderr, "%s\n", missing.c_str());
        return 1;
    }
    const auto app = CreateApplication(argc, argv);
    Application->SetTitle("Quarnel");
    try {
        // The settings file lives beside the program, named after it.
        TfMidi fMidi(SettingsPathFor(QCoreApplication::applicationFilePath().toStdString()));
        fMidi.show();
        return app->exec();
    } catch (const std::exception& e) {
        Application->ShowException(e.what());
    } catch (...) {
        Application->ShowException("Unknown exception");
    }
    return 0;
}
