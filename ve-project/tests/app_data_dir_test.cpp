/*
 * Checks how app_data_dir picks the application's data folder. FakeSystem holds an environment and
 * a user database entry and hands them over as a SystemLookup, so the table test does not depend
 * on the real user's settings. An absolute XDG_DATA_HOME wins, then a non-empty HOME, then the
 * database home; with none of them the result is empty.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "ve_project/settings/app_data_dir.hpp"

namespace ve_project {
namespace {

struct FakeSystem {
    std::map<std::string, std::string, std::less<>> env;
    std::optional<std::string> database_home;

    // Both callbacks capture this, so the FakeSystem must outlive the lookup it returns.
    ve_core::paths::SystemLookup lookup() const {
        ve_core::paths::SystemLookup system;
        system.env = [this](std::string_view name) -> std::optional<std::string> {
            auto it = env.find(name);
            // Unset gives nullopt while an empty value comes back as an empty string, so the table
            // can test the two apart.
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        system.user_database_home = [this] { return database_home; };
        return system;
    }
};

TEST(AppDataDir, FollowsTheDataFolderRules) {
    struct Case {
        const char* name;
        FakeSystem system;
        std::optional<std::filesystem::path> expected;
    } cases[] = {
        {"absolute XDG_DATA_HOME", {{{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}}, "/db"}, "/x/data/kestrova"},
        {"relative XDG_DATA_HOME is ignored",
         {{{"XDG_DATA_HOME", "data"}, {"HOME", "/home/u"}}, "/db"},
         "/home/u/.local/share/kestrova"},
        {"empty XDG_DATA_HOME", {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/db"}, "/home/u/.local/share/kestrova"},
        {"unset XDG_DATA_HOME", {{{"HOME", "/home/u"}}, "/db"}, "/home/u/.local/share/kestrova"},
        {"empty HOME takes the user database", {{{"HOME", ""}}, "/db/u"}, "/db/u/.local/share/kestrova"},
        {"unset HOME takes the user database", {{}, "/db/u"}, "/db/u/.local/share/kestrova"},
        {"empty database home", {{}, ""}, std::nullopt},
        {"no home at all", {{}, std::nullopt}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(app_data_dir(c.system.lookup()), c.expected) << c.name;
}

TEST(AppDataDir, CreatesNothing) {
    auto root = std::filesystem::temp_directory_path() / "kestrova-app-data-dir-test";
    // Clears what an earlier run may have left, or the exists check at the end could fail for a
    // folder app_data_dir did not make.
    std::filesystem::remove_all(root);
    FakeSystem system{{{"XDG_DATA_HOME", root.string()}}, std::nullopt};
    auto dir = app_data_dir(system.lookup());
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(*dir, root / "kestrova");
    EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(AppDataDir, ProcessLookupGivesAnAbsoluteFolderWhenThereIsAHome) {
    auto dir = app_data_dir();
    // The real process may have no home, and an empty result then passes too.
    if (dir) {
        EXPECT_TRUE(dir->is_absolute());
        EXPECT_EQ(dir->filename(), "kestrova");
    }
}

}  // namespace
}  // namespace ve_project
