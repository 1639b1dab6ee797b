// velorin-cli's command line: what each option sets, and one clear line for each mistake.
#include "cli/Options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {
// Takes the arguments without the program's name, so every case starts with a command or an
// option; a usage mistake is not caught here and fails the test that calls it.
TCommandLine parse(std::vector<std::string> args) {
    return ParseCommandLine(args);
}

// Returns the TUsageError's message, or "(accepted)" when the line parses, so each case compares
// one string whatever the outcome; an exception of any other type still escapes and fails the
// test.
std::string errorOf(std::vector<std::string> args) {
    try {
        ParseCommandLine(args);
    } catch (const TUsageError& e) {
        return e.what();
    }
    return "(accepted)";
}
} // namespace

TEST(CliOptions, LongOptionsTakeTheirValueAfterAnEqualsSignOrAsTheNextArgument) {
    // One call mixes both forms: "--output=Synth" and "--data2=0-127" carry their value after '=',
    // while "--type note-on" and "--delay 250" take the next argument.
    const TCommandLine a =
        parse({"sweep", "--output=Synth", "--type", "note-on", "--channel=2-16", "--data1", "60",
               "--data2=0-127", "--delay", "250", "--lead=3", "--quiet"});
    EXPECT_EQ(a.Command, TCommand::Sweep);
    EXPECT_EQ(a.Sweep.Output, "Synth");
    EXPECT_EQ(a.Sweep.Type, TMessageType::NoteOn);
    EXPECT_EQ(a.Sweep.Channel, (TValueRange{2, 16}));
    // A single value A is read as the range A-A, so "60" gives {60, 60}.
    EXPECT_EQ(a.Sweep.Data1, (TValueRange{60, 60}));
    EXPECT_EQ(a.Sweep.Data2, (TValueRange{0, 127}));
    EXPECT_EQ(a.Sweep.Delay, 250);
    EXPECT_EQ(a.Sweep.Lead, 3);
    EXPECT_TRUE(a.Sweep.Quiet);

    // Options may come before the command; an unambiguous prefix stands for its option.
    const TCommandLine b = parse({"--virt", "out", "sweep", "--wait=2.5", "--sysex", "F0 XX F7"});
    // "--virt" stands for --virtual even before the command is known, because no other option of
    // any command starts with it.
    EXPECT_EQ(b.Sweep.Virtual, "out");
    // "--wait" is taken as --wait-connection, and its value is read as seconds with a fraction, so
    // "2.5" stays 2.5.
    EXPECT_EQ(b.Sweep.WaitConnection, 2.5);
    EXPECT_EQ(b.Sweep.SysEx, "F0 XX F7");
    // Plain --sysex leaves RawSysEx false; only --raw-sysex sets it.
    EXPECT_FALSE(b.Sweep.RawSysEx);
    // After the command, a prefix is read among its own options: --channel for sweep,
    // --chunk for send.
    EXPECT_EQ(parse({"sweep", "--virtual", "out", "--ch", "3-4"}).Sweep.Channel,
              (TValueRange{3, 4}));
    // In send, "--ch" is --chunk, so "64" becomes ChunkBytes rather than a channel range.
    EXPECT_EQ(parse({"send", "d.syx", "--output", "x", "--ch", "64"}).Send.ChunkBytes, 64);
    // "--raw" stands for --raw-sysex, which writes its template into the same SysEx field that
    // --sysex uses and marks it raw.
    const TCommandLine raw = parse({"sweep", "--virtual", "out", "--raw", "XX YY"});
    EXPECT_EQ(raw.Sweep.SysEx, "XX YY");
    EXPECT_TRUE(raw.Sweep.RawSysEx);

    // --input takes the next argument as its value whatever it looks like, so "--count" becomes
    // the input's name and only the later "--count=3" sets the count.
    const TCommandLine m = parse(
        {"monitor", "--input", "--count", "--count=3", "--duration", "0.5", "--idle=2", "--json"});
    EXPECT_EQ(m.Monitor.Input, "--count"); // a value may look like an option
    EXPECT_EQ(m.Monitor.Count, 3u);
    EXPECT_EQ(m.Monitor.Duration, 0.5);
    // --idle is read as seconds, so "2" becomes 2.0.
    EXPECT_EQ(m.Monitor.Idle, 2.0);
    EXPECT_TRUE(m.Monitor.Json);

    // --timeout is milliseconds, for a verified sweep only.
    const TCommandLine v =
        parse({"sweep", "--output", "x", "--verify", "Loop", "--timeout", "600000",
               "--report=r.CSV", "--keep-realtime", "--note-off-equivalent"});
    EXPECT_EQ(v.Sweep.Verify, "Loop");
    // 600000 is taken as milliseconds and kept as it is.
    EXPECT_EQ(v.Sweep.VerifyTimeout, 600000);
    // The report's extension is accepted in capitals, as ".CSV" here and ".JSON" for send below.
    EXPECT_EQ(v.Sweep.Report, "r.CSV");
    EXPECT_TRUE(v.Sweep.KeepRealTime && v.Sweep.NoteOffEquivalent);

    // List's flags are independent; both can be set in one call.
    const TCommandLine l = parse({"list", "--inputs", "--json"});
    EXPECT_TRUE(l.List.Inputs && l.List.Json);

    // How long to wait for the JACK server: every command's, 5 s unless given.
    EXPECT_EQ(l.JackTimeout, 5);
    // The value may be fractional, here 12.5 seconds.
    EXPECT_EQ(parse({"list", "--jack-timeout", "12.5"}).JackTimeout, 12.5);
    EXPECT_EQ(parse({"sweep", "--output", "x", "--jack-timeout=0.25"}).JackTimeout, 0.25);
    // Given before the command, --jack-timeout still applies, since every command shares it.
    EXPECT_EQ(parse({"--jack-timeout", "30", "monitor", "--input", "y"}).JackTimeout, 30);
    // 0.001 is the lowest value the parser accepts; the cases further down refuse 0 and 0.0004.
    EXPECT_EQ(parse({"list", "--jack-timeout", "0.001"}).JackTimeout, 0.001);
    EXPECT_EQ(parse({"send", "d.syx", "--output", "x", "--verify", "y", "--report", "r.JSON"})
                  .Send.Report,
              "r.JSON");
}

TEST(CliOptions, SendTakesItsFileAnywhereAmongItsOptions) {
    // The file comes right after "send", before any option.
    const TCommandLine a = parse({"send", "dump.syx", "--output", "Synth", "--pace=20", "--chunk",
                                  "256", "--verify", "Loop"});
    EXPECT_EQ(a.Command, TCommand::Send);
    EXPECT_EQ(a.Send.File, "dump.syx");
    EXPECT_EQ(a.Send.Output, "Synth");
    EXPECT_EQ(a.Send.PaceMs, 20);
    EXPECT_EQ(a.Send.ChunkBytes, 256);
    EXPECT_EQ(a.Send.Verify, "Loop");

    // After its options, after "--" (a file named like an option), with the defaults.
    const TCommandLine b = parse({"send", "--output", "Synth", "--", "--odd.syx"});
    // "--" ends the options, so the next argument is the file even though it starts with dashes.
    EXPECT_EQ(b.Send.File, "--odd.syx");
    // Without --pace the pace is 0 ms, and chunk and verify stay unset rather than getting a
    // default.
    EXPECT_EQ(b.Send.PaceMs, 0);
    EXPECT_EQ(b.Send.ChunkBytes, std::nullopt);
    EXPECT_EQ(b.Send.Verify, std::nullopt);
}

TEST(CliOptions, HelpAndVersionNeedNoCommand) {
    EXPECT_EQ(parse({"--help"}).Command, TCommand::Help);
    EXPECT_EQ(parse({"-h"}).Command, TCommand::Help);
    // --help wins over a command already given together with its options.
    EXPECT_EQ(parse({"sweep", "--output", "x", "--help"}).Command, TCommand::Help);
    EXPECT_EQ(parse({"--version"}).Command, TCommand::Version);
    EXPECT_EQ(parse({"list", "--version"}).Command, TCommand::Version);
    EXPECT_EQ(parse({"-V"}).Command, TCommand::Version);
    // "-v" means version here, and "sweep" without --output still gives Version, so the checks for
    // required options are not reached once help or version is asked for.
    EXPECT_EQ(parse({"sweep", "-v"}).Command, TCommand::Version);
}

TEST(CliOptions, TheHelpFitsEightyColumnsAndItsSynopsisIsTheManPagesInTheSameOrder) {
    std::vector<std::string> help;
    // UsageText is read line by line; every line must fit 80 columns, and the lines are kept for
    // the synopsis.
    std::istringstream helpText(UsageText);
    for (std::string line; std::getline(helpText, line);) {
        EXPECT_LE(line.size(), 80u) << line;
        help.push_back(line);
    }
    // The lines after "Usage:" up to the first empty one, without their indent.
    std::vector<std::string> synopsis;
    // Starts after the first line, taken to be "Usage:", and stops at the first empty line;
    // substr(2) drops the two-space indent of each synopsis line.
    for (size_t i = 1; i < help.size() && !help[i].empty(); ++i)
        synopsis.push_back(help[i].substr(2));

    // VELORIN_CLI_MAN_PAGE is a macro naming the man page's path; ASSERT stops the test if that
    // file cannot be opened, since the comparisons below would be empty.
    std::ifstream page(VELORIN_CLI_MAN_PAGE);
    ASSERT_TRUE(page) << VELORIN_CLI_MAN_PAGE;
    std::vector<std::string> manSynopsis;
    bool inside = false;
    for (std::string line; std::getline(page, line);) {
        // Reading starts at the SYNOPSIS heading; the heading itself and the ".nf" no-fill request
        // are skipped, and ".fi" ends the section.
        if (line == ".SH SYNOPSIS") inside = true;
        if (!inside || line == ".SH SYNOPSIS" || line == ".nf") continue;
        if (line == ".fi") break;
        std::string plain;
        // Drops the backslash of each roff "\-" escape, so "\-\-output" compares as "--output"; a
        // backslash before anything else is kept.
        for (size_t i = 0; i < line.size(); ++i)
            if (!(line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-')) plain += line[i];
        // Width is measured after the escapes are removed, as the page prints them.
        EXPECT_LE(plain.size(), 80u) << plain;
        manSynopsis.push_back(plain);
    }
    // Both synopses must hold the same lines in the same order.
    EXPECT_EQ(manSynopsis, synopsis);
}

TEST(CliOptions, AnOptionThatMeansSomethingElseInAnotherCommandIsOneNameInEach) {
    // --json has its own meaning in two commands, and --timeout names the monitor's own
    // options instead; a prefix of either still stands for it in both.
    EXPECT_TRUE(parse({"list", "--js"}).List.Json);
    EXPECT_TRUE(parse({"monitor", "--input", "x", "--js"}).Monitor.Json);
    // In monitor, "--time" still resolves to --timeout, and the refusal names the options monitor
    // takes instead.
    EXPECT_EQ(errorOf({"monitor", "--input", "x", "--time=1.5"}),
              "monitor takes --duration SECONDS (in all) or --idle SECONDS (with nothing "
              "arriving), not --timeout");
    // In a verified sweep the same prefix is --timeout in milliseconds.
    EXPECT_EQ(parse({"sweep", "--output", "x", "--verify", "y", "--time=15"}).Sweep.VerifyTimeout,
              15);
    EXPECT_EQ(errorOf({"list", "--json=1"}), "option '--json' takes no value");
    // The missing value is reported before monitor's refusal of --timeout, so the value check
    // comes first.
    EXPECT_EQ(errorOf({"monitor", "--input", "x", "--timeout"}),
              "option '--timeout' needs a value");
    EXPECT_EQ(errorOf({"sweep", "--output", "x", "--json"}), "'--json' is not an option of sweep");
    // The message names the whole option, --timeout, not the prefix that was typed.
    EXPECT_EQ(errorOf({"list", "--time", "1"}), "'--timeout' is not an option of list");
}

TEST(CliOptions, ProbeTakesItsDevicesItsMeasuresAndItsBoundsAndSysExIsAFlagThere) {
    const TCommandLine all = parse({"probe", "--output", "a", "--input", "b"});
    EXPECT_EQ(all.Command, TCommand::Probe);
    EXPECT_EQ(all.Probe.Output, "a");
    EXPECT_EQ(all.Probe.Input, "b");
    // Without flags, all four are false, and the optional counts and report stay unset.
    EXPECT_FALSE(all.Probe.Latency || all.Probe.Throughput || all.Probe.SysEx || all.Probe.Json);
    EXPECT_FALSE(all.Probe.Count || all.Probe.MaxSysEx || all.Probe.LosslessRun ||
                 all.Probe.Report);

    const TCommandLine some =
        parse({"probe", "--output=a", "--input=b", "--sysex", "--lat", "--count", "7",
               "--max-sysex", "1024", "--lossless-run=9", "--json", "--report", "x.HTML"});
    EXPECT_TRUE(some.Probe.SysEx);
    EXPECT_TRUE(some.Probe.Latency);
    EXPECT_FALSE(some.Probe.Throughput);
    EXPECT_EQ(some.Probe.Count, 7u);
    EXPECT_EQ(some.Probe.MaxSysEx, 1024u);
    EXPECT_EQ(some.Probe.LosslessRun, 9u);
    EXPECT_TRUE(some.Probe.Json);
    EXPECT_EQ(some.Probe.Report, "x.HTML");
    // --sysex takes a template in a sweep, as before.
    EXPECT_EQ(parse({"sweep", "--output", "x", "--sysex", "F0 XX F7"}).Sweep.SysEx, "F0 XX F7");

    // Probe's bounds differ from monitor's: --count allows 1 to 100000 here, against up to
    // 1000000000000 for monitor.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } mistakes[] = {
        {{"probe", "--output", "a"}, "probe needs --output NAME and --input NAME"},
        {{"probe", "--input", "b"}, "probe needs --output NAME and --input NAME"},
        {{"probe", "--output", "a", "--input", "b", "--sysex=1"},
         "option '--sysex' takes no value"},
        {{"--sysex", "F0 F7", "sweep", "--output", "a"},
         "give the command before '--sysex': it means something else in each command"},
        {{"probe", "--output", "a", "--input", "b", "--count", "0"},
         "--count must be a whole number from 1 to 100000, not '0'"},
        {{"probe", "--output", "a", "--input", "b", "--max-sysex", "15"},
         "--max-sysex must be a whole number from 16 to 1048576, not '15'"},
        {{"probe", "--output", "a", "--input", "b", "--report", "r.csv"},
         "--report must name a .json or .html file, not 'r.csv'"},
        {{"probe", "--output", "a", "--input", "b", "--verify", "c"},
         "'--verify' is not an option of probe"},
        {{"sweep", "--output", "a", "--latency"}, "'--latency' is not an option of sweep"},
    };
    // A failure is labelled with the case's last argument.
    for (const auto& m : mistakes)
        EXPECT_EQ(errorOf(m.args), m.error) << m.args.back();
}

TEST(CliOptions, EveryTypeHasItsNameInTheWindowsOrder) {
    // The names are listed in index order; the ten entries must cover MessageTypeCount, or the
    // loop reads past the array.
    const char* names[] = {"note-on",         "note-off", "note-on-off", "note-on-zero",
                           "poly-aftertouch", "cc",       "program",     "channel-aftertouch",
                           "pitch-bend",      "sysex"};
    for (int32_t i = 0; i < MessageTypeCount; ++i) {
        // Round trip: each name maps to the type at its index, and that type maps back to the same
        // name.
        EXPECT_EQ(MessageTypeNamed(names[i]), MessageTypeAt(i)) << names[i];
        EXPECT_STREQ(MessageTypeName(*MessageTypeAt(i)), names[i]);
    }
    // Letter case ignored, as in device names.
    EXPECT_EQ(MessageTypeNamed("CC"), TMessageType::ControlChange);
    // The command line ignores letter case in type names as well.
    EXPECT_EQ(parse({"sweep", "--output", "x", "--type", "Note-On"}).Sweep.Type,
              TMessageType::NoteOn);
    // A space does not stand for the hyphen; the lookup gives an empty result.
    EXPECT_FALSE(MessageTypeNamed("note on"));
}

TEST(CliOptions, AMistakeIsOneLineThatSaysWhatIsWrong) {
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{}, "no command given (list, sweep, monitor, send or probe); see --help"},
        {{"play"}, "unknown command 'play' (list, sweep, monitor, send or probe)"},
        {{"list", "extra"}, "unexpected argument 'extra'"},
        {{"list", "--bogus"}, "unknown option '--bogus'"},
        {{"list", "-x"}, "unknown option '-x'"},
        {{"list", "--", "--json"}, "unexpected argument '--json'"},
        {{"sweep", "--d", "1"}, "option '--d' is ambiguous"},
        // Before the command, among every command's options.
        {{"--ch", "3", "sweep"}, "option '--ch' is ambiguous"},
        {{"sweep", "--output"}, "option '--output' needs a value"},
        {{"sweep", "--quiet=yes"}, "option '--quiet' takes no value"},
        {{"list", "--output", "x"}, "'--output' is not an option of list"},
        {{"monitor", "--input", "x", "--inputs"}, "'--inputs' is not an option of monitor"},
        {{"sweep", "--output", "x", "--type", "nrpn"},
         "unknown message type 'nrpn' (note-on, note-off, note-on-off, note-on-zero, "
         "poly-aftertouch, "
         "cc, program, channel-aftertouch, pitch-bend, sysex)"},
        {{"sweep", "--output", "x", "--channel", "0"},
         "--channel takes A or A-B with values from 1 to 16, not '0'"},
        {{"sweep", "--output", "x", "--channel", "1-17"},
         "--channel takes A or A-B with values from 1 to 16, not '1-17'"},
        {{"sweep", "--output", "x", "--data1", "128"},
         "--data1 takes A or A-B with values from 0 to 127, not '128'"},
        {{"sweep", "--output", "x", "--data2", "-5"},
         "--data2 takes A or A-B with values from 0 to 127, not '-5'"},
        {{"sweep", "--output", "x", "--data2", "1-2-3"},
         "--data2 takes A or A-B with values from 0 to 127, not '1-2-3'"},
        {{"sweep", "--output", "x", "--data1", "9-3"}, "--data1 '9-3' starts above its end"},
        {{"sweep", "--output", "x", "--delay", "0"},
         "--delay must be a whole number from 1 to 60000, not '0'"},
        {{"sweep", "--output", "x", "--delay", "1e3"},
         "--delay must be a whole number from 1 to 60000, not '1e3'"},
        {{"list", "--jack-timeout", "soon"},
         "--jack-timeout must be a number of seconds from 0.001 to 86400, not 'soon'"},
        // No wait at all would fail every call that waits for the server.
        {{"list", "--jack-timeout", "0"},
         "--jack-timeout must be a number of seconds from 0.001 to 86400, not '0'"},
        {{"list", "--jack-timeout=0.0004"},
         "--jack-timeout must be a number of seconds from 0.001 to 86400, not '0.0004'"},
        {{"send", "d.syx", "--output", "x", "--report", "r.csv"}, "--report needs --verify"},
        {{"send", "d.syx", "--output", "x", "--verify", "y", "--report", "r.txt"},
         "--report must name a .csv or .json file, not 'r.txt'"},
        {{"sweep", "--output", "x", "--lead", "1001"},
         "--lead must be a whole number from 0 to 1000, not '1001'"},
        {{"sweep", "--virtual", "v", "--wait-connection", "-1"},
         "--wait-connection must be a number of seconds from 0 to 86400, not '-1'"},
        {{"sweep", "--output", "x", "--virtual", "v"}, "--output and --virtual exclude each other"},
        {{"sweep", "--output", "x", "--wait-connection", "1"}, "--wait-connection needs --virtual"},
        // Of several faults, the exclusion comes first, then what needs --virtual, then what
        // needs --verify, each the first as given.
        {{"sweep", "--output", "x", "--virtual", "v", "--wait-connection", "1", "--report",
          "r.csv"},
         "--output and --virtual exclude each other"},
        {{"sweep", "--output", "x", "--timeout", "5", "--wait-connection", "1"},
         "--wait-connection needs --virtual"},
        {{"sweep", "--virtual", "v", "--note-off", "--report", "r.csv", "--keep-realtime"},
         "--note-off-equivalent needs --verify"},
        {{"sweep", "--virtual="}, "--virtual needs a port name"},
        {{"sweep", "--virtual", "v", "--sysex", "F0 F7", "--raw-sysex", "F0"},
         "--sysex and --raw-sysex exclude each other"},
        {{"sweep", "--virtual", "v", "--raw-sysex", "F0", "--sysex", "F0 F7"},
         "--sysex and --raw-sysex exclude each other"},
        {{"monitor"}, "monitor needs --input NAME"},
        {{"monitor", "--input", "x", "--count", "0"},
         "--count must be a whole number from 1 to 1000000000000, not '0'"},
        {{"sweep", "--output", "x", "--ver", "y"}, "option '--ver' is ambiguous"},
        {{"monitor", "--input", "x", "--verify", "y"}, "'--verify' is not an option of monitor"},
        {{"monitor", "--input", "x", "--duration", "soon"},
         "--duration must be a number of seconds from 0 to 86400, not 'soon'"},
        {{"monitor", "--input", "x", "--idle", "-1"},
         "--idle must be a number of seconds from 0 to 86400, not '-1'"},
        {{"sweep", "--output", "x", "--hex=1"}, "option '--hex' takes no value"},
        {{"send", "--output", "x"}, "send needs a file: send FILE.syx --output NAME"},
        {{"send", "dump.syx"}, "send needs --output NAME"},
        {{"send", "a.syx", "b.syx", "--output", "x"}, "unexpected argument 'b.syx'"},
        {{"send", "a.syx", "--output", "x", "--pace", "60001"},
         "--pace must be a whole number from 0 to 60000, not '60001'"},
        {{"send", "a.syx", "--output", "x", "--chunk", "0"},
         "--chunk must be a whole number from 1 to 65536, not '0'"},
        {{"send", "a.syx", "--output", "x", "--type", "cc"}, "'--type' is not an option of send"},
        {{"sweep", "--output", "x", "--pace", "1"}, "'--pace' is not an option of sweep"},
        {{"send", "a.syx", "--output", "x", "--verify="}, "--verify needs an input's name"},
    };
    // Joins the arguments with spaces so a failure shows the whole command line of its case.
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args)
            line += a + " ";
        EXPECT_EQ(errorOf(c.args), c.error) << line;
    }
}
