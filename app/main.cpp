// Velorin's entry point.
#include "midi/Midi.h"

#include <cstdio>
#include <exception>

int main() {
    try {
        const auto names = MidiOutput().Devices();
        std::printf("%zu MIDI output device(s)\n", names.size());
        for (size_t i = 0; i < names.size(); ++i) std::printf("%zu: %s\n", i, names[i].c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
