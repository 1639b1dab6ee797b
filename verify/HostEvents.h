// The host's own faults that a verdict is weighed against: the server's xruns and the stalls
// of its cycles, on the steady clock, as the device layer measured them while the sweep ran.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

enum class THostEventKind { Xrun, Stall };

struct THostEvent {
    THostEventKind Kind = THostEventKind::Xrun;
    std::chrono::steady_clock::time_point Start;
    std::chrono::steady_clock::duration Length{}; // 0 for an xrun whose length is unknown
    bool operator==(const THostEvent&) const = default;
};

// "xrun" or "stall": the report's names.
const char* HostEventKey(THostEventKind kind);

// What a sweep's host events add up to.
struct THostSummary {
    uint64_t Xruns = 0;
    uint64_t Stalls = 0;
    double LongestStallMs = 0; // 0 with no stall
    bool Any() const { return Xruns + Stalls > 0; }
};

THostSummary SummariseHostEvents(const std::vector<THostEvent>& events);

// The first event (in order of start) that overlaps the span from `from` to `to`, both
// included: an event overlaps it when it starts no later than `to` and ends no sooner than
// `from`.
std::optional<THostEventKind> HostEventIn(const std::vector<THostEvent>& events,
                                          std::chrono::steady_clock::time_point from,
                                          std::chrono::steady_clock::time_point to);

// Two lists of events in order of start, as one in order of start; events of the same kind
// and start are one event (one client's devices see the same server, and a stall read while
// it was still open has the start it has once it ends): kept once, with the longest length.
std::vector<THostEvent> MergeHostEvents(const std::vector<THostEvent>& a,
                                        const std::vector<THostEvent>& b);
