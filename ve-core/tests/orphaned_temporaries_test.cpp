/*
 * Checks how leftover temporary files are recognised and removed. A name carries a mark, the
 * process id of its owner and a dash, and owner_pid_in_name extracts that id.
 * remove_orphaned_temporaries deletes the hidden files whose owner is no longer running and
 * returns how many went.
 */
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ve_core/orphaned_temporaries.hpp"
#include "ve_test/child_processes.hpp"
#include "ve_test/temp_dir.hpp"

namespace ve_core {
namespace {

namespace fs = std::filesystem;

TEST(OrphanedTemporaries, OwnerIsTheDigitsBeforeADash) {
    struct Case {
        std::string_view name;
        std::size_t at;
        std::optional<pid_t> owner;
    };
    // The second value is where the digits must start: x-123-Ab at 2 gives 123. Nine digits are
    // accepted and ten are not. No digits, a letter before the dash, a missing dash or a start
    // past the end give no owner.
    const Case cases[] = {
        {"x-123-Ab", 2, 123},        {"x-123456789-Ab", 2, 123456789},
        {"x-1234567890-Ab", 2, {}},  {"x-123", 2, {}},
        {"x--Ab", 2, {}},            {"x-12a-Ab", 2, {}},
        {"x-1", 9, {}},              {"", 0, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(owner_pid_in_name(c.name, c.at), c.owner) << c.name;
}

TEST(OrphanedTemporaries, OnlyHiddenFilesOfProcessesThatAreGoneGo) {
    ve_test::TempDir dir;
    const std::string dead = std::to_string(ve_test::gone_process_id());
    // The test's own id is sure to belong to a running process for as long as the test lasts.
    const std::string live = std::to_string(::getpid());
    const auto orphan = dir.write(".a.mp4" + std::string(owned_temporary_mark) + dead + "-AbCdEf.mp4", "x");
    const auto kept = {
        dir.write(".a.mp4" + std::string(owned_temporary_mark) + live + "-AbCdEf.mp4", "x"),
        // Not hidden, another mark, no owner.
        dir.write("a.mp4" + std::string(owned_temporary_mark) + dead + "-AbCdEf.mp4", "x"),
        dir.write(".a.mp4.other-" + dead + "-AbCdEf.mp4", "x"),
        dir.write(".a.mp4" + std::string(owned_temporary_mark) + "-AbCdEf.mp4", "x"),
        // A folder of that name.
        dir.mkdir(".d" + std::string(owned_temporary_mark) + dead + "-AbCdEf"),
    };
    // A link of that name: never followed, never removed.
    const auto target = dir.write("linked.mp4", "keep");
    const auto link = dir.path() / (".l" + std::string(owned_temporary_mark) + dead + "-AbCdEf.mp4");
    fs::create_symlink(target, link);

    EXPECT_EQ(remove_orphaned_temporaries(dir.path(), owned_temporary_mark), 1u);
    EXPECT_FALSE(fs::exists(orphan));
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
    // is_symlink looks at the link itself, whereas exists would follow it to the target.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(target));
    // A folder that cannot be read removes nothing and fails nothing.
    EXPECT_EQ(remove_orphaned_temporaries(dir.path() / "missing", owned_temporary_mark), 0u);
}

}  // namespace
}  // namespace ve_core
