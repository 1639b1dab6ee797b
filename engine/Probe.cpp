#include "engine/Probe.h"

#include "engine/HostEvents.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <unordered_map>

namespace {
using Clock = TVerifyClock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// How long a path stays quiet before what is still on its way counts as lost: after the
// last due time or the last arrival, whichever is later.
constexpr milliseconds kQuiet{200};
// A SysEx gets its time on a MIDI wire (0.32 ms a byte) and a quarter more.
constexpr double kSysExMsPerByte = 0.4;
// Messages are handed to the output this far ahead of their due time, at most (on top of
// the lead), so that the output's queue stays short whatever the plan.
constexpr milliseconds kHandOverWindow{10};

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

uint32_t keyOf(const std::vector<uint8_t>& bytes) {
    return bytes.size() == 3 ? uint32_t(bytes[0]) << 16 | uint32_t(bytes[1]) << 8 | bytes[2] : 0;
}

// Unwinds the probe when its hooks ask it to stop.
struct TStopAsked {};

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
        finishLatency();
        finishSysEx();
        FResult.Host = SummariseHostEvents(HostEventsOf(FOutput, FInput.Device()));
        return std::move(FResult);
    }

private:
    // ---- the devices

    void sendShort(Clock::time_point due) {
        const std::vector<uint8_t> m = ProbeMessage(FNext++);
        FOut.Send(FOutput, m[0], m[1], m[2], due);
        FExpected[keyOf(m)] = FExpectedCount++;
        if (FTimingSingles) ++FLatencyHandedOver;
    }

    // Takes what arrives until `until` (at once when it has passed), or until something has
    // arrived, each message handed to the stage's handler. Raises the input's failure, and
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
            if (const std::optional<std::string> failure = FInput.Failure())
                throw std::runtime_error(*failure);
        } while (!took && Clock::now() < until);
    }

    void arrive(const TArrivedMessage& m) {
        if (m.Bytes.size() == 3) {
            const auto at = FExpected.find(keyOf(m.Bytes));
            if (at == FExpected.end()) return; // not this stage's, or twice
            const size_t index = at->second;
            FExpected.erase(at);
            ++FArrivedCount;
            if (FOnShort) FOnShort(index, m);
        } else if (!m.Bytes.empty() && m.Bytes[0] == 0xF0 && FOnSysEx) {
            FOnSysEx(m);
        }
    }

    // A stage's messages from now on: none expected, none arrived.
    void beginStage() {
        FExpected.clear();
        FExpectedCount = 0;
        FArrivedCount = 0;
        FOnShort = nullptr;
        FOnSysEx = nullptr;
    }

    // Hands over one short message for each due time (in order), each a lead ahead of it at
    // most plus the window, taking arrivals meanwhile.
    void offer(const std::vector<Clock::time_point>& dues, TProbeStage stage) {
        size_t next = 0;
        while (next < dues.size()) {
            const Clock::time_point now = Clock::now();
            while (next < dues.size() && dues[next] <= now + FLead + kHandOverWindow)
                sendShort(dues[next++]);
            progress(stage, double(next) / double(dues.size()));
            if (next < dues.size())
                pump(std::max(dues[next] - FLead - kHandOverWindow, now + milliseconds(1)));
        }
    }

    // Waits until done() or the path has been quiet for kQuiet (plus extra) since the later
    // of lastDue and the last arrival.
    template <typename Done>
    void settle(Clock::time_point lastDue, Done done, Clock::duration extra = {}) {
        while (!done()) {
            const Clock::time_point end = std::max(lastDue, FLastArrival) + kQuiet + extra;
            if (Clock::now() >= end) return;
            pump(end);
        }
    }

    void progress(TProbeStage stage, double done) {
        if (FHooks.Progress) FHooks.Progress(stage, done);
    }

    // ---- the latency of single messages

    void latency() {
        beginStage();
        FResult.Latency.emplace();
        std::vector<TLatencySample>& samples = FResult.Latency->Samples;
        std::uniform_int_distribution<int64_t> gapUs(5000, 15000);
        std::vector<Clock::time_point> dues;
        Clock::time_point due = Clock::now() + FLead;
        for (size_t i = 0; i < FPlan.Count; ++i) {
            due += microseconds(gapUs(FRandom));
            dues.push_back(due);
            samples.push_back({msBetween(FStart, due), std::nullopt, std::nullopt});
        }
        FOnShort = [&](size_t index, const TArrivedMessage& m) {
            samples[index].LatencyMs = msBetween(dues[index], m.At);
            samples[index].WallLatencyMs = msBetween(dues[index], m.Received);
        };
        FTimingSingles = true;
        offer(dues, TProbeStage::Latency);
        FTimingSingles = false;
        settle(dues.empty() ? Clock::now() : dues.back(),
               [&] { return FArrivedCount == FExpectedCount; });
        FOnShort = nullptr;
    }

    void finishLatency() {
        if (!FResult.Latency) return;
        TProbeLatency& l = *FResult.Latency;
        std::vector<double> driver, wall;
        l.Lost = 0;
        for (const TLatencySample& s : l.Samples) {
            if (s.LatencyMs) driver.push_back(*s.LatencyMs);
            if (s.WallLatencyMs) wall.push_back(*s.WallLatencyMs);
        }
        // Those never handed over (a probe stopped early) are not lost.
        l.Samples.resize(std::min(l.Samples.size(), FLatencyHandedOver));
        for (const TLatencySample& s : l.Samples)
            l.Lost += !s.LatencyMs;
        l.Driver = LatencyFiguresOf(std::move(driver));
        l.Wall = LatencyFiguresOf(std::move(wall));
    }

    // ---- what the path carries

    // Messages `gap` apart from a lead from now; answers how many arrived, their stamps in
    // arrivals (from the first due time) when asked.
    size_t run(size_t count, microseconds gap, TProbeStage stage, std::vector<double>* arrivals) {
        beginStage();
        std::vector<Clock::time_point> dues;
        const Clock::time_point first = Clock::now() + FLead;
        for (size_t i = 0; i < count; ++i)
            dues.push_back(first + i * gap);
        if (arrivals)
            FOnShort = [&](size_t, const TArrivedMessage& m) {
                arrivals->push_back(msBetween(first, m.At));
            };
        offer(dues, stage);
        settle(dues.empty() ? Clock::now() : dues.back(),
               [&] { return FArrivedCount == FExpectedCount; });
        FOnShort = nullptr;
        return FArrivedCount;
    }

    void throughput() {
        FResult.Throughput.emplace();
        TProbeThroughput& t = *FResult.Throughput;
        t.LosslessRun = FPlan.LosslessRun;
        t.Offered = FPlan.BurstMessages;
        const double gapSeconds = std::chrono::duration<double>(FPlan.BurstGap).count();
        t.OfferedMessagesPerSecond = gapSeconds > 0 ? 1 / gapSeconds : 0;
        const size_t arrived =
            run(FPlan.BurstMessages, FPlan.BurstGap, TProbeStage::Throughput, &t.ArrivalMs);
        t.Lost = t.Offered - arrived;
        // The path was saturated from the first arrival to the last: what came after the
        // first over the time they took.
        std::vector<double> at = t.ArrivalMs;
        std::sort(at.begin(), at.end());
        if (at.size() >= 2 && at.back() > at.front()) {
            const double seconds = (at.back() - at.front()) / 1000;
            t.MessagesPerSecond = double(at.size() - 1) / seconds;
            t.BytesPerSecond = 3 * *t.MessagesPerSecond;
        }
        lossless(t);
    }

    // The highest rate at which a run arrives whole: the fastest delay first, then a
    // bisection of the delay (by ratio) down to 2 %.
    void lossless(TProbeThroughput& t) {
        // A run that lost messages while the host faltered says nothing about the path: it
        // runs again, twice at most.
        auto whole = [&](microseconds delay) {
            for (int attempt = 0;; ++attempt) {
                const Clock::time_point from = Clock::now();
                const size_t arrived =
                    run(FPlan.LosslessRun, delay, TProbeStage::Lossless, nullptr);
                t.Tries.push_back({std::chrono::duration<double, std::milli>(delay).count(),
                                   FPlan.LosslessRun, arrived});
                if (arrived == FPlan.LosslessRun) return true;
                if (attempt == 2 ||
                    !HostEventIn(HostEventsOf(FOutput, FInput.Device()), from, Clock::now()))
                    return false;
                t.Tries.back().HostFaltered = true;
            }
        };
        auto rate = [](microseconds delay) { return 1e6 / double(delay.count()); };
        microseconds fast = FPlan.FastestDelay, slow = FPlan.SlowestDelay;
        if (whole(fast)) {
            t.LosslessMessagesPerSecond = rate(fast);
            return;
        }
        bool slowWhole = false;
        while (double(slow.count()) / double(fast.count()) > 1.02 &&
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
        if (!slowWhole) slowWhole = whole(slow);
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
        beginStage();
        const std::vector<uint8_t> sent = ProbeSysEx(size);
        std::optional<TArrivedMessage> answer;
        const Clock::time_point handedOver = Clock::now();
        // A SysEx that began before this one was handed over is what is left of an earlier
        // one (cut, its end seen only now).
        FOnSysEx = [&](const TArrivedMessage& m) {
            if (!answer && m.Received >= handedOver) answer = m;
        };
        const Clock::time_point due = handedOver + FLead;
        TMemoryStream stream;
        stream.Write(sent.data(), sent.size());
        try {
            FOut.SendSysEx(FOutput, stream, due);
        } catch (const std::exception&) {
            if (FOut.MidiResult() != MIDIERR_MSGTOOLONG) throw;
            FResult.SysEx->Tries.push_back({size, TSysExOutcome::Refused, std::nullopt});
            return TSysExOutcome::Refused;
        }
        const auto wire = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double, std::milli>(kSysExMsPerByte * double(size)));
        settle(
            due, [&] { return answer.has_value(); }, wire);
        const bool intact = answer && !answer->Cut && answer->Bytes == sent;
        TSysExTry t{size, intact ? TSysExOutcome::Intact : TSysExOutcome::Failed, std::nullopt};
        if (intact) t.LatencyMs = msBetween(due, answer->At);
        FResult.SysEx->Tries.push_back(t);
        // Whatever is left of a failed one has come or will not: the next goes on an idle
        // path.
        if (!intact) settle(Clock::now(), [] { return false; });
        FOnSysEx = nullptr;
        return t.Outcome;
    }

    void sysEx() {
        FResult.SysEx.emplace();
        const size_t largest = std::max<size_t>(FPlan.MaxSysEx, 3);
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
        s.Limit = !smallestBad                                     ? TSysExLimit::Max
                  : smallestBad->Outcome == TSysExOutcome::Refused ? TSysExLimit::Port
                                                                   : TSysExLimit::Path;
        if (largest && largest->LatencyMs && *largest->LatencyMs > 0)
            s.BytesPerSecond = double(largest->Bytes) / (*largest->LatencyMs / 1000);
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
    TProbeResult FResult;

    // The stage under way: its short messages still expected (by their bytes) with their
    // index in the stage, how many it handed over and how many arrived.
    uint64_t FNext = 0; // the next message of the whole probe (see ProbeMessage)
    std::unordered_map<uint32_t, size_t> FExpected;
    size_t FExpectedCount = 0;
    size_t FArrivedCount = 0;
    // How many of the latency stage's messages the output took, counted while it hands over.
    size_t FLatencyHandedOver = 0;
    bool FTimingSingles = false;
    std::function<void(size_t, const TArrivedMessage&)> FOnShort;
    std::function<void(const TArrivedMessage&)> FOnSysEx;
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
    return {uint8_t(0xA0 | (k >> 14) % 16), uint8_t((k >> 7) % 128), uint8_t(k % 128)};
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
