/*
 * Checks that the file lock keeps holders apart, both between threads and between processes. The
 * counter tests run increment() from two sides at once and compare the final number, since an
 * update lost between reading and writing would leave it too low. The other tests cover the
 * attempt that does not wait, a missing folder, and ownership passing on when a lock is moved.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ve_core/durable_file.hpp"
#include "ve_core/file_lock.hpp"
#include "ve_test/child_processes.hpp"
#include "ve_test/temp_dir.hpp"

namespace ve_core {
namespace {

namespace fs = std::filesystem;

// A missing file leaves n at 0, so the first increment writes 1 and no setup is needed.
int read_count(const fs::path& p) {
    std::ifstream in(p);
    int n = 0;
    in >> n;
    return n;
}

// One read-modify-write of a counter file under the lock.
bool increment(const fs::path& target) {
    // The lock is held until the function returns, which is after the write has finished.
    auto lock = FileLock::acquire(target);
    if (!lock.has_value()) return false;
    // Must come after the lock is taken. If two holders both read 7, both would write 8 and one
    // update would be lost.
    const int n = read_count(target);
    return write_file_durably(target, std::to_string(n + 1)).has_value();
}

TEST(FileLock, ThreadsUpdatingOneFileLoseNoUpdate) {
    ve_test::TempDir dir;
    auto target = dir.path() / "counter";
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) failures += increment(target) ? 0 : 1;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // Two threads with 100 increments each, starting from a missing file.
    EXPECT_EQ(read_count(target), 200);
    // The lock lives in a file of its own, which stays after release. The target could not serve,
    // because a durable write renames a new file over it and a lock on the old one would no longer
    // protect the name.
    EXPECT_TRUE(fs::exists(FileLock::lock_path(target)));
    EXPECT_EQ(FileLock::lock_path(target).filename(), ".counter.lock");
}

TEST(FileLock, ProcessesUpdatingOneFileLoseNoUpdate) {
    ve_test::TempDir dir;
    auto target = dir.path() / "counter";
    auto statuses = ve_test::run_in_children(2, [&](int) {
        for (int i = 0; i < 100; ++i) {
            if (!increment(target)) return 1;
        }
        return 0;
    });
    EXPECT_EQ(statuses, (std::vector<int>{0, 0}));
    EXPECT_EQ(read_count(target), 200);
}

TEST(FileLock, TryingALockHeldElsewhereFailsAtOnceAndSucceedsOnceItIsLetGo) {
    ve_test::TempDir dir;
    const auto target = dir.path() / "project.vesk";
    // An optional lets the test release the lock at a chosen point with reset().
    std::optional<FileLock> held;
    {
        auto first = FileLock::try_acquire(target);
        ASSERT_TRUE(first.has_value()) << first.error().message();
        // Moved out before `first` goes out of scope; the moved-from object must not release the
        // lock when it is destroyed.
        held.emplace(std::move(*first));
    }
    // Another process, and another holder in this one, are both refused.
    auto child = ve_test::run_in_children(1, [&](int) {
        auto second = FileLock::try_acquire(target);
        // Only this error code counts as a refusal, so a failure for some other reason does not
        // pass the test.
        return !second.has_value() && second.error() == std::errc::resource_unavailable_try_again ? 0 : 1;
    });
    EXPECT_EQ(child, (std::vector<int>{0}));
    auto same_process = FileLock::try_acquire(target);
    ASSERT_FALSE(same_process.has_value());
    EXPECT_EQ(same_process.error(), std::errc::resource_unavailable_try_again);

    held.reset();
    child = ve_test::run_in_children(1, [&](int) { return FileLock::try_acquire(target).has_value() ? 0 : 1; });
    EXPECT_EQ(child, (std::vector<int>{0}));
}

TEST(FileLock, MissingFolderIsAnError) {
    ve_test::TempDir dir;
    auto lock = FileLock::acquire(dir.path() / "missing" / "file");
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error(), std::errc::no_such_file_or_directory);
}

TEST(FileLock, MovedLockIsReleasedOnce) {
    ve_test::TempDir dir;
    auto target = dir.path() / "f";
    {
        auto first = FileLock::acquire(target);
        ASSERT_TRUE(first.has_value());
        // Destroyed at the closing brace before `first`, so the release happens here and the empty
        // `first` must do nothing.
        FileLock moved = std::move(*first);
    }
    // Taken again at once: the moved-from and the moved-to lock released it.
    auto again = FileLock::acquire(target);
    EXPECT_TRUE(again.has_value());
}

}  // namespace
}  // namespace ve_core
