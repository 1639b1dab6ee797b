// How far behind its tick's deadline a sweep's message goes out on the wire.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

// The lead a sweep uses unless told otherwise: one tick interval, at most 20 ms. A tick that
// runs late by less than the lead changes nothing on the wire.
constexpr int32_t kMaxDefaultLeadMs = 20;
constexpr int32_t DefaultLead(int32_t intervalMs) {
    return std::clamp(intervalMs, int32_t(0), kMaxDefaultLeadMs);
}

// The default lead on a server that takes messages in periods of periodMs: never less than one
// and a half periods, else every message would go out a period late.
inline int32_t DefaultLeadOnServer(int32_t intervalMs, double periodMs) {
    return std::max(DefaultLead(intervalMs), int32_t(std::ceil(1.5 * periodMs)));
}
