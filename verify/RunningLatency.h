// Running latency figures of a verified sweep: the minimum, median, 99th percentile and
// maximum of every latency added so far, exactly as sorting them all gives, kept up to date
// as each one is added and read in a walk over a few thousand blocks at most.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The figures in milliseconds; Count 0 leaves the rest 0.
struct TLatencySummary {
    size_t Count = 0;
    double MinMs = 0;
    double MedianMs = 0;
    double P99Ms = 0;
    double MaxMs = 0;
};

class TRunningLatency {
public:
    // blockValues: how many values a block holds before it splits in two.
    explicit TRunningLatency(size_t blockValues = 2048);
    // One latency, in nanoseconds.
    void Add(int64_t ns);
    // Takes back one latency added before (a pairing undone); false when none has that value.
    bool Remove(int64_t ns);
    size_t Count() const { return FCount; }
    // The median is the middle value, or the mean of the two middle ones; the 99th percentile
    // is by nearest rank, the value at rank ceil(0.99 n) (1-based), so always one of them.
    TLatencySummary Summary() const;
    // The bytes its values take: each value once, in 4 bytes, in blocks at least half full
    // (but for blocks of one value far from the others).
    size_t HeldBytes() const;

private:
    // The value at a rank, 1-based.
    int64_t At(size_t rank) const;

    // Values in order, each as its distance above the block's first (its base), in 4 bytes.
    struct TBlock {
        int64_t Base = 0;
        std::vector<uint32_t> Offsets; // ascending; the first is 0
        int64_t Front() const { return Base; }
        int64_t Back() const { return Base + int64_t(Offsets.back()); }
        // Moves the base down to `base`, no greater than its first value.
        void Rebase(int64_t base);
    };

    size_t FBlockValues;
    size_t FCount = 0;
    // Every value once, in order, in sorted blocks of at most FBlockValues, each spanning
    // 4.29 s at most: a value is put into its block (a short move), a full block splits in
    // two, and a rank is found by walking the blocks' sizes. Unlike heaps of every value,
    // nothing is kept twice and no vector of them all doubles its room.
    std::vector<TBlock> FBlocks;
};
