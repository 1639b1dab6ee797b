#include "sweep/SweepSettings.h"

#include "base/IniFile.h"

const std::vector<int32_t>& DelayItems() {
    static const std::vector<int32_t> items = [] {
        std::vector<int32_t> ms;
        for (int32_t i = 10; i <= 500; i += 10)
            ms.push_back(i);
        for (int32_t i : {700, 800, 900, 1000})
            ms.push_back(i);
        return ms;
    }();
    return items;
}

TStoredSweep ReadStoredSweep(const TIniFile& ini) {
    TStoredSweep s;
    s.Device = ini.ReadString("MidiOut", "MidiDevice", "None");
    s.MessageType = ini.ReadInteger("Selection", "MidiType", kDefaultMessageType);
    for (int i = 0; i < 6; ++i)
        s.Ranges[i] = ini.ReadInteger("Selection", kRangeKeys[i].Key, kRangeKeys[i].Default);
    s.DelayIndex = ini.ReadInteger("Selection", "TimerInterval", 0);
    for (int i = 0; i < 3; ++i)
        s.SysEx[i] = ini.ReadString("Selection", kSysExKeys[i].Key, kSysExKeys[i].Default);
    return s;
}
