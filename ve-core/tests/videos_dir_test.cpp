#include <gtest/gtest.h>

#include "ve_core/paths.hpp"

#include <map>

namespace ve_core::paths {
namespace {

SystemLookup with_files(std::map<std::string, std::string> env, std::map<std::string, std::string> files) {
    return {[env](std::string_view name) -> std::optional<std::string> {
                auto it = env.find(std::string(name));
                if (it == env.end()) return std::nullopt;
                return it->second;
            },
            [] { return std::optional<std::string>(); },
            [files](const std::filesystem::path& p) -> std::optional<std::string> {
                auto it = files.find(p.string());
                if (it == files.end()) return std::nullopt;
                return it->second;
            }};
}

TEST(VideosDir, ReadsTheUserFoldersFileOrFallsBackToVideos) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        std::map<std::string, std::string> files;
        std::optional<std::string> expected;
    };
    const std::map<std::string, std::string> home{{"HOME", "/home/u"}};
    const std::string file = "/home/u/.config/user-dirs.dirs";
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
        auto system = with_files(c.env, c.files);
        auto got = videos_dir(system);
        if (c.expected) {
            EXPECT_EQ(got, std::filesystem::path(*c.expected)) << c.what;
            EXPECT_EQ(projects_dir(system), std::filesystem::path(*c.expected) / "Kestrova") << c.what;
        } else {
            EXPECT_EQ(got, std::nullopt) << c.what;
            EXPECT_EQ(projects_dir(system), std::nullopt) << c.what;
        }
    }
}

TEST(VideosDir, HomeIsWrittenAsATilde) {
    auto system = with_files({{"HOME", "/home/u"}}, {});
    EXPECT_EQ(with_home_abbreviated("/home/u/Videos/Kestrova", system), "~/Videos/Kestrova");
    EXPECT_EQ(with_home_abbreviated("/home/u", system), "~");
    EXPECT_EQ(with_home_abbreviated("/home/user2/x", system), "/home/user2/x");
    EXPECT_EQ(with_home_abbreviated("/media/v/Kestrova", system), "/media/v/Kestrova");
}

}  // namespace
}  // namespace ve_core::paths
