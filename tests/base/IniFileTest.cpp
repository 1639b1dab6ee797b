// Tests of TIniFile: reading, rewriting in place, and refused writes.
#include "base/IniFile.h"
#include "base/Exception.h"

#include "SettingsFileTest.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

// Fixture for the TIniFile tests, using the settings folder, path and the Put and Bytes helpers
// that SettingsFileTest provides.
class IniFileTest : public SettingsFileTest {
protected:
    // Names every entry in the folder, the settings file included. Tests compare the result with a
    // one-name list to prove that no temporary file was left beside the file; with one name, the
    // unspecified order of directory_iterator cannot matter.
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(FFolder))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

// One read case: Name labels the trace, File is written whole as the file's bytes, and Section,
// Key and Default go to ReadString, which must return Expected.
struct ReadCase {
    const char* Name;
    std::string File;
    std::string Section, Key, Default, Expected;
};

// Each case pins one rule of the reader. Only the first section of a name is searched, so a key
// that stands only in a later duplicate gives the default. The default is trimmed at its end only:
// " F0 \t " gives " F0".
TEST_F(IniFileTest, ReadStringFindsTheValueAsTheProfileApiWould) {
    // The cases that hold a NUL use the "s" suffix; without it the std::string would stop at the
    // NUL and the bytes after it would never reach the file.
    const ReadCase cases[] = {
        {"double quotes stripped", "[S]\nK=\"v w\"\n", "S", "K", "d", "v w"},
        {"single quotes stripped", "[S]\nK='v'\n", "S", "K", "d", "v"},
        {"only one pair stripped", "[S]\nK=\"\"v\"\"\n", "S", "K", "d", "\"v\""},
        {"blanks inside quotes kept", "[S]\nK=\"  a  \"\n", "S", "K", "d", "  a  "},
        {"mismatched quotes kept", "[S]\nK=\"v'\n", "S", "K", "d", "\"v'"},
        {"lone quote kept", "[S]\nK=\"\n", "S", "K", "d", "\""},
        {"opening quote only kept", "[S]\nK='abc\n", "S", "K", "d", "'abc"},
        {"section ignores case", "[settings]\nK=v\n", "SETTINGS", "K", "d", "v"},
        {"key ignores case", "[S]\nmyKey=v\n", "S", "MYKEY", "d", "v"},
        {"names and value trimmed", "  [ S ]\t\n\t K \t=  v x \t\n", "S", "K", "d", "v x"},
        {"crlf endings", "[S]\r\nK=v\r\n", "S", "K", "d", "v"},
        {"no final line ending", "[S]\nK=v", "S", "K", "d", "v"},
        {"value holding =", "[S]\nK=a=b\n", "S", "K", "d", "a=b"},
        {"empty value is not the default", "[S]\nK=\n", "S", "K", "d", ""},
        {"first duplicate key wins", "[S]\nK=1\nk=2\n", "S", "K", "d", "1"},
        {"first duplicate section wins", "[S]\nK=1\n[T]\n[s]\nK=2\n", "S", "K", "d", "1"},
        {"later duplicate section unseen", "[S]\nA=1\n[s]\nK=2\n", "S", "K", "d", "d"},
        {"key of another section unseen", "[A]\nK=v\n[B]\n", "B", "K", "d", "d"},
        {"key before any section unseen", "K=v\n[S]\n", "S", "K", "d", "d"},
        {"commented key unseen", "[S]\n;K=v\n  ; K=w\n", "S", "K", "d", "d"},
        {"garbage and binary lines skipped", "[S]\n\x01\xff\0junk\nno equals\nK=v\n"s, "S", "K",
         "d", "v"},
        {"unclosed bracket is no header", "[S]\n[T\nK=v\n", "S", "K", "d", "v"},
        {"default loses trailing blanks", "[S]\n", "S", "K", " F0 \t ", " F0"},
        {"missing section gives default", "[S]\nK=v\n", "X", "K", "F0 ", "F0"},
        {"cr-only endings", "[A]\rK=a\r[S]\rX=1\rK=v\r", "S", "K", "d", "v"},
        {"a lone cr ends a line in a crlf file", "[S]\r\nX=1\rK=v\r\n", "S", "K", "d", "v"},
        {"a lone cr ends the section's header", "[S]\rK=v", "S", "K", "d", "v"},
        {"bytes that are not utf-8 read as they are", "[S]\nK=\xe9t\xe9 \xff\xc3(\x80\n", "S", "K",
         "d", "\xe9t\xe9 \xff\xc3(\x80"},
        {"names that are not utf-8 match byte for byte", "[\xc9\xe9]\n\xff=v\n", "\xc9\xe9", "\xff",
         "d", "v"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Put(c.File);
        // A new TIniFile for every case, so nothing read for an earlier case can answer this one.
        EXPECT_EQ(TIniFile(FPath).ReadString(c.Section, c.Key, c.Default), c.Expected);
    }
}

// Leading blanks, a sign, one prefix and a pair of quotes are accepted. Trailing text, an inner
// blank, a bare prefix or sign, and a value beyond the int32 range give the default. "2147483648"
// is INT32_MAX + 1, so it gives 42.
TEST_F(IniFileTest, ReadIntegerParsesWholeNumbersOnly) {
    const struct {
        std::string Value;
        int32_t Expected;
    } cases[] = {
        {"0x3", 3},
        {"$3", 3},
        {"x3", 3},
        {"  7", 7},
        {"-1", -1},
        {"\"5\"", 5},
        {"abc", 42},
        {"", 42},
        {"12abc", 42},
        {"1 2", 42},
        {"0x", 42},
        {"-", 42},
        {"2147483647", INT32_MAX},
        {"2147483648", 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("value '" + c.Value + "'");
        Put("[S]\nK=" + c.Value + "\n");
        EXPECT_EQ(TIniFile(FPath).ReadInteger("S", "K", 42), c.Expected);
    }
    // A key absent from a section that exists gives the default as well.
    EXPECT_EQ(TIniFile(FPath).ReadInteger("S", "Missing", 42), 42);
}

// One write case: the file's bytes Before, then the key's section, name and value, and the exact
// bytes After the write.
struct WriteCase {
    const char* Name;
    std::string Before;
    std::string Section, Key, Value;
    std::string After;
};

// A new key goes after the section's last line that is not blank, comments included, and before
// its trailing blank lines. A new section is put after one blank line, unless the file already
// ends with one. New lines take the file's line ending, while a replaced line keeps its own. Each
// CR or LF in a value becomes one space: "a\r\nb\nc\r" has four breaks and is written as "a  b c
// ", trailing blank kept.
TEST_F(IniFileTest, WriteChangesOnlyTheLineItMust) {
    const WriteCase cases[] = {
        {"new file", "", "S", "K", "v", "[S]\nK=v\n"},
        {"replaced key keeps its spelling", "[Main]\n  MyKey = old \nOther=1\n", "MAIN", "mykey",
         "new", "[Main]\nMyKey=new\nOther=1\n"},
        {"first duplicate key rewritten", "[S]\nK=1\nK=2\n", "S", "K", "x", "[S]\nK=x\nK=2\n"},
        {"first duplicate section rewritten", "[S]\nK=1\n[S]\nK=2\n", "S", "K", "x",
         "[S]\nK=x\n[S]\nK=2\n"},
        {"key only in later duplicate goes to the first", "[S]\nA=1\n[S]\nK=2\n", "S", "K", "x",
         "[S]\nA=1\nK=x\n[S]\nK=2\n"},
        {"new key ends its section, before blank lines", "[A]\nX=1\n\n\n[B]\nY=2\n", "A", "K", "v",
         "[A]\nX=1\nK=v\n\n\n[B]\nY=2\n"},
        {"new key after a closing comment", "[A]\nX=1\n; c\n\n[B]\n", "A", "K", "v",
         "[A]\nX=1\n; c\nK=v\n\n[B]\n"},
        {"new key under a bare header", "[A]\n[B]\n", "A", "K", "v", "[A]\nK=v\n[B]\n"},
        {"new section at end of file", "[A]\nX=1\n", "B", "K", "v", "[A]\nX=1\n\n[B]\nK=v\n"},
        {"new section after a blank last line", "[A]\n\n", "B", "K", "v", "[A]\n\n[B]\nK=v\n"},
        {"crlf file gets crlf lines", "[A]\r\nX=1\r\n", "A", "K", "v", "[A]\r\nX=1\r\nK=v\r\n"},
        {"crlf file gets crlf section", "[A]\r\nX=1\r\n", "B", "K", "v",
         "[A]\r\nX=1\r\n\r\n[B]\r\nK=v\r\n"},
        {"replaced key keeps its crlf", "[A]\r\nK=1\r\nL=2\n", "A", "K", "2",
         "[A]\r\nK=2\r\nL=2\n"},
        {"unended last line, new key", "[A]\nX=1", "A", "K", "v", "[A]\nX=1\nK=v\n"},
        {"unended last line, new section", "[A]\nX=1", "B", "K", "v", "[A]\nX=1\n\n[B]\nK=v\n"},
        {"unended last line replaced", "[A]\nK=1", "A", "K", "2", "[A]\nK=2"},
        {"line breaks in a value become spaces", "[S]\n", "S", "K", "a\r\nb\nc\r",
         "[S]\nK=a  b c \n"},
        {"cr file gets cr lines", "[A]\rX=1\r", "A", "K", "v", "[A]\rX=1\rK=v\r"},
        {"cr file gets cr section", "[A]\rX=1\r", "B", "K", "v", "[A]\rX=1\r\r[B]\rK=v\r"},
        {"cr file key replaced", "[A]\rK=1\rL=2\r", "A", "K", "2", "[A]\rK=2\rL=2\r"},
        {"unended cr file, new key", "[A]\rX=1", "A", "K", "v", "[A]\rX=1\rK=v\r"},
        {"a cr line ending kept apart from the file's next lf", "[A]\rX=1\n\n[B]\n", "A", "K", "v",
         "[A]\rX=1\nK=v\r\n\n[B]\n"},
        {"a blank line kept after a cr-ended last line", "[A]\nX=1\r", "B", "K", "v",
         "[A]\nX=1\r\n\n[B]\nK=v\n"},
        {"value bytes that are not utf-8 written as they are", "[S]\nK=old\n", "S", "K",
         "\xe9t\xe9 \xff\xc3(\x80", "[S]\nK=\xe9t\xe9 \xff\xc3(\x80\n"},
        {"other lines kept byte for byte",
         "before\n; c1\r\n[S]\n\x01\xfe\0bin\r\nno equals\n  ;K=commented\n[broken\r\nK=old\n"
         "\t\n[T]\nK=t\n"s,
         "S", "K", "new",
         "before\n; c1\r\n[S]\n\x01\xfe\0bin\r\nno equals\n  ;K=commented\n[broken\r\nK=new\n"
         "\t\n[T]\nK=t\n"s},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Removed first, and Put skipped for an empty Before, so that the "new file" case starts
        // with no file at all.
        fs::remove(FPath);
        if (!c.Before.empty()) Put(c.Before);
        TIniFile(FPath).WriteString(c.Section, c.Key, c.Value);
        EXPECT_EQ(Bytes(), c.After);
        // Only the settings file may remain after a write; a temporary file left beside it fails
        // here.
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{"velorin.INI"});
    }
}

// The batch works as one WriteString per pair, in order. "sysexmid" matches SysexMid regardless of
// case and keeps the file's spelling. "7E\n00" becomes "7E 00". SysexStart is written twice, so
// its later value "F0 41" stands where the first write put it. The new keys take the section's
// CRLF endings and go before [Other].
TEST_F(IniFileTest, BatchWriteSetsEveryKeyInOrderInOneFile) {
    Put("[Selection]\r\nSysexMid=old\r\n[Other]\r\nX=1\r\n");
    TIniFile(FPath).WriteStrings("Selection", {{"SysexStart", "F0 "},
                                               {"sysexmid", "7E\n00"},
                                               {"SysexEnd", "F7"},
                                               {"SysexStart", "F0 41"}});
    // The same bytes as one WriteString per key, in that order.
    EXPECT_EQ(Bytes(), "[Selection]\r\nSysexMid=7E 00\r\nSysexStart=F0 41\r\nSysexEnd=F7\r\n"
                       "[Other]\r\nX=1\r\n");
    // The whole batch leaves only the settings file, with no temporary one beside it.
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"velorin.INI"});
}

// With no file, reads give the defaults, the trailing blank of "d " trimmed. The first write
// creates [S] and the second adds to it, so N comes before K.
TEST_F(IniFileTest, MissingFileReadsDefaultsAndFirstWriteCreatesIt) {
    TIniFile ini(FPath);
    EXPECT_EQ(ini.ReadString("S", "K", "d "), "d");
    EXPECT_EQ(ini.ReadInteger("S", "K", 9), 9);
    ini.WriteInteger("S", "N", -12);
    ini.WriteString("S", "K", "v");
    EXPECT_EQ(Bytes(), "[S]\nN=-12\nK=v\n");
    EXPECT_EQ(ini.ReadInteger("S", "N", 9), -12);
    EXPECT_EQ(ini.ReadString("S", "K", "d"), "v");
}

// Put changes the file behind the TIniFile's back and the next read sees the change; once the file
// is removed, the default comes back.
TEST_F(IniFileTest, EveryReadSeesTheFileAsItIsNow) {
    TIniFile ini(FPath);
    ini.WriteInteger("S", "K", 1);
    EXPECT_EQ(ini.ReadInteger("S", "K", 0), 1);
    Put("[S]\nK=2\n");
    EXPECT_EQ(ini.ReadInteger("S", "K", 0), 2);
    fs::remove(FPath);
    EXPECT_EQ(ini.ReadInteger("S", "K", 0), 0);
}

// Every write and read here goes to a single instance, so the reads at the end could come from a
// kept copy; the new TIniFile at the end reads the bytes from disk.
TEST_F(IniFileTest, WrittenValuesReadBackWhole) {
    const std::string longValue = std::string(100000, 'x') + "end";
    // Every byte a line may hold, NUL and bytes that are not UTF-8 among them; not blank at
    // its ends, which are trimmed.
    std::string everyByte = "<";
    // CR and LF are left out because a write turns them into spaces. The "<" and ">" around the
    // bytes keep its ends from being blank, since blank ends are trimmed.
    for (int c = 0; c < 256; ++c)
        if (c != '\r' && c != '\n') everyByte += static_cast<char>(c);
    everyByte += ">";
    // The limits of int32 must survive a write and read back, as must zero and -1.
    const int32_t numbers[] = {0, -1, INT32_MIN, INT32_MAX};
    TIniFile ini(FPath);
    ini.WriteString("S", "Long", longValue);
    ini.WriteString("S", "Bytes", everyByte);
    for (int32_t n : numbers) {
        ini.WriteInteger("S", "N", n);
        EXPECT_EQ(ini.ReadInteger("S", "N", 42), n);
    }
    EXPECT_EQ(ini.ReadString("S", "Long", ""), longValue);
    EXPECT_EQ(ini.ReadString("S", "Bytes", ""), everyByte);
    EXPECT_EQ(TIniFile(FPath).ReadString("S", "Bytes", ""), everyByte);
}

TEST_F(IniFileTest, LargeFileIsReadAndRewritten) {
    // About 10 MB in many sections; the key sought stands in the last one.
    std::string big;
    // 24000 sections of 21 lines each; the size check below keeps the file above 10 MB.
    for (int s = 0; s < 24000; ++s) {
        big += "[Section" + std::to_string(s) + "]\n";
        for (int k = 0; k < 20; ++k)
            big += "Key" + std::to_string(k) + "=some value here\n";
    }
    big += "[Last]\nK=found\n";
    ASSERT_GT(big.size(), 10'000'000u);
    Put(big);
    TIniFile ini(FPath);
    // Lower-case names find "[Last]" and "K", so the search at the file's end also ignores case.
    EXPECT_EQ(ini.ReadString("last", "k", ""), "found");
    ini.WriteString("Last", "K", "changed");
    // "found\n" is the last 6 bytes; the rewrite must change only them, to "changed\n".
    EXPECT_EQ(Bytes(), big.substr(0, big.size() - 6) + "changed\n");
}

// Written through a link, the file keeps its mode and, when the test runs as root, its owner, and
// the link stays a link.
TEST_F(IniFileTest, WriteKeepsPermissionsAndFollowsSymbolicLinks) {
    Put("[S]\nK=1\n");
    ASSERT_EQ(::chmod(FPath.c_str(), 0640), 0);
    const std::string link = (FFolder / "link.INI").string();
    fs::create_symlink(FPath, link);
    // Root writing a user's file leaves it the user's.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(FPath.c_str(), 65534, 65534), 0);
    } else {
        std::cout << "Not run as root: the owner of another user's file is not tried\n";
    }
    TIniFile(link).WriteInteger("S", "K", 2);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Bytes(), "[S]\nK=2\n");
    struct stat st {};
    ASSERT_EQ(::stat(FPath.c_str(), &st), 0);
    // 07777 keeps the permission bits together with the setuid, setgid and sticky bits, and drops
    // the file type.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
}

// A relative target is resolved from the folder of the link holding it: "sub/next" names
// "../end.INI", which lands in FFolder itself. A link into a folder that does not exist makes the
// write raise.
TEST_F(IniFileTest, ALinkIsWrittenThroughAlsoWhenTheFileItNamesIsMissing) {
    fs::create_directory(FFolder / "sub");
    const struct {
        const char* Name;
        std::vector<std::pair<std::string, std::string>> Links; // link name, what it names
        std::string Lands;                                      // where the file is written
    } cases[] = {
        {"in the same folder", {{"velorin.INI", "real.INI"}}, "real.INI"},
        {"by an absolute path", {{"velorin.INI", (FFolder / "abs.INI").string()}}, "abs.INI"},
        {"into a subfolder", {{"velorin.INI", "sub/real.INI"}}, "sub/real.INI"},
        {"through a chain of links",
         {{"velorin.INI", "sub/next"}, {"sub/next", "../end.INI"}},
         "end.INI"},
        {"into a folder that does not exist", {{"velorin.INI", "absent/real.INI"}}, ""},
    };
    // Every case removes its links and the file they led to, so each case starts from a folder
    // that holds only the empty "sub".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const auto& [link, names] : c.Links)
            fs::create_symlink(names, FFolder / link);
        const std::string raised = MessageOf([&] { TIniFile(FPath).WriteString("S", "K", "v"); });
        EXPECT_EQ(raised, c.Lands.empty() ? "Unable to write to " + FPath : kNothingRaised);
        for (const auto& [link, names] : c.Links) {
            EXPECT_TRUE(fs::is_symlink(FFolder / link)) << link << " was replaced";
            fs::remove(FFolder / link);
        }
        if (!c.Lands.empty()) {
            std::ifstream in(FFolder / c.Lands, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[S]\nK=v\n");
            fs::remove(FFolder / c.Lands);
        }
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{"sub"});
        EXPECT_TRUE(fs::is_empty(FFolder / "sub"));
    }
}

// Both paths must raise the same message and leave the file system as it was: no "absent" folder
// is created, the folder named like the file stays empty, and the real settings file keeps its
// bytes.
TEST_F(IniFileTest, RefusedWriteRaisesAndLeavesNothingBehind) {
    // Tests run as root, where permissions do not refuse a write: use paths that cannot be
    // written at all.
    const std::string noFolder = (FFolder / "absent" / "velorin.INI").string();
    const std::string isFolder = (FFolder / "folder.INI").string();
    fs::create_directory(isFolder);
    Put("[S]\nK=old\n");
    // The same existing settings file is checked after each refused path, so neither refusal may
    // touch it.
    for (const std::string& path : {noFolder, isFolder}) {
        SCOPED_TRACE(path);
        try {
            TIniFile(path).WriteString("S", "K", "new");
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Unable to write to " + path);
        }
        EXPECT_FALSE(fs::exists(FFolder / "absent"));
        EXPECT_TRUE(fs::is_directory(isFolder));
        EXPECT_TRUE(fs::is_empty(isFolder));
        EXPECT_EQ(Bytes(), "[S]\nK=old\n");
    }
}

// SIGXFSZ is ignored, so that going past RLIMIT_FSIZE makes the write fail instead of killing the
// test. A limit of 1024 bytes against a value of 4096 makes the temporary file's write fail
// partway.
TEST_F(IniFileTest, WriteFailingMidwayKeepsTheOldFile) {
    // A file size limit makes the temporary file's write fail, as a full disk would.
    Put("[S]\nK=old\n");
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Stays empty unless an Exception is caught, so a write that succeeds fails the check of the
    // message below.
    std::string message;
    try {
        TIniFile(FPath).WriteString("S", "K", std::string(4096, 'v'));
    } catch (const Exception& e) {
        message = e.Message();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(message, "Unable to write to " + FPath);
    // The old bytes remain, and only the settings file is left in the folder, so the partial
    // temporary file was removed.
    EXPECT_EQ(Bytes(), "[S]\nK=old\n");
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"velorin.INI"});
}
