#include "cli/Verification.h"

#include "cli/Commands.h"
#include "cli/Devices.h"
#include "cli/Run.h"

#include "base/FileAccess.h"
#include "base/Text.h"
#include "engine/HostEvents.h"
#include "midi/Midi.h"

#include <algorithm>
#include <utility>

namespace {
// How often a wait looks again: the queue's wait cannot be woken by a signal, and the wait on
// the signals sees neither what arrived nor the input's failure.
constexpr auto kSignalSlice = std::chrono::milliseconds(10);
} // namespace

TSweepVerification::TSweepVerification(const TVerifyPlan& plan, const TVerifyOptions& options,
                                       int32_t output, const TCliIo& io)
    : FIo(io), FOutput(output), FMatcher(options) {
    TMidiInput& in = MidiInput();
    const int32_t device = FindNamedDevice(in.Devices(), plan.Input, "input");
    FInputName = in.Devices()[size_t(device)];
    // Until the input is closed: the streams are the command's, the set outlives it.
    FInput.Open(device, [&io](const std::string& text) { io.Error(text); });
}

TSweepVerification::~TSweepVerification() {
    if (FInput.Device() < 0) return;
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
        FMatcher.Arrive(m.Bytes, m.Cut, m.At, m.Received);
}

void TSweepVerification::takeHostEvents() {
    // A closed device answers none: what was taken before it closed is kept.
    FMatcher.SetHostEvents(
        MergeHostEvents(FMatcher.HostEvents(), HostEventsOf(FOutput, FInput.Device())));
}

bool TSweepVerification::MatchUntil(TVerifyTime until, const TSignalWatch& signals) {
    for (;;) {
        if (signals.Signal() != 0) return false;
        const TVerifyTime now = TVerifyClock::now();
        if (now >= until) return true;
        // What arrived is matched between waits, not as it comes: the stamps it is judged by
        // are the driver's, and a wake-up for each batch of arrivals cost as much CPU as a
        // tick's. The host events are read at most once a slice: each read copies them all.
        match(FInput.Take());
        FMatcher.Poll(TVerifyClock::now());
        if (now >= FHostEventsTaken + kSignalSlice) {
            takeHostEvents();
            FHostEventsTaken = now;
        }
        if (const std::optional<std::string> failure = FInput.Failure())
            throw TInputFailure(*failure);
        if (!signals.WaitUntil(std::min(until, now + kSignalSlice))) return false;
    }
}

TVerifyTime TSweepVerification::lastTimeout() const {
    const TVerifyTime now = TVerifyClock::now();
    return std::max(now, FMatcher.LastTimeout().value_or(now));
}

void TSweepVerification::Settle() {
    // No polling here: a SysEx that never got its end is handed over only when the input
    // closes, so what is still pending is judged after that.
    const TVerifyTime last = lastTimeout();
    for (;;) {
        const TVerifyTime now = TVerifyClock::now();
        if (FMatcher.Settled() || now > last) break;
        match(FInput.Take(std::min(last, now + kSignalSlice)));
    }
    Close();
}

void TSweepVerification::Close() {
    if (FInput.Device() < 0) return;
    takeHostEvents();
    std::string failure;
    try {
        FInput.Close(); // what it had begun is queued as cut
    } catch (const std::exception& e) {
        failure = e.what();
    }
    match(FInput.Take());
    FMatcher.Poll(TVerifyClock::now());
    if (!failure.empty()) throw TDeviceError(failure);
}

void CheckReportPath(const std::string& path) {
    const std::string refusal = ReplaceRefusal(path);
    if (!refusal.empty()) throw TDeviceError("Unable to write the report " + path + ": " + refusal);
}

int TellVerification(const TSweepVerification& verification, const TVerifyPlan& plan,
                     const TReportHeader& header, const TSweepEnd& end, const TCliIo& io) {
    const TVerifyMatcher& matcher = verification.Matcher();
    std::string summary = SummaryText(matcher, 20, end);
    if (!summary.empty() && summary.back() == '\n') summary.pop_back();
    io.Line(summary);
    // Said where a script that reads only the exit code and the errors sees it too.
    if (const uint64_t lost = matcher.Host().LostEvents; lost != 0)
        io.Error(FormatText("the host lost MIDI events during the %s (%llu in all)",
                            end.Run.c_str(), static_cast<unsigned long long>(lost)));
    int result = ExitDone;
    switch (matcher.Outcome()) {
    case TVerifyOutcome::Clean:
        break;
    case TVerifyOutcome::Unexplained:
        result = ExitProblems;
        break;
    case TVerifyOutcome::Inconclusive:
        result = ExitInconclusive;
        break;
    }
    if (plan.Report) {
        try {
            WriteReport(*plan.Report, header, matcher, end);
        } catch (const TReportError& e) {
            io.Error(e.what());
            result = ExitDevice;
        }
    }
    return result;
}

void TRunEnding::Raised(const std::exception& error) {
    if (dynamic_cast<const TUsageError*>(&error)) {
        FIo.Error(error.what());
        FResult = ExitUsage;
        return;
    }
    // An input's failure was told by the input as it came; a lost output is told as the
    // command ends (see RunCli).
    if (!dynamic_cast<const TInputFailure*>(&error) && !dynamic_cast<const TOutputLost*>(&error))
        FIo.Error(error.what());
    FResult = ExitDevice;
    FEndedBy = error.what();
}

void TRunEnding::failedAfter(const std::exception& error) {
    FIo.Error(error.what());
    if (FResult == ExitDone) FResult = ExitDevice;
    if (!FEndedBy) FEndedBy = error.what();
}

void TRunEnding::Close(TSweepVerification* verification, TMidiOutput& out, int32_t device) {
    if (verification) {
        try {
            verification->Settle();
        } catch (const std::exception& e) {
            failedAfter(e);
        }
    }
    try {
        out.Close(device);
    } catch (const std::exception& e) {
        failedAfter(e);
    }
}

int TRunEnding::Finish(const TSweepVerification* verification,
                       const std::optional<TVerifyPlan>& plan, const TReportHeader& header,
                       bool complete) {
    const int signal = FSignals.Signal();
    if (verification) {
        if (!FEndedBy && !complete && signal != 0) FEndedBy = SignalName(signal);
        const TSweepEnd end{!FEndedBy && complete, FEndedBy, FRun};
        const int told = TellVerification(*verification, *plan, header, end, FIo);
        if (FResult == ExitDone) FResult = told;
    }
    if (FSignals.Signal() != 0) return SignalExitCode(FSignals.Signal());
    return FResult;
}
