/*
 * Reads a .syx file whole through ReadWholeFile, capped at kMaxSysExFileBytes, and turns each file
 * state other than Regular into a TUsageError naming the path. It then splits the bytes into F0 …
 * F7 messages with SplitSysExMessages and rewraps that function's offset errors as usage errors.
 * SysExPieces cuts one message into pieces for sending.
 */
#include "cli/SysExFile.h"

#include "cli/Options.h"

#include "base/FileAccess.h"
#include "base/MidiBytes.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr uint8_t kSysExStart = 0xF0;
constexpr uint8_t kSysExEnd = 0xF7;

std::string hexByte(uint8_t byte) {
    return HexBytes(std::vector<uint8_t>{byte});
}
} // namespace

// The offset leads the message text, as in "offset 3: …", and is also kept for Offset().
TSysExFileError::TSysExFileError(size_t offset, const std::string& why)
    : std::runtime_error("offset " + std::to_string(offset) + ": " + why), FOffset(offset) {}

std::vector<TSysExMessage> SplitSysExMessages(const std::string& bytes) {
    if (bytes.empty()) throw TSysExFileError(0, "the file is empty");
    std::vector<TSysExMessage> messages;
    size_t start = 0;
    while (start < bytes.size()) {
        const auto first = uint8_t(bytes[start]);
        if (first != kSysExStart)
            throw TSysExFileError(start,
                                  hexByte(first) + " where a SysEx message (F0) should start");
        size_t at = start + 1;
        // Data bytes are those below 0x80. The scan stops at the first status byte, which must be
        // F7, so F0 F7 with no data between is accepted as a message.
        while (at < bytes.size() && uint8_t(bytes[at]) < 0x80)
            ++at;
        // For F0 01 02 with no F7, the reported offset is 3, the byte count.
        if (at == bytes.size())
            throw TSysExFileError(at, "the file ends inside the SysEx message that starts at "
                                      "offset " +
                                          std::to_string(start) + ": no F7");
        const auto end = uint8_t(bytes[at]);
        if (end != kSysExEnd)
            throw TSysExFileError(at, "the status byte " + hexByte(end) +
                                          " inside the SysEx message that starts at offset " +
                                          std::to_string(start));
        messages.emplace_back(bytes.begin() + ptrdiff_t(start), bytes.begin() + ptrdiff_t(at) + 1);
        // For F0 01 F7 F0 7F F7, the first message takes offsets 0 to 2, and the next scan starts
        // at 3.
        start = at + 1;
    }
    return messages;
}

std::vector<TSysExMessage> ReadSysExFile(const std::string& path) {
    const TFileContent file = ReadWholeFile(path, kMaxSysExFileBytes);
    switch (file.State) {
    case TFileState::Regular:
        break;
    case TFileState::Missing:
        throw TUsageError("cannot read " + path + ": no such file");
    case TFileState::NotRegular:
        throw TUsageError("cannot read " + path + ": not a regular file");
    case TFileState::TooLarge:
        // The limit is shown in KiB: 1024 * 1024 / 1024 gives 1024.
        throw TUsageError("cannot send " + path + ": larger than " +
                          std::to_string(kMaxSysExFileBytes / 1024) + " KiB");
    case TFileState::Unreadable:
        throw TUsageError("cannot read " + path + ": " + std::strerror(file.Error));
    }
    try {
        return SplitSysExMessages(file.Bytes);
    } catch (const TSysExFileError& e) {
        throw TUsageError(path + " is not a sequence of SysEx messages (F0 ... F7): " + e.what());
    }
}

std::vector<TSysExMessage> SysExPieces(const TSysExMessage& message, size_t chunk) {
    if (chunk == 0 || message.size() <= chunk) return {message};
    std::vector<TSysExMessage> pieces;
    // A 10-byte message with a chunk of 4 gives pieces of 4, 4 and 2 bytes. The min keeps the last
    // piece from running past the end.
    for (size_t at = 0; at < message.size(); at += chunk)
        pieces.emplace_back(message.begin() + ptrdiff_t(at),
                            message.begin() + ptrdiff_t(std::min(message.size(), at + chunk)));
    return pieces;
}
