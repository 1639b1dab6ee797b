#include "cli/Run.h"

#include "cli/Commands.h"

#include "mm/Extensions.h"

#include <string>
#include <vector>

int RunCli(int argc, char** argv, std::FILE* out, std::FILE* err) {
    const TCliIo io{out, err};
    try {
        const TCommandLine line =
            ParseCommandLine(std::vector<std::string>(argv + (argc > 0), argv + argc));
        mm::SetServerCallBound(uint32_t(line.JackTimeout * 1000 + 0.5));
        switch (line.Command) {
        case TCommand::Help:
            std::fputs(UsageText, out);
            return ExitDone;
        case TCommand::Version:
            io.Line(std::string("velorin-cli ") + VELORIN_VERSION);
            return ExitDone;
        case TCommand::List:
            return RunList(line.List, io);
        case TCommand::Sweep: {
            std::optional<TStoredSweep> stored;
            if (line.Sweep.Settings) stored = ReadSettingsFile(*line.Sweep.Settings);
            const TSweepPlan plan = PlanSweep(line.Sweep, stored ? &*stored : nullptr);
            const TSignalWatch signals;
            return RunSweep(plan, io, signals);
        }
        case TCommand::Monitor: {
            const TSignalWatch signals;
            return RunMonitor(line.Monitor, io, signals);
        }
        case TCommand::Send: {
            const TSignalWatch signals;
            return RunSend(line.Send, io, signals);
        }
        case TCommand::Probe: {
            const TSignalWatch signals;
            return RunProbeCommand(line.Probe, io, signals);
        }
        }
    } catch (const TUsageError& e) {
        io.Error(e.what());
        return ExitUsage;
    } catch (const std::exception& e) {
        io.Error(e.what());
        return ExitDevice;
    }
    return ExitDone;
}
