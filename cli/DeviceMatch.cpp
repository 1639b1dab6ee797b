#include "cli/DeviceMatch.h"

#include "base/Text.h"

TDeviceMatch MatchDevice(const std::vector<std::string>& names, const std::string& wanted) {
    std::vector<int32_t> exact;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == wanted) return {int32_t(i), {}};
        if (SameText(names[i], wanted)) exact.push_back(int32_t(i));
    }
    std::vector<int32_t> found = exact;
    if (found.empty()) {
        const std::string part = UpperCase(wanted);
        for (size_t i = 0; i < names.size(); ++i)
            if (UpperCase(names[i]).find(part) != std::string::npos) found.push_back(int32_t(i));
    }
    TDeviceMatch match;
    if (found.size() == 1)
        match.Index = found.front();
    else
        for (int32_t i : found)
            match.Candidates.push_back(names[size_t(i)]);
    return match;
}
