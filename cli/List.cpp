// velorin-cli list: the devices of one direction, as the window lists them.
#include "cli/Commands.h"
#include "cli/Devices.h"
#include "cli/Run.h"

#include "base/Json.h"
#include "midi/Midi.h"

int RunList(const TListOptions& options, const TCliIo& io) {
    TMidiDevices& devices = options.Inputs ? static_cast<TMidiDevices&>(MidiInput())
                                           : static_cast<TMidiDevices&>(MidiOutput());
    // A server that did not answer in time leaves the list short: that is no list.
    if (devices.ListingFailure()) throw TDeviceError(*devices.ListingFailure());
    const std::vector<std::string> names = devices.Devices();
    // An empty list with exit 0 only when a system runs and has no ports.
    if (names.empty()) CheckMidiSystemRunning();
    if (!options.Json) {
        for (const std::string& name : names)
            io.Line(name);
        return ExitDone;
    }
    const std::vector<std::string> systems = devices.Systems();
    io.Line("[");
    for (size_t i = 0; i < names.size(); ++i)
        io.Line("  {\"name\": " + JsonString(names[i]) +
                ", \"system\": " + JsonString(i < systems.size() ? systems[i] : "") + "}" +
                (i + 1 < names.size() ? "," : ""));
    io.Line("]");
    return ExitDone;
}
