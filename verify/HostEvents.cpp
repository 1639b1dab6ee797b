/*
 * Names, totals, searches and merges lists of host events. A summary counts xruns and stalls, adds
 * up lost events and keeps the longest stall. The search and the merge rely on lists sorted by
 * start, and the merge folds events of the same kind and start into one.
 */
#include "verify/HostEvents.h"

#include <algorithm>
#include <iterator>

const char* HostEventKey(THostEventKind kind) {
    switch (kind) {
    case THostEventKind::Stall:
        return "stall";
    case THostEventKind::Lost:
        return "lost_events";
    case THostEventKind::Xrun:
        break;
    }
    // An xrun, and any value outside the three kinds, is named "xrun".
    return "xrun";
}

THostSummary SummariseHostEvents(const std::vector<THostEvent>& events) {
    THostSummary summary;
    for (const THostEvent& e : events) {
        if (e.Kind == THostEventKind::Xrun) {
            ++summary.Xruns;
        } else if (e.Kind == THostEventKind::Lost) {
            summary.LostEvents += e.Count;
        } else {
            ++summary.Stalls;
            summary.LongestStallMs =
                std::max(summary.LongestStallMs,
                         std::chrono::duration<double, std::milli>(e.Length).count());
        }
    }
    return summary;
}

std::optional<THostEventKind> HostEventIn(const std::vector<THostEvent>& events,
                                          std::chrono::steady_clock::time_point from,
                                          std::chrono::steady_clock::time_point to) {
    for (const THostEvent& e : events) {
        if (e.Start > to) break; // in order of start: none after this one overlaps
        // Ending at or after `from` is enough: an xrun of length 0 at 5 ms overlaps a span that
        // starts at 5 ms.
        if (e.Start + e.Length >= from) return e.Kind;
    }
    return std::nullopt;
}

std::vector<THostEvent> MergeHostEvents(const std::vector<THostEvent>& a,
                                        const std::vector<THostEvent>& b) {
    std::vector<THostEvent> merged;
    const auto byStart = [](const THostEvent& x, const THostEvent& y) { return x.Start < y.Start; };
    // std::merge keeps a's events before b's of the same start, so events of equal start end up
    // side by side.
    std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(merged), byStart);
    std::vector<THostEvent> once;
    for (const THostEvent& e : merged) {
        // The same event is among those of the same start, which are last so far; a stall seen
        // while it was still open is the same as the longer one seen later.
        auto same = once.rend();
        // For example, a stall at 10 ms of 2 ms, then one at 10 ms of 5 ms, become one stall of 5
        // ms.
        for (auto it = once.rbegin(); it != once.rend() && it->Start == e.Start; ++it)
            if (it->Kind == e.Kind) same = it;
        if (same == once.rend()) {
            once.push_back(e);
        } else {
            same->Length = std::max(same->Length, e.Length);
            same->Count = std::max(same->Count, e.Count);
        }
    }
    return once;
}
