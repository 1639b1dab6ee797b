// The ground truth a verifier is judged against: a seeded plan of faults on a stream of MIDI
// messages, what a path that applies it delivers, the verdict a correct verifier gives each
// message and each stray arrival from that delivery, and the judgement of a verifier's rows
// against it. Plain C++, no device: the matcher's tests, the JACK relay and the bench share it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velorin::test {

using TBytes = std::vector<uint8_t>;

enum class TFaultKind : uint8_t {
    None,
    Drop,        // left out
    Change,      // one byte set to another value (never a SysEx's F0 or F7)
    Cut,         // a SysEx that loses its end, F7 included
    Duplicate,   // delivered twice, one right after the other
    Delay,       // held back for a while
    Swap,        // delivered after the next message, which is not otherwise touched
    InsertLike,  // an extra arrival before it: its status and length, bytes unlike any sent
    InsertOther, // an extra arrival before it of another status and length
};
inline constexpr size_t kFaultKinds = 9;
const char* FaultKindName(TFaultKind kind);

// One message's fault and its parameters.
struct TPlannedFault {
    TFaultKind Kind = TFaultKind::None;
    uint32_t Offset = 0; // Change: the byte that changes
    uint8_t Value = 0;   // Change: its new value
    uint32_t Keep = 0;   // Cut: how many of its first bytes arrive
    double DelayMs = 0;  // Delay: how much later than it came it goes on
    uint32_t Insert = 0; // InsertLike, InsertOther: the extra arrival's place in Inserts()
};

struct TFaultPlanSettings {
    uint64_t Seed = 1;
    double Rate = 0.01;     // the share of messages that get a fault of their own
    double IntervalMs = 10; // message k is due k × IntervalMs after the first
    // The verifier's base timeout; a message's is this plus 0.32 ms a byte.
    double TimeoutMs = 200;
    double MaxDelayMs = 500;
    // No delay ends within this of a message's timeout: the clocks of a real path may differ
    // by that much from the relay's frames.
    double LateMarginMs = 5;
    // The kinds drawn from, each as likely (those that do not fit a message are skipped).
    std::vector<TFaultKind> Kinds;
    // So many messages at the end get no fault: the verifier stops listening after the last.
    size_t QuietTail = 3;
};

// The kinds that fit any message: all but None.
std::vector<TFaultKind> AllFaultKinds();

// Note On and controller messages, each unique: blocks of 10,000, the two kinds by turns, each
// block on a channel of its own; data bytes 0-99, so that an extra can be unlike every one.
std::vector<TBytes> NoteOnAndControllerSweep(size_t count);

// The timeout of a message of that many bytes.
double MessageTimeoutMs(const TFaultPlanSettings& settings, size_t byteCount);

// The same length and, for a SysEx, the same first two bytes; and at most half the bytes
// differing: what a verifier may take for a corrupted copy.
bool Resembles(const TBytes& arrival, const TBytes& message);
size_t DifferingBytes(const TBytes& a, const TBytes& b);

class TFaultPlan {
public:
    // Draws the faults of the messages (each unique) from the seed. A fault is not placed
    // where its stray arrival could stand as well for another message that never arrives
    // whole (a verifier could not tell which it is): the plan leaves such a message alone.
    TFaultPlan(const TFaultPlanSettings& settings, std::vector<TBytes> messages);

    const TFaultPlanSettings& Settings() const { return FSettings; }
    const std::vector<TBytes>& Messages() const { return FMessages; }
    size_t size() const { return FMessages.size(); }
    const TPlannedFault& Fault(size_t k) const { return FFaults[k]; }
    const std::vector<TPlannedFault>& Faults() const { return FFaults; }
    // The extra arrivals' bytes, unlike every message sent.
    const std::vector<TBytes>& Inserts() const { return FInserts; }
    // The message's bytes as the fault delivers them (Change, Cut), else as sent.
    TBytes Delivered(size_t k) const;
    // The message an extra arrival comes just before.
    size_t InsertHost(uint32_t insert) const { return FInsertHosts[insert]; }
    // The message takes part in a fault: its own, or it is the one a swap is delivered after.
    bool Involved(size_t k) const { return FInvolved[k] != kNoFault; }
    // The message whose fault it takes part in.
    size_t FaultOf(size_t k) const { return FInvolved[k]; }
    // The fault at k lies at least three messages from every other.
    bool Isolated(size_t k) const;
    // How many faults of each kind were placed.
    std::array<size_t, kFaultKinds> KindCounts() const;
    double DueMs(size_t k) const { return double(k) * FSettings.IntervalMs; }

    static constexpr size_t kNoFault = size_t(-1);

private:
    bool Place(size_t k, TPlannedFault fault);
    bool StrayFits(size_t k, const TBytes& stray, size_t ownDiffering) const;
    bool AbsentFits(size_t k) const;
    bool UnlikeAll(const TBytes& bytes) const;
    size_t WindowMessages() const;

    TFaultPlanSettings FSettings;
    std::vector<TBytes> FMessages;
    std::vector<TPlannedFault> FFaults;
    std::vector<size_t> FInvolved;
    std::vector<TBytes> FInserts;
    std::vector<size_t> FInsertHosts;
    std::vector<std::string> FSentSorted;   // every message's bytes, for "equals none sent"
    std::vector<std::string> FMaskedSorted; // a short one's with each byte masked in turn
};

// One arrival as a path delivered it: which message it carries (or which insert), when it came
// into the path and when it left, in the order it left.
struct TDelivery {
    int64_t Message = -1; // -1: an inserted arrival
    uint32_t Insert = 0;
    TFaultKind Fault = TFaultKind::None;
    bool Whole = true; // the message's bytes as sent (not changed, not cut)
    bool Copy = false; // the second of a duplicate
    double InMs = 0, OutMs = 0;
};

// A path that applies the plan: message k comes in at its due time and leaves `latencyMs[k]`
// later (a swap's message right after the next, a delay's that much later again, in order of
// leaving). What the matcher's tests feed and the bench's stream are made of.
std::vector<TDelivery> PlanDeliveries(const TFaultPlan& plan, const std::vector<double>& latencyMs);

// The report's verdict keys, and Absent: no such row.
enum class TRowVerdict : uint8_t {
    Ok,
    Normalised,
    Late,
    OutOfOrder,
    Duplicate,
    Corrupted,
    Extra,
    Missing,
    Pending,
    Absent,
};
inline constexpr size_t kRowVerdicts = 10;
const char* RowVerdictKey(TRowVerdict verdict); // "ok", ..., "pending", "(none)"
TRowVerdict RowVerdictOfKey(const std::string& key);

// What a correct verifier says of a delivery: each message's verdict (late: it left the path
// after its due time plus its timeout; out of order: a whole message sent after it left
// before it), a duplicate row for each second copy, an extra row for each inserted arrival.
struct TGroundTruth {
    std::vector<TRowVerdict> Messages;
    std::vector<bool> Cut;          // the message's corrupted copy is a SysEx cut short
    std::vector<size_t> Duplicates; // the message each duplicate row repeats
    std::vector<uint32_t> Extras;   // the inserts that are extra rows
};
TGroundTruth TruthOf(const TFaultPlan& plan, const std::vector<TDelivery>& deliveries);

// One row a verifier made: the message it is about (-1: an extra arrival), its verdict and
// what arrived for it.
struct TJudgedRow {
    int64_t Index = -1;
    TRowVerdict Verdict = TRowVerdict::Pending;
    TBytes Received;
    bool Cut = false;
    // The row overlaps a stall or an xrun of the host, which the verifier weighs it against:
    // a wrong verdict on it is the host's, not the verifier's.
    bool Host = false;
};

// The verifier's rows against the truth: each message's and each stray row's verdict beside
// its true one, and the three properties.
struct TJudgement {
    // [true][given]: messages and stray rows alike; a stray row the verifier made that the
    // truth has not is counted under a true Absent, one it missed under a given Absent.
    std::array<std::array<uint64_t, kRowVerdicts>, kRowVerdicts> Confusion{};
    // Wrong verdicts on messages that no fault involves: their own, or stray rows charged to
    // them (or to no message at all).
    uint64_t UntouchedFalse = 0;
    // Faults three messages or more from any other, and those whose messages and stray rows
    // all got their true verdicts.
    uint64_t Isolated = 0, IsolatedRight = 0;
    // Faults that touch another, and the wrong verdicts on the messages they involve, at most
    // as many as those messages and their true stray rows.
    uint64_t Touching = 0, TouchingWrong = 0, TouchingInvolved = 0;
    // Wrong verdicts on rows that overlap a host event, charged to no one.
    uint64_t HostWrong = 0;
    // The first few wrong verdicts, for a failure's message.
    std::vector<std::string> Examples;

    // A table of true verdicts (rows) against given ones (columns), the empty ones left out.
    std::string ConfusionText() const;
    // The properties' figures in one line each.
    std::string FiguresText() const;
};
TJudgement Judge(const TFaultPlan& plan, const std::vector<TDelivery>& deliveries,
                 const TGroundTruth& truth, const std::vector<TJudgedRow>& rows);

} // namespace velorin::test
