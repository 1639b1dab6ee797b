// Where the account keeps the bytes of messages too long for its rows (SysEx): appended to an
// unnamed temporary file and read back when a row is told, so a long sweep's SysEx do not stay
// in memory. Where no such file can be made or written, they are kept in memory instead:
// nothing is lost, it only costs memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TByteStore {
public:
    TByteStore() = default;
    ~TByteStore();
    TByteStore(const TByteStore&) = delete;
    TByteStore& operator=(const TByteStore&) = delete;

    // Keeps the bytes; answers where they are, for Get.
    uint64_t Put(const uint8_t* bytes, size_t length);
    // The first `length` bytes kept at `where`, into `into` (replacing what it held).
    void Get(uint64_t where, size_t length, std::vector<uint8_t>& into) const;

private:
    // Opens the file on the first Put: an account of short messages never makes one.
    void open();

    // Positions with this bit are in FMemory; the others in the file.
    static constexpr uint64_t kInMemory = uint64_t(1) << 63;
    int FFd = -1;
    bool FOpened = false;
    bool FFileFull = false;
    uint64_t FFileEnd = 0;
    std::vector<uint8_t> FMemory;
};
