// velorin-cli sweep --verify and send --verify: listens on an input while a run sends,
// accounts for every message sent against what comes back, and tells the account at the end.
#pragma once

#include "cli/Devices.h"
#include "cli/Io.h"
#include "cli/Run.h"
#include "cli/Signals.h"
#include "cli/SweepPlan.h"
#include "engine/MessageInput.h"
#include "verify/Matcher.h"
#include "verify/Report.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

class TMidiOutput;

// The verify input failed; its error has been reported on the error stream as it came.
struct TInputFailure : TDeviceError {
    using TDeviceError::TDeviceError;
};

class TSweepVerification {
public:
    // Finds the input by name as the monitor does (TDeviceError when none fits, TUsageError
    // when several do) and opens it, its errors reported on the error stream; from then on
    // what arrives is queued for this thread. `output` is the sweep's output device (of
    // MidiOutput()), whose host events the verdicts are weighed against with the input's.
    TSweepVerification(const TVerifyPlan& plan, const TVerifyOptions& options, int32_t output,
                       const TCliIo& io);
    // Closes the input if Close was not reached, reporting a failure on the error stream.
    ~TSweepVerification();
    TSweepVerification(const TSweepVerification&) = delete;
    TSweepVerification& operator=(const TSweepVerification&) = delete;

    // The input's name as the device layer gives it.
    const std::string& InputName() const { return FInputName; }
    // The sweep's thread, once the message has been handed to the device.
    void Expect(TExpected expected);
    // The sweep's thread: matches what arrives until `until`; false as soon as a signal comes.
    // An input that failed (its server stopped answering, its device vanished) raises
    // TInputFailure with the input's error, which the input reported already.
    bool MatchUntil(TVerifyTime until, const TSignalWatch& signals);
    // The sweep's thread, after the last tick (or what ended the sweep early): matches until
    // every message handed over has arrived or timed out, then closes the input (see Close).
    // A signal does not shorten the wait: each message still gets its timeout.
    void Settle();
    // Closes the input, then matches what it had still to hand over and what its close handed
    // back (a SysEx left open is cut), and marks what has timed out missing. A failing close
    // raises; the account stays.
    void Close();

    const TVerifyMatcher& Matcher() const { return FMatcher; }

private:
    void match(std::deque<TArrivedMessage> arrived);
    // The host events the devices have seen so far, given to the matcher.
    void takeHostEvents();
    // When the last message still pending times out (now if none is).
    TVerifyTime lastTimeout() const;

    const TCliIo& FIo;
    int32_t FOutput;
    std::string FInputName;
    TVerifyMatcher FMatcher;
    TMessageInput FInput;
    TVerifyTime FHostEventsTaken{}; // when MatchUntil last read them
};

// A report goes only into a regular file or a new one, in a folder there is and this process
// may write: anything else is refused (TDeviceError, the line naming the file and why)
// before anything is sent, and left as it is.
void CheckReportPath(const std::string& path);

// The end of a verified sweep, whatever ended it: prints the summary on the output (it is the
// result, so --quiet prints it too), writes the report if one was asked for (marked
// incomplete, with what ended it, for a sweep ended early), and answers the exit code: 0 when
// every message arrived ok or normalised, 1 for a problem that no host event explains, 4
// when every problem overlaps one, 3 when the report could not be written (its line on the
// error stream).
int TellVerification(const TSweepVerification& verification, const TVerifyPlan& plan,
                     const TReportHeader& header, const TSweepEnd& end, const TCliIo& io);

// The end of a run that sends to an output (a sweep, a send), verified or not, whatever ended
// it: what it raised, the verification's last wait and the output's close, each failure told
// and kept as the exit code and as what ended the run; then the account and the exit code.
// Used on the run's thread.
class TRunEnding {
public:
    // run: what runs, as the summary names it ("sweep", "send").
    TRunEnding(const TCliIo& io, const TSignalWatch& signals, const char* run)
        : FIo(io), FSignals(signals), FRun(run) {}

    // What the run raised, which ends it: a TUsageError (an input name that fits several
    // inputs) is told and exits 2. Any other error exits 3 and is what ended the run; it is
    // told, unless it is a TInputFailure, which the input told as it failed, or a TOutputLost,
    // which RunCli tells as the command ends.
    void Raised(const std::exception& error);
    // What was handed over is waited for and accounted for (see Settle) while the output is
    // still open, so that its host events count until the end; then the output closes, which
    // lets what is queued go out first. A failure of either is told and, if nothing did before,
    // gives the exit code 3 and what ended the run.
    void Close(TSweepVerification* verification, TMidiOutput& out, int32_t device);
    // The exit code so far.
    int Result() const { return FResult; }
    // Tells the verification's account, if there is one (see TellVerification; a run that a
    // signal ended before it was complete is ended by the signal), and answers the exit code:
    // the signal's when one came, else the first failure's, else the account's.
    int Finish(const TSweepVerification* verification, const std::optional<TVerifyPlan>& plan,
               const TReportHeader& header, bool complete);

private:
    // A failure once the run has ended.
    void failedAfter(const std::exception& error);

    const TCliIo& FIo;
    const TSignalWatch& FSignals;
    const char* const FRun;
    int FResult = ExitDone;
    // What ended the run before its end: a device's error, or a signal.
    std::optional<std::string> FEndedBy;
};
