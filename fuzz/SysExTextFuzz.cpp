// Fuzz target: any text through StrToSysExStream, then SysExStreamToStr, and back.
#include "base/Exception.h"
#include "midi/Midi.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "SysEx text: %s\n", what);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Counts every character but a space, since the conversion removes spaces and pairs up what
    // remains.
    size_t digits = 0;
    for (char c : text)
        digits += c != ' ';

    TMemoryStream stream;
    try {
        StrToSysExStream(text, stream);
    } catch (const Exception& e) {
        // Only a text under two digits may raise, and then only with the memory stream's error and
        // nothing written.
        if (digits >= 2) fail("raised for a text of two or more characters");
        if (e.Message() != "Out of memory while expanding memory stream") fail("wrong error text");
        if (stream.Size() != 0) fail("stream not empty after the error");
        return 0;
    }
    if (digits < 2) fail("nothing raised for a text shorter than two characters");
    // Every pair but the last becomes a byte: 7 digits make 3 pairs, and so 2 bytes.
    if (stream.Size() != static_cast<int64_t>(digits / 2 - 1)) fail("wrong byte count");

    const std::string back = SysExStreamToStr(stream);
    if (back.size() != 3 * static_cast<size_t>(stream.Size())) fail("wrong text length");
    // No bytes give an empty text, which would raise if converted again, so there is nothing to
    // round-trip.
    if (stream.Size() == 0) return 0;
    TMemoryStream again;
    StrToSysExStream(back, again);
    // The conversion back drops the last pair, so one byte fewer comes out.
    if (again.Size() != stream.Size() - 1) fail("round trip lost more than the last byte");
    // Compares only the bytes that survived; a single byte leaves none, so there is nothing to
    // compare.
    if (again.Size() > 0 &&
        std::memcmp(again.Memory(), stream.Memory(), static_cast<size_t>(again.Size())) != 0)
        fail("round trip changed a byte");
    return 0;
}
