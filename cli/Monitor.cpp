// velorin-cli monitor: every message that arrives on an input, one line each.
#include "cli/Commands.h"
#include "cli/Devices.h"
#include "cli/Main.h"

#include "base/MidiBytes.h"
#include "base/Text.h"
#include "midi/Midi.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace {
using Clock = std::chrono::steady_clock;

// What the input's delivery thread hands over: a short message, or a SysEx or a piece of
// one, with the moment it was delivered.
struct TArrival {
    std::vector<uint8_t> Bytes;
    bool SysExPiece;
    Clock::time_point At;
};

class TInbox {
public:
    // The input's delivery thread.
    void Put(TArrival arrival) {
        {
            std::lock_guard held(FLock);
            FArrivals.push_back(std::move(arrival));
        }
        FChanged.notify_one();
    }
    // The main thread: what has arrived, after waiting at most until `until` for something.
    std::deque<TArrival> Take(Clock::time_point until) {
        std::unique_lock held(FLock);
        FChanged.wait_until(held, until, [&] { return !FArrivals.empty(); });
        return std::exchange(FArrivals, {});
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TArrival> FArrivals;
};

// Joins SysEx pieces and prints each message once it is whole.
class TPrinter {
public:
    TPrinter(const TCliIo& io, bool json, Clock::time_point start)
        : FIo(io), FJson(json), FStart(start) {}

    void Add(const TArrival& a) {
        if (a.SysExPiece) {
            // A new F0 while one is open: the open one was cut short.
            if (!a.Bytes.empty() && a.Bytes.front() == 0xF0) FlushCut();
            if (FSysEx.empty()) FSysExAt = a.At;
            FSysEx.insert(FSysEx.end(), a.Bytes.begin(), a.Bytes.end());
            if (!FSysEx.empty() && FSysEx.back() == 0xF7) {
                print(FSysEx, FSysExAt, false);
                FSysEx.clear();
            }
            return;
        }
        // Real-time bytes may come in the middle of a SysEx; any other message ends it.
        if (!a.Bytes.empty() && a.Bytes.front() < 0xF8) FlushCut();
        print(a.Bytes, a.At, false);
    }

    // A SysEx still open ended without its F7.
    void FlushCut() {
        if (FSysEx.empty()) return;
        print(FSysEx, FSysExAt, true);
        FSysEx.clear();
    }

    uint64_t Printed() const { return FPrinted; }

private:
    void print(const std::vector<uint8_t>& bytes, Clock::time_point at, bool cut) {
        ++FPrinted;
        if (!FJson) {
            FIo.Line(HexBytes(bytes));
            return;
        }
        std::string line =
            "{\"time_us\": " +
            IntToStr(std::chrono::duration_cast<std::chrono::microseconds>(at - FStart).count()) +
            ", \"bytes\": [";
        for (size_t i = 0; i < bytes.size(); ++i)
            line += (i ? ", " : "") + IntToStr(bytes[i]);
        line += cut ? "], \"cut\": true}" : "]}";
        FIo.Line(line);
    }

    const TCliIo& FIo;
    const bool FJson;
    const Clock::time_point FStart;
    std::vector<uint8_t> FSysEx;
    Clock::time_point FSysExAt;
    uint64_t FPrinted = 0;
};
} // namespace

int RunMonitor(const TMonitorOptions& options, const TCliIo& io, const TSignalWatch& signals) {
    TMidiInput& in = MidiInput();
    const int32_t device = FindNamedDevice(in.Devices(), options.Input, "input");
    TInbox inbox;
    // Both on the input's delivery thread.
    in.OnMidiData = [&inbox](int32_t, uint8_t status, uint8_t data1, uint8_t data2) {
        const uint8_t all[3] = {status, data1, data2};
        const size_t length = std::max<size_t>(1, MidiMessageLength(status));
        inbox.Put(
            {std::vector<uint8_t>(all, all + std::min<size_t>(length, 3)), false, Clock::now()});
    };
    in.OnSysExData = [&inbox](int32_t, TMemoryStream& stream) {
        inbox.Put({std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size()), true,
                   Clock::now()});
    };
    in.OnError = [&io](const std::string& text) { io.Error(text); };

    const auto start = Clock::now();
    const auto end = options.Timeout ? start + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(*options.Timeout))
                                     : Clock::time_point::max();
    TPrinter printer(io, options.Json, start);
    const auto enough = [&] { return options.Count && printer.Printed() >= *options.Count; };
    in.Open(device);
    int result = ExitDone;
    try {
        while (!enough() && signals.Signal() == 0 && Clock::now() < end) {
            // Short slices: a signal is noticed within them.
            const auto until = std::min(end, Clock::now() + std::chrono::milliseconds(20));
            for (const TArrival& a : inbox.Take(until)) {
                if (enough()) break;
                printer.Add(a);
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
    // What the close handed back: the part of a SysEx still open.
    for (const TArrival& a : inbox.Take(Clock::now())) {
        if (enough()) break;
        printer.Add(a);
    }
    if (!enough()) printer.FlushCut();
    if (signals.Signal() != 0) return SignalExitCode(signals.Signal());
    return result;
}
