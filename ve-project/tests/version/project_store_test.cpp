/*
 * Exercises project creation, commits, branches and checkouts on real files, and pins the domain
 * archives byte for byte. The fixture makes a project in a temporary folder under a fixed clock;
 * most steps open the store afresh, so state passes between them through objects, references, HEAD
 * and the mirror under vesk. Many tests commit, damage one file, then commit or check out again,
 * expecting the repository to go on while a mirror failure only logs a warning. The archive tests
 * need no store: they fill the domains directly or split a project, build the six archives and
 * compare them with bytes worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "ve_core/blake3.hpp"
#include "ve_core/log.hpp"
#include "ve_core/utf8.hpp"
#include "ve_project/storage/project_store.hpp"
#include "ve_project/version/commit.hpp"
#include "ve_project/version/commit_project.hpp"
#include "ve_project/version/domain_objects.hpp"
#include "ve_project/version/object_store.hpp"
#include "ve_project/vesk_codec/reader.hpp"
#include "version_test_support.hpp"

namespace ve_project {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::file_text;
using testing::must;
using testing::put_file;
using testing::text_of;

// Adds the bool of each entry, so the folders that the recursive walk also visits count as 0 and
// only stored files are counted.
std::size_t object_count(const fs::path& objects) {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(objects)) n += e.is_regular_file();
    return n;
}

// Finds the needle inside a message of any level or source. Tests use it where just part of a
// message matters, and Capture::contains where source, level and text are all given.
bool logged(const ve_core::log::Capture& capture, std::string_view needle) {
    for (const auto& r : capture.records()) {
        if (r.message.find(needle) != std::string::npos) return true;
    }
    return false;
}

// Tests start with a created project that has no commit yet. A helper that goes through must
// throws on failure, so a test that expects an error calls the store or commit_project itself.
class Store : public ::testing::Test {
protected:
    Store() : clock_(std::chrono::system_clock::time_point(std::chrono::seconds(1712345678))) {
        // Runs in the body because by then the members below are built: the temporary folder
        // exists and the fixed clock is already in force.
        must(ProjectStore::create(folder(), "Demo"));
    }
    fs::path folder() const { return dir_.path() / "Demo"; }
    fs::path kestrova() const { return folder() / ".kestrova"; }
    fs::path vesk() const { return kestrova() / "vesk"; }
    fs::path branch_file(const std::string& name) const { return vesk() / "branches" / (name + ".vesk"); }
    std::string head() const { return file_text(kestrova() / "HEAD"); }
    std::string vesk_head() const { return file_text(vesk() / "HEAD"); }
    // Reads the project from disk on each call, so a test sees what was really saved and not what
    // an earlier store object holds in memory.
    ProjectStore open() const { return must(ProjectStore::open(folder())); }
    ObjectHash commit(const ve_core::Project& p, std::string_view message = "work") {
        auto store = open();
        return must(commit_project(store, p, message));
    }
    // Changes the name on a copy, so ids and sequences stay those of project_ and the name is the
    // only difference between two commits.
    ve_core::Project renamed(std::string name) const {
        auto p = project_;
        p.name = std::move(name);
        return p;
    }

    // The order of these members matters: fixed_clock_ refers to clock_, so it has to be built
    // after it and is destroyed before it.
    ve_test::TempDir dir_;
    ve_core::ManualWallClock clock_;
    ve_core::ScopedWallClock fixed_clock_{clock_};
    ve_core::Project project_ = ve_core::Project::make("Demo");
};

// Before the first commit refs/heads is empty, yet the branch is reported as "main", so the name
// has to come from HEAD and not from a reference file. The mirror does not exist yet either.
TEST_F(Store, CreatedAndOpened) {
    EXPECT_TRUE(fs::exists(folder() / "Demo.kestrova"));
    EXPECT_EQ(head(), "ref: refs/heads/main");
    for (const auto* sub : {"objects", "refs/heads", "refs/tags"}) EXPECT_TRUE(fs::is_empty(kestrova() / sub)) << sub;
    EXPECT_FALSE(fs::exists(vesk()));
    auto store = open();
    EXPECT_EQ(store.manifest.name, "Demo");
    EXPECT_EQ(store.repository.current_branch, "main");
    EXPECT_FALSE(store.mirror.has_value());
    EXPECT_EQ(must(store.branches()), std::vector<std::string>{"main"});

    const auto missing = dir_.path() / "nowhere";
    EXPECT_EQ(ProjectStore::open(missing).error().text(), "Project not found: " + missing.string());

    // A mirror folder whose HEAD is empty exists but cannot be opened. Opening the project must
    // still succeed, with no mirror and a warning that gives the reason.
    fs::create_directories(vesk());
    put_file(vesk() / "HEAD", "");
    {
        ve_core::log::Capture capture;
        EXPECT_FALSE(open().mirror.has_value());
        EXPECT_TRUE(capture.contains("ve_project", spdlog::level::warn,
                                     "VeskVcs at " + vesk().string() +
                                         " could not be opened (HEAD is empty); falling back to legacy VCS"));
    }
    // The manifest is still in the project folder here, so the error has to name the missing inner
    // folder and not the project folder, as it did above.
    fs::remove_all(kestrova());
    EXPECT_EQ(ProjectStore::open(folder()).error().text(), "Project not found: " + kestrova().string());
}

TEST_F(Store, FirstCommitStoresFourObjectsAndMakesTheMirror) {
    ve_core::log::Capture capture;
    const auto hash = commit(project_);
    // Four, not eight: a new project has one sequence and nothing else, so five of the six
    // archives are the same eight zero bytes and share one object. With the sequence archive, the
    // snapshot and the commit record that makes four. Counted before the write_object call below,
    // so that call cannot affect the number.
    EXPECT_EQ(object_count(kestrova() / "objects"), 4u);
    EXPECT_TRUE(fs::exists(object_path(kestrova() / "objects", must(write_object(kestrova() / "objects", Bytes(8, 0))))));
    EXPECT_EQ(file_text(kestrova() / "refs" / "heads" / "main"), hash_to_hex(hash));
    EXPECT_EQ(vesk_head(), "main");
    EXPECT_EQ(*read_project_vesk_file(branch_file("main")), project_);
    EXPECT_TRUE(logged(capture, "initialised VeskVcs at " + vesk().string()));
    EXPECT_TRUE(capture.contains("ve_project", spdlog::level::info, "Committed project with domain-split storage"));
    // The snapshot is the whole project as JSON, so reading it back has to give an equal project,
    // not merely the same name.
    EXPECT_EQ(must(ve_core::Project::from_json_bytes(must(open().head_project()))), project_);
}

// Committing the same project twice must reuse the stored content by its hash, and must add no
// operations to the mirror's document.
TEST_F(Store, UnchangedCommitAddsOnlyTheRecord) {
    const auto first = commit(project_);
    const auto before = open().mirror->document().oplog_vv();
    clock_.advance(std::chrono::seconds(1));
    auto store = open();
    // Removed after the store was opened. The second commit changes nothing in the document, but
    // still has to write the branch file back.
    fs::remove(branch_file("main"));
    const auto second = must(commit_project(store, project_, "again"));
    // The four objects of the first commit plus one new commit record; the archives and the
    // snapshot hash to names that are already there.
    EXPECT_EQ(object_count(kestrova() / "objects"), 5u);
    EXPECT_EQ(file_text(kestrova() / "refs" / "heads" / "main"), hash_to_hex(second));
    EXPECT_EQ(store.mirror->document().oplog_vv(), before);
    EXPECT_TRUE(fs::exists(branch_file("main")));
    auto history = must(store.history());
    ASSERT_EQ(history.size(), 2u);
    // History runs from the newest commit to the oldest, so index 1 is the first commit.
    EXPECT_EQ(history[1].hash, first);
    EXPECT_TRUE(must(store.diff_commits(first, second)).empty());
}

// A commit that finds the mirror unusable has to rebuild it on the repository's current branch.
// Working on dev shows that it does not fall back to main, and the saved bytes of main's file show
// that other branches are left alone.
TEST_F(Store, MirrorIsRepairedOnTheCurrentBranchWithoutOverwriting) {
    commit(project_);
    must(open().create_branch_from("dev", ""));
    fs::remove(branch_file("dev"));
    put_file(vesk() / "HEAD", "");
    const std::string main_bytes = file_text(branch_file("main"));
    {
        ve_core::log::Capture capture;
        commit(renamed("On dev"));
        EXPECT_TRUE(logged(capture, "could not be opened (HEAD is empty)"));
    }
    EXPECT_EQ(vesk_head(), "dev");
    EXPECT_EQ(read_project_vesk_file(branch_file("dev"))->name, "On dev");
    EXPECT_EQ(file_text(branch_file("main")), main_bytes);

    // Second repair, this time with dev's branch file intact. The rebuilt mirror must load that
    // file and go on from it, not start a new document in its place.
    const auto old = open().mirror->document().oplog_vv();
    put_file(vesk() / "HEAD", "");
    // This store opens without a mirror, since HEAD is empty, so the mirror checked below can only
    // have been put there by the commit itself.
    auto store = open();
    must(commit_project(store, renamed("Later"), "later"));
    ASSERT_TRUE(store.mirror.has_value());
    // Each peer known before must have reached at least its old end: one that ended at 7 may now
    // be at 7 or more. A smaller number would mean lost history.
    for (const auto& [peer, end] : old.entries()) EXPECT_GE(store.mirror->document().oplog_vv().get(peer), end);
    EXPECT_EQ(read_project_vesk_file(branch_file("dev"))->name, "Later");
    EXPECT_EQ(file_text(branch_file("main")), main_bytes);
}

// create_branch only adds a branch and leaves both HEAD files where they were, while
// create_branch_from also moves both to the new one. The two files have to name the same branch
// after each step.
TEST_F(Store, BranchingKeepsBothHeadsInStep) {
    commit(project_);
    must(open().create_branch("feature"));
    EXPECT_TRUE(fs::exists(branch_file("feature")));
    EXPECT_EQ(vesk_head(), "main");
    EXPECT_EQ(head(), "ref: refs/heads/main");

    // Feature gets its own commit through a checkout.
    must(open().checkout("feature"));
    commit(renamed("Feature"));
    must(open().checkout("main"));

    // With an empty source the branch starts at the current commit, so there is no other project
    // to load and no snapshot comes back. With a named source, as below, its snapshot is returned.
    EXPECT_EQ(must(open().create_branch_from("f2", "")), std::nullopt);
    EXPECT_EQ(head(), "ref: refs/heads/f2");
    EXPECT_EQ(vesk_head(), "f2");

    auto snapshot = must(open().create_branch_from("f3", "feature"));
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(must(ve_core::Project::from_json_bytes(*snapshot)).name, "Feature");
    EXPECT_EQ(head(), "ref: refs/heads/f3");
    EXPECT_EQ(vesk_head(), "f3");
    EXPECT_EQ(read_project_vesk_file(branch_file("f3"))->name, "Feature");

    auto store = open();
    auto tip = must(store.repository.read_branch_tip("feature"));
    auto record = must(read_commit(store.repository.objects, tip));
    // Only the snapshot goes; feature's reference and commit record stay readable, so the call
    // fails on reading the snapshot. That failure must leave no f4 reference and both HEAD files
    // on f3.
    fs::remove(object_path(store.repository.objects, record.snapshot));
    EXPECT_FALSE(store.create_branch_from("f4", "feature").has_value());
    EXPECT_FALSE(fs::exists(kestrova() / "refs" / "heads" / "f4"));
    EXPECT_EQ(head(), "ref: refs/heads/f3");
    EXPECT_EQ(vesk_head(), "f3");
}

TEST_F(Store, CheckoutMovesBothHeadsAndSurvivesAMissingMirrorBranch) {
    commit(project_);
    must(open().create_branch("dev"));
    auto store = open();
    EXPECT_EQ(must(ve_core::Project::from_json_bytes(must(store.checkout("dev")))), project_);
    EXPECT_EQ(head(), "ref: refs/heads/dev");
    EXPECT_EQ(vesk_head(), "dev");

    must(open().checkout("main"));
    // Only the mirror loses dev; the repository still has its reference. The checkout must
    // therefore succeed and move the repository's HEAD, while the mirror stays on main and says so
    // in a warning.
    fs::remove(branch_file("dev"));
    ve_core::log::Capture capture;
    EXPECT_TRUE(open().checkout("dev").has_value());
    EXPECT_TRUE(capture.contains(
        "ve_project", spdlog::level::warn,
        "VeskVcs mirror checkout(dev) skipped: branch 'dev' not found; VeskVcs head remains 'main'"));
    EXPECT_EQ(head(), "ref: refs/heads/dev");
}

// Goes through a bad branch name, a mirror file that cannot be saved, one that cannot be read and
// a project that cannot be serialised. The mirror failures must not fail the commit; the last one
// must, without moving the branch.
TEST_F(Store, BadInputNeverBreaksTheRepository) {
    commit(project_);
    EXPECT_EQ(open().create_branch("../x").error().text(), "Version control error: Invalid branch name '../x'");
    // From the branches folder, "../x" plus the extension leads to x.vesk one level up, which is
    // where a file would appear if the name were accepted.
    EXPECT_FALSE(fs::exists(vesk() / "x.vesk"));

    {
        ve_core::log::Capture capture;
        // Opened while the branch file is still good, so the mirror loads normally and the failure
        // comes only when the commit renames its new file into place.
        auto store = open();
        // A folder standing where the loaded branch file goes refuses the save.
        fs::remove(branch_file("main"));
        fs::create_directory(branch_file("main"));
        EXPECT_TRUE(commit_project(store, renamed("Two"), "two").has_value());
        EXPECT_TRUE(capture.contains("ve_project", spdlog::level::warn,
                                     "VeskVcs mirror commit failed: rename tmp \u2192 final: Is a directory (os error 21)"));
    }
    // Removes the empty folder, so that a plain file can take its place for the next case.
    fs::remove(branch_file("main"));

    // A branch file that is no valid snapshot. The commit must warn and go through, and must leave
    // these bytes alone instead of replacing a file it could not read.
    put_file(branch_file("main"), std::string(64, '\x5a'));
    {
        ve_core::log::Capture capture;
        auto store = open();
        EXPECT_TRUE(commit_project(store, renamed("Three"), "three").has_value());
        bool found = false;
        // Matches the start and one inner part of the warning, since the rest of the text is the
        // importer's own reason. The capture covers both the opening and the commit.
        for (const auto& r : capture.records()) {
            found |= r.level == spdlog::level::warn && r.message.starts_with("VeskVcs") &&
                     r.message.find("import branch snapshot: ") != std::string::npos;
        }
        EXPECT_TRUE(found);
        EXPECT_EQ(file_text(branch_file("main")), std::string(64, '\x5a'));
    }

    const std::string ref = file_text(kestrova() / "refs" / "heads" / "main");
    auto broken = project_;
    broken.media_pool.emplace("m", ve_core::MediaItem::make("/m.mov"));
    broken.sequences[0].video_clips.push_back(ve_core::VideoClip::make("m", 0, 0, 1));
    // NaN cannot be serialised. The error has to name the field, and the reference read just
    // before must be unchanged afterwards.
    broken.sequences[0].video_clips[0].speed = std::nan("");
    auto store = open();
    auto failed = commit_project(store, broken, "nan");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), ProjectError::Kind::Serialization);
    EXPECT_TRUE(failed.error().text().starts_with("Serialization error: ")) << failed.error().text();
    EXPECT_NE(failed.error().text().find("speed"), std::string::npos) << failed.error().text();
    EXPECT_EQ(file_text(kestrova() / "refs" / "heads" / "main"), ref);
}

// The media archive worked out by hand: the name (14 bytes) is the only text
// out of line, at 0; the record is aligned to 16; the root follows it at 48.
TEST(DomainObjects, MediaArchiveBytes) {
    // Short texts sit inside their eight-byte field, padded with 0xFF. A longer one is stored
    // ahead of the records, and its field holds 0x80 plus the length, then a signed little-endian
    // offset counted from the start of that field.
    ProjectDomains d;
    d.media.push_back({"m1", "Interview clip", 2.5, "/a.mov"});
    auto archives = must(build_domain_archives(d));
    Bytes expected;
    for (char c : std::string("Interview clip")) expected.push_back(static_cast<std::uint8_t>(c));
    expected.resize(16, 0);                                             // align the records to 8
    for (int b : std::initializer_list<int>{'m', '1', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) expected.push_back(static_cast<std::uint8_t>(b));  // 16: id
    // The name field starts at 24 and its text at 0, so the offset is −24, or 0xFFFFFFE8, stored
    // low byte first.
    for (int b : std::initializer_list<int>{0x8E, 0, 0, 0, 0xE8, 0xFF, 0xFF, 0xFF}) expected.push_back(static_cast<std::uint8_t>(b));  // 24: 0x80+14; 0 − 24
    for (int b : std::initializer_list<int>{0, 0, 0, 0, 0, 0, 0x04, 0x40}) expected.push_back(static_cast<std::uint8_t>(b));            // 32: 2.5
    for (int b : std::initializer_list<int>{'/', 'a', '.', 'm', 'o', 'v', 0xFF, 0xFF}) expected.push_back(static_cast<std::uint8_t>(b));  // 40: path
    // The root is an offset to the first record and a count. The offset counts from the root
    // itself: 16 − 48 = −32, or 0xFFFFFFE0.
    for (int b : std::initializer_list<int>{0xE0, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}) expected.push_back(static_cast<std::uint8_t>(b));      // 48: 16 − 48, one
    EXPECT_EQ(archives[5], expected);
    // An empty domain is just a root with offset 0 and count 0, hence eight zero bytes. This is
    // why empty domains share one object in the store.
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(archives[i], Bytes(8, 0)) << i;
}

// An audio mix with every text inline: the record starts the object, the root follows.
TEST(DomainObjects, AudioMixArchiveBytes) {
    ProjectDomains d;
    d.audio_mixes.push_back({"a1", 0.5f, -1.0f, true, 0.25, 1.0});
    auto archives = must(build_domain_archives(d));
    Bytes expected;
    auto put = [&](std::initializer_list<int> bytes) {
        for (int b : bytes) expected.push_back(static_cast<std::uint8_t>(b));
    };
    put({'a', '1', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});  // 0: id
    put({0, 0, 0, 0x3F});                                 // 8: volume 0.5f
    put({0, 0, 0x80, 0xBF});                              // 12: pan -1.0f
    // The flag takes one byte at 16; the next field is a double and must start at a multiple of 8,
    // so seven zero bytes carry it from 17 to 24.
    put({1, 0, 0, 0, 0, 0, 0, 0});                        // 16: muted, 7 zero
    put({0, 0, 0, 0, 0, 0, 0xD0, 0x3F});                  // 24: fade in 0.25
    put({0, 0, 0, 0, 0, 0, 0xF0, 0x3F});                  // 32: fade out 1.0
    put({0xD8, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0});            // 40: root, 0 − 40, one
    EXPECT_EQ(archives[2], expected);
}

// One sequence whose id and name (13 bytes each) are out of line, with one video
// placement and four empty lists, worked out by hand:
//   0 id bytes, 13 name bytes, 26 → 32 aligned for the placements (64 bytes each),
//   96 where the empty lists point (their aligned position) and the sequence
//   record starts (72 bytes), 168 the root.
TEST(DomainObjects, SequenceArchiveBytes) {
    ProjectDomains d;
    // The five empty braces are the lists in record order: video placements, audio placements,
    // video tracks, audio tracks and markers.
    DomainSequence seq{"seq-0001-long", "Main sequence", 25.0, 1280, 720, {}, {}, {}, {}, {}};
    seq.video_placements.push_back({"v1", "m1", 0, 0.0, 2.0, 0.0, 2.0, 1.0});
    d.sequences.push_back(seq);
    auto archives = must(build_domain_archives(d));
    Bytes expected;
    auto put = [&](std::initializer_list<int> bytes) {
        for (int b : bytes) expected.push_back(static_cast<std::uint8_t>(b));
    };
    for (char c : std::string("seq-0001-longMain sequence")) expected.push_back(static_cast<std::uint8_t>(c));
    put({0, 0, 0, 0, 0, 0});                              // 26: to 32
    put({'v', '1', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});  // 32: placement id
    put({'m', '1', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});  // 40: media id
    put({0, 0, 0, 0, 0, 0, 0, 0});                        // 48: track 0, 4 zero
    put({0, 0, 0, 0, 0, 0, 0, 0});                        // 56: start 0
    put({0, 0, 0, 0, 0, 0, 0, 0x40});                     // 64: duration 2
    put({0, 0, 0, 0, 0, 0, 0, 0});                        // 72: source in 0
    put({0, 0, 0, 0, 0, 0, 0, 0x40});                     // 80: source out 2
    put({0, 0, 0, 0, 0, 0, 0xF0, 0x3F});                  // 88: speed 1
    put({0x8D, 0, 0, 0, 0xA0, 0xFF, 0xFF, 0xFF});         // 96: id, 13 bytes at 0 − 96
    // The name follows the id without a gap, so its text starts at 13: 13 − 104 = −91, or
    // 0xFFFFFFA5.
    put({0x8D, 0, 0, 0, 0xA5, 0xFF, 0xFF, 0xFF});         // 104: name, 13 bytes at 13 − 104
    put({0, 0, 0, 0, 0, 0, 0x39, 0x40});                  // 112: 25 fps
    put({0x00, 0x05, 0, 0, 0xD0, 0x02, 0, 0});            // 120: 1280, 720
    put({0xA0, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0});            // 128: video placements, 32 − 128
    // An empty list still carries an offset to where its data would start; only its count is zero.
    // The target stays 96 while the field moves on by 8, so the offsets fall from −40 to −64.
    put({0xD8, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});            // 136: audio placements, 96 − 136
    put({0xD0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});            // 144: video tracks, 96 − 144
    put({0xC8, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});            // 152: audio tracks, 96 − 152
    put({0xC0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});            // 160: markers, 96 − 160
    put({0xB8, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0});            // 168: root, 96 − 168
    EXPECT_EQ(archives[0], expected);
}

// The bytes of a list of u8 written as ints, for the hand-worked vectors below.
void put_bytes(Bytes& out, std::initializer_list<int> bytes) {
    for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
}
void put_text(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Two video clips of a project, through the split: the first id (14 bytes) is the
// only text out of line, at 0; 14 → 16 aligns the 48-byte records (align 4), which
// follow each other at 16 and 64; the root is at 112.
TEST(DomainObjects, VideoLookArchiveBytes) {
    auto p = ve_core::Project::make("P");
    auto first = ve_core::VideoClip::make("m1", 0, 0, 2);
    // Ids are set by hand because they are part of the expected bytes. This one is too long for
    // the eight-byte field and "v2" is not, so both forms of text appear in one archive.
    first.id = "video-clip-001";
    first.transform.scale_x = 1.0f;
    first.transform.scale_y = 2.0f;
    first.transform.position_x = -0.5f;
    first.transform.position_y = 0.25f;
    first.transform.rotation = 90.0f;
    first.transform.opacity = 0.5f;
    first.transform.crop_left = 0.0f;
    first.transform.crop_right = 0.125f;
    first.transform.crop_top = 0.0f;
    first.transform.crop_bottom = 0.0f;
    auto second = first;
    second.id = "v2";
    // Back to the default transform, so the second record also pins the model's defaults. The −1
    // in its last field shows that the record ends where expected.
    second.transform = ve_core::Transform{};
    second.transform.crop_bottom = -1.0f;
    p.sequences[0].video_clips = {first, second};
    auto archives = must(build_domain_archives(split_project_domains(p)));

    Bytes expected;
    put_text(expected, "video-clip-001");
    put_bytes(expected, {0, 0});                                    // 14: to 16
    put_bytes(expected, {0x8E, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF});  // 16: id, 0x80 + 14 bytes at 0 − 16
    put_bytes(expected, {0, 0, 0x80, 0x3F});                        // 24: scale x 1
    put_bytes(expected, {0, 0, 0, 0x40});                           // 28: scale y 2
    put_bytes(expected, {0, 0, 0, 0xBF});                           // 32: position x −0.5
    put_bytes(expected, {0, 0, 0x80, 0x3E});                        // 36: position y 0.25
    put_bytes(expected, {0, 0, 0xB4, 0x42});                        // 40: rotation 90
    put_bytes(expected, {0, 0, 0, 0x3F});                           // 44: opacity 0.5
    put_bytes(expected, {0, 0, 0, 0});                              // 48: crop left 0
    put_bytes(expected, {0, 0, 0, 0x3E});                           // 52: crop right 0.125
    put_bytes(expected, {0, 0, 0, 0, 0, 0, 0, 0});                  // 56: crop top, bottom 0
    put_bytes(expected, {'v', '2', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});  // 64: inline id
    // 72: the model's default transform: scale 1, 1, position 0, 0, rotation 0,
    // opacity 1, crops 0, 0, 0, then −1.
    put_bytes(expected, {0, 0, 0x80, 0x3F, 0, 0, 0x80, 0x3F});      // 72: scale 1, 1
    put_bytes(expected, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});      // 80: position 0, 0, rotation 0
    put_bytes(expected, {0, 0, 0x80, 0x3F});                        // 92: opacity 1
    put_bytes(expected, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});      // 96: crops 0, 0, 0
    put_bytes(expected, {0, 0, 0x80, 0xBF});                        // 108: crop bottom −1
    put_bytes(expected, {0xA0, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0});      // 112: root, 16 − 112, two
    EXPECT_EQ(archives[1], expected);
}

// One text clip of a project, through the split: the id (12 bytes), the text
// (12) and the colour (9) go out of line in field order at 0, 12 and 24; the font
// stays inline; 33 → 40 aligns the 80-byte record (align 8); the root is at 120.
TEST(DomainObjects, TextArchiveBytes) {
    auto p = ve_core::Project::make("P");
    auto t = ve_core::TextClip::make(2, "Hello, world", 1.5, 4.0);
    t.id = "title-clip-1";
    t.font = "Arial";
    t.font_size = 48.0f;
    t.color = "#FFCC00FF";
    t.position_x = 0.5f;
    t.position_y = 0.75f;
    t.opacity = 1.0f;
    t.bold = true;
    t.italic = false;
    p.sequences[0].text_clips = {t};
    auto archives = must(build_domain_archives(split_project_domains(p)));

    Bytes expected;
    put_text(expected, "title-clip-1Hello, world#FFCC00FF");
    put_bytes(expected, {0, 0, 0, 0, 0, 0, 0});                     // 33: to 40
    put_bytes(expected, {0x8C, 0, 0, 0, 0xD8, 0xFF, 0xFF, 0xFF});  // 40: id, 12 bytes at 0 − 40
    put_bytes(expected, {2, 0, 0, 0, 0, 0, 0, 0});                  // 48: track 2, 4 zero
    put_bytes(expected, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F});            // 56: start 1.5
    put_bytes(expected, {0, 0, 0, 0, 0, 0, 0x10, 0x40});            // 64: duration 4
    put_bytes(expected, {0x8C, 0, 0, 0, 0xC4, 0xFF, 0xFF, 0xFF});  // 72: text, 12 bytes at 12 − 72
    put_bytes(expected, {'A', 'r', 'i', 'a', 'l', 0xFF, 0xFF, 0xFF});  // 80: font inline
    put_bytes(expected, {0, 0, 0x40, 0x42});                        // 88: size 48
    // This field starts at 92, which is not a multiple of 8: a text field needs only an alignment
    // of 4. The offset is 24 − 92 = −68, or 0xFFFFFFBC.
    put_bytes(expected, {0x89, 0, 0, 0, 0xBC, 0xFF, 0xFF, 0xFF});  // 92: colour, 9 bytes at 24 − 92
    put_bytes(expected, {0, 0, 0, 0x3F});                           // 100: x 0.5
    put_bytes(expected, {0, 0, 0x40, 0x3F});                        // 104: y 0.75
    put_bytes(expected, {0, 0, 0x80, 0x3F});                        // 108: opacity 1
    // The two flags end at 114; six zero bytes round the record up to 80, a multiple of its
    // alignment of 8.
    put_bytes(expected, {1, 0, 0, 0, 0, 0, 0, 0});                  // 112: bold, italic, 6 zero
    put_bytes(expected, {0xB0, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0});      // 120: root, 40 − 120, one
    EXPECT_EQ(archives[4], expected);
}

// The third domain object cannot be written: the commit fails with that failure,
// the two written before it stay, nothing after it is written, and neither the
// branch nor the mirror moves.
TEST_F(Store, ADomainObjectWriteFailingPartWayFailsTheCommitAndMovesNothing) {
    // The media item and both clips leave only the text domain empty, so the six archives have six
    // different hashes. Without the audio clip, archive 2 would be the same empty object as
    // archive 4, and the checks by position would not hold.
    auto p = project_;
    p.media_pool.emplace("m1", ve_core::MediaItem::make("/m.mov"));
    auto v = ve_core::VideoClip::make("m1", 0, 0, 2);
    p.sequences[0].video_clips.push_back(v);
    auto a = ve_core::AudioClip::make("m1", 0, 0, 2);
    p.sequences[0].audio_clips.push_back(a);
    auto archives = must(build_domain_archives(split_project_domains(p)));
    const fs::path objects = kestrova() / "objects";
    std::array<fs::path, 6> paths;
    // An object's path follows from its content, so the paths the commit will use are known before
    // it runs.
    for (std::size_t i = 0; i < 6; ++i) paths[i] = object_path(objects, ve_core::blake3(archives[i]));
    // A folder standing where the audio mixes object goes.
    fs::create_directories(paths[2]);

    ve_core::log::Capture capture;
    auto store = open();
    auto failed = commit_project(store, p, "part way");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text(), "Failed to read project: Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_regular_file(paths[0]));
    EXPECT_TRUE(fs::is_regular_file(paths[1]));
    for (std::size_t i = 3; i < 6; ++i) EXPECT_FALSE(fs::exists(paths[i])) << i;
    // The folder blocking the third path is not a regular file and is not counted, so only the
    // first two archives are.
    EXPECT_EQ(object_count(objects), 2u);
    EXPECT_FALSE(fs::exists(kestrova() / "refs" / "heads" / "main"));
    EXPECT_FALSE(fs::exists(vesk()));
    EXPECT_FALSE(logged(capture, "Committed project"));

    // With the obstacle gone the same commit goes through.
    fs::remove(paths[2]);
    // The same store and project are used again, so the paths are the same six, and the two
    // objects left by the failed attempt do not get in the way.
    must(commit_project(store, p, "whole"));
    for (const auto& path : paths) EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_TRUE(fs::exists(kestrova() / "refs" / "heads" / "main"));
}

// Media were added as "b" then "a" but come out with "a" first, so the list follows the pool's key
// order and not the order of insertion.
TEST(DomainObjects, SplitKeepsModelOrderAndEmptyTransitionsAreAbsent) {
    auto p = ve_core::Project::make("P");
    p.media_pool.emplace("b", ve_core::MediaItem::make("/b.mov"));
    p.media_pool.emplace("a", ve_core::MediaItem::make("/a.mov"));
    p.sequences[0].video_clips.push_back(ve_core::VideoClip::make("a", 0, 0, 1));
    auto d = split_project_domains(p);
    ASSERT_EQ(d.media.size(), 2u);
    EXPECT_EQ(d.media[0].path, "/a.mov");
    ASSERT_EQ(d.clip_extras.size(), 1u);
    EXPECT_EQ(d.clip_extras[0].effects, "[]");
    EXPECT_EQ(d.clip_extras[0].keyframes, "[]");
    auto archives = must(build_domain_archives(d));
    const auto& extras = archives[3];
    // Only the clip's id is out of line; the 48-byte record and the root follow it.
    const std::size_t id_size = d.clip_extras[0].id.size();
    ASSERT_GT(id_size, 8u);
    // Rounds the id's length up to a multiple of 4, the record's alignment: 14 gives 17 / 4 * 4 =
    // 16, and 36 stays 36.
    const std::size_t record = (id_size + 3) / 4 * 4;
    ASSERT_EQ(extras.size(), record + 48 + 8);
    // Each of the two transitions takes twelve bytes, at 8 and at 20 in the record: a flag, then
    // eight bytes of content from four bytes further on. When one is absent its flag is 0 and its
    // content must be zero too, so equal projects give equal bytes.
    EXPECT_EQ(extras[record + 8], 0);
    EXPECT_EQ(extras[record + 20], 0);
    EXPECT_EQ(Bytes(extras.begin() + record + 12, extras.begin() + record + 20), Bytes(8, 0));
    EXPECT_EQ(Bytes(extras.begin() + record + 24, extras.begin() + record + 32), Bytes(8, 0));
    // The sequence record's five lists are each aligned where their data would be.
    EXPECT_EQ(archives[0].size() % 8, 0u);
}

}  // namespace
}  // namespace ve_project
