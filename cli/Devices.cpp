#include "cli/Devices.h"

#include "cli/DeviceMatch.h"
#include "cli/Options.h"

#include "midi/Midi.h"

int32_t FindNamedDevice(const std::vector<std::string>& names, const std::string& wanted,
                        const char* kind) {
    const TDeviceMatch match = MatchDevice(names, wanted);
    if (match.Index >= 0) return match.Index;
    // What is not found may be on a server that did not answer in time.
    const TMidiDevices& set = std::string(kind) == "input"
                                  ? static_cast<TMidiDevices&>(MidiInput())
                                  : static_cast<TMidiDevices&>(MidiOutput());
    if (match.Candidates.empty() && set.ListingFailure()) throw TDeviceError(*set.ListingFailure());
    // Nor is anything found where no MIDI system runs: that is what to say, as list does.
    if (match.Candidates.empty() && names.empty()) CheckMidiSystemRunning();
    if (match.Candidates.empty())
        throw TDeviceError(std::string("no ") + kind + " device is named \"" + wanted +
                           "\" or has it in its name (velorin-cli list" +
                           (std::string(kind) == "input" ? " --inputs" : "") + " shows them)");
    std::string list;
    for (const std::string& name : match.Candidates)
        list += (list.empty() ? "\"" : ", \"") + name + "\"";
    throw TUsageError("\"" + wanted + "\" fits several " + kind + " devices: " + list);
}
