// What reading and writing the settings file costs, counted rather than timed: how often the
// file is read and how often it is replaced, as inotify on its folder sees it.
#include "base/IniFile.h"

#include "SettingsFileTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// Reads and replacements of one file, from the events of its folder.
class FileEvents {
public:
    FileEvents(const fs::path& folder, std::string name) : FName(std::move(name)) {
        FFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // Opens are watched too, though not counted: the kernel merges an event with the one
        // queued just before it when both are the same, so closes in a row would count once.
        const uint32_t mask = IN_OPEN | IN_CLOSE_NOWRITE | IN_MOVED_TO;
        if (FFd >= 0 && ::inotify_add_watch(FFd, folder.c_str(), mask) < 0) {
            ::close(FFd);
            FFd = -1;
        }
    }
    ~FileEvents() {
        if (FFd >= 0) ::close(FFd);
    }
    bool Watching() const { return FFd >= 0; }

    struct TCounts {
        int Reads = 0;    // opened for reading and closed
        int Replaced = 0; // another file renamed onto it
    };
    // The events since the last call. The kernel queues them as the calls happen, so all of a
    // call that has returned are there.
    TCounts Take() {
        TCounts counts;
        alignas(inotify_event) char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(FFd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                if (e->len == 0 || FName != e->name) continue;
                counts.Reads += (e->mask & IN_CLOSE_NOWRITE) != 0;
                counts.Replaced += (e->mask & IN_MOVED_TO) != 0;
            }
        }
        return counts;
    }

private:
    std::string FName;
    int FFd = -1;
};

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Waits until the clock that stamps files has moved past the file's times, so that any later
// change to it is told by its times (a change within the same tick could keep them).
bool waitUntilSettled(const std::string& path) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return false;
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        // File systems that keep whole seconds only: past them by more than 2 s.
        if (st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0) now.tv_sec -= 2;
        if (before(st.st_mtim, now) && before(st.st_ctim, now)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The keys start-up reads, in its order.
void readAsStartUpDoes(const TIniFile& ini) {
    ini.ReadString("MidiOut", "MidiDevice", "None");
    for (const char* key : {"MidiType", "ChannelStart", "ChannelEnd", "Data1Start", "Data1End",
                            "Data2Start", "Data2End", "TimerInterval"})
        ini.ReadInteger("Selection", key, 0);
    for (const char* key : {"SysexStart", "SysexMid", "SysexEnd"})
        ini.ReadString("Selection", key, "");
}
} // namespace

class IniCost : public SettingsFileTest {};

TEST_F(IniCost, TheFileIsReadOnceAndAgainOnlyWhenItChangedOnDisk) {
    Put("[Selection]\nMidiType=2\nSysexMid=41\n");
    ASSERT_TRUE(waitUntilSettled(FPath));
    FileEvents events(FFolder, "velorin.INI");
    ASSERT_TRUE(events.Watching());
    TIniFile ini(FPath);
    readAsStartUpDoes(ini);
    EXPECT_EQ(ini.ReadInteger("Selection", "MidiType", 5), 2);
    EXPECT_EQ(events.Take().Reads, 1);

    // Changed in place to the same size: its times tell.
    Put("[Selection]\nMidiType=3\nSysexMid=41\n");
    ASSERT_TRUE(waitUntilSettled(FPath));
    events.Take();
    readAsStartUpDoes(ini);
    EXPECT_EQ(ini.ReadInteger("Selection", "MidiType", 5), 3);
    EXPECT_EQ(events.Take().Reads, 1);

    // Replaced by another file of the same size and times: its inode tells.
    const fs::path other = FFolder / "other";
    std::ofstream(other, std::ios::binary) << "[Selection]\nMidiType=4\nSysexMid=41\n";
    struct stat st {};
    ASSERT_EQ(::stat(FPath.c_str(), &st), 0);
    const timespec times[] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
    fs::rename(other, FPath);
    ASSERT_TRUE(waitUntilSettled(FPath));
    events.Take();
    EXPECT_EQ(ini.ReadInteger("Selection", "MidiType", 5), 4);
    EXPECT_EQ(ini.ReadInteger("Selection", "MidiType", 5), 4);
    EXPECT_EQ(events.Take().Reads, 1);

    // Gone: the defaults, and no copy kept.
    fs::remove(FPath);
    EXPECT_EQ(ini.ReadInteger("Selection", "MidiType", 5), 5);
}

TEST_F(IniCost, ABatchOfKeysIsOneWriteAndValuesTheFileHoldsAreNone) {
    Put("[Selection]\nSysexStart=F0\n");
    ASSERT_TRUE(waitUntilSettled(FPath));
    FileEvents events(FFolder, "velorin.INI");
    ASSERT_TRUE(events.Watching());
    TIniFile ini(FPath);
    const std::vector<std::pair<std::string, std::string>> sysEx = {
        {"SysexStart", "F0 41"}, {"SysexMid", "10"}, {"SysexEnd", "42 F7"}};
    ini.WriteStrings("Selection", sysEx);
    const FileEvents::TCounts written = events.Take();
    EXPECT_EQ(written.Replaced, 1);
    EXPECT_EQ(written.Reads, 1);

    // What was written is kept too. While the clock that stamps files has not moved past
    // the write, a change could keep the file's times, so reads then read it again; once it
    // has, the file is read once more at most.
    EXPECT_EQ(ini.ReadString("Selection", "SysexEnd", ""), "42 F7");
    ASSERT_TRUE(waitUntilSettled(FPath));
    events.Take();
    readAsStartUpDoes(ini);
    readAsStartUpDoes(ini);
    EXPECT_EQ(ini.ReadString("Selection", "SysexStart", ""), "F0 41");
    EXPECT_LE(events.Take().Reads, 1);

    // What the file holds already is not written again.
    struct stat before {
    }, after{};
    ASSERT_EQ(::stat(FPath.c_str(), &before), 0);
    ini.WriteStrings("Selection", sysEx);
    ini.WriteString("Selection", "SysexMid", "10");
    ini.WriteStrings("Selection", {});
    EXPECT_EQ(events.Take().Replaced, 0);
    ASSERT_EQ(::stat(FPath.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(Bytes(), "[Selection]\nSysexStart=F0 41\nSysexMid=10\nSysexEnd=42 F7\n");
}
