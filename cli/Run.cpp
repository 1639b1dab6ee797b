#include "cli/Run.h"

#include "cli/Commands.h"

#include "mm/Extensions.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
int runCommand(int argc, char** argv, const TCliIo& io) {
    try {
        const TCommandLine line =
            ParseCommandLine(std::vector<std::string>(argv + (argc > 0), argv + argc));
        mm::SetServerCallBound(uint32_t(line.JackTimeout * 1000 + 0.5));
        switch (line.Command) {
        case TCommand::Help:
            io.Text(UsageText);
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
    } catch (const TOutputLost&) {
        return ExitDevice; // told by RunCli
    } catch (const std::exception& e) {
        io.Error(e.what());
        return ExitDevice;
    }
    return ExitDone;
}
} // namespace

int RunCli(int argc, char** argv, std::FILE* out, std::FILE* err) {
    const TCliIo io{out, err};
    int code = runCommand(argc, argv, io);
    // Results that did not reach the output are no results: said, and exit 3. A pipe whose
    // reader has gone ends the command by its signal instead (141), and needs no word.
    errno = 0;
    if (std::fflush(out) != 0 && io.LostErrno == 0) io.LostErrno = errno;
    if (io.OutputLost() && io.LostErrno != EPIPE) {
        io.Error(io.OutputLostText());
        if (code < 128) code = ExitDevice;
    }
    return code;
}

void KeepStandardStreamsOpen() {
    // A descriptor the program was started without would be taken by the next file or socket
    // opened (a JACK connection, a report), and the results written into it: it is held by
    // /dev/null opened for reading instead, so that a write to it fails.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int held = open("/dev/null", O_RDONLY);
            if (held >= 0 && held != fd) {
                dup2(held, fd);
                close(held);
            }
        }
}
