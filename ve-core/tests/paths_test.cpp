/*
 * Checks where the home, cache and data folders are looked up and how private folders are created.
 * The first tests pass home_dir and data_dir a SystemLookup, so they need no change to the
 * environment. The later ones set real variables through ScopedEnv and call the functions without
 * arguments, or create folders on disk.
 */
#include <gtest/gtest.h>

#include "ve_core/paths.hpp"
#include "ve_test/scoped_env.hpp"

namespace ve_core::paths {
namespace {

// Answers only for HOME and reports other variables as unset. The lambdas capture by value, so the
// lookup stays usable after the arguments are gone.
SystemLookup fixed(std::optional<std::string> home, std::optional<std::string> database_home) {
    return {[home](std::string_view name) -> std::optional<std::string> {
                if (name == "HOME") return home;
                return std::nullopt;
            },
            [database_home] { return database_home; }};
}

// An empty or relative HOME counts as missing, and so does such an entry from the user database.
// With neither usable there is no home, and then no data folder either.
TEST(Paths, HomeComesFromTheEnvironmentThenTheUserDatabase) {
    EXPECT_EQ(home_dir(fixed("/home/u", "/db")), std::filesystem::path("/home/u"));
    EXPECT_EQ(home_dir(fixed("", "/db")), std::filesystem::path("/db"));
    EXPECT_EQ(home_dir(fixed("relative", "/db")), std::filesystem::path("/db"));
    EXPECT_EQ(home_dir(fixed(std::nullopt, "relative")), std::nullopt);
    EXPECT_EQ(home_dir(fixed(std::nullopt, "/db")), std::filesystem::path("/db"));
    EXPECT_EQ(home_dir(fixed(std::nullopt, "")), std::nullopt);
    EXPECT_EQ(home_dir(fixed(std::nullopt, std::nullopt)), std::nullopt);
    EXPECT_EQ(data_dir(fixed(std::nullopt, std::nullopt)), std::nullopt);
}

TEST(Paths, ProcessLookupReadsTheRealUserDatabase) {
    auto lookup = SystemLookup::process();
    // Every account this runs under has an entry; its home may be anything.
    EXPECT_TRUE(lookup.user_database_home().has_value());
}

}  // namespace
}  // namespace ve_core::paths



#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ve_test::ScopedEnv;

TEST(Paths, CacheAndDataFollowAbsoluteXdgVariables) {
    // The guards need names: an unnamed temporary would be destroyed at the end of its own
    // statement, before the calls below.
    ScopedEnv home("HOME", "/home/someone");
    ScopedEnv cache("XDG_CACHE_HOME", "/tmp/x");
    ScopedEnv data("XDG_DATA_HOME", "/tmp/d");
    EXPECT_EQ(ve_core::paths::home_dir(), std::filesystem::path("/home/someone"));
    EXPECT_EQ(ve_core::paths::cache_dir(), std::filesystem::path("/tmp/x/kestrova"));
    EXPECT_EQ(ve_core::paths::data_dir(), std::filesystem::path("/tmp/d/kestrova"));
}

TEST(Paths, UnsetOrRelativeXdgVariablesFallBackBelowHome) {
    ScopedEnv home("HOME", "/home/someone");
    // The cast gives the list a single element type; a bare nullptr beside string literals would
    // not compile here.
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/cache"}) {
        ScopedEnv cache("XDG_CACHE_HOME", value);
        ScopedEnv data("XDG_DATA_HOME", value);
        EXPECT_EQ(ve_core::paths::cache_dir(), std::filesystem::path("/home/someone/.cache/kestrova"));
        EXPECT_EQ(ve_core::paths::data_dir(), std::filesystem::path("/home/someone/.local/share/kestrova"));
    }
}

TEST(Paths, HomeFallsBackToThePasswordDatabase) {
    ScopedEnv home("HOME", nullptr);
    auto dir = ve_core::paths::home_dir();
    // The test user always has an entry; its folder is absolute.
    ASSERT_TRUE(dir.has_value());
    EXPECT_TRUE(dir->is_absolute());
}

TEST(Paths, MakePrivateDirsCreatesMissingFoldersOwnerOnly) {
    // The process id keeps simultaneous runs apart. The folder is removed first because a failed
    // ASSERT leaves the test before the cleanup at its end, and a leftover folder would hide
    // whether the call creates anything.
    auto base = std::filesystem::temp_directory_path() / ("paths-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(base);
    auto deep = base / "a" / "b";
    ASSERT_TRUE(ve_core::paths::make_private_dirs(deep));
    struct stat info{};
    ASSERT_EQ(::stat(deep.c_str(), &info), 0);
    // The mask drops the file type bits of st_mode, leaving the permissions to compare.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(ve_core::paths::make_private_dirs(deep));  // existing folder is fine
    std::filesystem::remove_all(base);
}

}  // namespace
