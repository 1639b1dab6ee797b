// velorin-cli sweep: the window's sweep on a grid of ticks, one interval apart, from a
// terminal.
#include "cli/Commands.h"
#include "cli/Devices.h"
#include "cli/Run.h"
#include "cli/Verification.h"

#include "base/TickSchedule.h"
#include "engine/SweepDescription.h"
#include "engine/SweepLead.h"
#include "engine/TickSender.h"
#include "midi/Midi.h"
#include "sweep/DinRate.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

namespace {
using Clock = std::chrono::steady_clock;

// What each of the plan's ticks sends.
TTickContent tickContent(const TSweepPlan& plan) {
    TTickContent content;
    content.Type = plan.Type;
    content.Template = plan.Template;
    for (int i = 0; i < 3; ++i)
        content.Fields[i] = plan.Fields[i];
    return content;
}

// On a server that takes messages a period at a time, the default lead is at least one and a
// half periods; a lead given under one period is kept, and said to be short.
void fitLeadToServer(TSweepPlan& plan, TMidiOutput& out, int32_t device, const TCliIo& io) {
    const std::optional<double> periodMs = ServerPeriodMs(out, device);
    if (!periodMs) return;
    if (!plan.LeadGiven) {
        plan.LeadMs = DefaultLeadOn(plan.DelayMs, out, device);
    } else if (plan.LeadMs < *periodMs) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "--lead %d ms is less than one period of the server (%.1f ms): messages "
                      "may go out a period late",
                      int(plan.LeadMs), *periodMs);
        io.Error(text);
    }
}

// A sweep that offers more than a DIN wire carries says so: a device behind a DIN port drops
// what does not fit, and the user would blame the device. Every tick of a sweep is as long
// as its first.
void warnAboveDinRate(const TSweepPlan& plan, const TTickContent& content, const TCliIo& io) {
    const size_t bytes = TickWireSize(BuildTick(content, FirstPosition(plan.Ranges)));
    if (!ExceedsDinRate(bytes, plan.DelayMs)) return;
    static_assert(kDinBytesPerSecond == 3125 && kDinBaud == 31250, "the text's figures");
    char text[200];
    std::snprintf(text, sizeof text,
                  "the sweep offers %.0f bytes a second, %.0f %% of the 3,125 a DIN MIDI wire "
                  "carries (31,250 baud): a device behind a DIN port will drop messages",
                  OfferedBytesPerSecond(bytes, plan.DelayMs), DinLoadPercent(bytes, plan.DelayMs));
    io.Error(text);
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

int RunSweep(const TSweepPlan& planned, const TCliIo& io, const TSignalWatch& signals) {
    TSweepPlan plan = planned; // its lead fitted to the output's server once that is open
    if (plan.Verify && plan.Verify->Report) CheckReportPath(*plan.Verify->Report);
    const TTickContent content = tickContent(plan);
    TMidiOutput& out = MidiOutput();
    const auto interval = std::chrono::milliseconds(plan.DelayMs);
    int32_t device = -1;
    if (plan.Virtual) {
        device = out.OpenVirtual(*plan.Virtual);
        // Its full name, so that whoever connects to it need not guess (the wait names it).
        if (!plan.Quiet && !plan.WaitConnection)
            io.Error("offering " + out.Devices()[size_t(device)]);
    } else {
        device = FindNamedDevice(out.Devices(), *plan.Device, "output");
        out.Open(device);
    }

    TRunEnding ending(io, signals, "sweep");
    std::unique_ptr<TSweepVerification> verification;
    TReportHeader header;
    bool ranToEnd = false;
    try {
        warnAboveDinRate(plan, content, io);
        fitLeadToServer(plan, out, device, io);
        // The input listens before anything is sent.
        if (plan.Verify) {
            TSweepDescription description = DescribeSweep(plan);
            verification = std::make_unique<TSweepVerification>(
                *plan.Verify, VerifyOptionsOf(description), device, io);
            // The devices' names as found.
            if (!plan.Virtual) description.Output = out.Devices()[size_t(device)];
            description.Input = verification->InputName();
            header = SweepReportHeader(description, out, device);
            AddServerTiming(header, out, device);
        }
        bool go = !plan.WaitConnection || waitForConnection(plan, out, device, io, signals);
        // The window's ticks: the first one interval after the start, each next one an
        // interval after the one before on the same grid, none skipped; a tick that runs late
        // starts the grid again from itself (see NextTick).
        const auto lead = std::chrono::milliseconds(plan.LeadMs);
        const auto slack = TickSlack(lead);
        const auto start = Clock::now();
        header.Start = start;
        header.StartTime = UtcTimeText(std::chrono::system_clock::now());
        std::optional<TNextTick> tick = NextTick(start, interval, std::nullopt, start, slack);
        TExpectMessage expect;
        if (verification)
            expect = [&verification](TExpected e) { verification->Expect(std::move(e)); };
        TSweepPosition position = FirstPosition(plan.Ranges);
        while (go && tick) {
            // A verified sweep matches what comes back while it waits for the tick.
            if (!(verification ? verification->MatchUntil(tick->Deadline, signals)
                               : signals.WaitUntil(tick->Deadline)))
                break;
            // The wait may overrun (this thread held up): the tick goes out as it runs. A
            // restart is counted once, whether asking or running found it late.
            tick = TickAsRun(*tick, Clock::now(), slack);
            if (tick->Restarted) {
                ++header.GridRestarts;
                header.GridLost += tick->Lost;
            }
            const TTick sent = BuildTick(content, position);
            SendTick(sent, {out, device, position, tick->Deadline, tick->Deadline + lead}, expect);
            if (!plan.Quiet && !plan.Hex) io.Line(sent.Display);
            if (!plan.Quiet && plan.Hex)
                for (const std::string& line : TickWireLines(sent))
                    io.Line(line);
            // Results that cannot be written end the sweep, as a reader gone does.
            if (signals.Signal() == 0) io.CheckOutput();
            ranToEnd = StepSweep(position, plan.Ranges) != TSweepStep::GoesOn;
            go = signals.Signal() == 0 && !ranToEnd;
            tick = NextTick(start, interval, tick->Deadline, Clock::now(), slack);
        }
    } catch (const std::exception& e) {
        ending.Raised(e);
    }
    ending.Close(verification.get(), out, device);
    return ending.Finish(verification.get(), plan.Verify, header, ranToEnd);
}
