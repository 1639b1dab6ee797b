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
    s.Device = ini.ReadString(kOutputSection, kOutputDeviceKey, kNoOutputDevice);
    s.MessageType =
        ini.ReadInteger(kSelectionSection, kMessageTypeKey, MessageTypeIndex(kDefaultMessageType));
    for (int i = 0; i < kRangeKeyCount; ++i)
        s.Ranges[i] = ini.ReadInteger(kSelectionSection, kRangeKeys[i].Key, kRangeKeys[i].Default);
    s.DelayIndex = ini.ReadInteger(kSelectionSection, kDelayKey, kDefaultDelayIndex);
    for (int i = 0; i < kSysExKeyCount; ++i)
        s.SysEx[i] = ini.ReadString(kSelectionSection, kSysExKeys[i].Key, kSysExKeys[i].Default);
    return s;
}
