// The steady clock as the layers hand it to each other: nanoseconds since its epoch.
#pragma once

#include <chrono>
#include <cstdint>

inline int64_t SteadyNs(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

inline std::chrono::steady_clock::time_point SteadyTimeOfNs(int64_t ns) {
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::nanoseconds(ns)));
}

inline int64_t SteadyNowNs() {
    return SteadyNs(std::chrono::steady_clock::now());
}
