// What a sweep offers a DIN MIDI wire: 31,250 baud, ten bits a byte, so 3,125 bytes a second.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

constexpr uint32_t kDinBaud = 31250;
constexpr uint32_t kDinBytesPerSecond = kDinBaud / 10;

// How long that many bytes take on a DIN wire: 0.32 ms a byte.
constexpr std::chrono::microseconds DinWireTime(size_t bytes) {
    return std::chrono::microseconds(1'000'000 / kDinBytesPerSecond) * int64_t(bytes);
}

// The bytes a second that bytesPerTick every intervalMs milliseconds offer, and that as a
// share of what a DIN wire carries (100 is all of it). An interval of 0 or less offers none.
constexpr double OfferedBytesPerSecond(size_t bytesPerTick, int32_t intervalMs) {
    return intervalMs > 0 ? 1000.0 * double(bytesPerTick) / intervalMs : 0;
}
constexpr double DinLoadPercent(size_t bytesPerTick, int32_t intervalMs) {
    return 100.0 * OfferedBytesPerSecond(bytesPerTick, intervalMs) / kDinBytesPerSecond;
}
// More than a DIN wire carries: a device behind a DIN port drops what does not fit.
constexpr bool ExceedsDinRate(size_t bytesPerTick, int32_t intervalMs) {
    return intervalMs > 0 &&
           uint64_t(bytesPerTick) * 1000 > uint64_t(kDinBytesPerSecond) * uint64_t(intervalMs);
}
