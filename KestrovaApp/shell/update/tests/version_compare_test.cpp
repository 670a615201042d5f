/*
 * Checks the rule that decides whether one version is newer than another, through a table of pairs
 * given to isNewer and direct checks of the numbers versionParts reads.
 */
#include "shell/update/version_compare.hpp"

#include <gtest/gtest.h>

namespace kestrova::shell::update {
namespace {

struct NewerCase {
    const char* a;
    const char* b;
    bool newer;
};

// Parts compare as numbers, so 1.2.10 beats 1.2.9, and missing parts count as zero, so 1.2 equals
// 1.2.0. The twenty nines exceed 64 bits and must not count as newer than 1.
TEST(VersionCompare, NewerFollowsTheLiteralRule) {
    const NewerCase cases[] = {
        {"v1.2.10", "1.2.9", true},
        {"1.2", "1.2.0", false},
        {"1.2.0.1", "1.2", true},
        {"1.3.0-beta.2", "1.2.9", true},
        {"1.2.3-rc1", "1.2.3", false},
        {"1.x", "1.0", false},
        {"1.0", "1.x", false},
        {"V2.0", "1.0", false},
        {" vv1.0v\t", "0.9", true},
        {"+2", "1", true},
        {"99999999999999999999", "1", false},
        {"1.2.10\n", "1.2.9", false},
        {"-", "0", false},
        {"", "0.0.0", false},
        {"0.3.0", "0.2.0", true},
        {"-9223372036854775808", "-9223372036854775807", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isNewer(c.a, c.b), c.newer) << '"' << c.a << "\" against \"" << c.b << '"';
    }
}

TEST(VersionCompare, PartsDropPrereleaseAndReadBadPiecesAsZero) {
    EXPECT_EQ(versionParts("1.3.0-beta.2"), (std::vector<std::int64_t>{1, 3, 0}));
    EXPECT_EQ(versionParts("1.x"), (std::vector<std::int64_t>{1, 0}));
    EXPECT_EQ(versionParts("--1.2"), (std::vector<std::int64_t>{1, 2}));
    // Empty pieces vanish instead of becoming zeros, yet a text with no pieces at all still gives
    // one zero, as the next check shows.
    EXPECT_EQ(versionParts("1..2."), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(versionParts("-"), (std::vector<std::int64_t>{0}));
}

TEST(VersionCompare, LocalVersionIsTheProjectVersion) {
    const auto v = localVersion();
    EXPECT_FALSE(v.empty());
    EXPECT_FALSE(isNewer(v, v));
}

}  // namespace
}  // namespace kestrova::shell::update
