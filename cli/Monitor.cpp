// velorin-cli monitor: every message that arrives on an input, one line each.
#include "cli/Commands.h"
#include "cli/Devices.h"
#include "cli/Run.h"

#include "base/MidiBytes.h"
#include "base/Text.h"
#include "engine/MessageInput.h"
#include "midi/Midi.h"

#include <algorithm>
#include <chrono>
#include <deque>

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
            IntToStr(std::chrono::duration_cast<std::chrono::microseconds>(m.HandedOver - FStart)
                         .count()) +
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
    TMessageInput input;
    const auto start = Clock::now();
    auto seconds = [](double s) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    };
    const auto end =
        options.Duration ? start + seconds(*options.Duration) : Clock::time_point::max();
    // --idle: the end moves on with each arrival.
    auto idleEnd = [&](Clock::time_point from) {
        return options.Idle ? from + seconds(*options.Idle) : Clock::time_point::max();
    };
    Clock::time_point quietUntil = idleEnd(start);
    // The input's system and its listing are looked at this often: a server that has gone
    // ends the monitor; a source that has gone is waited for, by its full name, and listened
    // to again once it is back.
    const std::string name = in.Devices()[size_t(device)];
    const std::vector<std::string> systems = in.Systems();
    const std::string system = size_t(device) < systems.size() ? systems[size_t(device)] : "";
    constexpr auto kLook = std::chrono::milliseconds(250);
    auto nextLook = start + kLook;
    TPrinter printer(io, options.Json, start);
    const auto enough = [&] { return options.Count && printer.Printed() >= *options.Count; };
    // Until the input is closed: the streams are the command's, the set outlives it. Each
    // arrival is printed with the moment it was handed over, as --json tells. A failure the
    // input reports reaches the user through this.
    const auto onError = [&io](const std::string& text) { io.Error(text); };
    input.Open(device, onError);
    int result = ExitDone;
    try {
        while (!enough() && signals.Signal() == 0 && Clock::now() < std::min(end, quietUntil)) {
            // Short slices: a signal is noticed within them.
            const auto until =
                std::min({end, quietUntil, Clock::now() + std::chrono::milliseconds(20)});
            for (const TArrivedMessage& m : input.Take(until)) {
                if (enough()) break;
                printer.Print(m);
                quietUntil = idleEnd(Clock::now());
            }
            if (signals.Signal() == 0) io.CheckOutput();
            // Reported through onError already: it ends the monitor at once.
            if (input.Failure()) {
                result = ExitDevice;
                break;
            }
            if (Clock::now() < nextLook) continue;
            CheckMidiSystemRunning(system);
            const std::vector<std::string> listed = in.ListedNow();
            const bool present = std::find(listed.begin(), listed.end(), name) != listed.end();
            if (!present && input.Device() >= 0) {
                // A listing without the server's ports is a server that went meanwhile.
                CheckMidiSystemRunning(system);
                io.Error("the input " + name + " has gone; waiting for it to come back");
                input.Close();
                for (const TArrivedMessage& m : input.Take()) {
                    if (enough()) break;
                    printer.Print(m);
                }
            } else if (present && input.Device() < 0) {
                // Nothing is open: the set lists anew, in the numbering the open goes by.
                in.ListAgain();
                const std::vector<std::string> now = in.Devices();
                const auto at = std::find(now.begin(), now.end(), name);
                if (at != now.end()) {
                    input.Open(int32_t(at - now.begin()), onError);
                    io.Error("the input " + name + " is back");
                }
            }
            nextLook = Clock::now() + kLook;
        }
    } catch (const std::exception& e) {
        // The input's own failure was reported as it came, a lost output is told at the end.
        if (!input.Failure() && !dynamic_cast<const TOutputLost*>(&e)) io.Error(e.what());
        result = ExitDevice;
    }
    try {
        input.Close(); // what it had begun is queued as cut
    } catch (const std::exception& e) {
        io.Error(e.what());
        if (result == ExitDone) result = ExitDevice;
    }
    // What the close handed back, and the part of a SysEx still open.
    const std::deque<TArrivedMessage> rest = input.Take();
    for (const TArrivedMessage& m : rest) {
        if (enough()) break;
        printer.Print(m);
    }
    if (signals.Signal() != 0) return SignalExitCode(signals.Signal());
    return result;
}
