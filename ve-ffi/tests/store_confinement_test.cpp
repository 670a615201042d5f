// A project store whose own folders were replaced by links, or whose working
// file's temporary name is a second name of another file: nothing the
// operations write lands outside the project.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "project_test_support.hpp"
#include "ve_project/version/pull_request.hpp"

namespace ve_ffi::store_confinement_test {
namespace {

namespace fs = std::filesystem;
using ve_project::testing::read_file;
using ve_project::testing::UserFolders;
using ve_project::testing::write_file;
using test::arg;
using test::call_returning;
using test::call_void;
using test::error_of;

// Every path below a folder with each file's bytes, links as their targets.
std::set<std::pair<std::string, std::string>> tree_of(const fs::path& folder) {
    // A set makes two snapshots comparable, since the order of directory iteration is unspecified.
    std::set<std::pair<std::string, std::string>> out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = fs::relative(it->path(), folder).string();
        // Asked first because is_regular_file follows links: a link to a file would otherwise be
        // recorded by its target's bytes. The iterator does not descend into linked folders by
        // default.
        if (it->is_symlink()) {
            out.emplace(name, "-> " + fs::read_symlink(it->path()).string());
        } else {
            out.emplace(name, it->is_regular_file() ? read_file(it->path()) : "<dir>");
        }
    }
    return out;
}

// Callers pass a different count each time, so every save changes the timeline and the commit
// after it has something new to record.
FfiTimeline markers(std::size_t n) {
    FfiTimeline t;
    t.name = "Trip";
    for (std::size_t i = 0; i < n; ++i) {
        t.markers.push_back(FfiMarker{"m" + std::to_string(i), static_cast<double>(i), "M", "#F97316"});
    }
    return t;
}

// Replaces a store folder by a link to `outside`, moving what it held there.
void link_out(const fs::path& folder, const fs::path& outside) {
    // A folder that does not exist yet is simply created as a link; its parent has to exist.
    if (fs::exists(folder)) {
        // Emptied first because fs::remove refuses a folder with contents. The rename needs
        // `outside` to be on the same file system.
        for (const auto& e : fs::directory_iterator(folder)) fs::rename(e.path(), outside / e.path().filename());
        fs::remove(folder);
    }
    fs::create_directory_symlink(outside, folder);
}

TEST(StoreConfinement, LinkedStoreFoldersAndALinkedTemporaryNeverCarryAWriteOut) {
    UserFolders home;
    const std::string path = test::created_project("Trip");
    test::ForgetSessions forget{path};
    const fs::path store = fs::path(path) / ".kestrova";
    const auto save = [&](std::size_t n) {
        return call_void(&ve_ffi_fn_save_timeline, arg(path), test::arg_value(markers(n)));
    };
    // One good save and commit come first, so the store has real contents to move out and the
    // later failures are due to the links.
    ASSERT_EQ(save(1).code, 0);
    ASSERT_EQ(call_void(&ve_ffi_fn_vc_commit, arg(path), arg("first")).code, 0);

    struct Case {
        const char* what;
        // `arrange` prepares the links, `act` runs the operation under test, and `fails` says
        // whether that operation must answer code 1.
        std::function<void(const fs::path& outside)> arrange;
        std::function<test::Outcome()> act;
        bool fails;
    };
    const std::vector<Case> cases = {
        {"linked objects", [&](const fs::path& out) { link_out(store / "objects", out); },
         [&] {
             // The outcome of this save is not looked at; the commit is what the case judges.
             save(2);
             return call_void(&ve_ffi_fn_vc_commit, arg(path), arg("second"));
         },
         true},
        {"linked branch references", [&](const fs::path& out) { link_out(store / "refs/heads", out); },
         [&] {
             save(3);
             return call_void(&ve_ffi_fn_vc_commit, arg(path), arg("third"));
         },
         true},
        // The mirror never fails a commit: its write is refused and logged.
        {"linked mirror branches", [&](const fs::path& out) { link_out(store / "vesk/branches", out); },
         [&] {
             save(4);
             return call_void(&ve_ffi_fn_vc_commit, arg(path), arg("fourth"));
         },
         false},
        {"linked pull requests",
         [&](const fs::path& out) {
             ve_project::PullRequest request;
             request.id = "pr-1-side";
             request.source_branch = "side";
             request.target_branch = "main";
             // Written to the outside folder before the link is made, so the request can be seen
             // through the link and the approval has something to update.
             write_file(out / "pr-1-side.json", ve_project::write_pull_request_json(request));
             link_out(store / "pull_requests", out);
         },
         [&] { return call_void(&ve_ffi_fn_vc_approve_pr, arg(path), arg("pr-1-side")); }, true},
        {"a linked store", [&](const fs::path& out) { link_out(store, out); },
         [&] {
             save(5);
             return call_void(&ve_ffi_fn_vc_commit, arg(path), arg("fifth"));
         },
         true},
        {"a hard-linked working-file temporary",
         [&](const fs::path& out) {
             // Both names share one file, so writing through the temporary name in place would
             // overwrite "precious". The save must succeed and still leave those bytes alone.
             write_file(out / "precious", "someone else's bytes");
             fs::create_hard_link(out / "precious", fs::path(path) / "project.vesk.tmp");
         },
         [&] { return save(6); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ve_test::TempDir outside;
        c.arrange(outside.path());
        // Taken after `arrange`, which itself moves files into the folder; from here on the folder
        // must not change.
        const auto before = tree_of(outside.path());
        auto out = c.act();
        EXPECT_EQ(out.code, c.fails ? 1 : 0) << error_of(out).message;
        EXPECT_EQ(tree_of(outside.path()), before);
        // Put the store back the way it was for the next case.
        for (const fs::path& linked : {store / "objects", store / "refs/heads", store / "vesk/branches",
                                       store / "pull_requests", store}) {
            if (!fs::is_symlink(linked)) continue;
            // Removes the link, not its target, whose contents are copied back below. This has to
            // happen before `outside` is destroyed at the end of the round.
            fs::remove(linked);
            fs::create_directory(linked);
            for (const auto& e : fs::directory_iterator(outside.path())) {
                fs::copy(e.path(), linked / e.path().filename(), fs::copy_options::recursive);
            }
        }
        // Drops the hard link if the save left it there; removing a name that does not exist is
        // not an error.
        fs::remove(fs::path(path) / "project.vesk.tmp");
    }
}

}  // namespace
}  // namespace ve_ffi::store_confinement_test
