// velorin-cli monitor: every message that arrives on an input, one line each.
#include "cli/Commands.h"
#include "cli/Devices.h"
#include "cli/Run.h"

#include "base/MidiBytes.h"
#include "base/Text.h"
#include "midi/Midi.h"
#include "verify/Arrivals.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <utility>

namespace {
using Clock = std::chrono::steady_clock;

// Prints each whole message, a line each.
class TPrinter {
public:
    TPrinter(const TCliIo& io, bool json, Clock::time_point start)
        : FIo(io), FJson(json), FStart(start) {}

    void Print(const TArrivedMessage& m) {
        ++FPrinted;
        if (!FJson) {
            FIo.Line(HexBytes(m.Bytes));
            return;
        }
        std::string line =
            "{\"time_us\": " +
            IntToStr(std::chrono::duration_cast<std::chrono::microseconds>(m.At - FStart).count()) +
            ", \"bytes\": [";
        for (size_t i = 0; i < m.Bytes.size(); ++i)
            line += (i ? ", " : "") + IntToStr(m.Bytes[i]);
        line += m.Cut ? "], \"cut\": true}" : "]}";
        FIo.Line(line);
    }

    uint64_t Printed() const { return FPrinted; }

private:
    const TCliIo& FIo;
    const bool FJson;
    const Clock::time_point FStart;
    uint64_t FPrinted = 0;
};
} // namespace

int RunMonitor(const TMonitorOptions& options, const TCliIo& io, const TSignalWatch& signals) {
    TMidiInput& in = MidiInput();
    const int32_t device = FindNamedDevice(in.Devices(), options.Input, "input");
    TArrivalQueue inbox;
    // Only the delivery thread uses the joiner while the input is open, this one after.
    TSysExJoiner joiner;
    // Both on the input's delivery thread. Stamped when handed over, as --json tells.
    in.OnMidiData = [&](int32_t, uint8_t status, uint8_t data1, uint8_t data2) {
        for (TArrivedMessage& m :
             joiner.Add(ShortMessageBytes(status, data1, data2), false, Clock::now()))
            inbox.Put(std::move(m));
    };
    in.OnSysExData = [&](int32_t, TMemoryStream& stream) {
        for (TArrivedMessage& m :
             joiner.Add(std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size()),
                        true, Clock::now()))
            inbox.Put(std::move(m));
    };
    // Until the input is closed: the streams are the command's, the set outlives it.
    const TOnInputError previousOnError =
        std::exchange(in.OnError, [&io](const std::string& text) { io.Error(text); });

    const auto start = Clock::now();
    const auto end = options.Timeout ? start + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(*options.Timeout))
                                     : Clock::time_point::max();
    TPrinter printer(io, options.Json, start);
    const auto enough = [&] { return options.Count && printer.Printed() >= *options.Count; };
    try {
        in.Open(device);
    } catch (...) {
        in.OnMidiData = nullptr;
        in.OnSysExData = nullptr;
        in.OnError = previousOnError;
        throw;
    }
    int result = ExitDone;
    try {
        while (!enough() && signals.Signal() == 0 && Clock::now() < end) {
            // Short slices: a signal is noticed within them.
            const auto until = std::min(end, Clock::now() + std::chrono::milliseconds(20));
            for (const TArrivedMessage& m : inbox.Take(until)) {
                if (enough()) break;
                printer.Print(m);
            }
        }
    } catch (const std::exception& e) {
        io.Error(e.what());
        result = ExitDevice;
    }
    try {
        in.Close(device);
    } catch (const std::exception& e) {
        io.Error(e.what());
        if (result == ExitDone) result = ExitDevice;
    }
    in.OnMidiData = nullptr;
    in.OnSysExData = nullptr;
    in.OnError = previousOnError;
    // What the close handed back, and the part of a SysEx still open.
    std::deque<TArrivedMessage> rest = inbox.Take();
    for (TArrivedMessage& m : joiner.Flush())
        rest.push_back(std::move(m));
    for (const TArrivedMessage& m : rest) {
        if (enough()) break;
        printer.Print(m);
    }
    if (signals.Signal() != 0) return SignalExitCode(signals.Signal());
    return result;
}
