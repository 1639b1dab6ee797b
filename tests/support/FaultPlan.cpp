/*
 * Builds a seeded random plan of transport faults over a list of distinct MIDI messages, derives
 * the arrivals it would produce and the verdict each message should get, and scores a verifier's
 * rows against that truth. The TFaultPlan constructor places at most one fault on each message,
 * refusing any whose stray or missing bytes a verifier could pair with another nearby message.
 * PlanDeliveries turns the plan and per-message latencies into timed arrivals, TruthOf reads
 * verdicts off them in arrival order, and Judge fills a confusion matrix and charges each wrong
 * verdict to a fault or an untouched message.
 */
#include "FaultPlan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <stdexcept>

namespace velorin::test {

namespace {

constexpr uint8_t kSysEx = 0xF0;
// Each byte adds this many milliseconds to a message's timeout in MessageTimeoutMs.
constexpr double kWireMsPerByte = 0.32;
// Beyond the longest time a verifier holds an arrival before it pairs it (a timeout and a
// message's wire time): the stray arrivals of the plan come at their message's due time.
constexpr double kWindowSlackMs = 50;

// Messages this short are alike when at most one byte differs.
constexpr size_t kShortest = 3;

// The bytes with the one at p masked (by a byte no channel message has there).
std::string Masked(const TBytes& bytes, size_t p) {
    std::string key(bytes.begin(), bytes.end());
    // Two equal-length short messages that differ only at p give the same key, so sorted masked
    // keys find alike messages by binary search.
    key[p] = char(0xFF);
    return key;
}

bool IsSysEx(const TBytes& m) {
    return !m.empty() && m[0] == kSysEx;
}

std::string Key(const TBytes& bytes) {
    // A byte string, so messages can be sorted and binary-searched as std::string keys.
    return std::string(bytes.begin(), bytes.end());
}

// A short message's length by its status byte (channel messages only).
size_t ShortLength(uint8_t status) {
    const uint8_t high = status & 0xF0;
    // Program change (Cn) and channel pressure (Dn) carry one data byte; every other status is
    // taken as three bytes long.
    return high == 0xC0 || high == 0xD0 ? 2 : 3;
}

// A corrupted arrival may be taken for message j: a whole-length copy that resembles it, or a
// SysEx cut short whose beginning resembles j's.
bool Pairable(const TBytes& stray, const TBytes& message) {
    // A cut SysEx is compared only with the same-length head of a longer SysEx; a one-byte SysEx
    // stray pairs with any longer SysEx.
    if (stray.size() < message.size() && IsSysEx(stray) && IsSysEx(message)) {
        const TBytes head(message.begin(), message.begin() + long(stray.size()));
        return stray.size() < 2 || Resembles(stray, head);
    }
    return Resembles(stray, message);
}

size_t PairDistance(const TBytes& stray, const TBytes& message) {
    // Against a longer message only its head counts, so a cut that keeps a true prefix has
    // distance 0.
    if (stray.size() < message.size())
        return DifferingBytes(stray, TBytes(message.begin(), message.begin() + long(stray.size())));
    return DifferingBytes(stray, message);
}

// The message as the fault delivers it.
TBytes DeliveredAs(const TBytes& message, const TPlannedFault& f) {
    TBytes bytes = message;
    // Change overwrites one byte, Cut keeps the first Keep bytes, and every other kind leaves the
    // bytes as sent.
    if (f.Kind == TFaultKind::Change) bytes[f.Offset] = f.Value;
    if (f.Kind == TFaultKind::Cut) bytes.resize(f.Keep);
    return bytes;
}

} // namespace

const char* FaultKindName(TFaultKind kind) {
    switch (kind) {
    case TFaultKind::None:
        return "none";
    case TFaultKind::Drop:
        return "drop";
    case TFaultKind::Change:
        return "change";
    case TFaultKind::Cut:
        return "cut";
    case TFaultKind::Duplicate:
        return "duplicate";
    case TFaultKind::Delay:
        return "delay";
    case TFaultKind::Swap:
        return "swap";
    case TFaultKind::InsertLike:
        return "insert-like";
    case TFaultKind::InsertOther:
        return "insert-other";
    }
    return "?";
}

std::vector<TFaultKind> AllFaultKinds() {
    // None is left out: it marks an unfaulted message and is never planned.
    return {TFaultKind::Drop,  TFaultKind::Change, TFaultKind::Cut,        TFaultKind::Duplicate,
            TFaultKind::Delay, TFaultKind::Swap,   TFaultKind::InsertLike, TFaultKind::InsertOther};
}

std::vector<TBytes> NoteOnAndControllerSweep(size_t count) {
    std::vector<TBytes> messages;
    for (size_t k = 0; k < count; ++k) {
        // Every 10000 messages form a block: even blocks are note-ons, odd blocks controllers, and
        // each pair of blocks moves to the next channel. k = 12345 is block 1 and gives 0xB0, 23,
        // 45; the bytes repeat from k = 320000.
        const size_t block = k / 10000;
        const uint8_t status = uint8_t((block % 2 ? 0xB0 : 0x90) | (block / 2 % 16));
        messages.push_back({status, uint8_t(k % 10000 / 100), uint8_t(k % 100)});
    }
    return messages;
}

double MessageTimeoutMs(const TFaultPlanSettings& settings, size_t byteCount) {
    // Example: 3 bytes with TimeoutMs 20 give 20 + 0.96 = 20.96 ms.
    return settings.TimeoutMs + kWireMsPerByte * double(byteCount);
}

size_t DifferingBytes(const TBytes& a, const TBytes& b) {
    // The length difference counts in full, then positions are compared up to the shorter length:
    // {1,2,3} against {1,5} gives 1 + 1 = 2.
    size_t differing = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        differing += a[i] != b[i];
    return differing;
}

bool Resembles(const TBytes& arrival, const TBytes& message) {
    // Only equal, non-empty lengths; a SysEx must also keep its first two bytes; then at most half
    // the bytes may differ, so one of 3 or two of 4.
    if (arrival.size() != message.size() || arrival.empty()) return false;
    if (IsSysEx(message) &&
        (arrival.size() < 2 || arrival[0] != message[0] || arrival[1] != message[1]))
        return false;
    return 2 * DifferingBytes(arrival, message) <= arrival.size();
}

TFaultPlan::TFaultPlan(const TFaultPlanSettings& settings, std::vector<TBytes> messages)
    : FSettings(settings), FMessages(std::move(messages)), FFaults(FMessages.size()),
      FInvolved(FMessages.size(), kNoFault) {
    // An empty kind list means every kind.
    if (FSettings.Kinds.empty()) FSettings.Kinds = AllFaultKinds();
    for (const TBytes& m : FMessages) {
        FSentSorted.push_back(Key(m));
        // Only messages of up to three bytes get masked keys.
        if (m.size() <= kShortest)
            for (size_t p = 0; p < m.size(); ++p)
                FMaskedSorted.push_back(Masked(m, p));
    }
    std::sort(FSentSorted.begin(), FSentSorted.end());
    std::sort(FMaskedSorted.begin(), FMaskedSorted.end());
    // Equal messages could not be told apart on arrival, so they are rejected before anything is
    // placed.
    if (std::adjacent_find(FSentSorted.begin(), FSentSorted.end()) != FSentSorted.end())
        throw std::invalid_argument("TFaultPlan: the messages are not unique");

    // Seeded generator: the same settings and messages give the same plan on a given standard
    // library.
    std::mt19937_64 random(FSettings.Seed);
    const auto below = [&](size_t n) { return size_t(random() % n); };
    const auto uniform = [&] { return std::uniform_real_distribution<double>(0, 1)(random); };
    const size_t n = FMessages.size();
    // The last QuietTail messages never get a fault; with fewer messages than that, none do.
    const size_t last = n > FSettings.QuietTail ? n - FSettings.QuietTail : 0;
    for (size_t k = 0; k < last; ++k) {
        // Skips a message a placed fault already involves, such as the one behind a swap, and
        // otherwise faults a message with probability Rate.
        if (Involved(k) || uniform() >= FSettings.Rate) continue;
        std::vector<TFaultKind> kinds = FSettings.Kinds;
        // Kinds are tried in a random order; the first that fits is placed, and if none fits the
        // message stays unfaulted.
        std::shuffle(kinds.begin(), kinds.end(), random);
        const TBytes& m = FMessages[k];
        for (TFaultKind kind : kinds) {
            TPlannedFault f;
            f.Kind = kind;
            bool fits = false;
            switch (kind) {
            case TFaultKind::None:
                break;
            case TFaultKind::Drop:
                fits = AbsentFits(k);
                break;
            case TFaultKind::Change: {
                const bool sysEx = IsSysEx(m);
                // A SysEx needs at least 3 bytes so that an inner byte lies between its first and
                // last.
                if (m.size() < (sysEx ? 3u : 1u) || !AbsentFits(k)) break;
                for (int attempt = 0; attempt < 16 && !fits; ++attempt) {
                    // SysEx offsets run from 1 to size-2, keeping the first and last bytes; other
                    // messages may change any byte, the status too.
                    f.Offset = uint32_t(sysEx ? 1 + below(m.size() - 2) : below(m.size()));
                    if (f.Offset == 0) {
                        // Another channel message of the same length.
                        static const uint8_t kThree[] = {0x80, 0x90, 0xA0, 0xB0, 0xE0};
                        static const uint8_t kTwo[] = {0xC0, 0xD0};
                        const bool three = ShortLength(m[0]) == 3;
                        // A new status of the same length: a random three-byte or two-byte kind,
                        // with a random channel in the low nibble.
                        f.Value = uint8_t((three ? kThree[below(5)] : kTwo[below(2)]) | below(16));
                    } else {
                        f.Value = uint8_t(below(128));
                    }
                    // An unchanged byte is no fault, so another attempt is drawn; after 16 failed
                    // attempts Change does not fit.
                    if (f.Value == m[f.Offset]) continue;
                    const TBytes changed = DeliveredAs(m, f);
                    // The changed bytes must not be another sent message, and no absent neighbour
                    // may be within one differing byte of them.
                    fits =
                        !std::binary_search(FSentSorted.begin(), FSentSorted.end(), Key(changed)) &&
                        StrayFits(k, changed, 1);
                }
                break;
            }
            case TFaultKind::Cut:
                if (!IsSysEx(m) || m.size() < 3 || !AbsentFits(k)) break;
                // Keep runs from 2 to size-1: F0 and at least one byte stay, and at least the last
                // byte goes. A 6-byte SysEx keeps 2 to 5.
                f.Keep = uint32_t(2 + below(m.size() - 2));
                // Own distance 0, since the cut is an exact head of its own message.
                fits = StrayFits(k, TBytes(m.begin(), m.begin() + f.Keep), 0);
                break;
            case TFaultKind::Duplicate:
                // SIZE_MAX as own distance means any pairable absent message in the window rules
                // the duplicate out.
                fits = StrayFits(k, m, SIZE_MAX);
                break;
            case TFaultKind::Delay: {
                const double timeout = MessageTimeoutMs(FSettings, m.size());
                for (int attempt = 0; attempt < 16 && !fits; ++attempt) {
                    // A whole number of milliseconds from 1 to MaxDelayMs.
                    f.DelayMs = std::round(1 + uniform() * (FSettings.MaxDelayMs - 1));
                    // The delay must lie more than LateMarginMs from the timeout, so lateness is
                    // clear-cut, and end that margin before the last message is due. With timeout
                    // 20.96 and margin 5, delays 16 to 25 are rejected.
                    fits = std::abs(f.DelayMs - timeout) > FSettings.LateMarginMs &&
                           DueMs(k) + f.DelayMs + FSettings.LateMarginMs < DueMs(n - 1);
                }
                break;
            }
            case TFaultKind::Swap:
                // The next message is held behind, so it must lie before the quiet tail and not
                // already be involved.
                fits = k + 1 < last && !Involved(k + 1);
                break;
            case TFaultKind::InsertLike:
            case TFaultKind::InsertOther:
                for (int attempt = 0; attempt < 32 && !fits; ++attempt) {
                    TBytes extra;
                    if (kind == TFaultKind::InsertLike) {
                        extra = m;
                        // InsertLike keeps the status, and for a SysEx the first two bytes and the
                        // last, and draws the other bytes at random.
                        for (size_t i = 1; i + (IsSysEx(m) ? 1 : 0) < m.size(); ++i)
                            if (!IsSysEx(m) || i >= 2) extra[i] = uint8_t(below(128));
                    } else if (IsSysEx(m) || ShortLength(m[0]) == 2) {
                        extra = {uint8_t(0xA0 | below(16)), uint8_t(below(128)),
                                 uint8_t(below(128))};
                    } else {
                        extra = {uint8_t((below(2) ? 0xC0 : 0xD0) | below(16)),
                                 uint8_t(below(128))};
                    }
                    // The extra must equal nothing sent or already inserted and be alike no sent
                    // message.
                    if (!UnlikeAll(extra)) continue;
                    // The insert is recorded here; Place never refuses, so every recorded insert
                    // has its host.
                    f.Insert = uint32_t(FInserts.size());
                    FInserts.push_back(extra);
                    FInsertHosts.push_back(k);
                    fits = true;
                }
                break;
            }
            // Place always succeeds, so the first kind that fits ends the search.
            if (fits && Place(k, f)) break;
        }
    }
}

bool TFaultPlan::Place(size_t k, TPlannedFault fault) {
    FFaults[k] = fault;
    // FInvolved maps a message to the index of the fault that involves it; a swap claims both k
    // and k+1.
    FInvolved[k] = k;
    if (fault.Kind == TFaultKind::Swap) FInvolved[k + 1] = k;
    return true;
}

size_t TFaultPlan::WindowMessages() const {
    size_t longest = 0;
    for (const TBytes& m : FMessages)
        longest = std::max(longest, m.size());
    const double ms = MessageTimeoutMs(FSettings, longest) + kWindowSlackMs;
    // IntervalMs is floored at 0.001 before dividing. With TimeoutMs 20, a longest message of 3
    // bytes and IntervalMs 1: (20.96 + 50) / 1 rounds up to 71 messages.
    return size_t(std::ceil(ms / std::max(FSettings.IntervalMs, 1e-3)));
}

// A stray arrival of message k (a copy, a changed or cut one) that a verifier pairs with k
// must not be as close to a message that never arrives whole, three or more away: that one
// could take it instead.
bool TFaultPlan::StrayFits(size_t k, const TBytes& stray, size_t ownDiffering) const {
    const size_t w = WindowMessages();
    // Scans w messages either side of k, clamped to the list's ends.
    for (size_t j = k > w ? k - w : 0; j < std::min(FMessages.size(), k + w + 1); ++j) {
        // The five messages k-2 to k+2 are not checked.
        if (j + 2 >= k && j <= k + 2) continue;
        const TFaultKind kind = FFaults[j].Kind;
        if (kind != TFaultKind::Drop && kind != TFaultKind::Change && kind != TFaultKind::Cut)
            continue;
        // A neighbour that pairs with the stray at a distance no greater than the stray's distance
        // to its own message rules the fault out.
        if (Pairable(stray, FMessages[j]) && PairDistance(stray, FMessages[j]) <= ownDiffering)
            return false;
    }
    return true;
}

// The converse: message k, never arriving whole, must not be as close to a stray arrival of
// a fault placed before it.
bool TFaultPlan::AbsentFits(size_t k) const {
    const size_t w = WindowMessages();
    // Earlier messages in the window only, leaving out the two just before k.
    for (size_t j = k > w ? k - w : 0; j < k; ++j) {
        if (j + 2 >= k) continue;
        const TFaultKind kind = FFaults[j].Kind;
        size_t own = 0;
        // Each stray's distance to its own message: a change differs by one byte and a cut by
        // none, while SIZE_MAX lets any pairable duplicate rule k out.
        if (kind == TFaultKind::Duplicate)
            own = SIZE_MAX;
        else if (kind == TFaultKind::Change)
            own = 1;
        else if (kind != TFaultKind::Cut)
            continue;
        const TBytes stray = Delivered(j);
        if (Pairable(stray, FMessages[k]) && PairDistance(stray, FMessages[k]) <= own) return false;
    }
    return true;
}

// Equal to no message sent or inserted, and like none within a verifier's window of k.
// Equal to no message sent or inserted, and like none sent (a verifier may pair an arrival
// with a message that went missing long before it).
bool TFaultPlan::UnlikeAll(const TBytes& bytes) const {
    // Exact matches against sent messages and earlier inserts.
    if (std::binary_search(FSentSorted.begin(), FSentSorted.end(), Key(bytes))) return false;
    if (std::find(FInserts.begin(), FInserts.end(), bytes) != FInserts.end()) return false;
    if (bytes.size() <= kShortest) {
        // Alike: at most one byte differs, so the same with some one byte masked.
        for (size_t p = 0; p < bytes.size(); ++p)
            if (std::binary_search(FMaskedSorted.begin(), FMaskedSorted.end(), Masked(bytes, p)))
                return false;
        return true;
    }
    // Longer bytes are checked against every sent message, not only a window.
    for (const TBytes& m : FMessages)
        if (Pairable(bytes, m)) return false;
    return true;
}

TBytes TFaultPlan::Delivered(size_t k) const {
    return DeliveredAs(FMessages[k], FFaults[k]);
}

bool TFaultPlan::Isolated(size_t k) const {
    // A swap spans k and k+1; any other fault's message within two of that span makes the fault
    // touching, so a swap at 10 checks 8 to 13.
    const size_t lo = k, hi = FFaults[k].Kind == TFaultKind::Swap ? k + 1 : k;
    for (size_t j = lo >= 2 ? lo - 2 : 0; j <= std::min(hi + 2, FMessages.size() - 1); ++j)
        if (FInvolved[j] != kNoFault && FInvolved[j] != k) return false;
    return true;
}

std::array<size_t, kFaultKinds> TFaultPlan::KindCounts() const {
    std::array<size_t, kFaultKinds> counts{};
    // Indexed by kind value; unfaulted messages count under None.
    for (const TPlannedFault& f : FFaults)
        ++counts[size_t(f.Kind)];
    return counts;
}

std::vector<TDelivery> PlanDeliveries(const TFaultPlan& plan,
                                      const std::vector<double>& latencyMs) {
    std::vector<TDelivery> out;
    // Whole is false only for Change and Cut; InMs is always the due time, OutMs the arrival.
    const auto deliver = [&](size_t k, TFaultKind fault, double leave, bool copy) {
        TDelivery d;
        d.Message = int64_t(k);
        d.Fault = fault;
        d.Whole = fault != TFaultKind::Change && fault != TFaultKind::Cut;
        d.Copy = copy;
        d.InMs = plan.DueMs(k);
        d.OutMs = leave;
        out.push_back(d);
    };
    for (size_t k = 0; k < plan.size(); ++k) {
        const TPlannedFault& f = plan.Fault(k);
        // Each message leaves at its due time plus its own latency.
        const double leave = plan.DueMs(k) + latencyMs[k];
        switch (f.Kind) {
        case TFaultKind::Drop:
            break;
        case TFaultKind::Swap:
            break; // delivered after the next
        case TFaultKind::Delay:
            deliver(k, f.Kind, leave + f.DelayMs, false);
            break;
        case TFaultKind::Duplicate:
            deliver(k, f.Kind, leave, false);
            // The second arrival is flagged Copy.
            deliver(k, f.Kind, leave, true);
            break;
        case TFaultKind::InsertLike:
        case TFaultKind::InsertOther: {
            TDelivery extra;
            extra.Insert = f.Insert;
            extra.Fault = f.Kind;
            // The extra sets no Message and is pushed before its host, which then arrives as an
            // unfaulted message.
            extra.Whole = false;
            extra.InMs = plan.DueMs(k);
            extra.OutMs = leave;
            out.push_back(extra);
            deliver(k, TFaultKind::None, leave, false);
            break;
        }
        default:
            deliver(k, f.Kind, leave, false);
        }
        // The held message is pushed right after its successor, with the successor's leave time.
        if (k > 0 && plan.Fault(k - 1).Kind == TFaultKind::Swap)
            deliver(k - 1, TFaultKind::Swap, leave, false);
    }
    // Stable sort by arrival: ties keep push order, so an extra stays ahead of its host and a
    // swapped message behind its successor.
    std::stable_sort(out.begin(), out.end(),
                     [](const TDelivery& a, const TDelivery& b) { return a.OutMs < b.OutMs; });
    return out;
}

const char* RowVerdictKey(TRowVerdict verdict) {
    // Indexed by TRowVerdict value, so this order must follow the enum's.
    static const char* const kKeys[kRowVerdicts] = {
        "ok",        "normalised", "late",    "out_of_order", "duplicate",
        "corrupted", "extra",      "missing", "pending",      "(none)"};
    return kKeys[size_t(verdict)];
}

TRowVerdict RowVerdictOfKey(const std::string& key) {
    // Linear search over all keys; an unknown key throws invalid_argument.
    for (size_t v = 0; v < kRowVerdicts; ++v)
        if (key == RowVerdictKey(TRowVerdict(v))) return TRowVerdict(v);
    throw std::invalid_argument("no verdict " + key);
}

TGroundTruth TruthOf(const TFaultPlan& plan, const std::vector<TDelivery>& deliveries) {
    TGroundTruth truth;
    // A message with no arrival stays Missing.
    truth.Messages.assign(plan.size(), TRowVerdict::Missing);
    truth.Cut.assign(plan.size(), false);
    std::vector<bool> arrived(plan.size(), false);
    int64_t highest = -1; // the highest message that left whole so far
    // Deliveries must come in arrival order, which decides duplicates and out-of-order verdicts.
    for (const TDelivery& d : deliveries) {
        if (d.Message < 0) {
            truth.Extras.push_back(d.Insert);
            continue;
        }
        const size_t k = size_t(d.Message);
        // A changed or cut arrival makes the message Corrupted, with Cut telling which.
        if (!d.Whole) {
            truth.Messages[k] = TRowVerdict::Corrupted;
            truth.Cut[k] = d.Fault == TFaultKind::Cut;
            continue;
        }
        // Only the first whole arrival sets the verdict; each later one is a duplicate.
        if (arrived[k]) {
            truth.Duplicates.push_back(k);
            continue;
        }
        arrived[k] = true;
        const double timeout = MessageTimeoutMs(plan.Settings(), plan.Messages()[k].size());
        // Lateness wins over order. With a swap at 4, message 5 arrives first, so 4 sees highest 5
        // and is OutOfOrder unless late.
        if (d.OutMs - d.InMs > timeout)
            truth.Messages[k] = TRowVerdict::Late;
        else if (highest > d.Message)
            truth.Messages[k] = TRowVerdict::OutOfOrder;
        else
            truth.Messages[k] = TRowVerdict::Ok;
        // Late arrivals raise highest as well.
        highest = std::max(highest, d.Message);
    }
    return truth;
}

TJudgement Judge(const TFaultPlan& plan, const std::vector<TDelivery>& deliveries,
                 const TGroundTruth& truth, const std::vector<TJudgedRow>& rows) {
    TJudgement j;
    std::vector<bool> faultWrong(plan.size(), false);
    // Counts the pair in the confusion matrix and, when the verdict or cut flag is wrong, charges
    // the error to a host event first, else an untouched message, else the fault involving the
    // charged message, isolated or touching, else as untouched when nothing is charged. Only the
    // first 12 errors become examples.
    const auto tell = [&](int64_t charged, TRowVerdict real, TRowVerdict given,
                          const std::string& what, bool cutRight = true, bool host = false) {
        ++j.Confusion[size_t(real)][size_t(given)];
        if (real == given && cutRight) return;
        std::string where = "no message";
        if (host) {
            ++j.HostWrong;
            where = "host event";
        } else if (charged >= 0 && !plan.Involved(size_t(charged))) {
            ++j.UntouchedFalse;
            where = "untouched";
        } else if (charged >= 0) {
            const size_t f = plan.FaultOf(size_t(charged));
            where = std::string(FaultKindName(plan.Fault(f).Kind)) + " at " + std::to_string(f);
            if (plan.Isolated(f)) {
                faultWrong[f] = true;
                where += ", isolated";
            } else {
                ++j.TouchingWrong;
                where += ", touching";
            }
        } else {
            ++j.UntouchedFalse;
        }
        if (j.Examples.size() < 12)
            j.Examples.push_back(what + " (" + where + "): true " + RowVerdictKey(real) +
                                 ", given " + RowVerdictKey(given) +
                                 (cutRight ? "" : ", cut told wrong"));
    };

    std::vector<const TJudgedRow*> own(plan.size(), nullptr);
    std::vector<const TJudgedRow*> strays;
    for (const TJudgedRow& row : rows) {
        // Duplicate and Extra rows, and rows without a valid index, are matched separately; a
        // later row for the same index replaces an earlier one.
        const bool stray =
            row.Verdict == TRowVerdict::Duplicate || row.Verdict == TRowVerdict::Extra;
        if (!stray && row.Index >= 0 && size_t(row.Index) < plan.size())
            own[size_t(row.Index)] = &row;
        else
            strays.push_back(&row);
    }
    for (size_t k = 0; k < plan.size(); ++k) {
        const TRowVerdict real = truth.Messages[k];
        const TRowVerdict given = own[k] ? own[k]->Verdict : TRowVerdict::Absent;
        // A cut SysEx is right only as cut; a corrupted copy as not.
        const bool cutRight = given != TRowVerdict::Corrupted || own[k]->Cut == truth.Cut[k];
        tell(int64_t(k), real, given, "message " + std::to_string(k), cutRight,
             own[k] && own[k]->Host);
    }

    std::map<size_t, size_t> duplicates; // message -> duplicate rows still expected
    for (size_t k : truth.Duplicates)
        ++duplicates[k];
    std::map<TBytes, uint32_t> extras; // an insert's bytes -> the insert, while expected
    for (uint32_t e : truth.Extras)
        extras[plan.Inserts()[e]] = e;
    // Who a stray row that the truth has not is charged to: the message whose arrival had
    // its bytes.
    std::map<TBytes, int64_t> chargeable;
    // emplace keeps the first delivery with given bytes, so the earliest claim on them wins.
    for (const TDelivery& d : deliveries) {
        if (d.Message >= 0)
            chargeable.emplace(plan.Delivered(size_t(d.Message)), d.Message);
        else
            chargeable.emplace(plan.Inserts()[d.Insert], int64_t(plan.InsertHost(d.Insert)));
    }
    const auto chargeOf = [&](const TJudgedRow& row) -> int64_t {
        // A duplicate row names its message; any other row is found by its received bytes, or
        // charged to no one (-1).
        if (row.Verdict == TRowVerdict::Duplicate && row.Index >= 0) return row.Index;
        const auto found = chargeable.find(row.Received);
        return found == chargeable.end() ? -1 : found->second;
    };
    for (const TJudgedRow* row : strays) {
        // Each expected duplicate is credited once; surplus duplicate rows fall through as false.
        if (row->Verdict == TRowVerdict::Duplicate && row->Index >= 0 &&
            duplicates[size_t(row->Index)] > 0) {
            --duplicates[size_t(row->Index)];
            tell(row->Index, TRowVerdict::Duplicate, TRowVerdict::Duplicate, "");
            continue;
        }
        const auto extra = extras.find(row->Received);
        if (row->Verdict == TRowVerdict::Extra && extra != extras.end()) {
            tell(int64_t(plan.InsertHost(extra->second)), TRowVerdict::Extra, TRowVerdict::Extra,
                 "");
            // Erased so that a second row with the same bytes counts as false.
            extras.erase(extra);
            continue;
        }
        // Any other stray row reports something that did not happen, hence a true verdict of
        // Absent.
        tell(chargeOf(*row), TRowVerdict::Absent, row->Verdict,
             std::string("a ") + RowVerdictKey(row->Verdict) + " row of message " +
                 std::to_string(row->Index),
             true, row->Host);
    }
    // Expected stray rows that no row matched count as missed.
    for (const auto& [k, left] : duplicates)
        for (size_t i = 0; i < left; ++i)
            tell(int64_t(k), TRowVerdict::Duplicate, TRowVerdict::Absent,
                 "the duplicate of " + std::to_string(k));
    for (const auto& [bytes, e] : extras)
        tell(int64_t(plan.InsertHost(e)), TRowVerdict::Extra, TRowVerdict::Absent,
             "the extra before " + std::to_string(plan.InsertHost(e)));

    std::vector<size_t> trueStrays(plan.size(), 0); // each message's true stray rows
    for (size_t k : truth.Duplicates)
        ++trueStrays[k];
    for (uint32_t e : truth.Extras)
        ++trueStrays[plan.InsertHost(e)];
    // Touching faults add their messages and true stray rows to TouchingInvolved; isolated ones
    // count right unless a wrong verdict was charged to them.
    for (size_t k = 0; k < plan.size(); ++k) {
        if (plan.Fault(k).Kind == TFaultKind::None) continue;
        if (!plan.Isolated(k)) {
            ++j.Touching;
            j.TouchingInvolved += 1 + trueStrays[k];
            // A swap also answers for the message held behind it and that message's stray rows.
            if (plan.Fault(k).Kind == TFaultKind::Swap) j.TouchingInvolved += 1 + trueStrays[k + 1];
            continue;
        }
        ++j.Isolated;
        if (!faultWrong[k]) ++j.IsolatedRight;
    }
    return j;
}

std::string TJudgement::ConfusionText() const {
    // Only given verdicts that occur somewhere get a column.
    std::vector<size_t> columns;
    for (size_t given = 0; given < kRowVerdicts; ++given)
        for (size_t real = 0; real < kRowVerdicts; ++real)
            if (Confusion[real][given] != 0) {
                columns.push_back(given);
                break;
            }
    // 32 bytes hold a 13-wide cell, the widest key and any 64-bit count.
    char cell[32];
    std::string text = "true \\ given ";
    for (size_t given : columns) {
        std::snprintf(cell, sizeof cell, "%13s", RowVerdictKey(TRowVerdict(given)));
        text += cell;
    }
    text += "\n";
    for (size_t real = 0; real < kRowVerdicts; ++real) {
        uint64_t any = 0;
        for (size_t given : columns)
            any += Confusion[real][given];
        // True verdicts with nothing in the shown columns are left out.
        if (any == 0) continue;
        std::snprintf(cell, sizeof cell, "%-13s", RowVerdictKey(TRowVerdict(real)));
        text += cell;
        for (size_t given : columns) {
            std::snprintf(cell, sizeof cell, "%13llu",
                          static_cast<unsigned long long>(Confusion[real][given]));
            text += cell;
        }
        text += "\n";
    }
    return text;
}

std::string TJudgement::FiguresText() const {
    std::string text =
        "false verdicts on untouched messages: " + std::to_string(UntouchedFalse) +
        "\nisolated faults right: " + std::to_string(IsolatedRight) + " of " +
        std::to_string(Isolated) + "\ntouching faults: " + std::to_string(Touching) +
        ", wrong verdicts on their messages: " + std::to_string(TouchingWrong) + " of " +
        std::to_string(TouchingInvolved) +
        "\nwrong verdicts on rows that overlap a host event: " + std::to_string(HostWrong) + "\n";
    // The examples follow the figures, indented two spaces.
    for (const std::string& e : Examples)
        text += "  " + e + "\n";
    return text;
}

} // namespace velorin::test
