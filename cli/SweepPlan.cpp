/*
 * Builds a TSweepPlan in layers: the window's default ranges, then a settings file's stored sweep
 * checked value by value against the window's boxes, then the command-line options, each layer
 * overriding the one before. Every rejected value raises TUsageError through fail, with a message
 * naming the key or option at fault. When a SysEx sweep has no template, its three fields are
 * checked as one message. DescribeSweep renders the resolved plan for the report header, and
 * ReadSettingsFile loads the TStoredSweep that PlanSweep takes.
 */
#include "cli/SweepPlan.h"

#include "base/Exception.h"
#include "base/IniFile.h"
#include "sweep/Lead.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {
[[noreturn]] void fail(const std::string& text) {
    throw TUsageError(text);
}

// The box a stored index belongs to holds items 0 to last.
int32_t storedIndex(TRangeKeyIndex which, int32_t value) {
    // Keys up to kChannelEnd in index order are channel boxes holding 0 to 15, and the rest are
    // data boxes holding 0 to 127. A stored channel end of 16 fails, naming 0 to 15.
    const int32_t last = which <= kChannelEnd ? 15 : 127;
    if (value < 0 || value > last)
        fail(std::string("the settings file's ") + kRangeKeys[which].Key + " is " +
             std::to_string(value) + ", which its box does not hold (0 to " + std::to_string(last) +
             ")");
    return value;
}

// The window's three SysEx fields with XX and YY between them, as one template text.
std::string fieldsText(const TSweepPlan& plan) {
    // With the fields as first shown (F0, 00, F7), this yields "F0 XX 00 YY F7".
    return plan.Fields[kSysExStart] + " XX " + plan.Fields[kSysExMid] + " YY " +
           plan.Fields[kSysExEnd];
}

// The fields are read as --sysex is: each as hex pairs (a blank field holds none), and the
// three with XX and YY between them one SysEx message.
void checkSysExFields(const TSweepPlan& plan) {
    std::string error;
    for (int i = 0; i < kSysExKeyCount; ++i) {
        const std::string& field = plan.Fields[i];
        // A field of only spaces and tabs is skipped here because it adds no bytes. The combined
        // check below still judges the whole message.
        if (field.find_first_not_of(" \t") != std::string::npos &&
            !ParseSysExTemplate(field, error))
            fail(std::string("the settings file's ") + kSysExKeys[i].Key + " '" + field +
                 "': " + error);
    }
    if (!ParseSysExMessage(fieldsText(plan), error))
        fail(std::string("the settings file's SysEx fields, read as '") + fieldsText(plan) +
             "': " + error);
}

// The fields' message, once checked.
TSysExTemplate fieldsMessage(const TSweepPlan& plan) {
    std::string error;
    // A text that does not parse yields an empty template instead of throwing.
    return ParseSysExTemplate(fieldsText(plan), error).value_or(TSysExTemplate{});
}

// As the window applies a type it selects.
void selectType(TSweepPlan& plan, TMessageType type) {
    plan.Type = type;
    // Channel index 0 is channel 1. Both resets collapse a range to the single value 0.
    if (MessageTypeInfo(type).DataBytes == 1) plan.Ranges.Data2 = {0, 0};
    if (type == TMessageType::SysEx) plan.Ranges.Channel = {0, 0};
}
} // namespace

TStoredSweep ReadSettingsFile(const std::string& path) {
    struct stat st {};
    // Checked first, so a missing or inaccessible file is reported with the system's reason from
    // errno rather than by the INI reader.
    if (stat(path.c_str(), &st) != 0)
        fail("cannot read the settings file " + path + ": " + std::strerror(errno));
    TIniFile ini(path);
    try {
        // A file the INI reader rejects becomes a usage error carrying the reader's own text.
        ini.CheckFile();
    } catch (const Exception& e) {
        fail(e.what());
    }
    return ReadStoredSweep(ini);
}

TSweepPlan PlanSweep(const TSweepOptions& options, const TStoredSweep* stored) {
    TSweepPlan plan;
    // Each range key's Default, which stays when no settings file is given.
    plan.Ranges = {{kRangeKeys[kChannelStart].Default, kRangeKeys[kChannelEnd].Default},
                   {kRangeKeys[kData1Start].Default, kRangeKeys[kData1End].Default},
                   {kRangeKeys[kData2Start].Default, kRangeKeys[kData2End].Default}};
    if (stored != nullptr) {
        // Only the first value that was not a whole number is reported.
        if (!stored->NotNumbers.empty())
            fail(std::string("the settings file's ") + stored->NotNumbers.front().first + " is '" +
                 stored->NotNumbers.front().second + "', which is not a whole number");
        // With no stored device, plan.Device stays unset, so --output or --virtual is needed
        // later.
        if (stored->Device != kNoOutputDevice) plan.Device = stored->Device;
        const std::optional<TMessageType> type = MessageTypeAt(stored->MessageType);
        if (!type)
            fail(std::string("the settings file's ") + kMessageTypeKey + " is " +
                 std::to_string(stored->MessageType) + ", which names no message type (0 to " +
                 std::to_string(MessageTypeCount - 1) + ")");
        selectType(plan, *type);
        // The window restores the ranges after the type, so the stored ones hold.
        auto storedAt = [&](TRangeKeyIndex which) {
            return storedIndex(which, stored->Ranges[which]);
        };
        plan.Ranges = {{storedAt(kChannelStart), storedAt(kChannelEnd)},
                       {storedAt(kData1Start), storedAt(kData1End)},
                       {storedAt(kData2Start), storedAt(kData2End)}};
        // Runs after storedIndex has passed every value, so a start above its end (channel start
        // 5, end 3) fails here. It relies on start + 1 being the matching end key.
        for (TRangeKeyIndex start : {kChannelStart, kData1Start, kData2Start})
            if (stored->Ranges[start] > stored->Ranges[start + 1])
                fail(std::string("the settings file's ") + kRangeKeys[start].Key + " is " +
                     std::to_string(stored->Ranges[start]) + ", above its " +
                     kRangeKeys[start + 1].Key + " " + std::to_string(stored->Ranges[start + 1]));
        const std::vector<int32_t>& delays = DelayItems();
        // The stored value is an index into DelayItems, not a count of milliseconds.
        if (stored->DelayIndex < 0 || size_t(stored->DelayIndex) >= delays.size())
            fail(std::string("the settings file's ") + kDelayKey + " is " +
                 std::to_string(stored->DelayIndex) + ", which names no item of its box (0 to " +
                 std::to_string(delays.size() - 1) + ")");
        plan.DelayMs = delays[size_t(stored->DelayIndex)];
        for (int i = 0; i < kSysExKeyCount; ++i)
            plan.Fields[i] = stored->SysEx[i];
    }

    // RawSysEx chooses the template parser; otherwise the text must parse as one whole SysEx
    // message. Selecting SysEx afterwards sets the channel range to index 0, even over a stored
    // channel.
    if (options.SysEx) {
        const std::string option = options.RawSysEx ? "--raw-sysex" : "--sysex";
        if (options.Type && *options.Type != TMessageType::SysEx)
            fail(option + " does not go with --type " + MessageTypeName(*options.Type));
        std::string error;
        plan.Template = options.RawSysEx ? ParseSysExTemplate(*options.SysEx, error)
                                         : ParseSysExMessage(*options.SysEx, error);
        if (!plan.Template) fail(option + ": " + error);
        plan.TemplateText = *options.SysEx;
        selectType(plan, TMessageType::SysEx);
    } else if (options.Type) {
        // Only what selectType touches changes, so a stored Data1 range survives, and Data2
        // becomes 0 for a one-data-byte type.
        selectType(plan, *options.Type);
    }
    const TMessageTypeInfo& info = MessageTypeInfo(plan.Type);
    if (options.Channel) {
        if (plan.Type == TMessageType::SysEx) fail("--channel does not apply to sysex");
        // Options count channels from 1 and ranges from 0: --channel 1-16 becomes indices 0 to 15.
        plan.Ranges.Channel = {options.Channel->Start - 1, options.Channel->End - 1};
    }
    if (options.Data1) plan.Ranges.Data1 = {options.Data1->Start, options.Data1->End};
    // Judged against the resolved type, so a stored one-data-byte type also rejects --data2.
    if (options.Data2) {
        if (info.DataBytes == 1)
            fail(std::string("--data2 does not apply to ") + MessageTypeName(plan.Type) +
                 ", which has one data byte");
        plan.Ranges.Data2 = {options.Data2->Start, options.Data2->End};
    }
    // Only a SysEx plan without a template sends the three fields, so only then are they checked.
    if (plan.Type == TMessageType::SysEx && !plan.Template) checkSysExFields(plan);
    if (options.Delay) plan.DelayMs = *options.Delay;
    // The default lead is derived after --delay is applied, so it follows the final delay.
    // LeadGiven lets the sweep replace that default once the output's server is known.
    plan.LeadMs = options.Lead ? *options.Lead : DefaultLead(plan.DelayMs);
    plan.LeadGiven = options.Lead.has_value();

    if (options.Output) plan.Device = options.Output;
    if (options.Virtual) {
        plan.Virtual = options.Virtual;
        // --virtual overrides both --output and a stored device.
        plan.Device.reset();
    }
    plan.WaitConnection = options.WaitConnection;
    if (!plan.Device && !plan.Virtual)
        fail(options.Settings ? "the settings file names no output device: give --output NAME"
                              : "sweep needs --output NAME or --virtual NAME");
    plan.Quiet = options.Quiet;
    plan.Hex = options.Hex;
    if (options.Verify)
        plan.Verify = TVerifyPlan{*options.Verify, options.VerifyTimeout, options.Report,
                                  options.KeepRealTime, options.NoteOffEquivalent};
    // A verified sweep ignores what arrives as a real-time byte (F8-FF) unless told to keep
    // it: a sweep of them would find every message missing.
    if (plan.Verify && !plan.Verify->KeepRealTime && plan.Template &&
        !plan.Template->Bytes.empty() &&
        plan.Template->Bytes.front().Kind == TTemplateByte::Kind::Fixed &&
        plan.Template->Bytes.front().Value >= 0xF8)
        fail("--raw-sysex " + plan.TemplateText +
             " sends real-time messages (F8-FF), which --verify ignores: add --keep-realtime");
    return plan;
}

TSweepDescription DescribeSweep(const TSweepPlan& plan) {
    TSweepDescription d;
    // The virtual port's name, else the device's name as given, else empty.
    d.Output = plan.Virtual ? *plan.Virtual : plan.Device.value_or("");
    d.Virtual = plan.Virtual.has_value();
    d.Type = plan.Type;
    d.Ranges = plan.Ranges;
    d.DelayMs = plan.DelayMs;
    d.LeadMs = plan.LeadMs;
    if (plan.Type == TMessageType::SysEx)
        d.SysEx = plan.Template ? plan.TemplateText : SysExTemplateText(fieldsMessage(plan));
    if (plan.Verify) {
        d.Input = plan.Verify->Input;
        d.TimeoutMs = plan.Verify->TimeoutMs;
        d.KeepRealTime = plan.Verify->KeepRealTime;
        d.NoteOffEquivalent = plan.Verify->NoteOffEquivalent;
    }
    return d;
}
