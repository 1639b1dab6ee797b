// A whole message as an input handed it over, and the queue that carries such messages from
// the input's delivery thread to the thread that matches.
#pragma once

#include "verify/Matcher.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

// One whole message as it arrived: a short message, a real-time byte or a SysEx.
struct TArrivedMessage {
    std::vector<uint8_t> Bytes;
    bool Cut = false;       // a SysEx that ended without its F7
    TVerifyTime At;         // the driver's stamp of its first byte: what latency is measured by
    TVerifyTime HandedOver; // when its first byte was handed over, on the steady clock
    // When the driver's own thread took its first byte, on the steady clock, which does not
    // stop with a server: what timeouts and lateness are judged by.
    TVerifyTime Received;
};

// Filled on the input's delivery thread, emptied by the matching thread (one thread).
class TArrivalQueue {
public:
    // Delivery thread. Wakes the matching thread only when it waits for an empty queue: the
    // first message of a run wakes it, the ones put before it has woken do not again.
    void Put(TArrivedMessage message);
    // Matching thread: everything queued, after waiting until `until` at most for something.
    std::deque<TArrivedMessage> Take(TVerifyTime until);
    // Matching thread: everything queued, without waiting.
    std::deque<TArrivedMessage> Take();

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TArrivedMessage> FMessages;
    bool FWaiting = false; // the matching thread waits in Take(until)
};
