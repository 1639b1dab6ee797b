// velorin-cli send's file: a .syx read whole and split into its SysEx messages, each F0 … F7,
// and a message cut into the pieces it goes out in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

using TSysExMessage = std::vector<uint8_t>;

// The most bytes a file may have.
constexpr uint64_t kMaxSysExFileBytes = 1024 * 1024;

// Bytes that are not a sequence of SysEx messages: the offset of the first byte that does not
// fit (the file's size for a message that has no F7) and why.
class TSysExFileError : public std::runtime_error {
public:
    TSysExFileError(size_t offset, const std::string& why);
    size_t Offset() const { return FOffset; }

private:
    size_t FOffset;
};

// The messages the bytes hold, in order: each F0, data bytes (00-7F), F7, one after the
// other with nothing between. Raises TSysExFileError for anything else, empty bytes too.
std::vector<TSysExMessage> SplitSysExMessages(const std::string& bytes);

// The messages of the file at path (see SplitSysExMessages). A file that cannot be read, is
// not a regular file, is larger than kMaxSysExFileBytes or is not a sequence of messages
// raises TUsageError with one line that names the file and, for bad bytes, the offset.
std::vector<TSysExMessage> ReadSysExFile(const std::string& path);

// The message in pieces of at most chunk bytes, in order (the last one shorter); the whole
// message as one piece for a chunk of 0.
std::vector<TSysExMessage> SysExPieces(const TSysExMessage& message, size_t chunk);
