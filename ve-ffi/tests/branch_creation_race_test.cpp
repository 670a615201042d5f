// Two running instances creating the same branch names at once: each name is
// reported created exactly once, the other caller told it already exists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "project_test_support.hpp"
#include "ve_test/child_processes.hpp"

namespace ve_ffi::branch_creation_race_test {
namespace {

namespace fs = std::filesystem;
using ve_project::testing::read_file;
using ve_project::testing::UserFolders;
using test::arg;
using test::call_returning;
using test::call_void;
using test::error_of;

TEST(BranchCreationRace, TwoProcessesCreatingOneNameAreToldCreatedOnce) {
    UserFolders home;
    const std::string path = test::created_project("Race");
    test::ForgetSessions forget{path};
    FfiTimeline t;
    t.name = "Race";
    t.markers.push_back(FfiMarker{"m", 1.0, "M", "#F97316"});
    ASSERT_EQ(call_void(&ve_ffi_fn_save_timeline, arg(path), test::arg_value(t)).code, 0);
    ASSERT_EQ(call_void(&ve_ffi_fn_vc_commit, arg(path), arg("first")).code, 0);
    ve_test::TempDir reports;
    // Three names a trial: the soak command's 100 trials are 300 names.
    const int names = 3 * test::soak_trials(20);

    // Each child writes one line per name: "created", or the error it was given.
    auto statuses = ve_test::run_in_children(2, [&](int which) {
        std::ofstream report(reports.path() / std::to_string(which));
        for (int i = 0; i < names; ++i) {
            auto out = call_returning(&ve_ffi_fn_vc_create_branch, arg(path), arg("b" + std::to_string(i)), arg(""));
            report << (out.code == 0 ? std::string("created") : error_of(out).message) << '\n';
        }
        return 0;
    });
    ASSERT_EQ(statuses, (std::vector<int>{0, 0}));

    std::vector<std::vector<std::string>> lines(2);
    for (int which = 0; which < 2; ++which) {
        std::ifstream in(reports.path() / std::to_string(which));
        for (std::string line; std::getline(in, line);) lines[which].push_back(line);
        ASSERT_EQ(lines[which].size(), static_cast<std::size_t>(names));
    }
    for (int i = 0; i < names; ++i) {
        const std::string name = "b" + std::to_string(i);
        const std::string refused = "Version control error: Branch '" + name + "' already exists";
        const bool first = lines[0][i] == "created";
        const bool second = lines[1][i] == "created";
        EXPECT_NE(first, second) << name << ": " << lines[0][i] << " / " << lines[1][i];
        EXPECT_EQ(first ? lines[1][i] : lines[0][i], refused) << name;
        EXPECT_EQ(read_file(fs::path(path) / ".kestrova/refs/heads" / name),
                  read_file(fs::path(path) / ".kestrova/refs/heads/main"));
    }
}

}  // namespace
}  // namespace ve_ffi::branch_creation_race_test
