// Where the settings file lives: beside the program, or in the user's configuration folder.
#include "app/SettingsPath.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives nullopt only for an unset variable, so callers can tell it apart from one set to an empty
// string.
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// "prog" gives ".", "/prog" gives "/", "/a/b/prog" gives "/a/b".
std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Writable for the effective user, as opening a file there would find: root passes any
// permission bits, a read-only mount refuses everyone.
bool mayWriteIn(const std::string& folder) {
    // AT_EACCESS checks with the effective user and group ids; X_OK is also needed, since a file
    // can only be created in a folder that may be searched.
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// A folder of the installed system: /usr and everything under it (/usr/local too), /opt.
bool installedFolder(const std::string& folder) {
    for (const std::string root : {"/usr", "/opt"}) {
        // The next character must end the prefix, so "/usr/local" matches "/usr" but "/usrx" does
        // not.
        if (folder.compare(0, root.size(), root) == 0 &&
            (folder.size() == root.size() || folder[root.size()] == '/'))
            return true;
    }
    return false;
}

bool usable(const std::optional<std::string>& folder) {
    // An empty or relative value is refused, as the base folder must be absolute.
    return folder.has_value() && !folder->empty() && folder->front() == '/';
}

} // namespace

std::string SettingsPathFor(const std::string& executablePath) {
    const size_t slash = executablePath.find_last_of('/');
    const size_t dot = executablePath.find_last_of('.');
    // A dot before the last slash belongs to a folder name: "/a/b.c/prog" gives "/a/b.c/prog.INI",
    // and "/a/prog.bin" gives "/a/prog.INI".
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? executablePath.substr(0, dot) : executablePath) + ".INI";
}

TSettingsEnvironment CurrentSettingsEnvironment() {
    TSettingsEnvironment environment{variable("XDG_CONFIG_HOME"), variable("HOME")};
    // An empty HOME is treated like an unset one.
    if (!environment.home.has_value() || environment.home->empty()) {
        // No HOME (a service, a scrubbed environment): the passwd entry still knows it.
        if (const passwd* user = ::getpwuid(::geteuid());
            user != nullptr && user->pw_dir != nullptr)
            environment.home = user->pw_dir;
    }
    return environment;
}

TSettingsLocation ChooseSettingsLocation(const std::string& executablePath,
                                         const TSettingsEnvironment& environment) {
    const std::string beside = SettingsPathFor(executablePath);
    const std::string programFolder = folderOf(executablePath);
    // The empty folder tells CreateSettingsFolder to create nothing.
    if (!installedFolder(programFolder) && mayWriteIn(programFolder)) return {beside, ""};
    std::string configHome;
    if (usable(environment.xdgConfigHome))
        configHome = *environment.xdgConfigHome;
    else if (usable(environment.home))
        configHome = *environment.home + "/.config";
    else
        return {beside, ""};
    // Trailing slashes are dropped so the result has no doubled slash: "/home/u/.config/" becomes
    // "/home/u/.config".
    while (configHome.size() > 1 && configHome.back() == '/')
        configHome.pop_back();
    const std::string folder = configHome + "/velorin";
    return {folder + "/velorin.INI", folder};
}

std::string CreateSettingsFolder(const TSettingsLocation& location) {
    const std::string& folder = location.folder;
    if (folder.empty()) return "";
    // Each missing folder from the top down; one that exists already is left as it is.
    for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string part = end == std::string::npos ? folder : folder.substr(0, end);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return "cannot create the settings folder " + part + ": " + std::strerror(errno);
        if (end == std::string::npos) break;
    }
    // EEXIST is also returned when a file that is not a folder holds the name, so the result is
    // checked here.
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0)
        return "cannot create the settings folder " + folder + ": " + std::strerror(errno);
    if (!S_ISDIR(status.st_mode))
        return "cannot create the settings folder " + folder + ": " + std::strerror(ENOTDIR);
    return "";
}

std::string RunningExecutablePath(const char* argv0) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) return std::string(buffer, static_cast<size_t>(n));
    // A null argv0 falls back to the program's name.
    const std::string given = argv0 != nullptr ? argv0 : "velorin";
    if (!given.empty() && given.front() == '/') return given;
    char cwd[PATH_MAX];
    // When the working folder cannot be read, the relative path is returned as given.
    if (::getcwd(cwd, sizeof cwd) == nullptr) return given;
    return std::string(cwd) + "/" + given;
}
