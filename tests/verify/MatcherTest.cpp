// The matcher's account of a sweep: each fault of what comes back gives its exact counts, and
// each expected message and arrival exactly one verdict.
#include "verify/Matcher.h"

#include "VerifyTestSupport.h"

#include <functional>
#include <map>
#include <string>

using namespace verifytest;
using namespace std::chrono_literals;

namespace {

struct TCountsOf {
    uint64_t Ok = 0, Normalised = 0, Late = 0, OutOfOrder = 0, Duplicate = 0, Corrupted = 0,
             Extra = 0, Missing = 0;
};

TVerifyCounts Counts(uint64_t sent, TCountsOf c) {
    TVerifyCounts counts;
    counts.Sent = sent;
    counts.Ok = c.Ok;
    counts.Normalised = c.Normalised;
    counts.Late = c.Late;
    counts.OutOfOrder = c.OutOfOrder;
    counts.Duplicate = c.Duplicate;
    counts.Corrupted = c.Corrupted;
    counts.Extra = c.Extra;
    counts.Missing = c.Missing;
    return counts;
}

std::string Describe(const TVerifyCounts& c) {
    return "sent " + std::to_string(c.Sent) + " ok " + std::to_string(c.Ok) + " normalised " +
           std::to_string(c.Normalised) + " late " + std::to_string(c.Late) + " out_of_order " +
           std::to_string(c.OutOfOrder) + " duplicate " + std::to_string(c.Duplicate) +
           " corrupted " + std::to_string(c.Corrupted) + " extra " + std::to_string(c.Extra) +
           " missing " + std::to_string(c.Missing) + " pending " + std::to_string(c.Pending);
}

using TFault = std::function<void(std::vector<TArrival>&)>;

TFault Unchanged() {
    return [](std::vector<TArrival>&) {};
}
TFault Drop(size_t k) {
    return [k](std::vector<TArrival>& a) { a.erase(a.begin() + long(k)); };
}
TFault FlipBit(size_t k, size_t offset, uint8_t bit) {
    return [=](std::vector<TArrival>& a) { a[k].Bytes[offset] ^= bit; };
}
TFault Duplicate(size_t k) {
    return [k](std::vector<TArrival>& a) {
        TArrival again = a[k];
        again.Ms += 0.5;
        a.insert(a.begin() + long(k) + 1, again);
    };
}
// The k-th held back and written just after the next, as a relay that swaps them does.
TFault Swap(size_t k) {
    return [k](std::vector<TArrival>& a) { a[k].Ms = a[k + 1].Ms + 0.1; };
}
TFault Delay(size_t k, double ms) {
    return [=](std::vector<TArrival>& a) { a[k].Ms += ms; };
}
TFault Cut(size_t k, size_t keep) {
    return [=](std::vector<TArrival>& a) {
        a[k].Bytes.resize(keep);
        a[k].Cut = true;
    };
}
TFault Insert(std::vector<uint8_t> bytes, double ms) {
    return [=](std::vector<TArrival>& a) { a.push_back({bytes, ms}); };
}
// What many devices and bridges do: every 9n kk 00 arrives as 8n kk 40.
TFault NoteOffForZeroVelocity() {
    return [](std::vector<TArrival>& a) {
        for (TArrival& x : a)
            if ((x.Bytes[0] & 0xF0) == 0x90 && x.Bytes[2] == 0)
                x.Bytes = {uint8_t(0x80 | (x.Bytes[0] & 0x0F)), x.Bytes[1], 0x40};
    };
}
TFault Both(TFault a, TFault b) {
    return [=](std::vector<TArrival>& x) {
        a(x);
        b(x);
    };
}

TVerifyOptions With(bool keepRealTime, bool noteOffEquivalent) {
    TVerifyOptions o;
    o.KeepRealTime = keepRealTime;
    o.NoteOffEquivalent = noteOffEquivalent;
    return o;
}

} // namespace

TEST(VerifyMatcher, EachFaultOfWhatComesBackGivesItsExactCounts) {
    const std::vector<TSent> cc = ControllerSweep(20), notes = NoteOnSweep(128),
                             onZero = NoteOnZeroSweep(5), sysex = SysExSweep(8),
                             longSysEx = LongSysExSweep(8);
    const TVerifyOptions plain;
    const struct {
        const char* name;
        const std::vector<TSent>& sweep;
        TVerifyOptions options;
        TFault fault;
        TCountsOf counts;
    } cases[] = {
        {"clean", cc, plain, Unchanged(), {.Ok = 20}},
        {"the 6th dropped", cc, plain, Drop(5), {.Ok = 19, .Missing = 1}},
        {"the first dropped", cc, plain, Drop(0), {.Ok = 19, .Missing = 1}},
        {"the last dropped", cc, plain, Drop(19), {.Ok = 19, .Missing = 1}},
        // Controller 6 instead of 7: nothing like it was sent, but the message due then
        // differs from it in one byte and never comes.
        {"a bit of data1 flipped", cc, plain, FlipBit(5, 1, 0x01), {.Ok = 19, .Corrupted = 1}},
        // Value 5 instead of 4 is the next message's bytes, but that one had not been handed
        // over yet: 4 is corrupted, and 5's own arrival is 5.
        {"a bit of data2 flipped into a later combination",
         cc,
         plain,
         FlipBit(4, 2, 0x01),
         {.Ok = 19, .Corrupted = 1}},
        // Value 4 instead of 5 repeats the message before, which arrived a delay earlier.
        {"a bit of data2 flipped into an earlier combination",
         cc,
         plain,
         FlipBit(5, 2, 0x01),
         {.Ok = 19, .Corrupted = 1}},
        {"a status bit flipped", cc, plain, FlipBit(5, 0, 0x01), {.Ok = 19, .Corrupted = 1}},
        // Two bytes of three changed: too little alike to be it.
        {"two bytes changed",
         cc,
         plain,
         Both(FlipBit(5, 0, 0x01), FlipBit(5, 1, 0x01)),
         {.Ok = 19, .Extra = 1, .Missing = 1}},
        // An arrival like the message due then takes it as corrupted until the message's own
        // arrival comes, late: then it is extra.
        {"one like a message that comes late after all",
         cc,
         plain,
         Both(Delay(5, 350), Insert({0xB0, 0x07, 0x45}, 51)),
         {.Ok = 19, .Late = 1, .Extra = 1}},
        // One stray arrival of the same status and length changes no one else's verdict.
        {"a stray note-on after the 10th",
         notes,
         plain,
         Insert({0x90, 0x5D, 0x7D}, 101.5),
         {.Ok = 128, .Extra = 1}},
        {"the 10th dropped and a byte of the 12th changed",
         notes,
         plain,
         Both(FlipBit(12, 2, 0x40), Drop(10)),
         {.Ok = 126, .Corrupted = 1, .Missing = 1}},
        {"one duplicated", cc, plain, Duplicate(5), {.Ok = 20, .Duplicate = 1}},
        {"two swapped", cc, plain, Swap(5), {.Ok = 19, .OutOfOrder = 1}},
        // 300 ms is past the 200 ms (and 0.96 ms of wire) of its timeout; it still arrives
        // before the end.
        {"one delayed past its timeout", cc, plain, Delay(5, 300), {.Ok = 19, .Late = 1}},
        // Within its timeout, but after all that were sent after it.
        {"one delayed within its timeout", cc, plain, Delay(5, 150), {.Ok = 19, .OutOfOrder = 1}},
        {"a SysEx cut short", sysex, plain, Cut(3, 4), {.Ok = 7, .Corrupted = 1}},
        {"a SysEx cut to its first byte", sysex, plain, Cut(0, 1), {.Ok = 7, .Corrupted = 1}},
        // SysEx too long for the rows, their bytes kept aside.
        {"a long SysEx clean", longSysEx, plain, Unchanged(), {.Ok = 8}},
        {"a long SysEx cut short", longSysEx, plain, Cut(3, 20), {.Ok = 7, .Corrupted = 1}},
        {"a long SysEx with a byte changed",
         longSysEx,
         plain,
         FlipBit(3, 30, 0x01),
         {.Ok = 7, .Corrupted = 1}},
        {"a long SysEx duplicated", longSysEx, plain, Duplicate(2), {.Ok = 8, .Duplicate = 1}},
        {"a long SysEx dropped", longSysEx, plain, Drop(6), {.Ok = 7, .Missing = 1}},
        {"a long SysEx delayed past its timeout",
         longSysEx,
         plain,
         Delay(4, 300),
         {.Ok = 7, .Late = 1}},
        {"a clock byte inserted", cc, plain, Insert({0xF8}, 55), {.Ok = 20}},
        {"a clock byte inserted, real-time kept",
         cc,
         With(true, false),
         Insert({0xF8}, 55),
         {.Ok = 20, .Extra = 1}},
        {"note-on velocity 0 as note-off",
         onZero,
         plain,
         NoteOffForZeroVelocity(),
         {.Ok = 5, .Extra = 5, .Missing = 5}},
        {"note-on velocity 0 as note-off, allowed",
         onZero,
         With(false, true),
         NoteOffForZeroVelocity(),
         {.Ok = 5, .Normalised = 5}},
        {"note-on velocity 0 unchanged, note-off allowed",
         onZero,
         With(false, true),
         Unchanged(),
         {.Ok = 10}},
        // The same bytes sent five times: each arrival takes the oldest still pending.
        {"identical bytes, clean", onZero, plain, Unchanged(), {.Ok = 10}},
        {"identical bytes, the last dropped", onZero, plain, Drop(9), {.Ok = 9, .Missing = 1}},
        // Each later copy takes its own place, after the messages that came before it: only
        // the lost copy is missing.
        {"identical bytes, an early one dropped", onZero, plain, Drop(3), {.Ok = 9, .Missing = 1}},
        {"identical bytes, once more than sent",
         onZero,
         plain,
         Insert({0x90, 0x3C, 0x00}, 500),
         {.Ok = 10, .Duplicate = 1}},
        {"a note-off beyond those sent, allowed",
         onZero,
         With(false, true),
         Both(NoteOffForZeroVelocity(), Insert({0x80, 0x3C, 0x40}, 500)),
         {.Ok = 5, .Normalised = 5, .Duplicate = 1}},
        {"nothing arrives",
         cc,
         plain,
         [](std::vector<TArrival>& a) { a.clear(); },
         {.Missing = 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TVerifyMatcher matcher(c.options);
        ExpectAll(matcher, c.sweep);
        std::vector<TArrival> arrivals = Faithful(c.sweep);
        c.fault(arrivals);
        Feed(matcher, arrivals);
        // Each row tells back what was sent and what arrived, byte for byte.
        for (const TVerifyRow& row : matcher.Rows()) {
            if (row.Expected) {
                ASSERT_LT(size_t(row.Index), c.sweep.size());
                EXPECT_EQ(row.Expected->Bytes, c.sweep[size_t(row.Index)].Bytes) << row.Index;
                EXPECT_EQ(row.Expected->Data2, c.sweep[size_t(row.Index)].Data2) << row.Index;
            }
            if (row.ReceivedAt) {
                EXPECT_TRUE(std::any_of(arrivals.begin(), arrivals.end(), [&](const TArrival& a) {
                    return a.Bytes == row.Received && At(a.Ms) == *row.ReceivedAt;
                })) << row.Index;
            }
        }
        const TVerifyCounts expected = Counts(c.sweep.size(), c.counts);
        EXPECT_EQ(matcher.Counts(), expected)
            << "got " << Describe(matcher.Counts()) << "\nwant " << Describe(expected);
        EXPECT_TRUE(matcher.Settled());
        EXPECT_EQ(matcher.Counts().Clean(), c.counts.Ok + c.counts.Normalised == c.sweep.size() &&
                                                matcher.Rows().size() == c.sweep.size());
        ExpectCountsAddUp(matcher);
    }
}

TEST(VerifyMatcher, ACorruptedArrivalNamesTheMessageItStandsForAndTheOffsetsThatDiffer) {
    const std::vector<TSent> sysex = SysExSweep(4);
    const struct {
        const char* name;
        TArrival arrival;
        int64_t index;
        std::vector<size_t> offsets;
        bool cut;
    } cases[] = {
        {"a data byte changed", {{0xF0, 0x43, 0x10, 0x00, 0x4D, 0x00, 0xF7}, 1}, 0, {4}, false},
        {"two bytes changed", {{0xF0, 0x43, 0x11, 0x00, 0x4C, 0x01, 0xF7}, 1}, 0, {2, 5}, false},
        // Cut: of those handed over by then, the one it starts like; the offsets from where it
        // ends.
        {"cut short", {{0xF0, 0x43, 0x10, 0x02, 0x4C}, 21, true}, 2, {5, 6}, true},
        {"cut and changed", {{0xF0, 0x43, 0x11}, 1, true}, 0, {2, 3, 4, 5, 6}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TVerifyMatcher matcher({});
        ExpectAll(matcher, sysex);
        matcher.Arrive(c.arrival.Bytes, c.arrival.Cut, At(c.arrival.Ms));
        // Judged once the messages it may be have had their time.
        EXPECT_EQ(matcher.Counts().Corrupted, 0u);
        EXPECT_FALSE(matcher.Settled());
        matcher.Poll(At(1000));
        EXPECT_TRUE(matcher.Settled());
        EXPECT_EQ(matcher.Counts(), Counts(4, {.Corrupted = 1, .Missing = 3}));
        const TVerifyRow& row = matcher.Rows()[size_t(c.index)];
        EXPECT_EQ(row.Verdict, TVerdict::Corrupted);
        EXPECT_EQ(row.Received, c.arrival.Bytes);
        EXPECT_EQ(row.DifferingOffsets, c.offsets);
        EXPECT_EQ(row.Cut, c.cut);
        ASSERT_TRUE(row.Latency());
        EXPECT_EQ(*row.Latency(), 1ms);
    }
}

// A fault's verdict falls on the message it happened to, and on no other: each case names the
// messages (of 128 Note Ons, 10 ms apart) that are not ok, and the rows beside the messages.
TEST(VerifyMatcher, EachFaultIsPinnedOnItsOwnMessage) {
    const std::vector<TSent> notes = NoteOnSweep(128);
    const struct {
        const char* name;
        TFault fault;
        std::map<int64_t, TVerdict> verdicts; // of messages; the rest are ok
        std::vector<TVerdict> others;         // the rows of arrivals that took no message
    } cases[] = {
        {"a drop and a change two messages apart",
         Both(FlipBit(12, 2, 0x40), Drop(10)),
         {{10, TVerdict::Missing}, {12, TVerdict::Corrupted}},
         {}},
        {"changed into the next one's bytes", FlipBit(4, 2, 0x01), {{4, TVerdict::Corrupted}}, {}},
        {"changed into the one before's bytes",
         FlipBit(5, 2, 0x01),
         {{5, TVerdict::Corrupted}},
         {}},
        // Its stamp comes before the next one is due: it cannot be that one.
        {"changed into the next one's bytes and early",
         Both(FlipBit(0, 2, 0x01), Delay(0, 8)),
         {{0, TVerdict::Corrupted}},
         {}},
        {"two swapped", Swap(20), {{20, TVerdict::OutOfOrder}}, {}},
        {"one delayed past its timeout", Delay(30, 300), {{30, TVerdict::Late}}, {}},
        {"one duplicated", Duplicate(40), {}, {TVerdict::Duplicate}},
        {"a stray note-on", Insert({0x90, 0x5D, 0x7D}, 101.5), {}, {TVerdict::Extra}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TVerifyMatcher matcher({});
        ExpectAll(matcher, notes);
        std::vector<TArrival> arrivals = Faithful(notes);
        c.fault(arrivals);
        Feed(matcher, arrivals);
        std::vector<TVerdict> others;
        for (const TVerifyRow& row : matcher.Rows()) {
            if (row.Verdict == TVerdict::Duplicate || row.Verdict == TVerdict::Extra) {
                others.push_back(row.Verdict);
                continue;
            }
            const auto want = c.verdicts.find(row.Index);
            EXPECT_EQ(row.Verdict, want == c.verdicts.end() ? TVerdict::Ok : want->second)
                << "message " << row.Index;
            if (const auto latency = row.Latency()) {
                EXPECT_GE(latency->count(), 0) << row.Index;
            }
        }
        EXPECT_EQ(others, c.others);
        ExpectCountsAddUp(matcher);
    }
}

TEST(VerifyMatcher, AMissingMessageThatArrivesAfterwardsIsLateAndNothingIsCountedTwice) {
    TVerifyMatcher matcher({});
    const std::vector<TSent> sent = ControllerSweep(3);
    ExpectAll(matcher, sent);
    const auto timeout = MessageTimeout(matcher.Options(), 3);
    ASSERT_EQ(matcher.NextTimeout(), At(0) + timeout);
    // At its timeout it is still pending: missing only once past it.
    matcher.Poll(At(0) + timeout);
    EXPECT_EQ(matcher.Counts().Missing, 0u);
    matcher.Poll(At(0) + timeout + 1ms);
    EXPECT_EQ(matcher.Counts().Missing, 1u);
    EXPECT_EQ(matcher.Rows()[0].Verdict, TVerdict::Missing);
    EXPECT_EQ(matcher.NextTimeout(), At(10) + timeout);
    EXPECT_FALSE(matcher.Settled());

    matcher.Arrive(sent[0].Bytes, false, At(0) + timeout + 2ms);
    EXPECT_EQ(matcher.Rows()[0].Verdict, TVerdict::Late);
    EXPECT_EQ(matcher.Counts().Missing, 0u);
    EXPECT_EQ(matcher.Counts().Late, 1u);
    // A late one does not move the order's mark: the next two are in order.
    matcher.Arrive(sent[1].Bytes, false, At(11));
    matcher.Arrive(sent[2].Bytes, false, At(21));
    EXPECT_EQ(matcher.Counts().Ok, 2u);
    EXPECT_TRUE(matcher.Settled());
    EXPECT_FALSE(matcher.NextTimeout());
    // It arrived once: again is a duplicate of it.
    matcher.Arrive(sent[0].Bytes, false, At(30));
    EXPECT_EQ(matcher.Rows().back().Verdict, TVerdict::Duplicate);
    EXPECT_EQ(matcher.Rows().back().Index, 0);
    ASSERT_TRUE(matcher.Rows().back().Expected);
    EXPECT_EQ(matcher.Rows().back().Expected->Bytes, sent[0].Bytes);
    ExpectCountsAddUp(matcher);
}

TEST(VerifyMatcher, ASysExCutShortAfterItsTimeoutIsCorruptedNotMissing) {
    TVerifyMatcher matcher({});
    const std::vector<TSent> sent = SysExSweep(1);
    ExpectAll(matcher, sent);
    matcher.Poll(At(1000));
    ASSERT_EQ(matcher.Counts().Missing, 1u);
    matcher.Arrive({0xF0, 0x43, 0x10}, true, At(1001));
    EXPECT_EQ(matcher.Counts(), Counts(1, {.Corrupted = 1}));
    EXPECT_TRUE(matcher.Rows()[0].Cut);
}

TEST(VerifyMatcher, TheTimeoutIsTheLargerOf200MsAndThreeIntervalsPlusTheWireTime) {
    const struct {
        std::chrono::milliseconds interval;
        std::optional<std::chrono::milliseconds> timeout;
        size_t bytes;
        TVerifyClock::duration expected;
    } cases[] = {
        {10ms, {}, 3, 200ms + 960us},  {66ms, {}, 3, 200ms + 960us},
        {100ms, {}, 2, 300ms + 640us}, {1000ms, {}, 7, 3000ms + 2240us},
        {10ms, 50ms, 3, 50ms + 960us}, // a timeout given is the base as it is
    };
    for (const auto& c : cases) {
        TVerifyOptions o;
        o.Interval = c.interval;
        o.Timeout = c.timeout;
        EXPECT_EQ(MessageTimeout(o, c.bytes), c.expected) << c.interval.count();
    }
}

TEST(VerifyMatcher, LatencyFiguresAreOverTheMatchedMessagesWithTheNearestRankP99) {
    const auto range = [](int from, int to) {
        std::vector<double> v;
        for (int i = from; i <= to; ++i)
            v.push_back(i);
        return v;
    };
    const struct {
        std::vector<double> latencies;
        double min, median, p99, max;
    } cases[] = {
        {{5}, 5, 5, 5, 5},
        {{3, 1, 2}, 1, 2, 3, 3},
        {{4, 1, 3, 2}, 1, 2.5, 4, 4},
        {range(1, 100), 1, 50.5, 99, 100},
        {range(1, 101), 1, 51, 100, 101}, // rank ceil(99.99) = 100
        {range(1, 1000), 1, 500.5, 990, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.latencies.size());
        // A second apart, so that no latency here reorders them.
        TVerifyOptions o;
        o.Interval = 2000ms;
        TVerifyMatcher matcher(o);
        std::vector<TSent> all;
        for (size_t k = 0; k < c.latencies.size(); ++k)
            all.push_back(
                {{0xB0, uint8_t(k / 128), uint8_t(k % 128)}, 0, int(k / 128), int(k % 128)});
        ExpectAll(matcher, all, 2000);
        std::vector<TArrival> arrivals;
        for (size_t k = 0; k < all.size(); ++k)
            arrivals.push_back({all[k].Bytes, double(k) * 2000 + c.latencies[k]});
        // Neither a duplicate, an extra nor a missing message has a latency.
        arrivals.push_back({all[0].Bytes, 1e6});
        arrivals.push_back({{0xC0, 0x01}, 1e6});
        TExpected lost;
        lost.Bytes = {0xE0, 0x00, 0x40};
        lost.Due = At(0);
        matcher.Expect(lost);
        Feed(matcher, arrivals);
        const TLatencySummary s = matcher.Latency();
        EXPECT_EQ(s.Count, c.latencies.size());
        EXPECT_NEAR(s.MinMs, c.min, 1e-6);
        EXPECT_NEAR(s.MedianMs, c.median, 1e-6);
        EXPECT_NEAR(s.P99Ms, c.p99, 1e-6);
        EXPECT_NEAR(s.MaxMs, c.max, 1e-6);
    }
    const TLatencySummary none = TVerifyMatcher({}).Latency();
    EXPECT_EQ(none.Count, 0u);
    EXPECT_EQ(none.MaxMs, 0);
}

TEST(VerifyMatcher, ProblemsAreTheFirstRowsThatAreNeitherOkNorNormalisedNorPending) {
    TVerifyMatcher matcher({});
    const std::vector<TSent> sent = ControllerSweep(6);
    ExpectAll(matcher, sent);
    matcher.Arrive(sent[0].Bytes, false, At(1));
    matcher.Arrive(sent[2].Bytes, false, At(21)); // 1 missing later
    matcher.Arrive({0xC0, 0x01}, false, At(22));  // extra
    matcher.Arrive(sent[2].Bytes, false, At(23)); // duplicate
    matcher.Poll(At(212));                        // 1 missing, the rest pending
    const auto problems = matcher.Problems(20);
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_EQ(problems[0].Index, 1);
    EXPECT_EQ(problems[0].Verdict, TVerdict::Missing);
    EXPECT_EQ(problems[1].Verdict, TVerdict::Extra);
    EXPECT_EQ(problems[1].Index, -1);
    EXPECT_FALSE(problems[1].Expected);
    EXPECT_EQ(problems[2].Verdict, TVerdict::Duplicate);
    EXPECT_EQ(problems[2].Index, 2);
    ASSERT_EQ(matcher.Problems(2).size(), 2u);
    EXPECT_EQ(matcher.Problems(2)[1].Verdict, TVerdict::Extra);
    EXPECT_EQ(matcher.Counts().Pending, 3u);
    EXPECT_FALSE(matcher.Counts().Clean());
    ExpectCountsAddUp(matcher);
}

// The problems are kept as verdicts change, not found again by a walk over the rows: a
// message found missing that then arrives is a problem still when late, and none when its
// stamp was in time (it was on its way as the poll ran).
TEST(VerifyMatcher, ProblemsFollowEachVerdictAsItChanges) {
    TVerifyMatcher matcher({});
    const std::vector<TSent> sent = ControllerSweep(5);
    ExpectAll(matcher, sent);
    EXPECT_EQ(matcher.LastTimeout(), At(40) + MessageTimeout(matcher.Options(), 3));
    matcher.Arrive(sent[0].Bytes, false, At(1));
    matcher.Arrive({0xC0, 0x05}, false, At(2)); // extra
    matcher.Poll(At(260));                      // 1 to 4 missing
    EXPECT_EQ(matcher.ProblemCount(), 5u);
    EXPECT_FALSE(matcher.LastTimeout());
    matcher.Arrive(sent[1].Bytes, false, At(11), At(11)); // in time after all: ok
    matcher.Arrive(sent[2].Bytes, false, At(300));        // late
    matcher.Arrive(sent[2].Bytes, false, At(301));        // duplicate
    std::vector<TVerifyRow> walked;
    for (const TVerifyRow& row : matcher.Rows())
        if (row.Problem()) walked.push_back(row);
    EXPECT_EQ(matcher.Problems(100), walked);
    EXPECT_EQ(matcher.ProblemCount(), walked.size());
    std::vector<TVerdict> verdicts;
    for (const TVerifyRow& row : walked)
        verdicts.push_back(row.Verdict);
    EXPECT_EQ(verdicts, (std::vector<TVerdict>{TVerdict::Late, TVerdict::Missing, TVerdict::Missing,
                                               TVerdict::Extra, TVerdict::Duplicate}));
    EXPECT_EQ(matcher.Rows()[1].Verdict, TVerdict::Ok);
    // The late one has a latency and the in-time one too: three matched.
    EXPECT_EQ(matcher.Latency().Count, 3u);
    EXPECT_EQ(matcher.Unexplained(), walked.size());
    ExpectCountsAddUp(matcher);
}

TEST(VerifyMatcher, KeepsItsAccountWhenMoved) {
    TVerifyMatcher matcher({});
    ExpectAll(matcher, ControllerSweep(2));
    matcher.Arrive({0xB0, 0x07, 0x00}, false, At(1));
    TVerifyMatcher moved = std::move(matcher);
    moved.Arrive({0xB0, 0x07, 0x01}, false, At(11));
    EXPECT_EQ(moved.Counts(), Counts(2, {.Ok = 2}));
    EXPECT_TRUE(moved.Counts().Clean());
}

TEST(VerifyMatcher, VerdictKeysAreTheReportsOwn) {
    const std::pair<TVerdict, const char*> keys[] = {
        {TVerdict::Pending, "pending"},         {TVerdict::Ok, "ok"},
        {TVerdict::Normalised, "normalised"},   {TVerdict::Late, "late"},
        {TVerdict::OutOfOrder, "out_of_order"}, {TVerdict::Duplicate, "duplicate"},
        {TVerdict::Corrupted, "corrupted"},     {TVerdict::Extra, "extra"},
        {TVerdict::Missing, "missing"},
    };
    for (const auto& [verdict, key] : keys)
        EXPECT_STREQ(VerdictKey(verdict), key);
}

TEST(VerifyMatcher, ALateArrivalDoesNotMakeAnEarlierMessageOutOfOrder) {
    // A long SysEx first, its wire time giving it the later timeout, then a short message.
    TVerifyMatcher matcher({});
    std::vector<uint8_t> longSysEx(1000, 0x01);
    longSysEx.front() = 0xF0;
    longSysEx.back() = 0xF7;
    ExpectAll(matcher, {{longSysEx}, {{0xB0, 0x07, 0x00}}}, 0);
    ASSERT_LT(At(0) + MessageTimeout(matcher.Options(), 3), At(300));
    ASSERT_GT(At(0) + MessageTimeout(matcher.Options(), 1000), At(400));
    matcher.Arrive({0xB0, 0x07, 0x00}, false, At(300)); // the later one, late
    matcher.Arrive(longSysEx, false, At(400));          // the earlier one, within its timeout
    EXPECT_EQ(matcher.Rows()[1].Verdict, TVerdict::Late);
    EXPECT_EQ(matcher.Rows()[0].Verdict, TVerdict::Ok);
    // Taken in order, the later one marks the earlier one out of order.
    TVerifyMatcher inTime({});
    ExpectAll(inTime, {{longSysEx}, {{0xB0, 0x07, 0x00}}}, 0);
    inTime.Arrive({0xB0, 0x07, 0x00}, false, At(100));
    inTime.Arrive(longSysEx, false, At(400));
    EXPECT_EQ(inTime.Rows()[0].Verdict, TVerdict::OutOfOrder);
}

TEST(VerifyMatcher, OnlyANoteOnOfVelocity0AndANoteOffOfVelocity64OnTheSameKeyStandForEachOther) {
    const struct {
        std::vector<uint8_t> sent, arrived;
        TVerdict verdict; // of the arrival's row
    } cases[] = {
        {{0x90, 0x3C, 0x00}, {0x80, 0x3C, 0x40}, TVerdict::Normalised},
        {{0x80, 0x3C, 0x40}, {0x90, 0x3C, 0x00}, TVerdict::Normalised},
        {{0x9F, 0x7F, 0x00}, {0x8F, 0x7F, 0x40}, TVerdict::Normalised},
        {{0x90, 0x3C, 0x00}, {0x81, 0x3C, 0x40}, TVerdict::Extra}, // another channel
        {{0x90, 0x3C, 0x00}, {0x80, 0x3D, 0x40}, TVerdict::Extra}, // another key
        {{0x90, 0x3C, 0x00}, {0x80, 0x3C, 0x41}, TVerdict::Extra}, // another velocity
        {{0x80, 0x3C, 0x41}, {0x90, 0x3C, 0x00}, TVerdict::Extra},
        {{0x90, 0x3C, 0x01}, {0x80, 0x3C, 0x40}, TVerdict::Extra},
    };
    for (const auto& c : cases) {
        TVerifyOptions options;
        options.NoteOffEquivalent = true;
        TVerifyMatcher matcher(options);
        ExpectAll(matcher, {{c.sent}});
        matcher.Arrive(c.arrived, false, At(1));
        EXPECT_EQ(matcher.Rows().back().Verdict, c.verdict)
            << int(c.arrived[0]) << " " << int(c.arrived[2]);
        ExpectCountsAddUp(matcher);
    }
}

// A row keeps its message in a compact record; what does not fit it (a hand-over seconds
// away from its due time, a value past 16 bits) is kept beside, so every row is told back
// exactly as it was given.
TEST(VerifyMatcher, EachExpectedMessageIsToldBackExactlyAsItWasGiven) {
    const auto expected = [](int32_t channel, int32_t data1, int32_t data2,
                             std::vector<uint8_t> bytes, double deadlineMs, double handedOverMs) {
        TExpected e;
        e.Channel = channel;
        e.Data1 = data1;
        e.Data2 = data2;
        e.Bytes = std::move(bytes);
        e.Due = At(1000);
        e.Deadline = At(deadlineMs) + 1ns;
        e.HandedOver = At(handedOverMs) + 7ns;
        return e;
    };
    std::vector<uint8_t> sysEx(300, 0x11);
    sysEx.front() = 0xF0;
    sysEx.back() = 0xF7;
    const struct {
        const char* name;
        TExpected message;
    } cases[] = {
        {"a controller", expected(15, 127, 127, {0xBF, 0x7F, 0x7F}, 995, 996)},
        {"a file's message", expected(kNoCombination, 0, 0, {0xF0, 0x01, 0xF7}, 990, 990)},
        {"eight bytes, the most a row holds",
         expected(0, 1, 2, {0xF0, 1, 2, 3, 4, 5, 6, 0xF7}, 1, 2)},
        {"a long SysEx", expected(3, 16383, 16383, sysEx, 999, 999.5)},
        {"a hand-over long after its due time", expected(0, 0, 0, {0x90, 0x3C, 0x40}, 995, 9000)},
        {"a deadline long before it", expected(0, 0, 0, {0x90, 0x3C, 0x40}, -5000, 999)},
        {"a value past 16 bits", expected(0, 70000, -40000, {0x90, 0x3C, 0x40}, 999, 999)},
        {"a channel past 8 bits", expected(300, 0, 0, {0x90, 0x3C, 0x40}, 999, 999)},
    };
    TVerifyMatcher matcher({});
    for (const auto& c : cases)
        matcher.Expect(c.message);
    ASSERT_EQ(matcher.Rows().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const TVerifyRow row = matcher.Rows()[i];
        ASSERT_TRUE(row.Expected);
        EXPECT_EQ(*row.Expected, cases[i].message);
        EXPECT_EQ(row.Verdict, TVerdict::Pending);
        EXPECT_TRUE(row.Received.empty());
    }
}
