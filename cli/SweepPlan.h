// What a velorin-cli sweep sends: its options resolved against the window's defaults and,
// where one is given, a settings file the window wrote.
#pragma once

#include "cli/Options.h"
#include "engine/SweepDescription.h"
#include "sweep/Stepping.h"
#include "sweep/SweepSettings.h"
#include "sweep/SysExTemplate.h"

#include <optional>
#include <string>

// What comes back on an input, accounted for (--verify and the options that need it).
struct TVerifyPlan {
    std::string Input;                // the input device's name as given, to be matched
    std::optional<int32_t> TimeoutMs; // the base timeout; unset: the matcher's default
    std::optional<std::string> Report;
    bool KeepRealTime = false;
    bool NoteOffEquivalent = false;
};

struct TSweepPlan {
    std::optional<std::string> Device;  // the output device's name as given, to be matched
    std::optional<std::string> Virtual; // or the name of a port of our own to offer
    std::optional<double> WaitConnection;
    TMessageType Type = kDefaultMessageType;
    TSweepRanges Ranges{}; // channel index 0-15, data values 0-127
    int32_t DelayMs = kDefaultDelay;
    int32_t LeadMs = kDefaultDelay; // how long after its tick's deadline a message goes out
    bool LeadGiven = false;         // --lead, else the default (see sweep/Lead.h)
    // A SysEx sweep sends the template when there is one, else the window's three fields.
    std::optional<TSysExTemplate> Template;
    std::string TemplateText;                                // the template as typed
    std::string Fields[kSysExKeyCount] = {"F0", "00", "F7"}; // as the window first shows them
    bool Quiet = false;
    bool Hex = false; // each message's wire bytes printed instead of the window's form
    std::optional<TVerifyPlan> Verify;
};

// The window's first start, then the stored sweep (as the window restores it: its type, then
// its ranges as stored), then the options. An option that names a type selects it as the
// window's list does: a one-data-byte type sets the second range to 0, SysEx sets the channel
// to 1. Raises TUsageError for an option that does not fit the type, a stored value the
// window's boxes do not hold, or no output at all.
TSweepPlan PlanSweep(const TSweepOptions& options, const TStoredSweep* stored);

// The sweep as the report's header describes it (see engine/SweepDescription.h), the
// devices' names as given.
TSweepDescription DescribeSweep(const TSweepPlan& plan);

// Reads the settings file at path; raises TUsageError when there is none or it cannot be
// used.
TStoredSweep ReadSettingsFile(const std::string& path);
