/*
 * Tests merging one branch into another, and the pull requests built on that, in a project folder
 * on disk. The fixture forks dev and main from one project; a merge then either combines both
 * branches' edits through the mirror documents under .kestrova/vesk or falls back to taking the
 * source tip whole. The merged project and the captured log records tell the two paths apart. Most
 * steps open the store afresh, so state passes between them on disk, and a commit lands on
 * whichever branch is checked out. Time comes from a clock the tests set, which makes request ids
 * and timestamps exact.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "ve_core/log.hpp"
#include "ve_project/storage/project_store.hpp"
#include "ve_project/version/commit.hpp"
#include "ve_project/version/commit_project.hpp"
#include "ve_project/version/login_name.hpp"
#include "ve_project/version/merge.hpp"
#include "ve_project/version/pull_requests.hpp"
#include "version_test_support.hpp"
#include "vesk_test/snapshot_records.hpp"

namespace ve_project {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::must;
using testing::put_file;
using testing::tree_of;

// main and dev forked from one committed project holding a single audio clip.
class Merge : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so the project is already created under the
    // fixed clock. The same second, 1712345678, comes back in the request ids and timestamps
    // expected below.
    Merge() : clock_(std::chrono::system_clock::time_point(std::chrono::seconds(1712345678))) {
        must(ProjectStore::create(folder(), "Demo"));
    }
    // The media item is stored under "m", the key the clip refers to, and the clip goes into the
    // first sequence, where clip() looks for it.
    static ve_core::Project base_project() {
        auto p = ve_core::Project::make("Demo");
        p.media_pool.emplace("m", ve_core::MediaItem::make("/m.wav"));
        p.sequences[0].push_audio_clip(ve_core::AudioClip::make("m", 0, 0, 5));
        return p;
    }
    fs::path folder() const { return dir_.path() / "Demo"; }
    fs::path kestrova() const { return folder() / ".kestrova"; }
    fs::path vesk() const { return kestrova() / "vesk"; }
    fs::path branch_file(const std::string& name) const { return vesk() / "branches" / (name + ".vesk"); }
    fs::path ref_file(const std::string& name) const { return kestrova() / "refs" / "heads" / name; }
    // Each call loads the project from disk again, so a check made through it sees what earlier
    // stores wrote, not what they hold in memory.
    ProjectStore open() const { return must(ProjectStore::open(folder())); }
    // Commits to the branch checked out on disk, so callers must check out the intended branch
    // first.
    ObjectHash commit(const ve_core::Project& p, std::string_view message = "work") {
        auto store = open();
        return must(commit_project(store, p, message));
    }
    // Returns a reference into p, so assigning to its fields edits that project. The project needs
    // at least one sequence with one audio clip.
    ve_core::AudioClip& clip(ve_core::Project& p) const { return p.sequences[0].audio_clips[0]; }

    // main committed, dev branched with a louder clip, main then with a later clip.
    void diverge() {
        // The shared ancestor must be committed before dev is created, so that both branches start
        // from the same commit.
        commit(base_, "base");
        must(open().create_branch("dev"));
        must(open().checkout("dev"));
        clip(dev_).volume = 0.5f;
        commit(dev_, "louder");
        // Ends with main checked out, which the tests rely on when they merge dev into the current
        // branch. Each branch now has two commits: base and its own edit. The edits touch
        // different fields of the same clip, volume on dev and timeline_start on main, so neither
        // has to overwrite the other.
        must(open().checkout("main"));
        clip(main_).timeline_start = 2;
        commit(main_, "later");
    }

    ve_test::TempDir dir_;
    // Declared before fixed_clock_, which refers to it: members are built in this order and
    // destroyed in reverse, so the clock outlives its user. Tests call set() on it to move time
    // forward.
    ve_core::ManualWallClock clock_;
    ve_core::ScopedWallClock fixed_clock_{clock_};
    ve_core::Project base_ = base_project();
    // Copies of base_, not separate base_project() results, so the three projects differ only by
    // the edits a test makes. This needs base_ to be declared first.
    ve_core::Project dev_ = base_;
    ve_core::Project main_ = base_;
};

TEST_F(Merge, MirrorCombinesEditsOfDifferentFieldsAndRecordsAMergeCommit) {
    diverge();
    // Both tips are read before the merge, because main's tip moves when the merge commit is
    // written. They become that commit's two expected parents.
    const auto main_tip = must(open().repository.read_branch_tip("main"));
    const auto dev_tip = must(open().repository.read_branch_tip("dev"));

    // Capturing starts after diverge(), so the records come from the merge and not from the setup.
    ve_core::log::Capture capture;
    auto store = open();
    auto merged = must(store.merge_branch("dev"));
    EXPECT_EQ(clip(merged).volume, 0.5f);
    EXPECT_EQ(clip(merged).timeline_start, 2);
    EXPECT_TRUE(capture.contains("ve_project", spdlog::level::info,
                                 "merge_vesk: per-field CRDT merge of 'dev' into 'main' OK"));
    EXPECT_TRUE(capture.contains("ve_project::version", spdlog::level::info, "Merged branch 'dev' into 'main'"));

    auto history = must(open().history());
    // The history is newest first and follows first parents: the merge, "later" and "base". The
    // "louder" commit is reachable only through merge_parent, so it is not counted.
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].message, "Merge branch 'dev'");
    EXPECT_TRUE(history[0].is_merge);
    EXPECT_EQ(history[0].parent, main_tip);
    auto record = must(read_commit(store.repository.objects, history[0].hash));
    EXPECT_EQ(record.merge_parent, dev_tip);
    // The snapshot stored with the commit must decode to the same project that merge_branch
    // returned to its caller.
    EXPECT_EQ(must(ve_core::Project::from_json_bytes(must(commit_snapshot(store.repository, history[0].hash)))),
              merged);
    EXPECT_EQ(dev_tip, must(open().repository.read_branch_tip("dev")));

    // Again: a second merge commit, nothing new imported, the same project.
    const auto version = open().mirror->document().oplog_vv();
    // dev has not moved since the first merge, so the document's version stays equal while the
    // history still grows from 3 to 4. The new commit's first parent is the previous merge.
    auto again_store = open();
    auto again = must(again_store.merge_branch("dev"));
    EXPECT_EQ(again, merged);
    EXPECT_EQ(open().mirror->document().oplog_vv(), version);
    auto after = must(open().history());
    ASSERT_EQ(after.size(), 4u);
    EXPECT_TRUE(after[0].is_merge);
    EXPECT_EQ(after[0].parent, history[0].hash);
}

TEST_F(Merge, WithoutTheSourceInTheMirrorTheSourceTipIsTakenWhole) {
    diverge();
    // Only the mirror's document goes; refs/heads/dev stays, so the source tip can still be found.
    fs::remove(branch_file("dev"));
    ve_core::log::Capture capture;
    auto merged = must(open().merge_branch("dev"));
    // Equality with dev_ shows that main's timeline_start of 2 is not carried over: this path does
    // not combine fields. It is still recorded as a merge commit.
    EXPECT_EQ(merged, dev_);
    EXPECT_TRUE(capture.contains(
        "ve_project", spdlog::level::warn,
        "VeskVcs missing branch 'dev'; falling back to legacy merge (per-field CRDT merge unavailable for this "
        "project until both branches have been touched post-migration)"));
    EXPECT_TRUE(must(open().history())[0].is_merge);
}

TEST_F(Merge, AnUnreadableSourceDocumentFallsBackToTheSourceTip) {
    diverge();
    // The branch file exists but holds 64 equal bytes, so this reaches the failing merge and not
    // the missing-branch case above.
    put_file(branch_file("dev"), std::string(64, '\x5a'));
    ve_core::log::Capture capture;
    auto merged = must(open().merge_branch("dev"));
    EXPECT_EQ(merged, dev_);
    bool warned = false;
    for (const auto& r : capture.records()) {
        // The text between the parentheses is the underlying error, which is left open here; only
        // the fixed start and end of the message are compared.
        warned |= r.level == spdlog::level::warn && r.message.starts_with("merge_vesk of 'dev' failed (") &&
                  r.message.ends_with("); falling back to legacy");
    }
    EXPECT_TRUE(warned);
    // The fallback leaves the unreadable file byte for byte as it was; it neither repairs nor
    // replaces it.
    EXPECT_EQ(file_text(branch_file("dev")), std::string(64, '\x5a'));
}

// The source document's stored state with one record cut short, each record in
// turn: the merge either still combines both branches (the document rebuilds its
// state from its changes) or falls back to the source tip, leaving the current
// branch's file as it was. It never fails or crashes.
TEST_F(Merge, ADamagedSourceDocumentFallsBackToTheSourceTip) {
    diverge();
    const std::string file = file_text(branch_file("dev"));
    const vesk::ByteVec blob(file.begin(), file.end());
    const auto records = vesk_test::state_records(blob);
    // Without this, an empty record list would let the loop below pass without testing anything.
    ASSERT_FALSE(records.empty());
    for (const auto& [damaged_key, value] : records) {
        // Every pass starts again from the undamaged blob, so exactly one record is damaged at a
        // time. The record keeps its key and the first half of its value: 9 bytes become 4, and a
        // single byte becomes none.
        const auto damaged = vesk_test::with_state_records(blob, [&](vesk::MemKvStore& kv) {
            vesk::ByteVec cut(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(value.size() / 2));
            kv.set(damaged_key, vesk::SharedBytes(cut));
        });
        put_file(branch_file("dev"), std::string(damaged.begin(), damaged.end()));
        // Read again in each pass, because an earlier pass that combined the branches may have
        // rewritten main's document.
        const std::string main_doc = file_text(branch_file("main"));
        ve_core::log::Capture capture;
        auto merged = open().merge_branch("dev");
        ASSERT_TRUE(merged.has_value()) << merged.error().text();
        bool warned = false, combined = false;
        for (const auto& r : capture.records()) {
            warned |= r.level == spdlog::level::warn && r.message.starts_with("merge_vesk of 'dev' failed (");
            combined |= r.message.starts_with("merge_vesk: per-field");
        }
        // Which outcome a given record leads to is not fixed, but one of the two messages must
        // appear, so a merge cannot take some third path unnoticed.
        EXPECT_TRUE(warned || combined);
        // A warning decides which result is expected: dev's project whole with main's document
        // untouched, or both edits together.
        if (warned) {
            EXPECT_EQ(*merged, dev_);
            EXPECT_EQ(file_text(branch_file("main")), main_doc);
        } else {
            EXPECT_EQ(clip(*merged).volume, 0.5f);
            EXPECT_EQ(clip(*merged).timeline_start, 2);
        }
    }
}

TEST_F(Merge, WithoutAMirrorTheSourceTipIsTakenWithoutAWarning) {
    diverge();
    fs::remove_all(vesk());
    // Set up before the store is opened, so that warnings raised while opening without a mirror
    // would be caught as well.
    ve_core::log::Capture capture;
    auto store = open();
    ASSERT_FALSE(store.mirror.has_value());
    // The mirror helpers report an error here, yet merge_branch on the same store succeeds. A
    // project with no mirror at all is an ordinary case for it, unlike a mirror that lacks one
    // branch, which is logged as a warning.
    EXPECT_EQ(store.mirror_merge("dev").error().text(), "Version control error: VeskVcs not initialised");
    EXPECT_EQ(store.mirror_branches().error().text(), "Version control error: VeskVcs not initialised");
    EXPECT_EQ(must(store.merge_branch("dev")), dev_);
    for (const auto& r : capture.records()) EXPECT_NE(r.level, spdlog::level::warn) << r.message;
}

TEST_F(Merge, MirrorHelpersReportTheMirrorsText) {
    diverge();
    auto store = open();
    // The order is part of the expectation: dev comes before main.
    EXPECT_EQ(must(store.mirror_branches()), (std::vector<std::string>{"dev", "main"}));
    auto failed = store.mirror_merge("ghost");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), ProjectError::Kind::VersionControl);
    EXPECT_EQ(failed.error().text(), "Version control error: branch 'ghost' not found");
}

// Each refusal writes no commit and leaves the mirror's files as they were.
TEST_F(Merge, RefusalsChangeNothing) {
    struct Case {
        std::string source;
        // Removes main's reference for this case only. The current branch then has no commits, and
        // the error names main although the source, dev, is intact.
        bool drop_main_ref;
        std::string text;
    };
    const Case cases[] = {
        {"dev", true, "Commit not found: No commits on branch 'main'"},
        {"ghost", false, "Commit not found: No commits on branch 'ghost'"},
        {"main", false, "Version control error: cannot merge a branch into itself"},
    };
    diverge();
    const std::string main_ref = file_text(ref_file("main"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        if (c.drop_main_ref) fs::remove(ref_file("main"));
        // Taken after the reference is dropped, so the test's own removal does not count as a
        // change made by the merge.
        const auto mirror_before = tree_of(vesk());
        const auto refs_before = tree_of(kestrova() / "refs");
        auto failed = open().merge_branch(c.source);
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().text(), c.text);
        EXPECT_EQ(tree_of(vesk()), mirror_before);
        EXPECT_EQ(tree_of(kestrova() / "refs"), refs_before);
        // The cases share one project, so the reference is put back; otherwise the later ones
        // would fail for want of main's commits and not for their own reason.
        if (c.drop_main_ref) put_file(ref_file("main"), main_ref);
    }
}

TEST_F(Merge, MergeCommitNeedsTheSourceReference) {
    diverge();
    auto store = open();
    const std::uint8_t json[] = {'{', '}'};
    // Called directly, a missing source gives BranchNotFound, whereas merge_branch reports the
    // same name as "Commit not found: No commits on branch 'ghost'".
    auto failed = version::merge_commit(store.repository, "ghost", json);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), ProjectError::Kind::BranchNotFound);
    EXPECT_EQ(failed.error().text(), "Branch not found: ghost");
}

// Pull requests.

fs::path pr_file(const fs::path& kestrova, const std::string& id) {
    return kestrova / "pull_requests" / (id + ".json");
}

// Looks only at the folder's direct entries and throws if the folder does not exist. The extension
// is what follows the last dot, so "a.json.tmp" counts as a temporary.
bool no_temporaries(const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().extension() == ".tmp") return false;
    }
    return true;
}

TEST_F(Merge, CreatedRequestIsStoredAsPrettyJson) {
    commit(base_, "base");
    // The slash in the branch name makes "feature" a folder under refs/heads. Copying main's
    // reference file makes both branches point at the same commit, hence commits_ahead is 0.
    fs::create_directories(kestrova() / "refs" / "heads" / "feature");
    put_file(ref_file("feature/intro"), file_text(ref_file("main")));
    ve_core::log::Capture capture;
    auto repo = open().repository;
    auto request = must(version::create_pull_request(repo, "feature/intro", "main", "Intro"));
    // The id is "pr-", the creation second and the source branch with its slash turned into a
    // dash, so the request stays a single file directly in pull_requests.
    EXPECT_EQ(request.id, "pr-1712345678-feature-intro");
    // Doubled braces are fmt's escape for single ones; the login name is the only value filled in.
    // The comparison covers the whole file: key order, two-space indent, explicit nulls and no
    // newline at the end.
    const std::string expected = fmt::format(
        "{{\n  \"id\": \"pr-1712345678-feature-intro\",\n  \"source_branch\": \"feature/intro\",\n"
        "  \"target_branch\": \"main\",\n  \"title\": \"Intro\",\n  \"author\": \"{}\",\n"
        "  \"status\": \"Open\",\n  \"created_at\": 1712345678,\n  \"updated_at\": 1712345678,\n"
        "  \"commits_ahead\": 0,\n  \"reviewer\": null,\n  \"is_remote\": false,\n  \"remote_peer\": null\n}}",
        effective_login_name());
    EXPECT_EQ(file_text(pr_file(kestrova(), request.id)), expected);
    EXPECT_TRUE(capture.contains("ve_project::version", spdlog::level::info,
                                 "Created pull request 'pr-1712345678-feature-intro': feature/intro -> main"));
    EXPECT_TRUE(no_temporaries(kestrova() / "pull_requests"));
    EXPECT_EQ(must(version::read_pull_request(repo, request.id)), request);

    EXPECT_EQ(version::create_pull_request(repo, "main", "main", "t").error().text(),
              "Version control error: Source and target branches must be different");
    EXPECT_EQ(version::create_pull_request(repo, "x", "main", "t").error().text(), "Branch not found: x");
    EXPECT_EQ(version::create_pull_request(repo, "main", "x", "t").error().text(), "Branch not found: x");
    // A name that steps out of refs/heads is treated like a branch that does not exist.
    EXPECT_EQ(version::create_pull_request(repo, "../main", "main", "t").error().kind(),
              ProjectError::Kind::BranchNotFound);
}

TEST_F(Merge, StatusMovesOnlyTheAllowedWays) {
    diverge();
    auto repo = open().repository;
    const std::string id = must(version::create_pull_request(repo, "dev", "main", "t")).id;
    const std::string me = effective_login_name();

    // 22 seconds after creation, so updated_at can only match if approving stamps the current
    // time.
    clock_.set(std::chrono::system_clock::time_point(std::chrono::seconds(1712345700)));
    auto approved = must(version::approve_pull_request(repo, id));
    EXPECT_EQ(approved.status, PullRequestStatus::Approved);
    EXPECT_EQ(approved.reviewer, me);
    EXPECT_EQ(approved.updated_at, 1712345700);
    // Approval needs the Open status, so approving twice is refused.
    EXPECT_EQ(version::approve_pull_request(repo, id).error().text(),
              fmt::format("Version control error: PR '{}' is not open (status: Approved)", id));

    auto closed = must(version::close_pull_request(repo, id));
    EXPECT_EQ(closed.status, PullRequestStatus::Closed);
    // Closing a closed request is accepted and stamps the time again, while the reviewer from the
    // approval is kept.
    clock_.set(std::chrono::system_clock::time_point(std::chrono::seconds(1712345800)));
    auto again = must(version::close_pull_request(repo, id));
    EXPECT_EQ(again.updated_at, 1712345800);
    EXPECT_EQ(again.reviewer, me);

    // A closed request cannot be merged, and refusing it changes nothing.
    const auto before = tree_of(kestrova());
    auto refused = open().merge_pull_request(id);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), fmt::format("Version control error: PR '{}' cannot be merged (status: Closed)", id));
    EXPECT_EQ(tree_of(kestrova()), before);

    // write_pull_request stores whatever status it is given, here going from Closed to Merged.
    // That sets up a merged request without performing a merge.
    auto request = must(version::read_pull_request(repo, id));
    request.status = PullRequestStatus::Merged;
    must(version::write_pull_request(repo, request));
    EXPECT_EQ(version::close_pull_request(repo, id).error().text(),
              fmt::format("Version control error: PR '{}' is already merged", id));
    EXPECT_TRUE(no_temporaries(kestrova() / "pull_requests"));
}

TEST_F(Merge, CommitsAheadFollowsFirstParents) {
    commit(base_, "base");
    must(open().create_branch("dev"));
    auto repo = open().repository;
    EXPECT_EQ(must(version::commits_ahead(repo, "dev", "main")), 0u);
    must(open().checkout("dev"));
    commit(dev_, "one");
    // This commits the base project again, so dev ends with the content it started from. The count
    // is still 2, because commits are counted and not differences.
    commit(base_, "two");
    repo = open().repository;
    EXPECT_EQ(must(version::commits_ahead(repo, "dev", "main")), 2u);
    EXPECT_EQ(must(version::create_pull_request(repo, "dev", "main", "t")).commits_ahead, 2u);
    // A target without commits: the whole chain.
    fs::remove(ref_file("main"));
    // With main's reference gone nothing stops the walk, so "two", "one" and "base" all count. A
    // source without commits is an error instead, as the next check shows.
    EXPECT_EQ(must(version::commits_ahead(repo, "dev", "main")), 3u);
    EXPECT_EQ(version::commits_ahead(repo, "ghost", "main").error().text(),
              "Commit not found: No commits on branch 'ghost'");
}

TEST_F(Merge, ListingIsNewestFirstAndSkipsWhatDoesNotParse) {
    diverge();
    auto repo = open().repository;
    auto first = must(version::create_pull_request(repo, "dev", "main", "first"));
    // A later second gives the two requests a definite order.
    clock_.set(std::chrono::system_clock::time_point(std::chrono::seconds(1712345999)));
    auto second = must(version::create_pull_request(repo, "main", "dev", "second"));
    const auto folder = kestrova() / "pull_requests";
    // Of the four files placed here only hand.json is listed: notes.txt is not JSON, bad.json does
    // not parse, and no-remote.json lacks is_remote, which is required. hand.json shows that
    // reviewer and remote_peer may be absent.
    put_file(folder / "notes.txt", "hello");
    put_file(folder / "bad.json", "{");
    put_file(folder / "no-remote.json",
             R"({"id":"no-remote","source_branch":"dev","target_branch":"main","title":"x","author":"a",)"
             R"("status":"Open","created_at":5,"updated_at":5,"commits_ahead":0})");
    put_file(folder / "hand.json",
             R"({"id":"hand","source_branch":"dev","target_branch":"main","title":"h","author":"a",)"
             R"("status":"Approved","created_at":7,"updated_at":7,"commits_ahead":1,"is_remote":false})");
    auto list = must(version::list_pull_requests(repo));
    // Two created requests and hand.json, ordered by created_at: 1712345999, 1712345678, 7.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, second.id);
    EXPECT_EQ(list[0].created_at.seconds, 1712345999);
    EXPECT_EQ(list[1].id, first.id);
    EXPECT_EQ(list[2].id, "hand");
    EXPECT_EQ(list[2].status, PullRequestStatus::Approved);
    EXPECT_EQ(list[2].remote_peer, std::nullopt);

    // Closing reads the stored request, changes it and writes it back; the remote fields must
    // survive that round trip.
    auto hand = must(version::read_pull_request(repo, "hand"));
    hand.is_remote = true;
    hand.remote_peer = "peer-1";
    must(version::write_pull_request(repo, hand));
    auto closed = must(version::close_pull_request(repo, "hand"));
    EXPECT_TRUE(closed.is_remote);
    EXPECT_EQ(closed.remote_peer, "peer-1");
    EXPECT_EQ(must(version::read_pull_request(repo, "hand")), closed);
    // Listing skips the damaged file silently, but asking for it by id reports the parse failure.
    // Neither one alters the file.
    EXPECT_EQ(version::read_pull_request(repo, "bad").error().kind(), ProjectError::Kind::Serialization);
    EXPECT_EQ(file_text(folder / "bad.json"), "{");
}

TEST_F(Merge, PullRequestMergesIntoItsTargetFromAnotherBranch) {
    diverge();
    // feature branches from main's tip and edits the clip's volume.
    must(open().create_branch("feature"));
    must(open().checkout("feature"));
    // Starts from main_ because the branch was made at main's tip; only the volume differs from
    // main.
    auto feature = main_;
    clip(feature).volume = 0.25f;
    commit(feature, "quiet");
    // dev is checked out so that the request's target is not the current branch, and merging has
    // to switch to main by itself.
    must(open().checkout("dev"));
    auto repo = open().repository;
    const std::string id = must(version::create_pull_request(repo, "feature", "main", "Quiet")).id;
    const auto main_tip = must(repo.read_branch_tip("main"));
    const auto feature_tip = must(repo.read_branch_tip("feature"));
    const std::string dev_ref = file_text(ref_file("dev"));
    const std::string dev_doc = file_text(branch_file("dev"));

    ve_core::log::Capture capture;
    auto store = open();
    auto merged = must(store.merge_pull_request(id));
    EXPECT_EQ(clip(merged).volume, 0.25f);
    EXPECT_EQ(clip(merged).timeline_start, 2);
    // The merge leaves main checked out, and the repository's HEAD and the mirror's HEAD must
    // agree on it although they use different formats.
    EXPECT_EQ(file_text(kestrova() / "HEAD"), "ref: refs/heads/main");
    EXPECT_EQ(file_text(vesk() / "HEAD"), "main");
    const auto tip = must(open().repository.read_branch_tip("main"));
    auto record = must(read_commit(store.repository.objects, tip));
    EXPECT_EQ(record.message, "Merge branch 'feature'");
    // main's tip is an ancestor of feature's, yet a merge commit with both parents is written and
    // main is not simply moved forward.
    EXPECT_EQ(record.parent, main_tip);
    EXPECT_EQ(record.merge_parent, feature_tip);
    // dev was current when the merge began, so these checks show that switching away did not touch
    // its reference or its document.
    EXPECT_EQ(file_text(ref_file("dev")), dev_ref);
    EXPECT_EQ(file_text(branch_file("dev")), dev_doc);
    auto request = must(version::read_pull_request(open().repository, id));
    EXPECT_EQ(request.status, PullRequestStatus::Merged);
    // The request was never approved: an Open one can be merged, and whoever merges it is recorded
    // as reviewer.
    EXPECT_EQ(request.reviewer, effective_login_name());
    EXPECT_TRUE(capture.contains("ve_project::version", spdlog::level::info,
                                 fmt::format("Merged pull request '{}' -> commit {}", id, hash_to_hex(tip).substr(0, 8))));
    EXPECT_EQ(open().merge_pull_request(id).error().text(),
              fmt::format("Version control error: PR '{}' cannot be merged (status: Merged)", id));
}

TEST_F(Merge, BadIdsAndNamesAreHandledSafely) {
    diverge();
    auto repo = open().repository;
    // The id "../x" would lead from pull_requests to exactly this file. Because it exists, "not
    // found" must come from refusing the id and not from a missing file.
    put_file(kestrova() / "x.json", R"({"id":"x"})");
    for (const std::string& id : std::vector<std::string>{"nope", "../x", "a/b", std::string(161, 'a'), ""}) {
        SCOPED_TRACE(id);
        const auto before = tree_of(kestrova());
        EXPECT_EQ(version::read_pull_request(repo, id).error().text(),
                  fmt::format("Version control error: Pull request '{}' not found", id));
        EXPECT_EQ(version::approve_pull_request(repo, id).error().text(),
                  fmt::format("Version control error: Pull request '{}' not found", id));
        EXPECT_EQ(open().merge_pull_request(id).error().text(),
                  fmt::format("Version control error: Pull request '{}' not found", id));
        EXPECT_EQ(tree_of(kestrova()), before);
    }
    // A request whose source is its target is refused before anything changes.
    PullRequest self;
    // Written directly, because create_pull_request refuses equal branches and could not produce
    // this request.
    self.id = "pr-1-main";
    self.source_branch = "main";
    self.target_branch = "main";
    must(version::write_pull_request(repo, self));
    const auto before = tree_of(kestrova());
    EXPECT_EQ(open().merge_pull_request(self.id).error().text(),
              "Version control error: cannot merge a branch into itself");
    EXPECT_EQ(tree_of(kestrova()), before);
}

TEST_F(Merge, ReviewBranchesKeepTheirSubmittersLetters) {
    diverge();
    // The accented letter stays in the request id, unlike a slash, which becomes a dash. The id is
    // therefore "pr-1712345678-" followed by the whole branch name.
    const std::string branch = "review-caf\u00e9-1712345678";
    auto store = open();
    must(store.create_branch(branch));
    must(store.checkout(branch));
    auto edited = main_;
    clip(edited).volume = 0.75f;
    commit(edited, "review");
    must(open().checkout("main"));
    auto repo = open().repository;
    auto request = must(version::create_pull_request(repo, branch, "main", "Review"));
    EXPECT_EQ(request.id, "pr-1712345678-" + branch);
    EXPECT_TRUE(fs::exists(pr_file(kestrova(), request.id)));
    auto list = must(version::list_pull_requests(repo));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, request.id);
    // Approved requests can be merged too, not only open ones.
    must(version::approve_pull_request(repo, request.id));
    auto merged = must(open().merge_pull_request(request.id));
    EXPECT_EQ(clip(merged).volume, 0.75f);
    EXPECT_EQ(must(version::read_pull_request(repo, request.id)).status, PullRequestStatus::Merged);
}

}  // namespace
}  // namespace ve_project
