// TIniFile under abuse: random garbage around the keys, a huge unended line, unreadable paths,
// and a writer killed at random moments, which must leave a whole file behind.
#include "base/Exception.h"
#include "base/IniFile.h"

#include "SettingsFileTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <new>
#include <random>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
class IniAbuse : public SettingsFileTest {
protected:
    // Everything in the folder but the settings file itself.
    size_t Others() const {
        size_t n = 0;
        for (const auto& entry : fs::directory_iterator(FFolder))
            n += entry.path() != FPath;
        return n;
    }
};

// Random pieces that an INI reader must tell apart: headers and keys of a few names (in
// either case), lone brackets, '=', comments, NUL, CR, LF and random bytes.
std::string garbage(std::mt19937& random, size_t pieces) {
    static const char* const tokens[] = {"[S]", "[s]", "[T]", "[",  "]",  "K=", "k =", "L=",  "=",
                                         ";",   "\"",  " ",   "\t", "\r", "\n", "\n",  "\r\n"};
    std::string text;
    for (size_t i = 0; i < pieces; ++i) {
        if (random() % 3 == 0)
            text += static_cast<char>(random() % 256);
        else
            text += tokens[random() % std::size(tokens)];
    }
    return text;
}

struct Probe {
    const char *section, *key;
};
const Probe kProbes[] = {{"S", "K"}, {"S", "L"}, {"T", "K"}, {"T", "L"}, {"U", "K"}};
} // namespace

TEST_F(IniAbuse, AWriteIntoGarbageReadsBackAndChangesNoOtherKey) {
    std::mt19937 random(20240611);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string before = garbage(random, 1 + random() % 200);
        Put(before);
        TIniFile ini(FPath);
        std::vector<std::string> read;
        for (const Probe& p : kProbes)
            read.push_back(ini.ReadString(p.section, p.key, "(none)"));
        const Probe& written = kProbes[random() % std::size(kProbes)];
        const std::string value = "v" + std::to_string(round);
        ini.WriteString(written.section, written.key, value);
        for (size_t i = 0; i < std::size(kProbes); ++i) {
            const Probe& p = kProbes[i];
            const bool same = &p == &written;
            EXPECT_EQ(ini.ReadString(p.section, p.key, "(none)"), same ? value : read[i])
                << p.section << "/" << p.key << " after writing " << written.section << "/"
                << written.key << " into " << testing::PrintToString(before);
        }
        EXPECT_EQ(Others(), 0u);
    }
}

TEST_F(IniAbuse, TenMegabytesOnOneUnendedLineAreKeptAndAKeyIsAddedAfterThem) {
    std::mt19937 random(7);
    std::string line(10'000'000, '\0');
    for (char& c : line) {
        c = static_cast<char>(random() % 256);
        if (c == '\n' || c == '\r') c = ' '; // one line: either would end it
    }
    Put(line);
    TIniFile ini(FPath);
    EXPECT_EQ(ini.ReadString("S", "K", "d"), "d");
    ini.WriteString("S", "K", "v");
    const std::string after = Bytes();
    ASSERT_GT(after.size(), line.size());
    EXPECT_TRUE(after.compare(0, line.size(), line) == 0);
    EXPECT_EQ(ini.ReadString("S", "K", "d"), "v");
}

TEST_F(IniAbuse, PathsThatCannotBeReadGiveTheDefaults) {
    fs::create_directory(FFolder / "folder.INI");
    std::ofstream(FFolder / "plain") << "x\n";
    const std::string paths[] = {(FFolder / "folder.INI").string(),
                                 (FFolder / "plain" / "velorin.INI").string(),
                                 (FFolder / "absent" / "velorin.INI").string()};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        TIniFile ini(path);
        EXPECT_EQ(ini.ReadString("S", "K", "d "), "d");
        EXPECT_EQ(ini.ReadInteger("S", "K", 42), 42);
    }
}

// A writer killed at random moments: after every kill the file is whole, and it is the file
// of the last finished write or of the one in progress, never a mixture, a cut one or an
// older one. Its temporary files may be left behind, at most one per kill, until a write
// succeeds.
TEST_F(IniAbuse, AWriterKilledAtAnyMomentLeavesOneWholeFile) {
    // Values of different sizes, so that a cut file cannot pass for another; small enough
    // that several writes finish within the 20 ms a kill may wait.
    const std::string values[] = {std::string(40'000, 'a'), std::string(20'000, 'b'),
                                  std::string(30'000, 'c')};
    auto fileOf = [&](long version) { return "[S]\nK=" + values[version % 3] + "\n[T]\nL=1\n"; };
    // How many writes the child has finished, in memory the parent still reads after the kill.
    void* shared = ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* finished = new (shared) std::atomic<long>(0);

    std::mt19937 random(99);
    const int kills = 20;
    long writes = 0;
    int renamedUncounted = 0;
    for (int k = 0; k < kills; ++k) {
        SCOPED_TRACE("kill " + std::to_string(k));
        Put(fileOf(0));
        finished->store(0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            TIniFile ini(FPath);
            // Bounded, should the parent never kill it.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            for (long n = 1; std::chrono::steady_clock::now() < until; ++n) {
                try {
                    ini.WriteString("S", "K", values[n % 3]);
                } catch (...) {
                    ::_exit(2);
                }
                finished->store(n);
            }
            ::_exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20'001));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

        const long n = finished->load();
        writes += n;
        const std::string now = Bytes();
        const bool last = now == fileOf(n), inProgress = now == fileOf(n + 1);
        EXPECT_TRUE(last || inProgress)
            << "after " << n << " finished writes, a file of " << now.size() << " bytes";
        renamedUncounted += inProgress;
        TIniFile ini(FPath);
        EXPECT_EQ(ini.ReadString("T", "L", ""), "1");
        EXPECT_EQ(ini.ReadString("S", "K", "").size(), values[(n + inProgress) % 3].size());
        EXPECT_LE(Others(), static_cast<size_t>(k + 1)) << "temporary files pile up";
    }
    ::munmap(shared, sizeof(std::atomic<long>));
    const size_t stale = Others();
    std::cout << kills << " kills after " << writes << " finished writes (" << renamedUncounted
              << " killed between rename and count): " << stale << " stale temporary files left\n";
    testing::Test::RecordProperty("stale_temporaries", static_cast<int>(stale));
    // The next write that succeeds removes what the killed writers left.
    TIniFile(FPath).WriteString("T", "L", "2");
    EXPECT_EQ(Others(), 0u);
}
