/*
 * Checks the life of an open project: a session holds a document, and the working file
 * project.vesk holds its snapshot. Tests open a folder, change a copy of the project, and hand it
 * back through save_project, which updates the document and the file, or apply_project, which
 * leaves the file alone. Others exchange updates between sessions, where last_sent records what
 * needs no further sending, and check that damaged input leaves the state unchanged. The last
 * group uses merge_remote, which changes the document at once and returns a file write to be
 * finished later, possibly on another thread.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ve_core/runtime_presence.hpp"
#include "support/user_folders.hpp"
#include "ve_project/session/project_session.hpp"
#include "ve_project/vesk_codec/reader.hpp"
#include "ve_test/temp_dir.hpp"
#include "vesk/document/doc_api.hpp"
#include "vesk_test/snapshot_records.hpp"

namespace ve_project {
namespace {

namespace fs = std::filesystem;
using ve_project::testing::temporaries_in;

// Reads in binary, as the tests compare working files byte for byte.
std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A failed open is recorded as a test failure and gives a null session, so callers that
// dereference it rely on the open succeeding.
std::shared_ptr<ProjectSession> open_ok(const fs::path& folder) {
    auto opened = load_project_vesk(folder);
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().message);
    return opened ? opened->session : nullptr;
}

// Gives a copy of the project held by the session's document; editing it has no effect until it is
// saved or applied.
ve_core::Project project_of(ProjectSession& s) {
    auto p = s.project();
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message);
    return p ? *p : ve_core::Project{};
}

// The assertion returns from this helper alone, so after a failed save the calling test still runs
// on.
void save_ok(ProjectSession& s, const ve_core::Project& p) {
    auto saved = s.save_project(p);
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
}

// A project from update or snapshot bytes imported over a base snapshot.
ve_core::Project read_over(const vesk::ByteVec& base, const vesk::ByteVec& update) {
    // Starts from a fresh document outside any session, so the result depends on the given bytes
    // alone and not on a session's own state or file. An empty base skips the first import, for
    // bytes that are complete by themselves.
    vesk::VeskDoc doc = vesk::doc_api::new_doc();
    doc.start_auto_commit();
    if (!base.empty()) {
        EXPECT_TRUE(doc.import(base).has_value());
    }
    EXPECT_TRUE(doc.import(update).has_value());
    auto p = vesk_codec::read_project(doc);
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message);
    return p ? *p : ve_core::Project{};
}

vesk::ByteVec as_bytes(const std::string& s) { return vesk::ByteVec(s.begin(), s.end()); }

TEST(ProjectSessionOpen, FolderWithoutWorkingFileStartsANamedProjectAndWritesNothing) {
    ve_test::TempDir tmp;
    const fs::path folder = tmp.mkdir("My Film");
    auto opened = load_project_vesk(folder);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    EXPECT_EQ(opened->project.name, "My Film");
    EXPECT_EQ(opened->project.sequences.size(), 1u);
    EXPECT_EQ(opened->session->path(), folder / "project.vesk");
    EXPECT_TRUE(opened->session->last_sent().empty());
    // Opening must not create the file; it first appears when something is saved or imported.
    EXPECT_FALSE(fs::exists(folder / "project.vesk"));
    // The project returned beside the session must be the one its document holds, or the first
    // save would record differences nobody made.
    EXPECT_EQ(project_of(*opened->session), opened->project);
}

TEST(ProjectSessionOpen, NameForFolderPaths) {
    struct Case {
        const char* path;
        const char* name;
    };
    // The name is the last component of the path, with a trailing slash or dot ignored. A path
    // ending in a parent step, or with no component, gives "Untitled". The last literal is split
    // because the compiler would otherwise read the letter b as part of the hex escape.
    const Case cases[] = {
        {"/tmp/a", "a"},      {"/tmp/a/", "a"},         {"/tmp/a/.", "a"},  {"/tmp/a/..", "Untitled"},
        {"/", "Untitled"},    {"", "Untitled"},         {"..", "Untitled"}, {"/tmp/\xff" "b", "\xef\xbf\xbd" "b"},
    };
    for (const auto& c : cases) EXPECT_EQ(project_name_for_folder(c.path), c.name) << c.path;

    ve_test::TempDir tmp;
    tmp.mkdir("x/y");
    // The path leads to the folder x, but the name is taken from the written path and not from
    // where it leads.
    auto opened = load_project_vesk(tmp.path() / "x" / "y" / "..");
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    EXPECT_EQ(opened->project.name, "Untitled");
    EXPECT_FALSE(fs::exists(tmp.path() / "x" / "project.vesk"));
}

TEST(ProjectSessionOpen, DamagedWorkingFileFailsAndStaysByteIdentical) {
    // The third content starts with a zero byte, so its length is given: 4 bytes plus the 7 of
    // "garbage" make 11. Without the length the string would be empty and repeat the first case.
    for (const std::string& content : {std::string(), std::string("not a document at all"),
                                      std::string("\x00\x01\x02\x03garbage", 11)}) {
        ve_test::TempDir tmp;
        const fs::path file = tmp.write("p/project.vesk", content);
        auto opened = load_project_vesk(tmp.path() / "p");
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().message.rfind("import project.vesk: ", 0), 0u) << opened.error().message;
        // A file that cannot be read must not be replaced by a new empty project, since its bytes
        // may still be of use to the user.
        EXPECT_EQ(file_bytes(file), content);
        EXPECT_FALSE(fs::exists(tmp.path() / "p" / "project.vesk.tmp"));
    }
}

TEST(ProjectSessionOpen, TruncatedSnapshotFailsToImport) {
    ve_test::TempDir tmp;
    auto s = open_ok(tmp.mkdir("p"));
    // Opening alone writes nothing, so this save is needed to have a real snapshot to cut.
    save_ok(*s, project_of(*s));
    const fs::path file = tmp.path() / "p" / "project.vesk";
    std::string bytes = file_bytes(file);
    // Keeps the first half, so the start of the file is still genuine and the damage lies in what
    // is missing.
    bytes.resize(bytes.size() / 2);
    tmp.write("p/project.vesk", bytes);
    auto opened = load_project_vesk(tmp.path() / "p");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message.rfind("import project.vesk: ", 0), 0u) << opened.error().message;
    EXPECT_EQ(file_bytes(file), bytes);
}

TEST(ProjectSessionOpen, WorkingFileThatIsAFolder) {
    ve_test::TempDir tmp;
    tmp.mkdir("p/project.vesk");
    auto opened = load_project_vesk(tmp.path() / "p");
    ASSERT_FALSE(opened.has_value());
    // A folder at this path is a read error and not the same as an absent file, which would start
    // a new project.
    EXPECT_EQ(opened.error().message, "read project.vesk: Is a directory (os error 21)");
}

TEST(ProjectSessionSave, SavedProjectReopensAndRepeatedSaveAddsNoOperation) {
    ve_test::TempDir tmp;
    const fs::path folder = tmp.mkdir("p");
    auto s = open_ok(folder);
    ve_core::Project p = project_of(*s);
    p.name = "Renamed";
    p.sequences[0].name = "Main";
    save_ok(*s, p);
    // The version vector counts the operations in the document's history, so an equal vector later
    // means that nothing was added.
    const vesk::VersionVector after_first = s->doc().oplog_vv();
    const auto first_write = fs::last_write_time(folder / "project.vesk");
    // Removed so that its return proves the second save wrote the file, even though the project
    // had not changed.
    fs::remove(folder / "project.vesk");
    save_ok(*s, p);
    EXPECT_TRUE(fs::exists(folder / "project.vesk"));  // the second save wrote the file too
    EXPECT_EQ(s->doc().oplog_vv(), after_first);
    EXPECT_FALSE(fs::exists(folder / "project.vesk.tmp"));
    (void)first_write;

    auto reopened = load_project_vesk(folder);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message;
    EXPECT_EQ(reopened->project, p);
    // The reopened document keeps editing on top of the loaded state.
    p.name = "Again";
    // Just the project name was changed after reopening, so the sequence name "Main" must come
    // through from the loaded history.
    save_ok(*reopened->session, p);
    auto third = load_project_vesk(folder);
    ASSERT_TRUE(third.has_value()) << third.error().message;
    EXPECT_EQ(third->project.name, "Again");
    EXPECT_EQ(third->project.sequences[0].name, "Main");
}

TEST(ProjectSessionApply, ChangesTheDocumentOnlyUntilTheNextSave) {
    ve_test::TempDir tmp;
    const fs::path folder = tmp.mkdir("p");
    auto s = open_ok(folder);
    ve_core::Project p = project_of(*s);
    p.name = "First";
    save_ok(*s, p);
    // Kept to show that apply_project leaves the file exactly as the last save wrote it.
    const std::string on_disk = file_bytes(folder / "project.vesk");

    p.name = "Applied";
    auto applied = s->apply_project(p);
    ASSERT_TRUE(applied.has_value()) << applied.error().message;
    EXPECT_EQ(project_of(*s).name, "Applied");
    EXPECT_EQ(file_bytes(folder / "project.vesk"), on_disk);
    EXPECT_FALSE(fs::exists(folder / "project.vesk.tmp"));
    // Applying the same project again adds no operation.
    const vesk::VersionVector after_apply = s->doc().oplog_vv();
    // As with saving, applying compares the project with the document, so equal content creates no
    // operation.
    ASSERT_TRUE(s->apply_project(p).has_value());
    EXPECT_EQ(s->doc().oplog_vv(), after_apply);

    // Saves what the document already holds. No new edit is involved, yet the applied name must
    // now reach the file.
    save_ok(*s, project_of(*s));
    auto reopened = load_project_vesk(folder);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message;
    EXPECT_EQ(reopened->project.name, "Applied");
}

TEST(ProjectSessionSave, FailedRenameLeavesTheOldFileAndNoTemporaryAndTheNextSaveCarriesTheChange) {
    ve_test::TempDir tmp;
    const fs::path folder = tmp.mkdir("p");
    auto s = open_ok(folder);
    ve_core::Project p = project_of(*s);
    // A non-empty folder standing where the working file goes.
    tmp.write("p/project.vesk/keep", "x");
    p.name = "Blocked";
    // The document is updated before the file is written. The temporary is then written and the
    // rename onto the folder fails, after which the temporary has to be removed.
    auto saved = s->save_project(p);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message, "rename tmp \u2192 final: Is a directory (os error 21)");
    EXPECT_EQ(file_bytes(folder / "project.vesk" / "keep"), "x");
    EXPECT_EQ(temporaries_in(folder), 0u);
    // The change stays in the document.
    EXPECT_EQ(project_of(*s).name, "Blocked");

    fs::remove_all(folder / "project.vesk");
    // The project equals what the document already holds, so this save has no edit to add; it must
    // still write the file, or the blocked change would stay off the disk.
    save_ok(*s, p);
    EXPECT_EQ(temporaries_in(folder), 0u);
    auto reopened = load_project_vesk(folder);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message;
    EXPECT_EQ(reopened->project.name, "Blocked");
}

TEST(ProjectSessionSave, AFixedTemporaryOfAnOlderVersionGoesOnceStaleAndNeverStandsInTheWay) {
    ve_test::TempDir tmp;
    const fs::path folder = tmp.mkdir("p");
    auto s = open_ok(folder);
    // An older version writing now: its temporary is young and stays.
    tmp.write("p/project.vesk.tmp", "half");
    save_ok(*s, project_of(*s));
    // The save went through while this name was taken, so it must use a temporary of another name
    // and must not touch the young one.
    EXPECT_EQ(file_bytes(folder / "project.vesk.tmp"), "half");
    // One left by a crash long ago goes with the next save.
    fs::last_write_time(folder / "project.vesk.tmp", fs::file_time_type::clock::now() - std::chrono::hours(1));
    // The file's time was moved back by an hour, which counts as stale, so this save clears it
    // away.
    save_ok(*s, project_of(*s));
    EXPECT_FALSE(fs::exists(folder / "project.vesk.tmp"));
    EXPECT_EQ(temporaries_in(folder), 0u);
}

TEST(ProjectSessionSave, DeletedFolderStaysDeleted) {
    ve_test::TempDir tmp;
    const fs::path folder = tmp.mkdir("p");
    auto s = open_ok(folder);
    ve_core::Project p = project_of(*s);
    save_ok(*s, p);
    fs::remove_all(folder);
    p.name = "After delete";
    // The save must not create missing folders, or a project the user deleted would come back.
    auto saved = s->save_project(p);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message, "create tmp: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(folder));
    // The write stays in the document for a later save.
    EXPECT_EQ(project_of(*s).name, "After delete");
}

TEST(ProjectSessionExport, FirstUpdateExportCarriesEverythingThenNothingUntilAnEdit) {
    ve_test::TempDir tmp;
    auto s = open_ok(tmp.mkdir("p"));
    ve_core::Project p = project_of(*s);
    // Nothing has been sent yet, so the update holds the whole history and can be read without a
    // base. Exporting also moves last_sent up to the document's current version.
    auto first = s->export_snapshot(false);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(read_over({}, *first), p);
    EXPECT_EQ(s->last_sent(), s->doc().oplog_vv());

    // With no change since the last export there is nothing to send, and the absence of a value
    // says so.
    EXPECT_FALSE(s->export_snapshot(false).has_value());
    EXPECT_EQ(s->last_sent(), s->doc().oplog_vv());

    // Asking for the full form gives a snapshot even when no change is waiting.
    auto full = s->export_snapshot(true);
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(read_over({}, *full), p);

    p.name = "Edited";
    save_ok(*s, p);
    auto update = s->export_snapshot(false);
    ASSERT_TRUE(update.has_value());
    // The second update carries just the operations made since the first, so it is smaller and is
    // read on top of the first one's bytes.
    EXPECT_LT(update->size(), first->size());
    EXPECT_EQ(read_over(*first, *update).name, "Edited");
    EXPECT_FALSE(s->export_snapshot(false).has_value());
}

TEST(ProjectSessionExport, PeerImportKeepsUnsentLocalEditsAndDoesNotEchoThePeer) {
    ve_test::TempDir tmp;
    const fs::path a_folder = tmp.mkdir("a");
    const fs::path b_folder = tmp.mkdir("b");
    auto a = open_ok(a_folder);
    ve_core::Project base = project_of(*a);
    save_ok(*a, base);
    const std::string base_file = file_bytes(a_folder / "project.vesk");
    // Both sessions start from the same bytes and so share one history; two projects started
    // separately would have no common base to edit.
    tmp.write("b/project.vesk", base_file);
    auto b = open_ok(b_folder);
    // Both sides already hold the base: it counts as exchanged.
    ASSERT_TRUE(a->export_snapshot(false).has_value());
    ASSERT_TRUE(b->export_snapshot(false).has_value());

    // The two sides edit different fields, so the merged result can hold both and shows if either
    // was lost.
    ve_core::Project e1 = base;
    e1.name = "E1";
    save_ok(*a, e1);
    ve_core::Project e2 = project_of(*b);
    e2.sequences[0].name = "E2";
    save_ok(*b, e2);
    auto from_b = b->export_snapshot(false);
    ASSERT_TRUE(from_b.has_value());

    // Session a has not sent E1 yet. The import must mark what came from b as exchanged while
    // still keeping E1 as waiting to be sent.
    auto imported = a->import_remote(*from_b);
    ASSERT_TRUE(imported.has_value()) << imported.error().message;
    EXPECT_TRUE(*imported);
    // No save was made after the import, so import_remote itself must have written the merged
    // state to the file.
    auto on_disk = load_project_vesk(a_folder);
    ASSERT_TRUE(on_disk.has_value()) << on_disk.error().message;
    EXPECT_EQ(on_disk->project.name, "E1");
    EXPECT_EQ(on_disk->project.sequences[0].name, "E2");

    auto from_a = a->export_snapshot(false);
    ASSERT_TRUE(from_a.has_value());
    // Plays a third side that has the base and receives just what a sends. It must get E1, and its
    // sequence name must stay that of the base.
    const ve_core::Project third = read_over(as_bytes(base_file), *from_a);
    EXPECT_EQ(third.name, "E1");
    EXPECT_EQ(third.sequences[0].name, base.sequences[0].name);  // E2 is not sent back

    // Garbage changes neither the document nor the working file.
    const vesk::VersionVector before = a->doc().oplog_vv();
    const std::string file_before = file_bytes(a_folder / "project.vesk");
    // Text that is no update, no bytes at all, and a longer run of one repeated byte.
    for (const std::string& junk : {std::string("junk"), std::string(), std::string(64, '\x7f')}) {
        auto refused = a->import_remote(as_bytes(junk));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message.rfind("import remote: ", 0), 0u) << refused.error().message;
    }
    EXPECT_EQ(a->doc().oplog_vv(), before);
    EXPECT_EQ(file_bytes(a_folder / "project.vesk"), file_before);
}

// A peer's blob whose history was damaged and re-sealed: its ops write into a child
// text that no op created. Merged into an open project it is refused whole: the
// document, the project and the working file stay as they were, and the next save works.
TEST(ProjectSessionExport, APeersHistoryEditingWhatNoOpCreatedIsRefusedWhole) {
    ve_test::TempDir tmp;
    const fs::path folder = tmp.mkdir("a");
    auto a = open_ok(folder);
    ve_core::Project p = project_of(*a);
    p.name = "Mine";
    save_ok(*a, p);
    std::ifstream in(fs::path(KESTROVA_TEST_DATA_DIR) / "resealed" / "child_text_no_op_created.vesk", std::ios::binary);
    ASSERT_TRUE(in);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const vesk::ByteVec damaged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const vesk::VersionVector before = a->doc().oplog_vv();
    const std::string file_before = file_bytes(folder / "project.vesk");

    auto refused = a->import_remote(damaged);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message.rfind("import remote: ", 0), 0u) << refused.error().message;
    // Checks the reason as well as the prefix, so that a refusal for some other fault, such as a
    // failed checksum, does not pass.
    EXPECT_NE(refused.error().message.find("edits a container that no op created"), std::string::npos)
        << refused.error().message;
    EXPECT_EQ(a->doc().oplog_vv(), before);
    EXPECT_EQ(file_bytes(folder / "project.vesk"), file_before);
    EXPECT_EQ(project_of(*a).name, "Mine");
    // A further edit and save show that the refused import left nothing behind in the document
    // that would disturb later work.
    p.name = "Still mine";
    save_ok(*a, p);
    EXPECT_EQ(project_of(*a).name, "Still mine");
}

// A peer's snapshot whose records were put back to an earlier version and the checksum
// computed again reads well, but its state is not what its history says. The session a
// join starts from refuses it whole: the document stays blank and nothing is written;
// the intact snapshot is then taken.
TEST(ProjectSessionExport, APeersSnapshotWhoseStateIsNotItsHistoryIsRefusedWhole) {
    ve_test::TempDir tmp;
    auto b = open_ok(tmp.mkdir("b"));
    ve_core::Project p = project_of(*b);
    p.name = "Before";
    save_ok(*b, p);
    // Two full snapshots of the same document, one before and one after the rename. The later
    // history contains the earlier one.
    auto before = b->export_();
    ASSERT_TRUE(before.has_value()) << before.error().message;
    p.name = "After";
    save_ok(*b, p);
    auto after = b->export_();
    ASSERT_TRUE(after.has_value()) << after.error().message;
    const auto old_records = vesk_test::state_records(*before);
    // Copies the older state records into the newer snapshot. Its history then says "After" while
    // its stored state says "Before".
    const vesk::ByteVec stale = vesk_test::with_state_records(*after, [&](vesk::MemKvStore& kv) {
        for (const auto& [key, value] : old_records) kv.set(key, vesk::SharedBytes(value));
    });
    // Makes sure the rewrite really changed the bytes; otherwise the refusal below would be tested
    // with an intact snapshot.
    ASSERT_NE(stale, *after);
    EXPECT_EQ(read_over({}, stale).name, "Before");  // what a lazy load would show

    const fs::path folder = tmp.mkdir("joined");
    // A blank session starts with no operations, unlike an opened folder, which already holds a
    // named project. That is why its version can be compared with an empty one below.
    auto blank = blank_project_session(folder);
    ASSERT_TRUE(blank.has_value()) << blank.error().message;
    std::shared_ptr<ProjectSession> joined = *blank;
    auto refused = joined->import_remote(stale);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message.rfind("import remote: ", 0), 0u) << refused.error().message;
    EXPECT_NE(refused.error().message.find("is not what its history replays to"), std::string::npos)
        << refused.error().message;
    EXPECT_TRUE(joined->doc().oplog_vv().empty());
    EXPECT_FALSE(fs::exists(folder / "project.vesk"));

    // The same session is used again, which shows that the refused attempt did not leave it
    // unusable.
    auto taken = joined->import_remote(*after);
    ASSERT_TRUE(taken.has_value()) << taken.error().message;
    EXPECT_TRUE(*taken);
    EXPECT_EQ(project_of(*joined).name, "After");
}

TEST(ProjectSessionExport, ImportOfNothingNewWritesNothingAndSaysSo) {
    ve_test::TempDir tmp;
    const fs::path a_folder = tmp.mkdir("a");
    auto a = open_ok(a_folder);
    auto b = open_ok(tmp.mkdir("b"));
    ve_core::Project p = project_of(*b);
    p.name = "From b";
    save_ok(*b, p);
    auto everything = b->export_snapshot(true);
    ASSERT_TRUE(everything.has_value());
    // Session a has never saved, so its working file first appears through this import.
    auto first = a->import_remote(*everything);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_TRUE(*first);

    const auto file = a_folder / "project.vesk";
    const std::string bytes_before = file_bytes(file);
    const auto time_before = fs::last_write_time(file);
    const vesk::VersionVector version_before = a->doc().oplog_vv();
    const vesk::VersionVector sent_before = a->last_sent();
    // Lets the clock move on, so that a rewrite would show as a later modification time and not
    // fall on the same tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto again = a->import_remote(*everything);
    ASSERT_TRUE(again.has_value()) << again.error().message;
    // Success with the value false means the bytes were good but held nothing new. The file, the
    // version and last_sent must then stay as they were.
    EXPECT_FALSE(*again);
    EXPECT_EQ(file_bytes(file), bytes_before);
    EXPECT_EQ(fs::last_write_time(file), time_before);
    EXPECT_EQ(a->doc().oplog_vv(), version_before);
    EXPECT_EQ(a->last_sent(), sent_before);
    EXPECT_EQ(project_of(*a).name, "From b");
}

TEST(ProjectSessionExport, FullSnapshotLeavesLastSentAlone) {
    ve_test::TempDir tmp;
    auto s = open_ok(tmp.mkdir("p"));
    // Unlike export_snapshot, export_ takes a copy without recording it as sent, so a later update
    // export still includes everything.
    auto snapshot = s->export_();
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_TRUE(s->last_sent().empty());
    EXPECT_EQ(read_over({}, *snapshot), project_of(*s));
}

TEST(ProjectSessionRuntime, SessionWorkNeverCreatesTheTaskRuntime) {
    ve_test::TempDir tmp;
    auto s = open_ok(tmp.mkdir("p"));
    ve_core::Project p = project_of(*s);
    p.name = "x";
    save_ok(*s, p);
    auto update = s->export_snapshot(false);
    ASSERT_TRUE(update.has_value());
    ASSERT_TRUE(s->export_().has_value());
    auto other = open_ok(tmp.mkdir("q"));
    ASSERT_TRUE(other->import_remote(*update).has_value());
    // Checked after opening, saving, exporting and importing, so a runtime started by one of these
    // steps would show here.
    EXPECT_FALSE(ve_core::runtime::engine_runtime_created());
    EXPECT_FALSE(ve_core::runtime::on_engine_runtime_worker());
}

// Writes of the working file that callers finish after releasing their lock:
// they land in the order their snapshots were taken, a newer snapshot stands in
// for older ones, and nobody is told of a write that did not happen.

// Every write replaces the file by a rename, so a new inode tells a new write.
ino_t inode_of(const fs::path& p) {
    // The word struct is needed because the function stat has the same name as the type. A missing
    // file gives 0.
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A peer's session that hands out one update per named edit.
struct Peer {
    std::shared_ptr<ProjectSession> session;
    // Saves a new name and exports just that change. Each update builds on the ones before it,
    // because the export moves the session's last_sent forward.
    vesk::ByteVec rename(const std::string& name) {
        auto p = session->project();
        EXPECT_TRUE(p.has_value());
        p->name = name;
        EXPECT_TRUE(session->save_project(*p).has_value());
        auto update = session->export_snapshot(false);
        EXPECT_TRUE(update.has_value());
        return update ? *update : vesk::ByteVec{};
    }
};

// Reads the file without going through the session under test, so the answer comes from the disk
// and not from its document.
std::string name_on_disk(const fs::path& folder) {
    auto p = read_project_vesk_file(folder / "project.vesk");
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message);
    return p ? p->name : std::string();
}

// A file that cannot be opened gives an empty vector, which covers no version that has operations.
vesk::VersionVector version_on_disk(const fs::path& folder) {
    auto opened = load_project_vesk(folder);
    return opened ? opened->session->doc().oplog_vv() : vesk::VersionVector{};
}

// True when a has at least as many operations as b from each peer listed in b. For example, {A:5,
// B:2} covers {A:3} but not {A:6}; peers found just in a do not matter.
bool covers(const vesk::VersionVector& a, const vesk::VersionVector& b) {
    for (const auto& [peer, counter] : b.entries()) {
        if (a.get(peer) < counter) return false;
    }
    return true;
}

// Pairs the session under test with a peer that supplies updates. The members are initialised in
// the order written, and the later ones need the temporary folder and the target folder above
// them, so the order must be kept.
struct Fixture {
    ve_test::TempDir tmp;
    fs::path folder = tmp.mkdir("target");
    std::shared_ptr<ProjectSession> target = open_ok(folder);
    Peer peer{open_ok(tmp.mkdir("peer"))};

    PendingFileWrite merge(const std::string& name) {
        // Merges into the document without writing the file. The result holds an optional write,
        // which is absent when there is nothing to write, so the return takes two dereferences.
        auto merged = target->merge_remote(peer.rename(name));
        EXPECT_TRUE(merged.has_value()) << (merged ? "" : merged.error().message);
        EXPECT_TRUE(merged && merged->has_value());
        return **merged;
    }
};

TEST(WorkingFileWrites, NewestWaitingSnapshotStandsInForOlderOnes) {
    Fixture f;
    std::vector<PendingFileWrite> pending;
    for (const char* name : {"one", "two", "three"}) pending.push_back(f.merge(name));
    EXPECT_FALSE(fs::exists(f.folder / "project.vesk"));  // nothing written before a write is asked for

    // Asks the oldest of three waiting writes. The file gets the newest snapshot, which already
    // contains the two earlier changes.
    ASSERT_TRUE(pending[0].write().has_value());
    EXPECT_EQ(name_on_disk(f.folder), "three");
    const ino_t written = inode_of(f.folder / "project.vesk");
    // The first write is asked again as well; repeating a finished write succeeds and does no
    // further work.
    for (const PendingFileWrite& later : pending) ASSERT_TRUE(later.write().has_value());
    EXPECT_EQ(inode_of(f.folder / "project.vesk"), written);  // one write carried all three
}

TEST(WorkingFileWrites, ALateWriteNeverLandsOverANewerSave) {
    Fixture f;
    PendingFileWrite from_peer = f.merge("from the peer");
    auto mine = f.target->project();
    ASSERT_TRUE(mine.has_value());
    mine->name = "saved after";
    // This save contains the merged change as well and reaches the file first.
    ASSERT_TRUE(f.target->save_project(*mine).has_value());
    // The older snapshot is already covered by the save, so the write reports success but must
    // leave the newer file in place.
    ASSERT_TRUE(from_peer.write().has_value());
    EXPECT_EQ(name_on_disk(f.folder), "saved after");
}

TEST(WorkingFileWrites, FailuresReachEveryWaiterTheWriteCarried) {
    Fixture f;
    PendingFileWrite first = f.merge("first");
    PendingFileWrite second = f.merge("second");
    fs::remove_all(f.folder);  // no folder is made again: the write fails
    auto failed = first.write();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message.rfind("create tmp: ", 0), 0u) << failed.error().message;
    // The second snapshot was carried by the failed attempt, so its owner must get the same error
    // and not a success.
    auto also = second.write();
    ASSERT_FALSE(also.has_value());
    EXPECT_EQ(also.error(), failed.error());

    // A later write that succeeds carries everything before it.
    fs::create_directories(f.folder);
    PendingFileWrite third = f.merge("third");
    // The snapshot is of the whole document, so this one write also makes good the changes named
    // "first" and "second".
    ASSERT_TRUE(third.write().has_value());
    EXPECT_EQ(name_on_disk(f.folder), "third");
}

TEST(WorkingFileWrites, ClosedSessionWritesNothingMore) {
    Fixture f;
    PendingFileWrite before_close = f.merge("pending");
    // Closing comes between taking the snapshot and writing it, so a write that was already
    // waiting must be refused too.
    f.target->close_file();
    auto refused = before_close.write();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "write project.vesk: the project was closed");
    // The document can still be read after closing; it is the writing that ends, for the waiting
    // write and for new saves.
    auto p = f.target->project();
    ASSERT_TRUE(p.has_value());
    EXPECT_FALSE(f.target->save_project(*p).has_value());
    EXPECT_FALSE(fs::exists(f.folder / "project.vesk"));
}

// Merges under one lock, writes outside it, from several threads at once, as
// the collaboration receiver and the editor's saves do: the file ends as the
// document ends, and every caller told success finds its change on disk.
TEST(WorkingFileWrites, ConcurrentMergesAndSavesEndWithTheDocumentOnDisk) {
    Fixture f;
    std::vector<vesk::ByteVec> updates;
    // The updates are made before the threads start, so the peer session is used by one thread
    // only.
    for (int i = 0; i < 40; ++i) updates.push_back(f.peer.rename("peer " + std::to_string(i)));
    std::mutex lock;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Splits the updates in steps of four: thread 1 takes 1, 5, 9 and so on. The threads
            // run freely, so update 5 may be merged before update 4.
            for (int i = t; i < 40; i += 4) {
                std::optional<PendingFileWrite> pending;
                vesk::VersionVector merged_version;
                {
                    // Guards the document during the merge, the reading of its version and the
                    // local save. The file write is left for after the block, so that slow disk
                    // work does not hold up the other threads.
                    std::lock_guard held(lock);
                    auto merged = f.target->merge_remote(updates[i]);
                    // Read while the lock is held, so it does not include later merges that the
                    // write below makes no promise about.
                    merged_version = f.target->doc().oplog_vv();
                    if (!merged.has_value()) ++failures;
                    else if (*merged) pending = **merged;
                    // Indexes divisible by eight all fall to thread 0: 0, 8, 16, 24 and 32. These
                    // saves write the file themselves and compete with the waiting writes of the
                    // other threads.
                    if (i % 8 == 0) {
                        auto p = f.target->project();
                        p->sequences[0].name = "local " + std::to_string(i);
                        if (!f.target->save_project(*p).has_value()) ++failures;
                    }
                }
                // Runs without the lock. It may find its snapshot already carried by a newer
                // write, which must count as success because the change is on disk.
                if (pending && !pending->write().has_value()) ++failures;
                // What this thread merged is on disk once its write returned.
                if (pending && !covers(version_on_disk(f.folder), merged_version)) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    // The threads count failures instead of asserting, so the result is judged here once they have
    // all ended.
    EXPECT_EQ(failures.load(), 0);
    auto final_doc = f.target->project();
    ASSERT_TRUE(final_doc.has_value());
    auto on_disk = read_project_vesk_file(f.folder / "project.vesk");
    ASSERT_TRUE(on_disk.has_value());
    EXPECT_EQ(*on_disk, *final_doc);
    // The peer's renames build on one another, so the last one wins whatever order they were
    // merged in. The local saves changed just the sequence name.
    EXPECT_EQ(on_disk->name, "peer 39");
}

}  // namespace
}  // namespace ve_project
