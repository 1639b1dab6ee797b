/*
 * Turns the program's arguments into a TCommandLine, or throws TUsageError with the message meant
 * for the user. kOptions holds one row per option and command: its name, the commands it belongs
 * to, the kind of value it takes with its bounds, the function that stores the checked value, and
 * the option it requires. ParseCommandLine first collects each option with its raw value and finds
 * the command word. Once the command is known, it looks up each option's row for that command,
 * checks the value with checked and applies it. Last, it enforces the rules that tie options
 * together and the options each command requires. findOption and rowFor both search the table by
 * name and rely on the rows of a name standing together, which a static_assert keeps at compile
 * time.
 */
#include "cli/Options.h"

#include "engine/ProbeReportFile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>

// The help text as one literal; the ranges and defaults it states are written out by hand, apart
// from the Low and High in kOptions that the parser enforces.
const char* const UsageText =
    "Usage:\n"
    "  velorin-cli -h | --help | -V | -v | --version\n"
    "  velorin-cli list [--inputs] [--json]\n"
    "  velorin-cli sweep --output NAME [--type TYPE] [--channel A[-B]]\n"
    "                    [--data1 A[-B]] [--data2 A[-B]] [--delay MS] [--lead MS]\n"
    "                    [--sysex TEMPLATE | --raw-sysex TEMPLATE] [--settings FILE]\n"
    "                    [--hex] [--quiet]\n"
    "                    [--verify INPUT [--timeout MS] [--report FILE]\n"
    "                    [--keep-realtime] [--note-off-equivalent]]\n"
    "  velorin-cli sweep --virtual NAME [--wait-connection SECONDS] [same options]\n"
    "  velorin-cli monitor --input NAME [--count N] [--duration SECONDS]\n"
    "                      [--idle SECONDS] [--json]\n"
    "  velorin-cli send FILE.syx --output NAME [--pace MS] [--chunk BYTES]\n"
    "                   [--verify INPUT [--report FILE]]\n"
    "  velorin-cli probe --output NAME --input NAME [--latency] [--throughput]\n"
    "                    [--sysex] [--count N] [--max-sysex BYTES]\n"
    "                    [--lossless-run N] [--json] [--report FILE]\n"
    "  (every command also takes --jack-timeout SECONDS)\n"
    "\n"
    "list     the output devices (with --inputs the input devices), one name a\n"
    "         line; --json prints an array of objects with \"name\" and \"system\".\n"
    "sweep    sends one message per tick, walking every combination of the ranges\n"
    "         (the second data value fastest, then the first, then the channel),\n"
    "         and prints each message as the window shows it.\n"
    "  --output NAME        the device: its exact name (letter case ignored) or a\n"
    "                       part of it that only one device's name holds\n"
    "  --virtual NAME       offer an output port of our own named NAME instead; its\n"
    "                       full name is printed on stderr\n"
    "  --wait-connection SECONDS  start once something is connected to it\n"
    "  --type TYPE          note-on, note-off, note-on-off, note-on-zero,\n"
    "                       poly-aftertouch, cc, program, channel-aftertouch,\n"
    "                       pitch-bend, sysex (default cc; letter case ignored)\n"
    "  --channel A[-B]      1-16 (default 1)\n"
    "  --data1 A[-B]        0-127 (default 7)\n"
    "  --data2 A[-B]        0-127 (default 0-127; 0 for program and\n"
    "                       channel-aftertouch)\n"
    "  --delay MS           1-60000 milliseconds between ticks (default 10); a\n"
    "                       sweep that offers more than a DIN wire's 3,125 bytes a\n"
    "                       second says so on stderr\n"
    "  --lead MS            0-1000: each message goes out this long after its\n"
    "                       tick's deadline, so a tick late by less changes nothing\n"
    "                       on the wire (default the delay, at most 20, but at\n"
    "                       least 1.5 periods of the JACK server in use)\n"
    "  --sysex TEMPLATE     one SysEx message: F0, data bytes as hex pairs with XX\n"
    "                       (the second data value) and YY (the first), then F7,\n"
    "                       e.g. \"F0 43 10 XX 4C YY F7\"; implies sysex\n"
    "  --raw-sysex TEMPLATE hex pairs with XX and YY, sent as typed, unchecked\n"
    "  --settings FILE      device, type, ranges, delay and SysEx fields from a\n"
    "                       settings file the window wrote; options beside it win\n"
    "  --hex                print each message's bytes on the wire as monitor does\n"
    "  --quiet              print nothing but errors (and the verification's\n"
    "                       summary)\n"
    "  --verify INPUT       listen on the input (matched as --output is) and\n"
    "                       account for every message sent: ok, late, out of order,\n"
    "                       duplicate, corrupted, extra or missing; print a summary\n"
    "                       once each has arrived or timed out\n"
    "  --timeout MS         1-600000: a message not arrived this long after it was\n"
    "                       due is missing (default the larger of 200 and 3\n"
    "                       delays), plus 0.32 ms a byte\n"
    "  --report FILE        write every message's account to FILE, as CSV or JSON\n"
    "                       as its name ends in .csv or .json; only a regular file\n"
    "                       or a new one\n"
    "  --keep-realtime      match real-time bytes (F8-FF) too instead of ignoring\n"
    "                       them (a --raw-sysex of them needs it)\n"
    "  --note-off-equivalent  a note-on of velocity 0 arriving as a note-off of\n"
    "                       velocity 64, or back, is ok (\"normalised\")\n"
    "monitor  prints every message that arrives on an input, in hex, a SysEx on one\n"
    "         line.\n"
    "  --input NAME         the device, matched as --output is\n"
    "  --count N            end after N messages\n"
    "  --duration SECONDS   end after that long in all\n"
    "  --idle SECONDS       end once nothing has arrived for that long\n"
    "  --json               one object a line: \"time_us\", \"bytes\" (and \"cut\": true\n"
    "                       for a SysEx that ended without its F7)\n"
    "send     sends every SysEx message of a .syx file (F0 ... F7, one after the\n"
    "         other), in order, and prints how many it sent.\n"
    "  --output NAME        the device, matched as sweep's --output is\n"
    "  --pace MS            0-60000 milliseconds between one message and the next\n"
    "                       once it has crossed a DIN wire (0.32 ms a byte;\n"
    "                       default 0: one after the other)\n"
    "  --chunk BYTES        1-65536 (on JACK at most 32720, the largest event it\n"
    "                       carries): a longer message goes out in pieces of that\n"
    "                       many bytes, the pace between them\n"
    "  --verify INPUT       match each message byte-exact on the input and print a\n"
    "                       summary as sweep --verify does\n"
    "  --report FILE        write every message's account to FILE as sweep's\n"
    "                       --report does\n"
    "  A file that is no such sequence is refused with the offset of its first bad\n"
    "  byte (exit 2).\n"
    "probe    measures a path looped back from the output to the input (a cable, a\n"
    "         device's MIDI thru, a program): without a choice all three of\n"
    "  --latency            the round trip of single messages at random gaps of\n"
    "                       5-15 ms: min, median, p99, p99.9, max, a histogram\n"
    "  --throughput         what a burst faster than any MIDI wire gets through\n"
    "                       (bytes and messages a second, losses), and the highest\n"
    "                       rate at which a run arrives whole\n"
    "  --sysex              the largest SysEx that arrives byte for byte\n"
    "  --output NAME, --input NAME  the two ends, matched as for sweep\n"
    "  --count N            single messages timed (1-100000, default 500)\n"
    "  --max-sysex BYTES    the largest SysEx tried (16-1048576, default 65536)\n"
    "  --lossless-run N     the run that must arrive whole (1-100000, default 2000)\n"
    "  --json               print one JSON object instead of the lines\n"
    "  --report FILE        write the figures and every sample to FILE: JSON, or one\n"
    "                       HTML page with its plots, as its name ends in .json or\n"
    "                       .html\n"
    "\n"
    "Every command takes --jack-timeout SECONDS: how long to wait for the JACK server\n"
    "to answer (opening, listing, connecting) before it counts as not responding\n"
    "(0.001-86400, default 5). A server that runs no cycle for a second while a\n"
    "message waits to go out or an input is open is not responding, whatever\n"
    "--jack-timeout says.\n"
    "\n"
    "Exit status: 0 done (with --verify: every message arrived ok or normalised);\n"
    "1 with --verify, a problem that no xrun, stall or loss of the host explains; 4\n"
    "with --verify, inconclusive: every problem overlaps an xrun, a stall or a loss\n"
    "of the host;\n"
    "2 a usage error (an unknown option, a value out of range, bad hex, a device\n"
    "name that matches several devices, a settings file that cannot be used, a\n"
    "file for send that cannot be read or is no sequence of SysEx messages); 3 a\n"
    "device or server error (not found, cannot be opened, a virtual name in use, the\n"
    "server gone or not responding; a report that cannot be written; results that\n"
    "cannot be written to the standard output); 130 or 143 after Ctrl+C or\n"
    "SIGTERM, 141 once the output is closed (a pipe's reader gone),\n"
    "each after every message sent has gone out. With --verify the summary and the\n"
    "report come whatever ended the sweep, marked incomplete when it did not run to\n"
    "its end. probe: 0 once it ran to its end, whatever it found; 3 on a device or\n"
    "server error (what was measured until then printed).\n";

namespace {

// Every parse error leaves through here as a TUsageError; being noreturn lets findOption end in a
// call to fail without a return after it.
[[noreturn]] void fail(const std::string& text) {
    throw TUsageError(text);
}

// The commands, each with its bit in an option's set of commands.
enum TCommandBits : unsigned {
    kList = 1u << 0,
    kSweep = 1u << 1,
    kMonitor = 1u << 2,
    kSend = 1u << 3,
    kProbe = 1u << 4,
    // Rows with this set, such as --help, --version and --jack-timeout, are found by rowFor
    // whatever the command.
    kEveryCommand = kList | kSweep | kMonitor | kSend | kProbe,
};

struct TCommandRow {
    const char* Name;
    TCommand Command;
    // Tested against TOptionRow::Commands to tell whether an option row belongs to this command.
    unsigned Bit;
};

// The command words, matched exactly and case-sensitively against the first argument that is not
// an option.
constexpr TCommandRow kCommands[] = {
    {"list", TCommand::List, kList},          {"sweep", TCommand::Sweep, kSweep},
    {"monitor", TCommand::Monitor, kMonitor}, {"send", TCommand::Send, kSend},
    {"probe", TCommand::Probe, kProbe},
};

// What an option's value must be.
enum class TAccepts {
    Nothing,     // a flag: "--quiet", and "--quiet=x" is refused
    Text,        // any text, checked (if at all) where it is applied
    WholeNumber, // decimal digits only, from Low to High
    Seconds,     // a decimal number of seconds from Low milliseconds to a day
    Range,       // "A" or "A-B", each from Low to High, A not above B
};

// A value as its option accepts it, once checked: the text as given, and what it reads as.
struct TValue {
    // A reference to the string the value came from, so a TValue is only good while that string
    // lives; ParseCommandLine uses each one just for a single Apply call.
    const std::string& Text;
    // Only the field that matches the row's Accepts is filled by checked; the others keep these
    // zero values.
    int64_t Number = 0;
    double Seconds = 0;
    TValueRange Range{};
};

// One option of the commands it belongs to. An option that means something else in another
// command (--json, --timeout) has a row for each; the rows of a name stand side by side.
struct TOptionRow {
    const char* Name;
    // A set of TCommandBits; two rows of one name must share no bit, or rowFor would only ever
    // find the first of them.
    unsigned Commands;
    TAccepts Accepts;
    // For Seconds, Low is the least number of milliseconds and High is unused; the upper bound is
    // always a day.
    int64_t Low = 0, High = 0; // WholeNumber and Range
    // Puts the value into the command line. Null for --help and --version, which answer
    // instead of the command.
    void (*Apply)(TCommandLine& line, const TValue& value) = nullptr;
    // The option (its name) this one is given only with.
    const char* Needs = nullptr;
};

// String literals, so data() is null-terminated and can serve as the Name of the --help and
// --version rows; named compares rows against these.
constexpr std::string_view kHelp = "help";
constexpr std::string_view kVersion = "version";

// Joins the names of kMessageTypeTable with ", " for the unknown-type error, for example "note-on,
// note-off, ..." in table order.
std::string typeNames() {
    std::string names;
    for (const TMessageTypeInfo& t : kMessageTypeTable)
        names += std::string(names.empty() ? "" : ", ") + t.Name;
    return names;
}

// A report's name ends in .csv or .json, in any case, after something.
bool reportName(const std::string& path) {
    auto endsIn = [&](const std::string& ending) {
        // Less than or equal, so that ".csv" alone is refused: at least one character must come
        // before the ending.
        if (path.size() <= ending.size()) return false;
        for (size_t i = 0; i < ending.size(); ++i) {
            const char c = path[path.size() - ending.size() + i];
            // Lower-cases only ASCII A to Z of the path and compares with the lower-case ending,
            // so "Out.JSON" is accepted and "out.jsonx" is not.
            if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != ending[i]) return false;
        }
        return true;
    };
    return endsIn(".csv") || endsIn(".json");
}

using enum TAccepts;

// The order matters three ways: rows of a name must be adjacent, findOption returns a name's first
// row, and the Needs check reports missing options in the order the rows name them. jack-timeout's
// Low of 1 makes its least value 0.001 seconds.
constexpr TOptionRow kOptions[] = {
    {kHelp.data(), kEveryCommand, Nothing},
    {kVersion.data(), kEveryCommand, Nothing},
    {"inputs", kList, Nothing, 0, 0, [](TCommandLine& l, const TValue&) { l.List.Inputs = true; }},
    {"json", kList, Nothing, 0, 0, [](TCommandLine& l, const TValue&) { l.List.Json = true; }},
    {"json", kMonitor, Nothing, 0, 0,
     [](TCommandLine& l, const TValue&) { l.Monitor.Json = true; }},
    {"json", kProbe, Nothing, 0, 0, [](TCommandLine& l, const TValue&) { l.Probe.Json = true; }},
    {"output", kSweep, Text, 0, 0,
     [](TCommandLine& l, const TValue& v) { l.Sweep.Output = v.Text; }},
    {"output", kSend, Text, 0, 0, [](TCommandLine& l, const TValue& v) { l.Send.Output = v.Text; }},
    {"output", kProbe, Text, 0, 0,
     [](TCommandLine& l, const TValue& v) { l.Probe.Output = v.Text; }},
    {"virtual", kSweep, Text, 0, 0,
     [](TCommandLine& l, const TValue& v) {
         // "--virtual=" or an empty next argument reaches here as empty text, since Text values
         // are not checked before Apply.
         if (v.Text.empty()) fail("--virtual needs a port name");
         l.Sweep.Virtual = v.Text;
     }},
    {"wait-connection", kSweep, Seconds, 0, 0,
     [](TCommandLine& l, const TValue& v) { l.Sweep.WaitConnection = v.Seconds; }, "virtual"},
    {"type", kSweep, Text, 0, 0,
     [](TCommandLine& l, const TValue& v) {
         // A result that tests false means the text named no known type; the error then lists
         // every name the table holds.
         l.Sweep.Type = MessageTypeNamed(v.Text);
         if (!l.Sweep.Type) fail("unknown message type '" + v.Text + "' (" + typeNames() + ")");
     }},
    {"channel", kSweep, Range, 1, 16,
     [](TCommandLine& l, const TValue& v) { l.Sweep.Channel = v.Range; }},
    {"data1", kSweep, Range, 0, 127,
     [](TCommandLine& l, const TValue& v) { l.Sweep.Data1 = v.Range; }},
    {"data2", kSweep, Range, 0, 127,
     [](TCommandLine& l, const TValue& v) { l.Sweep.Data2 = v.Range; }},
    {"delay", kSweep, WholeNumber, 1, 60000,
     [](TCommandLine& l, const TValue& v) { l.Sweep.Delay = int32_t(v.Number); }},
    {"lead", kSweep, WholeNumber, 0, 1000,
     [](TCommandLine& l, const TValue& v) { l.Sweep.Lead = int32_t(v.Number); }},
    {"sysex", kSweep, Text, 0, 0,
     [](TCommandLine& l, const TValue& v) {
         // Options are applied in the order given, so this catches --raw-sysex followed by
         // --sysex; a repeated --sysex passes, because RawSysEx stays false.
         if (l.Sweep.RawSysEx) fail("--sysex and --raw-sysex exclude each other");
         l.Sweep.SysEx = v.Text;
     }},
    {"sysex", kProbe, Nothing, 0, 0, [](TCommandLine& l, const TValue&) { l.Probe.SysEx = true; }},
    {"raw-sysex", kSweep, Text, 0, 0,
     [](TCommandLine& l, const TValue& v) {
         // Catches --sysex followed by --raw-sysex: SysEx is set but RawSysEx is not. A repeated
         // --raw-sysex passes, because RawSysEx is already true.
         if (l.Sweep.SysEx && !l.Sweep.RawSysEx) fail("--sysex and --raw-sysex exclude each other");
         // Both options store their template in the same field; RawSysEx alone tells which of them
         // filled it.
         l.Sweep.SysEx = v.Text;
         l.Sweep.RawSysEx = true;
     }},
    {"settings", kSweep, Text, 0, 0,
     [](TCommandLine& l, const TValue& v) { l.Sweep.Settings = v.Text; }},
    {"quiet", kSweep, Nothing, 0, 0, [](TCommandLine& l, const TValue&) { l.Sweep.Quiet = true; }},
    {"hex", kSweep, Nothing, 0, 0, [](TCommandLine& l, const TValue&) { l.Sweep.Hex = true; }},
    {"input", kMonitor, Text, 0, 0,
     [](TCommandLine& l, const TValue& v) { l.Monitor.Input = v.Text; }},
    {"input", kProbe, Text, 0, 0, [](TCommandLine& l, const TValue& v) { l.Probe.Input = v.Text; }},
    {"count", kMonitor, WholeNumber, 1, 1000000000000,
     [](TCommandLine& l, const TValue& v) { l.Monitor.Count = uint64_t(v.Number); }},
    {"count", kProbe, WholeNumber, 1, 100000,
     [](TCommandLine& l, const TValue& v) { l.Probe.Count = uint64_t(v.Number); }},
    {"latency", kProbe, Nothing, 0, 0,
     [](TCommandLine& l, const TValue&) { l.Probe.Latency = true; }},
    {"throughput", kProbe, Nothing, 0, 0,
     [](TCommandLine& l, const TValue&) { l.Probe.Throughput = true; }},
    {"max-sysex", kProbe, WholeNumber, 16, 1048576,
     [](TCommandLine& l, const TValue& v) { l.Probe.MaxSysEx = uint64_t(v.Number); }},
    {"lossless-run", kProbe, WholeNumber, 1, 100000,
     [](TCommandLine& l, const TValue& v) { l.Probe.LosslessRun = uint64_t(v.Number); }},
    {"duration", kMonitor, Seconds, 0, 0,
     [](TCommandLine& l, const TValue& v) { l.Monitor.Duration = v.Seconds; }},
    {"idle", kMonitor, Seconds, 0, 0,
     [](TCommandLine& l, const TValue& v) { l.Monitor.Idle = v.Seconds; }},
    // Milliseconds, for a verified sweep.
    {"timeout", kSweep, WholeNumber, 1, 600000,
     [](TCommandLine& l, const TValue& v) { l.Sweep.VerifyTimeout = int32_t(v.Number); }, "verify"},
    // The monitor's two ends in time have names of their own, in seconds.
    {"timeout", kMonitor, Text, 0, 0,
     [](TCommandLine&, const TValue&) {
         // This row takes a value so that "--timeout 5" is consumed as one option; the Apply then
         // refuses it with the monitor's own wording instead of "not an option of monitor".
         fail("monitor takes --duration SECONDS (in all) or --idle SECONDS (with nothing "
              "arriving), not --timeout");
     }},
    {"verify", kSweep, Text, 0, 0,
     [](TCommandLine& l, const TValue& v) {
         // An empty name is refused here; whether the name matches a device is not checked by the
         // parser.
         if (v.Text.empty()) fail("--verify needs an input's name");
         l.Sweep.Verify = v.Text;
     }},
    {"verify", kSend, Text, 0, 0,
     [](TCommandLine& l, const TValue& v) {
         if (v.Text.empty()) fail("--verify needs an input's name");
         l.Send.Verify = v.Text;
     }},
    {"pace", kSend, WholeNumber, 0, 60000,
     [](TCommandLine& l, const TValue& v) { l.Send.PaceMs = int32_t(v.Number); }},
    {"chunk", kSend, WholeNumber, 1, 65536,
     [](TCommandLine& l, const TValue& v) { l.Send.ChunkBytes = int32_t(v.Number); }},
    {"report", kSweep, Text, 0, 0,
     [](TCommandLine& l, const TValue& v) {
         // Only the ending of the name is checked here: a .csv or .json after at least one
         // character, in any letter case.
         if (!reportName(v.Text))
             fail("--report must name a .csv or .json file, not '" + v.Text + "'");
         l.Sweep.Report = v.Text;
     },
     "verify"},
    {"report", kSend, Text, 0, 0,
     [](TCommandLine& l, const TValue& v) {
         // The same rule as sweep's --report; this row also needs --verify, which the Needs check
         // enforces after every option is applied.
         if (!reportName(v.Text))
             fail("--report must name a .csv or .json file, not '" + v.Text + "'");
         l.Send.Report = v.Text;
     },
     "verify"},
    {"report", kProbe, Text, 0, 0,
     [](TCommandLine& l, const TValue& v) {
         // Probe reports follow ProbeReportName's rule instead, with .json or .html as the message
         // says; this row needs no --verify.
         if (!ProbeReportName(v.Text))
             fail("--report must name a .json or .html file, not '" + v.Text + "'");
         l.Probe.Report = v.Text;
     }},
    // Less than a millisecond is no wait at all: every call would time out.
    {"jack-timeout", kEveryCommand, Seconds, 1, 0,
     [](TCommandLine& l, const TValue& v) { l.JackTimeout = v.Seconds; }},
    {"keep-realtime", kSweep, Nothing, 0, 0,
     [](TCommandLine& l, const TValue&) { l.Sweep.KeepRealTime = true; }, "verify"},
    {"note-off-equivalent", kSweep, Nothing, 0, 0,
     [](TCommandLine& l, const TValue&) { l.Sweep.NoteOffEquivalent = true; }, "verify"},
};

// The rows of a name stand side by side and belong to different commands. Most agree on
// whether they take a value; one that does not (--sysex: a template for sweep, a flag for
// probe) is read as its command's row once the command is known (see ParseCommandLine).
constexpr bool rowsOfANameAgree() {
    // Compares every pair of rows; kOptions is constexpr, so this runs at compile time when used
    // in the static_assert.
    for (size_t i = 0; i < std::size(kOptions); ++i)
        for (size_t j = i + 1; j < std::size(kOptions); ++j) {
            const TOptionRow &a = kOptions[i], &b = kOptions[j];
            if (std::string_view(a.Name) != b.Name) continue;
            // Rows of a name form one block, so for any later row j with i's name, row j-1 has
            // that name too. For the json rows in a row, the pair of first and third still finds
            // the middle one just before. A name that reappears after a gap fails this.
            const bool together = std::string_view(kOptions[j - 1].Name) == b.Name;
            // A shared command bit would give one command two rows of the same name, and rowFor
            // would never reach the second.
            if (!together || (a.Commands & b.Commands) != 0) return false;
        }
    return true;
}
// A table edit that splits a name's rows or gives a command two rows of one name no longer builds.
static_assert(rowsOfANameAgree());

// name is a string_view, so the const char* converts and the texts are compared by content, not by
// pointer.
bool named(const TOptionRow& o, std::string_view name) {
    return o.Name == name;
}

// Declared ahead because findOption filters by the command's rows before rowFor is defined.
const TOptionRow* rowFor(const TOptionRow& option, const TCommandRow& command);

// The option a name given after "--" stands for (its first row): the exact name, else the
// one option it is a prefix of: of the command's own options once the command is given (so
// "--ch" is sweep's --channel and send's --chunk), else of them all.
const TOptionRow& findOption(const std::string& name, const TCommandRow* command = nullptr) {
    // Returns the option found and sets prefixes to the number of distinct names that matched;
    // zero means no match.
    const auto prefixOf = [&](bool onlyTheCommands, int& prefixes) -> const TOptionRow* {
        const TOptionRow* found = nullptr;
        prefixes = 0;
        for (const TOptionRow& o : kOptions) {
            const std::string full = o.Name;
            // An exact name wins at once, before the command filter, so an exact option of another
            // command is still found and later refused as not one of this command's.
            if (full == name) {
                prefixes = 1;
                return &o;
            }
            if (onlyTheCommands && !rowFor(o, *command)) continue;
            // A row of the same name as the one just counted is not counted again; this is enough
            // only because rows of a name are adjacent. For example, "--js" meets the three json
            // rows and counts 1.
            if (!name.empty() && full.compare(0, name.size(), name) == 0 &&
                !(found && named(*found, o.Name))) {
                found = &o;
                ++prefixes;
            }
        }
        return found;
    };
    int prefixes = 0;
    // With the command known, only its options are searched first: in sweep "--ch" matches only
    // channel, while without a command it matches channel and chunk and is ambiguous.
    const TOptionRow* found = command ? prefixOf(true, prefixes) : nullptr;
    // None of the command's: of them all, so that the error names what it is.
    if (prefixes == 0) found = prefixOf(false, prefixes);
    if (prefixes == 1) return *found;
    if (prefixes > 1) fail("option '--" + name + "' is ambiguous");
    // fail never returns, so the function needs no return after it.
    fail("unknown option '--" + name + "'");
}

// The row of the option for the command; null when it is not one of the command's.
const TOptionRow* rowFor(const TOptionRow& option, const TCommandRow& command) {
    // A linear search for the first row of the name whose Commands hold the command's bit; the
    // static_assert ensures there is at most one.
    for (const TOptionRow& o : kOptions)
        if (named(o, option.Name) && (o.Commands & command.Bit) != 0) return &o;
    return nullptr;
}

// Every row of the option's name takes a value, or none does.
bool rowsAgreeOnValue(const TOptionRow& option) {
    // Only taking a value or not matters, not its kind. --sysex is Text for sweep and Nothing for
    // probe, so it returns false and --sysex before the command is refused.
    for (const TOptionRow& o : kOptions)
        if (named(o, option.Name) && (o.Accepts == Nothing) != (option.Accepts == Nothing))
            return false;
    return true;
}

// A whole number in decimal digits only, within [low, high].
int64_t wholeNumber(const std::string& option, const std::string& text, int64_t low, int64_t high) {
    // At most 12 digits keeps strtoll well inside int64. Signs, spaces and an empty text are
    // refused; leading zeros pass, so "007" reads as 7.
    bool digits = !text.empty() && text.size() <= 12;
    for (char c : text)
        digits = digits && c >= '0' && c <= '9';
    // -1 lies below every row's Low, so text that is not digits fails the same check as a value
    // out of range.
    const int64_t value = digits ? std::strtoll(text.c_str(), nullptr, 10) : -1;
    if (!digits || value < low || value > high)
        fail("--" + option + " must be a whole number from " + std::to_string(low) + " to " +
             std::to_string(high) + ", not '" + text + "'");
    return value;
}

// Seconds: a decimal number of at least leastMs milliseconds and at most a day.
double seconds(const std::string& option, const std::string& text, int64_t leastMs) {
    char* end = nullptr;
    const double value = text.empty() ? NAN : std::strtod(text.c_str(), &end);
    // Only digits and dots pass, which refuses signs, exponents, "inf" and "nan" that strtod would
    // accept.
    bool plain = !text.empty();
    for (char c : text)
        plain = plain && ((c >= '0' && c <= '9') || c == '.');
    const double least = double(leastMs) / 1000;
    // "1.2.3" passes the character check, but strtod stops at the second dot, so *end is not the
    // terminator. "." parses nothing and fails the same way. The negated comparison also refuses
    // NaN.
    if (!plain || end == nullptr || *end != '\0' || !(value >= least) || value > 86400) {
        char from[32];
        // %g prints the least value as 0 for --duration and --idle and as 0.001 for
        // --jack-timeout.
        std::snprintf(from, sizeof from, "%g", least);
        fail("--" + option + " must be a number of seconds from " + from + " to 86400, not '" +
             text + "'");
    }
    return value;
}

TValueRange range(const std::string& option, const std::string& text, int32_t low, int32_t high) {
    // Splits at the first dash. "5" gives {5, 5}. "3-" leaves an empty end, and "3-4-5" leaves
    // "4-5" as the end; both are refused as not digits.
    const size_t dash = text.find('-');
    const std::string first = text.substr(0, dash);
    const std::string last = dash == std::string::npos ? first : text.substr(dash + 1);
    auto value = [&](const std::string& part) -> int32_t {
        // At most 6 digits keeps atoi within int32; an empty part, such as the start of "-5", is
        // refused.
        bool digits = !part.empty() && part.size() <= 6;
        for (char c : part)
            digits = digits && c >= '0' && c <= '9';
        const int32_t v = digits ? std::atoi(part.c_str()) : -1;
        if (!digits || v < low || v > high)
            fail("--" + option + " takes A or A-B with values from " + std::to_string(low) +
                 " to " + std::to_string(high) + ", not '" + text + "'");
        return v;
    };
    const TValueRange r{value(first), value(last)};
    // Both ends are already in bounds here, so only the order is left to check: "9-3" is refused.
    if (r.Start > r.End) fail("--" + option + " '" + text + "' starts above its end");
    return r;
}

// The value given to an option, checked as the option accepts it.
TValue checked(const TOptionRow& o, const std::string& text) {
    // Binds the reference to text, which must outlive the returned TValue.
    TValue value{text};
    switch (o.Accepts) {
    case Nothing:
    // Text values are checked, if at all, by the row's Apply, such as --type, --virtual and
    // --report.
    case Text:
        break;
    case WholeNumber:
        value.Number = wholeNumber(o.Name, text, o.Low, o.High);
        break;
    case Seconds:
        value.Seconds = seconds(o.Name, text, o.Low);
        break;
    case Range:
        value.Range = range(o.Name, text, int32_t(o.Low), int32_t(o.High));
        break;
    }
    return value;
}

} // namespace

// Works in two passes. Options may come before the command word, so their rows are only settled
// and applied once the whole line is read.
TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
    struct Given {
        // Before the command is known this is the first row of the name. After the loop it is
        // replaced by the command's own row.
        const TOptionRow* option; // its first row, until the command is known
        std::string value;
    };
    std::vector<Given> given;
    const TCommandRow* command = nullptr;
    // send's one operand, its file; no other command takes one.
    std::optional<std::string> file;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // After "--", every argument is an operand or the command word, even one that begins with
        // a dash.
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        // More than two characters, so a bare "--" has already been handled above and never
        // reaches findOption.
        if (!optionsEnded && arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            // The name runs up to the first '=' and the value follows it. Without '=', the whole
            // rest of the argument is the name.
            const size_t equals = arg.find('=');
            const TOptionRow& first = findOption(
                arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2),
                command);
            // Answers --help at once with a default-constructed TCommandLine; the arguments after
            // it are not looked at.
            if (named(first, kHelp)) return {};
            // Whether it takes a value is its command's row's to say, when the rows differ.
            const TOptionRow* own = command ? rowFor(first, *command) : nullptr;
            // For example, "--sysex list" would leave it unclear whether "list" is sweep's
            // template or the command word after probe's flag.
            if (!own && !rowsAgreeOnValue(first))
                fail("give the command before '--" + std::string(first.Name) +
                     "': it means something else in each command");
            const TOptionRow& o = own ? *own : first;
            Given g{&o, {}};
            if (o.Accepts != Nothing) {
                // The value comes from after '=' or else from the next argument, whatever it
                // starts with: "--output --json" takes "--json" as the output's name.
                if (equals != std::string::npos)
                    g.value = arg.substr(equals + 1);
                else if (i + 1 < args.size())
                    g.value = args[++i];
                else
                    fail("option '--" + std::string(o.Name) + "' needs a value");
            } else if (equals != std::string::npos) {
                // A flag given with '=' is refused, even with an empty value as in "--quiet=".
                fail("option '--" + std::string(o.Name) + "' takes no value");
            }
            given.push_back(std::move(g));
            continue;
        }
        // Like --help, -h ends parsing at once, and the later arguments are not looked at.
        if (!optionsEnded && arg == "-h") return {};
        if (!optionsEnded && (arg == "-V" || arg == "-v")) {
            // Recorded, not answered, so the rest of the line is still parsed: "-V --bogus" fails
            // as an unknown option, while "list -V" prints the version.
            given.push_back({&findOption(std::string(kVersion)), {}});
            continue;
        }
        // A lone "-" is not an option and goes on as an operand or a command word.
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-') fail("unknown option '" + arg + "'");
        // send's one operand, its file.
        if (command && command->Command == TCommand::Send && !file) {
            file = arg;
            continue;
        }
        if (command) fail("unexpected argument '" + arg + "'");
        // An exact match only: the command words take no prefixes and no other letter case.
        for (const TCommandRow& c : kCommands)
            if (arg == c.Name) command = &c;
        if (!command) fail("unknown command '" + arg + "' (list, sweep, monitor, send or probe)");
    }
    // Checked before the missing-command error, so "-V" alone works. Any other error in the line
    // has already been thrown.
    for (const Given& g : given)
        if (named(*g.option, kVersion)) return {TCommand::Version, {}, {}, {}, {}, {}};
    if (!command) fail("no command given (list, sweep, monitor, send or probe); see --help");

    TCommandLine line;
    line.Command = command->Command;
    for (Given& g : given) {
        // Each option was collected with its first row, which may belong to another command; this
        // finds the row of the command actually given.
        const TOptionRow* row = rowFor(*g.option, *command);
        if (row == nullptr)
            fail("'--" + std::string(g.option->Name) + "' is not an option of " + command->Name);
        g.option = row;
        // Applied in the order given, so a repeated option that just assigns keeps its last value.
        // The --sysex and --raw-sysex checks see the options applied before them. Rows without
        // Apply do nothing here.
        if (row->Apply) row->Apply(line, checked(*row, g.value));
    }
    // Checked after every option is applied, so the order of the two options on the line does not
    // matter.
    if (line.Command == TCommand::Sweep && line.Sweep.Output && line.Sweep.Virtual)
        fail("--output and --virtual exclude each other");
    // An option given without the one it needs: what is needed in the order the table first
    // names it, and of the options that need it the first as given, so the line names what
    // the user typed.
    auto isGiven = [&](std::string_view name) {
        for (const Given& g : given)
            if (named(*g.option, name)) return true;
        return false;
    };
    for (const TOptionRow& o : kOptions) {
        // isGiven compares against the command's rows just settled. For example, send with
        // --report but no --verify reaches here with "verify" missing.
        if (o.Needs == nullptr || isGiven(o.Needs)) continue;
        // Of the given options that need the missing one, the first as typed is named, as in
        // "--timeout needs --verify" for a sweep given --timeout 500 alone.
        for (const Given& g : given)
            if (g.option->Needs != nullptr && std::string_view(g.option->Needs) == o.Needs)
                fail("--" + std::string(g.option->Name) + " needs --" + o.Needs);
    }
    // Checked last, so a wrong option or value is reported before a missing --input.
    if (line.Command == TCommand::Monitor && line.Monitor.Input.empty())
        fail("monitor needs --input NAME");
    if (line.Command == TCommand::Send) {
        // An empty file argument is refused like a missing one.
        if (!file || file->empty()) fail("send needs a file: send FILE.syx --output NAME");
        line.Send.File = *file;
        if (!line.Send.Output) fail("send needs --output NAME");
    }
    // Either end missing or empty gives the one message that names both options.
    if (line.Command == TCommand::Probe && (line.Probe.Output.empty() || line.Probe.Input.empty()))
        fail("probe needs --output NAME and --input NAME");
    return line;
}
