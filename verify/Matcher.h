// Accounts for every message a sweep sends against what arrives on an input: each expected
// message and each arrival gets one verdict. No Qt, no device: the caller hands over both
// sides. Not thread-safe: one thread at a time (the caller marshals arrivals to it).
#pragma once

#include "verify/HostEvents.h"
#include "verify/RunningLatency.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using TVerifyClock = std::chrono::steady_clock;
using TVerifyTime = TVerifyClock::time_point;

enum class TVerdict {
    Pending,    // expected, not arrived, its timeout not yet passed
    Ok,         // arrived unchanged, in order, within its timeout
    Normalised, // arrived as its equivalent (9n kk 00 as 8n kk 40, or back), when allowed
    Late,       // arrived unchanged, after its timeout
    OutOfOrder, // arrived unchanged, after a message sent later than it
    Duplicate,  // an arrival of a message that had already arrived
    Corrupted,  // an arrival with bytes of its own that stands for a message that never came
    Extra,      // an arrival like nothing that was sent
    Missing,    // not arrived by its timeout
};
// "ok", "normalised", "late", "out_of_order", "duplicate", "corrupted", "extra", "missing",
// "pending": the keys of the report.
const char* VerdictKey(TVerdict verdict);

struct TVerifyOptions {
    // The sweep's interval: the timeout is at least 3 of them.
    std::chrono::milliseconds Interval{10};
    // The base timeout; unset is the larger of 200 ms and 3 × the interval.
    std::optional<std::chrono::milliseconds> Timeout;
    // Real-time bytes (F8–FF) are matched too instead of being ignored.
    bool KeepRealTime = false;
    // 9n kk 00 and 8n kk 40 stand for each other (verdict Normalised).
    bool NoteOffEquivalent = false;
};

// The timeout of a message of byteCount bytes: the base timeout plus its wire time at
// 0.32 ms a byte.
TVerifyClock::duration MessageTimeout(const TVerifyOptions& options, size_t byteCount);

// The channel of a message that belongs to no combination (one of a file's, as `send` sends
// them): its report rows and problem lines name it by its number alone.
constexpr int32_t kNoCombination = -1;

// One message a sweep sends, with the combination it belongs to and its times.
struct TExpected {
    int32_t Channel = 0; // the channel index (0 = MIDI channel 1), or kNoCombination
    int32_t Data1 = 0;
    int32_t Data2 = 0;
    std::vector<uint8_t> Bytes;
    TVerifyTime Deadline;   // its tick's deadline on the grid
    TVerifyTime HandedOver; // when it was handed to the device
    TVerifyTime Due;        // when the device was asked to put it on the wire
    bool operator==(const TExpected&) const = default;
};

// One row of the account: an expected message (Index >= 0) or an arrival that matched none
// (Extra: Index -1; Duplicate: the index of the message it repeats).
struct TVerifyRow {
    int64_t Index = -1;
    std::optional<TExpected> Expected;     // unset for an extra arrival
    std::vector<uint8_t> Received;         // what arrived for it (empty while pending or missing)
    std::optional<TVerifyTime> ReceivedAt; // the driver's stamp of the arrival
    // When the driver's thread took the arrival, on the steady clock (set with ReceivedAt).
    std::optional<TVerifyTime> ReceivedWall;
    bool Cut = false;                     // a SysEx that arrived without its end
    std::vector<size_t> DifferingOffsets; // Corrupted: where the bytes differ
    TVerdict Verdict = TVerdict::Pending;
    // ReceivedAt - Due for a matched message (ok, normalised, late, out of order, corrupted).
    std::optional<TVerifyClock::duration> Latency() const;
    // ReceivedWall - Due, for the same messages: unlike the driver's stamp, this clock does
    // not stop with a server.
    std::optional<TVerifyClock::duration> WallLatency() const;
    // Neither ok nor normalised nor pending.
    bool Problem() const;
    bool operator==(const TVerifyRow&) const = default;
};

struct TVerifyCounts {
    uint64_t Sent = 0;
    uint64_t Ok = 0;
    uint64_t Normalised = 0;
    uint64_t Late = 0;
    uint64_t OutOfOrder = 0;
    uint64_t Duplicate = 0;
    uint64_t Corrupted = 0;
    uint64_t Extra = 0;
    uint64_t Missing = 0;
    uint64_t Pending = 0;
    // Nothing but ok and normalised, and nothing pending.
    bool Clean() const;
    bool operator==(const TVerifyCounts&) const = default;
};

// How a verified sweep ends: every message ok or normalised; a problem that no host event
// explains; or problems, each of which overlaps a host event (the host may be at fault).
enum class TVerifyOutcome { Clean, Unexplained, Inconclusive };

class TVerifyMatcher;

// The account's rows, in the order they were made, each told whole when asked for (its
// bytes read back): a view of the matcher, valid while it lives.
class TVerifyRows {
public:
    explicit TVerifyRows(const TVerifyMatcher& matcher) : FMatcher(&matcher) {}
    size_t size() const;
    bool empty() const { return size() == 0; }
    TVerifyRow operator[](size_t place) const;
    TVerifyRow back() const { return (*this)[size() - 1]; }

    class const_iterator {
    public:
        using value_type = TVerifyRow;
        using difference_type = std::ptrdiff_t;
        const_iterator(const TVerifyRows* rows, size_t place) : FRows(rows), FPlace(place) {}
        TVerifyRow operator*() const { return (*FRows)[FPlace]; }
        const_iterator& operator++() {
            ++FPlace;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return FPlace == other.FPlace; }

    private:
        const TVerifyRows* FRows;
        size_t FPlace;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    const TVerifyMatcher* FMatcher;
};

class TVerifyMatcher {
public:
    explicit TVerifyMatcher(TVerifyOptions options);

    const TVerifyOptions& Options() const;
    // Registers a message before it is handed to the device; answers its index (0, 1, ...,
    // in sending order).
    size_t Expect(TExpected expected);
    // One whole message that arrived (the pieces of a SysEx joined; cut: a SysEx that ended
    // without its F7), at the driver's stamp `at`, taken by the driver's thread at `received`
    // on the steady clock: lateness is judged by `received`. It is the message with its bytes
    // that was handed over before `received` and due by `at`; one with bytes of its own is held
    // until the messages it may stand for have arrived or timed out (see Poll). O(log n).
    void Arrive(const std::vector<uint8_t>& bytes, bool cut, TVerifyTime at, TVerifyTime received);
    // The same, for a driver whose stamp is the steady clock's moment of receipt.
    void Arrive(const std::vector<uint8_t>& bytes, bool cut, TVerifyTime at) {
        Arrive(bytes, cut, at, at);
    }
    // Marks as missing every pending message whose timeout has passed at now, then judges the
    // arrivals held for messages that have all had their time. A missing message that arrives
    // afterwards is counted late instead.
    void Poll(TVerifyTime now);
    // When the next pending message times out or a held arrival is judged; unset when nothing
    // is pending or held.
    std::optional<TVerifyTime> NextTimeout() const;
    // Nothing is pending and no arrival is held.
    bool Settled() const;

    // Every host event seen while the sweep ran, in order of start (replacing those given
    // before: the device layer answers all of them since the devices opened).
    void SetHostEvents(std::vector<THostEvent> events);
    const std::vector<THostEvent>& HostEvents() const;
    // What the host events within the run's own span add up to: from the first hand-over to
    // the last timeout.
    THostSummary Host() const;
    // The host event that overlaps the row's time, if any, for a verdict the host can cause
    // (never a corrupted or an extra one): from its hand-over to its due time plus its timeout.
    std::optional<THostEventKind> HostOf(const TVerifyRow& row) const;
    // The problems that overlap no host event.
    uint64_t Unexplained() const;
    TVerifyOutcome Outcome() const;

    const TVerifyCounts& Counts() const;
    // Of the matched messages' latencies, by the driver's stamps and by the steady clock's
    // moments of receipt: kept up to date as messages are matched, so asking costs nothing.
    TLatencySummary Latency() const;
    TLatencySummary WallLatency() const;
    // Every row: expected messages and unmatched arrivals, in the order they were made. Each
    // is kept in a compact record of its own (a SysEx's bytes in a temporary file once handed
    // over), so a long sweep costs little memory; a row is told whole when asked for.
    TVerifyRows Rows() const { return TVerifyRows(*this); }
    size_t RowCount() const;
    TVerifyRow Row(size_t place) const;
    // The first `max` rows whose verdict is neither ok nor normalised nor pending, in the
    // order of the rows; O(max), however many rows there are.
    std::vector<TVerifyRow> Problems(size_t max) const;
    // How many rows are problems (as Problems counts them).
    size_t ProblemCount() const;
    // The latest timeout of a message still pending, or of a held arrival's judgement; unset
    // when nothing is pending or held.
    std::optional<TVerifyTime> LastTimeout() const;

private:
    struct TState;
    // Owned alone (a copy would share the account); its deleter is defined beside TState.
    std::unique_ptr<TState, void (*)(TState*)> FState;
};
