// Whole-file access for the settings file: reading only a regular file of bounded size without
// ever blocking, and replacing a file whole (a temporary file beside it, then a rename).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <time.h>

// What tells one state of a file on disk from another: a rename, a truncation or a write in
// place changes at least one of these.
struct TFileIdentity {
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    timespec Modified{};
    timespec Changed{};
    bool operator==(const TFileIdentity& other) const;
};

enum class TFileState {
    Missing,    // no file at the path, or a folder of it missing
    Regular,    // read whole
    NotRegular, // a folder, FIFO, device or socket: never opened for its contents
    TooLarge,   // larger than the cap: not read
    Unreadable, // exists but may not be read (Error says why)
};

struct TFileContent {
    TFileState State = TFileState::Missing;
    int Error = 0;        // errno of an unreadable file
    bool Known = false;   // Identity holds what was looked at
    bool Settled = false; // no later change can leave Identity as it is (see ReadWholeFile)
    TFileIdentity Identity;
    std::string Bytes; // the whole file, when Regular
};

// The identity of what the path names now, symbolic links followed; false when it cannot be
// looked at.
bool FileIdentityOf(const std::string& path, TFileIdentity& identity);

// Reads the file at the path, symbolic links followed. What is not a regular file is refused
// before it is opened (a FIFO would block, /dev/zero never ends), and a regular file is opened
// without blocking and checked once more. More than maxSize bytes is TooLarge.
// Settled is false when the file was changed so recently that a change in the same tick of
// the clock that stamps files could keep its identity: such a copy must be read again.
TFileContent ReadWholeFile(const std::string& path, uint64_t maxSize);

// The path a write lands on: symbolic links followed to the end, also when the last one names
// a file that does not exist yet. False on a loop of links.
bool ResolveLinks(const std::string& path, std::string& target);

// True when the existing file may be opened for writing by this process (permissions, ACLs,
// a read-only mount, an immutable file), without changing it.
bool MayWrite(const std::string& path);

// Why a whole-file write may not land on the path (symbolic links followed): it names
// something that is not a regular file (a folder, FIFO, device or socket) or a loop of links,
// or its folder is missing or may not be written by this process (a read-only file system).
// Empty when the path names a regular file or nothing yet, which a write then creates.
std::string ReplaceRefusal(const std::string& path);

// Replaces the file at target (no links followed) with content: a temporary file beside it
// with the old file's mode (and owner where permitted), synced, then renamed over it. False
// when any step fails, or target is there and not a regular file (errno EISDIR for a folder,
// else EINVAL); the old file is then untouched and the temporary file removed.
// written receives the new file's state as it stands on disk after the rename.
bool ReplaceFile(const std::string& target, const std::string& content, TFileContent& written);
// The same, with the content written by `write` to the temporary file's descriptor as it
// goes (false, with errno set, when it failed), so that no copy of it is held: written then
// has no Bytes. write may be called again, from the start, on a new temporary file.
bool ReplaceFileWith(const std::string& target, const std::function<bool(int fd)>& write,
                     TFileContent& written);

// Removes the temporary files ReplaceFile left beside target when its writer was killed or
// interrupted: only regular files of its own naming pattern that no live writer holds.
void RemoveStaleTemporaries(const std::string& target);
