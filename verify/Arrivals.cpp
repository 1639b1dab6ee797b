/*
 * Hands whole messages from the delivery thread to the matching thread under one lock; each Take
 * swaps the whole queue out at once.
 */
#include "verify/Arrivals.h"

#include <utility>

void TArrivalQueue::Put(TArrivedMessage message) {
    bool wake = false;
    {
        std::lock_guard held(FLock);
        wake = FWaiting && FMessages.empty();
        FMessages.push_back(std::move(message));
    }
    // Notifies after the lock is released, so the woken thread can take it at once.
    if (wake) FChanged.notify_one();
}

std::deque<TArrivedMessage> TArrivalQueue::Take(TVerifyTime until) {
    std::unique_lock held(FLock);
    FWaiting = true;
    FChanged.wait_until(held, until, [&] { return !FMessages.empty(); });
    FWaiting = false;
    return std::exchange(FMessages, {});
}

std::deque<TArrivedMessage> TArrivalQueue::Take() {
    std::lock_guard held(FLock);
    return std::exchange(FMessages, {});
}
