#include "verify/RunningLatency.h"

#include <algorithm>
#include <chrono>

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

void TRunningLatency::Add(int64_t ns) {
    ++FCount;
    // Room for one more than a block holds: the value that fills it, before it splits.
    const auto newBlock = [this] {
        std::vector<int64_t> block;
        block.reserve(FBlockValues + 1);
        return block;
    };
    if (FBlocks.empty()) FBlocks.push_back(newBlock());
    // The first block whose last value is not below it, else the last block.
    auto block = std::lower_bound(FBlocks.begin(), FBlocks.end(), ns,
                                  [](const std::vector<int64_t>& values, int64_t value) {
                                      return !values.empty() && values.back() < value;
                                  });
    if (block == FBlocks.end()) --block;
    const auto at = block->insert(std::upper_bound(block->begin(), block->end(), ns), ns);
    if (block->size() <= FBlockValues) return;
    // Full. Latencies often come rising or falling: a value past either end of the whole
    // goes into a block of its own, so the full one stays full; else the block splits in
    // half.
    std::vector<int64_t> moved = newBlock();
    if (block + 1 == FBlocks.end() && at + 1 == block->end()) {
        moved.push_back(block->back());
        block->pop_back();
        FBlocks.push_back(std::move(moved));
    } else if (block == FBlocks.begin() && at == block->begin()) {
        moved.push_back(block->front());
        block->erase(block->begin());
        FBlocks.insert(block, std::move(moved));
    } else {
        const auto half = block->begin() + ptrdiff_t(block->size() / 2);
        moved.assign(half, block->end());
        block->erase(half, block->end());
        FBlocks.insert(block + 1, std::move(moved));
    }
}

int64_t TRunningLatency::At(size_t rank) const {
    for (const std::vector<int64_t>& block : FBlocks) {
        if (rank <= block.size()) return block[rank - 1];
        rank -= block.size();
    }
    return FBlocks.back().back();
}

TLatencySummary TRunningLatency::Summary() const {
    TLatencySummary summary;
    summary.Count = FCount;
    if (FCount == 0) return summary;
    summary.MinMs = Ms(FBlocks.front().front());
    summary.MaxMs = Ms(FBlocks.back().back());
    // An even count: the mean of the two middle values, each in milliseconds first, as
    // sorting the milliseconds gives it.
    const size_t middle = MedianRank(FCount);
    summary.MedianMs = FCount % 2 ? Ms(At(middle)) : (Ms(At(middle)) + Ms(At(middle + 1))) / 2;
    summary.P99Ms = Ms(At(P99Rank(FCount)));
    return summary;
}

size_t TRunningLatency::HeldBytes() const {
    size_t bytes = FBlocks.capacity() * sizeof(std::vector<int64_t>);
    for (const std::vector<int64_t>& block : FBlocks)
        bytes += block.capacity() * sizeof(int64_t);
    return bytes;
}
