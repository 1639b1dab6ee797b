#include "cli/Verification.h"

#include "cli/Devices.h"
#include "cli/Run.h"

#include "base/MidiBytes.h"
#include "midi/Midi.h"

#include <algorithm>
#include <utility>

namespace {
// How often a wait looks for a signal: the queue's wait cannot be woken by one.
constexpr auto kSignalSlice = std::chrono::milliseconds(10);

TVerifyOptions verifyOptions(const TVerifyPlan& plan, std::chrono::milliseconds interval) {
    TVerifyOptions options;
    options.Interval = interval;
    if (plan.TimeoutMs) options.Timeout = std::chrono::milliseconds(*plan.TimeoutMs);
    options.KeepRealTime = plan.KeepRealTime;
    options.NoteOffEquivalent = plan.NoteOffEquivalent;
    return options;
}
} // namespace

TSweepVerification::TSweepVerification(const TVerifyPlan& plan, std::chrono::milliseconds interval,
                                       const TCliIo& io)
    : FIo(io), FMatcher(verifyOptions(plan, interval)) {
    TMidiInput& in = MidiInput();
    FDevice = FindNamedDevice(in.Devices(), plan.Input, "input");
    // Both on the input's delivery thread, one message or piece at a time, in order.
    in.OnMidiData = [this, input = &in](int32_t device, uint8_t status, uint8_t data1,
                                        uint8_t data2) {
        for (TArrivedMessage& m : FJoiner.Add(ShortMessageBytes(status, data1, data2), false,
                                              input->MessageTime(device)))
            FQueue.Put(std::move(m));
    };
    in.OnSysExData = [this, input = &in](int32_t device, TMemoryStream& stream) {
        for (TArrivedMessage& m :
             FJoiner.Add(std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size()),
                         true, input->MessageTime(device)))
            FQueue.Put(std::move(m));
    };
    // Until the input is closed: the streams are the command's, the set outlives it.
    FPreviousOnError =
        std::exchange(in.OnError, [&io](const std::string& text) { io.Error(text); });
    try {
        in.Open(FDevice);
    } catch (...) {
        in.OnMidiData = nullptr;
        in.OnSysExData = nullptr;
        in.OnError = FPreviousOnError;
        throw;
    }
    FOpen = true;
}

TSweepVerification::~TSweepVerification() {
    if (!FOpen) return;
    try {
        Close();
    } catch (const std::exception& e) {
        FIo.Error(e.what());
    }
}

void TSweepVerification::Expect(TExpected expected) {
    FMatcher.Expect(std::move(expected));
}

void TSweepVerification::match(std::deque<TArrivedMessage> arrived) {
    for (const TArrivedMessage& m : arrived)
        FMatcher.Arrive(m.Bytes, m.Cut, m.At);
}

bool TSweepVerification::MatchUntil(TVerifyTime until, const TSignalWatch& signals) {
    for (;;) {
        if (signals.Signal() != 0) return false;
        const TVerifyTime now = TVerifyClock::now();
        if (now >= until) return true;
        match(FQueue.Take(std::min(until, now + kSignalSlice)));
        FMatcher.Poll(TVerifyClock::now());
    }
}

TVerifyTime TSweepVerification::lastTimeout() const {
    TVerifyTime last = TVerifyClock::now();
    for (const TVerifyRow& row : FMatcher.Rows())
        if (row.Verdict == TVerdict::Pending && row.Expected)
            last = std::max(last, row.Expected->Due + MessageTimeout(FMatcher.Options(),
                                                                     row.Expected->Bytes.size()));
    return last;
}

void TSweepVerification::Settle(const TSignalWatch& signals) {
    // No polling here: a SysEx that never got its end is handed over only when the input
    // closes, so what is still pending is judged after that.
    const TVerifyTime last = lastTimeout();
    for (;;) {
        if (signals.Signal() != 0) {
            FGivenUp = true;
            break;
        }
        const TVerifyTime now = TVerifyClock::now();
        if (FMatcher.Settled() || now > last) break;
        match(FQueue.Take(std::min(last, now + kSignalSlice)));
    }
    Close();
}

void TSweepVerification::Close() {
    if (!FOpen) return;
    FOpen = false;
    TMidiInput& in = MidiInput();
    std::string failure;
    try {
        in.Close(FDevice); // joins the delivery thread: the joiner is this thread's after it
    } catch (const std::exception& e) {
        failure = e.what();
    }
    in.OnMidiData = nullptr;
    in.OnSysExData = nullptr;
    in.OnError = FPreviousOnError;
    match(FQueue.Take());
    for (const TArrivedMessage& m : FJoiner.Flush())
        FMatcher.Arrive(m.Bytes, m.Cut, m.At);
    // After a signal, what is pending counts as missing at once.
    FMatcher.Poll(FGivenUp ? TVerifyClock::now() + std::chrono::hours(24 * 365)
                           : TVerifyClock::now());
    if (!failure.empty()) throw TDeviceError(failure);
}

TReportHeader SweepReportHeader(const TSweepPlan& plan, TMidiOutput& out, int32_t device) {
    TReportHeader header;
    header.ProgramVersion = VELORIN_VERSION;
    header.Driver = out.Systems()[size_t(device)];
    if (const std::optional<TServerTiming> timing = out.ServerTiming(device)) {
        header.SampleRate = timing->SampleRate;
        header.Period = timing->Period;
    }
    header.Settings = SweepSettingsText(plan);
    return header;
}

int TellVerification(const TSweepVerification& verification, const TVerifyPlan& plan,
                     const TReportHeader& header, const TCliIo& io) {
    const TVerifyMatcher& matcher = verification.Matcher();
    std::string summary = SummaryText(matcher);
    if (!summary.empty() && summary.back() == '\n') summary.pop_back();
    io.Line(summary);
    int result = matcher.Counts().Clean() ? ExitDone : ExitProblems;
    if (plan.Report) {
        try {
            WriteReport(*plan.Report, header, matcher);
        } catch (const TReportError& e) {
            io.Error(e.what());
            result = ExitDevice;
        }
    }
    return result;
}
