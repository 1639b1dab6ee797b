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

// The lines as the settings file reads them: LF, CR LF and a CR alone each end one.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t begin = 0; begin < text.size();) {
        const size_t end = text.find_first_of("\r\n", begin);
        if (end == std::string::npos) {
            lines.push_back(text.substr(begin));
            break;
        }
        lines.push_back(text.substr(begin, end - begin));
        begin = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

// Every line of before is in after, in order.
bool linesKept(const std::string& before, const std::string& after) {
    const auto was = linesOf(before);
    size_t matched = 0;
    for (const std::string& line : linesOf(after))
        if (matched < was.size() && line == was[matched]) ++matched;
    return matched == was.size();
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
    // A regular file of a few kilobytes is always used.
    try {
        ini.CheckFile();
    } catch (const Exception&) {
        fail("a small regular file was refused");
    }
    for (const char* section : {"MidiOut", "Selection", "selection", ""})
        for (const char* key :
             {"MidiDevice", "MidiType", "ChannelStart", "SysexStart", "TimerInterval"}) {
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
    if (ini.ReadString("Selection", "FuzzWrittenKey", "(none)") != value)
        fail("written text not read back");
    if (ini.ReadInteger("Selection", "FuzzNumber", -1) != static_cast<int32_t>(size))
        fail("written number not read back");
    const std::string written = readAll(path);
    if (!linesKept(content, written)) fail("a line of the file was lost or changed by a write");

    // Both keys again in one write, the text holding bytes that are not UTF-8: read back as
    // they were given, every other line kept.
    const std::string bytes = "\xff\xfe " + std::to_string(size) + " \xc3(";
    try {
        ini.WriteStrings("Selection", {{"FuzzNumber", "7"}, {"FuzzWrittenKey", bytes}});
    } catch (const Exception&) {
        fail("a batch write to a writable folder was refused");
    }
    if (ini.ReadString("Selection", "FuzzWrittenKey", "(none)") != bytes ||
        ini.ReadInteger("Selection", "FuzzNumber", -1) != 7)
        fail("batch-written values not read back");
    if (!linesKept(content, readAll(path)))
        fail("a line of the file was lost or changed by a batch write");
    return 0;
}
