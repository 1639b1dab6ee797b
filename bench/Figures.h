// The figures of one run, computed once from its records with the statistics functions.
#pragma once

#include "Records.h"
#include "Statistics.h"

#include <optional>

namespace velorin::bench {

struct Figures {
    bool measured = false; // false when the run failed (Run::failure says why)
    Timing handOver;       // between hand-overs (none when the sender's are not stamped)
    // Senders on a grid: how late each hand-over was behind its deadline (the ticks after the
    // first, which also opens the device), the first one, and deadlines never made up.
    Summary lateness;
    double firstLate = kNotMeasured;
    std::optional<size_t> skipped;
    // Where each message was placed on the wire, in the server's frames, against the sweep's
    // grid (PlacementError: its origin the median, kIntervalFrames a tick).
    Placement placement;
    Timing receiver; // at the receiver, in the server's microsecond clock
    // The longest time between two messages at the receiver, and the place after which it
    // came: where the server or the sender stalled (messages missing there, or late).
    double longestGapMs = kNotMeasured;
    size_t longestGapAfter = 0;
    Delivery delivery;
    uint64_t droppedByReceiver = 0, xruns = 0, skippedCycles = 0, stalls = 0;
    double longestStallMs = 0;        // 0 with no stall
    double cpuPercent = kNotMeasured; // of one core, while sweeping
    // The receiver's jack_get_time() at the cycle that saw each message, minus its hand-over
    // (jack_midiseq: minus the message's own frame time): the latency by the wall clock.
    Summary arrival;
    // The message's frame time in the server's clock minus its hand-over.
    Summary frameLatency;
    // Senders that tell each message's due time (the window): its frame time in the server's
    // clock minus the due time, where the device layer is meant to place it.
    Summary behindDue;
    // The earliest of them (negative: a message placed before its due time), which the
    // summary of the late side leaves out.
    double behindDueMin = kNotMeasured;
};

Figures Compute(const Run& run);

} // namespace velorin::bench
