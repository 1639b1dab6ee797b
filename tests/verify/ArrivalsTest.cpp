// Whole messages on their way from an input's thread to the thread that matches.
#include "verify/Arrivals.h"

#include "VerifyTestSupport.h"

#include <thread>

using namespace verifytest;

TEST(VerifyArrivals, TheQueueHandsOverWhatAnotherThreadPutInTheOrderPut) {
    TArrivalQueue queue;
    EXPECT_TRUE(queue.Take().empty());
    // Nothing queued: waiting until a moment already passed answers at once, empty.
    EXPECT_TRUE(queue.Take(TVerifyClock::now()).empty());
    std::thread producer([&] {
        for (uint8_t v = 0; v < 100; ++v)
            queue.Put({{0xB0, 0x07, v}, false, At(v), At(v), At(v)});
    });
    std::vector<TArrivedMessage> got;
    // A watchdog, not a timing: ten seconds is only there to end a hang.
    const auto giveUp = TVerifyClock::now() + std::chrono::seconds(10);
    while (got.size() < 100 && TVerifyClock::now() < giveUp)
        for (TArrivedMessage& m : queue.Take(giveUp))
            got.push_back(std::move(m));
    producer.join();
    ASSERT_EQ(got.size(), 100u);
    for (uint8_t v = 0; v < 100; ++v)
        EXPECT_EQ(got[v].Bytes, (std::vector<uint8_t>{0xB0, 0x07, v}));
    EXPECT_TRUE(queue.Take().empty());
}
