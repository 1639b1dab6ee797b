#include "mm/Doorbell.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mm {

namespace {
// The futex word is the atomic's own storage (a lock-free 32-bit atomic is the integer).
static_assert(std::atomic<uint32_t>::is_always_lock_free &&
              sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

void FutexWait(std::atomic<uint32_t>& word, uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr,
            nullptr, 0);
}

void FutexWakeOne(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
            0);
}
} // namespace

void Doorbell::ring() {
    if (FState.exchange(kRung) == kSleeping) FutexWakeOne(FState);
}

void Doorbell::wait() {
    uint32_t expected = kQuiet;
    if (FState.compare_exchange_strong(expected, kSleeping)) {
        // A ring changes the word before it wakes, so a sleep that starts after it returns at
        // once.
        while (FState.load() == kSleeping)
            FutexWait(FState, kSleeping);
    }
    // Read-modify-write, so that it reads the last ring: what that ring's thread did before
    // it is seen here, also for a ring that came after the wake-up.
    FState.exchange(kQuiet);
}

} // namespace mm
