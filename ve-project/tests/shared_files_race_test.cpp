// Two writers at once on the per-user files and on a branch: threads of one
// instance, and running instances (forked processes).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_token_store.hpp"
#include "support/user_folders.hpp"
#include "ve_project/settings/settings_file.hpp"
#include "ve_project/settings/stored_tokens.hpp"
#include "ve_project/settings/token_cache.hpp"
#include "ve_project/settings/token_store.hpp"
#include "ve_project/storage/manifest_file.hpp"
#include "ve_project/testing/token_store_override.hpp"
#include "ve_project/version/commit.hpp"
#include "ve_project/version/history.hpp"
#include "ve_test/child_processes.hpp"
#include "version/version_test_support.hpp"

namespace ve_project {
namespace {

namespace fs = std::filesystem;
using testing::UserFolders;

// Both loops that use this count from 0, so each writer's last stored number is 99, the value
// expect_both_counts_kept looks for.
constexpr int rounds = 100;

// Each writer counts in its own shortcut; both counts must survive.
bool count_in_settings(const std::string& writer, int i) {
    auto updated = update_settings([&](UserSettings& s) {
        // Only the writer's own key is touched, so the other writer's entry survives only if the
        // callback is handed the settings as last written, not a stale copy.
        s.keyboard_shortcuts[writer] = std::to_string(i);
        return true;
    });
    // The reload comes while the other writer is still busy, so a file caught half written would
    // fail to parse and count as a failure here.
    return updated.has_value() && load_settings().has_value();
}

void expect_both_counts_kept() {
    auto s = load_settings();
    ASSERT_TRUE(s.has_value()) << s.error();
    // A write built on a stale read near the end shows up as an older number: if b wrote back what
    // it had read before a's last update, "a" would hold 98 instead of 99.
    EXPECT_EQ(s->keyboard_shortcuts["a"], std::to_string(rounds - 1));
    EXPECT_EQ(s->keyboard_shortcuts["b"], std::to_string(rounds - 1));
}

TEST(SharedFilesRace, SettingsUpdatedFromTwoThreadsKeepBothChanges) {
    UserFolders folders;
    std::atomic<int> failures{0};
    auto writer = [&](std::string name) {
        // A failed round is counted and the loop goes on, so the total tells how many of the 200
        // updates failed. Both threads add to it, hence the atomic.
        for (int i = 0; i < rounds; ++i) failures += count_in_settings(name, i) ? 0 : 1;
    };
    std::thread a(writer, "a");
    std::thread b(writer, "b");
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    expect_both_counts_kept();
    EXPECT_EQ(testing::temporaries_in(folders.data_dir()), 0u);
}

TEST(SharedFilesRace, SettingsUpdatedFromTwoInstancesKeepBothChanges) {
    UserFolders folders;
    // The children inherit the HOME that folders set before the fork, so both work on the same
    // settings file. They report through their exit status, because a failed expectation inside a
    // child would not reach the parent's test result.
    auto statuses = ve_test::run_in_children(2, [](int which) {
        const std::string name = which == 0 ? "a" : "b";
        for (int i = 0; i < rounds; ++i) {
            if (!count_in_settings(name, i)) return 1;
        }
        return 0;
    });
    EXPECT_EQ(statuses, (std::vector<int>{0, 0}));
    expect_both_counts_kept();
}

TEST(SharedFilesRace, SettingsErrorsNameTheSettings) {
    UserFolders folders;
    // The text starts with a valid empty object, so it is refused only if the parser also checks
    // what follows the value.
    testing::write_file(folders.data_dir() / "settings.json", "{} trailing");
    auto loaded = load_settings();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_TRUE(loaded.error().text().starts_with("Invalid settings format: ")) << loaded.error();
    // The callback accepts the change, yet the update must stop at the same parse error as the
    // load, before anything is written.
    auto updated = update_settings([](UserSettings&) { return true; });
    ASSERT_FALSE(updated.has_value());
    EXPECT_EQ(updated.error(), loaded.error());
    // Left as it was: it may hold what a newer build wrote.
    EXPECT_EQ(testing::read_file(folders.data_dir() / "settings.json"), "{} trailing");
}

// Whether the stored pair is whole: both tokens from the same write.
bool whole_pair(const fs::path& file) {
    auto tokens = read_stored_tokens_json(testing::read_file(file));
    if (!tokens.has_value()) return false;
    // Dropping the first letter leaves the writer and round: "a1-7" and "r1-7" both give "1-7",
    // while "r0-7" from the other child gives "0-7" and fails. Both tokens must be non-empty, as
    // substr(1) throws on an empty string.
    return tokens->access_token.substr(1) == tokens->refresh_token.substr(1);
}

TEST(SharedFilesRace, TokenPairsWrittenByTwoInstancesStayWhole) {
    UserFolders folders;
    auto store = make_file_token_store();
    // Declared after the store it refers to, so the override ends before the store is destroyed.
    testing::ScopedTokenStore use(*store);
    const auto file = folders.data_dir() / "auth-tokens";
    auto statuses = ve_test::run_in_children(2, [&](int which) {
        for (int i = 0; i < rounds; ++i) {
            const std::string n = std::to_string(which) + "-" + std::to_string(i);
            if (!write_stored_tokens("a" + n, "r" + n).has_value()) return 1;
            // Reads the file itself rather than calling load_stored_tokens, whose cache would hide
            // a mixed pair on disk. Status 2 tells this case from a failed write, status 1.
            if (!whole_pair(file)) return 2;
        }
        return 0;
    });
    EXPECT_EQ(statuses, (std::vector<int>{0, 0}));
    EXPECT_TRUE(whole_pair(file));
    EXPECT_EQ(testing::temporaries_in(folders.data_dir()), 0u);
}

// Names in the folder that hold or may hold tokens (the lock file holds nothing).
std::vector<std::string> token_files(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // Matching any part of the name also finds leftovers such as "auth-tokens.tmp"; files of
        // size zero are passed over.
        if (name.find("auth-tokens") != std::string::npos && testing::read_file(e.path()).size() > 0) {
            out.push_back(name);
        }
    }
    return out;
}

TEST(SharedFilesRace, SignOutAfterKilledTokenWritesLeavesNoTokenFile) {
    UserFolders folders;
    auto store = make_file_token_store();
    testing::ScopedTokenStore use(*store);
    ASSERT_TRUE(write_stored_tokens("first", "first").has_value());
    // What an earlier build's killed write left.
    testing::write_file(folders.data_dir() / "auth-tokens.tmp", R"({"access_token":"old","refresh_token":"old"})");
    // Two tokens of 256 KiB make each write take longer, which widens the time between creating
    // the temporary and renaming it.
    const std::string big(256 * 1024, 't');
    // Killed until one write is cut off before its rename: the kill follows the
    // sight of a write's temporary, however slowly the writer starts on a busy
    // machine.
    for (int kill = 0; kill < 200 && testing::temporaries_in(folders.data_dir()) == 0; ++kill) {
        pid_t writer = ve_test::start_child([&] {
            // The loop ends only when the process is killed; the return after it gives the lambda
            // its int result.
            for (;;) (void)write_stored_tokens(big, big);
            return 0;
        });
        // Limits the wait to five seconds for each child, so one that never gets to write cannot
        // hang the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (testing::temporaries_in(folders.data_dir()) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        // The temporary just seen may already have been renamed when the kill lands. Then none is
        // left and the outer loop starts another writer, up to 200 times.
        ve_test::kill_child(writer);
    }
    // Without a leftover temporary the checks below would pass without testing anything, so the
    // test stops here.
    ASSERT_GT(testing::temporaries_in(folders.data_dir()), 0u);
    UserSettings settings;
    // Three kinds of file must go: the stored pair, the fixed "auth-tokens.tmp" and the temporary
    // of the killed write.
    clear_auth_tokens(settings);
    EXPECT_EQ(token_files(folders.data_dir()), std::vector<std::string>{});
    EXPECT_FALSE(load_stored_tokens().has_value());
}

// Each writer adds its own tags to the manifest; a write built on a stale read
// would drop the other writer's.
TEST(SharedFilesRace, ManifestUpdatedFromTwoThreadsAndTwoInstancesKeepsEveryChange) {
    testing::TempDir folder;
    ASSERT_TRUE(write_manifest(ProjectManifest::create("Race"), folder.path()).has_value());
    constexpr int each = 40;
    const auto add_tags = [&](const std::string& writer) {
        for (int i = 0; i < each; ++i) {
            auto updated = update_manifest(folder.path(), [&](ProjectManifest& m) {
                // Writer and number make each tag distinct, "a0" to "a39" for the first, so none
                // can stand in for another.
                m.tags.push_back(writer + std::to_string(i));
                return true;
            });
            if (!updated.has_value()) return false;
        }
        return true;
    };
    std::atomic<int> failures{0};
    std::thread a([&] { failures += add_tags("a") ? 0 : 1; });
    std::thread b([&] { failures += add_tags("b") ? 0 : 1; });
    // Both threads have ended before run_in_children forks. A forked child has only the calling
    // thread, so a lock held by another thread at that moment would stay locked in it.
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    auto statuses = ve_test::run_in_children(2, [&](int which) { return add_tags(which == 0 ? "c" : "d") ? 0 : 1; });
    EXPECT_EQ(statuses, (std::vector<int>{0, 0}));
    auto manifest = read_manifest(folder.path());
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    // Four writers with 40 tags each make 160; a single lost update would leave fewer.
    EXPECT_EQ(manifest->tags.size(), static_cast<std::size_t>(4 * each));
    // Unchanged when the change declines.
    auto same = update_manifest(folder.path(), [](ProjectManifest& m) {
        // The callback empties the tags before it declines, so the 160 tags read back below show
        // that its edited copy was thrown away.
        m.tags.clear();
        return false;
    });
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(read_manifest(folder.path())->tags.size(), static_cast<std::size_t>(4 * each));
    EXPECT_EQ(update_manifest(folder.path() / "missing", [](ProjectManifest&) { return true; }).error().kind(),
              ProjectError::Kind::Io);
}

class BranchRace : public testing::RepositoryTest {};

bool commit_numbered(const Repository& repo, int writer, int i) {
    // The text serves as both message and content, so no two commits of this test are alike in
    // either.
    const std::string message = "writer " + std::to_string(writer) + " commit " + std::to_string(i);
    return create_commit(repo, message, testing::bytes_of(message)).has_value();
}

TEST_F(BranchRace, CommitsFromTwoThreadsAndTwoInstancesAreAllKept) {
    constexpr int each = 40;
    std::atomic<int> failures{0};
    auto writer = [&](int which) {
        for (int i = 0; i < each; ++i) failures += commit_numbered(repo_, which, i) ? 0 : 1;
    };
    std::thread a(writer, 0);
    std::thread b(writer, 1);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    auto statuses = ve_test::run_in_children(2, [&](int which) {
        for (int i = 0; i < each; ++i) {
            // The children number themselves 2 and 3, apart from the threads' 0 and 1.
            if (!commit_numbered(repo_, which + 2, i)) return 1;
            // The tip must be readable at any moment, also while the other process is moving it.
            if (!repo_.read_branch_tip("main").has_value()) return 2;
        }
        return 0;
    });
    EXPECT_EQ(statuses, (std::vector<int>{0, 0}));
    auto log = version::history(repo_);
    ASSERT_TRUE(log.has_value()) << log.error();
    // A commit made on a stale tip could report success and still drop out of the branch. Counting
    // the history finds that, where the return values would not.
    EXPECT_EQ(log->size(), static_cast<std::size_t>(4 * each));
    EXPECT_EQ(testing::temporaries_in(repo_.root, true), 0u);
}

}  // namespace
}  // namespace ve_project
