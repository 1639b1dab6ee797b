// Where the settings file lives: beside the program when the user may write its folder and the
// program is not an installed one, otherwise in the user's configuration folder, created on the
// way. Each case runs in a child process, as an unprivileged user where it is about a folder
// the user may not write (root may write any folder), as root where it is about root.
#include "app/SettingsPath.h"
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A program's folder, a configuration folder and a home folder in a temporary folder that
// the unprivileged user may enter; the program's folder is writable or read-only as asked.
class SettingsPlaces {
public:
    explicit SettingsPlaces(bool programFolderWritable) {
        std::string pattern = (fs::temp_directory_path() / "velorin-place-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
        Root = pattern;
        fs::permissions(Root, fs::perms(0755));
        for (const fs::path& folder : {Program(), Config(), Home()}) {
            fs::create_directory(folder);
            fs::permissions(folder, fs::perms(0777));
        }
        if (!programFolderWritable) fs::permissions(Program(), fs::perms(0555));
    }
    ~SettingsPlaces() {
        std::error_code ignored;
        fs::permissions(Program(), fs::perms(0755), ignored);
        fs::permissions(Home(), fs::perms(0755), ignored);
        fs::remove_all(Root, ignored);
    }
    SettingsPlaces(const SettingsPlaces&) = delete;
    SettingsPlaces& operator=(const SettingsPlaces&) = delete;

    fs::path Program() const { return Root / "bin"; }
    fs::path Config() const { return Root / "config"; }
    fs::path Home() const { return Root / "home"; }

    fs::path Root;
};

// What the child found: the path chosen, what creating its folder said, and that folder's
// state afterwards.
std::string Outcome(const fs::path& executable, const TSettingsEnvironment& environment) {
    const TSettingsLocation location = ChooseSettingsLocation(executable.string(), environment);
    const std::string problem = CreateSettingsFolder(location);
    std::string text = "path " + location.path + "\nproblem " + problem + "\n";
    struct stat status {};
    if (!location.folder.empty()) {
        if (::stat(location.folder.c_str(), &status) != 0)
            text += "folder missing\n";
        else
            text += "folder mode " + std::to_string(status.st_mode & 07777) + "\n";
    }
    return text;
}

enum class Xdg { Unset, Empty, Relative, Set };
enum class Expect { Beside, InConfig, InHome };

struct PlaceCase {
    const char* what;
    bool programFolderWritable;
    Xdg xdg;
    Expect expect;
};

const PlaceCase kPlaces[] = {
    {"a writable program folder keeps the file beside the program", true, Xdg::Set, Expect::Beside},
    {"a read-only program folder and XDG_CONFIG_HOME set", false, Xdg::Set, Expect::InConfig},
    {"a read-only program folder and XDG_CONFIG_HOME unset", false, Xdg::Unset, Expect::InHome},
    {"a read-only program folder and XDG_CONFIG_HOME empty", false, Xdg::Empty, Expect::InHome},
    {"a read-only program folder and XDG_CONFIG_HOME not absolute", false, Xdg::Relative,
     Expect::InHome},
};

} // namespace

TEST(SettingsPath, IsBesideAWritableProgramElseInTheUsersConfigurationFolder) {
    for (const PlaceCase& c : kPlaces) {
        SCOPED_TRACE(c.what);
        const SettingsPlaces places(c.programFolderWritable);
        // A program of another name: beside it the file takes that name, elsewhere velorin's.
        const fs::path executable = places.Program() / "velorin-portable";
        TSettingsEnvironment environment{std::nullopt, places.Home().string()};
        if (c.xdg == Xdg::Empty) environment.xdgConfigHome = "";
        if (c.xdg == Xdg::Relative) environment.xdgConfigHome = "config";
        if (c.xdg == Xdg::Set) environment.xdgConfigHome = places.Config().string() + "/";

        std::string expected;
        const int userOnly = 0700;
        switch (c.expect) {
        case Expect::Beside:
            expected =
                "path " + (places.Program() / "velorin-portable.INI").string() + "\nproblem \n";
            break;
        case Expect::InConfig:
            expected = "path " + (places.Config() / "velorin/velorin.INI").string() +
                       "\nproblem \nfolder mode " + std::to_string(userOnly) + "\n";
            break;
        case Expect::InHome:
            expected = "path " + (places.Home() / ".config/velorin/velorin.INI").string() +
                       "\nproblem \nfolder mode " + std::to_string(userOnly) + "\n";
            break;
        }
        EXPECT_EQ(
            RunInChild([&] { return Outcome(executable, environment); }, TChildUser::Unprivileged),
            expected);
        if (c.expect == Expect::Beside) {
            EXPECT_FALSE(fs::exists(places.Config() / "velorin")) << "a folder made for nothing";
        }
    }
}

TEST(SettingsPath, ReplacesTheExtensionOrAddsOne) {
    EXPECT_EQ(SettingsPathFor("/opt/velorin/velorin"), "/opt/velorin/velorin.INI");
    EXPECT_EQ(SettingsPathFor("/opt/v1.2/velorin"), "/opt/v1.2/velorin.INI");
    EXPECT_EQ(SettingsPathFor("/opt/tools/X.exe"), "/opt/tools/X.INI");
}

// Root may write /usr/bin: an installed program still keeps its settings in the user's folder,
// never under /usr or /opt.
TEST(SettingsPath, AnInstalledProgramRunByRootKeepsItsSettingsInTheConfigurationFolder) {
    if (::geteuid() != 0)
        std::cout << "Not run as root: these folders are read-only for this user, and the "
                     "cases show the rule only as any read-only folder's\n";
    const SettingsPlaces places(true);
    const TSettingsEnvironment environment{places.Config().string(), places.Home().string()};
    const std::string expected = "path " + (places.Config() / "velorin/velorin.INI").string() +
                                 "\nproblem \nfolder mode " + std::to_string(0700) + "\n";
    for (const char* program : {"/usr/bin/velorin", "/usr/local/bin/velorin", "/usr/games/velorin",
                                "/opt/velorin/velorin", "/opt/velorin/bin/velorin"}) {
        SCOPED_TRACE(program);
        EXPECT_EQ(RunInChild([&] { return Outcome(program, environment); }), expected);
        fs::remove_all(places.Config() / "velorin");
    }
}

TEST(SettingsPath, AConfigurationFolderThatCannotBeMadeIsToldWithItsName) {
    const SettingsPlaces places(false);
    fs::permissions(places.Home(), fs::perms(0555));
    const TSettingsEnvironment environment{std::nullopt, places.Home().string()};
    EXPECT_EQ(RunInChild([&] { return Outcome(places.Program() / "velorin", environment); },
                         TChildUser::Unprivileged),
              "path " + (places.Home() / ".config/velorin/velorin.INI").string() +
                  "\nproblem cannot create the settings folder " +
                  (places.Home() / ".config").string() + ": Permission denied\nfolder missing\n");
}

TEST(SettingsPath, WithNoHomeFolderAtAllItStaysBesideTheProgram) {
    const SettingsPlaces places(false);
    EXPECT_EQ(RunInChild([&] { return Outcome(places.Program() / "velorin", {}); },
                         TChildUser::Unprivileged),
              "path " + (places.Program() / "velorin.INI").string() + "\nproblem \n");
}
