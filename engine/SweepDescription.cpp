/*
 * Turns a sweep's description into the verifier's options and the settings shown in its report
 * header. VerifyOptionsOf is the one mapping from description to options, and SweepSettingsText
 * reuses it so that the timeout shown is the one used. SweepReportHeader fills the version, the
 * driver's system name and the settings; AddServerTiming adds the sample rate and period only when
 * the output reports a timing for the device.
 */
#include "engine/SweepDescription.h"

#include "base/Text.h"

namespace {
std::string range(const TSweepRange& r, int32_t shown) {
    // Adds the display offset to both ends, so a Start of 0 and an End of 15 with shown 1 reads
    // "1-16".
    return IntToStr(r.Start + shown) + "-" + IntToStr(r.End + shown);
}

const char* yesNo(bool value) {
    return value ? "yes" : "no";
}
} // namespace

TVerifyOptions VerifyOptionsOf(const TSweepDescription& sweep) {
    TVerifyOptions options;
    options.Interval = std::chrono::milliseconds(sweep.DelayMs);
    // Without a timeout in the description, the default Timeout in TVerifyOptions is kept.
    if (sweep.TimeoutMs) options.Timeout = std::chrono::milliseconds(*sweep.TimeoutMs);
    options.KeepRealTime = sweep.KeepRealTime;
    options.NoteOffEquivalent = sweep.NoteOffEquivalent;
    return options;
}

std::vector<std::pair<std::string, std::string>> SweepSettingsText(const TSweepDescription& sweep) {
    // The base timeout: a message of no bytes has no wire time to add.
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
        MessageTimeout(VerifyOptionsOf(sweep), 0));
    // The pairs keep this order in the header; the first key reads "virtual" or "output" depending
    // on the kind of port, and the type is empty when none is set.
    std::vector<std::pair<std::string, std::string>> settings = {
        {sweep.Virtual ? "virtual" : "output", sweep.Output},
        {"type", sweep.Type ? MessageTypeName(*sweep.Type) : ""},
        {"channel", range(sweep.Ranges.Channel, 1)},
        {"data1", range(sweep.Ranges.Data1, 0)},
        {"data2", range(sweep.Ranges.Data2, 0)},
        {"delay_ms", IntToStr(sweep.DelayMs)},
        {"lead_ms", IntToStr(sweep.LeadMs)},
    };
    // The SysEx bytes are listed only for a SysEx sweep.
    if (sweep.Type == TMessageType::SysEx) settings.emplace_back("sysex", sweep.SysEx);
    settings.emplace_back("input", sweep.Input);
    // duration_cast truncates the base timeout to whole milliseconds.
    settings.emplace_back("timeout_ms", IntToStr(int64_t(timeout.count())));
    settings.emplace_back("keep_realtime", yesNo(sweep.KeepRealTime));
    settings.emplace_back("note_off_equivalent", yesNo(sweep.NoteOffEquivalent));
    return settings;
}

TReportHeader SweepReportHeader(const TSweepDescription& sweep, TMidiOutput& out, int32_t device) {
    TReportHeader header;
    header.ProgramVersion = VELORIN_VERSION;
    // An index out of range leaves the Driver field at its default instead of reading past
    // Systems().
    if (device >= 0 && device < out.Count()) header.Driver = out.Systems()[size_t(device)];
    header.Settings = SweepSettingsText(sweep);
    return header;
}

void AddServerTiming(TReportHeader& header, TMidiOutput& out, int32_t device) {
    // When no timing is reported, the header's existing sample rate and period are left unchanged.
    if (const std::optional<TServerTiming> timing = out.ServerTiming(device)) {
        header.SampleRate = timing->SampleRate;
        header.Period = timing->Period;
    }
}
