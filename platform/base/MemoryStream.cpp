/*
 * Implements the stream over a byte vector: Write grows it through SetSize, Read stops at its end,
 * and the position may stand past the end after SetPosition.
 */
#include "base/MemoryStream.h"

#include "base/Exception.h"

#include <cstring>
#include <new>

void TMemoryStream::SetSize(int64_t size) {
    // A size above max_size would make resize throw length_error, which the bad_alloc catch below
    // would not turn into this message.
    if (size < 0 || static_cast<uint64_t>(size) > FBytes.max_size())
        throw Exception("Out of memory while expanding memory stream");
    try {
        FBytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        throw Exception("Out of memory while expanding memory stream");
    }
    // Shrinking pulls the position back to the new end.
    if (FPosition > size) FPosition = size;
}

void TMemoryStream::Write(const void* data, size_t count) {
    if (count == 0) return;
    const int64_t end = FPosition + static_cast<int64_t>(count);
    if (end > Size()) SetSize(end);
    std::memcpy(FBytes.data() + FPosition, data, count);
    FPosition = end;
}

size_t TMemoryStream::Read(void* data, size_t count) {
    const int64_t available = Size() - FPosition;
    if (available <= 0) return 0;
    if (static_cast<int64_t>(count) > available) count = static_cast<size_t>(available);
    std::memcpy(data, FBytes.data() + FPosition, count);
    FPosition += static_cast<int64_t>(count);
    return count;
}

void TMemoryStream::Clear() {
    FBytes.clear();
    FPosition = 0;
}
