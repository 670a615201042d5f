/*
 * Calls the exported version-control functions with encoded arguments and checks the code, result
 * bytes or error that come back. Most tests build a project in temporary user folders, change it
 * through edit or a saved timeline, commit it, and then compare the answers with the live session,
 * the working file and the files of the store folder. The pull-request tests also replace the
 * sender of peer notices with fakes, whose records and counters are shared by the whole program
 * and so have to be emptied or read before a step relies on them. Sessions are registered by path
 * and outlast a single call, so the tests forget them when they end, and drop them when a file has
 * to be read afresh.
 */
#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "project_test_support.hpp"
#include "ve_core/log.hpp"
#include "ve_core/runtime.hpp"
#include "ve_core/steady_clock.hpp"
#include "ve_core/runtime_presence.hpp"
#include "ve_ffi/pull_request_update.hpp"
#include "ve_ffi/testing/pull_request_update_override.hpp"
#include "ve_ffi/timeline_conversion.hpp"
#include "ve_ffi/version_control_bodies.hpp"
#include "ve_project/version/pull_requests.hpp"
#include "ve_project/vesk_codec/reader.hpp"

namespace ve_ffi::version_control_test {
namespace {

namespace fs = std::filesystem;
using ve_project::testing::read_file;
using ve_project::testing::UserFolders;
using ve_project::testing::write_file;
using test::arg;
using test::Bytes;
using test::call_returning;
using test::call_void;
using test::error_of;
using test::result_of;

// The live project of a folder, read through its registered session.
ve_core::Project live(const std::string& path) {
    // ASSERT macros only work in functions that return void, so a failure here throws instead, and
    // GoogleTest reports the exception as a failure of the running test.
    auto session = ensure_session(path);
    if (!session.has_value()) throw std::runtime_error(session.error().message);
    auto project = (*session)->project();
    if (!project.has_value()) throw std::runtime_error(project.error().message);
    return std::move(*project);
}

// Changes the live project the way an edit in the application does: the session
// writes it and its working file.
void edit(const std::string& path, const std::function<void(ve_core::Project&)>& change) {
    // The callback works on a value held here, so its changes reach the session and the working
    // file only through save_project below. If the callback throws, nothing is saved.
    ve_core::Project p = live(path);
    change(p);
    auto saved = (*ensure_session(path))->save_project(p);
    if (!saved.has_value()) throw std::runtime_error(saved.error().message);
}

// The project must hold at least one sequence, since front on an empty container is undefined. The
// reference points into p and must not be used after p is gone.
ve_core::Sequence& first_sequence(ve_core::Project& p) { return p.sequences.front(); }

// Uses EXPECT because the function returns a value. After a non-zero code the failure is recorded
// and the result is still decoded, so a second failure may follow from the first.
Seq<FfiChange> status_of(const std::string& path) {
    auto out = call_returning(&ve_ffi_fn_vc_status, arg(path));
    EXPECT_EQ(out.code, 0);
    return result_of<Seq<FfiChange>>(out);
}

Seq<FfiCommit> history_of(const std::string& path) {
    auto out = call_returning(&ve_ffi_fn_vc_history, arg(path));
    EXPECT_EQ(out.code, 0);
    return result_of<Seq<FfiCommit>>(out);
}

// ASSERT leaves only this helper, not the test that called it. After a failed commit the test is
// marked as failed but goes on with its next line.
void commit(const std::string& path, const std::string& message) {
    auto out = call_void(&ve_ffi_fn_vc_commit, arg(path), arg(message));
    ASSERT_EQ(out.code, 0) << error_of(out).message;
}

// A project made through create_project, whose session is forgotten at the end.
struct Project {
    // The order of these members matters. home comes first so that the temporary user folders are
    // in place when path is initialised by creating the project, and forget comes last so that it
    // is destroyed first, while the path and the folders still exist.
    UserFolders home;
    std::string path;
    test::ForgetSessions forget;
    explicit Project(const std::string& name) : path(test::created_project(name)), forget{path} {}
    fs::path working_file() const { return fs::path(path) / "project.vesk"; }
};

// The clip is two seconds long and lands on the track that status texts call V1. The media id is
// not looked up here: several tests pass "m1" without adding a media item for it.
void add_clip(ve_core::Project& p, const std::string& media_id, double start) {
    first_sequence(p).push_video_clip(ve_core::VideoClip::make(media_id, 0, start, 2.0));
}

std::vector<std::string> clip_starts(const FfiTimeline& t) {
    std::vector<std::string> out;
    for (const auto& c : t.clips) out.push_back(c.id + "@" + std::to_string(c.start));
    return out;
}

// Goes through the same conversion as the timelines that the calls return, so both sides of a
// comparison have the same form.
std::vector<std::string> clip_starts(const ve_core::Project& p) {
    return clip_starts(project_to_timeline(p));
}

// Calls that only read answer with neutral values: a list with a count of zero, or "main" as the
// current branch. Calls that would change something fail with code 1 and the store's own text. The
// last check shows that neither kind left anything in the folder.
TEST(VersionControlOperations, AFolderThatIsNoProjectGetsNeutralAnswersOrTheStoresText) {
    UserFolders home;
    ve_test::TempDir plain;
    const std::string path = plain.path().string();
    test::ForgetSessions forget{path};
    const Bytes empty_list = test::be32(0);
    EXPECT_EQ(call_returning(&ve_ffi_fn_vc_history, arg(path)).result, empty_list);
    EXPECT_EQ(call_returning(&ve_ffi_fn_vc_branches, arg(path)).result, empty_list);
    EXPECT_EQ(call_returning(&ve_ffi_fn_vc_pull_requests, arg(path)).result, empty_list);
    auto branch = call_returning(&ve_ffi_fn_vc_current_branch, arg(path));
    EXPECT_EQ(branch.code, 0);
    EXPECT_EQ(branch.result, test::bytes_of("main"));

    const std::string not_found = "Project not found: " + path;
    // The calls run here, in the order written, while the list is being built. The loop below only
    // looks at the stored outcomes and uses the name to label a failure.
    const std::vector<std::pair<std::string, test::Outcome>> failing = {
        {"vc_commit", call_void(&ve_ffi_fn_vc_commit, arg(path), arg("m"))},
        {"vc_checkout", call_returning(&ve_ffi_fn_vc_checkout, arg(path), arg("main"))},
        {"vc_merge", call_returning(&ve_ffi_fn_vc_merge, arg(path), arg("idea"))},
        {"vc_create_branch", call_returning(&ve_ffi_fn_vc_create_branch, arg(path), arg("idea"), arg(""))},
        {"vc_approve_pr", call_void(&ve_ffi_fn_vc_approve_pr, arg(path), arg("pr-1-x"))},
        {"vc_close_pr", call_void(&ve_ffi_fn_vc_close_pr, arg(path), arg("pr-1-x"))},
        {"vc_merge_pr", call_returning(&ve_ffi_fn_vc_merge_pr, arg(path), arg("pr-1-x"))},
    };
    for (const auto& [name, out] : failing) {
        EXPECT_EQ(out.code, 1) << name;
        EXPECT_EQ(error_of(out), FfiError::io(not_found)) << name;
    }
    EXPECT_TRUE(fs::is_empty(plain.path()));
}

TEST(VersionControlOperations, PathsThatAreNotAbsoluteTouchNothing) {
    UserFolders home;
    ve_test::TempDir work;
    const fs::path before = fs::current_path();
    // Relative paths resolve against the current directory, so it is moved to an empty folder. A
    // call that accepted such a path and wrote something would leave it there, where the last
    // check finds it.
    fs::current_path(work.path());
    for (const std::string& path : {std::string(), std::string("Trip"), std::string("./Trip")}) {
        const FfiError refused = FfiError::io("Project path is not absolute: '" + path + "'");
        EXPECT_EQ(error_of(call_void(&ve_ffi_fn_vc_commit, arg(path), arg("m"))), refused) << path;
        EXPECT_EQ(error_of(call_returning(&ve_ffi_fn_vc_checkout, arg(path), arg("main"))), refused) << path;
        EXPECT_EQ(error_of(call_void(&ve_ffi_fn_delete_project, arg(path))), refused) << path;
        EXPECT_EQ(call_returning(&ve_ffi_fn_vc_status, arg(path)).result, test::be32(0)) << path;
        EXPECT_EQ(call_returning(&ve_ffi_fn_vc_current_branch, arg(path)).result, test::bytes_of("main")) << path;
    }
    // The current directory belongs to the whole process, so it is restored before the temporary
    // folder is removed and before other tests run. The EXPECT checks above do not leave the test
    // on failure; an ASSERT there could skip this line.
    fs::current_path(before);
    EXPECT_TRUE(fs::is_empty(work.path()));
}

TEST(VersionControlOperations, StatusListsEverythingBeforeTheFirstCommitThenOnlyWhatChanged) {
    Project trip("Trip");
    edit(trip.path, [](ve_core::Project& p) {
        for (const char* id : {"m1", "m2"}) {
            auto m = ve_core::MediaItem::make(std::string("/m/") + id + ".mov");
            // The id is set to the key used in the pool, so that the clips made with "m1" and "m2"
            // below refer to these two items.
            m.id = id;
            p.media_pool.emplace(id, m);
        }
        add_clip(p, "m1", 0);
        first_sequence(p).push_audio_clip(ve_core::AudioClip::make("m2", 0, 0, 4.0));
        first_sequence(p).add_marker(ve_core::Marker::make("Start", 1.0));
    });
    // The whole sequence is compared, so the order is checked too: clips, tracks, markers, then
    // media.
    auto before = status_of(trip.path);
    // Every clip, track, marker and media item is new; nothing was removed.
    EXPECT_EQ(before, (Seq<FfiChange>{{"Added video clip on V1 at 0.0s (2.0s)", "added"},
                                      {"Added audio clip on A1 at 0.0s (4.0s)", "added"},
                                      {"Added Video track: V1", "added"},
                                      {"Added Audio track: A1", "added"},
                                      {"Added marker \"Start\" at 1.0s", "added"},
                                      {"Added media: m1.mov", "added"},
                                      {"Added media: m2.mov", "added"}}));
    EXPECT_EQ(history_of(trip.path).size(), 0u);

    commit(trip.path, "first");
    EXPECT_TRUE(status_of(trip.path).empty());

    edit(trip.path, [](ve_core::Project& p) { first_sequence(p).audio_clips[0].is_muted = true; });
    EXPECT_EQ(status_of(trip.path), (Seq<FfiChange>{{"Muted", "modified"}}));
    commit(trip.path, "mute");

    // A change the comparison does not describe can still be seen and committed.
    edit(trip.path, [](ve_core::Project& p) { first_sequence(p).video_clips[0].filters.brightness = 0.25f; });
    EXPECT_EQ(status_of(trip.path), (Seq<FfiChange>{{"Other project changes", "modified"}}));
    commit(trip.path, "brighter");
    EXPECT_TRUE(status_of(trip.path).empty());
    // Three commits were made: first, mute and brighter. The last one counts as well, although its
    // only difference was reported with the general text.
    EXPECT_EQ(history_of(trip.path).size(), 3u);
}

TEST(VersionControlOperations, HistoryCountsClipChangesOnlyAndNewestFirst) {
    Project trip("Trip");
    edit(trip.path, [](ve_core::Project& p) { add_clip(p, "m1", 0); });
    commit(trip.path, "first");
    edit(trip.path, [](ve_core::Project& p) {
        first_sequence(p).add_marker(ve_core::Marker::make("A", 1.0));
        first_sequence(p).add_marker(ve_core::Marker::make("B", 2.0));
        first_sequence(p).video_tracks.push_back(ve_core::Track::new_video(1));
    });
    auto pending = status_of(trip.path);
    // Two markers and one track make three pending changes, yet the history entry of the same
    // commit is expected to show zero for all its counts, because those cover clips only.
    ASSERT_EQ(pending.size(), 3u);
    for (const auto& c : pending) EXPECT_EQ(c.kind, "added") << c.text;
    commit(trip.path, "markers and a track");
    edit(trip.path, [](ve_core::Project& p) { add_clip(p, "m1", 5); });
    commit(trip.path, "one clip");
    edit(trip.path, [](ve_core::Project& p) {
        // The project holds two clips here, added at 0 and 5. The clip at index 0 is moved to 9
        // and gets an effect, and the other is erased. That gives one removed and two modified:
        // the move and the effect count separately although they touch the same clip, and the
        // effect counts as a modification of its clip rather than as an addition.
        auto& s = first_sequence(p);
        s.video_clips[0].timeline_start = 9;
        s.video_clips.erase(s.video_clips.begin() + 1);
        s.video_clips[0].effects.push_back(ve_core::Effect{});
    });
    commit(trip.path, "move, remove, effect");

    auto history = history_of(trip.path);
    ASSERT_EQ(history.size(), 4u);
    struct Counts {
        std::string message;
        std::uint32_t added, removed, modified;
    };
    // Listed newest first. "first" shows zeros although it holds a clip, so the first commit does
    // not count its content as added. "one clip" adds a single clip and shows 1, 0, 0.
    const std::vector<Counts> expected = {
        {"move, remove, effect", 0, 1, 2}, {"one clip", 1, 0, 0}, {"markers and a track", 0, 0, 0}, {"first", 0, 0, 0}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& c = history[i];
        EXPECT_EQ(c.message, expected[i].message);
        EXPECT_EQ(c.added, expected[i].added) << c.message;
        EXPECT_EQ(c.removed, expected[i].removed) << c.message;
        EXPECT_EQ(c.modified, expected[i].modified) << c.message;
        EXPECT_EQ(c.hash.size(), 64u);
        EXPECT_EQ(c.short_hash, c.hash.substr(0, 7));
        EXPECT_FALSE(c.is_merge);
        EXPECT_GT(c.unix_time, 0);
    }
}

// An empty third argument branches from where the project stands and leaves the live document
// alone, uncommitted changes included. Naming a branch there loads the tip of that branch instead.
// The result tells the caller which happened: a single zero byte means there is no new timeline,
// and a leading 1 is followed by the timeline to show.
TEST(VersionControlOperations, BranchingKeepsOrReplacesTheLiveDocument) {
    Project trip("Trip");
    edit(trip.path, [](ve_core::Project& p) { add_clip(p, "m1", 0); });
    commit(trip.path, "first");
    const ve_core::Project main_tip = live(trip.path);
    // This move is deliberately not committed, so the live document (start 4) and the tip of main
    // (start 0) differ, and the checks below can tell which of them was kept.
    edit(trip.path, [](ve_core::Project& p) { first_sequence(p).video_clips[0].timeline_start = 4; });
    const ve_core::Project uncommitted = live(trip.path);
    const std::string file_before = read_file(trip.working_file());

    auto idea = call_returning(&ve_ffi_fn_vc_create_branch, arg(trip.path), arg("idea"), arg(""));
    ASSERT_EQ(idea.code, 0) << error_of(idea).message;
    EXPECT_EQ(idea.result, Bytes{0});
    EXPECT_EQ(live(trip.path), uncommitted);
    EXPECT_EQ(read_file(trip.working_file()), file_before);
    EXPECT_EQ(call_returning(&ve_ffi_fn_vc_current_branch, arg(trip.path)).result, test::bytes_of("idea"));

    // The uncommitted start of 4 is still live at this point. After branching from main the clip
    // is back at 0 in the returned timeline, in the live project and in the working file, so the
    // three agree.
    auto b2 = call_returning(&ve_ffi_fn_vc_create_branch, arg(trip.path), arg("b2"), arg("main"));
    ASSERT_EQ(b2.code, 0) << error_of(b2).message;
    ASSERT_EQ(b2.result.at(0), 1);
    auto timeline = result_of<Opt<FfiTimeline>>(b2);
    ASSERT_TRUE(timeline.has_value());
    EXPECT_EQ(clip_starts(*timeline), clip_starts(main_tip));
    EXPECT_EQ(clip_starts(live(trip.path)), clip_starts(main_tip));
    auto on_disk = ve_project::read_project_vesk_file(trip.working_file());
    ASSERT_TRUE(on_disk.has_value());
    EXPECT_EQ(clip_starts(*on_disk), clip_starts(main_tip));

    auto branches = result_of<Seq<Str>>(call_returning(&ve_ffi_fn_vc_branches, arg(trip.path)));
    // The list is in order of name, not of creation: "idea" was made before "b2".
    EXPECT_EQ(branches, (Seq<Str>{"b2", "idea", "main"}));

    struct Refused {
        std::string name;
        std::string text;
    };
    for (const auto& r : std::vector<Refused>{{"idea", "already exists"}, {"../x", "Invalid branch name"}}) {
        auto out = call_returning(&ve_ffi_fn_vc_create_branch, arg(trip.path), arg(r.name), arg(""));
        EXPECT_EQ(out.code, 1) << r.name;
        EXPECT_NE(error_of(out).message.find(r.text), std::string::npos) << error_of(out).message;
    }
    EXPECT_FALSE(fs::exists(fs::path(trip.path).parent_path() / "x"));
}

TEST(VersionControlOperations, CheckoutHandsBackTheBranchAndRewritesTheWorkingFile) {
    Project trip("Trip");
    edit(trip.path, [](ve_core::Project& p) { add_clip(p, "m1", 0); });
    commit(trip.path, "first");
    ASSERT_EQ(call_returning(&ve_ffi_fn_vc_create_branch, arg(trip.path), arg("idea"), arg("")).code, 0);
    edit(trip.path, [](ve_core::Project& p) { first_sequence(p).video_clips[0].timeline_start = 7; });
    commit(trip.path, "moved");
    const ve_core::Project idea_tip = live(trip.path);

    // Main was committed with the clip at 0 and idea with the clip at 7, so the start alone tells
    // which tip was loaded.
    auto main = call_returning(&ve_ffi_fn_vc_checkout, arg(trip.path), arg("main"));
    ASSERT_EQ(main.code, 0) << error_of(main).message;
    EXPECT_EQ(result_of<FfiTimeline>(main).clips.at(0).start, 0.0);
    auto on_disk = ve_project::read_project_vesk_file(trip.working_file());
    ASSERT_TRUE(on_disk.has_value());
    EXPECT_EQ(on_disk->sequences[0].video_clips.at(0).timeline_start, 0.0);

    auto back = call_returning(&ve_ffi_fn_vc_checkout, arg(trip.path), arg("idea"));
    ASSERT_EQ(back.code, 0) << error_of(back).message;
    EXPECT_EQ(clip_starts(result_of<FfiTimeline>(back)), clip_starts(idea_tip));

    auto missing = call_returning(&ve_ffi_fn_vc_checkout, arg(trip.path), arg("nope"));
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(error_of(missing).kind, FfiError::Kind::Io);
}

// What the fake collaboration session was asked to send.
struct SentUpdates {
    // Guards sent, because the coroutine that adds to it may run on another thread than the test
    // that reads it.
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> sent;  // status, id
};
// There is one instance for the whole program, created on first use. It outlives each test, so a
// test that checks the records first calls take_sent to drop what an earlier one left.
SentUpdates& sent_updates() {
    static SentUpdates s;
    return s;
}

// The parameters are taken by value because a coroutine may run after its caller has returned. Its
// frame then owns the strings and a share of the delivery, where references or views could point
// at data that is gone.
asio::awaitable<void> record_update(std::string id, std::string status,
                                    std::shared_ptr<ve_collab::NoticeDelivery> delivery) {
    {
        // The record is written before the delivery is marked as taken, so an operation that waits
        // for the peer cannot return before take_sent is able to find the notice. The inner scope
        // releases the lock before taken is called.
        std::lock_guard lock(sent_updates().mu);
        sent_updates().sent.emplace_back(std::move(status), std::move(id));
    }
    delivery->taken("peer-1");
    co_return;
}

// A session with one peer, which takes every notice.
std::unique_ptr<PullRequestUpdateSend> fake_session(std::string_view id, std::string_view status) {
    // The delivery is shared between the returned struct, through which the operation waits, and
    // the coroutine, which marks the peer as served. Shared ownership keeps it alive for whichever
    // of the two ends last.
    auto delivery = std::make_shared<ve_collab::NoticeDelivery>(std::vector<std::string>{"peer-1"});
    return std::make_unique<PullRequestUpdateSend>(
        PullRequestUpdateSend{delivery, record_update(std::string(id), std::string(status), delivery)});
}

// A null result stands for having no collaboration session. The operation is then expected to
// succeed without sending anything.
std::unique_ptr<PullRequestUpdateSend> no_active_session(std::string_view, std::string_view) { return nullptr; }

// Returns the records and empties the store in one step under the lock, so each check sees only
// what was sent since the previous call.
std::vector<std::pair<std::string, std::string>> take_sent() {
    std::lock_guard lock(sent_updates().mu);
    return std::exchange(sent_updates().sent, {});
}

// A project with a branch "idea" one commit ahead of main and two pull requests
// from it, on main again.
struct PullRequestProject : Project {
    std::string first_pr;
    std::string second_pr;
    // The base class is complete before this body runs, so the project folder and its path can be
    // used here. ASSERT macros cannot be used in a constructor, so the steps checked here throw
    // instead.
    PullRequestProject() : Project("Shared") {
        edit(path, [](ve_core::Project& p) { add_clip(p, "m1", 0); });
        commit(path, "first");
        if (call_returning(&ve_ffi_fn_vc_create_branch, arg(path), arg("idea"), arg("")).code != 0) {
            throw std::runtime_error("branch");
        }
        edit(path, [](ve_core::Project& p) { first_sequence(p).video_clips[0].timeline_start = 3; });
        commit(path, "moved");
        if (call_returning(&ve_ffi_fn_vc_checkout, arg(path), arg("main")).code != 0) throw std::runtime_error("main");
        // The requests are written straight to the store, because none of the entry points used in
        // these tests creates one.
        auto store = version_control::open_project_store(path);
        first_pr = ve_project::version::create_pull_request(store->repository, "idea", "main", "Move it")->id;
        // Ids carry the creation second: a second request from the same branch needs another.
        ve_project::PullRequest second = *ve_project::version::read_pull_request(store->repository, first_pr);
        second.id = first_pr + "-b";
        // Made one second older than the first request, so that the two differ in age. The tests
        // rely on the resulting order of the list, with first_pr at index 0 and second_pr at index
        // 1.
        second.created_at -= 1;
        if (!ve_project::version::write_pull_request(store->repository, second).has_value()) throw std::runtime_error("pr");
        second_pr = second.id;
    }
};

// Opens the store again and reads the request from it, so the answer is what has been written and
// not what a call reported.
ve_project::PullRequestStatus status_on_disk(const std::string& path, const std::string& id) {
    auto store = version_control::open_project_store(path);
    return ve_project::version::read_pull_request(store->repository, id)->status;
}

// Approving sends nothing, and a close or a merge that succeeds sends one notice with the new
// status and the id. A close of an unknown request and a merge of a closed one fail with code 1
// and send nothing.
TEST(PullRequestOperations, PeersHearOfClosesAndMergesOnlyAfterTheyHappen) {
    PullRequestProject project;
    take_sent();
    testing::PullRequestUpdateOverride hook(&fake_session);

    ASSERT_EQ(call_void(&ve_ffi_fn_vc_approve_pr, arg(project.path), arg(project.second_pr)).code, 0);
    EXPECT_TRUE(take_sent().empty());
    auto listed = result_of<Seq<FfiPullRequest>>(call_returning(&ve_ffi_fn_vc_pull_requests, arg(project.path)));
    ASSERT_EQ(listed.size(), 2u);
    // The author is copied from the answer itself, so this line checks the other fields only and
    // does not depend on who runs the test.
    EXPECT_EQ(listed[0], (FfiPullRequest{project.first_pr, "Move it", listed[0].author, "idea", "main", "open"}));
    EXPECT_EQ(listed[1].status, "approved");

    ASSERT_EQ(call_void(&ve_ffi_fn_vc_close_pr, arg(project.path), arg(project.second_pr)).code, 0);
    EXPECT_EQ(take_sent(), (std::vector<std::pair<std::string, std::string>>{{"closed", project.second_pr}}));

    auto unknown = call_void(&ve_ffi_fn_vc_close_pr, arg(project.path), arg("pr-1-none"));
    EXPECT_EQ(unknown.code, 1);
    EXPECT_EQ(error_of(unknown).message, "Version control error: Pull request 'pr-1-none' not found");
    auto merge_closed = call_returning(&ve_ffi_fn_vc_merge_pr, arg(project.path), arg(project.second_pr));
    EXPECT_EQ(merge_closed.code, 1);
    EXPECT_TRUE(take_sent().empty());

    auto merged = call_returning(&ve_ffi_fn_vc_merge_pr, arg(project.path), arg(project.first_pr));
    ASSERT_EQ(merged.code, 0) << error_of(merged).message;
    EXPECT_EQ(take_sent(), (std::vector<std::pair<std::string, std::string>>{{"merged", project.first_pr}}));
    // Main had the clip at 0 and idea moved it to 3, so a start of 3 in both the returned timeline
    // and the live project shows that the merge reached each of them.
    EXPECT_EQ(result_of<FfiTimeline>(merged).clips.at(0).start, 3.0);
    EXPECT_EQ(live(project.path).sequences[0].video_clips.at(0).timeline_start, 3.0);
    auto statuses = result_of<Seq<FfiPullRequest>>(call_returning(&ve_ffi_fn_vc_pull_requests, arg(project.path)));
    EXPECT_EQ(statuses[0].status, "merged");
    EXPECT_EQ(statuses[1].status, "closed");
}

// How many notices "quick" has taken.
std::atomic<int> quick_took{0};

// A session with two peers: "quick" takes every notice, "stalled" never answers.
asio::awaitable<void> half_taken(std::shared_ptr<ve_collab::NoticeDelivery> delivery) {
    // The delivery is marked before the counter goes up. A test that sees quick_took grow
    // therefore knows that "quick" is already recorded as served and that only "stalled" is
    // outstanding.
    delivery->taken("quick");
    ++quick_took;
    // The long wait keeps the coroutine unfinished for the whole test. If the wait is cancelled,
    // redirect_error puts the error into ignored instead of throwing it out of the coroutine.
    asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(24));
    std::error_code ignored;
    co_await never.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// The delivery expects two peers, but half_taken marks only "quick", so it can never be complete
// and the operation has to wait until its deadline.
std::unique_ptr<PullRequestUpdateSend> stalled_peer(std::string_view, std::string_view) {
    auto delivery = std::make_shared<ve_collab::NoticeDelivery>(std::vector<std::string>{"quick", "stalled"});
    return std::make_unique<PullRequestUpdateSend>(PullRequestUpdateSend{delivery, half_taken(delivery)});
}

TEST(PullRequestOperations, APeerThatNeverTakesTheNoticeHoldsUpNoSaveAndNoVersionControl) {
    PullRequestProject project;
    // The deadline is measured on a clock that moves only when the test advances it. The operation
    // therefore cannot time out early on a slow machine, and the test does not have to sit through
    // the five seconds.
    auto clock = std::make_shared<ve_core::ManualSteadyClock>();
    testing::PullRequestUpdateOverride hook(&stalled_peer, PullRequestNoticeTiming{clock, std::chrono::seconds(5)});
    ve_core::log::Capture logs;

    struct Case {
        std::string id;
        std::string status;
        // Held as a function so that the operation starts on the thread made for it in the loop,
        // not while the list is being built.
        std::function<test::Outcome()> call;
    };
    const std::vector<Case> cases = {
        {project.second_pr, "closed",
         [&] { return call_void(&ve_ffi_fn_vc_close_pr, arg(project.path), arg(project.second_pr)); }},
        {project.first_pr, "merged",
         [&] { return call_returning(&ve_ffi_fn_vc_merge_pr, arg(project.path), arg(project.first_pr)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Both counters are read before the operation starts. Read later, they could already
        // include its progress, and the loops below would then wait for a change that never comes.
        const std::uint64_t reads_before = clock->reads();
        const int took_before = quick_took.load();
        // The async policy forces a separate thread. A deferred call would not start until its
        // result was asked for, and the clock would never be read in the meantime.
        auto pending = std::async(std::launch::async, c.call);
        // The operation is waiting for its peers once it has read the clock for its deadline.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Real time serves only as a limit here, so that an operation that never reads the clock
        // fails the test after 60 seconds instead of hanging it.
        while (clock->reads() == reads_before && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GT(clock->reads(), reads_before);
        // The operation is still waiting at this point, yet the new status is already on disk: the
        // change is written first and the peers are waited for afterwards.
        EXPECT_EQ(status_on_disk(project.path, c.id), c.status == "closed" ? ve_project::PullRequestStatus::Closed
                                                                             : ve_project::PullRequestStatus::Merged);

        // Meanwhile a save and the version-control calls on the same project go through.
        auto timeline = result_of<FfiTimeline>(call_returning(&ve_ffi_fn_current_timeline, arg(project.path)));
        // The marker id contains the status, so the two rounds add separate markers, "m-closed"
        // and "m-merged".
        timeline.markers.push_back(FfiMarker{"m-" + c.status, 1.0, "saved while the peers were told", "#F97316"});
        EXPECT_EQ(call_void(&ve_ffi_fn_save_timeline, arg(project.path), test::arg_value(timeline)).code, 0);
        EXPECT_EQ(call_returning(&ve_ffi_fn_vc_status, arg(project.path)).code, 0);
        EXPECT_EQ(call_returning(&ve_ffi_fn_vc_pull_requests, arg(project.path)).code, 0);
        // A wait of zero seconds only asks for the state. The answer timeout means that the
        // operation is still running, so the calls above did go through while it waited.
        EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "it did not wait";

        // At its deadline the operation ends as it began: successful, the stalled peer
        // reported (once the quick one has had the notice, however slow the workers start).
        while (quick_took.load() == took_before && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GT(quick_took.load(), took_before);
        // Six seconds go past the five-second deadline. This works only because the operation has
        // already read the clock: if the clock moved before that reading, the deadline would move
        // with it and the operation would go on waiting.
        clock->advance(std::chrono::seconds(6));
        ASSERT_EQ(pending.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        auto out = pending.get();
        EXPECT_EQ(out.code, 0) << error_of(out).message;
        EXPECT_TRUE(logs.contains("ve_ffi::version_control", spdlog::level::warn,
                                  "Pull request " + c.id + " " + c.status + ": not taken by 1 peer(s): stalled"));
    }
    EXPECT_EQ(live(project.path).sequences[0].video_clips.at(0).timeline_start, 3.0) << "the merge stands";
}

// The close runs with the default sender and the merge with a hook that returns null. Both have to
// succeed and be stored, and the runtime must not exist before or after them.
TEST(PullRequestOperationsDeathTest, WithoutASessionNothingIsSentAndNoRuntimeStarts) {
    // Another test of this program may have created the runtime: checked in a fresh child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The checks run in a child process, where a failed EXPECT would not reach the parent. Each
    // one adds to failures instead, and the exit code carries the sum: 0 if all hold, 12 if two
    // fail. _Exit runs no destructors, so the inner block closes first to let the project clean
    // up.
    EXPECT_EXIT(
        {
            int failures = 0;
            {
                PullRequestProject project;
                failures += ve_core::runtime::engine_runtime_created();
                failures += call_void(&ve_ffi_fn_vc_close_pr, arg(project.path), arg(project.second_pr)).code != 0;
                {
                    testing::PullRequestUpdateOverride hook(&no_active_session);
                    auto merged = call_returning(&ve_ffi_fn_vc_merge_pr, arg(project.path), arg(project.first_pr));
                    failures += merged.code != 0;
                }
                failures += status_on_disk(project.path, project.first_pr) != ve_project::PullRequestStatus::Merged;
                failures += status_on_disk(project.path, project.second_pr) != ve_project::PullRequestStatus::Closed;
                failures += ve_core::runtime::engine_runtime_created();
            }
            std::_Exit(failures == 0 ? 0 : 10 + failures);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(PullRequestOperations, WaitingForPeersFromARuntimeWorkerIsRefused) {
    PullRequestProject project;
    take_sent();
    testing::PullRequestUpdateOverride hook(&fake_session);
    auto& runtime = ve_core::runtime::engine_runtime();
    // The unary plus turns each lambda into a plain function pointer. Both then have the same
    // type, which the braced list needs for the loop to deduce its element type.
    for (auto call : {+[](const std::string& path, const std::string& id) {
                          return call_void(&ve_ffi_fn_vc_close_pr, arg(path), arg(id));
                      },
                      +[](const std::string& path, const std::string& id) {
                          return call_returning(&ve_ffi_fn_vc_merge_pr, arg(path), arg(id));
                      }}) {
        std::promise<test::Outcome> done;
        // The lambda captures local variables by reference. Waiting for the future on the next
        // line keeps them alive until the call on the worker has produced its outcome.
        asio::post(runtime.executor(), [&] { done.set_value(call(project.path, project.first_pr)); });
        auto out = done.get_future().get();
        // This refusal has code 2 and its message is read as plain text through error_text,
        // whereas the failures with code 1 elsewhere are decoded with error_of.
        EXPECT_EQ(out.code, 2);
        EXPECT_NE(out.error_text().find("block_on called from a runtime worker thread"), std::string::npos)
            << out.error_text();
    }
    // The refusal comes before anything is written: the request is still open and no notice went
    // out. That is also why both calls can use the same request.
    EXPECT_EQ(status_on_disk(project.path, project.first_pr), ve_project::PullRequestStatus::Open);
    EXPECT_TRUE(take_sent().empty());
}

TEST(VersionControlOperations, DamagedFilesFailTheirOperationAndAreNeverRewritten) {
    Project trip("Trip");
    edit(trip.path, [](ve_core::Project& p) { add_clip(p, "m1", 0); });
    commit(trip.path, "first");
    ASSERT_EQ(call_returning(&ve_ffi_fn_vc_create_branch, arg(trip.path), arg("idea"), arg("")).code, 0);
    const fs::path kestrova = fs::path(trip.path) / ".kestrova";

    // A working file that does not read: the session cannot open, nothing is written.
    {
        // The open session already holds the project. It is dropped so that the calls below have
        // to open a new one and read the damaged file.
        drop_sessions(trip.path);
    }
    write_file(trip.working_file(), "damaged");
    auto commit_out = call_void(&ve_ffi_fn_vc_commit, arg(trip.path), arg("m"));
    EXPECT_EQ(commit_out.code, 1);
    EXPECT_EQ(error_of(commit_out).kind, FfiError::Kind::Io);
    auto checkout = call_returning(&ve_ffi_fn_vc_checkout, arg(trip.path), arg("main"));
    EXPECT_EQ(checkout.code, 1);
    EXPECT_EQ(read_file(trip.working_file()), "damaged");
    // Pending changes say the working file is damaged, not that there are none.
    auto damaged_status = status_of(trip.path);
    ASSERT_EQ(damaged_status.size(), 1u);
    EXPECT_TRUE(damaged_status[0].text.starts_with("Working file cannot be read: import project.vesk: "))
        << damaged_status[0].text;
    EXPECT_EQ(damaged_status[0].kind, "modified");
    // Removed so that a later check can tell whether the failed checkouts wrote a new working
    // file.
    fs::remove(trip.working_file());

    // A branch reference that holds no hash.
    write_file(kestrova / "refs/heads/idea", "not a hash");
    auto broken_branch = call_returning(&ve_ffi_fn_vc_checkout, arg(trip.path), arg("idea"));
    EXPECT_EQ(broken_branch.code, 1);
    EXPECT_EQ(read_file(kestrova / "refs/heads/idea"), "not a hash");

    // A commit record whose bytes no longer match their name.
    const std::string tip = read_file(kestrova / "refs/heads/main");
    const fs::path record = kestrova / "objects" / tip.substr(0, 2) / tip.substr(2);
    // Write permission is added in case the record is read-only, since write_file could not
    // replace its content otherwise. The add option leaves the other permission bits as they are.
    fs::permissions(record, fs::perms::owner_write, fs::perm_options::add);
    write_file(record, "tampered");
    auto broken_commit = call_returning(&ve_ffi_fn_vc_checkout, arg(trip.path), arg("main"));
    EXPECT_EQ(broken_commit.code, 1);
    EXPECT_EQ(error_of(broken_commit).kind, FfiError::Kind::Io);
    // The current branch's history names its damaged reference instead of being
    // empty as if nothing had been committed.
    auto listed = history_of(trip.path);
    // "idea" is still the current branch, because creating it switched to it and the checkouts
    // since then have failed. Its unreadable reference is reported as a single entry whose message
    // carries the error.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].message, "Unreadable branch reference: Invalid project format: " +
                                     (kestrova / "refs/heads/idea").string() + ": Invalid hex");
    EXPECT_EQ(read_file(record), "tampered");
    EXPECT_FALSE(fs::exists(trip.working_file()));

    // A pull-request file that does not parse.
    write_file(kestrova / "pull_requests/pr-1-idea.json", "{");
    auto approve = call_void(&ve_ffi_fn_vc_approve_pr, arg(trip.path), arg("pr-1-idea"));
    EXPECT_EQ(approve.code, 1);
    EXPECT_EQ(read_file(kestrova / "pull_requests/pr-1-idea.json"), "{");
    // The list leaves out a request file that does not parse, while naming that request directly,
    // as above, is an error.
    EXPECT_EQ(call_returning(&ve_ffi_fn_vc_pull_requests, arg(trip.path)).result, test::be32(0));
    auto escaping = call_void(&ve_ffi_fn_vc_approve_pr, arg(trip.path), arg("../../x"));
    EXPECT_EQ(escaping.code, 1);
}

// The smaller faults of damaged or odd folders, each with a clear answer.
TEST(VersionControlOperations, OddFoldersGetClearAnswers) {
    Project trip("Trip");
    edit(trip.path, [](ve_core::Project& p) { add_clip(p, "m1", 0); });
    commit(trip.path, "first");
    const fs::path store = fs::path(trip.path) / ".kestrova";
    const auto branches = [&] { return result_of<Seq<Str>>(call_returning(&ve_ffi_fn_vc_branches, arg(trip.path))); };

    // Names with "/" make their folders; one that would sit inside a branch's
    // name, or hold branches, is refused in words.
    struct Branch {
        const char* name;
        std::string error;  // empty: created
    };
    // The order matters, as each refusal depends on a branch made earlier in the list: "side" has
    // to exist before "side/x" and the second "side", and "a/b" before "a". A branch is a file
    // under refs/heads, so one name cannot be both a branch and the folder of others.
    const Branch names[] = {
        {"a/b", ""},
        {"side", ""},
        {"side/x", "Version control error: Branch 'side/x' cannot be created beside the branch 'side'"},
        {"a", "Version control error: Branch 'a' cannot be created beside the branches under 'a/'"},
        {"side", "Version control error: Branch 'side' already exists"},
    };
    for (const auto& b : names) {
        auto out = call_returning(&ve_ffi_fn_vc_create_branch, arg(trip.path), arg(b.name), arg(""));
        if (b.error.empty()) {
            EXPECT_EQ(out.code, 0) << b.name << ": " << error_of(out).message;
        } else {
            EXPECT_EQ(out.code, 1) << b.name;
            EXPECT_EQ(error_of(out).message, b.error);
        }
    }
    // A link under refs/heads is no branch, wherever it points.
    fs::create_symlink(store / "refs/heads/main", store / "refs/heads/alias");
    // A nested branch is listed by its full name, "a/b", and the folder "a" is not listed by
    // itself. The link "alias" is missing from the list although it points at an existing branch.
    EXPECT_EQ(branches(), (Seq<Str>{"a/b", "main", "side"}));

    // Without HEAD every operation names the missing file.
    const fs::path head = store / "HEAD";
    const std::string head_text = read_file(head);
    fs::remove(head);
    const std::string missing_head = "Failed to read project: " + head.string() + ": No such file or directory (os error 2)";
    EXPECT_EQ(error_of(call_void(&ve_ffi_fn_vc_commit, arg(trip.path), arg("m"))).message, missing_head);
    EXPECT_EQ(error_of(call_returning(&ve_ffi_fn_vc_checkout, arg(trip.path), arg("main"))).message, missing_head);
    EXPECT_EQ(error_of(call_returning(&ve_ffi_fn_vc_create_branch, arg(trip.path), arg("n"), arg(""))).message,
              missing_head);
    write_file(head, head_text);

    // A folder that does not exist has nothing pending, and gets no session.
    ve_test::TempDir other;
    const std::string gone = (other.path() / "gone").string();
    test::ForgetSessions forget_gone{gone};
    EXPECT_TRUE(status_of(gone).empty());
    // find_session only looks a session up, whereas ensure_session would try to open one and so
    // defeat the check.
    EXPECT_EQ(find_session(gone), nullptr);
    EXPECT_FALSE(fs::exists(gone));
}

// The kind follows the sort of change: a removal gives "removed", an addition gives "added", and
// anything else, such as muting or other project changes, gives "modified".
TEST(VersionControlOperations, ChangeRecordsDropOnlyASignPrefix) {
    const std::vector<std::pair<ve_core::Change, FfiChange>> cases = {
        {ve_core::Change{ve_core::Change::MuteChanged{true, "c"}}, {"Muted", "modified"}},
        {ve_core::Change{ve_core::Change::MediaRemoved{"x"}}, {"Removed media: x", "removed"}},
        {ve_core::Change{ve_core::Change::EffectAdded{"c", "Blur"}}, {"Added effect: Blur", "added"}},
        {ve_core::Change{ve_core::Change::OtherProjectChanges{}}, {"Other project changes", "modified"}},
    };
    for (const auto& [change, record] : cases) EXPECT_EQ(version_control::change_record(change), record);
}

}  // namespace
}  // namespace ve_ffi::version_control_test

namespace ve_ffi::version_control_test {
namespace {

// Reads the timeline through the entry point, as the application does, whereas live takes the
// project from the session directly.
FfiTimeline current_timeline(const std::string& path) {
    auto out = call_returning(&ve_ffi_fn_current_timeline, arg(path));
    EXPECT_EQ(out.code, 0) << error_of(out).message;
    return result_of<FfiTimeline>(out);
}

// A save is merged against the timeline the application was last given, as the last test shows, so
// callers pass a changed copy of one they have received and do not build one from nothing.
void save_timeline(const std::string& path, const FfiTimeline& t) {
    auto out = call_void(&ve_ffi_fn_save_timeline, arg(path), test::arg_value(t));
    ASSERT_EQ(out.code, 0) << error_of(out).message;
}

// Uses neither edit nor the Project fixture: creation, changes, branching and merging all go
// through the exported functions, so the test follows the path of a real application from an empty
// start.
TEST(VersionControlOperations, ANewUsersFirstBranchAndMergeThroughTheEntryPoints) {
    UserFolders home;
    auto created = call_returning(&ve_ffi_fn_create_project, arg("Trip"));
    ASSERT_EQ(created.code, 0) << error_of(created).message;
    const std::string path = result_of<FfiProjectRef>(created).path;
    test::ForgetSessions forget{path};

    FfiTimeline t = current_timeline(path);
    t.media.push_back(FfiSaveMedia{"M1", "/footage/beach.mov", "beach.mov", "video", 10.0});
    // The start is not set here, and the checks after the checkout of main expect this clip at 0.
    FfiSaveClip clip;
    clip.id = "C1";
    clip.media_id = "M1";
    clip.kind = "video";
    clip.duration = 2.0;
    clip.opacity = 1.0;
    clip.scale = 1.0;
    clip.speed = 1.0;
    clip.trans_in_kind = "none";
    clip.trans_out_kind = "none";
    t.clips.push_back(clip);
    save_timeline(path, t);
    commit(path, "first");
    EXPECT_TRUE(status_of(path).empty());

    t = current_timeline(path);
    t.clips.at(0).start = 5.0;
    save_timeline(path, t);
    auto pending = status_of(path);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].text.rfind("Moved clip", 0), 0u) << pending[0].text;
    EXPECT_EQ(pending[0].kind, "modified");

    // The move to 5 is not yet committed when the branch is made. It stays in the live document,
    // so the next commit records it on "idea", while main keeps the clip at 0.
    auto idea = call_returning(&ve_ffi_fn_vc_create_branch, arg(path), arg("idea"), arg(""));
    ASSERT_EQ(idea.code, 0) << error_of(idea).message;
    EXPECT_EQ(idea.result, Bytes{0});
    commit(path, "moved");

    auto main = call_returning(&ve_ffi_fn_vc_checkout, arg(path), arg("main"));
    ASSERT_EQ(main.code, 0) << error_of(main).message;
    EXPECT_EQ(result_of<FfiTimeline>(main).clips.at(0).start, 0.0);
    EXPECT_EQ(current_timeline(path).clips.at(0).start, 0.0);

    auto merged = call_returning(&ve_ffi_fn_vc_merge, arg(path), arg("idea"));
    ASSERT_EQ(merged.code, 0) << error_of(merged).message;
    EXPECT_EQ(result_of<FfiTimeline>(merged).clips.at(0).start, 5.0);
    EXPECT_EQ(current_timeline(path).clips.at(0).start, 5.0);

    auto history = history_of(path);
    // Main had no new commit since the branch was made, yet the merge still creates a merge
    // commit. The commit "moved" from "idea" is not listed by itself; its change appears as the
    // one modification of the merge. So there are two entries and not three.
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].message, "Merge branch 'idea'");
    EXPECT_TRUE(history[0].is_merge);
    EXPECT_EQ(history[0].modified, 1u);
    EXPECT_EQ(history[1].message, "first");
    EXPECT_EQ(call_returning(&ve_ffi_fn_vc_current_branch, arg(path)).result, test::bytes_of("main"));
}

TEST(VersionControlOperations, TheTimelineASwitchHandsBackIsWhatTheNextSaveMergesFrom) {
    Project trip("Trip");
    edit(trip.path, [](ve_core::Project& p) { add_clip(p, "m1", 0); });
    commit(trip.path, "first");
    ASSERT_EQ(call_returning(&ve_ffi_fn_vc_create_branch, arg(trip.path), arg("idea"), arg("")).code, 0);
    edit(trip.path, [](ve_core::Project& p) { add_clip(p, "m1", 4); });
    commit(trip.path, "second clip");
    // The application holds main's timeline, then switches to the branch.
    auto main = call_returning(&ve_ffi_fn_vc_checkout, arg(trip.path), arg("main"));
    ASSERT_EQ(main.code, 0) << error_of(main).message;
    // The checkout of main before this one made its timeline, with one clip, the last one handed
    // out. This switch has to replace it as the base for the next save with the two clips of
    // "idea".
    auto idea = call_returning(&ve_ffi_fn_vc_checkout, arg(trip.path), arg("idea"));
    ASSERT_EQ(idea.code, 0) << error_of(idea).message;
    FfiTimeline held = result_of<FfiTimeline>(idea);
    ASSERT_EQ(held.clips.size(), 2u);
    // Removing the clip main never had removes it: the application had seen it.
    held.clips.pop_back();
    // If the save still compared with main's timeline, the missing clip would look like one the
    // application had never seen and would be kept, leaving two clips where the check expects one.
    save_timeline(trip.path, held);
    EXPECT_EQ(live(trip.path).sequences[0].video_clips.size(), 1u);
}

}  // namespace
}  // namespace ve_ffi::version_control_test
