// velorin-cli send: the SysEx messages of a .syx file to an output, paced and in pieces where
// asked, each accounted for on an input with --verify as a sweep's messages are.
#include "cli/Commands.h"
#include "cli/Devices.h"
#include "cli/Run.h"
#include "cli/SysExFile.h"
#include "cli/Verification.h"

#include "base/TickSchedule.h"
#include "engine/SweepDescription.h"
#include "engine/SweepLead.h"
#include "engine/TickSender.h"
#include "midi/Midi.h"
#include "mm/MMSystem.h"
#include "sweep/DinRate.h"

#include <chrono>
#include <memory>
#include <optional>

namespace {
using Clock = std::chrono::steady_clock;

// How long a send waits for room in an output's queue that stays full (a dump handed over
// faster than the device takes it) before the queue's refusal stands.
constexpr auto kRoomWait = std::chrono::seconds(5);

// The largest event a JACK MIDI port's buffer takes, on jackd and PipeWire alike; the system's
// name as the device layer gives it.
constexpr int32_t kJackLargestEvent = 32720;
constexpr const char* kJackSystem = "jack";

// One piece on its way: its bytes, and whether it ends its message.
struct TPiece {
    TSysExMessage Bytes;
    size_t Message;
    bool Last;
};

std::vector<TPiece> piecesOf(const std::vector<TSysExMessage>& messages, size_t chunk) {
    std::vector<TPiece> pieces;
    for (size_t m = 0; m < messages.size(); ++m) {
        std::vector<TSysExMessage> parts = SysExPieces(messages[m], chunk);
        for (size_t p = 0; p < parts.size(); ++p)
            pieces.push_back({std::move(parts[p]), m, p + 1 == parts.size()});
    }
    return pieces;
}

// The longest a message's pieces take from its first piece's due time to its last one's, on
// the pace's grid: what its timeout must take in beyond the wire.
std::chrono::microseconds longestSpan(const std::vector<TPiece>& pieces,
                                      std::chrono::milliseconds pace) {
    std::chrono::microseconds longest{0}, span{0};
    if (pace.count() == 0) return longest;
    for (const TPiece& piece : pieces) {
        if (piece.Last) {
            longest = std::max(longest, span);
            span = {};
        } else {
            span += pace + DinWireTime(piece.Bytes.size());
        }
    }
    return longest;
}

std::string count(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The settings a send's report header gives, as a sweep's gives its own.
std::vector<std::pair<std::string, std::string>>
sendSettings(const TSendOptions& options, const std::string& output, const std::string& input) {
    return {{"file", options.File},
            {"output", output},
            {"pace_ms", std::to_string(options.PaceMs)},
            {"chunk_bytes", options.ChunkBytes ? std::to_string(*options.ChunkBytes) : ""},
            {"input", input}};
}
} // namespace

int RunSend(const TSendOptions& options, const TCliIo& io, const TSignalWatch& signals) {
    // The file first: one that cannot be sent touches no device.
    const std::vector<TSysExMessage> messages = ReadSysExFile(options.File);
    const std::vector<TPiece> pieces = piecesOf(messages, size_t(options.ChunkBytes.value_or(0)));
    if (options.Report) CheckReportPath(*options.Report);

    TMidiOutput& out = MidiOutput();
    const int32_t device = FindNamedDevice(out.Devices(), *options.Output, "output");
    // A piece larger than a JACK port carries would be refused once those before it had gone.
    if (options.ChunkBytes && *options.ChunkBytes > kJackLargestEvent &&
        out.Systems()[size_t(device)] == kJackSystem)
        throw TUsageError("--chunk " + std::to_string(*options.ChunkBytes) + " is more than the " +
                          std::to_string(kJackLargestEvent) +
                          " bytes a JACK MIDI event carries: give --chunk " +
                          std::to_string(kJackLargestEvent) + " or less");
    out.Open(device);

    TRunEnding ending(io, signals, "send");
    std::unique_ptr<TSweepVerification> verification;
    std::optional<TVerifyPlan> verifyPlan;
    TReportHeader header;
    size_t sentMessages = 0, sentBytes = 0;
    try {
        const auto pace = std::chrono::milliseconds(options.PaceMs);
        const auto lead = std::chrono::milliseconds(DefaultLeadOn(options.PaceMs, out, device));
        // The input listens before anything is sent.
        if (options.Verify) {
            verifyPlan = TVerifyPlan{*options.Verify, std::nullopt, options.Report, false, false};
            TVerifyOptions verifyOptions;
            verifyOptions.Interval = pace;
            // A message in pieces is timed from its first piece: its timeout takes in the
            // pace between them.
            if (const auto span = longestSpan(pieces, pace); span.count() > 0)
                verifyOptions.Timeout = std::max(std::chrono::milliseconds(200), 3 * pace) +
                                        std::chrono::ceil<std::chrono::milliseconds>(span);
            verification =
                std::make_unique<TSweepVerification>(*verifyPlan, verifyOptions, device, io);
            header.ProgramVersion = VELORIN_VERSION;
            header.Driver = out.Systems()[size_t(device)];
            header.Settings =
                sendSettings(options, out.Devices()[size_t(device)], verification->InputName());
            AddServerTiming(header, out, device);
        }
        // The pieces on a grid, as a sweep's ticks: the first at once, each next one the pace
        // after the one before has crossed a DIN wire (its bytes at 0.32 ms each), so that a
        // device behind a DIN port gets the pause whole. A piece that comes late starts the
        // grid again from itself: two pieces never leave closer than that. At a pace of 0
        // they go one after the other.
        const auto slack = TickSlack(lead);
        const auto start = Clock::now();
        header.Start = start;
        header.StartTime = UtcTimeText(std::chrono::system_clock::now());
        std::optional<TNextTick> tick = TNextTick{start};
        // A message in pieces starts on the wire with its first piece: its arrival keeps that
        // piece's stamps, and it is due, handed over and on the grid as that piece.
        TVerifyTime firstHandedOver{}, firstDue{}, firstDeadline{};
        for (size_t k = 0; k < pieces.size() && tick; ++k) {
            if (!(verification ? verification->MatchUntil(tick->Deadline, signals)
                               : signals.WaitUntil(tick->Deadline)))
                break;
            if (pace.count() > 0) tick = TickAsRun(*tick, Clock::now(), slack);
            const TPiece& piece = pieces[k];
            TTick sent;
            sent.SysEx = piece.Bytes;
            const TTickTarget target{out, device, {}, tick->Deadline, tick->Deadline + lead};
            const TVerifyTime handedOver = TVerifyClock::now();
            if (k == 0 || pieces[k - 1].Last) {
                firstHandedOver = handedOver;
                firstDue = target.Due;
                firstDeadline = tick->Deadline;
            }
            // A queue that is full takes the piece once the device has taken some of it.
            const auto roomUntil = Clock::now() + kRoomWait;
            bool handed = false;
            while (!handed) {
                try {
                    SendTick(sent, target, nullptr);
                    handed = true;
                } catch (const std::exception&) {
                    if (out.MidiResult() != MIDIERR_NOTREADY || Clock::now() >= roomUntil) throw;
                    const auto retry = Clock::now() + std::chrono::milliseconds(1);
                    if (!(verification ? verification->MatchUntil(retry, signals)
                                       : signals.WaitUntil(retry)))
                        break;
                }
            }
            if (!handed) break;
            sentBytes += piece.Bytes.size();
            // A message is expected whole, once its last piece is on its way: the input
            // joins the pieces of a SysEx into one.
            if (piece.Last) {
                ++sentMessages;
                if (verification)
                    verification->Expect({kNoCombination, 0, 0, messages[piece.Message],
                                          firstDeadline, firstHandedOver, firstDue});
            }
            if (signals.Signal() != 0) break;
            if (k + 1 < pieces.size())
                tick = pace.count() > 0 ? NextTick(start, pace + DinWireTime(piece.Bytes.size()),
                                                   tick->Deadline, Clock::now(), slack)
                                        : TNextTick{start};
        }
    } catch (const std::exception& e) {
        ending.Raised(e);
    }
    ending.Close(verification.get(), out, device);
    if (ending.Result() != ExitUsage)
        io.Line("sent " + count(sentMessages, "message", "messages") + " of " +
                std::to_string(messages.size()) + ", " + count(sentBytes, "byte", "bytes"));
    return ending.Finish(verification.get(), verifyPlan, header, sentMessages == messages.size());
}
