/*
 * Turns an input's events into whole messages. Each event passes as it came, except a SysEx split
 * over events: Add holds it in FOpen while FIsOpen and appends each following piece until one ends
 * with F7. An event that is no piece ends the open SysEx through Flush, marked cut, and then
 * counts as itself.
 */
#include "engine/EventJoiner.h"

#include <algorithm>
#include <utility>

namespace {
constexpr uint8_t kSysExStart = 0xF0, kSysExEnd = 0xF7;

bool isRealTime(uint8_t byte) {
    return byte >= 0xF8;
}

// Bytes that may lie inside a SysEx piece: data bytes and real-time bytes.
bool insideSysEx(uint8_t byte) {
    return byte < 0x80 || isRealTime(byte);
}

// The bytes from `from` on are a SysEx's inside, ending with F7 or not ending yet.
enum class Piece { No, Open, Ends };
Piece pieceFrom(const std::vector<uint8_t>& bytes, size_t from) {
    for (size_t i = from; i < bytes.size(); ++i) {
        if (insideSysEx(bytes[i])) continue;
        // The first byte that is neither data nor real-time decides. If it is F7 and the last
        // byte, the piece ends; any other status, or F7 before the end, makes it no piece. So {01
        // 02 F7} gives Ends and {01 F7 02} gives No.
        return bytes[i] == kSysExEnd && i + 1 == bytes.size() ? Piece::Ends : Piece::No;
    }
    return Piece::Open;
}
} // namespace

std::vector<TArrivedMessage> TEventJoiner::Add(const std::vector<uint8_t>& bytes, TVerifyTime at,
                                               TVerifyTime received, TVerifyTime handedOver) {
    std::vector<TArrivedMessage> whole;
    if (bytes.empty()) return whole;
    const TArrivedMessage itself{bytes, false, at, handedOver, received};
    if (FIsOpen) {
        // A lone real-time byte passes between pieces and leaves the SysEx open.
        if (bytes.size() == 1 && isRealTime(bytes[0])) {
            whole.push_back(itself);
            return whole;
        }
        const Piece piece = pieceFrom(bytes, 0);
        if (piece != Piece::No) {
            FOpen.Bytes.insert(FOpen.Bytes.end(), bytes.begin(), bytes.end());
            if (piece == Piece::Ends) {
                FIsOpen = false;
                whole.push_back(std::exchange(FOpen, {}));
            }
            return whole;
        }
        std::vector<TArrivedMessage> cut = Flush();
        whole.insert(whole.end(), cut.begin(), cut.end());
    }
    // The scan starts at index 1 to skip the F0. A complete {F0 … F7} comes back as Ends, so it is
    // passed on whole below.
    if (bytes[0] == kSysExStart && pieceFrom(bytes, 1) == Piece::Open) {
        FIsOpen = true;
        FOpen = itself;
        return whole;
    }
    whole.push_back(itself);
    return whole;
}

std::vector<TArrivedMessage> TEventJoiner::Flush() {
    if (!FIsOpen) return {};
    FIsOpen = false;
    TArrivedMessage cut = std::exchange(FOpen, {});
    cut.Cut = true;
    return {cut};
}
