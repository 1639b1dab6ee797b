#include "sweep/SweepSettings.h"

#include "base/IniFile.h"
#include "base/Text.h"

namespace {
// A number key as the window reads it; a text there that is no whole number is noted.
int32_t readNumber(const TIniFile& ini, const char* key, int32_t defaultValue, TStoredSweep& s) {
    // No stored text holds a line break, so this default tells a missing key.
    constexpr const char* kMissing = "\n(missing)";
    const std::string text = ini.ReadString(kSelectionSection, key, kMissing);
    int32_t value = 0;
    if (text == kMissing) return defaultValue;
    if (TryStrToInt(text, value)) return value;
    s.NotNumbers.emplace_back(key, text);
    return defaultValue;
}
} // namespace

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
    s.MessageType = readNumber(ini, kMessageTypeKey, MessageTypeIndex(kDefaultMessageType), s);
    for (int i = 0; i < kRangeKeyCount; ++i)
        s.Ranges[i] = readNumber(ini, kRangeKeys[i].Key, kRangeKeys[i].Default, s);
    s.DelayIndex = readNumber(ini, kDelayKey, kDefaultDelayIndex, s);
    for (int i = 0; i < kSysExKeyCount; ++i)
        s.SysEx[i] = ini.ReadString(kSelectionSection, kSysExKeys[i].Key, kSysExKeys[i].Default);
    return s;
}
