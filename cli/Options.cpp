#include "cli/Options.h"

#include <cmath>
#include <cstdlib>

const char* const UsageText =
    "Usage:\n"
    "  velorin-cli --help | --version\n"
    "  velorin-cli list [--inputs] [--json]\n"
    "  velorin-cli sweep --output NAME [--type TYPE] [--channel A[-B]] [--data1 A[-B]]\n"
    "                    [--data2 A[-B]] [--delay MS] [--sysex TEMPLATE] [--settings FILE]\n"
    "                    [--lead MS] [--quiet]\n"
    "                    [--verify INPUT [--timeout MS] [--report FILE] [--keep-realtime]\n"
    "                    [--note-off-equivalent]]\n"
    "  velorin-cli sweep --virtual NAME [--wait-connection SECONDS] [same options]\n"
    "  velorin-cli monitor --input NAME [--count N] [--timeout SECONDS] [--json]\n"
    "\n"
    "list      the output devices (with --inputs the input devices), one name per line;\n"
    "          --json prints an array of objects with \"name\" and \"system\".\n"
    "sweep     sends one message per tick, walking every combination of the ranges (the\n"
    "          second data value fastest, then the first, then the channel), and prints\n"
    "          each message as the window shows it.\n"
    "            --output NAME     the device: its exact name (letter case ignored) or a\n"
    "                              part of it that only one device's name holds\n"
    "            --virtual NAME    offer an output port of our own named NAME instead\n"
    "            --wait-connection SECONDS  start once something is connected to it\n"
    "            --type TYPE       note-on, note-off, note-on-off, note-on-zero,\n"
    "                              poly-aftertouch, cc, program, channel-aftertouch,\n"
    "                              pitch-bend, sysex (default cc)\n"
    "            --channel A[-B]   1-16 (default 1)\n"
    "            --data1 A[-B]     0-127 (default 7)\n"
    "            --data2 A[-B]     0-127 (default 0-127; 0 for program and\n"
    "                              channel-aftertouch)\n"
    "            --delay MS        1-60000 milliseconds between ticks (default 10)\n"
    "            --lead MS         0-1000: each message goes out this long after its tick's\n"
    "                              deadline, so a tick late by less changes nothing on the\n"
    "                              wire (default the delay, at most 20)\n"
    "            --sysex TEMPLATE  hex pairs with XX (the second data value) and YY (the\n"
    "                              first), e.g. \"F0 43 10 XX 4C YY F7\"; implies sysex\n"
    "            --settings FILE   device, type, ranges, delay and SysEx fields from a\n"
    "                              settings file the window wrote; options given beside\n"
    "                              it win\n"
    "            --quiet           print nothing but errors (and the verification's\n"
    "                              summary)\n"
    "            --verify INPUT    listen on the input (matched as --output is) and account\n"
    "                              for every message sent: ok, late, out of order,\n"
    "                              duplicate, corrupted, extra or missing; print a summary\n"
    "                              once each has arrived or timed out\n"
    "            --timeout MS      1-600000: a message not arrived this long after it was\n"
    "                              due is missing (default the larger of 200 and 3 delays),\n"
    "                              plus 0.32 ms a byte\n"
    "            --report FILE     write every message's account to FILE, as CSV or JSON\n"
    "                              as its name ends in .csv or .json\n"
    "            --keep-realtime   match real-time bytes (F8-FF) too instead of ignoring\n"
    "                              them\n"
    "            --note-off-equivalent  a note-on of velocity 0 arriving as a note-off of\n"
    "                              velocity 64, or back, is ok (\"normalised\")\n"
    "monitor   prints every message that arrives on an input, in hex, a SysEx on one line.\n"
    "            --input NAME      the device, matched as --output is\n"
    "            --count N         end after N messages\n"
    "            --timeout SECONDS end after that long\n"
    "            --json            one object a line: \"time_us\", \"bytes\" (and \"cut\":\n"
    "                              true for a SysEx that ended without its F7)\n"
    "\n"
    "Exit status: 0 done (with --verify: every message arrived ok); 1 with --verify, a\n"
    "message that did not arrive ok; 2 a usage error (an unknown option, a value out of\n"
    "range, bad hex, a device name that matches several devices); 3 a device or server\n"
    "error (not found, cannot be opened, the server gone; a report that cannot be\n"
    "written); 130 or 143 after Ctrl+C or SIGTERM, once\n"
    "every message sent has gone out.\n";

namespace {

enum class TOption {
    Help,
    Version,
    Inputs,
    Json,
    Output,
    Virtual,
    WaitConnection,
    Type,
    Channel,
    Data1,
    Data2,
    Delay,
    Lead,
    SysEx,
    Settings,
    Quiet,
    Input,
    Count,
    Timeout,
    Verify,
    Report,
    KeepRealTime,
    NoteOffEquivalent,
};

struct TOptionInfo {
    const char* Name;
    TOption Option;
    bool TakesValue;
    // The commands it belongs to.
    bool List, Sweep, Monitor;
};

constexpr TOptionInfo kOptions[] = {
    {"help", TOption::Help, false, true, true, true},
    {"version", TOption::Version, false, true, true, true},
    {"inputs", TOption::Inputs, false, true, false, false},
    {"json", TOption::Json, false, true, false, true},
    {"output", TOption::Output, true, false, true, false},
    {"virtual", TOption::Virtual, true, false, true, false},
    {"wait-connection", TOption::WaitConnection, true, false, true, false},
    {"type", TOption::Type, true, false, true, false},
    {"channel", TOption::Channel, true, false, true, false},
    {"data1", TOption::Data1, true, false, true, false},
    {"data2", TOption::Data2, true, false, true, false},
    {"delay", TOption::Delay, true, false, true, false},
    {"lead", TOption::Lead, true, false, true, false},
    {"sysex", TOption::SysEx, true, false, true, false},
    {"settings", TOption::Settings, true, false, true, false},
    {"quiet", TOption::Quiet, false, false, true, false},
    {"input", TOption::Input, true, false, false, true},
    {"count", TOption::Count, true, false, false, true},
    {"timeout", TOption::Timeout, true, false, true, true},
    {"verify", TOption::Verify, true, false, true, false},
    {"report", TOption::Report, true, false, true, false},
    {"keep-realtime", TOption::KeepRealTime, false, false, true, false},
    {"note-off-equivalent", TOption::NoteOffEquivalent, false, false, true, false},
};

[[noreturn]] void fail(const std::string& text) {
    throw TUsageError(text);
}

// The option a name given after "--" stands for: the exact name, else the one option it
// is a prefix of.
const TOptionInfo& findOption(const std::string& name) {
    const TOptionInfo* prefixOf = nullptr;
    int prefixes = 0;
    for (const TOptionInfo& o : kOptions) {
        const std::string full = o.Name;
        if (full == name) return o;
        if (!name.empty() && full.compare(0, name.size(), name) == 0) {
            prefixOf = &o;
            ++prefixes;
        }
    }
    if (prefixes == 1) return *prefixOf;
    if (prefixes > 1) fail("option '--" + name + "' is ambiguous");
    fail("unknown option '--" + name + "'");
}

// A whole number in decimal digits only, within [low, high].
int64_t wholeNumber(const std::string& option, const std::string& text, int64_t low, int64_t high) {
    bool digits = !text.empty() && text.size() <= 12;
    for (char c : text)
        digits = digits && c >= '0' && c <= '9';
    const int64_t value = digits ? std::strtoll(text.c_str(), nullptr, 10) : -1;
    if (!digits || value < low || value > high)
        fail("--" + option + " must be a whole number from " + std::to_string(low) + " to " +
             std::to_string(high) + ", not '" + text + "'");
    return value;
}

// Seconds: a decimal number of at least 0 and at most a day.
double seconds(const std::string& option, const std::string& text) {
    char* end = nullptr;
    const double value = text.empty() ? NAN : std::strtod(text.c_str(), &end);
    bool plain = !text.empty();
    for (char c : text)
        plain = plain && ((c >= '0' && c <= '9') || c == '.');
    if (!plain || end == nullptr || *end != '\0' || !(value >= 0) || value > 86400)
        fail("--" + option + " must be a number of seconds from 0 to 86400, not '" + text + "'");
    return value;
}

TValueRange range(const std::string& option, const std::string& text, int32_t low, int32_t high) {
    const size_t dash = text.find('-');
    const std::string first = text.substr(0, dash);
    const std::string last = dash == std::string::npos ? first : text.substr(dash + 1);
    auto value = [&](const std::string& part) -> int32_t {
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
    if (r.Start > r.End) fail("--" + option + " '" + text + "' starts above its end");
    return r;
}

// A report's name ends in .csv or .json, in any case, after something.
bool reportName(const std::string& path) {
    auto endsIn = [&](const std::string& ending) {
        if (path.size() <= ending.size()) return false;
        for (size_t i = 0; i < ending.size(); ++i) {
            const char c = path[path.size() - ending.size() + i];
            if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != ending[i]) return false;
        }
        return true;
    };
    return endsIn(".csv") || endsIn(".json");
}

const char* commandName(TCommand c) {
    switch (c) {
    case TCommand::List:
        return "list";
    case TCommand::Sweep:
        return "sweep";
    case TCommand::Monitor:
        return "monitor";
    default:
        return "";
    }
}

bool belongs(const TOptionInfo& o, TCommand c) {
    return (c == TCommand::List && o.List) || (c == TCommand::Sweep && o.Sweep) ||
           (c == TCommand::Monitor && o.Monitor);
}

} // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
    struct Given {
        const TOptionInfo* info;
        std::string value;
    };
    std::vector<Given> given;
    std::optional<TCommand> command;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            const size_t equals = arg.find('=');
            const TOptionInfo& o = findOption(
                arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2));
            if (o.Option == TOption::Help) return {};
            Given g{&o, {}};
            if (o.TakesValue) {
                if (equals != std::string::npos)
                    g.value = arg.substr(equals + 1);
                else if (i + 1 < args.size())
                    g.value = args[++i];
                else
                    fail("option '--" + std::string(o.Name) + "' needs a value");
            } else if (equals != std::string::npos) {
                fail("option '--" + std::string(o.Name) + "' takes no value");
            }
            given.push_back(std::move(g));
            continue;
        }
        if (!optionsEnded && arg == "-h") return {};
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-') fail("unknown option '" + arg + "'");
        if (command) fail("unexpected argument '" + arg + "'");
        if (arg == "list")
            command = TCommand::List;
        else if (arg == "sweep")
            command = TCommand::Sweep;
        else if (arg == "monitor")
            command = TCommand::Monitor;
        else
            fail("unknown command '" + arg + "' (list, sweep or monitor)");
    }
    for (const Given& g : given)
        if (g.info->Option == TOption::Version) return {TCommand::Version, {}, {}, {}};
    if (!command) fail("no command given (list, sweep or monitor); see --help");

    TCommandLine line;
    line.Command = *command;
    for (const Given& g : given) {
        const TOptionInfo& o = *g.info;
        const std::string name = o.Name;
        if (!belongs(o, *command))
            fail("'--" + name + "' is not an option of " + commandName(*command));
        switch (o.Option) {
        case TOption::Inputs:
            line.List.Inputs = true;
            break;
        case TOption::Json:
            if (*command == TCommand::List)
                line.List.Json = true;
            else
                line.Monitor.Json = true;
            break;
        case TOption::Output:
            line.Sweep.Output = g.value;
            break;
        case TOption::Virtual:
            if (g.value.empty()) fail("--virtual needs a port name");
            line.Sweep.Virtual = g.value;
            break;
        case TOption::WaitConnection:
            line.Sweep.WaitConnection = seconds(name, g.value);
            break;
        case TOption::Type:
            line.Sweep.Type = MessageTypeNamed(g.value);
            if (!line.Sweep.Type) {
                std::string names;
                for (const TMessageTypeInfo& t : kMessageTypeTable)
                    names += std::string(names.empty() ? "" : ", ") + t.Name;
                fail("unknown message type '" + g.value + "' (" + names + ")");
            }
            break;
        case TOption::Channel:
            line.Sweep.Channel = range(name, g.value, 1, 16);
            break;
        case TOption::Data1:
            line.Sweep.Data1 = range(name, g.value, 0, 127);
            break;
        case TOption::Data2:
            line.Sweep.Data2 = range(name, g.value, 0, 127);
            break;
        case TOption::Delay:
            line.Sweep.Delay = int32_t(wholeNumber(name, g.value, 1, 60000));
            break;
        case TOption::Lead:
            line.Sweep.Lead = int32_t(wholeNumber(name, g.value, 0, 1000));
            break;
        case TOption::SysEx:
            line.Sweep.SysEx = g.value;
            break;
        case TOption::Settings:
            line.Sweep.Settings = g.value;
            break;
        case TOption::Quiet:
            line.Sweep.Quiet = true;
            break;
        case TOption::Input:
            line.Monitor.Input = g.value;
            break;
        case TOption::Count:
            line.Monitor.Count = uint64_t(wholeNumber(name, g.value, 1, 1000000000000));
            break;
        case TOption::Timeout:
            if (*command == TCommand::Sweep)
                line.Sweep.VerifyTimeout = int32_t(wholeNumber(name, g.value, 1, 600000));
            else
                line.Monitor.Timeout = seconds(name, g.value);
            break;
        case TOption::Verify:
            if (g.value.empty()) fail("--verify needs an input's name");
            line.Sweep.Verify = g.value;
            break;
        case TOption::Report:
            if (!reportName(g.value))
                fail("--report must name a .csv or .json file, not '" + g.value + "'");
            line.Sweep.Report = g.value;
            break;
        case TOption::KeepRealTime:
            line.Sweep.KeepRealTime = true;
            break;
        case TOption::NoteOffEquivalent:
            line.Sweep.NoteOffEquivalent = true;
            break;
        case TOption::Help:
        case TOption::Version:
            break;
        }
    }
    if (*command == TCommand::Sweep) {
        if (line.Sweep.Output && line.Sweep.Virtual)
            fail("--output and --virtual exclude each other");
        if (line.Sweep.WaitConnection && !line.Sweep.Virtual)
            fail("--wait-connection needs --virtual");
        if (!line.Sweep.Verify) {
            // The first of them as given, so the line names what the user typed.
            for (const Given& g : given)
                if (g.info->Option == TOption::Timeout || g.info->Option == TOption::Report ||
                    g.info->Option == TOption::KeepRealTime ||
                    g.info->Option == TOption::NoteOffEquivalent)
                    fail("--" + std::string(g.info->Name) + " needs --verify");
        }
    }
    if (*command == TCommand::Monitor && line.Monitor.Input.empty())
        fail("monitor needs --input NAME");
    return line;
}
