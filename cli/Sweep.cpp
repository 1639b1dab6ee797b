// velorin-cli sweep: the window's sweep on a grid of ticks, one interval apart, from a
// terminal.
#include "cli/Commands.h"
#include "cli/Devices.h"
#include "cli/Run.h"
#include "cli/Verification.h"

#include "base/MemoryStream.h"
#include "base/MidiBytes.h"
#include "base/TickSchedule.h"
#include "midi/Midi.h"
#include "sweep/TickMessages.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

namespace {
using Clock = std::chrono::steady_clock;

// Where a tick's messages go: the device, and the account of a verified sweep, which learns
// each message's exact wire bytes before the device is handed it.
struct TTickTarget {
    TMidiOutput& Out;
    int32_t Device;
    TSweepVerification* Verification; // null when the sweep is not verified
    Clock::time_point Deadline;
    Clock::time_point Due;

    void expect(const TSweepPosition& position, std::vector<uint8_t> bytes) const {
        if (Verification == nullptr) return;
        Verification->Expect({position.Channel, position.Data1, position.Data2, std::move(bytes),
                              Deadline, Clock::now(), Due});
    }
    void sendSysEx(const TSweepPosition& position, TMemoryStream& stream) const {
        expect(position, std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size()));
        Out.SendSysEx(Device, stream, Due);
    }
};

// Sends what the tick at position sends and answers what the window would show for it.
// The device emits them at the target's due time.
std::string sendTick(const TSweepPlan& plan, const TTickTarget& target,
                     const TSweepPosition& position) {
    if (plan.Type == TMessageType::SysEx) {
        TMemoryStream stream;
        if (plan.Template) {
            const TFilledSysEx sysEx =
                FillSysExTemplate(*plan.Template, position.Data1, position.Data2);
            stream.Write(sysEx.Bytes.data(), sysEx.Bytes.size());
            target.sendSysEx(position, stream);
            return sysEx.Display;
        }
        // As the window sends its fields: the display shows them as stored, the conversion
        // reads each character that is not ASCII as one '?'. Converted here rather than by
        // the text send, so that what is expected is what is sent.
        const TSysExTick shown = BuildSysExTick(plan.Fields[0], plan.Fields[1], plan.Fields[2],
                                                position.Data1, position.Data2);
        const TSysExTick sent = BuildSysExTick(
            SysExFieldConversionText(plan.Fields[0]), SysExFieldConversionText(plan.Fields[1]),
            SysExFieldConversionText(plan.Fields[2]), position.Data1, position.Data2);
        StrToSysExStream(sent.SendText, stream);
        target.sendSysEx(position, stream);
        return shown.Display;
    }
    const TShortTick tick =
        BuildShortTick(plan.Type, position.Channel, position.Data1, position.Data2);
    for (const TShortMessage& m : tick.Messages) {
        target.expect(position, ShortMessageBytes(m.Status, m.Data1, m.Data2));
        target.Out.Send(target.Device, m.Status, m.Data1, m.Data2, target.Due);
    }
    return tick.Display;
}

// Waits until something is connected to the virtual port. Answers false on a signal.
bool waitForConnection(const TSweepPlan& plan, TMidiOutput& out, int32_t device, const TCliIo& io,
                       const TSignalWatch& signals) {
    const std::string name = out.Devices()[size_t(device)];
    const auto bound = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(*plan.WaitConnection));
    const auto until = Clock::now() + bound;
    if (!plan.Quiet) io.Error("waiting for a connection to " + name);
    for (;;) {
        const int32_t connections = out.Connections(device);
        if (connections < 0)
            throw TDeviceError("cannot tell whether anything is connected to " + name);
        if (connections > 0) return true;
        if (Clock::now() >= until) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", *plan.WaitConnection);
            throw TDeviceError("nothing connected to " + name + " within " + seconds + " s");
        }
        if (!signals.WaitUntil(std::min(until, Clock::now() + std::chrono::milliseconds(10))))
            return false;
    }
}
} // namespace

int RunSweep(const TSweepPlan& plan, const TCliIo& io, const TSignalWatch& signals) {
    TMidiOutput& out = MidiOutput();
    const auto interval = std::chrono::milliseconds(plan.DelayMs);
    int32_t device = -1;
    if (plan.Virtual) {
        device = out.OpenVirtual(*plan.Virtual);
    } else {
        device = FindNamedDevice(out.Devices(), *plan.Device, "output");
        out.Open(device);
    }

    int result = ExitDone;
    std::unique_ptr<TSweepVerification> verification;
    TReportHeader header;
    try {
        // The input listens before anything is sent.
        if (plan.Verify) {
            verification = std::make_unique<TSweepVerification>(*plan.Verify, interval, io);
            header = SweepReportHeader(plan, out, device);
        }
        bool go = !plan.WaitConnection || waitForConnection(plan, out, device, io, signals);
        // The window's ticks: the first one interval after the start, each next one an
        // interval after the one before on the same grid, none skipped (see NextTick).
        const auto lead = std::chrono::milliseconds(plan.LeadMs);
        const auto start = Clock::now();
        header.Start = start;
        header.StartTime = UtcTimeText(std::chrono::system_clock::now());
        std::optional<TNextTick> tick = NextTick(start, interval, std::nullopt, start);
        TSweepPosition position = FirstPosition(plan.Ranges);
        while (go && tick) {
            // A verified sweep matches what comes back while it waits for the tick.
            if (!(verification ? verification->MatchUntil(tick->RunAt, signals)
                               : signals.WaitUntil(tick->RunAt)))
                break;
            const TTickTarget target{out, device, verification.get(), tick->Deadline,
                                     tick->Deadline + lead};
            const std::string shown = sendTick(plan, target, position);
            if (!plan.Quiet) io.Line(shown);
            go = signals.Signal() == 0 && StepSweep(position, plan.Ranges) == TSweepStep::GoesOn;
            tick = NextTick(start, interval, tick->Deadline, Clock::now());
        }
        if (verification) verification->Settle(signals);
    } catch (const TUsageError& e) {
        // An input name that fits several inputs.
        io.Error(e.what());
        result = ExitUsage;
    } catch (const TDeviceError& e) {
        io.Error(e.what());
        result = ExitDevice;
    } catch (const std::exception& e) {
        io.Error(e.what());
        result = ExitDevice;
    }
    // Closing lets what is queued go out first.
    try {
        out.Close(device);
    } catch (const std::exception& e) {
        io.Error(e.what());
        if (result == ExitDone) result = ExitDevice;
    }
    if (verification) {
        try {
            verification->Close();
        } catch (const std::exception& e) {
            io.Error(e.what());
            if (result == ExitDone) result = ExitDevice;
        }
        // A sweep that a device error cut short has no account to give.
        if (result == ExitDone) result = TellVerification(*verification, *plan.Verify, header, io);
    }
    if (signals.Signal() != 0) return SignalExitCode(signals.Signal());
    return result;
}
