// A growable byte buffer with a size and a position, used to carry SysEx bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TMemoryStream {
public:
    uint8_t* Memory() { return FBytes.data(); }
    const uint8_t* Memory() const { return FBytes.data(); }
    int64_t Size() const { return static_cast<int64_t>(FBytes.size()); }
    // A negative size raises "Out of memory while expanding memory stream" and
    // leaves the stream as it was.
    void SetSize(int64_t size);
    int64_t Position() const { return FPosition; }
    void SetPosition(int64_t position) { FPosition = position < 0 ? 0 : position; }
    // Writes at the position, growing the stream as needed; moves the position on.
    void Write(const void* data, size_t count);
    // Reads up to count bytes from the position; returns how many were read.
    size_t Read(void* data, size_t count);
    void Clear();

private:
    std::vector<uint8_t> FBytes;
    int64_t FPosition = 0;
};
