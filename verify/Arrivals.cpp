#include "verify/Arrivals.h"

#include <utility>

namespace {
constexpr uint8_t kSysExStart = 0xF0, kSysExEnd = 0xF7;

bool IsRealTimeByte(uint8_t byte) {
    return byte >= 0xF8;
}
} // namespace

std::vector<TArrivedMessage> TSysExJoiner::Add(const std::vector<uint8_t>& bytes, bool sysExPiece,
                                               TVerifyTime at, TVerifyTime handedOver) {
    std::vector<TArrivedMessage> whole;
    if (!sysExPiece) {
        // A real-time byte may come in the middle of a SysEx; anything else ends it.
        if (!(bytes.size() == 1 && IsRealTimeByte(bytes[0]))) {
            std::vector<TArrivedMessage> cut = Flush();
            whole.insert(whole.end(), cut.begin(), cut.end());
        }
        whole.push_back({bytes, false, at, handedOver, handedOver});
        return whole;
    }
    for (const uint8_t byte : bytes) {
        if (IsRealTimeByte(byte)) {
            // Real-time bytes that a driver left inside a SysEx are messages of their own.
            whole.push_back({{byte}, false, at, handedOver, handedOver});
            continue;
        }
        if (byte == kSysExStart && !FOpen.empty()) {
            // A new start while one is open: the open one was cut short.
            whole.push_back(
                {std::exchange(FOpen, {}), true, FOpenAt, FOpenHandedOver, FOpenHandedOver});
        }
        if (FOpen.empty()) {
            FOpenAt = at;
            FOpenHandedOver = handedOver;
        }
        FOpen.push_back(byte);
        if (byte == kSysExEnd)
            whole.push_back(
                {std::exchange(FOpen, {}), false, FOpenAt, FOpenHandedOver, FOpenHandedOver});
    }
    return whole;
}

std::vector<TArrivedMessage> TSysExJoiner::Flush() {
    if (FOpen.empty()) return {};
    std::vector<TArrivedMessage> cut;
    cut.push_back({std::exchange(FOpen, {}), true, FOpenAt, FOpenHandedOver, FOpenHandedOver});
    return cut;
}

void TArrivalQueue::Put(TArrivedMessage message) {
    bool wake = false;
    {
        std::lock_guard held(FLock);
        wake = FWaiting && FMessages.empty();
        FMessages.push_back(std::move(message));
    }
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
