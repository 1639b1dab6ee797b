// The input's ring and doorbell on their own: the ring keeps to its bounds of records and
// bytes however its store wraps, hands back each record as it was put, and carries records
// from one thread to another; the doorbell never loses a ring.
#include "mm/InputRing.h"
#include "mm/Doorbell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <random>
#include <thread>
#include <vector>

namespace {
using Bytes = std::vector<uint8_t>;

// A record's bytes made from its number, so that each one read back shows which it was.
Bytes BytesOf(uint64_t number, size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(number * 31 + i);
    return bytes;
}

mm::RingRecord RecordOf(uint64_t number, size_t size) {
    return {uint8_t(number % 4), number % 2 == 0, uint32_t(size), number * 1000, number * 1000 + 7};
}

// Pops the front record and checks it is record `number` of `size` bytes.
void ExpectFront(mm::InputRing& ring, uint64_t number, size_t size) {
    ASSERT_FALSE(ring.empty());
    const mm::RingRecord& r = ring.front();
    const mm::RingRecord want = RecordOf(number, size);
    EXPECT_EQ(r.tag, want.tag);
    EXPECT_EQ(r.ends, want.ends);
    EXPECT_EQ(r.timeNs, want.timeNs);
    EXPECT_EQ(r.receivedNs, want.receivedNs);
    ASSERT_EQ(r.size, size);
    EXPECT_EQ(Bytes(ring.frontBytes(), ring.frontBytes() + r.size), BytesOf(number, size))
        << "record " << number;
    ring.pop();
}

// Up to kDeadline for what a broken hand-over would never do; no timing is judged by it.
constexpr auto kDeadline = std::chrono::seconds(10);
} // namespace

TEST(InputRing, RefusesWhatGoesBeyondItsRecordsOrBytesAndTakesItAgainOnceRoomIsGiven) {
    struct Put {
        size_t size;
        bool bounded;
        bool taken;
    };
    const struct {
        const char* name;
        size_t maxRecords, maxBytes;
        std::vector<Put> puts;
    } cases[] = {
        {"the records' bound",
         3,
         100,
         {{1, true, true}, {1, true, true}, {1, true, true}, {1, true, false}, {0, true, false}}},
        {"the bytes' bound",
         10,
         10,
         {{4, true, true},
          {4, true, true},
          {3, true, false},
          {2, true, true},
          {0, true, true},
          {1, true, false}}},
        {"a record larger than the bytes' bound", 10, 10, {{11, true, false}, {10, true, true}}},
        // One unbounded record beyond the bound of records, and no more.
        {"an unbounded record past a full ring",
         2,
         100,
         {{1, true, true}, {1, true, true}, {0, true, false}, {0, false, true}, {0, false, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mm::InputRing ring(c.maxRecords, c.maxBytes);
        std::vector<size_t> kept;
        for (size_t i = 0; i < c.puts.size(); ++i) {
            const Put& p = c.puts[i];
            const Bytes bytes = BytesOf(i, p.size);
            EXPECT_EQ(ring.put(RecordOf(i, p.size), bytes.data(), p.bounded), p.taken) << i;
            if (p.taken) kept.push_back(i);
        }
        EXPECT_EQ(ring.written(), kept.size());
        // Everything taken reads back in order; then the ring is empty and takes a full load
        // again.
        for (size_t i : kept)
            ExpectFront(ring, i, c.puts[i].size);
        EXPECT_TRUE(ring.empty());
        EXPECT_EQ(ring.taken(), kept.size());
        const Bytes whole = BytesOf(99, c.maxBytes);
        EXPECT_TRUE(ring.put(RecordOf(99, c.maxBytes), whole.data()));
        ExpectFront(ring, 99, c.maxBytes);
    }
}

TEST(InputRing, WithinItsBoundsItNeverRefusesHoweverItsStoreWraps) {
    // Random sizes up to the whole bound, put and popped in random runs, against a model that
    // knows only the bounds: the ring refuses exactly what they refuse.
    const struct {
        const char* name;
        size_t maxRecords, maxBytes, largest;
    } cases[] = {
        {"large records, few of them", 64, 1000, 1000},
        {"small records, the bytes' bound first", 1000, 300, 20},
        {"many small records, the records' bound first", 50, 4096, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(12345);
        mm::InputRing ring(c.maxRecords, c.maxBytes);
        std::deque<std::pair<uint64_t, size_t>> model; // number and size of each record held
        size_t held = 0;
        uint64_t next = 0, refused = 0;
        for (int round = 0; round < 4000; ++round) {
            const size_t puts = random() % 8, pops = random() % 8;
            for (size_t i = 0; i < puts; ++i) {
                const size_t size = random() % (c.largest + 1);
                const bool room = model.size() < c.maxRecords && held + size <= c.maxBytes;
                const Bytes bytes = BytesOf(next, size);
                ASSERT_EQ(ring.put(RecordOf(next, size), bytes.data()), room)
                    << "record " << next << " of " << size << " bytes, " << model.size()
                    << " records and " << held << " bytes held";
                if (room) {
                    model.emplace_back(next, size);
                    held += size;
                } else {
                    ++refused;
                }
                ++next;
            }
            for (size_t i = 0; i < pops && !model.empty(); ++i) {
                ExpectFront(ring, model.front().first, model.front().second);
                held -= model.front().second;
                model.pop_front();
            }
            ASSERT_EQ(ring.empty(), model.empty());
        }
        EXPECT_GT(refused, 0u); // the bounds were reached
    }
}

TEST(InputRing, CarriesEveryRecordFromTheWriterThreadToTheReaderThreadInOrder) {
    // A small ring, so that it is full often and its store wraps many times while both run.
    mm::InputRing ring(16, 256);
    constexpr uint64_t kRecords = 100000;
    std::thread writer([&] {
        for (uint64_t i = 0; i < kRecords;) {
            const size_t size = i % 37;
            const Bytes bytes = BytesOf(i, size);
            if (ring.put(RecordOf(i, size), bytes.data()))
                ++i;
            else
                std::this_thread::yield();
        }
    });
    uint64_t read = 0;
    while (read < kRecords && !testing::Test::HasFailure()) {
        if (ring.empty()) {
            std::this_thread::yield();
            continue;
        }
        ExpectFront(ring, read, read % 37);
        ++read;
    }
    writer.join();
    EXPECT_EQ(read, kRecords);
}

TEST(Doorbell, ARingIsNeverLostWhetherItComesBeforeOrDuringTheWait) {
    const struct {
        const char* name;
        bool ringFirst;
    } cases[] = {{"rung before the wait", true}, {"rung while the waiter sleeps", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mm::Doorbell bell;
        if (c.ringFirst) bell.ring();
        std::promise<void> woke;
        std::thread waiter([&] {
            bell.wait();
            woke.set_value();
        });
        std::future<void> done = woke.get_future();
        if (!c.ringFirst) {
            // However long the waiter takes to reach its wait, this ring is not lost.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            bell.ring();
        }
        const bool returned = done.wait_for(kDeadline) == std::future_status::ready;
        if (!returned) bell.ring(); // let it go, to end the test
        waiter.join();
        EXPECT_TRUE(returned);
    }
}

TEST(Doorbell, AWaiterThatLooksForWorkBeforeEachWaitSeesAllOfIt) {
    // Work counted by one thread and rung for after each piece; the waiter sleeps whenever it
    // has seen all there is. A ring lost on the way would leave it asleep with work undone.
    mm::Doorbell bell;
    std::atomic<uint64_t> work{0};
    constexpr uint64_t kPieces = 20000;
    std::promise<uint64_t> seen;
    std::thread waiter([&] {
        uint64_t done = 0;
        while (done < kPieces) {
            const uint64_t now = work.load(std::memory_order_acquire);
            if (now == done)
                bell.wait();
            else
                done = now;
        }
        seen.set_value(done);
    });
    std::thread worker([&] {
        for (uint64_t i = 1; i <= kPieces; ++i) {
            work.store(i, std::memory_order_release);
            bell.ring();
            if (i % 64 == 0) std::this_thread::yield();
        }
    });
    worker.join();
    std::future<uint64_t> result = seen.get_future();
    const bool finished = result.wait_for(kDeadline) == std::future_status::ready;
    if (!finished) { // a lost ring: set it free to end the test
        work.store(kPieces);
        bell.ring();
    }
    waiter.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(result.get(), kPieces);
}
