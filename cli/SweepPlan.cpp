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
    const int32_t last = which <= kChannelEnd ? 15 : 127;
    if (value < 0 || value > last)
        fail(std::string("the settings file's ") + kRangeKeys[which].Key + " is " +
             std::to_string(value) + ", which its box does not hold (0 to " + std::to_string(last) +
             ")");
    return value;
}

// As the window applies a type it selects.
void selectType(TSweepPlan& plan, TMessageType type) {
    plan.Type = type;
    if (MessageTypeInfo(type).DataBytes == 1) plan.Ranges.Data2 = {0, 0};
    if (type == TMessageType::SysEx) plan.Ranges.Channel = {0, 0};
}
} // namespace

TStoredSweep ReadSettingsFile(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        fail("cannot read the settings file " + path + ": " + std::strerror(errno));
    TIniFile ini(path);
    try {
        ini.CheckFile();
    } catch (const Exception& e) {
        fail(e.what());
    }
    return ReadStoredSweep(ini);
}

TSweepPlan PlanSweep(const TSweepOptions& options, const TStoredSweep* stored) {
    TSweepPlan plan;
    plan.Ranges = {{kRangeKeys[kChannelStart].Default, kRangeKeys[kChannelEnd].Default},
                   {kRangeKeys[kData1Start].Default, kRangeKeys[kData1End].Default},
                   {kRangeKeys[kData2Start].Default, kRangeKeys[kData2End].Default}};
    if (stored != nullptr) {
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
        const std::vector<int32_t>& delays = DelayItems();
        if (stored->DelayIndex >= 0 && size_t(stored->DelayIndex) < delays.size())
            plan.DelayMs = delays[size_t(stored->DelayIndex)];
        for (int i = 0; i < kSysExKeyCount; ++i)
            plan.Fields[i] = stored->SysEx[i];
    }

    if (options.SysEx) {
        if (options.Type && *options.Type != TMessageType::SysEx)
            fail(std::string("--sysex does not go with --type ") + MessageTypeName(*options.Type));
        std::string error;
        plan.Template = ParseSysExTemplate(*options.SysEx, error);
        if (!plan.Template) fail("--sysex: " + error);
        plan.TemplateText = *options.SysEx;
        selectType(plan, TMessageType::SysEx);
    } else if (options.Type) {
        selectType(plan, *options.Type);
    }
    const TMessageTypeInfo& info = MessageTypeInfo(plan.Type);
    if (options.Channel) {
        if (plan.Type == TMessageType::SysEx) fail("--channel does not apply to sysex");
        plan.Ranges.Channel = {options.Channel->Start - 1, options.Channel->End - 1};
    }
    if (options.Data1) plan.Ranges.Data1 = {options.Data1->Start, options.Data1->End};
    if (options.Data2) {
        if (info.DataBytes == 1)
            fail(std::string("--data2 does not apply to ") + MessageTypeName(plan.Type) +
                 ", which has one data byte");
        plan.Ranges.Data2 = {options.Data2->Start, options.Data2->End};
    }
    if (options.Delay) plan.DelayMs = *options.Delay;
    plan.LeadMs = options.Lead ? *options.Lead : DefaultLead(plan.DelayMs);

    if (options.Output) plan.Device = options.Output;
    if (options.Virtual) {
        plan.Virtual = options.Virtual;
        plan.Device.reset();
    }
    plan.WaitConnection = options.WaitConnection;
    if (!plan.Device && !plan.Virtual)
        fail(options.Settings ? "the settings file names no output device: give --output NAME"
                              : "sweep needs --output NAME or --virtual NAME");
    plan.Quiet = options.Quiet;
    if (options.Verify)
        plan.Verify = TVerifyPlan{*options.Verify, options.VerifyTimeout, options.Report,
                                  options.KeepRealTime, options.NoteOffEquivalent};
    return plan;
}

TSweepDescription DescribeSweep(const TSweepPlan& plan) {
    TSweepDescription d;
    d.Output = plan.Virtual ? *plan.Virtual : plan.Device.value_or("");
    d.Virtual = plan.Virtual.has_value();
    d.Type = plan.Type;
    d.Ranges = plan.Ranges;
    d.DelayMs = plan.DelayMs;
    d.LeadMs = plan.LeadMs;
    if (plan.Type == TMessageType::SysEx)
        d.SysEx = plan.Template
                      ? plan.TemplateText
                      : plan.Fields[0] + " XX " + plan.Fields[1] + " YY " + plan.Fields[2];
    if (plan.Verify) {
        d.Input = plan.Verify->Input;
        d.TimeoutMs = plan.Verify->TimeoutMs;
        d.KeepRealTime = plan.Verify->KeepRealTime;
        d.NoteOffEquivalent = plan.Verify->NoteOffEquivalent;
    }
    return d;
}
