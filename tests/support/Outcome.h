// What an action ended with, as the tests compare it: the message it raised, or a mark that
// it raised nothing; and the system's text of a result code.
#pragma once

#include "base/Exception.h"
#include "mm/MMSystem.h"

#include <functional>
#include <string>

inline const char* const kNothingRaised = "(nothing raised)";

inline std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return e.Message();
    }
    return kNothingRaised;
}

// The text midiInGetErrorTextA gives for the code; empty when it has none.
inline std::string ErrorText(MMRESULT code) {
    char text[128] = {};
    if (midiInGetErrorTextA(code, text, sizeof text) != MMSYSERR_NOERROR) return "";
    return text;
}
