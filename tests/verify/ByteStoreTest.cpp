// The store of long messages' bytes: what goes in comes back byte for byte, from an unnamed
// file that leaves nothing behind, or from memory where no file can be made or written.
#include "verify/ByteStore.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {
// The folder for temporary files set for the test's time.
class TTmpDir {
public:
    explicit TTmpDir(const std::string& folder) {
        if (const char* was = std::getenv("TMPDIR")) FWas = was;
        setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TTmpDir() {
        if (FWas)
            setenv("TMPDIR", FWas->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> FWas;
};

std::vector<uint8_t> Bytes(size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = uint8_t(seed + i * 7);
    return bytes;
}

// Puts blobs of several sizes and reads each back, in another order than they went in.
void ExpectEachComesBack(TByteStore& store, size_t count) {
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> kept;
    for (size_t i = 0; i < count; ++i) {
        const std::vector<uint8_t> bytes = Bytes(9 + i * 1031 % 20000, uint8_t(i));
        kept.emplace_back(store.Put(bytes.data(), bytes.size()), bytes);
    }
    std::vector<uint8_t> got;
    for (size_t i = count; i-- > 0;) {
        store.Get(kept[i].first, kept[i].second.size(), got);
        ASSERT_EQ(got, kept[i].second) << i;
    }
}
} // namespace

TEST(ByteStore, WhatGoesInComesBackFromAFileThatLeavesNothingBehind) {
    velorin::test::TempDir folder;
    const TTmpDir tmp(folder.path());
    TByteStore store;
    ExpectEachComesBack(store, 50);
    // The file has no name: the folder stays empty while it is in use.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(ByteStore, WithNoFolderForTemporaryFilesTheBytesAreKeptInMemory) {
    const TTmpDir tmp("/nonexistent/velorin");
    TByteStore store;
    ExpectEachComesBack(store, 50);
}

TEST(ByteStore, AFileThatFillsUpKeepsWhatItHoldsAndTheRestGoesToMemory) {
    velorin::test::TempDir folder;
    const TTmpDir tmp(folder.path());
    // Files of this process may grow to 64 KiB; past that a write fails (no signal).
    rlimit was{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = was;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    {
        TByteStore store;
        ExpectEachComesBack(store, 30); // about 300 KB
    }
    setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, oldHandler);
}
