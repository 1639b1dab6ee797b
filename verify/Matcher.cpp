#include "verify/Matcher.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace {
// How many of the oldest pending messages an arrival with other bytes is compared against.
constexpr size_t kCorruptionWindow = 16;

// The bytes' hash, the key of the maps by bytes: a SysEx is not copied into a key. Each
// lookup compares the bytes of what it finds, so two messages whose hashes collide are never
// taken for each other.
size_t Key(const std::vector<uint8_t>& bytes) {
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool IsRealTime(const std::vector<uint8_t>& bytes) {
    return bytes.size() == 1 && bytes[0] >= 0xF8;
}

bool IsSysEx(const std::vector<uint8_t>& bytes) {
    return !bytes.empty() && bytes[0] == 0xF0;
}

// 9n kk 00 for 8n kk 40 and back; nothing for any other message.
std::optional<std::vector<uint8_t>> NoteOffEquivalent(const std::vector<uint8_t>& bytes) {
    if (bytes.size() != 3) return std::nullopt;
    const uint8_t kind = bytes[0] & 0xF0, channel = bytes[0] & 0x0F;
    if (kind == 0x90 && bytes[2] == 0x00)
        return std::vector<uint8_t>{uint8_t(0x80 | channel), bytes[1], 0x40};
    if (kind == 0x80 && bytes[2] == 0x40)
        return std::vector<uint8_t>{uint8_t(0x90 | channel), bytes[1], 0x00};
    return std::nullopt;
}

// Where received differs from expected: each offset of a differing byte, and every offset one
// of them has and the other has not.
std::vector<size_t> DifferingOffsets(const std::vector<uint8_t>& expected,
                                     const std::vector<uint8_t>& received) {
    std::vector<size_t> offsets;
    const size_t common = std::min(expected.size(), received.size());
    for (size_t i = 0; i < common; ++i)
        if (expected[i] != received[i]) offsets.push_back(i);
    for (size_t i = common; i < std::max(expected.size(), received.size()); ++i)
        offsets.push_back(i);
    return offsets;
}

bool StartsLike(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& cut) {
    return cut.size() <= expected.size() && std::equal(cut.begin(), cut.end(), expected.begin());
}

bool Matched(TVerdict verdict) {
    switch (verdict) {
    case TVerdict::Ok:
    case TVerdict::Normalised:
    case TVerdict::Late:
    case TVerdict::OutOfOrder:
    case TVerdict::Corrupted:
        return true;
    default:
        return false;
    }
}

uint64_t& CountOf(TVerifyCounts& counts, TVerdict verdict) {
    switch (verdict) {
    case TVerdict::Pending:
        return counts.Pending;
    case TVerdict::Ok:
        return counts.Ok;
    case TVerdict::Normalised:
        return counts.Normalised;
    case TVerdict::Late:
        return counts.Late;
    case TVerdict::OutOfOrder:
        return counts.OutOfOrder;
    case TVerdict::Duplicate:
        return counts.Duplicate;
    case TVerdict::Corrupted:
        return counts.Corrupted;
    case TVerdict::Extra:
        return counts.Extra;
    case TVerdict::Missing:
        break;
    }
    return counts.Missing;
}

int64_t Nanoseconds(TVerifyClock::duration d) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}
} // namespace

const char* VerdictKey(TVerdict verdict) {
    switch (verdict) {
    case TVerdict::Pending:
        return "pending";
    case TVerdict::Ok:
        return "ok";
    case TVerdict::Normalised:
        return "normalised";
    case TVerdict::Late:
        return "late";
    case TVerdict::OutOfOrder:
        return "out_of_order";
    case TVerdict::Duplicate:
        return "duplicate";
    case TVerdict::Corrupted:
        return "corrupted";
    case TVerdict::Extra:
        return "extra";
    case TVerdict::Missing:
        return "missing";
    }
    return "pending";
}

TVerifyClock::duration MessageTimeout(const TVerifyOptions& options, size_t byteCount) {
    const std::chrono::milliseconds base =
        options.Timeout ? *options.Timeout
                        : std::max(std::chrono::milliseconds(200), 3 * options.Interval);
    // 0.32 ms a byte: 10 bits at 31250 baud.
    return base + std::chrono::microseconds(320) * byteCount;
}

std::optional<TVerifyClock::duration> TVerifyRow::Latency() const {
    if (!Matched(Verdict) || !Expected || !ReceivedAt) return std::nullopt;
    return *ReceivedAt - Expected->Due;
}

std::optional<TVerifyClock::duration> TVerifyRow::WallLatency() const {
    if (!Matched(Verdict) || !Expected || !ReceivedWall) return std::nullopt;
    return *ReceivedWall - Expected->Due;
}

bool TVerifyRow::Problem() const {
    return Verdict != TVerdict::Ok && Verdict != TVerdict::Normalised &&
           Verdict != TVerdict::Pending;
}

bool TVerifyCounts::Clean() const {
    return Late == 0 && OutOfOrder == 0 && Duplicate == 0 && Corrupted == 0 && Extra == 0 &&
           Missing == 0 && Pending == 0;
}

struct TVerifyMatcher::TState {
    TVerifyOptions Options;
    std::vector<TVerifyRow> Rows;
    // By expected index: its row, and when it times out.
    std::vector<size_t> RowOf;
    std::vector<TVerifyTime> TimeoutAt;
    // The bytes' hash to the expected messages with them that nothing has taken yet
    // (pending or missing), by index.
    std::unordered_map<size_t, std::set<size_t>> Untaken;
    // The bytes' hash to the last expected message that an arrival with them took in one
    // piece.
    std::unordered_map<size_t, size_t> Taken;
    std::set<size_t> Pending; // oldest first
    std::set<std::pair<TVerifyTime, size_t>> Timeouts;
    std::set<size_t> MissingSysEx; // for a cut SysEx that comes after its timeout
    // The highest index taken in order (ok, normalised, out of order): a lower one after it
    // is out of order.
    std::optional<size_t> Mark;
    TVerifyCounts Counts;
    std::vector<THostEvent> HostEvents;
    // The matched messages' latencies, by the driver's stamp and by the steady clock.
    TRunningLatency Latencies, WallLatencies;
    // The rows that are problems, by their place among the rows.
    std::set<size_t> ProblemRows;

    TVerifyRow& RowOfIndex(size_t index) { return Rows[RowOf[index]]; }

    const std::vector<uint8_t>& ExpectedBytes(size_t index) {
        return RowOfIndex(index).Expected->Bytes;
    }

    // The message with these bytes that nothing has taken yet and that an arrival now would
    // take in order: the oldest after the mark, else the oldest. A sweep may send the same
    // bytes more than once; when one copy is lost, the next copy then takes its own place
    // instead of the lost one's, and only the lost one ends up missing.
    std::optional<size_t> UntakenInOrder(const std::vector<uint8_t>& bytes) {
        const auto it = Untaken.find(Key(bytes));
        if (it == Untaken.end() || it->second.empty()) return std::nullopt;
        const std::set<size_t>& indexes = it->second;
        const auto same = [&](size_t index) { return ExpectedBytes(index) == bytes; };
        if (Mark)
            for (auto after = indexes.upper_bound(*Mark); after != indexes.end(); ++after)
                if (same(*after)) return *after;
        for (size_t index : indexes)
            if (same(index)) return index;
        return std::nullopt;
    }

    // The message an arrival with these bytes took last, if any.
    std::optional<size_t> TakenWith(const std::vector<uint8_t>& bytes) {
        const auto it = Taken.find(Key(bytes));
        if (it == Taken.end()) return std::nullopt;
        const TVerifyRow& row = RowOfIndex(it->second);
        if (row.Expected->Bytes != bytes && row.Received != bytes) return std::nullopt;
        return it->second;
    }

    // The verdict of the row at its place among the rows.
    void SetVerdict(size_t place, TVerdict verdict) {
        TVerifyRow& row = Rows[place];
        --CountOf(Counts, row.Verdict);
        ++CountOf(Counts, verdict);
        row.Verdict = verdict;
        // A missing message that arrives with a stamp before its timeout (taken in after
        // the poll that found it missing) is in time after all.
        if (row.Problem())
            ProblemRows.insert(place);
        else
            ProblemRows.erase(place);
    }

    // Takes the expected message at index for an arrival: Ok stands for the verdict of an
    // unchanged arrival (or Normalised for its equivalent), which its time and order refine.
    void Take(size_t index, const std::vector<uint8_t>& bytes, bool cut, TVerifyTime at,
              TVerifyTime received, TVerdict verdict) {
        TVerifyRow& row = RowOfIndex(index);
        if (row.Verdict == TVerdict::Pending) {
            Pending.erase(index);
            Timeouts.erase({TimeoutAt[index], index});
        } else {
            MissingSysEx.erase(index);
        }
        if (const auto it = Untaken.find(Key(row.Expected->Bytes)); it != Untaken.end()) {
            it->second.erase(index);
            if (it->second.empty()) Untaken.erase(it);
        }
        row.Received = bytes;
        row.ReceivedAt = at;
        row.ReceivedWall = received;
        row.Cut = cut;
        if (verdict == TVerdict::Corrupted) {
            row.DifferingOffsets = DifferingOffsets(row.Expected->Bytes, bytes);
        } else {
            if (received > TimeoutAt[index]) {
                verdict = TVerdict::Late;
            } else {
                if (Mark && index < *Mark) verdict = TVerdict::OutOfOrder;
                Mark = std::max(Mark.value_or(index), index);
            }
            Taken[Key(row.Expected->Bytes)] = index;
            Taken[Key(bytes)] = index;
        }
        SetVerdict(RowOf[index], verdict);
        Latencies.Add(Nanoseconds(at - row.Expected->Due));
        WallLatencies.Add(Nanoseconds(received - row.Expected->Due));
    }

    void AddRow(int64_t index, const std::vector<uint8_t>& bytes, TVerifyTime at,
                TVerifyTime received, TVerdict verdict) {
        TVerifyRow row;
        row.Index = index;
        if (index >= 0) row.Expected = RowOfIndex(size_t(index)).Expected;
        row.Received = bytes;
        row.ReceivedAt = at;
        row.ReceivedWall = received;
        row.Verdict = verdict;
        Rows.push_back(std::move(row));
        ++CountOf(Counts, verdict);
        if (Rows.back().Problem()) ProblemRows.insert(Rows.size() - 1);
    }

    // A SysEx that ended without its F7: the pending SysEx it starts like, among the oldest,
    // else the oldest pending SysEx, else one that timed out that it starts like.
    std::optional<size_t> CutCandidate(const std::vector<uint8_t>& bytes) {
        size_t seen = 0;
        for (auto it = Pending.begin(); it != Pending.end() && seen < kCorruptionWindow;
             ++it, ++seen) {
            const std::vector<uint8_t>& expected = RowOfIndex(*it).Expected->Bytes;
            if (IsSysEx(expected) && StartsLike(expected, bytes)) return *it;
        }
        for (size_t index : Pending)
            if (IsSysEx(RowOfIndex(index).Expected->Bytes)) return index;
        for (size_t index : MissingSysEx)
            if (StartsLike(RowOfIndex(index).Expected->Bytes, bytes)) return index;
        return std::nullopt;
    }

    // The oldest of the oldest pending messages with the length and status of bytes.
    std::optional<size_t> CorruptionCandidate(const std::vector<uint8_t>& bytes) {
        size_t seen = 0;
        for (auto it = Pending.begin(); it != Pending.end() && seen < kCorruptionWindow;
             ++it, ++seen) {
            const std::vector<uint8_t>& expected = RowOfIndex(*it).Expected->Bytes;
            if (expected.size() == bytes.size() && expected[0] == bytes[0]) return *it;
        }
        return std::nullopt;
    }
};

TVerifyMatcher::TVerifyMatcher(TVerifyOptions options)
    : FState(new TState, [](TState* state) { delete state; }) {
    FState->Options = std::move(options);
}

const TVerifyOptions& TVerifyMatcher::Options() const {
    return FState->Options;
}

size_t TVerifyMatcher::Expect(TExpected expected) {
    TState& s = *FState;
    const size_t index = s.RowOf.size();
    const TVerifyTime timeoutAt = expected.Due + MessageTimeout(s.Options, expected.Bytes.size());
    s.Untaken[Key(expected.Bytes)].insert(index);
    TVerifyRow row;
    row.Index = int64_t(index);
    row.Expected = std::move(expected);
    s.RowOf.push_back(s.Rows.size());
    s.Rows.push_back(std::move(row));
    s.TimeoutAt.push_back(timeoutAt);
    s.Pending.insert(index);
    s.Timeouts.insert({timeoutAt, index});
    ++s.Counts.Sent;
    ++s.Counts.Pending;
    return index;
}

void TVerifyMatcher::Arrive(const std::vector<uint8_t>& bytes, bool cut, TVerifyTime at,
                            TVerifyTime received) {
    TState& s = *FState;
    if (bytes.empty()) return;
    if (IsRealTime(bytes) && !s.Options.KeepRealTime) return;
    if (cut) {
        if (const auto index = s.CutCandidate(bytes))
            s.Take(*index, bytes, true, at, received, TVerdict::Corrupted);
        else {
            s.AddRow(-1, bytes, at, received, TVerdict::Extra);
            s.Rows.back().Cut = true;
        }
        return;
    }
    if (const auto index = s.UntakenInOrder(bytes)) {
        s.Take(*index, bytes, false, at, received, TVerdict::Ok);
        return;
    }
    if (s.Options.NoteOffEquivalent) {
        if (const auto equivalent = NoteOffEquivalent(bytes)) {
            if (const auto index = s.UntakenInOrder(*equivalent)) {
                s.Take(*index, bytes, false, at, received, TVerdict::Normalised);
                return;
            }
        }
    }
    if (const auto taken = s.TakenWith(bytes)) {
        s.AddRow(int64_t(*taken), bytes, at, received, TVerdict::Duplicate);
        return;
    }
    if (const auto index = s.CorruptionCandidate(bytes)) {
        s.Take(*index, bytes, false, at, received, TVerdict::Corrupted);
        return;
    }
    s.AddRow(-1, bytes, at, received, TVerdict::Extra);
}

void TVerifyMatcher::Poll(TVerifyTime now) {
    TState& s = *FState;
    while (!s.Timeouts.empty() && now > s.Timeouts.begin()->first) {
        const size_t index = s.Timeouts.begin()->second;
        s.Timeouts.erase(s.Timeouts.begin());
        s.Pending.erase(index);
        s.SetVerdict(s.RowOf[index], TVerdict::Missing);
        if (IsSysEx(s.ExpectedBytes(index))) s.MissingSysEx.insert(index);
    }
}

std::optional<TVerifyTime> TVerifyMatcher::NextTimeout() const {
    if (FState->Timeouts.empty()) return std::nullopt;
    return FState->Timeouts.begin()->first;
}

bool TVerifyMatcher::Settled() const {
    return FState->Counts.Pending == 0;
}

const TVerifyCounts& TVerifyMatcher::Counts() const {
    return FState->Counts;
}

TLatencySummary TVerifyMatcher::Latency() const {
    return FState->Latencies.Summary();
}

TLatencySummary TVerifyMatcher::WallLatency() const {
    return FState->WallLatencies.Summary();
}

void TVerifyMatcher::SetHostEvents(std::vector<THostEvent> events) {
    FState->HostEvents = std::move(events);
}

const std::vector<THostEvent>& TVerifyMatcher::HostEvents() const {
    return FState->HostEvents;
}

THostSummary TVerifyMatcher::Host() const {
    return SummariseHostEvents(FState->HostEvents);
}

std::optional<THostEventKind> TVerifyMatcher::HostOf(const TVerifyRow& row) const {
    const TState& s = *FState;
    if (s.HostEvents.empty()) return std::nullopt;
    if (row.Expected)
        return HostEventIn(s.HostEvents, row.Expected->HandedOver,
                           row.Expected->Due +
                               MessageTimeout(s.Options, row.Expected->Bytes.size()));
    if (!row.ReceivedWall) return std::nullopt;
    return HostEventIn(s.HostEvents, *row.ReceivedWall - MessageTimeout(s.Options, 0),
                       *row.ReceivedWall);
}

uint64_t TVerifyMatcher::Unexplained() const {
    uint64_t count = 0;
    for (size_t place : FState->ProblemRows)
        if (!HostOf(FState->Rows[place])) ++count;
    return count;
}

TVerifyOutcome TVerifyMatcher::Outcome() const {
    if (FState->Counts.Clean()) return TVerifyOutcome::Clean;
    return Unexplained() > 0 ? TVerifyOutcome::Unexplained : TVerifyOutcome::Inconclusive;
}

const std::vector<TVerifyRow>& TVerifyMatcher::Rows() const {
    return FState->Rows;
}

std::vector<const TVerifyRow*> TVerifyMatcher::Problems(size_t max) const {
    std::vector<const TVerifyRow*> problems;
    for (size_t place : FState->ProblemRows) {
        if (problems.size() >= max) break;
        problems.push_back(&FState->Rows[place]);
    }
    return problems;
}

size_t TVerifyMatcher::ProblemCount() const {
    return FState->ProblemRows.size();
}

std::optional<TVerifyTime> TVerifyMatcher::LastTimeout() const {
    if (FState->Timeouts.empty()) return std::nullopt;
    return FState->Timeouts.rbegin()->first;
}
