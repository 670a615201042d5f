#include <gtest/gtest.h>

#include "ve_core/paths.hpp"

namespace ve_core::paths {
namespace {

SystemLookup fixed(std::optional<std::string> home, std::optional<std::string> database_home) {
    return {[home](std::string_view name) -> std::optional<std::string> {
                if (name == "HOME") return home;
                return std::nullopt;
            },
            [database_home] { return database_home; }};
}

TEST(Paths, HomeComesFromTheEnvironmentThenTheUserDatabase) {
    EXPECT_EQ(home_dir(fixed("/home/u", "/db")), std::filesystem::path("/home/u"));
    EXPECT_EQ(home_dir(fixed("", "/db")), std::filesystem::path("/db"));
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
