#include "Figures.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace velorin::bench {

namespace {

// Each received message's place in the sweep (ours and the Python sender's: every message is
// different), or nothing for bytes that are not in it.
std::vector<std::optional<size_t>> PlacesByBytes(const std::vector<ReceivedEvent>& events) {
    std::map<std::vector<uint8_t>, size_t> place;
    const auto messages = SweepMessages();
    for (size_t i = 0; i < messages.size(); ++i)
        place[messages[i]] = i;
    std::vector<std::optional<size_t>> places;
    for (const ReceivedEvent& e : events) {
        const auto found = place.find(e.bytes);
        places.push_back(found != place.end() ? std::optional<size_t>(found->second)
                                              : std::nullopt);
    }
    return places;
}

// jack_midiseq's loop: the note tells the place within the loop, the time since the message
// before which loop (PlacesInCycle). The first message heard is place 0; what came after the
// first kTicks places is after the run and left out (the receiver was still connected for a
// moment), as are the events with it.
std::vector<std::optional<size_t>> PlacesInLoop(std::vector<ReceivedEvent>& events) {
    std::vector<std::optional<size_t>> residues;
    std::vector<double> times;
    for (const ReceivedEvent& e : events) {
        const bool ofTheLoop = e.bytes.size() == 3 && e.bytes[0] == 0x90 &&
                               e.bytes[1] < kFloorCycle && e.bytes[2] == kFloorVelocity;
        residues.push_back(ofTheLoop ? std::optional<size_t>(e.bytes[1]) : std::nullopt);
        times.push_back(double(e.us) / 1e3);
    }
    const std::vector<std::optional<size_t>> inLoop =
        PlacesInCycle(residues, times, kFloorCycle, kIntervalMs);
    std::optional<size_t> first;
    std::vector<std::optional<size_t>> places;
    std::vector<ReceivedEvent> kept;
    for (size_t i = 0; i < events.size(); ++i) {
        std::optional<size_t> place;
        if (inLoop[i]) {
            if (!first) first = inLoop[i];
            if (*inLoop[i] >= *first) place = *inLoop[i] - *first;
            if (place && *place >= kTicks) continue;
        }
        places.push_back(place);
        kept.push_back(std::move(events[i]));
    }
    events = std::move(kept);
    return places;
}

} // namespace

Figures Compute(const Run& run) {
    Figures f;
    if (!run.failure.empty()) return f;
    f.measured = true;

    std::vector<ReceivedEvent> events = run.received.events;
    const std::vector<std::optional<size_t>> places =
        run.playsLoop ? PlacesInLoop(events) : PlacesByBytes(events);
    f.delivery = CountDelivery(places, kTicks);
    f.droppedByReceiver = run.received.lost;
    f.xruns = run.received.xruns;
    f.stalls = run.received.stalls;
    f.longestStallMs = double(run.received.longestStallUs) / 1000;
    f.skippedCycles = run.received.skipped;

    // The server's clock minus the steady clock at a moment of the run (they part slowly).
    const auto offsetUs = [&](int64_t atNs) {
        const double span = double(run.offsetAtNs[1] - run.offsetAtNs[0]);
        const double share = span > 0 ? double(atNs - run.offsetAtNs[0]) / span : 0;
        return run.offsetUs[0] + share * (run.offsetUs[1] - run.offsetUs[0]);
    };
    std::vector<double> handOverMs;
    std::vector<size_t> handOverPlaces;
    for (size_t i = 0; i < run.record.handOverNs.size(); ++i) {
        handOverMs.push_back(double(run.record.handOverNs[i]) / 1e6);
        handOverPlaces.push_back(i);
    }
    if (run.stamp != HandOverStamp::None)
        f.handOver = IntervalTiming(handOverMs, handOverPlaces, kIntervalMs);

    if (run.onGrid && !handOverMs.empty()) {
        const std::vector<double> late =
            Lateness(handOverMs, double(run.record.startNs) / 1e6, kIntervalMs);
        if (run.stamp == HandOverStamp::Own) f.firstLate = late.front();
        f.lateness = Summarize({late.begin() + 1, late.end()});
        f.skipped = SkippedDeadlines(late, kIntervalMs);
    }

    // Each message's first arrival, in the order they came.
    std::vector<double> receivedMs, receivedFrames, arrival, frameLatency, behindDue;
    std::vector<size_t> receivedPlaces;
    std::vector<bool> seen(kTicks, false);
    for (size_t i = 0; i < events.size(); ++i) {
        if (!places[i] || *places[i] >= kTicks || seen[*places[i]]) continue;
        const size_t place = *places[i];
        seen[place] = true;
        const ReceivedEvent& e = events[i];
        receivedMs.push_back(double(e.us) / 1e3);
        // Counted from the first message's frame, across the counter's wrap.
        receivedFrames.push_back(double(int32_t(e.frame - events.front().frame)));
        receivedPlaces.push_back(place);
        if (run.stamp == HandOverStamp::None) {
            arrival.push_back(double(e.arrivalUs - e.us) / 1e3);
        } else if (place < run.record.handOverNs.size()) {
            const int64_t sentNs = run.record.handOverNs[place];
            const double sentUs = double(sentNs) / 1e3 + offsetUs(sentNs);
            arrival.push_back((double(e.arrivalUs) - sentUs) / 1e3);
            frameLatency.push_back((double(e.us) - sentUs) / 1e3);
        }
        if (place < run.record.dueNs.size() && run.record.dueNs[place] != 0) {
            const int64_t dueNs = run.record.dueNs[place];
            behindDue.push_back((double(e.us) - (double(dueNs) / 1e3 + offsetUs(dueNs))) / 1e3);
        }
    }
    f.receiver = IntervalTiming(receivedMs, receivedPlaces, kIntervalMs);
    f.placement = PlacementError(receivedFrames, receivedPlaces, kIntervalFrames);
    for (size_t i = 0; i + 1 < receivedMs.size(); ++i)
        if (std::isnan(f.longestGapMs) || receivedMs[i + 1] - receivedMs[i] > f.longestGapMs) {
            f.longestGapMs = receivedMs[i + 1] - receivedMs[i];
            f.longestGapAfter = receivedPlaces[i];
        }
    f.arrival = Summarize(std::move(arrival));
    f.frameLatency = Summarize(std::move(frameLatency));
    if (!behindDue.empty()) f.behindDueMin = *std::min_element(behindDue.begin(), behindDue.end());
    f.behindDue = Summarize(std::move(behindDue));
    if (run.cpuWallMs > 0) f.cpuPercent = 100.0 * run.cpuMs / run.cpuWallMs;
    return f;
}

} // namespace velorin::bench
