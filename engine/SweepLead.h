// The lead of a sweep's messages on the output they go to: how far behind its tick's deadline
// each goes out, with the server's period taken into account, alike for both faces.
#pragma once

#include "midi/Midi.h"

#include <cstdint>
#include <optional>

// The period of the server the open output device lives on, in milliseconds; unset for one
// with no server (ALSA, the fake driver). A failing query raises as ServerTiming does.
std::optional<double> ServerPeriodMs(TMidiOutput& out, int32_t device);

// The lead a sweep uses at this interval unless told otherwise (DefaultLead), at least one and
// a half of the server's periods where the output has one (DefaultLeadOnServer).
int32_t DefaultLeadOn(int32_t intervalMs, TMidiOutput& out, int32_t device);
