// velorin-cli's command line: the commands, their options, and the checks on each value.
#pragma once

#include "sweep/MessageTypes.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A command line that cannot be run: an unknown option, a missing or bad value. Exit code 2.
class TUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A range as typed: "A" or "A-B", in the values the user sees (channels 1-16).
struct TValueRange {
    int32_t Start;
    int32_t End;
    bool operator==(const TValueRange&) const = default;
};

struct TListOptions {
    bool Inputs = false;
    bool Json = false;
};

struct TSweepOptions {
    std::optional<std::string> Output;
    std::optional<std::string> Virtual;
    std::optional<double> WaitConnection; // seconds
    // --type gives a type by its name (MessageTypeNamed, in sweep/MessageTypes.h).
    std::optional<TMessageType> Type;
    std::optional<TValueRange> Channel;  // 1-16
    std::optional<TValueRange> Data1;    // 0-127
    std::optional<TValueRange> Data2;    // 0-127
    std::optional<int32_t> Delay;        // milliseconds
    std::optional<int32_t> Lead;         // milliseconds
    std::optional<std::string> SysEx;    // the template as typed
    bool RawSysEx = false;               // sent as typed, not checked to be one SysEx message
    std::optional<std::string> Settings; // a settings file's path
    bool Quiet = false;
    bool Hex = false; // print each message's wire bytes as the monitor does
    // Verifying what comes back: the input's name, and the options that need it.
    std::optional<std::string> Verify;
    std::optional<int32_t> VerifyTimeout; // milliseconds
    std::optional<std::string> Report;    // a report's path, ending in .csv or .json
    bool KeepRealTime = false;
    bool NoteOffEquivalent = false;
};

struct TMonitorOptions {
    std::string Input;
    std::optional<uint64_t> Count;
    std::optional<double> Duration; // seconds in all
    std::optional<double> Idle;     // seconds with nothing arriving
    bool Json = false;
};

// send: the SysEx messages of a file, to an output, verified on an input where one is given.
struct TSendOptions {
    std::string File;
    std::optional<std::string> Output;
    int32_t PaceMs = 0;                // between one message (or piece) and the next
    std::optional<int32_t> ChunkBytes; // a message longer than this goes out in pieces
    std::optional<std::string> Verify; // the input's name
    std::optional<std::string> Report; // a report's path, ending in .csv or .json
};

struct TProbeOptions {
    std::string Output;
    std::string Input;
    // The measures asked for; none of them: all three.
    bool Latency = false;
    bool Throughput = false;
    bool SysEx = false;
    std::optional<uint64_t> Count;       // single messages timed
    std::optional<uint64_t> MaxSysEx;    // bytes
    std::optional<uint64_t> LosslessRun; // messages
    bool Json = false;
    std::optional<std::string> Report; // a report's path, ending in .json or .html
};

enum class TCommand { Help, Version, List, Sweep, Monitor, Send, Probe };

struct TCommandLine {
    TCommand Command = TCommand::Help;
    TListOptions List;
    TSweepOptions Sweep;
    TMonitorOptions Monitor;
    TSendOptions Send;
    TProbeOptions Probe;
    // --jack-timeout: how long a call that waits for the JACK server waits, in seconds.
    double JackTimeout = 5;
};

// The arguments after the program's name. GNU style: long options, "--opt=value" or
// "--opt value", an unambiguous prefix of an option's name, "--" ending the options; "-h"
// is --help, "-V" and "-v" are --version. Raises TUsageError with one line that says what is wrong.
TCommandLine ParseCommandLine(const std::vector<std::string>& args);

// What --help prints.
extern const char* const UsageText;
