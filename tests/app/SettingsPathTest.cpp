// Where the settings file lives: beside the program when the user may write its folder,
// otherwise in the user's configuration folder, created on the way. Each case runs as an
// unprivileged user in a child process, since root may write any folder.
#include "app/SettingsPath.h"
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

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
