// What the verify tests share: times from a fixed epoch, sweeps of expected messages, and a
// run of arrivals through a matcher as an input loop would feed it.
#pragma once

#include "verify/Matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace verifytest {

// A fixed moment plus milliseconds: the tests' time base.
inline TVerifyTime At(double ms) {
    const TVerifyTime epoch{std::chrono::hours(1000)};
    return epoch + std::chrono::duration_cast<TVerifyClock::duration>(
                       std::chrono::duration<double, std::milli>(ms));
}

// One message a sweep sends; message k is due at k × interval.
struct TSent {
    std::vector<uint8_t> Bytes;
    int32_t Channel = 0, Data1 = 0, Data2 = 0;
};

// Controller 7 on channel 1, value 0 to count - 1: B0 07 vv.
inline std::vector<TSent> ControllerSweep(int count) {
    std::vector<TSent> sent;
    for (int v = 0; v < count; ++v)
        sent.push_back({{0xB0, 0x07, uint8_t(v)}, 0, 7, v});
    return sent;
}

// Note On of note 60 on channel 1, velocity 0 to count - 1: 90 3C vv.
inline std::vector<TSent> NoteOnSweep(int count) {
    std::vector<TSent> sent;
    for (int v = 0; v < count; ++v)
        sent.push_back({{0x90, 0x3C, uint8_t(v)}, 0, 60, v});
    return sent;
}

// "On && 0 vel = Off" on note 60: 90 3C vv, then 90 3C 00, for vv = 1 to count.
inline std::vector<TSent> NoteOnZeroSweep(int count) {
    std::vector<TSent> sent;
    for (int v = 1; v <= count; ++v) {
        sent.push_back({{0x90, 0x3C, uint8_t(v)}, 0, 60, v});
        sent.push_back({{0x90, 0x3C, 0x00}, 0, 60, v});
    }
    return sent;
}

// F0 43 10 vv 4C 00 F7, vv = 0 to count - 1.
inline std::vector<TSent> SysExSweep(int count) {
    std::vector<TSent> sent;
    for (int v = 0; v < count; ++v)
        sent.push_back({{0xF0, 0x43, 0x10, uint8_t(v), 0x4C, 0x00, 0xF7}, 0, 0, v});
    return sent;
}

// Long enough to be kept outside the account's rows: F0 7D, 36 bytes (vv, then its place),
// F7, for vv = 0 to count - 1.
inline std::vector<TSent> LongSysExSweep(int count) {
    std::vector<TSent> sent;
    for (int v = 0; v < count; ++v) {
        std::vector<uint8_t> bytes{0xF0, 0x7D, uint8_t(v)};
        for (uint8_t b = 1; b < 36; ++b)
            bytes.push_back(b);
        bytes.push_back(0xF7);
        sent.push_back({bytes, 0, 0, v});
    }
    return sent;
}

// Expects each message, due at k × interval, its tick's deadline and hand-over a lead of
// 5 ms (or leadMs) before.
inline void ExpectAll(TVerifyMatcher& matcher, const std::vector<TSent>& sent,
                      double intervalMs = 10, double leadMs = 5) {
    for (size_t k = 0; k < sent.size(); ++k) {
        TExpected e;
        e.Channel = sent[k].Channel;
        e.Data1 = sent[k].Data1;
        e.Data2 = sent[k].Data2;
        e.Bytes = sent[k].Bytes;
        e.Due = At(double(k) * intervalMs);
        e.Deadline = e.HandedOver = At(double(k) * intervalMs - leadMs);
        EXPECT_EQ(matcher.Expect(e), k);
    }
}

struct TArrival {
    std::vector<uint8_t> Bytes;
    double Ms = 0;
    bool Cut = false;
};

// Each sent message arriving unchanged, `latencyMs` after it was due.
inline std::vector<TArrival> Faithful(const std::vector<TSent>& sent, double latencyMs = 1,
                                      double intervalMs = 10) {
    std::vector<TArrival> arrivals;
    for (size_t k = 0; k < sent.size(); ++k)
        arrivals.push_back({sent[k].Bytes, double(k) * intervalMs + latencyMs});
    return arrivals;
}

// Feeds the arrivals in the order of their stamps, polling at each as an input loop does, then
// polls long after the end.
inline void Feed(TVerifyMatcher& matcher, std::vector<TArrival> arrivals) {
    std::stable_sort(arrivals.begin(), arrivals.end(),
                     [](const TArrival& a, const TArrival& b) { return a.Ms < b.Ms; });
    for (const TArrival& a : arrivals) {
        matcher.Poll(At(a.Ms));
        matcher.Arrive(a.Bytes, a.Cut, At(a.Ms));
    }
    matcher.Poll(At(1e7));
}

// Every expected message has one verdict, and every row one count.
inline void ExpectCountsAddUp(const TVerifyMatcher& matcher) {
    const TVerifyCounts& c = matcher.Counts();
    EXPECT_EQ(c.Sent,
              c.Ok + c.Normalised + c.Late + c.OutOfOrder + c.Corrupted + c.Missing + c.Pending);
    EXPECT_EQ(matcher.Rows().size(), c.Sent + c.Duplicate + c.Extra);
}

} // namespace verifytest
