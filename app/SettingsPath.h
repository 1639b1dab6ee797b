// Where the settings file lives: beside the program, named after it, when the program's folder
// may be written and is not an installed program's (a portable copy, a build folder); otherwise
// in the user's configuration folder, $XDG_CONFIG_HOME/velorin/velorin.INI. Decided once at
// start.
#pragma once

#include <optional>
#include <string>

// The environment the choice depends on; nullopt is an unset variable.
struct TSettingsEnvironment {
    std::optional<std::string> xdgConfigHome; // XDG_CONFIG_HOME
    std::optional<std::string> home;          // HOME, or the user's home folder from passwd
};

// This process's environment.
TSettingsEnvironment CurrentSettingsEnvironment();

struct TSettingsLocation {
    std::string path;   // the settings file
    std::string folder; // the folder to create before the file is used; empty beside the program
};

// The settings file of a program beside it: its path with the extension replaced by ".INI".
std::string SettingsPathFor(const std::string& executablePath);

// Beside executablePath when its folder may be written by this process's effective user and
// lies outside /usr (with /usr/local) and /opt, where installed programs live whoever runs
// them (root may write there, and must not); otherwise $XDG_CONFIG_HOME/velorin/velorin.INI, or
// $HOME/.config/velorin/velorin.INI when XDG_CONFIG_HOME is unset, empty or not absolute (such a
// value is not to be used). With no home folder either, beside the program: each change then
// reports that it cannot write. Creates nothing.
TSettingsLocation ChooseSettingsLocation(const std::string& executablePath,
                                         const TSettingsEnvironment& environment);

// Creates location.folder with its missing parents (mode 0700, as the user's configuration
// folder is made). Empty on success, else one line that names the folder and the reason.
std::string CreateSettingsFolder(const TSettingsLocation& location);

// The running program's own file (/proc/self/exe, symbolic links resolved, as Qt gives it);
// argv0 made absolute when /proc cannot tell.
std::string RunningExecutablePath(const char* argv0);
