// Wakes one waiting thread from any thread, without a lock: what a real-time thread may use to
// tell another that there is work.
#pragma once

#include <atomic>
#include <cstdint>

namespace mm {

// One thread waits; any thread rings. A ring that finds the waiter awake only marks the bell,
// so its next wait returns at once: a ring is never lost, and costs a system call only when
// the waiter sleeps. The waiter looks for its work before each wait, so a ring it had already
// seen the work of makes no more than one wait return early.
class Doorbell {
public:
    // Any thread. Never blocks.
    void ring();
    // The waiting thread. Returns once the bell has been rung since the last wait returned
    // (at once if it was), or spuriously.
    void wait();

private:
    static constexpr uint32_t kQuiet = 0, kRung = 1, kSleeping = 2;
    std::atomic<uint32_t> FState{kQuiet};
};

} // namespace mm
