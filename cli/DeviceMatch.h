// Finding a device by the name a user typed: the exact name, else a unique part of one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TDeviceMatch {
    int32_t Index = -1;                  // the device found; -1 for none
    std::vector<std::string> Candidates; // when the name fits several devices: their names
};

// An exact match, letter case ignored, wins (the byte-exact one among several); otherwise the
// one name that holds wanted (letter case ignored). Several names that hold it: no index, and
// those names as candidates. Letter case is ignored for every letter of UTF-8 text ("ÜNÏ"
// finds "ünï"), not for ASCII alone.
TDeviceMatch MatchDevice(const std::vector<std::string>& names, const std::string& wanted);
