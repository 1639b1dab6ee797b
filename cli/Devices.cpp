#include "cli/Devices.h"

#include "cli/DeviceMatch.h"
#include "cli/Options.h"

int32_t FindNamedDevice(const std::vector<std::string>& names, const std::string& wanted,
                        const char* kind) {
    const TDeviceMatch match = MatchDevice(names, wanted);
    if (match.Index >= 0) return match.Index;
    if (match.Candidates.empty())
        throw TDeviceError(std::string("no ") + kind + " device is named \"" + wanted +
                           "\" or has it in its name (velorin-cli list" +
                           (std::string(kind) == "input" ? " --inputs" : "") + " shows them)");
    std::string list;
    for (const std::string& name : match.Candidates)
        list += (list.empty() ? "\"" : ", \"") + name + "\"";
    throw TUsageError("\"" + wanted + "\" fits several " + kind + " devices: " + list);
}
