// Version control over a damaged store, through the C entry points: what is
// damaged is named and kept, what can still be read is shown, and a branch switch
// never leaves `HEAD` naming another branch than the one in the working file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "project_test_support.hpp"
#include "ve_project/version/object_store.hpp"
#include "ve_project/vesk_codec/reader.hpp"

namespace ve_ffi::damaged_history_test {
namespace {

namespace fs = std::filesystem;
using ve_project::testing::read_file;
using ve_project::testing::UserFolders;
using ve_project::testing::write_file;
using test::arg;
using test::call_returning;
using test::call_void;
using test::error_of;
using test::result_of;

// A project with commits whose timelines hold 1, 2, ... markers.
struct History {
    // Members initialise in declaration order, so home exists before created_project runs, and
    // path is set before forget and store read it. Destruction goes the other way, with home last.
    UserFolders home;
    std::string path = test::created_project("Trip");
    test::ForgetSessions forget{path};
    fs::path store = fs::path(path) / ".kestrova";

    // Builds the timeline from nothing, so n is the total number of markers sent, not a number to
    // add: n = 2 sends m0 at 0.0 and m1 at 1.0. A failed save throws, because this also runs
    // inside constructors and helpers, where a fatal gtest assertion would not end the test.
    void save_markers(std::size_t n) {
        FfiTimeline t;
        t.name = "Trip";
        for (std::size_t i = 0; i < n; ++i) {
            t.markers.push_back(FfiMarker{"m" + std::to_string(i), 1.0 * static_cast<double>(i), "M", "#F97316"});
        }
        auto out = call_void(&ve_ffi_fn_save_timeline, arg(path), test::arg_value(t));
        if (out.code != 0) throw std::runtime_error("save: " + error_of(out).message);
    }
    // Hands back the outcome unjudged, since some callers expect the commit to be refused.
    test::Outcome commit(const std::string& message) {
        return call_void(&ve_ffi_fn_vc_commit, arg(path), arg(message));
    }
    // The commits made on main, newest first.
    std::vector<std::string> hashes;
    // Needs main to be the current branch: the new hash is read back from main's reference, so
    // after a commit on another branch this would record main's old tip again. Inserting at the
    // front puts the commits of 1, 2 and 3 markers in the order 3, 2, 1.
    void commit_markers(std::size_t n) {
        save_markers(n);
        auto out = commit("markers " + std::to_string(n));
        if (out.code != 0) throw std::runtime_error("commit: " + error_of(out).message);
        // The file's content is taken untrimmed and later used to build object paths, so this
        // relies on the reference holding the bare hash.
        hashes.insert(hashes.begin(), read_file(store / "refs/heads/main"));
    }
    // A non-fatal check, as gtest's fatal ones cannot be used in a function that returns a value.
    Seq<FfiCommit> history() {
        auto out = call_returning(&ve_ffi_fn_vc_history, arg(path));
        EXPECT_EQ(out.code, 0);
        return result_of<Seq<FfiCommit>>(out);
    }
    // The first two hex digits name the folder and the rest the file: "ab12cd" is found at
    // objects/ab/12cd.
    fs::path object(const std::string& hex) const { return store / "objects" / hex.substr(0, 2) / hex.substr(2); }
};

std::vector<std::string> messages_of(const Seq<FfiCommit>& commits) {
    std::vector<std::string> out;
    for (const auto& c : commits) out.push_back(c.message);
    return out;
}

TEST(DamagedHistory, EachDamageIsNamedKeptAndTheRestStillListed) {
    History h;
    for (std::size_t n = 1; n <= 3; ++n) h.commit_markers(n);
    const fs::path ref = h.store / "refs/heads/main";
    const std::string tip = read_file(ref);
    std::string absent = tip;
    // Changing one digit to another hex digit keeps the length and the alphabet valid, so the
    // reference still parses and fails only when the commit is looked up. A tip starting with 3
    // becomes one starting with a, and one starting with a becomes one starting with b.
    absent[0] = absent[0] == 'a' ? 'b' : 'a';

    // One damage and what it should produce. History is expected to return the messages in listed,
    // then one closing entry carrying last_hash and last_message; last_hash is empty when the
    // reference itself does not parse, as there is then no commit to name.
    struct Case {
        const char* what;
        std::function<void()> damage;
        std::function<void()> repair;
        std::string commit_error;  // empty: committing on top still works
        std::vector<std::string> listed;
        std::string last_hash;
        std::string last_message;
    };
    const std::string oldest = h.hashes.back();
    const std::string oldest_bytes = read_file(h.object(oldest));
    // The order matters. The first two cases refuse the commit, so putting tip back restores the
    // store fully. The last one repairs nothing and moves main to a new commit, so a case added
    // after it would start from a damaged object and a tip that is out of date.
    const std::vector<Case> cases = {
        {"a reference overwritten by garbage", [&] { write_file(ref, "garbage"); }, [&] { write_file(ref, tip); },
         "Version control error: The reference " + ref.string() + " of branch 'main' cannot be read: Invalid hex length",
         {},
         "",
         "Unreadable branch reference: Invalid project format: " + ref.string() + ": Invalid hex length"},
        {"a reference to a missing commit", [&] { write_file(ref, absent); }, [&] { write_file(ref, tip); },
         "Version control error: The reference " + ref.string() + " of branch 'main' names the missing commit " + absent,
         {},
         absent,
         "Unreadable commit, history before it not shown: Project not found: " + h.object(absent).string()},
        {"one flipped byte in the oldest commit",
         [&] {
             // Works on a copy and flips a single bit, so the file keeps its size and only the
             // content check can notice the change.
             std::string bytes = oldest_bytes;
             bytes[3] ^= 0x01;
             // Write permission is added first, so that a read-only object file does not refuse
             // the overwrite.
             fs::permissions(h.object(oldest), fs::perms::owner_write, fs::perm_options::add);
             write_file(h.object(oldest), bytes);
         },
         [] {},
         "",
         {"markers 3", "markers 2"},
         oldest,
         "Unreadable commit, history before it not shown: Invalid project format: " + h.object(oldest).string() +
             ": Object hash mismatch - data corruption detected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage();
        // Read after the damage, because a refused commit must leave even the damaged reference
        // exactly as it was found.
        const std::string ref_before = read_file(ref);

        auto history = h.history();
        ASSERT_FALSE(history.empty());
        // The closing entry describes the damage and is not a readable commit, so it is taken off
        // before the messages are compared.
        const FfiCommit gap = history.back();
        history.pop_back();
        EXPECT_EQ(messages_of(history), c.listed);
        EXPECT_EQ(gap.hash, c.last_hash);
        // For an empty hash substr(0, 7) is valid and gives an empty string, so the unparsable
        // reference expects an empty short hash too.
        EXPECT_EQ(gap.short_hash, c.last_hash.substr(0, 7));
        EXPECT_EQ(gap.message, c.last_message);

        // Four markers differ from the three in the last commit, so there is a change to commit.
        h.save_markers(4);
        auto committed = h.commit("on damage");
        if (c.commit_error.empty()) {
            EXPECT_EQ(committed.code, 0) << error_of(committed).message;
            // The new commit builds on the tip: nothing readable is lost.
            auto after = h.history();
            ASSERT_FALSE(after.empty());
            EXPECT_EQ(after.front().message, "on damage");
            // The former tip must come directly after the new commit, which shows that the damage
            // further back did not cut the new commit off from its parent.
            EXPECT_EQ(after.at(1).message, "markers 3");
        } else {
            EXPECT_EQ(committed.code, 1);
            EXPECT_EQ(error_of(committed).message, c.commit_error);
            EXPECT_EQ(read_file(ref), ref_before);
        }
        c.repair();
    }
}

// A project on main (one marker) with a branch "side" (two markers), and the
// damages that make a branch switch fail: one before the working file is
// replaced, one after it, when `HEAD` cannot be moved.
struct SwitchDamage {
    const char* what;
    std::function<void()> damage;
    std::function<void()> repair;
    std::string error_start;
    std::size_t working_markers;  // what the working file holds after the failed call (0: left as damaged)
};

// The base is built first, so path and store are ready for the fields and the constructor here.
struct TwoBranches : History {
    fs::path working = fs::path(path) / "project.vesk";
    fs::path head_lock = store / ".HEAD.lock";

    // Creating "side" also switches to it, so the second commit lands there and main keeps its one
    // marker. That commit goes through commit rather than commit_markers, which would read main's
    // reference. The final checkout leaves main current, the state each test starts from.
    TwoBranches() {
        commit_markers(1);
        if (call_returning(&ve_ffi_fn_vc_create_branch, arg(path), arg("side"), arg("")).code != 0) {
            throw std::runtime_error("create side");
        }
        save_markers(2);
        if (commit("on side").code != 0) throw std::runtime_error("commit on side");
        if (call_returning(&ve_ffi_fn_vc_checkout, arg(path), arg("main")).code != 0) {
            throw std::runtime_error("checkout main");
        }
    }
    // The result bytes are the branch name itself, so they are copied directly instead of being
    // decoded with result_of.
    std::string current_branch() {
        auto out = call_returning(&ve_ffi_fn_vc_current_branch, arg(path));
        return std::string(out.result.begin(), out.result.end());
    }
    Seq<Str> branches() { return result_of<Seq<Str>>(call_returning(&ve_ffi_fn_vc_branches, arg(path))); }
    // The lambdas capture this, so the list may be used only while the fixture lives. Each repair
    // brings back main with one marker, which the next damage and its expected count rely on.
    std::vector<SwitchDamage> damages() {
        return {{"a working file that does not read",
                 [this] {
                     // Sessions are dropped before the file is overwritten, so that the next call
                     // has to deal with the damaged bytes and not a project already in memory.
                     drop_sessions(path);
                     write_file(working, "damaged");
                 },
                 [this] {
                     // The unreadable file is removed first, so the save writes a new one with
                     // main's single marker.
                     fs::remove(working);
                     save_markers(1);
                 },
                 "import project.vesk: ", 0},
                {"HEAD that cannot be replaced after the working file was",
                 [this] {
                     // create_symlink fails if the path exists, so any lock file already there
                     // goes first. The link points into a folder that does not exist, so no lock
                     // file can be created through it.
                     fs::remove(head_lock);
                     fs::create_symlink("/nonexistent/lock", head_lock);
                 },
                 [this] { fs::remove(head_lock); }, "Failed to read project: ", 1}};
    }
    // The working file after a failed switch: as damaged, or the project that was live.
    void expect_working_file(const SwitchDamage& c) {
        // Zero means the file never became readable, so there is no project to compare and the
        // bytes must be untouched.
        if (c.working_markers == 0) {
            EXPECT_EQ(read_file(working), "damaged");
            return;
        }
        auto on_disk = ve_project::read_project_vesk_file(working);
        ASSERT_TRUE(on_disk.has_value()) << on_disk.error().message;
        EXPECT_EQ(on_disk->sequences.at(0).markers.size(), c.working_markers);
        // The file and the live timeline are checked separately, since restoring only one of them
        // would leave the two disagreeing about the branch.
        auto live = call_returning(&ve_ffi_fn_current_timeline, arg(path));
        ASSERT_EQ(live.code, 0);
        EXPECT_EQ(result_of<FfiTimeline>(live).markers.size(), c.working_markers);
    }
};

// HEAD names the branch in the working file, whatever fails on the way.
TEST(DamagedHistory, CheckoutMovesHeadOnlyOnceTheWorkingFileIsInPlace) {
    TwoBranches h;
    for (const auto& c : h.damages()) {
        SCOPED_TRACE(c.what);
        c.damage();
        const std::string head_before = read_file(h.store / "HEAD");
        // The store keeps a second HEAD under vesk, and a failed switch must leave both unchanged.
        const std::string mirror_head_before = read_file(h.store / "vesk/HEAD");
        auto out = call_returning(&ve_ffi_fn_vc_checkout, arg(h.path), arg("side"));
        EXPECT_EQ(out.code, 1);
        EXPECT_TRUE(error_of(out).message.starts_with(c.error_start)) << error_of(out).message;
        EXPECT_EQ(read_file(h.store / "HEAD"), head_before);
        EXPECT_EQ(read_file(h.store / "vesk/HEAD"), mirror_head_before);
        EXPECT_EQ(h.current_branch(), "main");
        h.expect_working_file(c);
        c.repair();
    }
    // With everything repaired the same checkout succeeds and shows the two markers of "side", so
    // the failures above came from the damage alone.
    auto side = call_returning(&ve_ffi_fn_vc_checkout, arg(h.path), arg("side"));
    ASSERT_EQ(side.code, 0) << error_of(side).message;
    EXPECT_EQ(result_of<FfiTimeline>(side).markers.size(), 2u);
    EXPECT_EQ(h.current_branch(), "side");
}

// A branch made from another branch whose switch then fails is taken back: the
// call reported failure, so neither the branch nor a moved `HEAD` stays.
TEST(DamagedHistory, ABranchWhoseSwitchFailsIsNotLeftBehind) {
    TwoBranches h;
    for (const auto& c : h.damages()) {
        SCOPED_TRACE(c.what);
        c.damage();
        const std::string head_before = read_file(h.store / "HEAD");
        // The starting branch differs from the current one, so making "fresh" also requires
        // replacing the working file, which is the step the damages break. Both rounds use the
        // same name, so the second depends on the first leaving nothing behind.
        auto out = call_returning(&ve_ffi_fn_vc_create_branch, arg(h.path), arg("fresh"), arg("side"));
        EXPECT_EQ(out.code, 1);
        EXPECT_TRUE(error_of(out).message.starts_with(c.error_start)) << error_of(out).message;
        // symlink_status does not follow links, so even a dangling link left at this path would
        // count as existing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(h.store / "refs/heads/fresh")));
        EXPECT_EQ(read_file(h.store / "HEAD"), head_before);
        EXPECT_EQ(h.current_branch(), "main");
        h.expect_working_file(c);
        c.repair();
        EXPECT_EQ(h.branches(), (Seq<Str>{"main", "side"}));
    }
    // Repaired, the same call makes the branch and switches to it.
    auto made = call_returning(&ve_ffi_fn_vc_create_branch, arg(h.path), arg("fresh"), arg("side"));
    ASSERT_EQ(made.code, 0) << error_of(made).message;
    // The timeline is optional in this result, so its presence is checked before it is read; its
    // two markers show that the working project now comes from "side".
    auto timeline = result_of<Opt<FfiTimeline>>(made);
    ASSERT_TRUE(timeline.has_value());
    EXPECT_EQ(timeline->markers.size(), 2u);
    EXPECT_EQ(h.branches(), (Seq<Str>{"fresh", "main", "side"}));
    EXPECT_EQ(h.current_branch(), "fresh");
}

}  // namespace
}  // namespace ve_ffi::damaged_history_test
