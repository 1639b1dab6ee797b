// The walk of a sweep over its ranges: second data fastest, then first data, then channel.
#pragma once

#include <cstdint>

// Where a sweep is: the channel index and the two data values of the next tick.
struct TSweepPosition {
    int32_t Channel;
    int32_t Data1;
    int32_t Data2;
    bool operator==(const TSweepPosition&) const = default;
};

struct TSweepRange {
    int32_t Start;
    int32_t End;
};

// The bounds as they are now. The caller reads them afresh for every step, so a range
// changed during a sweep takes effect at the next step.
struct TSweepRanges {
    TSweepRange Channel;
    TSweepRange Data1;
    TSweepRange Data2;
};

// The first combination: the three starts.
TSweepPosition FirstPosition(const TSweepRanges& ranges);

enum class TSweepStep {
    GoesOn,   // the position holds the next combination
    Finished, // the last combination has been sent; the channel lies past its end
};

// Moves to the next combination. The second data value goes up by one; past its end it
// returns to its start and the first data value goes up by one. A first data value past its
// end (also one that a narrowed range has left behind) returns to its start and the channel
// goes up by one; a channel past its end finishes the sweep. The channel's start is not
// read: a sweep starts over only from FirstPosition.
TSweepStep StepSweep(TSweepPosition& position, const TSweepRanges& ranges);
