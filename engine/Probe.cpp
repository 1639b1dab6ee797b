#include "engine/Probe.h"

#include "engine/HostEvents.h"
#include "verify/Matcher.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <stdexcept>
#include <utility>

namespace {
using Clock = TVerifyClock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// How long a path stays quiet, once nothing is expected, before what is still on its way
// counts as lost.
constexpr milliseconds kQuiet{200};
// How long a message of the first stage has to come back in: the probe knows nothing of the
// path yet. The later stages wait kBaseWait on top of the largest latency measured.
constexpr milliseconds kFirstTimeout{1000};
constexpr milliseconds kBaseWait{200};
// Messages are handed to the output this far ahead of their due time, at most (on top of
// the lead), so that the output's queue stays short whatever the plan.
constexpr milliseconds kHandOverWindow{10};
// A burst carried this much slower than offered was more than the path could take.
constexpr double kSaturatedBelow = 0.98;

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double msOf(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

bool arrivedUnchanged(TVerdict v) {
    return v == TVerdict::Ok || v == TVerdict::Normalised || v == TVerdict::Late ||
           v == TVerdict::OutOfOrder;
}

// Unwinds the probe when its hooks ask it to stop.
struct TStopAsked {};

// One stage's account of its messages, kept by the verifier's own matcher: an arrival can
// only be a message handed over before it, within its timeout; one that arrives changed is
// that message corrupted.
struct TStage {
    explicit TStage(Clock::duration timeout)
        : Matcher(TVerifyOptions{milliseconds(10),
                                 std::chrono::duration_cast<milliseconds>(timeout), false, false}) {
    }
    TVerifyMatcher Matcher;
    // Arrivals taken before this moment belong to what came before (the stage's first
    // hand-over; a SysEx try's own).
    Clock::time_point From = Clock::time_point::max();
    std::optional<Clock::time_point> FirstTimeout;
    size_t HandedOver = 0; // the output took them: a send that raised is no message
    size_t ArrivedAny = 0;
    bool GaveUp = false;
};

class TProbeRunner {
public:
    TProbeRunner(const TProbePlan& plan, TMidiOutput& out, int32_t output, TMessageInput& input,
                 const TProbeHooks& hooks)
        : FPlan(plan), FOut(out), FOutput(output), FInput(input), FHooks(hooks),
          FRandom(plan.Seed) {
        // Ahead of the due time by what the output's server needs to place a message on time.
        milliseconds lead{5};
        if (const std::optional<TServerTiming> t = out.ServerTiming(output); t && t->SampleRate)
            lead = std::max(lead,
                            milliseconds(int64_t(std::ceil(1500.0 * t->Period / t->SampleRate))));
        FLead = lead;
    }

    TProbeResult Run() {
        FStart = Clock::now();
        try {
            if (FPlan.Latency) latency();
            if (FPlan.Throughput) throughput();
            if (FPlan.SysEx) sysEx();
            FResult.Complete = true;
        } catch (const TStopAsked&) {
            FResult.EndedBy = kProbeStopped;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            FResult.EndedBy = e.what();
        }
        // The stage under way when it ended tells what it has.
        if (FFinish) std::exchange(FFinish, nullptr)();
        FStage.reset();
        finishSysEx();
        hostOfRun();
        return std::move(FResult);
    }

private:
    // ---- the devices and the stage's account

    // A new account for a stage whose messages have `timeout` to come back in.
    void beginStage(Clock::duration timeout) { FStage.emplace(timeout); }

    // The stage's next short message, due at `due`: accounted for, then handed over.
    void sendShort(Clock::time_point due) {
        const std::vector<uint8_t> m = ProbeMessage(FNext++);
        expect(m, due);
        FOut.Send(FOutput, m[0], m[1], m[2], due);
        ++FStage->HandedOver;
    }

    void expect(const std::vector<uint8_t>& bytes, Clock::time_point due) {
        const Clock::time_point now = Clock::now();
        if (FRunFrom == Clock::time_point{}) FRunFrom = now;
        FStage->From = std::min(FStage->From, now);
        TExpected e;
        e.Channel = kNoCombination;
        e.Bytes = bytes;
        e.Deadline = due;
        e.HandedOver = now;
        e.Due = due;
        FStage->Matcher.Expect(std::move(e));
        const Clock::time_point timeout =
            due + MessageTimeout(FStage->Matcher.Options(), bytes.size());
        if (!FStage->FirstTimeout) FStage->FirstTimeout = timeout;
        FRunTo = std::max(FRunTo, timeout);
    }

    // Takes what arrives until `until` (at once when it has passed), or until something has
    // arrived, each arrival matched in the stage's account. Raises the input's failure, and
    // stops when asked to.
    void pump(Clock::time_point until) {
        bool took = false;
        do {
            if (FHooks.Stop && FHooks.Stop()) throw TStopAsked{};
            const Clock::time_point slice = std::min(until, Clock::now() + milliseconds(20));
            for (TArrivedMessage& m : FInput.Take(slice)) {
                FLastArrival = std::max(FLastArrival, m.Received);
                arrive(m);
                took = true;
            }
            if (FStage) FStage->Matcher.Poll(Clock::now());
            if (const std::optional<std::string> failure = FInput.Failure())
                throw std::runtime_error(*failure);
        } while (!took && Clock::now() < until);
    }

    void arrive(const TArrivedMessage& m) {
        // What comes between stages, or before a stage's first hand-over, no message of the
        // probe can take.
        if (!FStage || m.Received < FStage->From) {
            ++FResult.Extra;
            return;
        }
        ++FStage->ArrivedAny;
        FStage->Matcher.Arrive(m.Bytes, m.Cut, m.At, m.Received);
    }

    // Nothing of the stage has come back by its first message's timeout.
    bool nothingBack() const {
        return FStage->ArrivedAny == 0 && FStage->FirstTimeout &&
               Clock::now() > *FStage->FirstTimeout;
    }

    // Hands over one short message for each due time (in order), each a lead ahead of it at
    // most plus the window, taking arrivals meanwhile; gives up when nothing comes back.
    void offer(const std::vector<Clock::time_point>& dues, TProbeStage stage) {
        size_t next = 0;
        while (next < dues.size()) {
            if (nothingBack()) {
                FStage->GaveUp = true;
                return;
            }
            const Clock::time_point now = Clock::now();
            while (next < dues.size() && dues[next] <= now + FLead + kHandOverWindow)
                sendShort(dues[next++]);
            progress(stage, double(next) / double(dues.size()));
            if (next < dues.size())
                pump(std::max(dues[next] - FLead - kHandOverWindow, now + milliseconds(1)));
        }
    }

    // Every message the stage handed over has arrived, or timed out and the path has been
    // quiet for kQuiet since (what comes late still counts, as the verifier counts it).
    // Gives up at the first timeout when nothing has come back at all.
    void settle() {
        TVerifyMatcher& m = FStage->Matcher;
        for (;;) {
            const TVerifyCounts& c = m.Counts();
            if (c.Pending + c.Missing == 0) {
                // All arrived: what the matcher still holds for them (a repeat, say) can be
                // judged now, as nothing it may stand for is on its way.
                m.Poll(Clock::time_point::max());
                return;
            }
            if (FStage->GaveUp || nothingBack()) {
                FStage->GaveUp = true;
                return;
            }
            const Clock::time_point now = Clock::now();
            if (m.Settled() && now >= FLastArrival + kQuiet) return;
            Clock::time_point until = now + kQuiet;
            if (const std::optional<Clock::time_point> t = m.NextTimeout()) until = *t;
            if (m.Settled()) until = FLastArrival + kQuiet;
            pump(std::max(until, now + milliseconds(1)));
        }
    }

    // The path has been quiet for kQuiet, taking (as extra) whatever was left on its way.
    void quieten() {
        FStage.reset();
        while (Clock::now() < FLastArrival + kQuiet)
            pump(FLastArrival + kQuiet);
    }

    void progress(TProbeStage stage, double done) {
        if (FHooks.Progress) FHooks.Progress(stage, done);
    }

    // The stage's account told row by row: each message handed over (its index, its row and
    // the host event over its time) to `message`, and what no message took counted extra.
    // The time of a message that arrived ends with its arrival, not its timeout: a stall
    // after it came did nothing to it.
    // A message still pending when the probe stopped is in flight; one the stage gave up on
    // is lost.
    template <typename Message> TProbeCounts account(Message message) {
        TVerifyMatcher& m = FStage->Matcher;
        if (FStage->GaveUp) m.Poll(Clock::time_point::max());
        m.SetHostEvents(HostEventsOf(FOutput, FInput.Device()));
        const auto hostOf = [&m](const TVerifyRow& row) {
            if (!row.ReceivedWall || row.Verdict == TVerdict::Missing) return m.HostOf(row);
            return HostEventIn(m.HostEvents(), row.Expected->HandedOver, *row.ReceivedWall);
        };
        TProbeCounts counts;
        for (const TVerifyRow& row : m.Rows()) {
            if (row.Index < 0 || row.Verdict == TVerdict::Duplicate) {
                ++FResult.Extra;
                continue;
            }
            if (size_t(row.Index) >= FStage->HandedOver) continue; // its send raised
            ++counts.HandedOver;
            TSampleFate fate = TSampleFate::Lost;
            if (arrivedUnchanged(row.Verdict))
                fate = TSampleFate::Arrived, ++counts.Arrived;
            else if (row.Verdict == TVerdict::Corrupted)
                fate = TSampleFate::Corrupted, ++counts.Corrupted;
            else if (row.Verdict == TVerdict::Pending)
                fate = TSampleFate::InFlight, ++counts.InFlight;
            else
                ++counts.Lost;
            message(size_t(row.Index), row, fate, hostOf(row));
        }
        return counts;
    }

    // How long the later stages' messages have to come back in: the base wait on top of the
    // largest latency measured, or the first stage's when none was.
    Clock::duration measuredTimeout() const {
        if (!FResult.Latency || FResult.Latency->Counts.Arrived == 0) return kFirstTimeout;
        double largest = 0;
        for (const TLatencySample& s : FResult.Latency->Samples) {
            if (s.LatencyMs) largest = std::max(largest, *s.LatencyMs);
            if (s.WallLatencyMs) largest = std::max(largest, *s.WallLatencyMs);
        }
        return kBaseWait + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double, std::milli>(std::ceil(largest)));
    }

    // ---- the latency of single messages

    void latency() {
        beginStage(kFirstTimeout);
        FResult.Latency.emplace();
        FResult.Latency->TimeoutMs = msOf(MessageTimeout(FStage->Matcher.Options(), 3));
        std::uniform_int_distribution<int64_t> gapUs(5000, 15000);
        std::vector<Clock::time_point> dues;
        Clock::time_point due = Clock::now() + FLead;
        for (size_t i = 0; i < FPlan.Count; ++i) {
            due += microseconds(gapUs(FRandom));
            dues.push_back(due);
        }
        FFinish = [this] { finishLatency(); };
        offer(dues, TProbeStage::Latency);
        settle();
        std::exchange(FFinish, nullptr)();
    }

    void finishLatency() {
        TProbeLatency& l = *FResult.Latency;
        l.GaveUp = FStage->GaveUp;
        std::vector<double> driver, wall;
        l.Counts = account([&](size_t index, const TVerifyRow& row, TSampleFate fate,
                               std::optional<THostEventKind> host) {
            if (l.Samples.size() <= index) l.Samples.resize(index + 1);
            TLatencySample& s = l.Samples[index];
            s.DueMs = msBetween(FStart, row.Expected->Due);
            s.Fate = fate;
            s.Host = host;
            l.HostTouched += host.has_value();
            if (fate != TSampleFate::Arrived) return;
            s.LatencyMs = msOf(*row.Latency());
            s.WallLatencyMs = msOf(*row.WallLatency());
            if (host) return; // the host's doing, not the path's
            driver.push_back(*s.LatencyMs);
            wall.push_back(*s.WallLatencyMs);
        });
        l.Driver = LatencyFiguresOf(std::move(driver));
        l.Wall = LatencyFiguresOf(std::move(wall));
        FStage.reset();
    }

    // ---- what the path carries

    // Messages `gap` apart from a lead from now: how they fared, and (when asked) the stamps
    // of those that arrived unchanged, from the first due time. `told` hears the same, also
    // when the probe ends midway.
    using TRunTold = std::function<void(const TProbeCounts&, bool gaveUp)>;
    void run(size_t count, microseconds gap, TProbeStage stage, std::vector<double>* arrivals,
             TRunTold told) {
        beginStage(measuredTimeout());
        std::vector<Clock::time_point> dues;
        const Clock::time_point first = Clock::now() + FLead;
        for (size_t i = 0; i < count; ++i)
            dues.push_back(first + i * gap);
        FFinish = [this, first, arrivals, told] {
            const TProbeCounts counts = account([&](size_t, const TVerifyRow& row, TSampleFate fate,
                                                    std::optional<THostEventKind>) {
                if (arrivals && fate == TSampleFate::Arrived)
                    arrivals->push_back(msBetween(first, *row.ReceivedAt));
            });
            if (arrivals) std::sort(arrivals->begin(), arrivals->end());
            FRunCounts = counts;
            FRunGaveUp = FStage->GaveUp;
            FStage.reset();
            if (told) told(FRunCounts, FRunGaveUp);
        };
        offer(dues, stage);
        settle();
        std::exchange(FFinish, nullptr)();
    }

    void throughput() {
        FResult.Throughput.emplace();
        TProbeThroughput& t = *FResult.Throughput;
        t.LosslessRun = FPlan.LosslessRun;
        t.Offered = FPlan.BurstMessages;
        t.TimeoutMs = msOf(MessageTimeout(
            {milliseconds(10), std::chrono::duration_cast<milliseconds>(measuredTimeout())}, 3));
        const double gapSeconds = std::chrono::duration<double>(FPlan.BurstGap).count();
        t.OfferedMessagesPerSecond = gapSeconds > 0 ? 1 / gapSeconds : 0;
        run(FPlan.BurstMessages, FPlan.BurstGap, TProbeStage::Throughput, &t.ArrivalMs,
            [&t](const TProbeCounts& counts, bool gaveUp) {
                t.Burst = counts;
                t.GaveUp = gaveUp;
                const std::vector<double>& at = t.ArrivalMs;
                if (at.size() >= 2 && at.back() > at.front()) {
                    const double seconds = (at.back() - at.front()) / 1000;
                    t.MessagesPerSecond = double(at.size() - 1) / seconds;
                    t.BytesPerSecond = 3 * *t.MessagesPerSecond;
                }
                t.Saturated = counts.Lost + counts.Corrupted > 0 ||
                              (t.MessagesPerSecond &&
                               *t.MessagesPerSecond < kSaturatedBelow * t.OfferedMessagesPerSecond);
            });
        if (!t.GaveUp) lossless(t);
    }

    // The highest rate at which a run arrives whole: the fastest delay first (never faster
    // than the burst was offered, nor than it was carried when the path was saturated), then
    // a bisection of the delay (by ratio) down to 2 %.
    void lossless(TProbeThroughput& t) {
        // A run that lost messages while the host faltered says nothing about the path: it
        // runs again, twice at most.
        auto whole = [&](microseconds delay) {
            for (int attempt = 0;; ++attempt) {
                const Clock::time_point from = Clock::now();
                // A run the probe stops in the middle of is no try: it is told nowhere.
                run(FPlan.LosslessRun, delay, TProbeStage::Lossless, nullptr, nullptr);
                const TProbeCounts counts = FRunCounts;
                const bool gaveUp = FRunGaveUp;
                t.Tries.push_back({std::chrono::duration<double, std::milli>(delay).count(),
                                   FPlan.LosslessRun, size_t(counts.Arrived)});
                if (gaveUp) t.LosslessGaveUp = true;
                if (counts.Arrived == FPlan.LosslessRun) return true;
                if (gaveUp || attempt == 2 ||
                    !HostEventIn(HostEventsOf(FOutput, FInput.Device()), from, Clock::now()))
                    return false;
                t.Tries.back().HostFaltered = true;
            }
        };
        auto rate = [](microseconds delay) { return 1e6 / double(delay.count()); };
        microseconds fast = std::max(FPlan.FastestDelay, FPlan.BurstGap);
        if (t.Saturated && t.MessagesPerSecond && *t.MessagesPerSecond > 0)
            fast = std::max(fast, microseconds(int64_t(std::ceil(1e6 / *t.MessagesPerSecond))));
        microseconds slow = std::max(FPlan.SlowestDelay, fast);
        t.LosslessFromMessagesPerSecond = rate(fast);
        if (whole(fast)) {
            t.LosslessMessagesPerSecond = rate(fast);
            return;
        }
        bool slowWhole = false;
        while (!t.LosslessGaveUp && double(slow.count()) / double(fast.count()) > 1.02 &&
               slow - fast > microseconds(1)) {
            const microseconds mid(
                int64_t(std::llround(std::sqrt(double(fast.count()) * double(slow.count())))));
            if (whole(mid)) {
                slow = mid;
                slowWhole = true;
            } else {
                fast = mid;
            }
        }
        if (!slowWhole && !t.LosslessGaveUp) slowWhole = whole(slow);
        if (slowWhole) t.LosslessMessagesPerSecond = rate(slow);
    }

    // ---- the largest SysEx

    // One size sent on an idle path. A size that fails while the host faltered (an xrun or a
    // stall overlapping its time) says nothing about the path: it is sent again, twice at most.
    TSysExOutcome trySysEx(size_t size) {
        for (int attempt = 0;; ++attempt) {
            const Clock::time_point from = Clock::now();
            const TSysExOutcome outcome = sendSysExOnce(size);
            if (outcome != TSysExOutcome::Failed || attempt == 2) return outcome;
            if (!HostEventIn(HostEventsOf(FOutput, FInput.Device()), from, Clock::now()))
                return outcome;
            FResult.SysEx->Tries.back().HostFaltered = true;
        }
    }

    TSysExOutcome sendSysExOnce(size_t size) {
        beginStage(FSysExWait);
        const std::vector<uint8_t> sent = ProbeSysEx(size);
        const Clock::time_point due = Clock::now() + FLead;
        expect(sent, due);
        TMemoryStream stream;
        stream.Write(sent.data(), sent.size());
        try {
            FOut.SendSysEx(FOutput, stream, due);
        } catch (const std::exception&) {
            if (FOut.MidiResult() != MIDIERR_MSGTOOLONG) throw;
            FStage.reset();
            FResult.SysEx->Tries.push_back({size, TSysExOutcome::Refused, std::nullopt});
            return TSysExOutcome::Refused;
        }
        ++FStage->HandedOver;
        // Until it has come, or its timeout (the wait and its wire time) has passed.
        while (!FStage->Matcher.Settled())
            pump(FStage->Matcher.NextTimeout().value_or(Clock::now()));
        const TVerifyRow row = FStage->Matcher.Row(0);
        const bool intact = arrivedUnchanged(row.Verdict) && !row.Cut;
        TSysExTry t{size, intact ? TSysExOutcome::Intact : TSysExOutcome::Failed, std::nullopt};
        if (intact) t.LatencyMs = msOf(*row.Latency());
        FResult.Extra += FStage->Matcher.RowCount() - 1;
        FResult.SysEx->Tries.push_back(t);
        // Whatever is left of a failed one has come or will not: the next goes on an idle
        // path.
        if (!intact) quieten();
        FStage.reset();
        return t.Outcome;
    }

    void sysEx() {
        FResult.SysEx.emplace();
        FSysExWait = measuredTimeout();
        FResult.SysEx->WaitMs = msOf(FSysExWait);
        const size_t largest = std::max<size_t>(FPlan.MaxSysEx, 3);
        FLargestSysEx = largest;
        size_t good = 0, bad = 0;
        for (size_t size = std::min(std::max<size_t>(FPlan.SmallestSysEx, 3), largest);;
             size = std::min(size * 2, largest)) {
            progress(TProbeStage::SysEx, double(size) / double(largest));
            if (trySysEx(size) != TSysExOutcome::Intact) {
                bad = size;
                break;
            }
            good = size;
            if (size == largest) return;
        }
        // Between the last good size (or the smallest SysEx there is) and the first bad one.
        size_t low = std::max<size_t>(good, 2);
        while (bad - low > 1) {
            const size_t mid = low + (bad - low) / 2;
            progress(TProbeStage::SysEx, double(mid) / double(largest));
            if (trySysEx(mid) == TSysExOutcome::Intact)
                low = mid;
            else
                bad = mid;
        }
    }

    void finishSysEx() {
        if (!FResult.SysEx) return;
        TProbeSysEx& s = *FResult.SysEx;
        const TSysExTry* largest = nullptr;
        const TSysExTry* smallestBad = nullptr;
        for (const TSysExTry& t : s.Tries) {
            if (t.HostFaltered) continue; // sent again
            if (t.Outcome == TSysExOutcome::Intact) {
                if (!largest || t.Bytes > largest->Bytes) largest = &t;
            } else if (!smallestBad || t.Bytes < smallestBad->Bytes) {
                smallestBad = &t;
            }
        }
        s.LargestIntactBytes = largest ? largest->Bytes : 0;
        s.Limit = smallestBad ? (smallestBad->Outcome == TSysExOutcome::Refused ? TSysExLimit::Port
                                                                                : TSysExLimit::Path)
                  : largest && largest->Bytes == FLargestSysEx ? TSysExLimit::Max
                                                               : TSysExLimit::Unknown;
        if (largest && largest->LatencyMs && *largest->LatencyMs > 0)
            s.BytesPerSecond = double(largest->Bytes) / (*largest->LatencyMs / 1000);
    }

    // ---- the host

    // The host's events over the probe's own run: from its first hand-over to its last
    // message's timeout.
    void hostOfRun() {
        std::vector<THostEvent> during;
        if (FRunFrom != Clock::time_point{})
            for (const THostEvent& e : HostEventsOf(FOutput, FInput.Device()))
                if (HostEventIn({e}, FRunFrom, FRunTo)) during.push_back(e);
        FResult.Host = SummariseHostEvents(during);
    }

    const TProbePlan& FPlan;
    TMidiOutput& FOut;
    const int32_t FOutput;
    TMessageInput& FInput;
    const TProbeHooks& FHooks;
    std::mt19937 FRandom;
    milliseconds FLead{5};
    Clock::time_point FStart;
    Clock::time_point FLastArrival;
    // The probe's own run, for its host figures.
    Clock::time_point FRunFrom, FRunTo;
    TProbeResult FResult;

    uint64_t FNext = 0; // the next message of the whole probe (see ProbeMessage)
    std::optional<TStage> FStage;
    // Tells the stage under way what it found, however the probe ends.
    std::function<void()> FFinish;
    // How the last run of messages fared.
    TProbeCounts FRunCounts;
    bool FRunGaveUp = false;
    Clock::duration FSysExWait = kFirstTimeout;
    size_t FLargestSysEx = 0;
};
} // namespace

const char* ProbeStageKey(TProbeStage stage) {
    switch (stage) {
    case TProbeStage::Latency:
        return "latency";
    case TProbeStage::Throughput:
        return "throughput";
    case TProbeStage::Lossless:
        return "lossless";
    case TProbeStage::SysEx:
        return "sysex";
    }
    return "latency";
}

std::vector<uint8_t> ProbeMessage(uint64_t k) {
    const uint32_t p = uint32_t(k % (uint64_t(1) << 17));
    const uint32_t parity = uint32_t(std::popcount(p)) & 1;
    return {uint8_t(0xA0 | p >> 13), uint8_t(p >> 6 & 0x7F), uint8_t((p & 0x3F) << 1 | parity)};
}

std::vector<uint8_t> ProbeSysEx(size_t bytes) {
    std::vector<uint8_t> m(std::max<size_t>(bytes, 3));
    m.front() = 0xF0;
    m[1] = 0x7D;
    for (size_t i = 2; i + 1 < m.size(); ++i)
        m[i] = uint8_t((i - 2) % 128);
    m.back() = 0xF7;
    return m;
}

TProbeResult RunProbe(const TProbePlan& plan, TMidiOutput& out, int32_t output,
                      TMessageInput& input, const TProbeHooks& hooks) {
    return TProbeRunner(plan, out, output, input, hooks).Run();
}
