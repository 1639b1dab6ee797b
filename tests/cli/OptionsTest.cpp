// velorin-cli's command line: what each option sets, and one clear line for each mistake.
#include "cli/Options.h"

#include <gtest/gtest.h>

namespace {
TCommandLine parse(std::vector<std::string> args) {
    return ParseCommandLine(args);
}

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
    const TCommandLine a =
        parse({"sweep", "--output=Synth", "--type", "note-on", "--channel=2-16", "--data1", "60",
               "--data2=0-127", "--delay", "250", "--lead=3", "--quiet"});
    EXPECT_EQ(a.Command, TCommand::Sweep);
    EXPECT_EQ(a.Sweep.Output, "Synth");
    EXPECT_EQ(a.Sweep.Type, TMessageType::NoteOn);
    EXPECT_EQ(a.Sweep.Channel, (TValueRange{2, 16}));
    EXPECT_EQ(a.Sweep.Data1, (TValueRange{60, 60}));
    EXPECT_EQ(a.Sweep.Data2, (TValueRange{0, 127}));
    EXPECT_EQ(a.Sweep.Delay, 250);
    EXPECT_EQ(a.Sweep.Lead, 3);
    EXPECT_TRUE(a.Sweep.Quiet);

    // Options may come before the command; an unambiguous prefix stands for its option.
    const TCommandLine b = parse({"--virt", "out", "sweep", "--wait=2.5", "--sysex", "F0 XX F7"});
    EXPECT_EQ(b.Sweep.Virtual, "out");
    EXPECT_EQ(b.Sweep.WaitConnection, 2.5);
    EXPECT_EQ(b.Sweep.SysEx, "F0 XX F7");

    const TCommandLine m =
        parse({"monitor", "--input", "--count", "--count=3", "--timeout", "0.5", "--json"});
    EXPECT_EQ(m.Monitor.Input, "--count"); // a value may look like an option
    EXPECT_EQ(m.Monitor.Count, 3u);
    EXPECT_EQ(m.Monitor.Timeout, 0.5);
    EXPECT_TRUE(m.Monitor.Json);

    // --timeout is milliseconds for a verified sweep, seconds for the monitor.
    const TCommandLine v =
        parse({"sweep", "--output", "x", "--verify", "Loop", "--timeout", "600000",
               "--report=r.CSV", "--keep-realtime", "--note-off-equivalent"});
    EXPECT_EQ(v.Sweep.Verify, "Loop");
    EXPECT_EQ(v.Sweep.VerifyTimeout, 600000);
    EXPECT_EQ(v.Sweep.Report, "r.CSV");
    EXPECT_TRUE(v.Sweep.KeepRealTime && v.Sweep.NoteOffEquivalent);

    const TCommandLine l = parse({"list", "--inputs", "--json"});
    EXPECT_TRUE(l.List.Inputs && l.List.Json);
}

TEST(CliOptions, HelpAndVersionNeedNoCommand) {
    EXPECT_EQ(parse({"--help"}).Command, TCommand::Help);
    EXPECT_EQ(parse({"-h"}).Command, TCommand::Help);
    EXPECT_EQ(parse({"sweep", "--output", "x", "--help"}).Command, TCommand::Help);
    EXPECT_EQ(parse({"--version"}).Command, TCommand::Version);
    EXPECT_EQ(parse({"list", "--version"}).Command, TCommand::Version);
}

TEST(CliOptions, AnOptionThatMeansSomethingElseInAnotherCommandIsOneNameInEach) {
    // --json and --timeout each have their own meaning in two commands; a prefix of either
    // still stands for it in both.
    EXPECT_TRUE(parse({"list", "--js"}).List.Json);
    EXPECT_TRUE(parse({"monitor", "--input", "x", "--js"}).Monitor.Json);
    EXPECT_EQ(parse({"monitor", "--input", "x", "--time=1.5"}).Monitor.Timeout, 1.5);
    EXPECT_EQ(parse({"sweep", "--output", "x", "--verify", "y", "--time=15"}).Sweep.VerifyTimeout,
              15);
    EXPECT_EQ(errorOf({"list", "--json=1"}), "option '--json' takes no value");
    EXPECT_EQ(errorOf({"monitor", "--input", "x", "--timeout"}),
              "option '--timeout' needs a value");
    EXPECT_EQ(errorOf({"sweep", "--output", "x", "--json"}), "'--json' is not an option of sweep");
    EXPECT_EQ(errorOf({"list", "--time", "1"}), "'--timeout' is not an option of list");
}

TEST(CliOptions, EveryTypeHasItsNameInTheWindowsOrder) {
    const char* names[] = {"note-on",         "note-off", "note-on-off", "note-on-zero",
                           "poly-aftertouch", "cc",       "program",     "channel-aftertouch",
                           "pitch-bend",      "sysex"};
    for (int32_t i = 0; i < MessageTypeCount; ++i) {
        EXPECT_EQ(MessageTypeNamed(names[i]), MessageTypeAt(i)) << names[i];
        EXPECT_STREQ(MessageTypeName(*MessageTypeAt(i)), names[i]);
    }
    EXPECT_FALSE(MessageTypeNamed("CC"));
}

TEST(CliOptions, AMistakeIsOneLineThatSaysWhatIsWrong) {
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{}, "no command given (list, sweep or monitor); see --help"},
        {{"play"}, "unknown command 'play' (list, sweep or monitor)"},
        {{"list", "extra"}, "unexpected argument 'extra'"},
        {{"list", "--bogus"}, "unknown option '--bogus'"},
        {{"list", "-x"}, "unknown option '-x'"},
        {{"list", "--", "--json"}, "unexpected argument '--json'"},
        {{"sweep", "--d", "1"}, "option '--d' is ambiguous"},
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
        {{"monitor"}, "monitor needs --input NAME"},
        {{"monitor", "--input", "x", "--count", "0"},
         "--count must be a whole number from 1 to 1000000000000, not '0'"},
        {{"sweep", "--output", "x", "--ver", "y"}, "option '--ver' is ambiguous"},
        {{"monitor", "--input", "x", "--verify", "y"}, "'--verify' is not an option of monitor"},
        {{"monitor", "--input", "x", "--timeout", "soon"},
         "--timeout must be a number of seconds from 0 to 86400, not 'soon'"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args)
            line += a + " ";
        EXPECT_EQ(errorOf(c.args), c.error) << line;
    }
}
