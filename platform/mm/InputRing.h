// The queue between an input's driver thread and its delivery thread: records of bytes in
// memory taken once, written and read without a lock, a wait or an allocation.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace mm {

// What one record says besides its bytes.
struct RingRecord {
    uint8_t tag = 0;     // the writer's own kind of record
    bool ends = false;   // the writer's own flag
    uint32_t size = 0;   // bytes that follow it
    uint64_t timeNs = 0; // the writer's stamps, carried through as they are
    uint64_t receivedNs = 0;
};

// One writing thread and one reading thread. It holds at most maxRecords records and maxBytes
// bytes for a bounded put; an unbounded put (a record that must not be refused for want of
// room) may go one record beyond that. Each record's bytes lie in one piece, so the reader
// sees them where they are: the byte store is twice maxBytes, which is room for any records
// within the bounds however the store wraps. All memory is taken and touched by the
// constructor.
class InputRing {
public:
    // maxBytes is at least 1.
    InputRing(size_t maxRecords, size_t maxBytes);
    InputRing(const InputRing&) = delete;
    InputRing& operator=(const InputRing&) = delete;

    // Writer. Appends the record with record.size bytes from `bytes`. False, and nothing
    // changed, when a bounded record would hold more than maxRecords records or maxBytes bytes,
    // or an unbounded one finds no room at all.
    bool put(const RingRecord& record, const uint8_t* bytes, bool bounded = true);

    // Reader. Whether a record is there to read.
    bool empty() const;
    // Reader, not empty(): the oldest record and its bytes, valid until pop().
    const RingRecord& front() const;
    const uint8_t* frontBytes() const;
    // Reader, not empty(): lets the oldest record go; its room is the writer's again.
    void pop();

    // Any thread. Records put so far, and records popped so far.
    uint64_t written() const { return FWritten.load(std::memory_order_acquire); }
    uint64_t taken() const { return FTaken.load(std::memory_order_acquire); }

    size_t maxRecords() const { return FMaxRecords; }
    size_t maxBytes() const { return FMaxBytes; }

private:
    struct Slot {
        RingRecord record;
        uint64_t offset = 0;    // where its bytes start in the store
        uint64_t storeFrom = 0; // the writer's store count before it (its padding included)
        uint64_t bytesFrom = 0; // the writer's count of record bytes before it
    };

    const size_t FMaxRecords;
    const size_t FMaxBytes;
    const size_t FSlotCount;  // FMaxRecords + 1: room for the one unbounded record beyond
    const size_t FStoreBytes; // 2 * FMaxBytes
    std::unique_ptr<Slot[]> FSlots;
    std::unique_ptr<uint8_t[]> FStore;

    // Writer's own. Store bytes used so far (padding at the store's end included) and record
    // bytes put so far.
    uint64_t FStoreWritten = 0;
    uint64_t FBytesWritten = 0;

    // Each on a cache line of its own: the writer stores one and the reader the other.
    alignas(64) std::atomic<uint64_t> FWritten{0};
    alignas(64) std::atomic<uint64_t> FTaken{0};
};

} // namespace mm
