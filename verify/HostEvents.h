// The host's own faults that a verdict is weighed against: the server's xruns, the stalls of
// its cycles and the events lost on the host's way, on the steady clock, as the device layer
// measured them while the sweep ran.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

// Lost: events the host lost at one moment (the server's port buffers had no room for them in
// a cycle, our output could not queue them or no cycle could carry them, the input's ring had
// no room for them).
enum class THostEventKind { Xrun, Stall, Lost };

struct THostEvent {
    THostEventKind Kind = THostEventKind::Xrun;
    std::chrono::steady_clock::time_point Start;
    std::chrono::steady_clock::duration Length{}; // 0 for an xrun whose length is unknown
    uint64_t Count = 0;                           // a loss's events; 0 for the other kinds
    bool operator==(const THostEvent&) const = default;
};

// "xrun", "stall" or "lost_events": the report's names.
const char* HostEventKey(THostEventKind kind);

// What a sweep's host events add up to.
struct THostSummary {
    uint64_t Xruns = 0;
    uint64_t Stalls = 0;
    double LongestStallMs = 0; // 0 with no stall
    uint64_t LostEvents = 0;   // the losses' events, all told
    bool Any() const { return Xruns + Stalls + LostEvents > 0; }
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
// it was still open has the start it has once it ends): kept once, with the longest length
// and the largest count.
std::vector<THostEvent> MergeHostEvents(const std::vector<THostEvent>& a,
                                        const std::vector<THostEvent>& b);
