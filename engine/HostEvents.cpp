/*
 * Reads the host events of each device that is there, converts them to the verdicts' own type, and
 * merges both lists with MergeHostEvents. A negative index leaves that device's list empty.
 */
#include "engine/HostEvents.h"

#include "midi/Midi.h"

namespace {
std::vector<THostEvent> Converted(const std::vector<TMidiHostEvent>& events) {
    std::vector<THostEvent> converted;
    converted.reserve(events.size());
    for (const TMidiHostEvent& e : events) {
        // Any kind other than Stall or Lost is taken as an Xrun.
        const THostEventKind kind = e.Kind == TMidiHostEventKind::Stall  ? THostEventKind::Stall
                                    : e.Kind == TMidiHostEventKind::Lost ? THostEventKind::Lost
                                                                         : THostEventKind::Xrun;
        converted.push_back({kind, e.Start, e.Length, e.Count});
    }
    return converted;
}
} // namespace

std::vector<THostEvent> HostEventsOf(int32_t output, int32_t input) {
    std::vector<THostEvent> out, in;
    if (output >= 0) out = Converted(MidiOutput().HostEvents(output));
    if (input >= 0) in = Converted(MidiInput().HostEvents(input));
    return MergeHostEvents(out, in);
}
