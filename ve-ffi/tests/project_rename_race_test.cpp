// Two renames of one project at once, from two threads and from two running
// instances: the project always opens afterwards, with exactly one manifest.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "project_test_support.hpp"
#include "ve_project/storage/project_store.hpp"
#include "ve_test/child_processes.hpp"

namespace ve_ffi::project_rename_race_test {
namespace {

namespace fs = std::filesystem;
using ve_project::testing::UserFolders;
using test::arg;
using test::call_void;

int rename_to(const std::string& path, const std::string& name) {
    return call_void(&ve_ffi_fn_rename_project, arg(path), arg(name)).code;
}

std::vector<std::string> manifests_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().extension() == ".kestrova") out.push_back(e.path().filename().string());
    }
    return out;
}

// After one trial: the folder opens as the project, under one manifest named after
// one of the two new names, and both calls reported success.
void expect_one_manifest(const std::string& path, int trial, const std::vector<int>& codes) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    EXPECT_EQ(codes, (std::vector<int>{0, 0}));
    auto store = ve_project::ProjectStore::open(path);
    ASSERT_TRUE(store.has_value()) << store.error();
    const std::string a = "A" + std::to_string(trial);
    const std::string b = "B" + std::to_string(trial);
    EXPECT_TRUE(store->manifest.name == a || store->manifest.name == b) << store->manifest.name;
    EXPECT_EQ(manifests_in(path), std::vector<std::string>{store->manifest.name + ".kestrova"});
}

TEST(ProjectRenameRace, TwoThreadsRenamingAtOnceLeaveOneManifest) {
    UserFolders home;
    const std::string path = test::created_project("Race");
    for (int trial = 0, n = test::soak_trials(25); trial < n; ++trial) {
        std::atomic<int> ready{0};
        std::vector<int> codes(2, -1);
        auto renamer = [&](int which) {
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
            codes[which] = rename_to(path, (which == 0 ? "A" : "B") + std::to_string(trial));
        };
        std::thread a(renamer, 0);
        std::thread b(renamer, 1);
        a.join();
        b.join();
        expect_one_manifest(path, trial, codes);
    }
}

TEST(ProjectRenameRace, TwoProcessesRenamingAtOnceLeaveOneManifest) {
    UserFolders home;
    const std::string path = test::created_project("Race");
    for (int trial = 0, n = test::soak_trials(25); trial < n; ++trial) {
        auto codes = ve_test::run_in_children(
            2, [&](int which) { return rename_to(path, (which == 0 ? "A" : "B") + std::to_string(trial)); });
        expect_one_manifest(path, trial, codes);
    }
}

}  // namespace
}  // namespace ve_ffi::project_rename_race_test
