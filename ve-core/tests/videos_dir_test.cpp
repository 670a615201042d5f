/*
 * Checks how the videos, projects and other user folders are worked out from environment variables
 * and the user-dirs.dirs file. Both sources are replaced by maps, so the tests touch neither the
 * real environment nor the disk. Each case builds a lookup and a reader from its maps, passes them
 * to the path functions and compares the paths returned.
 */
#include <gtest/gtest.h>

#include "ve_core/paths.hpp"

#include <algorithm>
#include <map>

namespace ve_core::paths {
namespace {

SystemLookup with_env(std::map<std::string, std::string> env) {
    // The map is captured by copy, so the lookup stays valid after this function returns. The
    // second lookup gives no value, so a home folder can come just from HOME in the map.
    return {[env](std::string_view name) -> std::optional<std::string> {
                auto it = env.find(std::string(name));
                if (it == env.end()) return std::nullopt;
                return it->second;
            },
            [] { return std::optional<std::string>(); }};
}

FileReader with_files(std::map<std::string, std::string> files) {
    return [files](const std::filesystem::path& p) -> std::optional<std::string> {
        // Matches the exact path text. A path that is not in the map reads as a missing file.
        auto it = files.find(p.string());
        if (it == files.end()) return std::nullopt;
        return it->second;
    };
}

TEST(VideosDir, ReadsTheUserFoldersFileOrFallsBackToVideos) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        std::map<std::string, std::string> files;
        // Empty when no folder can be named, which here is the case without a home.
        std::optional<std::string> expected;
    };
    const std::map<std::string, std::string> home{{"HOME", "/home/u"}};
    const std::string file = "/home/u/.config/user-dirs.dirs";
    // A value counts when it is quoted and either absolute or starting with $HOME; otherwise the
    // result falls back to Videos under the home. Two rows end without a newline, so the last line
    // must be read without one. A relative XDG_CONFIG_HOME is passed over and the file is looked
    // for under ~/.config.
    const Case cases[] = {
        {"no file", home, {}, "/home/u/Videos"},
        {"home-relative value", home, {{file, "# c\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n"}}, "/home/u/Filme"},
        {"absolute value", home, {{file, "XDG_VIDEOS_DIR=\"/media/v\"\n"}}, "/media/v"},
        {"relative value ignored", home, {{file, "XDG_VIDEOS_DIR=\"Filme\"\n"}}, "/home/u/Videos"},
        {"unquoted value ignored", home, {{file, "XDG_VIDEOS_DIR=$HOME/Filme\n"}}, "/home/u/Videos"},
        {"other folders only", home, {{file, "XDG_MUSIC_DIR=\"$HOME/M\"\n"}}, "/home/u/Videos"},
        {"escaped quote", home, {{file, "XDG_VIDEOS_DIR=\"$HOME/a\\\"b\"\n"}}, "/home/u/a\"b"},
        {"last line wins", home, {{file, "XDG_VIDEOS_DIR=\"$HOME/A\"\nXDG_VIDEOS_DIR=\"$HOME/B\"\n"}}, "/home/u/B"},
        {"settings folder from the environment",
         {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}},
         {{"/cfg/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/V2\""}},
         "/home/u/V2"},
        {"relative settings folder ignored",
         {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "cfg"}},
         {{file, "XDG_VIDEOS_DIR=\"$HOME/V3\""}},
         "/home/u/V3"},
        {"no home", {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto system = with_env(c.env);
        auto files = with_files(c.files);
        auto got = videos_dir(system, files);
        if (c.expected) {
            EXPECT_EQ(got, std::filesystem::path(*c.expected)) << c.what;
            // The projects folder is derived from the videos folder, so it must follow each change
            // to it and be absent when that is absent.
            EXPECT_EQ(projects_dir(system, files), std::filesystem::path(*c.expected) / "Kestrova") << c.what;
        } else {
            EXPECT_EQ(got, std::nullopt) << c.what;
            EXPECT_EQ(projects_dir(system, files), std::nullopt) << c.what;
        }
    }
}

TEST(VideosDir, HomeIsWrittenAsATilde) {
    auto system = with_env({{"HOME", "/home/u"}});
    EXPECT_EQ(with_home_abbreviated("/home/u/Videos/Kestrova", system), "~/Videos/Kestrova");
    EXPECT_EQ(with_home_abbreviated("/home/u", system), "~");
    // "/home/u" is a prefix of this text but not a whole path component, so a plain prefix
    // comparison would wrongly shorten it.
    EXPECT_EQ(with_home_abbreviated("/home/user2/x", system), "/home/user2/x");
    EXPECT_EQ(with_home_abbreviated("/media/v/Kestrova", system), "/media/v/Kestrova");
}

TEST(UserFolders, ListEveryFolderOfTheUsersOwn) {
    // Looks for the exact path, so finding a parent folder in the list doesn't count as finding
    // its child.
    const auto has = [](const std::vector<std::filesystem::path>& list, const char* dir) {
        return std::find(list.begin(), list.end(), std::filesystem::path(dir)) != list.end();
    };
    // With just HOME set, the list must hold the default base folders, the system-wide ones, the
    // usual user folders and the program's own folders inside them.
    auto defaults = user_folders(with_env({{"HOME", "/home/u"}}), with_files({}));
    for (const char* dir : {"/home/u", "/home/u/.local/share", "/home/u/.config", "/home/u/.cache",
                            "/home/u/.local/state", "/usr/local/share", "/usr/share", "/etc/xdg", "/home/u/Desktop",
                            "/home/u/Documents", "/home/u/Videos", "/home/u/.local/share/kestrova",
                            "/home/u/.cache/kestrova", "/home/u/Videos/Kestrova"}) {
        EXPECT_TRUE(has(defaults, dir)) << dir;
    }

    // Overrides most defaults at once. The relative XDG_STATE_HOME gives way to
    // /home/u/.local/state, and XDG_DATA_DIRS is split at colons with its relative entry dropped,
    // leaving /opt/share and /srv/share. The file is read from /c because XDG_CONFIG_HOME moves it
    // there.
    auto set = user_folders(with_env({{"HOME", "/home/u"},
                                      {"XDG_DATA_HOME", "/d"},
                                      {"XDG_STATE_HOME", "relative/ignored"},
                                      {"XDG_RUNTIME_DIR", "/run/user/7"},
                                      {"XDG_DATA_DIRS", "/opt/share:relative:/srv/share"},
                                      {"XDG_CONFIG_HOME", "/c"}}),
                            with_files({{"/c/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Musik\"\nXDG_DOWNLOAD_DIR=\"/mnt/dl\"\n"
                                                              "XDG_VIDEOS_DIR=\"/mnt/v\"\nNOT_A_DIR=\"/x\"\n"}}));
    // /d/kestrova and /mnt/v/Kestrova show that the program's own folders follow the moved data
    // and videos folders.
    for (const char* dir : {"/d", "/home/u/.local/state", "/run/user/7", "/opt/share", "/srv/share", "/c",
                            "/home/u/Musik", "/mnt/dl", "/mnt/v", "/mnt/v/Kestrova", "/d/kestrova"}) {
        EXPECT_TRUE(has(set, dir)) << dir;
    }
    // NOT_A_DIR is no user folder key, so its value is left out even though it is absolute and
    // quoted.
    EXPECT_FALSE(has(set, "/x"));
    EXPECT_FALSE(has(set, "relative"));

    // Without a home only what the environment names absolutely.
    auto homeless = user_folders(with_env({{"XDG_CACHE_HOME", "/k"}}), with_files({}));
    EXPECT_TRUE(has(homeless, "/k"));
    // The system-wide default stays in the list, as it doesn't depend on a home.
    EXPECT_TRUE(has(homeless, "/usr/share"));
    // Joining "Videos" to an empty home as text would give this path at the root.
    EXPECT_FALSE(has(homeless, "/Videos"));
}

}  // namespace
}  // namespace ve_core::paths
