#include "verify/RunningLatency.h"

#include <algorithm>
#include <chrono>
#include <functional>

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

void TRunningLatency::TSplit::Add(int64_t ns, size_t lowSize) {
    if (!Low.empty() && ns <= Low.front()) {
        Low.push_back(ns);
        std::push_heap(Low.begin(), Low.end());
    } else {
        High.push_back(ns);
        std::push_heap(High.begin(), High.end(), std::greater<>());
    }
    // The rank moves by one at most with each value: one move either way restores it.
    while (Low.size() > lowSize) {
        std::pop_heap(Low.begin(), Low.end());
        High.push_back(Low.back());
        Low.pop_back();
        std::push_heap(High.begin(), High.end(), std::greater<>());
    }
    while (Low.size() < lowSize && !High.empty()) {
        std::pop_heap(High.begin(), High.end(), std::greater<>());
        Low.push_back(High.back());
        High.pop_back();
        std::push_heap(Low.begin(), Low.end());
    }
}

void TRunningLatency::Add(int64_t ns) {
    FMin = FCount ? std::min(FMin, ns) : ns;
    FMax = FCount ? std::max(FMax, ns) : ns;
    ++FCount;
    FMedian.Add(ns, MedianRank(FCount));
    FP99.Add(ns, P99Rank(FCount));
}

TLatencySummary TRunningLatency::Summary() const {
    TLatencySummary summary;
    summary.Count = FCount;
    if (FCount == 0) return summary;
    summary.MinMs = Ms(FMin);
    summary.MaxMs = Ms(FMax);
    // An even count: the mean of the two middle values, each in milliseconds first, as
    // sorting the milliseconds gives it.
    summary.MedianMs = FCount % 2 ? Ms(FMedian.Low.front())
                                  : (Ms(FMedian.Low.front()) + Ms(FMedian.High.front())) / 2;
    summary.P99Ms = Ms(FP99.Low.front());
    return summary;
}

size_t TRunningLatency::HeldBytes() const {
    return sizeof(int64_t) * (FMedian.Low.capacity() + FMedian.High.capacity() +
                              FP99.Low.capacity() + FP99.High.capacity());
}
