// What an input hands over made into whole messages, and their way from the input's thread.
#include "verify/Arrivals.h"

#include "VerifyTestSupport.h"

#include <thread>

using namespace verifytest;

namespace {
struct TPiece {
    std::vector<uint8_t> Bytes;
    bool SysEx = false;
    double Ms = 0;
};
struct TWhole {
    std::vector<uint8_t> Bytes;
    bool Cut = false;
    double Ms = 0;
};
} // namespace

TEST(VerifyArrivals, PiecesOfASysExAreJoinedAndWhatEndsOneEarlyMakesItCut) {
    const std::vector<uint8_t> sysex = {0xF0, 0x43, 0x10, 0x7E, 0x4C, 0x00, 0xF7};
    const struct {
        const char* name;
        std::vector<TPiece> pieces;
        std::vector<TWhole> whole; // Add's answers, then Flush's
    } cases[] = {
        {"short messages pass",
         {{{0x90, 0x3C, 0x64}, false, 1}, {{0xC0, 0x05}, false, 2}},
         {{{0x90, 0x3C, 0x64}, false, 1}, {{0xC0, 0x05}, false, 2}}},
        {"a SysEx in one piece", {{sysex, true, 1}}, {{sysex, false, 1}}},
        {"a SysEx in three pieces, stamped by the first",
         {{{0xF0, 0x43}, true, 1}, {{0x10, 0x7E, 0x4C}, true, 2}, {{0x00, 0xF7}, true, 3}},
         {{sysex, false, 1}}},
        {"a clock byte between pieces is its own and leaves the SysEx open",
         {{{0xF0, 0x43, 0x10}, true, 1}, {{0xF8}, false, 2}, {{0x7E, 0x4C, 0x00, 0xF7}, true, 3}},
         {{{0xF8}, false, 2}, {sysex, false, 1}}},
        {"a clock byte inside a piece is taken out of it",
         {{{0xF0, 0x43, 0x10, 0xF8, 0x7E, 0x4C, 0x00, 0xF7}, true, 1}},
         {{{0xF8}, false, 1}, {sysex, false, 1}}},
        {"a short message ends an open SysEx as cut",
         {{{0xF0, 0x43, 0x10}, true, 1}, {{0x90, 0x3C, 0x64}, false, 2}},
         {{{0xF0, 0x43, 0x10}, true, 1}, {{0x90, 0x3C, 0x64}, false, 2}}},
        {"a new SysEx ends an open one as cut",
         {{{0xF0, 0x43, 0x10}, true, 1}, {sysex, true, 2}},
         {{{0xF0, 0x43, 0x10}, true, 1}, {sysex, false, 2}}},
        {"two SysEx in one piece",
         {{{0xF0, 0x01, 0xF7, 0xF0, 0x02, 0xF7}, true, 1}},
         {{{0xF0, 0x01, 0xF7}, false, 1}, {{0xF0, 0x02, 0xF7}, false, 1}}},
        {"the end of listening makes an open SysEx cut",
         {{sysex, true, 1}, {{0xF0, 0x43}, true, 2}},
         {{sysex, false, 1}, {{0xF0, 0x43}, true, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TSysExJoiner joiner;
        std::vector<TArrivedMessage> got;
        for (const TPiece& p : c.pieces) {
            // The hand-over stamp apart from the driver's, to show each follows the first byte.
            const auto whole = joiner.Add(p.Bytes, p.SysEx, At(p.Ms), At(100 * p.Ms));
            got.insert(got.end(), whole.begin(), whole.end());
        }
        const auto rest = joiner.Flush();
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_TRUE(joiner.Flush().empty());
        ASSERT_EQ(got.size(), c.whole.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].Bytes, c.whole[i].Bytes) << i;
            EXPECT_EQ(got[i].Cut, c.whole[i].Cut) << i;
            EXPECT_EQ(got[i].At, At(c.whole[i].Ms)) << i;
            EXPECT_EQ(got[i].HandedOver, At(100 * c.whole[i].Ms)) << i;
        }
    }
}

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
