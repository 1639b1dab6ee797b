// Fuzz target: any file content as the settings file: every kind of read, a write, and
// the write read back with every other line kept.
#include "base/Exception.h"
#include "base/IniFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "settings file: %s\n", what);
    std::abort();
}

std::string folder() {
    static const std::string made = [] {
        // Memory-backed where the machine has it: every write syncs the file to disk.
        char pattern[] = "/dev/shm/velorin-inifuzz-XXXXXX";
        if (access("/dev/shm", W_OK) != 0) std::strcpy(pattern, "/tmp/velorin-inifuzz-XXXXXX");
        return std::string(mkdtemp(pattern));
    }();
    return made;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        // A line break may be written as CR LF after a last line that had none.
        while (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = folder() + "/velorin.INI";
    const std::string content(reinterpret_cast<const char*>(data), size);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;

    TIniFile ini(path);
    for (const char* section : {"MidiOut", "Selection", "selection", ""})
        for (const char* key : {"MidiDevice", "MidiType", "ChannelStart", "SysexStart", "TimerInterval"}) {
            ini.ReadString(section, key, "F0 ");
            ini.ReadInteger(section, key, 5);
        }

    // A key the file does not have yet: written, it reads back, and every line the file
    // had is still there, in order.
    const std::string value = "F0 41 10 " + std::to_string(size);
    if (ini.ReadString("Selection", "FuzzWrittenKey", "(none)") != "(none)" ||
        ini.ReadString("Selection", "FuzzNumber", "(none)") != "(none)")
        return 0;
    try {
        ini.WriteString("Selection", "FuzzWrittenKey", value);
        ini.WriteInteger("Selection", "FuzzNumber", static_cast<int32_t>(size));
    } catch (const Exception&) {
        fail("a write to a writable folder was refused");
    }
    if (ini.ReadString("Selection", "FuzzWrittenKey", "(none)") != value) fail("written text not read back");
    if (ini.ReadInteger("Selection", "FuzzNumber", -1) != static_cast<int32_t>(size))
        fail("written number not read back");
    const auto before = linesOf(content);
    const auto after = linesOf(readAll(path));
    size_t matched = 0;
    for (const std::string& line : after)
        if (matched < before.size() && line == before[matched]) ++matched;
    if (matched != before.size()) fail("a line of the file was lost or changed by a write");
    return 0;
}
