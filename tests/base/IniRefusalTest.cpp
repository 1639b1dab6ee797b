// TIniFile and the files it must not use or replace: what is not a regular file or is too
// large, what this user may not write; and the stale temporary files a write cleans up.
#include "base/IniFile.h"

#include "ChildProcess.h"
#include "SettingsFileTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {
std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct stat lstatOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// What start-up's check, a read and a write make of the file, in one line.
std::string useOf(const std::string& path) {
    TIniFile ini(path);
    const std::string checked = MessageOf([&] { ini.CheckFile(); });
    const std::string read = ini.ReadString("S", "K", "default");
    const std::string written = MessageOf([&] { ini.WriteString("S", "K", "new"); });
    return checked + " | " + read + " | " + written;
}
} // namespace

class IniRefusal : public SettingsFileTest {};

TEST_F(IniRefusal, WhatIsNotARegularFileOrIsTooLargeIsNeitherReadNorReplaced) {
    const std::string notRegular = FPath + " is not a regular file";
    const std::string tooLarge = FPath + " is larger than 16 MB";
    const std::string refused = "Unable to write to " + FPath;
    // The settings a file of that size would hold, at its start.
    auto ofSize = [](uint64_t size) {
        std::string bytes = "[S]\nK=v\n";
        bytes.resize(size, ';');
        return bytes;
    };
    const std::string overCap = ofSize(TIniFile::MaxFileSize + 1);
    const std::string atCap = ofSize(TIniFile::MaxFileSize);
    int socketFd = -1;
    const struct {
        const char* Name;
        std::function<void()> Make;
        std::string Use;
        std::function<bool()> Kept;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(FPath.c_str(), 0644), 0); },
         notRegular + " | default | " + refused, [&] { return S_ISFIFO(lstatOf(FPath).st_mode); }},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", FPath); },
         notRegular + " | default | " + refused,
         [&] { return fs::is_symlink(FPath) && fs::read_symlink(FPath) == "/dev/zero"; }},
        {"a link to /dev/null", [&] { fs::create_symlink("/dev/null", FPath); },
         notRegular + " | default | " + refused,
         [&] { return fs::is_symlink(FPath) && fs::read_symlink(FPath) == "/dev/null"; }},
        {"a folder", [&] { fs::create_directory(FPath); }, notRegular + " | default | " + refused,
         [&] { return fs::is_directory(FPath) && fs::is_empty(FPath); }},
        {"a socket",
         [&] {
             socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             ASSERT_LT(FPath.size(), sizeof address.sun_path);
             FPath.copy(address.sun_path, FPath.size());
             ASSERT_EQ(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         },
         notRegular + " | default | " + refused, [&] { return S_ISSOCK(lstatOf(FPath).st_mode); }},
        {"a file of 16 MB and one byte", [&] { Put(overCap); },
         tooLarge + " | default | " + refused, [&] { return Bytes() == overCap; }},
        // Read; the write is refused because the file would then be over the cap.
        {"a file of exactly 16 MB", [&] { Put(atCap); },
         std::string(kNothingRaised) + " | v | " + refused, [&] { return Bytes() == atCap; }},
    };
    // The files are used by a child that is not root: a FIFO once hung the reader for ever,
    // /dev/zero ate all memory, and a link to /dev/null had that device replaced by a regular
    // file, which an unprivileged user cannot do to the machine's own devices.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(FFolder.c_str(), kUnprivilegedId, kUnprivilegedId), 0);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(FPath);
        c.Make();
        // The child's own, so that permissions are never why a write is refused.
        if (root) {
            ASSERT_EQ(::lchown(FPath.c_str(), kUnprivilegedId, kUnprivilegedId), 0);
        }
        EXPECT_EQ(RunInChild([&] { return useOf(FPath); }, TChildUser::Unprivileged), c.Use);
        EXPECT_TRUE(c.Kept());
        EXPECT_EQ(entriesOf(FFolder), std::vector<std::string>{"velorin.INI"});
        if (socketFd >= 0) ::close(socketFd);
        socketFd = -1;
    }
}

// Tests run as root, whom permissions never refuse: the writes run in a child that has dropped
// to an unprivileged user, in a folder of that user's.
TEST_F(IniRefusal, AFileThisUserMayNotWriteIsRefusedAndKeptAsItWas) {
    const bool root = ::geteuid() == 0;
    const fs::path folder = FFolder / "user";
    fs::create_directory(folder);
    ASSERT_EQ(::chmod(FFolder.c_str(), 0755), 0);
    if (root) {
        ASSERT_EQ(::chown(folder.c_str(), kUnprivilegedId, kUnprivilegedId), 0);
    }
    const uid_t user = root ? kUnprivilegedId : ::geteuid();
    const gid_t group = root ? kUnprivilegedId : ::getegid();

    struct Case {
        std::string Name, File;
        uid_t Owner;
        mode_t Mode;
        bool Refused;
    };
    std::vector<Case> cases = {
        {"a read-only file of the user's own", "own.INI", user, 0444, true},
        // Shows that the child may write at all, so the refusals mean something.
        {"a writable file of the user's own", "writable.INI", user, 0644, false},
    };
    if (root)
        cases.push_back({"a file of root's in the user's folder", "root.INI", 0, 0644, true});
    else
        std::cout << "Not run as root: the case of another user's file is left out\n";

    const std::string before = "[S]\nK=old\n";
    std::vector<struct stat> made;
    for (const Case& c : cases) {
        const std::string path = (folder / c.File).string();
        std::ofstream(path, std::ios::binary) << before;
        if (root) {
            ASSERT_EQ(::chown(path.c_str(), c.Owner, c.Owner == 0 ? 0 : group), 0);
        }
        ASSERT_EQ(::chmod(path.c_str(), c.Mode), 0);
        made.push_back(lstatOf(path));
    }
    const std::string outcomes = RunInChild(
        [&] {
            std::string text;
            for (const Case& c : cases) {
                const std::string path = (folder / c.File).string();
                text += c.Name + ": " +
                        MessageOf([&] { TIniFile(path).WriteString("S", "K", "new"); }) + "\n";
            }
            return text;
        },
        TChildUser::Unprivileged);
    std::string expected;
    for (const Case& c : cases)
        expected +=
            c.Name + ": " +
            (c.Refused ? "Unable to write to " + (folder / c.File).string() : kNothingRaised) +
            "\n";
    EXPECT_EQ(outcomes, expected);

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.Name);
        const std::string path = (folder / c.File).string();
        std::ifstream in(path, std::ios::binary);
        const std::string after{std::istreambuf_iterator<char>(in), {}};
        const struct stat st = lstatOf(path);
        EXPECT_EQ(after, c.Refused ? before : "[S]\nK=new\n");
        EXPECT_EQ(st.st_uid, c.Owner);
        EXPECT_EQ(st.st_mode & 07777, c.Mode);
        if (c.Refused) {
            EXPECT_EQ(st.st_ino, made[i].st_ino) << "the file was replaced";
        }
    }
    std::vector<std::string> names;
    for (const Case& c : cases)
        names.push_back(c.File);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(entriesOf(folder), names);
}

// A file of the user's whose group is not one of the user's: the replacement cannot be given
// that group, so it stays in the user's own, and the group's permission bits, meant for the
// other group, are not given to it.
TEST_F(IniRefusal, AGroupTheWriterMayNotGiveKeepsNoGroupPermissions) {
    if (::geteuid() != 0) {
        std::cout << "Not run as root: a file in a group that is not the user's is not made\n";
        return;
    }
    const fs::path folder = FFolder / "user";
    fs::create_directory(folder);
    ASSERT_EQ(::chmod(FFolder.c_str(), 0755), 0);
    ASSERT_EQ(::chown(folder.c_str(), kUnprivilegedId, kUnprivilegedId), 0);
    const struct {
        const char* Name;
        gid_t Group;
        mode_t After;
    } cases[] = {
        {"a group the user is not in", 0, 0604},
        {"the user's own group keeps its bits", kUnprivilegedId, 0664},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = (folder / "velorin.INI").string();
        std::ofstream(path, std::ios::binary) << "[S]\nK=old\n";
        ASSERT_EQ(::chown(path.c_str(), kUnprivilegedId, c.Group), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
        EXPECT_EQ(
            RunInChild(
                [&] { return MessageOf([&] { TIniFile(path).WriteString("S", "K", "new"); }); },
                TChildUser::Unprivileged),
            kNothingRaised);
        const struct stat st = lstatOf(path);
        EXPECT_EQ(st.st_uid, kUnprivilegedId);
        EXPECT_EQ(st.st_gid, kUnprivilegedId);
        EXPECT_EQ(st.st_mode & 07777, c.After);
        fs::remove(path);
    }
}

TEST_F(IniRefusal, AWriteRemovesStaleTemporaryFilesOfItsOwnPatternOnly) {
    Put("[S]\nK=old\n");
    auto make = [&](const std::string& name) { std::ofstream(FFolder / name) << "stale\n"; };
    // What killed writers leave: ".<name>." and six letters or digits, beside the file.
    const std::vector<std::string> stale = {".velorin.INI.Ab12Cd", ".velorin.INI.zzzzzz",
                                            ".velorin.INI.000000"};
    for (const std::string& name : stale)
        make(name);
    // Names of other patterns, kinds other than a regular file, and other folders are kept.
    std::vector<std::string> kept = {
        ".velorin.INI.Ab12C",  ".velorin.INI.Ab12Cde", ".velorin.INI.Ab-2Cd", "velorin.INI.Ab12Cd",
        ".velorin.ini.Ab12Cd", ".other.INI.Ab12Cd",    ".velorin.INI.",       "velorin.INI~"};
    for (const std::string& name : kept)
        make(name);
    fs::create_directory(FFolder / ".velorin.INI.Dir123");
    fs::create_symlink("velorin.INI~", FFolder / ".velorin.INI.Lnk123");
    fs::create_directory(FFolder / "sub");
    make("sub/.velorin.INI.Ab12Cd");
    // One that a live writer holds.
    make(".velorin.INI.Live12");
    const int live = ::open((FFolder / ".velorin.INI.Live12").c_str(), O_RDONLY);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    kept.insert(kept.end(), {".velorin.INI.Dir123", ".velorin.INI.Lnk123", "sub",
                             ".velorin.INI.Live12", "velorin.INI"});
    std::sort(kept.begin(), kept.end());

    // A write that is refused removes nothing.
    fs::create_directory(FFolder / "refused.INI");
    EXPECT_EQ(
        MessageOf([&] { TIniFile((FFolder / "refused.INI").string()).WriteString("S", "K", "v"); }),
        "Unable to write to " + (FFolder / "refused.INI").string());
    fs::remove(FFolder / "refused.INI");
    EXPECT_EQ(entriesOf(FFolder).size(), kept.size() + stale.size());

    TIniFile(FPath).WriteString("S", "K", "new");
    EXPECT_EQ(Bytes(), "[S]\nK=new\n");
    EXPECT_EQ(entriesOf(FFolder), kept);
    EXPECT_EQ(entriesOf(FFolder / "sub"), std::vector<std::string>{".velorin.INI.Ab12Cd"});
    ::close(live);
}
