#include "verify/ByteStore.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// An unnamed file in the folder for temporary files, readable by its owner alone: it goes
// with its descriptor, whatever ends the program. -1 when none can be made.
int OpenUnnamedFile() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp && *tmp ? tmp : "/tmp";
#ifdef O_TMPFILE
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = folder + "/velorin-bytes-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named < 0) return -1;
    ::unlink(name.c_str());
    return named;
}

bool WriteAll(int fd, const uint8_t* bytes, size_t length, uint64_t at) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(fd, bytes + done, length - done, off_t(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

bool ReadAll(int fd, uint8_t* bytes, size_t length, uint64_t at) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, bytes + done, length - done, off_t(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}
} // namespace

TByteStore::~TByteStore() {
    if (FFd >= 0) ::close(FFd);
}

void TByteStore::open() {
    FOpened = true;
    FFd = OpenUnnamedFile();
}

uint64_t TByteStore::Put(const uint8_t* bytes, size_t length) {
    if (!FOpened) open();
    if (FFd >= 0 && !FFileFull) {
        const uint64_t where = FFileEnd;
        if (WriteAll(FFd, bytes, length, where)) {
            FFileEnd += length;
            return where;
        }
        // A full disk: what was written stays readable; what follows is kept in memory.
        FFileFull = true;
    }
    const uint64_t where = kInMemory | FMemory.size();
    FMemory.insert(FMemory.end(), bytes, bytes + length);
    return where;
}

void TByteStore::Get(uint64_t where, size_t length, std::vector<uint8_t>& into) const {
    into.resize(length);
    if (where & kInMemory) {
        const size_t at = size_t(where & ~kInMemory);
        std::copy(FMemory.begin() + ptrdiff_t(at), FMemory.begin() + ptrdiff_t(at + length),
                  into.begin());
        return;
    }
    // A read of what this process wrote fails only with the machine's disk: nothing of the
    // account can be told then, so the caller's write of it fails with the reason.
    if (FFd < 0 || !ReadAll(FFd, into.data(), length, where))
        throw std::runtime_error(std::string("Unable to read back a message's bytes: ") +
                                 std::strerror(errno ? errno : EIO));
}
