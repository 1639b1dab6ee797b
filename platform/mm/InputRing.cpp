#include "mm/InputRing.h"

#include <cstring>

namespace mm {

InputRing::InputRing(size_t maxRecords, size_t maxBytes)
    : FMaxRecords(maxRecords), FMaxBytes(maxBytes), FSlotCount(maxRecords + 1),
      FStoreBytes(2 * maxBytes), FSlots(new Slot[FSlotCount]), FStore(new uint8_t[FStoreBytes]) {
    // Touched now, so that the writer's first pass over them takes no page faults.
    std::memset(FStore.get(), 0, FStoreBytes);
}

bool InputRing::put(const RingRecord& record, const uint8_t* bytes, bool bounded) {
    const uint64_t written = FWritten.load(std::memory_order_relaxed);
    const uint64_t taken = FTaken.load(std::memory_order_acquire);
    const uint64_t records = written - taken;
    // What the oldest record still held began at: the room before it is free.
    const Slot* oldest = records != 0 ? &FSlots[taken % FSlotCount] : nullptr;
    const uint64_t storeUsed = oldest ? FStoreWritten - oldest->storeFrom : 0;
    const uint64_t bytesHeld = oldest ? FBytesWritten - oldest->bytesFrom : 0;
    if (bounded && (records >= FMaxRecords || bytesHeld + record.size > FMaxBytes)) return false;
    if (records >= FSlotCount) return false;
    // A record that would run past the store's end starts at its beginning instead.
    const uint64_t at = FStoreWritten % FStoreBytes;
    const uint64_t padding = at + record.size > FStoreBytes ? FStoreBytes - at : 0;
    if (storeUsed + padding + record.size > FStoreBytes) return false;

    Slot& slot = FSlots[written % FSlotCount];
    slot.record = record;
    slot.storeFrom = FStoreWritten;
    slot.bytesFrom = FBytesWritten;
    slot.offset = (FStoreWritten + padding) % FStoreBytes;
    if (record.size != 0) std::memcpy(FStore.get() + slot.offset, bytes, record.size);
    FStoreWritten += padding + record.size;
    FBytesWritten += record.size;
    FWritten.store(written + 1, std::memory_order_release);
    return true;
}

bool InputRing::empty() const {
    return FTaken.load(std::memory_order_relaxed) == FWritten.load(std::memory_order_acquire);
}

const RingRecord& InputRing::front() const {
    return FSlots[FTaken.load(std::memory_order_relaxed) % FSlotCount].record;
}

const uint8_t* InputRing::frontBytes() const {
    return FStore.get() + FSlots[FTaken.load(std::memory_order_relaxed) % FSlotCount].offset;
}

void InputRing::pop() {
    FTaken.store(FTaken.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

} // namespace mm
