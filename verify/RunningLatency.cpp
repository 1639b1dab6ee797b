#include "verify/RunningLatency.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace {
// As the report writes a latency: the nanoseconds as milliseconds in a double.
double Ms(int64_t ns) {
    return std::chrono::duration<double, std::milli>(std::chrono::nanoseconds(ns)).count();
}

size_t MedianRank(size_t n) {
    return (n + 1) / 2;
}

size_t P99Rank(size_t n) {
    return (99 * n + 99) / 100;
}
} // namespace

TRunningLatency::TRunningLatency(size_t blockValues)
    : FBlockValues(std::max<size_t>(2, blockValues)) {}

void TRunningLatency::TBlock::Rebase(int64_t base) {
    // Only ever to a value no greater than its first: every offset stays positive.
    const uint32_t by = uint32_t(uint64_t(Base) - uint64_t(base));
    for (uint32_t& offset : Offsets)
        offset += by;
    Base = base;
}

void TRunningLatency::Add(int64_t ns) {
    ++FCount;
    const auto alone = [ns] { return TBlock{ns, {0}}; };
    if (FBlocks.empty()) {
        FBlocks.push_back(alone());
        return;
    }
    // The first block whose last value is not below it, else the last block.
    auto block =
        std::lower_bound(FBlocks.begin(), FBlocks.end(), ns,
                         [](const TBlock& values, int64_t value) { return values.Back() < value; });
    if (block == FBlocks.end()) --block;
    // A block's values lie within 2^32 ns (4.29 s) of its first. A value farther from the
    // block's than that lies past one of its ends: it goes into a block of its own there.
    const int64_t low = std::min(block->Front(), ns), high = std::max(block->Back(), ns);
    if (uint64_t(high) - uint64_t(low) > UINT32_MAX) {
        FBlocks.insert(ns < block->Front() ? block : block + 1, alone());
        return;
    }
    if (ns < block->Base) block->Rebase(ns);
    const uint32_t offset = uint32_t(uint64_t(ns) - uint64_t(block->Base));
    std::vector<uint32_t>& values = block->Offsets;
    const auto at = values.insert(std::upper_bound(values.begin(), values.end(), offset), offset);
    if (values.size() <= FBlockValues) return;
    // Full. Latencies often come rising or falling: a value past either end of the whole
    // goes into a block of its own, so the full one stays full; else the block splits in
    // half. The full one gives back the room it doubled to.
    if (block + 1 == FBlocks.end() && at + 1 == values.end()) {
        values.pop_back();
        values.shrink_to_fit();
        FBlocks.push_back(alone());
    } else if (block == FBlocks.begin() && at == values.begin()) {
        values.erase(values.begin());
        // Its new first value is its base.
        const uint32_t first = values.front();
        for (uint32_t& v : values)
            v -= first;
        block->Base += int64_t(first);
        values.shrink_to_fit();
        FBlocks.insert(block, alone());
    } else {
        const size_t half = values.size() / 2;
        TBlock upper{block->Base + int64_t(values[half]),
                     std::vector<uint32_t>(values.begin() + ptrdiff_t(half), values.end())};
        for (uint32_t& v : upper.Offsets)
            v -= values[half];
        values.erase(values.begin() + ptrdiff_t(half), values.end());
        values.shrink_to_fit();
        FBlocks.insert(block + 1, std::move(upper));
    }
}

bool TRunningLatency::Remove(int64_t ns) {
    // Values equal to ns may lie at the end of one block and the start of the next.
    for (auto block = std::lower_bound(
             FBlocks.begin(), FBlocks.end(), ns,
             [](const TBlock&values, int64_t value) { return values.Back() < value; });
         block != FBlocks.end() && block->Front() <= ns; ++block) {
        const uint32_t offset = uint32_t(uint64_t(ns) - uint64_t(block->Base));
        std::vector<uint32_t>& values = block->Offsets;
        const auto at = std::lower_bound(values.begin(), values.end(), offset);
        if (at == values.end() || *at != offset) continue;
        values.erase(at);
        --FCount;
        if (values.empty()) {
            FBlocks.erase(block);
        } else if (values.front() != 0) {
            // Its first went: the next is its base.
            const uint32_t first = values.front();
            for (uint32_t& v : values)
                v -= first;
            block->Base += int64_t(first);
        }
        return true;
    }
    return false;
}

int64_t TRunningLatency::At(size_t rank) const {
    for (const TBlock& block : FBlocks) {
        if (rank <= block.Offsets.size()) return block.Base + int64_t(block.Offsets[rank - 1]);
        rank -= block.Offsets.size();
    }
    return FBlocks.back().Back();
}

TLatencySummary TRunningLatency::Summary() const {
    TLatencySummary summary;
    summary.Count = FCount;
    if (FCount == 0) return summary;
    summary.MinMs = Ms(FBlocks.front().Front());
    summary.MaxMs = Ms(FBlocks.back().Back());
    // An even count: the mean of the two middle values, each in milliseconds first, as
    // sorting the milliseconds gives it.
    const size_t middle = MedianRank(FCount);
    summary.MedianMs = FCount % 2 ? Ms(At(middle)) : (Ms(At(middle)) + Ms(At(middle + 1))) / 2;
    summary.P99Ms = Ms(At(P99Rank(FCount)));
    return summary;
}

size_t TRunningLatency::HeldBytes() const {
    size_t bytes = FBlocks.capacity() * sizeof(TBlock);
    for (const TBlock& block : FBlocks)
        bytes += block.Offsets.capacity() * sizeof(uint32_t);
    return bytes;
}
