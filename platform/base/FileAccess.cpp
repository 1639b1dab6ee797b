#include "base/FileAccess.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The clock the kernel stamps files with (its coarse wall clock), read before a file is
// looked at.
timespec stampClock() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

TFileIdentity identityOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// A change made after lookedAt is stamped at lookedAt or later, so it cannot keep timestamps
// that lie before it. Timestamps without nanoseconds may come from a file system that stores
// whole (or even pairs of) seconds, where a later change can be stamped the same: those are
// trusted only once they are more than 2 s old.
bool settled(const struct stat& st, timespec lookedAt) {
    if (st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0) lookedAt.tv_sec -= 2;
    return before(st.st_mtim, lookedAt) && before(st.st_ctim, lookedAt);
}

bool missingError(int error) {
    return error == ENOENT || error == ENOTDIR;
}

// The state of a file that is not read (or not yet): from what stat told.
TFileContent refusedOrNot(const struct stat& st, uint64_t maxSize, timespec lookedAt) {
    TFileContent c;
    c.Known = true;
    c.Identity = identityOf(st);
    c.Settled = settled(st, lookedAt);
    if (!S_ISREG(st.st_mode))
        c.State = TFileState::NotRegular;
    else if (static_cast<uint64_t>(st.st_size) > maxSize)
        c.State = TFileState::TooLarge;
    else
        c.State = TFileState::Regular;
    return c;
}

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

mode_t defaultMode() {
    // The mode a newly created file would get: 0666 less the umask (one thread only).
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

void splitPath(const std::string& path, std::string& folder, std::string& base) {
    const size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    base = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Temporary files are ".<name>.XXXXXX" beside the file, the X's filled by mkostemp.
constexpr size_t kRandomPart = 6;

std::string temporaryPattern(const std::string& folder, const std::string& base) {
    return (folder == "." ? std::string("./") : folder) + "." + base + "." +
           std::string(kRandomPart, 'X');
}

bool isTemporaryName(const std::string& name, const std::string& base) {
    if (name.size() != base.size() + 2 + kRandomPart) return false;
    if (name[0] != '.' || name.compare(1, base.size(), base) != 0 || name[base.size() + 1] != '.')
        return false;
    for (size_t i = base.size() + 2; i < name.size(); ++i) {
        const char c = name[i];
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!alnum) return false;
    }
    return true;
}
} // namespace

bool TFileIdentity::operator==(const TFileIdentity& o) const {
    return Device == o.Device && Inode == o.Inode && Size == o.Size &&
           Modified.tv_sec == o.Modified.tv_sec && Modified.tv_nsec == o.Modified.tv_nsec &&
           Changed.tv_sec == o.Changed.tv_sec && Changed.tv_nsec == o.Changed.tv_nsec;
}

bool FileIdentityOf(const std::string& path, TFileIdentity& identity) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    identity = identityOf(st);
    return true;
}

TFileContent ReadWholeFile(const std::string& path, uint64_t maxSize) {
    const timespec lookedAt = stampClock();
    TFileContent c;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (!missingError(errno)) {
            c.State = TFileState::Unreadable;
            c.Error = errno;
        }
        return c;
    }
    c = refusedOrNot(st, maxSize, lookedAt);
    if (c.State != TFileState::Regular) return c;

    // The path may have been replaced since: whatever is opened is checked again.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (missingError(errno)) return TFileContent{};
        c.State = TFileState::Unreadable;
        c.Error = errno;
        return c;
    }
    if (::fstat(fd, &st) != 0) {
        c.State = TFileState::Unreadable;
        c.Error = errno;
        ::close(fd);
        return c;
    }
    c = refusedOrNot(st, maxSize, lookedAt);
    if (c.State == TFileState::Regular) {
        c.Bytes.reserve(static_cast<size_t>(st.st_size));
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                c.State = TFileState::Unreadable;
                c.Error = errno;
                break;
            }
            // It grew while it was read.
            if (c.Bytes.size() + static_cast<size_t>(n) > maxSize) {
                c.State = TFileState::TooLarge;
                break;
            }
            c.Bytes.append(buffer, static_cast<size_t>(n));
        }
        if (c.State != TFileState::Regular) {
            c.Bytes.clear();
            c.Bytes.shrink_to_fit();
        }
    }
    ::close(fd);
    return c;
}

bool ResolveLinks(const std::string& path, std::string& target) {
    target = path;
    // As many links as the system itself follows in one path.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::vector<char> buffer(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(target.c_str(), buffer.data(), buffer.size());
        if (n < 0 || static_cast<size_t>(n) >= buffer.size()) return false;
        const std::string link(buffer.data(), static_cast<size_t>(n));
        if (link.empty()) return false;
        if (link[0] == '/') {
            target = link;
        } else {
            const size_t slash = target.rfind('/');
            target =
                (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + link;
        }
    }
    return false;
}

bool MayWrite(const std::string& path) {
    // Opening for writing without truncating changes nothing, and asks exactly the question.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::string ReplaceRefusal(const std::string& path) {
    std::string target;
    if (!ResolveLinks(path, target)) return "a loop of symbolic links";
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) return "it is a folder, not a regular file";
        if (S_ISFIFO(st.st_mode)) return "it is a FIFO, not a regular file";
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "it is a device, not a regular file";
        if (S_ISSOCK(st.st_mode)) return "it is a socket, not a regular file";
        return "it is not a regular file";
    }
    // A regular file or nothing yet: the write makes its temporary file in the folder and
    // renames it there, so the folder must be there and writable (not on a read-only file
    // system).
    std::string folder, base;
    splitPath(target, folder, base);
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "its folder " + folder + " does not exist";
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
    return "";
}

bool ReplaceFile(const std::string& target, const std::string& content, TFileContent& written) {
    if (!ReplaceFileWith(
            target, [&content](int fd) { return writeAll(fd, content); }, written))
        return false;
    written.Bytes = content;
    return true;
}

bool ReplaceFileWith(const std::string& target, const std::function<bool(int fd)>& write,
                     TFileContent& written) {
    std::string folder, base;
    splitPath(target, folder, base);
    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;
    // A rename would put a regular file in place of a FIFO, a device or a socket.
    if (existed && !S_ISREG(old.st_mode)) {
        errno = S_ISDIR(old.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    mode_t mode = existed ? (old.st_mode & 07777) : defaultMode();

    // Another writer's clean-up may remove a temporary file in the moment between its creation
    // and its lock; the file is then written again under a new name.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string temp = temporaryPattern(folder, base);
        const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) return false;
        // Held until the rename: tells a clean-up that this temporary file is in use.
        bool ok = ::flock(fd, LOCK_EX) == 0;
        // The owner (root writing a user's file) and group where permitted; the mode after it,
        // since changing the owner clears set-id bits. A writer who may give the file neither
        // (the group is not one of the writer's) leaves it in the writer's own group, which is
        // then not given the old group's permissions.
        if (ok && existed && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
            ::fchown(fd, old.st_uid, old.st_gid) != 0 &&
            ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0)
            mode &= ~static_cast<mode_t>(S_IRWXG | S_ISGID);
        ok = ok && ::fchmod(fd, mode) == 0 && write(fd) && ::fsync(fd) == 0;
        struct stat mine {};
        ok = ok && ::fstat(fd, &mine) == 0;
        if (ok && mine.st_nlink == 0) {
            ::close(fd);
            continue;
        }
        ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
        if (!ok) {
            ::unlink(temp.c_str());
            ::close(fd);
            return false;
        }
        // What is at the target now, if it is still this file.
        const timespec lookedAt = stampClock();
        struct stat now {};
        written = TFileContent{};
        written.State = TFileState::Regular;
        if (::stat(target.c_str(), &now) == 0 && now.st_dev == mine.st_dev &&
            now.st_ino == mine.st_ino) {
            written.Known = true;
            written.Identity = identityOf(now);
            written.Settled = settled(now, lookedAt);
        }
        ::close(fd);
        // Make the rename itself durable; the new file is in place either way.
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return true;
    }
    return false;
}

void RemoveStaleTemporaries(const std::string& target) {
    std::string folder, base;
    splitPath(target, folder, base);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const int dirFd = ::dirfd(dir);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        if (isTemporaryName(entry->d_name, base)) names.emplace_back(entry->d_name);
    for (const std::string& name : names) {
        // Never through a link, never anything but a regular file.
        const int fd = ::openat(dirFd, name.c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {
        }, now{};
        // A writer that is alive holds its lock until its rename; a killed one holds none.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dirFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == held.st_dev && now.st_ino == held.st_ino)
            ::unlinkat(dirFd, name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(dir);
}
