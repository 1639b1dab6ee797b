// velorin-cli sweep: the window's sweep on a grid of ticks, one interval apart, from a
// terminal.
#include "cli/Commands.h"
#include "cli/Devices.h"
#include "cli/Main.h"

#include "base/MemoryStream.h"
#include "base/TickSchedule.h"
#include "midi/Midi.h"
#include "sweep/TickMessages.h"

#include <chrono>
#include <optional>

namespace {
using Clock = std::chrono::steady_clock;

// Sends what the tick at position sends and answers what the window would show for it.
// The device emits them at due.
std::string sendTick(const TSweepPlan& plan, TMidiOutput& out, int32_t device,
                     const TSweepPosition& position, Clock::time_point due) {
    if (plan.Type == TMessageType::SysEx) {
        if (plan.Template) {
            const TFilledSysEx sysEx =
                FillSysExTemplate(*plan.Template, position.Data1, position.Data2);
            TMemoryStream stream;
            stream.Write(sysEx.Bytes.data(), sysEx.Bytes.size());
            out.SendSysEx(device, stream, due);
            return sysEx.Display;
        }
        // As the window sends its fields: the display shows them as stored, the conversion
        // reads each character that is not ASCII as one '?'.
        const TSysExTick shown = BuildSysExTick(plan.Fields[0], plan.Fields[1], plan.Fields[2],
                                                position.Data1, position.Data2);
        const TSysExTick sent = BuildSysExTick(
            SysExFieldConversionText(plan.Fields[0]), SysExFieldConversionText(plan.Fields[1]),
            SysExFieldConversionText(plan.Fields[2]), position.Data1, position.Data2);
        out.SendSysEx(device, sent.SendText, due);
        return shown.Display;
    }
    const TShortTick tick =
        BuildShortTick(plan.Type, position.Channel, position.Data1, position.Data2);
    for (const TShortMessage& m : tick.Messages)
        out.Send(device, m.Status, m.Data1, m.Data2, due);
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
    int32_t device = -1;
    if (plan.Virtual) {
        device = out.OpenVirtual(*plan.Virtual);
    } else {
        device = FindNamedDevice(out.Devices(), *plan.Device, "output");
        out.Open(device);
    }

    int result = ExitDone;
    try {
        bool go = !plan.WaitConnection || waitForConnection(plan, out, device, io, signals);
        // The window's ticks: the first one interval after the start, each next one an
        // interval after the one before on the same grid, none skipped (see NextTick).
        const auto interval = std::chrono::milliseconds(plan.DelayMs);
        const auto lead = std::chrono::milliseconds(plan.LeadMs);
        const auto start = Clock::now();
        std::optional<TNextTick> tick = NextTick(start, interval, std::nullopt, start);
        TSweepPosition position = FirstPosition(plan.Ranges);
        while (go && tick) {
            if (!signals.WaitUntil(tick->RunAt)) break;
            const std::string shown = sendTick(plan, out, device, position, tick->Deadline + lead);
            if (!plan.Quiet) io.Line(shown);
            go = signals.Signal() == 0 && StepSweep(position, plan.Ranges) == TSweepStep::GoesOn;
            tick = NextTick(start, interval, tick->Deadline, Clock::now());
        }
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
    if (signals.Signal() != 0) return SignalExitCode(signals.Signal());
    return result;
}
