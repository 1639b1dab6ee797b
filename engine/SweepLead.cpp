/*
 * Picks a sweep's default lead: DefaultLeadOnServer when the open output has a server period,
 * otherwise DefaultLead.
 */
#include "engine/SweepLead.h"

#include "sweep/Lead.h"

std::optional<double> ServerPeriodMs(TMidiOutput& out, int32_t device) {
    const std::optional<TServerTiming> timing = out.ServerTiming(device);
    if (!timing || timing->SampleRate == 0) return std::nullopt;
    // Frames per cycle over frames per second, in milliseconds: 256 frames at 48000 Hz give about
    // 5.33 ms.
    return 1000.0 * timing->Period / timing->SampleRate;
}

int32_t DefaultLeadOn(int32_t intervalMs, TMidiOutput& out, int32_t device) {
    const std::optional<double> period = ServerPeriodMs(out, device);
    return period ? DefaultLeadOnServer(intervalMs, *period) : DefaultLead(intervalMs);
}
