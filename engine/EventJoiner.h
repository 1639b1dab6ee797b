// An input's events made into the messages a verified sweep and the monitor judge: each event
// as it came, its bytes untouched, and only a SysEx that its sender split over events joined.
#pragma once

#include "verify/Arrivals.h"

#include <cstdint>
#include <vector>

// One object per input, fed its events in the order they came.
//
// An event is one message as its sender wrote it, and is passed on whole, well-formed or not
// (an event that starts with a data byte, a status byte inside a SysEx). The one exception is a
// SysEx split over events: an event that starts with F0 and holds no other status byte than
// real-time ones, without the F7 at its end, is held open, and each following event of data
// bytes (real-time ones allowed among them) is a further piece of it, up to the one that ends
// with F7. An event that is no such piece ends the open SysEx as cut, and then counts as
// itself; a single real-time byte passes between pieces without ending it.
class TEventJoiner {
public:
    // What is whole now, in order. Each message keeps the stamps of its first event.
    std::vector<TArrivedMessage> Add(const std::vector<uint8_t>& bytes, TVerifyTime at,
                                     TVerifyTime received, TVerifyTime handedOver);
    // The open SysEx, if any, as cut (at the end of listening).
    std::vector<TArrivedMessage> Flush();

private:
    bool FIsOpen = false;
    TArrivedMessage FOpen;
};
