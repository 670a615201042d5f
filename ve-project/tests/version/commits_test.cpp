/*
 * Checks how commits are made, stored, walked and compared. create_commit stores a snapshot and a
 * record as objects found by their hash, and moves the reference of the current branch to the new
 * record. Tests read those objects back, damage them or write records by hand, then look at what
 * the callers report. history fails as a whole on a commit it cannot read, while readable_history
 * returns what comes before it and describes the gap. The fixture's clock stands still until a
 * test advances it, so equal input gives equal hashes.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "ve_core/log.hpp"
#include "ve_core/project.hpp"
#include "ve_project/version/branches.hpp"
#include "ve_project/version/commit.hpp"
#include "ve_project/version/history.hpp"
#include "ve_project/version/login_name.hpp"
#include "ve_project/version/object_store.hpp"
#include "ve_project/version/snapshots.hpp"
#include "version_test_support.hpp"

namespace ve_project {
namespace {

using testing::Bytes;
using testing::bytes_of;
using testing::text_of;

// The time the fixture's clock shows before a test moves it. The timestamp checks count from here,
// so the two must agree.
constexpr std::int64_t fixed_seconds = 1712345678;

// Looks the name up separately, so that effective_login_name is compared with the user database
// and not with itself.
std::string user_database_name() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 with a null result when the user has no entry, so both have to be
    // checked.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return "Unknown";
    }
    // pw_name points into the local buffer; the conversion to std::string copies it before the
    // buffer is gone.
    return found->pw_name;
}

// Expected size of a stored record. A text of up to 8 bytes fits in the 136-byte root, and longer
// ones are placed outside it, padded together to a multiple of 8. A message of 9 bytes with an
// author of 6 gives 9, padded to 16, so 152 in total. Two texts of 9 give 18, padded to 24, so
// 160.
std::size_t stored_size(std::size_t message, std::size_t author) {
    std::size_t outside = (message > 8 ? message : 0) + (author > 8 ? author : 0);
    return (outside + 7) / 8 * 8 + 136;
}

// As the helpers throw on a failed result, a test body can use their values directly and a broken
// setup still fails with its error text.
class Commits : public testing::RepositoryTest {
protected:
    // The snapshot is stored as plain bytes and not parsed, so tests may commit text such as
    // "zero" or "not json".
    ObjectHash commit(std::string_view message, std::string_view snapshot = "{}") {
        auto hash = create_commit(repo_, message, bytes_of(snapshot));
        if (!hash.has_value()) throw std::runtime_error(hash.error().text());
        return *hash;
    }
    // Returns the object's raw bytes without decoding them, for the checks on size and layout.
    Bytes stored(const ObjectHash& hash) {
        auto bytes = read_object(repo_.objects, hash);
        if (!bytes.has_value()) throw std::runtime_error(bytes.error().text());
        return *bytes;
    }
    std::vector<std::string> messages() {
        auto listed = version::history(repo_);
        if (!listed.has_value()) throw std::runtime_error(listed.error().text());
        std::vector<std::string> out;
        for (const auto& info : *listed) out.push_back(info.message);
        return out;
    }
};

TEST_F(Commits, FirstCommitIsARootRecordAtTheBranchTip) {
    // Has to exist before the commit to catch the line that create_commit logs.
    ve_core::log::Capture logs;
    ObjectHash hash = commit("Initial", "{\"a\":1}");
    EXPECT_EQ(testing::file_text(ref_file("main")), hash_to_hex(hash));
    Bytes bytes = stored(hash);
    std::string author = effective_login_name();
    EXPECT_EQ(author, user_database_name());
    ASSERT_EQ(bytes.size(), stored_size(7, author.size()));
    // The root is the last 136 bytes, with any long texts before it. In a commit without a parent
    // its first byte is zero, and so are the 32 bytes after it.
    std::size_t root = bytes.size() - 136;
    EXPECT_EQ(bytes[root], 0);
    EXPECT_EQ(Bytes(bytes.begin() + root + 1, bytes.begin() + root + 33), Bytes(32, 0));

    auto record = read_commit(repo_.objects, hash);
    ASSERT_TRUE(record.has_value()) << record.error();
    EXPECT_FALSE(record->parent.has_value());
    EXPECT_FALSE(record->merge_parent.has_value());
    EXPECT_EQ(record->message, "Initial");
    EXPECT_EQ(record->author, author);
    EXPECT_EQ(record->timestamp, fixed_seconds);
    EXPECT_EQ(text_of(stored(record->snapshot)), "{\"a\":1}");

    EXPECT_TRUE(logs.contains("ve_project::version", spdlog::level::info,
                              "Created commit " + hash_to_hex(hash).substr(0, 8) + " on branch 'main'"));
}

TEST_F(Commits, ShortTextsGiveOneRootAndLongerOnesPrecedeIt) {
    std::size_t author = effective_login_name().size();
    // Sizes 0, 8, 9 and 100 sit around the limit: 8 is the last that fits in the root and 9 the
    // first that does not.
    for (const std::string& message : {std::string(), std::string("12345678"), std::string("123456789"),
                                       std::string(100, 'm')}) {
        SCOPED_TRACE(message);
        Bytes bytes = stored(commit(message));
        EXPECT_EQ(bytes.size(), stored_size(message.size(), author));
        EXPECT_EQ(bytes.size() % 8, 0u);
        if (message.size() > 8) {
            // A long message starts at offset 0, ahead of any long author name.
            EXPECT_EQ(text_of(Bytes(bytes.begin(), bytes.begin() + 9)), message.substr(0, 9));
        }
        // The author is the login name of whoever runs the test, so the bare root size can be
        // expected only when that is short as well.
        if (message.size() <= 8 && author <= 8) {
            EXPECT_EQ(bytes.size(), 136u);
        }
    }
}

TEST_F(Commits, RecordCutByOneByteIsASerializationError) {
    Bytes bytes = stored(commit("whole"));
    bytes.pop_back();
    // The shortened bytes are stored as an object of their own, so their hash is right. The read
    // therefore fails in decoding the record and not in the hash check.
    auto cut = write_object(repo_.objects, bytes);
    ASSERT_TRUE(cut.has_value());
    auto read = read_commit(repo_.objects, *cut);
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().text().starts_with("Serialization error: ")) << read.error();
}

TEST_F(Commits, SameContentInTheSameSecondIsTheSameCommit) {
    ObjectHash base = commit("base", "zero");
    ASSERT_TRUE(version::create_branch(repo_, "side").has_value());
    // Both commits have the same parent, message, snapshot, author and second. Their records are
    // equal byte for byte, so one hash serves both branches.
    ObjectHash on_main = commit("same", "one");
    ASSERT_TRUE(version::set_head(repo_, "side").has_value());
    ObjectHash on_side = commit("same", "one");
    EXPECT_EQ(on_main, on_side);
    EXPECT_EQ(read_commit(repo_.objects, on_side)->parent, base);

    clock_.advance(std::chrono::seconds(1));
    ASSERT_TRUE(version::set_head(repo_, "main").has_value());
    // Puts main back on the base commit, which leaves the timestamp, one second later, as the only
    // difference from the earlier record.
    ASSERT_TRUE(repo_.write_branch_ref("main", base).has_value());
    EXPECT_NE(commit("same", "one"), on_main);
}

TEST_F(Commits, TextsTheRecordCannotHoldAreRefusedAndTheBranchStays) {
    ObjectHash tip = commit("fine");
    auto refused = create_commit(repo_, "bad \xff text", bytes_of("{}"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ProjectError::Kind::Serialization);
    // The refused commit leaves the branch on its earlier tip.
    EXPECT_EQ(*repo_.read_branch_tip("main"), tip);
}

// A commit on a reference it cannot build on would start the branch afresh and
// drop its history from it: it fails naming the reference, which stays as it is.
TEST_F(Commits, ADamagedReferenceFailsTheCommitAndIsKept) {
    const ObjectHash first = commit("first");
    ObjectHash missing = first;
    // Flipping the bits of one byte gives a well-formed hash that differs from the existing
    // commit, so the lookup is what fails and not the hex decoding.
    missing[0] ^= 0xff;
    const std::string ref = ref_file("main").string();
    struct Case {
        const char* what;
        std::string content;
        std::string error;
    };
    // "garbage" has seven characters and fails on its length. The 64 letters z have the length of
    // a hash but are no hex digits. The third text decodes properly and names a commit that is not
    // stored.
    const std::vector<Case> cases = {
        {"garbage", "garbage",
         "Version control error: The reference " + ref + " of branch 'main' cannot be read: Invalid hex length"},
        {"not hex", std::string(64, 'z'),
         "Version control error: The reference " + ref + " of branch 'main' cannot be read: Invalid hex"},
        {"missing commit", hash_to_hex(missing),
         "Version control error: The reference " + ref + " of branch 'main' names the missing commit " +
             hash_to_hex(missing)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::put_file(ref_file("main"), c.content);
        // Comparing the object folder as well shows that the reference is checked before anything
        // is stored; otherwise a failed commit would leave its snapshot behind.
        const auto objects_before = testing::tree_of(repo_.objects);
        auto made = create_commit(repo_, "again", bytes_of("{}"));
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error().text(), c.error);
        EXPECT_EQ(testing::file_text(ref_file("main")), c.content);
        EXPECT_EQ(testing::tree_of(repo_.objects), objects_before);
    }
    // A reference that cannot be read at all (a folder in its place).
    std::filesystem::remove(ref_file("main"));
    std::filesystem::create_directory(ref_file("main"));
    auto made = create_commit(repo_, "again", bytes_of("{}"));
    ASSERT_FALSE(made.has_value());
    EXPECT_TRUE(made.error().text().starts_with("Version control error: The reference " + ref +
                                                " of branch 'main' cannot be read: "))
        << made.error();
    EXPECT_TRUE(std::filesystem::is_directory(ref_file("main")));
}

TEST_F(Commits, HistoryIsEmptyWithoutAReference) {
    // A branch without a reference has an empty history, which is a success. head_project reports
    // an error in the same state.
    auto listed = version::history(repo_);
    ASSERT_TRUE(listed.has_value());
    EXPECT_TRUE(listed->empty());
}

TEST_F(Commits, HistoryFollowsFirstParentsNewestFirst) {
    ObjectHash first = commit("one");
    clock_.advance(std::chrono::seconds(60));
    ObjectHash second = commit("two");
    // No time passes between the second and third commit, so the expected order has to come from
    // the parent links and not from the timestamps.
    ObjectHash third = commit("three");
    auto listed = version::history(repo_);
    ASSERT_TRUE(listed.has_value()) << listed.error();
    ASSERT_EQ(listed->size(), 3u);
    const auto& newest = listed->front();
    EXPECT_EQ(newest.hash, third);
    EXPECT_EQ(newest.message, "three");
    EXPECT_EQ(newest.author, effective_login_name());
    EXPECT_EQ(newest.time.seconds, fixed_seconds + 60);
    // Each entry carries its parent's hash, which is the hash of the entry after it. The oldest
    // has none, and that ends the walk.
    EXPECT_EQ(newest.parent, second);
    EXPECT_FALSE(newest.is_merge);
    EXPECT_EQ((*listed)[1].parent, first);
    EXPECT_EQ((*listed)[2].hash, first);
    EXPECT_EQ((*listed)[2].time.seconds, fixed_seconds);
    EXPECT_FALSE((*listed)[2].parent.has_value());
}

TEST_F(Commits, MergeCommitIsListedOnceWithoutTheMergedBranch) {
    commit("base");
    ASSERT_TRUE(version::create_branch(repo_, "side").has_value());
    ObjectHash main_tip = commit("main work");
    ASSERT_TRUE(version::set_head(repo_, "side").has_value());
    commit("side one");
    ObjectHash side_tip = commit("side two");
    ASSERT_TRUE(version::set_head(repo_, "main").has_value());

    // The merge record is built by hand and main is pointed at it, so this test depends on the
    // record format and the walk alone.
    CommitRecord merge;
    // The walk follows parent, and merge_parent only marks the entry as a merge. With the two
    // swapped, the list would show the commits of "side" in place of "main work".
    merge.parent = main_tip;
    merge.merge_parent = side_tip;
    merge.snapshot = *write_object(repo_.objects, std::string_view("{}"));
    merge.message = "Merge side into main";
    merge.author = "editor";
    merge.timestamp = fixed_seconds;
    auto merged = write_object(repo_.objects, *serialize_commit_record(merge));
    ASSERT_TRUE(repo_.write_branch_ref("main", *merged).has_value());

    auto listed = version::history(repo_);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(messages(), (std::vector<std::string>{"Merge side into main", "main work", "base"}));
    EXPECT_TRUE(listed->front().is_merge);
    EXPECT_FALSE((*listed)[1].is_merge);
}

TEST_F(Commits, MissingCommitInTheChainFailsTheHistory) {
    commit("one");
    ObjectHash middle = commit("two");
    commit("three");
    // The newest commit is still readable, yet history returns an error and no partial list. The
    // error names the file of the absent object.
    std::filesystem::remove(object_path(repo_.objects, middle));
    auto listed = version::history(repo_);
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().text(), "Project not found: " + object_path(repo_.objects, middle).string());
}

// One bad object hides only itself and what is reached only through it; new
// commits still build on the tip.
TEST_F(Commits, ReadableHistoryKeepsWhatCanBeReadAndNamesTheGap) {
    const ObjectHash oldest = commit("one");
    const ObjectHash middle = commit("two");
    const ObjectHash newest = commit("three");
    const auto oldest_file = object_path(repo_.objects, oldest);
    const std::string whole = testing::file_text(oldest_file);

    // The cases run in order on one repository, and their damage adds up. When the middle commit
    // is moved away the oldest is still corrupt, but the walk stops at the middle one and so
    // reports that.
    struct Case {
        const char* what;
        std::function<void()> damage;
        std::vector<std::string> listed;
        std::optional<ObjectHash> gap;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"flipped byte in the oldest commit",
         [&] {
             std::string bytes = whole;
             // Changing one bit leaves the size as it was, so it is the hash check that finds the
             // damage.
             bytes[bytes.size() / 2] ^= 0x01;
             testing::put_file(oldest_file, bytes);
         },
         {"three", "two"}, oldest, "Invalid project format: Object hash mismatch - data corruption detected"},
        {"middle commit missing", [&] { std::filesystem::rename(object_path(repo_.objects, middle), oldest_file.string() + ".away"); },
         {"three"}, middle, "Project not found: " + object_path(repo_.objects, middle).string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage();
        auto read = version::readable_history(repo_);
        std::vector<std::string> messages;
        for (const auto& info : read.commits) messages.push_back(info.message);
        EXPECT_EQ(messages, c.listed);
        ASSERT_TRUE(read.gap.has_value());
        // The gap names the commit that could not be read, and the list ends with its child.
        EXPECT_EQ(read.gap->commit, c.gap);
        EXPECT_EQ(read.gap->file, object_path(repo_.objects, *c.gap));
        EXPECT_EQ(read.gap->error.text(), c.error);
    }
    EXPECT_EQ(version::readable_history(repo_).commits.front().hash, newest);
    // A new commit needs just the tip to be readable. It succeeds here with both older commits
    // damaged or gone.
    auto next = create_commit(repo_, "four", bytes_of("{}"));
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_EQ(read_commit(repo_.objects, *next)->parent, newest);

    // A reference that cannot be read leaves nothing to list but itself.
    testing::put_file(ref_file("main"), "garbage");
    auto unreadable = version::readable_history(repo_);
    EXPECT_TRUE(unreadable.commits.empty());
    ASSERT_TRUE(unreadable.gap.has_value());
    // The fault lies in the reference itself, so there is no commit to name and the gap points at
    // the reference file.
    EXPECT_FALSE(unreadable.gap->commit.has_value());
    EXPECT_EQ(unreadable.gap->file, ref_file("main"));
    EXPECT_EQ(unreadable.gap->error.text(), "Invalid project format: Invalid hex length");
}

TEST_F(Commits, TimesBeyondTheCalendarReadAsTheEpoch) {
    // Both values fit in 64 bits but lie far outside any date that can be shown. The history still
    // lists the commit, with a default timestamp in place of an error.
    for (std::int64_t seconds : {std::int64_t{9'000'000'000'000'000'000}, std::int64_t{-9'000'000'000'000'000'000}}) {
        CommitRecord record;
        record.snapshot = *write_object(repo_.objects, std::string_view("{}"));
        record.timestamp = seconds;
        auto hash = write_object(repo_.objects, *serialize_commit_record(record));
        ASSERT_TRUE(repo_.write_branch_ref("main", *hash).has_value());
        auto listed = version::history(repo_);
        ASSERT_TRUE(listed.has_value());
        EXPECT_EQ(listed->front().time, ve_core::json::Timestamp{});
    }
}

// Throws when the project cannot be written, so a bad setup is not mistaken for a failed
// comparison.
std::string project_json(const ve_core::Project& project) {
    auto text = ve_core::write_project_json(project);
    if (!text.has_value()) throw std::runtime_error(text.error().text());
    return *text;
}

TEST_F(Commits, HeadProjectIsTheTipSnapshot) {
    // Before the first commit there is no tip, and the error names the current branch.
    auto none = head_project(repo_);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().text(), "Commit not found: No commits on branch 'main'");
    commit("one", "first");
    commit("two", "second");
    auto head = head_project(repo_);
    ASSERT_TRUE(head.has_value());
    // The snapshot comes back as the stored bytes. "second" is no project JSON, so nothing on this
    // path parses it.
    EXPECT_EQ(text_of(*head), "second");
}

TEST_F(Commits, DiffOfTwoCommitsListsTheAddedClip) {
    ve_core::Project project = ve_core::Project::make("Film");
    ObjectHash before = commit("empty", project_json(project));
    ve_core::VideoClip clip;
    clip.id = "clip-1";
    clip.media_id = "media-1";
    clip.timeline_duration = 4;
    // Both snapshots come from the same project object, so the added clip is the only difference
    // between them.
    project.sequences[0].video_clips.push_back(clip);
    ObjectHash after = commit("one clip", project_json(project));

    auto changes = diff_commits(repo_, before, after);
    ASSERT_TRUE(changes.has_value()) << changes.error();
    ASSERT_EQ(changes->size(), 1u);
    EXPECT_EQ(static_cast<int>(changes->front().kind()), 0);
    // Comparing a commit with itself gives an empty list and not an error.
    auto none = diff_commits(repo_, after, after);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST_F(Commits, SnapshotThatIsNoProjectFailsTheComparison) {
    ve_core::Project project = ve_core::Project::make("Film");
    // The group is called "Intro" while the project is called "Film", so the search below finds
    // the name of the group.
    project.sequences[0].groups.push_back(ve_core::ClipGroup{"group-1", "Intro", {}, {}, {}});
    std::string text = project_json(project);
    ObjectHash good = commit("good", text);
    auto at = text.find("\"name\":\"Intro\",");
    ASSERT_NE(at, std::string::npos);
    // Removes the member from the finished text, comma included. What remains is valid JSON with a
    // required field absent, so the error comes from reading the project and not from the syntax.
    text.erase(at, std::string("\"name\":\"Intro\",").size());
    ObjectHash broken = commit("broken", text);

    auto changes = diff_commits(repo_, good, broken);
    ASSERT_FALSE(changes.has_value());
    EXPECT_EQ(changes.error().kind(), ProjectError::Kind::Serialization);
    // The column depends on the length of the project text, so the check stops just before it.
    EXPECT_TRUE(changes.error().text().starts_with("Serialization error: missing field `name` at line 1 column "))
        << changes.error();

    ObjectHash not_json = commit("noise", "not json");
    // The unreadable snapshot is now on the first side, where the case above had it on the second,
    // so both sides are shown to be parsed.
    auto noise = diff_commits(repo_, not_json, good);
    ASSERT_FALSE(noise.has_value());
    EXPECT_EQ(noise.error().kind(), ProjectError::Kind::Serialization);

    // Deletes the snapshot but keeps the commit that refers to it. The comparison has the same
    // commit on both sides and still fails, so equal hashes do not spare it from loading the
    // snapshot.
    std::filesystem::remove(object_path(repo_.objects, read_commit(repo_.objects, good)->snapshot));
    auto missing = diff_commits(repo_, good, good);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), ProjectError::Kind::NotFound);
}

}  // namespace
}  // namespace ve_project
