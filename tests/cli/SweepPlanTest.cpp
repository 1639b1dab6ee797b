// What a velorin-cli sweep sends: the window's first start, a stored sweep, and options
// beside it.
#include "cli/SweepPlan.h"

#include "TempDir.h"

#include <gtest/gtest.h>

namespace {
// Compares the Start and End of Channel, Data1 and Data2 one by one.
bool sameRanges(const TSweepRanges& a, const TSweepRanges& b) {
    return a.Channel.Start == b.Channel.Start && a.Channel.End == b.Channel.End &&
           a.Data1.Start == b.Data1.Start && a.Data1.End == b.Data1.End &&
           a.Data2.Start == b.Data2.Start && a.Data2.End == b.Data2.End;
}

// Options that name only an output device, "Synth" unless given.
TSweepOptions toOutput(const char* device = "Synth") {
    TSweepOptions o;
    o.Output = device;
    return o;
}

TStoredSweep storedSweep() {
    // Device, MessageType 0 (note-on), the six ranges in the order ChannelStart, ChannelEnd,
    // Data1Start, Data1End, Data2Start, Data2End, delay item 4, and the three SysEx fields with
    // their trailing blanks. Channels are stored counting from 0, so 2-3 are the user's channels
    // 3-4.
    TStoredSweep s{"Synth A", 0, {2, 3, 60, 61, 100, 101}, 4, {"F0 41 ", "10 ", "F7 "}, {}};
    return s;
}

// Gives the TUsageError's message, or "(accepted)" when PlanSweep returns.
std::string planError(const TSweepOptions& options, const TStoredSweep* stored) {
    try {
        PlanSweep(options, stored);
    } catch (const TUsageError& e) {
        return e.what();
    }
    return "(accepted)";
}
} // namespace

TEST(CliSweepPlan, WithoutSettingsItIsTheWindowsFirstStart) {
    const TSweepPlan plan = PlanSweep(toOutput(), nullptr);
    EXPECT_EQ(plan.Device, "Synth");
    EXPECT_EQ(plan.Type, TMessageType::ControlChange);
    // Channel {0, 0} is the user's channel 1, as the settings text further down prints it "1-1";
    // data1 is 7 and data2 runs 0-127.
    EXPECT_TRUE(sameRanges(plan.Ranges, {{0, 0}, {7, 7}, {0, 127}}));
    EXPECT_EQ(plan.DelayMs, 10);
    // With no template the plan carries the window's default fields F0, 00 and F7.
    EXPECT_FALSE(plan.Template);
    EXPECT_EQ(plan.Fields[0], "F0");
    EXPECT_EQ(plan.Fields[1], "00");
    EXPECT_EQ(plan.Fields[2], "F7");
}

TEST(CliSweepPlan, ATypeChosenOnTheCommandLineSetsItsRangesAsTheWindowsListDoes) {
    TSweepOptions o = toOutput();
    o.Type = TMessageType::ProgramChange;
    // A program change has one data byte, so its data2 range is {0, 0}.
    EXPECT_TRUE(sameRanges(PlanSweep(o, nullptr).Ranges, {{0, 0}, {7, 7}, {0, 0}}));
    o.Type = TMessageType::SysEx;
    // The channel is cleared because it does not apply to sysex; the given data1 range {1, 2} is
    // kept.
    o.Channel.reset();
    o.Data1 = TValueRange{1, 2};
    const TSweepPlan sysEx = PlanSweep(o, nullptr);
    EXPECT_TRUE(sameRanges(sysEx.Ranges, {{0, 0}, {1, 2}, {0, 127}}));

    TSweepOptions t = toOutput();
    t.SysEx = "F0 43 XX YY F7";
    // A --sysex template alone makes the type SysEx; "F0 43 XX YY F7" parses to 5 bytes.
    const TSweepPlan templated = PlanSweep(t, nullptr);
    EXPECT_EQ(templated.Type, TMessageType::SysEx);
    ASSERT_TRUE(templated.Template);
    EXPECT_EQ(templated.Template->Bytes.size(), 5u);

    TSweepOptions c = toOutput();
    c.Channel = TValueRange{1, 16};
    c.Data2 = TValueRange{5, 5};
    // Channels given as the user counts them are stored from 0: 1-16 becomes {0, 15}.
    EXPECT_TRUE(sameRanges(PlanSweep(c, nullptr).Ranges, {{0, 15}, {7, 7}, {5, 5}}));
}

TEST(CliSweepPlan, ASettingsFileGivesWhatTheWindowRestoresAndOptionsBesideItWin) {
    const TStoredSweep stored = storedSweep();
    // With no options at all, everything comes from the stored sweep.
    const TSweepPlan plan = PlanSweep({}, &stored);
    EXPECT_EQ(plan.Device, "Synth A");
    EXPECT_EQ(plan.Type, TMessageType::NoteOn);
    EXPECT_TRUE(sameRanges(plan.Ranges, {{2, 3}, {60, 61}, {100, 101}}));
    EXPECT_EQ(plan.DelayMs, 50); // item 4 of the delay box
    // A stored sweep's fields pass through as they are, trailing blank included.
    EXPECT_EQ(plan.Fields[0], "F0 41 ");

    // The window restores the ranges after the type: stored ranges hold for any stored type.
    TStoredSweep program = stored;
    program.MessageType = 6;
    // MessageType 6 is program in the type names' order, whose own data2 range would be {0, 0};
    // the stored 100-101 still holds.
    EXPECT_TRUE(sameRanges(PlanSweep({}, &program).Ranges, {{2, 3}, {60, 61}, {100, 101}}));

    TSweepOptions o = toOutput("Other");
    o.Type = TMessageType::PitchBend;
    o.Data1 = TValueRange{0, 0};
    o.Delay = 5;
    // Each option that was given replaces the stored value; channel and data2, not given, stay as
    // stored.
    const TSweepPlan mixed = PlanSweep(o, &stored);
    EXPECT_EQ(mixed.Device, "Other");
    EXPECT_EQ(mixed.Type, TMessageType::PitchBend);
    EXPECT_TRUE(sameRanges(mixed.Ranges, {{2, 3}, {0, 0}, {100, 101}}));
    EXPECT_EQ(mixed.DelayMs, 5);
}

TEST(CliSweepPlan, AStoredValueTheWindowsBoxesDoNotHoldIsRefusedNamingItsKey) {
    const struct {
        const char* selection; // the [Selection] section's lines
        const char* error;
    } cases[] = {
        {"TimerInterval=99\n",
         "the settings file's TimerInterval is 99, which names no item of its box (0 to 53)"},
        {"TimerInterval=-1\n",
         "the settings file's TimerInterval is -1, which names no item of its box (0 to 53)"},
        {"TimerInterval=\n",
         "the settings file's TimerInterval is '', which is not a whole number"},
        {"MidiType=abc\n", "the settings file's MidiType is 'abc', which is not a whole number"},
        {"Data2Start=1x\n", "the settings file's Data2Start is '1x', which is not a whole number"},
        {"Data2Start=20\nData2End=11\n",
         "the settings file's Data2Start is 20, above its Data2End 11"},
        {"ChannelStart=3\nChannelEnd=2\n",
         "the settings file's ChannelStart is 3, above its ChannelEnd 2"},
        {"MidiType=9\nSysexMid=F0 4\n",
         "the settings file's SysexMid 'F0 4': a hex digit without its pair at position 4"},
        {"MidiType=9\nSysexStart=F0 G1\n",
         "the settings file's SysexStart 'F0 G1': 'G' at position 4 is neither a hex digit "
         "nor part of XX or YY"},
        {"MidiType=9\nSysexMid=F0 40\n", "the settings file's SysEx fields, read as 'F0 XX F0 40 "
                                         "YY F7': F0 at position 7 is not a data byte (00 to 7F)"},
        {"MidiType=9\nSysexEnd=\n",
         "the settings file's SysEx fields, read as 'F0 XX 00 YY ': a SysEx message ends with F7, "
         "not YY at position 10"},
    };
    velorin::test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selection);
        // Each case is a file with a device and one [Selection] section; ReadSettingsFile only
        // reads it, and PlanSweep is the step that refuses the value.
        const TStoredSweep stored = ReadSettingsFile(dir.write(
            "v.INI", std::string("[MidiOut]\nMidiDevice=Synth A\n[Selection]\n") + c.selection));
        // Positions count characters from 1: in "F0 4" the lone '4' is at position 4. The fields
        // are checked one by one first; only then are they joined, with XX and YY between them,
        // and checked as one message, as "F0 XX F0 40 YY F7" shows.
        EXPECT_EQ(planError({}, &stored), c.error);
    }
    // Fields that --sysex gives instead are not read; the window's own are one message.
    const TStoredSweep fields = ReadSettingsFile(
        dir.write("f.INI", "[MidiOut]\nMidiDevice=Synth A\n[Selection]\nMidiType=9\n"
                           "SysexMid=F0 4\n"));
    TSweepOptions typed;
    typed.SysEx = "F0 XX YY F7";
    // With --sysex given, the stored fields are not checked, so "F0 4", refused above, is accepted
    // here.
    EXPECT_EQ(planError(typed, &fields), "(accepted)");
    const TStoredSweep window = ReadSettingsFile(dir.write(
        "w.INI", "[MidiOut]\nMidiDevice=Synth A\n[Selection]\nMidiType=9\nSysexStart=f0 43 "));
    // A missing SysexMid and SysexEnd default to 00 and F7; lowercase digits come out in capitals.
    // Entry 7 is the sysex line, after output, type, channel, data1, data2, delay_ms and lead_ms.
    EXPECT_EQ(SweepSettingsText(DescribeSweep(PlanSweep({}, &window)))[7].second,
              "F0 43 XX 00 YY F7");
}

TEST(CliSweepPlan, WhatDoesNotFitIsRefusedWithItsReason) {
    TSweepOptions data2 = toOutput();
    data2.Type = TMessageType::ChannelAfterTouch;
    data2.Data2 = TValueRange{0, 1};
    EXPECT_EQ(planError(data2, nullptr),
              "--data2 does not apply to channel-aftertouch, which has one data byte");

    TSweepOptions channel = toOutput();
    channel.SysEx = "F0 XX F7";
    channel.Channel = TValueRange{2, 2};
    // The sysex template sets the type, and a channel does not apply to it.
    EXPECT_EQ(planError(channel, nullptr), "--channel does not apply to sysex");

    // What arrives as real-time bytes a verified sweep ignores unless told to keep them.
    TSweepOptions realTime = toOutput();
    realTime.SysEx = "F8";
    realTime.RawSysEx = true;
    // Without --verify, real-time bytes may be sent.
    EXPECT_NO_THROW(PlanSweep(realTime, nullptr));
    realTime.Verify = "loop";
    EXPECT_EQ(planError(realTime, nullptr),
              "--raw-sysex F8 sends real-time messages (F8-FF), which --verify ignores: add "
              "--keep-realtime");
    // A real-time byte anywhere in the template is enough; the message quotes the template as it
    // was typed.
    realTime.SysEx = "FE XX";
    EXPECT_EQ(planError(realTime, nullptr),
              "--raw-sysex FE XX sends real-time messages (F8-FF), which --verify ignores: add "
              "--keep-realtime");
    realTime.KeepRealTime = true;
    EXPECT_NO_THROW(PlanSweep(realTime, nullptr));
    realTime.KeepRealTime = false;
    // F7 lies below the real-time range F8-FF.
    realTime.SysEx = "F7 XX"; // no real-time byte
    EXPECT_NO_THROW(PlanSweep(realTime, nullptr));

    TSweepOptions mixed = toOutput();
    mixed.Type = TMessageType::NoteOn;
    mixed.SysEx = "F0 F7";
    EXPECT_EQ(planError(mixed, nullptr), "--sysex does not go with --type note-on");

    TSweepOptions badHex = toOutput();
    badHex.SysEx = "F0 4";
    // Position 4 is the lone '4', counting characters from 1.
    EXPECT_EQ(planError(badHex, nullptr), "--sysex: a hex digit without its pair at position 4");
    TSweepOptions notOne = toOutput();
    notOne.SysEx = "F0 XX YY";
    // A checked template must be one whole SysEx message, ending with F7.
    EXPECT_EQ(planError(notOne, nullptr),
              "--sysex: a SysEx message ends with F7, not YY at position 7");
    // Unchecked but still hex.
    notOne.RawSysEx = true;
    // A raw template skips the check of the message's shape but must still parse as hex with XX
    // and YY.
    EXPECT_EQ(planError(notOne, nullptr), "(accepted)");
    notOne.SysEx = "XX YG";
    EXPECT_EQ(planError(notOne, nullptr),
              "--raw-sysex: 'G' at position 5 is neither a hex digit nor part of XX or YY");

    EXPECT_EQ(planError({}, nullptr), "sweep needs --output NAME or --virtual NAME");
    TStoredSweep none = storedSweep();
    none.Device = "None";
    TSweepOptions fromFile;
    fromFile.Settings = "file";
    // A stored device of "None" counts as no device; with Settings set, the message points at the
    // settings file.
    EXPECT_EQ(planError(fromFile, &none),
              "the settings file names no output device: give --output NAME");

    TStoredSweep type = storedSweep();
    // Stored types are the ten indexes 0 to 9; 10 names none.
    type.MessageType = 10;
    EXPECT_EQ(planError({}, &type),
              "the settings file's MidiType is 10, which names no message type (0 to 9)");
    TStoredSweep channelEnd = storedSweep();
    // Ranges[1] is ChannelEnd, stored from 0, so 16 is past the box's 0 to 15.
    channelEnd.Ranges[1] = 16;
    EXPECT_EQ(planError({}, &channelEnd),
              "the settings file's ChannelEnd is 16, which its box does not hold (0 to 15)");
    TStoredSweep data1 = storedSweep();
    // Ranges[2] is Data1Start; -1 is below the box's 0.
    data1.Ranges[2] = -1;
    EXPECT_EQ(planError({}, &data1),
              "the settings file's Data1Start is -1, which its box does not hold (0 to 127)");
}

TEST(CliSweepPlan, ASettingsFileIsReadWithTheWindowsDefaultsAndOneThatIsMissingIsAnError) {
    velorin::test::TempDir dir;
    const std::string path =
        dir.write("velorin.INI", "[MidiOut]\nMidiDevice=USB MIDI 1\n[Selection]\nMidiType=9\n"
                                 "Data2End=3\nTimerInterval=2\nSysexMid=7E \n");
    // Keys that are missing take the window's defaults; only Data2End=3 changes the ranges.
    const TStoredSweep s = ReadSettingsFile(path);
    EXPECT_EQ(s.Device, "USB MIDI 1");
    EXPECT_EQ(s.MessageType, 9);
    EXPECT_EQ(std::vector<int32_t>(s.Ranges, s.Ranges + 6),
              (std::vector<int32_t>{0, 0, 7, 7, 0, 3}));
    EXPECT_EQ(s.DelayIndex, 2);
    // As the window reads them: the trailing blanks of values and defaults dropped.
    EXPECT_EQ(s.SysEx[0], "F0");
    EXPECT_EQ(s.SysEx[1], "7E");
    EXPECT_EQ(s.SysEx[2], "F7");

    const TStoredSweep empty = ReadSettingsFile(dir.write("empty.INI", ""));
    // An empty file still reads: the device is "None" and the type is 5, cc in the names' order,
    // the plan's default ControlChange.
    EXPECT_EQ(empty.Device, "None");
    EXPECT_EQ(empty.MessageType, 5);

    // A missing file throws TUsageError with the system's reason appended; ADD_FAILURE catches the
    // case where nothing was thrown.
    try {
        ReadSettingsFile(dir.path() + "/missing.INI");
        ADD_FAILURE() << "a missing file was read";
    } catch (const TUsageError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read the settings file " + dir.path() +
                                             "/missing.INI: No such file or directory");
    }
    // A directory opens but cannot be read as a file, so it is refused as well.
    EXPECT_THROW(ReadSettingsFile(dir.path()), TUsageError); // a folder is no settings file
}

TEST(CliSweepPlan, AVerifiedSweepCarriesItsInputAndOptionsAndItsSettingsAreToldAsTyped) {
    TSweepOptions o = toOutput("Synth");
    o.SysEx = "F0 43 XX YY F7";
    o.Data1 = TValueRange{1, 3};
    o.Delay = 4;
    // Without --verify the plan has no Verify part at all.
    EXPECT_FALSE(PlanSweep(o, nullptr).Verify);
    o.Verify = "Loop";
    o.VerifyTimeout = 250;
    o.Report = "r.json";
    o.NoteOffEquivalent = true;
    const TSweepPlan plan = PlanSweep(o, nullptr);
    ASSERT_TRUE(plan.Verify);
    EXPECT_EQ(plan.Verify->Input, "Loop");
    EXPECT_EQ(plan.Verify->TimeoutMs, 250);
    EXPECT_EQ(plan.Verify->Report, "r.json");
    EXPECT_FALSE(plan.Verify->KeepRealTime);
    EXPECT_TRUE(plan.Verify->NoteOffEquivalent);
    using Settings = std::vector<std::pair<std::string, std::string>>;
    // The report and the pace are not listed; lead_ms is derived by the plan and here equals the
    // delay of 4. The channel prints as the user counts it, 1-1.
    EXPECT_EQ(SweepSettingsText(DescribeSweep(plan)), (Settings{{"output", "Synth"},
                                                                {"type", "sysex"},
                                                                {"channel", "1-1"},
                                                                {"data1", "1-3"},
                                                                {"data2", "0-127"},
                                                                {"delay_ms", "4"},
                                                                {"lead_ms", "4"},
                                                                {"sysex", "F0 43 XX YY F7"},
                                                                {"input", "Loop"},
                                                                {"timeout_ms", "250"},
                                                                {"keep_realtime", "no"},
                                                                {"note_off_equivalent", "yes"}}));

    // The window's fields stand where the template would, channels as the user counts them;
    // the timeout in force is the default one for the delay.
    TSweepOptions v;
    // This call has no device option of its own, so the stored device is replaced by --virtual,
    // and the settings start with "virtual" instead of "output".
    v.Virtual = "out";
    v.Channel = TValueRange{2, 16};
    const TStoredSweep stored = storedSweep();
    // Only a sysex sweep lists its fields, so this list has 11 entries. Input is empty without
    // --verify, and the default timeout is 200, since three delays of 50 make only 150.
    EXPECT_EQ(SweepSettingsText(DescribeSweep(PlanSweep(v, &stored))),
              (Settings{{"virtual", "out"},
                        {"type", "note-on"},
                        {"channel", "2-16"},
                        {"data1", "60-61"},
                        {"data2", "100-101"},
                        {"delay_ms", "50"},
                        {"lead_ms", "20"},
                        {"input", ""},
                        {"timeout_ms", "200"},
                        {"keep_realtime", "no"},
                        {"note_off_equivalent", "no"}}));
    TStoredSweep sysEx = stored;
    sysEx.MessageType = 9;
    sysEx.DelayIndex = 49; // 500 ms: three delays are more than 200 ms
    const Settings sysExSettings = SweepSettingsText(DescribeSweep(PlanSweep({}, &sysEx)));
    // Twelve entries, the sysex line included.
    ASSERT_EQ(sysExSettings.size(), 12u);
    // The stored fields "F0 41 ", "10 " and "F7 " join with XX and YY between them and lose their
    // trailing blank.
    EXPECT_EQ(sysExSettings[7],
              (std::pair<std::string, std::string>{"sysex", "F0 41 XX 10 YY F7"}));
    // Three delays of 500 ms make 1500, above the floor of 200.
    EXPECT_EQ(sysExSettings[9], (std::pair<std::string, std::string>{"timeout_ms", "1500"}));
}
