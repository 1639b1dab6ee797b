// A probe of a looped-back MIDI path: what it adds in latency, how much it carries, and the
// largest SysEx it passes intact, each measured on an idle path with the driver's stamps and
// the steady clock. Runs on one thread (the caller's), on an output and an input opened by
// the caller.
#pragma once

#include "engine/MessageInput.h"
#include "engine/ProbeFigures.h"
#include "midi/Midi.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TProbePlan {
    bool Latency = true;
    bool Throughput = true;
    bool SysEx = true;
    // Single messages timed, at random gaps of 5 to 15 ms.
    size_t Count = 500;
    // The burst offered to saturate the path: this many messages, this far apart.
    size_t BurstMessages = 4000;
    std::chrono::microseconds BurstGap{100};
    // The run that must arrive whole at the highest lossless rate, searched between these
    // delays (the slowest first assumed, tried only when every faster one lost messages).
    size_t LosslessRun = 2000;
    std::chrono::microseconds SlowestDelay{10000};
    std::chrono::microseconds FastestDelay{100};
    // The SysEx sizes tried, in bytes with F0 and F7: doubling from the smallest, never above
    // the largest.
    size_t SmallestSysEx = 16;
    size_t MaxSysEx = 65536;
    // The random gaps' seed: the same seed, the same gaps.
    uint32_t Seed = 1;
};

// The probe's stages, as told to its progress.
enum class TProbeStage { Latency, Throughput, Lossless, SysEx };
// "latency", "throughput", "lossless", "sysex".
const char* ProbeStageKey(TProbeStage stage);

// The probe's caller: asked between steps whether to stop, and told each step's progress.
struct TProbeHooks {
    // The caller's thread: true to stop (a signal, a Stop button); the probe then ends with
    // the measures it finished, marked incomplete with Stopped's text.
    std::function<bool()> Stop;
    // The caller's thread: the stage under way, and how far it is (0 to 1).
    std::function<void(TProbeStage, double)> Progress;
};

// The probe's 3-byte messages are Poly AfterTouch, each of 131,072 in a row unique, and no
// two of them a bit apart: message k carries the 17 bits of k % 131072 (4 in the channel, 7
// in the key, 6 in the pressure) and a parity bit (the pressure's lowest), so that its 18 bits
// hold an even count of ones. A message with one bit (or any odd number) changed on the way
// is no other message of the probe: the matcher takes it for what it is, corrupted.
std::vector<uint8_t> ProbeMessage(uint64_t k);
// A SysEx of `bytes` bytes (3 at least): F0 7D, then 00, 01, … counting up modulo 128, then F7.
std::vector<uint8_t> ProbeSysEx(size_t bytes);

// What a probe that ended early because its hooks asked it to says in EndedBy.
constexpr const char* kProbeStopped = "stopped";

// Runs the plan's measures, in the order latency, throughput, SysEx, through output device
// `output` (of MidiOutput(), open) and the open input `input`. Whatever ends it, the result
// holds what was measured until then and the host's events; a device or server error (a send
// that raises, the input's failure) is its EndedBy, and Complete is false. Never raises for
// those; raises only what the standard library does (no memory).
TProbeResult RunProbe(const TProbePlan& plan, TMidiOutput& out, int32_t output,
                      TMessageInput& input, const TProbeHooks& hooks = {});
