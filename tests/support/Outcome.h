// What an action ended with, as the tests compare it (MessageOf.h), and the system's text of
// a result code.
#pragma once

#include "MessageOf.h"

#include "mm/MMSystem.h"

#include <string>

// The text midiInGetErrorTextA gives for the code; empty when it has none.
inline std::string ErrorText(MMRESULT code) {
    char text[128] = {};
    if (midiInGetErrorTextA(code, text, sizeof text) != MMSYSERR_NOERROR) return "";
    return text;
}
