#include "verify/Matcher.h"

#include "base/SteadyNs.h"
#include "verify/ByteStore.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace {
// How many of the untaken messages nearest an arrival with bytes of its own it is compared
// against, the latest it could be first.
constexpr size_t kResemblanceWindow = 32;

// How far before a message's due time the driver's stamp of its arrival may lie: the
// rounding of the two clocks (a frame's time in microseconds, the server's clock against the
// steady one). No message comes before it is due, so a stamp earlier than this is another
// message's, and a latency this close below zero is none.
constexpr std::chrono::microseconds kEarlyStamp{200};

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

// What the host's faults (a lost event, an xrun, a stall) can cause: a message lost, late,
// out of order or repeated. Never changed bytes, a cut SysEx or bytes that were never sent.
bool HostCanCause(TVerdict verdict) {
    return verdict != TVerdict::Corrupted && verdict != TVerdict::Extra;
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
    // An arrival is only ever a message due by its stamp, give or take the clocks' rounding.
    return std::max(TVerifyClock::duration::zero(), *ReceivedAt - Expected->Due);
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

namespace {
int64_t NsOf(TVerifyTime t) {
    return SteadyNs(t);
}

TVerifyTime TimeOfNs(int64_t ns) {
    return SteadyTimeOfNs(ns);
}

// Bytes up to this many are kept in a record itself; more (a SysEx) in the byte store.
constexpr size_t kInlineBytes = sizeof(uint64_t);

// The flags of a message's record.
enum : uint8_t {
    kReceived = 1,       // something arrived for it: its received fields hold
    kReceivedAsSent = 2, // what arrived is its own bytes (none kept twice)
    kCut = 4,            // a SysEx that arrived without its end
    kSpilled = 8,        // its combination or times did not fit: they are in the spilled map
    kPaired = 16,        // taken as corrupted by an arrival with other bytes, until its own comes
};

// The messages an arrival with other bytes is compared with are those of its kind: short
// messages of its length, and every SysEx (a cut one is shorter than its message).
uint64_t KindOf(size_t length, uint8_t first) {
    return first == 0xF0 ? 0 : uint64_t(length) + 1;
}

// One expected message in the account, in 64 bytes: what the report needs of it and what its
// matching needs once it is no longer pending. Its deadline and hand-over are kept as their
// distance before its due time; a message whose distances or combination do not fit is
// spilled (kept whole beside, which only a far-off hand-over does).
struct TMessageRecord {
    int64_t Due = 0; // nanoseconds on the verification's clock
    int64_t ReceivedAt = 0;
    int64_t ReceivedWall = 0;
    int32_t DeadlineBefore = 0; // Due - Deadline, in nanoseconds
    int32_t HandedOverBefore = 0;
    uint64_t Bytes = 0; // the bytes themselves, or where the store keeps them
    uint64_t ReceivedBytes = 0;
    uint32_t Length = 0;
    uint32_t ReceivedLength = 0;
    int16_t Data1 = 0;
    int16_t Data2 = 0;
    int8_t Channel = 0;
    TVerdict Verdict : 8 = TVerdict::Pending;
    uint8_t Flags = 0;
    uint8_t First = 0; // its first byte
};
static_assert(sizeof(TMessageRecord) <= 64, "a message's record stays within 64 bytes");

// An arrival that took no expected message: an extra one, or a duplicate of one.
struct TArrivalRecord {
    int64_t At = 0;
    int64_t Wall = 0;
    int64_t Index = -1; // a duplicate's message; -1 for an extra
    uint64_t After = 0; // how many messages had been expected when it came
    uint64_t Bytes = 0;
    uint32_t Length = 0;
    TVerdict Verdict = TVerdict::Extra;
    bool Cut = false;
};

// What a spilled message keeps beside its record.
struct TSpilled {
    TVerifyTime Deadline, HandedOver;
    int32_t Channel, Data1, Data2;
};

// An arrival that is no message handed over by then, held until the messages it may stand
// for have had their time.
struct THeld {
    std::vector<uint8_t> Bytes;
    bool Cut = false;
    TVerifyTime At, Wall;
    size_t Eligible = 0; // how many messages had been handed over when it came
};

template <typename T, typename Wide> bool Fits(Wide value) {
    return value >= Wide(std::numeric_limits<T>::min()) &&
           value <= Wide(std::numeric_limits<T>::max());
}
} // namespace

struct TVerifyMatcher::TState {
    TVerifyOptions Options;
    // By expected index, and the arrivals that took none in the order they came: in blocks,
    // so a long sweep's records are never copied to grow and never hold twice their room.
    std::deque<TMessageRecord> Messages;
    std::deque<TArrivalRecord> Arrivals;
    std::unordered_map<size_t, TSpilled> Spilled;
    TByteStore Store;
    mutable std::vector<uint8_t> Scratch;
    // The bytes' hash to the expected messages with them that have not arrived yet (pending
    // or missing, or taken as corrupted by another arrival), by index.
    std::unordered_map<size_t, std::set<size_t>> Untaken;
    // The missing messages nothing has taken: with those pending, the ones an arrival with
    // bytes of its own may stand for.
    std::set<size_t> MissingUntaken;
    // The arrivals with bytes of their own, by when the messages they may stand for have all
    // arrived or timed out.
    std::multimap<TVerifyTime, THeld> Held;
    // For each of the bytes an arrival took a message with in one piece (the message's own,
    // or their equivalent that arrived for it), the last message so taken: open addressing
    // over message indexes, each slot 4 bytes (the index, and 1 when the arrival's bytes are
    // meant), every hash found again from the messages' records.
    std::vector<uint32_t> Taken;
    size_t TakenUsed = 0;
    std::set<size_t> Pending; // oldest first
    std::set<std::pair<TVerifyTime, size_t>> Timeouts;
    // The highest index taken in order (ok, normalised, out of order): a lower one after it
    // is out of order.
    std::optional<size_t> Mark;
    TVerifyCounts Counts;
    std::vector<THostEvent> HostEvents;
    // The matched messages' latencies, by the driver's stamp and by the steady clock.
    TRunningLatency Latencies, WallLatencies;
    // The rows that are problems, by their place among the rows.
    std::set<size_t> ProblemRows;
    // The latest timeout of every message expected.
    TVerifyTime LastTimeoutOfAll{};

    // Bytes as a record keeps them: in its word when they fit, else where the store put them.
    uint64_t Keep(const std::vector<uint8_t>& bytes) {
        if (bytes.size() <= kInlineBytes) {
            uint64_t word = 0;
            if (!bytes.empty()) std::memcpy(&word, bytes.data(), bytes.size());
            return word;
        }
        return Store.Put(bytes.data(), bytes.size());
    }

    std::vector<uint8_t> Bytes(uint64_t word, size_t length) const {
        std::vector<uint8_t> bytes;
        if (length <= kInlineBytes) {
            bytes.resize(length);
            if (length) std::memcpy(bytes.data(), &word, length);
        } else {
            Store.Get(word, length, bytes);
        }
        return bytes;
    }

    bool Same(uint64_t word, size_t length, const std::vector<uint8_t>& bytes) const {
        if (length != bytes.size()) return false;
        if (length <= kInlineBytes)
            return length == 0 || std::memcmp(&word, bytes.data(), length) == 0;
        Store.Get(word, length, Scratch);
        return Scratch == bytes;
    }

    bool ExpectedIs(size_t index, const std::vector<uint8_t>& bytes) const {
        const TMessageRecord& r = Messages[index];
        return Same(r.Bytes, r.Length, bytes);
    }

    std::vector<uint8_t> ExpectedBytes(size_t index) const {
        const TMessageRecord& r = Messages[index];
        return Bytes(r.Bytes, r.Length);
    }

    TVerifyTime DueOf(size_t index) const { return TimeOfNs(Messages[index].Due); }

    TVerifyTime HandedOverOf(size_t index) const {
        const TMessageRecord& r = Messages[index];
        if (r.Flags & kSpilled) return Spilled.at(index).HandedOver;
        return TimeOfNs(r.Due - r.HandedOverBefore);
    }

    TVerifyTime TimeoutOf(size_t index) const {
        return DueOf(index) + MessageTimeout(Options, Messages[index].Length);
    }

    // The rows' places: the arrivals come between the messages expected before and after
    // them.
    size_t PlaceOfMessage(size_t index) const {
        const auto after =
            std::upper_bound(Arrivals.begin(), Arrivals.end(), uint64_t(index),
                             [](uint64_t i, const TArrivalRecord& a) { return i < a.After; });
        return index + size_t(after - Arrivals.begin());
    }

    size_t PlaceOfArrival(size_t a) const { return size_t(Arrivals[a].After) + a; }

    // What is at a place: {true, arrival} or {false, message index}.
    std::pair<bool, size_t> AtPlace(size_t place) const {
        // The arrivals' places grow with them: the first at or after `place`.
        size_t low = 0, high = Arrivals.size();
        while (low < high) {
            const size_t mid = (low + high) / 2;
            if (PlaceOfArrival(mid) < place)
                low = mid + 1;
            else
                high = mid;
        }
        if (low < Arrivals.size() && PlaceOfArrival(low) == place) return {true, low};
        return {false, place - low};
    }

    TExpected ExpectedOf(size_t index) const {
        const TMessageRecord& r = Messages[index];
        TExpected e;
        e.Bytes = Bytes(r.Bytes, r.Length);
        e.Due = TimeOfNs(r.Due);
        if (r.Flags & kSpilled) {
            const TSpilled& spilled = Spilled.at(index);
            e.Channel = spilled.Channel;
            e.Data1 = spilled.Data1;
            e.Data2 = spilled.Data2;
            e.Deadline = spilled.Deadline;
            e.HandedOver = spilled.HandedOver;
        } else {
            e.Channel = r.Channel;
            e.Data1 = r.Data1;
            e.Data2 = r.Data2;
            e.Deadline = TimeOfNs(r.Due - r.DeadlineBefore);
            e.HandedOver = TimeOfNs(r.Due - r.HandedOverBefore);
        }
        return e;
    }

    TVerifyRow RowAt(size_t place) const {
        const auto [arrival, n] = AtPlace(place);
        TVerifyRow row;
        if (arrival) {
            const TArrivalRecord& a = Arrivals[n];
            row.Index = a.Index;
            if (a.Index >= 0) row.Expected = ExpectedOf(size_t(a.Index));
            row.Received = Bytes(a.Bytes, a.Length);
            row.ReceivedAt = TimeOfNs(a.At);
            row.ReceivedWall = TimeOfNs(a.Wall);
            row.Cut = a.Cut;
            row.Verdict = a.Verdict;
            return row;
        }
        const TMessageRecord& r = Messages[n];
        row.Index = int64_t(n);
        row.Expected = ExpectedOf(n);
        if (r.Flags & kReceived) {
            row.Received = (r.Flags & kReceivedAsSent) ? row.Expected->Bytes
                                                       : Bytes(r.ReceivedBytes, r.ReceivedLength);
            row.ReceivedAt = TimeOfNs(r.ReceivedAt);
            row.ReceivedWall = TimeOfNs(r.ReceivedWall);
        }
        row.Cut = (r.Flags & kCut) != 0;
        row.Verdict = r.Verdict;
        if (r.Verdict == TVerdict::Corrupted)
            row.DifferingOffsets = DifferingOffsets(row.Expected->Bytes, row.Received);
        return row;
    }

    // The host event that overlaps a message's time: from its hand-over to its timeout.
    std::optional<THostEventKind> HostOfMessage(TVerifyTime handedOver, TVerifyTime due,
                                                size_t length) const {
        return HostEventIn(HostEvents, handedOver, due + MessageTimeout(Options, length));
    }

    // The host event that overlaps the row at a place, from its record alone, when the host
    // can cause its verdict.
    std::optional<THostEventKind> HostAt(size_t place) const {
        if (HostEvents.empty()) return std::nullopt;
        auto [arrival, n] = AtPlace(place);
        if (arrival) {
            const TArrivalRecord& a = Arrivals[n];
            // Only a duplicate: an extra is none of the host's.
            if (!HostCanCause(a.Verdict) || a.Index < 0) return std::nullopt;
            n = size_t(a.Index);
        } else if (!HostCanCause(Messages[n].Verdict)) {
            return std::nullopt;
        }
        return HostOfMessage(HandedOverOf(n), DueOf(n), Messages[n].Length);
    }

    // The run's own span: from the first hand-over to the last timeout.
    std::optional<std::pair<TVerifyTime, TVerifyTime>> Span() const {
        if (Messages.empty()) return std::nullopt;
        return std::pair{HandedOverOf(0), LastTimeoutOfAll};
    }

    // How many messages had been handed over by `wall`: an arrival then can be none after
    // them. Messages are expected in the order they are handed over.
    size_t HandedOverBy(TVerifyTime wall) const {
        size_t low = 0, high = Messages.size();
        while (low < high) {
            const size_t mid = (low + high) / 2;
            if (HandedOverOf(mid) <= wall)
                low = mid + 1;
            else
                high = mid;
        }
        return low;
    }

    // How many messages were due by the driver's stamp `at`: an arrival then can be none after
    // them. Messages are expected in the order of their due times but for a lead that changed
    // between two of them; one out of that order is still found by CanBe.
    size_t DueBy(TVerifyTime at) const {
        size_t low = 0, high = Messages.size();
        while (low < high) {
            const size_t mid = (low + high) / 2;
            if (DueOf(mid) - kEarlyStamp <= at)
                low = mid + 1;
            else
                high = mid;
        }
        return low;
    }

    // An arrival stamped `at` by the driver, taken at `wall`, can be this message: it was
    // handed over before, and due by the stamp.
    bool CanBe(size_t index, TVerifyTime at, TVerifyTime wall) const {
        return HandedOverOf(index) <= wall && DueOf(index) - kEarlyStamp <= at;
    }

    // The message these bytes are, if any: one with them that has not arrived yet and can be
    // this arrival; of several copies the oldest after the mark, else the oldest. A sweep may
    // send the same bytes more than once; when one copy is lost, the next copy then takes its
    // own place instead of the lost one's, and only the lost one ends up missing.
    std::optional<size_t> Identity(const std::vector<uint8_t>& bytes, TVerifyTime at,
                                   TVerifyTime wall) const {
        const auto it = Untaken.find(Key(bytes));
        if (it == Untaken.end() || it->second.empty()) return std::nullopt;
        const std::set<size_t>& indexes = it->second;
        // Messages are expected in the order they are handed over: the search ends at the
        // first handed over after the arrival came.
        const auto is = [&](size_t index) {
            return ExpectedIs(index, bytes) && CanBe(index, at, wall);
        };
        if (Mark)
            for (auto after = indexes.upper_bound(*Mark);
                 after != indexes.end() && HandedOverOf(*after) <= wall; ++after)
                if (is(*after)) return *after;
        for (auto index = indexes.begin(); index != indexes.end() && HandedOverOf(*index) <= wall;
             ++index)
            if (is(*index)) return *index;
        return std::nullopt;
    }

    // How many bytes of the message at index differ from the arrival's, when it resembles
    // it: the same length (a cut SysEx: no longer), a SysEx's first two bytes the same, and
    // at most half of its bytes (of a cut one, of what arrived) other.
    std::optional<size_t> Resemblance(size_t index, const std::vector<uint8_t>& bytes,
                                      bool cut) const {
        const TMessageRecord& r = Messages[index];
        if (cut ? bytes.size() > r.Length : bytes.size() != r.Length) return std::nullopt;
        const std::vector<uint8_t> expected = ExpectedBytes(index);
        if (expected[0] == 0xF0) {
            const size_t head = std::min<size_t>(2, bytes.size());
            if (!std::equal(bytes.begin(), bytes.begin() + ptrdiff_t(head), expected.begin()))
                return std::nullopt;
        }
        size_t differing = 0;
        for (size_t i = 0; i < bytes.size(); ++i)
            if (bytes[i] != expected[i]) ++differing;
        if (2 * differing > bytes.size()) return std::nullopt;
        return differing;
    }

    // Calls each(index, differing) for the messages the arrival may stand for: pending or
    // missing and not taken, of its kind, handed over among the first `eligible`, due by its
    // stamp, resembling it; of the pending and of the missing, the nearest kResemblanceWindow
    // each, the latest first.
    template <typename Each> void EachLikeness(const THeld& h, Each each) const {
        const uint64_t kind = KindOf(h.Bytes.size(), h.Bytes[0]);
        // Messages handed over but not yet due by its stamp (a lead of many messages) are none
        // of its: the search starts below them.
        const size_t end = std::min(h.Eligible, DueBy(h.At));
        for (const std::set<size_t>* indexes : {&Pending, &MissingUntaken}) {
            auto it = indexes->lower_bound(end);
            for (size_t seen = 0; it != indexes->begin() && seen < kResemblanceWindow; ++seen) {
                --it;
                const TMessageRecord& r = Messages[*it];
                if (KindOf(r.Length, r.First) != kind || !CanBe(*it, h.At, h.Wall)) continue;
                if (const auto differing = Resemblance(*it, h.Bytes, h.Cut)) each(*it, *differing);
            }
        }
    }

    static constexpr uint32_t kNoSlot = UINT32_MAX;

    // The bytes a slot of Taken stands for are these.
    bool TakenIs(uint32_t slot, const std::vector<uint8_t>& bytes, size_t key) const {
        const TMessageRecord& r = Messages[slot >> 1];
        if (slot & 1) return Same(r.ReceivedBytes, r.ReceivedLength, bytes);
        // A SysEx taken keeps its bytes' hash where its received bytes would be.
        if (r.Length > kInlineBytes && r.ReceivedBytes != key) return false;
        return Same(r.Bytes, r.Length, bytes);
    }

    // The hash of the bytes a slot of Taken stands for.
    size_t TakenKey(uint32_t slot) const {
        const TMessageRecord& r = Messages[slot >> 1];
        const uint64_t word = (slot & 1) ? r.ReceivedBytes : r.Bytes;
        const uint32_t length = (slot & 1) ? r.ReceivedLength : r.Length;
        if (length > kInlineBytes) return size_t(r.ReceivedBytes);
        return std::hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char*>(&word), length));
    }

    // Where the bytes are in Taken, or the empty slot where they would go.
    size_t TakenSlot(const std::vector<uint8_t>& bytes, size_t key) const {
        const size_t mask = Taken.size() - 1;
        for (size_t at = key & mask;; at = (at + 1) & mask)
            if (Taken[at] == kNoSlot || TakenIs(Taken[at], bytes, key)) return at;
    }

    void PutTaken(size_t index, bool received, const std::vector<uint8_t>& bytes, size_t key) {
        // A slot holds 2^31 messages' indexes (24 days of a sweep at a message a millisecond);
        // after that a repeated arrival is told extra.
        if (index >= (kNoSlot >> 1)) return;
        // Three quarters full at most, so a search ends soon.
        if (4 * (TakenUsed + 1) > 3 * Taken.size()) {
            std::vector<uint32_t> old(std::max<size_t>(64, 2 * Taken.size()), kNoSlot);
            old.swap(Taken);
            const size_t mask = Taken.size() - 1;
            for (uint32_t slot : old) {
                if (slot == kNoSlot) continue;
                size_t at = TakenKey(slot) & mask;
                while (Taken[at] != kNoSlot)
                    at = (at + 1) & mask;
                Taken[at] = slot;
            }
        }
        const size_t at = TakenSlot(bytes, key);
        if (Taken[at] == kNoSlot) ++TakenUsed;
        Taken[at] = uint32_t(index << 1 | (received ? 1 : 0));
    }

    // The message an arrival with these bytes took last, if any.
    std::optional<size_t> TakenWith(const std::vector<uint8_t>& bytes) const {
        if (Taken.empty()) return std::nullopt;
        const uint32_t slot = Taken[TakenSlot(bytes, Key(bytes))];
        if (slot == kNoSlot) return std::nullopt;
        return size_t(slot >> 1);
    }

    // The verdict of the message at index.
    void SetVerdict(size_t index, TVerdict verdict) {
        TMessageRecord& r = Messages[index];
        --CountOf(Counts, r.Verdict);
        ++CountOf(Counts, verdict);
        r.Verdict = verdict;
        // A missing message that arrives with a stamp before its timeout (taken in after
        // the poll that found it missing) is in time after all.
        const bool problem = verdict != TVerdict::Ok && verdict != TVerdict::Normalised &&
                             verdict != TVerdict::Pending;
        if (problem)
            ProblemRows.insert(PlaceOfMessage(index));
        else
            ProblemRows.erase(PlaceOfMessage(index));
    }

    // Takes the expected message at index for an arrival: Ok stands for the verdict of an
    // unchanged arrival (or Normalised for its equivalent), which its time and order refine.
    void Take(size_t index, const std::vector<uint8_t>& bytes, bool cut, TVerifyTime at,
              TVerifyTime received, TVerdict verdict) {
        TMessageRecord& r = Messages[index];
        const bool asSent = verdict == TVerdict::Ok;
        // The expected bytes' hash: an unchanged arrival's own, else read back.
        const size_t expectedKey = asSent ? Key(bytes) : Key(ExpectedBytes(index));
        if (r.Verdict == TVerdict::Pending) {
            Pending.erase(index);
            Timeouts.erase({TimeoutOf(index), index});
        }
        MissingUntaken.erase(index);
        // Taken as corrupted, it may still get its own arrival, which undoes the pairing.
        if (verdict == TVerdict::Corrupted) {
            r.Flags |= kPaired;
        } else if (const auto it = Untaken.find(expectedKey); it != Untaken.end()) {
            it->second.erase(index);
            if (it->second.empty()) Untaken.erase(it);
        }
        r.Flags |= kReceived;
        if (asSent) {
            r.Flags |= kReceivedAsSent;
        } else {
            r.ReceivedBytes = Keep(bytes);
            r.ReceivedLength = uint32_t(bytes.size());
        }
        if (cut) r.Flags |= kCut;
        r.ReceivedAt = NsOf(at);
        r.ReceivedWall = NsOf(received);
        if (verdict != TVerdict::Corrupted) {
            if (received > TimeoutOf(index)) {
                verdict = TVerdict::Late;
            } else {
                if (Mark && index < *Mark) verdict = TVerdict::OutOfOrder;
                Mark = std::max(Mark.value_or(index), index);
            }
            // Unchanged bytes are found by the message's own; a SysEx (never normalised) keeps
            // their hash in place of received bytes.
            if (asSent && r.Length > kInlineBytes) r.ReceivedBytes = expectedKey;
            if (asSent)
                PutTaken(index, false, bytes, expectedKey);
            else {
                PutTaken(index, false, ExpectedBytes(index), expectedKey);
                PutTaken(index, true, bytes, Key(bytes));
            }
        }
        SetVerdict(index, verdict);
        Latencies.Add(LatencyNs(r));
        WallLatencies.Add(r.ReceivedWall - r.Due);
    }

    // A record's latency by the driver's stamp: never below zero (see kEarlyStamp).
    static int64_t LatencyNs(const TMessageRecord& r) {
        return std::max<int64_t>(0, r.ReceivedAt - r.Due);
    }

    // Undoes the pairing of a message taken as corrupted, its own arrival having come: it is
    // missing again, and the arrival that took it is answered to be judged anew.
    THeld Unpair(size_t index) {
        TMessageRecord& r = Messages[index];
        THeld h;
        h.Bytes = Bytes(r.ReceivedBytes, r.ReceivedLength);
        h.Cut = (r.Flags & kCut) != 0;
        h.At = TimeOfNs(r.ReceivedAt);
        h.Wall = TimeOfNs(r.ReceivedWall);
        h.Eligible = HandedOverBy(h.Wall);
        Latencies.Remove(LatencyNs(r));
        WallLatencies.Remove(r.ReceivedWall - r.Due);
        // Bytes it kept in the store stay there: a pairing is undone rarely.
        r.Flags &= uint8_t(~(kReceived | kCut | kPaired));
        r.ReceivedBytes = 0;
        r.ReceivedLength = 0;
        r.ReceivedAt = r.ReceivedWall = 0;
        SetVerdict(index, TVerdict::Missing);
        MissingUntaken.insert(index);
        return h;
    }

    // An arrival with bytes of its own: judged at once when none of the messages it may stand
    // for is still on its way, else held until the last of them times out.
    void Hold(THeld h) {
        std::optional<TVerifyTime> until;
        EachLikeness(h, [&](size_t index, size_t) {
            if (Messages[index].Verdict == TVerdict::Pending)
                until = std::max(until.value_or(TimeoutOf(index)), TimeoutOf(index));
        });
        if (until)
            Held.emplace(*until, std::move(h));
        else
            Judge(h);
    }

    // Judges an arrival with bytes of its own once the messages it may stand for have had
    // their time. The one of them that has not arrived and resembles it most (the fewest
    // differing bytes, then the nearest to when it would have come: its due time plus the
    // median latency so far) is corrupted; unless the arrival repeats a message that arrived
    // nearer to it than that, or while the host faltered (duplicate). Else it is like nothing
    // that was sent (extra).
    void Judge(const THeld& h) {
        const TVerifyClock::duration typical = std::chrono::duration_cast<TVerifyClock::duration>(
            std::chrono::duration<double, std::milli>(Latencies.Summary().MedianMs));
        const auto distance = [&](TVerifyTime t) { return h.At > t ? h.At - t : t - h.At; };
        std::optional<size_t> best;
        size_t bestDiffering = 0;
        TVerifyClock::duration bestDistance{};
        EachLikeness(h, [&](size_t index, size_t differing) {
            if (Messages[index].Verdict == TVerdict::Pending) return; // still on its way
            const TVerifyClock::duration away = distance(DueOf(index) + typical);
            if (!best || differing < bestDiffering ||
                (differing == bestDiffering && away < bestDistance)) {
                best = index;
                bestDiffering = differing;
                bestDistance = away;
            }
        });
        // A repeat is of a message that could have come then too.
        std::optional<size_t> repeated = h.Cut ? std::nullopt : TakenWith(h.Bytes);
        if (repeated && !CanBe(*repeated, h.At, h.Wall)) repeated.reset();
        // The host repeats what it already passed when it falters (an xrun), and loses what
        // was due beside it: a repeat then is one, not a message changed into its bytes.
        const bool hostRepeats =
            repeated &&
            HostEventIn(HostEvents, h.Wall - MessageTimeout(Options, 0), h.Wall).has_value();
        const bool nearerRepeat =
            repeated && distance(TimeOfNs(Messages[*repeated].ReceivedAt)) <= bestDistance;
        if (best && !hostRepeats && !nearerRepeat) {
            Take(*best, h.Bytes, h.Cut, h.At, h.Wall, TVerdict::Corrupted);
            return;
        }
        if (repeated) {
            AddArrival(int64_t(*repeated), h.Bytes, false, h.At, h.Wall, TVerdict::Duplicate);
            return;
        }
        AddArrival(-1, h.Bytes, h.Cut, h.At, h.Wall, TVerdict::Extra);
    }

    void AddArrival(int64_t index, const std::vector<uint8_t>& bytes, bool cut, TVerifyTime at,
                    TVerifyTime received, TVerdict verdict) {
        TArrivalRecord a;
        a.At = NsOf(at);
        a.Wall = NsOf(received);
        a.Index = index;
        a.After = Messages.size();
        a.Bytes = Keep(bytes);
        a.Length = uint32_t(bytes.size());
        a.Verdict = verdict;
        a.Cut = cut;
        Arrivals.push_back(a);
        ++CountOf(Counts, verdict);
        ProblemRows.insert(PlaceOfArrival(Arrivals.size() - 1));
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
    const size_t index = s.Messages.size();
    TMessageRecord r;
    r.Due = NsOf(expected.Due);
    r.Length = uint32_t(expected.Bytes.size());
    r.First = expected.Bytes.empty() ? 0 : expected.Bytes[0];
    const int64_t deadlineBefore = r.Due - NsOf(expected.Deadline);
    const int64_t handedOverBefore = r.Due - NsOf(expected.HandedOver);
    if (Fits<int32_t>(deadlineBefore) && Fits<int32_t>(handedOverBefore) &&
        Fits<int8_t>(expected.Channel) && Fits<int16_t>(expected.Data1) &&
        Fits<int16_t>(expected.Data2)) {
        r.DeadlineBefore = int32_t(deadlineBefore);
        r.HandedOverBefore = int32_t(handedOverBefore);
        r.Channel = int8_t(expected.Channel);
        r.Data1 = int16_t(expected.Data1);
        r.Data2 = int16_t(expected.Data2);
    } else {
        r.Flags |= kSpilled;
        s.Spilled[index] = {expected.Deadline, expected.HandedOver, expected.Channel,
                            expected.Data1, expected.Data2};
    }
    r.Bytes = s.Keep(expected.Bytes);
    s.Untaken[Key(expected.Bytes)].insert(index);
    s.Messages.push_back(r);
    const TVerifyTime timeoutAt = s.TimeoutOf(index);
    s.LastTimeoutOfAll = index == 0 ? timeoutAt : std::max(s.LastTimeoutOfAll, timeoutAt);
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
    // First the message these bytes are, whatever arrived before: no arrival with other bytes
    // takes a message whose own arrival then comes.
    const auto take = [&](size_t index, TVerdict verdict) {
        std::optional<THeld> undone;
        if (s.Messages[index].Flags & kPaired) undone = s.Unpair(index);
        s.Take(index, bytes, false, at, received, verdict);
        if (undone) s.Judge(*undone);
    };
    if (!cut) {
        if (const auto index = s.Identity(bytes, at, received)) {
            take(*index, TVerdict::Ok);
            return;
        }
        if (s.Options.NoteOffEquivalent)
            if (const auto equivalent = NoteOffEquivalent(bytes))
                if (const auto index = s.Identity(*equivalent, at, received)) {
                    take(*index, TVerdict::Normalised);
                    return;
                }
    }
    s.Hold(THeld{bytes, cut, at, received, s.HandedOverBy(received)});
}

void TVerifyMatcher::Poll(TVerifyTime now) {
    TState& s = *FState;
    while (!s.Timeouts.empty() && now > s.Timeouts.begin()->first) {
        const size_t index = s.Timeouts.begin()->second;
        s.Timeouts.erase(s.Timeouts.begin());
        s.Pending.erase(index);
        s.SetVerdict(index, TVerdict::Missing);
        s.MissingUntaken.insert(index);
    }
    // Then what was held for messages that have now all had their time.
    while (!s.Held.empty() && now > s.Held.begin()->first) {
        const THeld h = std::move(s.Held.begin()->second);
        s.Held.erase(s.Held.begin());
        s.Judge(h);
    }
}

std::optional<TVerifyTime> TVerifyMatcher::NextTimeout() const {
    const TState& s = *FState;
    std::optional<TVerifyTime> next;
    if (!s.Timeouts.empty()) next = s.Timeouts.begin()->first;
    if (!s.Held.empty())
        next = std::min(next.value_or(s.Held.begin()->first), s.Held.begin()->first);
    return next;
}

bool TVerifyMatcher::Settled() const {
    return FState->Counts.Pending == 0 && FState->Held.empty();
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
    // The devices answer every event since they opened: the run's are those that overlap its
    // span, so a sweep counts its own and not an earlier one's.
    const auto span = FState->Span();
    if (!span) return {};
    std::vector<THostEvent> own;
    for (const THostEvent& e : FState->HostEvents)
        if (HostEventIn({e}, span->first, span->second)) own.push_back(e);
    return SummariseHostEvents(own);
}

std::optional<THostEventKind> TVerifyMatcher::HostOf(const TVerifyRow& row) const {
    const TState& s = *FState;
    if (s.HostEvents.empty() || !HostCanCause(row.Verdict)) return std::nullopt;
    if (!row.Expected) return std::nullopt;
    return s.HostOfMessage(row.Expected->HandedOver, row.Expected->Due, row.Expected->Bytes.size());
}

uint64_t TVerifyMatcher::Unexplained() const {
    uint64_t count = 0;
    for (size_t place : FState->ProblemRows)
        if (!FState->HostAt(place)) ++count;
    return count;
}

TVerifyOutcome TVerifyMatcher::Outcome() const {
    if (FState->Counts.Clean()) return TVerifyOutcome::Clean;
    return Unexplained() > 0 ? TVerifyOutcome::Unexplained : TVerifyOutcome::Inconclusive;
}

size_t TVerifyMatcher::RowCount() const {
    return FState->Messages.size() + FState->Arrivals.size();
}

TVerifyRow TVerifyMatcher::Row(size_t place) const {
    return FState->RowAt(place);
}

size_t TVerifyRows::size() const {
    return FMatcher->RowCount();
}

TVerifyRow TVerifyRows::operator[](size_t place) const {
    return FMatcher->Row(place);
}

std::vector<TVerifyRow> TVerifyMatcher::Problems(size_t max) const {
    std::vector<TVerifyRow> problems;
    for (size_t place : FState->ProblemRows) {
        if (problems.size() >= max) break;
        problems.push_back(FState->RowAt(place));
    }
    return problems;
}

size_t TVerifyMatcher::ProblemCount() const {
    return FState->ProblemRows.size();
}

std::optional<TVerifyTime> TVerifyMatcher::LastTimeout() const {
    const TState& s = *FState;
    std::optional<TVerifyTime> last;
    if (!s.Timeouts.empty()) last = s.Timeouts.rbegin()->first;
    if (!s.Held.empty())
        last = std::max(last.value_or(s.Held.rbegin()->first), s.Held.rbegin()->first);
    return last;
}
