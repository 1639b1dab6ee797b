// The JACK driver's rules of placement in time, with no JACK server: which frame of a process
// cycle a queued message goes out at, by one cycle's reading of the server's clock.
#pragma once

#include <cstdint>
#include <optional>

namespace mm {

// The frame within a process cycle at which a queued message goes out. The cycle starts at
// frame cycleStart and lasts frames frames; the message is due at frame due (its due time
// through the server's jack_time_to_frames: the sender's deadline plus its lead, or one
// period after the send when it gave none), but goes out never before earliest (the frame of
// the message before it: the queue goes out in order). A due frame that lies behind goes out
// at earliest; one at or past the cycle's end belongs to a later cycle (nothing). A due
// frame more than farAhead frames ahead is no reading of the clock at all (right after
// jack_activate, pipewire-jack's clock has answered the machine's uptime): it goes out at
// earliest too, instead of holding back the whole queue. Frame times wrap at 2^32.
std::optional<uint32_t> JackEventOffset(uint32_t due, uint32_t cycleStart, uint32_t frames,
                                        uint32_t earliest, uint32_t farAhead);

// One process cycle's reading of the server's clock: jack_get_cycle_times (the cycle's first
// frame, the server's estimate of when that frame began and of when the next cycle begins)
// and jack_get_time() in the cycle.
struct JackCycleClock {
    uint32_t startFrame = 0;
    uint32_t frames = 0;
    uint64_t startUs = 0;
    uint64_t nextUs = 0;
    uint64_t nowUs = 0;
    // How many readings in a row before this one ran backwards (see JackDueFrame).
    uint32_t backwardsBefore = 0;
};

// How many readings in a row JackDueFrame holds everything back for while the estimate runs
// backwards; a server whose estimate never runs forward again still gets its messages.
constexpr uint32_t kJackBackwardsReadingsHeld = 4;

// The frame a message due at dueUs (the server's microsecond clock) belongs at, by one
// cycle's reading of the clock; JackEventOffset then places it. Normally the server's own
// mapping, as jack_time_to_frames gives it: the cycle's frames spread over startUs..nextUs.
// When the estimate runs backwards (nextUs at or before startUs, which the server's filter
// gives in a cycle that came early after a stall), its frames cannot tell a time, neither to
// us nor to a receiver, which in such a burst of cycles may read the next cycle's estimate and
// see a message milliseconds before it was even sent: everything waits for a later cycle (the
// cycle's end). Only after kJackBackwardsReadingsHeld such readings in a row does what is due
// by now go out at once (a frame behind the cycle).
uint32_t JackDueFrame(uint64_t dueUs, const JackCycleClock& clock);

// How many frames the server ran without this client between two of its process cycles
// (lastStart, start: the frame counter at each cycle's start, which wraps at 2^32; frames: the
// first cycle's length): a cycle it was left out of, and the messages of that cycle with it.
// 0 when the second cycle follows the first, or the counter went back.
uint32_t JackFramesSkipped(uint32_t lastStart, uint32_t start, uint32_t frames);

// A gap between two process cycles, on the steady clock, that counts as a stall of the server:
// four periods, and never less than 5 ms (periodNs: one cycle's length).
uint64_t JackStallAfterNs(uint64_t periodNs);

// After a stall the server's estimate of when each cycle began (jack_get_cycle_times) is
// behind the real time for a while: jackd's filter takes its clock back to the real time over
// a second or more, holding every message placed by it back as long; PipeWire runs the cycles
// it missed in a burst. A cycle is in step when its estimated start (startUs, the server's
// microsecond clock) is no more than a period, and never less than 1 ms, behind the moment
// the cycle reads its clock (nowUs). An estimate ahead of that moment is in step too (jackd's
// filter overshoots; what is placed by it goes out early, never late).
bool JackClockInStep(uint64_t startUs, uint64_t nowUs, uint64_t periodNs);

// A stall lasts until this many cycles in a row are in step: the first cycle after a freeze
// of jackd may read in step (its xrun resets the estimate once) and the next ones not.
constexpr uint32_t kJackInStepCycles = 3;

// However far the server's clock still is from the real time, a stall ends this long after it
// began: a clock that never comes back in step does not make one stall of the rest of a sweep.
constexpr uint64_t kJackStallAtMostNs = 5000000000;

// Where the stall rule stands between two process cycles: the start of the stall that is open
// (0: none) and the cycles in a row in step since its last gap.
struct JackStallWatch {
    uint64_t openNs = 0;
    uint32_t inStepCycles = 0;
};

// One process cycle's step of the stall rule, on the steady clock: a gap since the last cycle
// (lastNs; 0: none before it) of JackStallAfterNs opens a stall at the last cycle, or belongs
// to the one that is open. While one is open, clockInStep() is asked (the cycle's reading of
// the server's clock by JackClockInStep; nothing when it cannot be read): the stall ends at
// this cycle once kJackInStepCycles cycles in a row are in step, when the clock cannot be
// read, or kJackStallAtMostNs after it began. Answers the start of a stall that ended here.
template <typename ClockInStep>
std::optional<uint64_t> JackStallCycle(JackStallWatch& watch, uint64_t lastNs, uint64_t nowNs,
                                       uint64_t periodNs, ClockInStep clockInStep) {
    if (lastNs != 0 && nowNs > lastNs && nowNs - lastNs >= JackStallAfterNs(periodNs)) {
        if (watch.openNs == 0) watch.openNs = lastNs; // a gap within an open stall is part of it
        watch.inStepCycles = 0;
    }
    if (watch.openNs == 0) return std::nullopt;
    const std::optional<bool> inStep = clockInStep();
    watch.inStepCycles = inStep.value_or(false) ? watch.inStepCycles + 1 : 0;
    if (inStep && watch.inStepCycles < kJackInStepCycles &&
        nowNs - watch.openNs < kJackStallAtMostNs)
        return std::nullopt;
    const uint64_t start = watch.openNs;
    watch.openNs = 0;
    return start;
}

// No process cycle for this long while something is queued or an input is open: the server
// is taken for not responding, and sends and inputs answer MIDIERR_NOTRESPONDING.
constexpr uint64_t kJackNotRespondingAfterNs = 1000000000;

} // namespace mm
