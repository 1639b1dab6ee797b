// Running latency figures of a verified sweep: the minimum, median, 99th percentile and
// maximum of every latency added so far, exactly as sorting them all gives, kept up to date
// as each one is added (O(log n)) and read at once.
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
    // One latency, in nanoseconds.
    void Add(int64_t ns);
    size_t Count() const { return FCount; }
    // The median is the middle value, or the mean of the two middle ones; the 99th percentile
    // is by nearest rank, the value at rank ceil(0.99 n) (1-based), so always one of them.
    TLatencySummary Summary() const;
    // The bytes its values take: two copies of each (one for each rank kept).
    size_t HeldBytes() const;

private:
    // The values split at one rank: the lowest `rank(n)` of them in a max-heap, the others in
    // a min-heap, so the value at that rank and the one after it are on top.
    struct TSplit {
        std::vector<int64_t> Low;  // max-heap
        std::vector<int64_t> High; // min-heap
        void Add(int64_t ns, size_t lowSize);
    };

    size_t FCount = 0;
    int64_t FMin = 0, FMax = 0;
    TSplit FMedian; // at rank ceil(n / 2)
    TSplit FP99;    // at rank ceil(0.99 n)
};
