// What an action ended with, as the tests compare it: the message it raised, or a mark that
// it raised nothing.
#pragma once

#include "base/Exception.h"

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
