/*
 * Exercises creating, listing, renaming, deleting, loading and previewing projects, mostly through
 * the ve_ffi_fn_ entry points, with real folders on disk. Arguments are encoded by arg, and a call
 * answers with a code: 0 comes with a result that result_of decodes, 1 with an error that error_of
 * decodes. UserFolders supplies the home and data folders a test works in, so it has to exist
 * before the first project is created. The recent-projects file is the state the operations share:
 * creating, opening, renaming and deleting change it, and listing reads it together with what is
 * on disk.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <utility>
#include <string>
#include <vector>

#include "project_test_support.hpp"
#include "ve_core/project.hpp"
#include "ve_ffi/project_bodies.hpp"
#include "ve_core/wall_clock.hpp"
#include "ve_project/settings/recent_projects.hpp"
#include "ve_project/settings/settings_file.hpp"
#include "ve_project/storage/manifest_file.hpp"
#include "ve_project/storage/project_store.hpp"

namespace ve_ffi::project_operations_test {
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

// The stored list behind the listing. Tests overwrite it to damage it, or read it to show that a
// refused call left it alone.
fs::path recent_file(const UserFolders& home) { return home.data_dir() / "recent_projects.json"; }

// The counter belongs to the folder, not to the project: both projects are called "My Film", while
// the second one's folder becomes "My Film 2".
TEST(CreateProject, NamesTheFolderAfterTheProjectAndCountsTakenNames) {
    UserFolders home;
    // The videos folder comes from this file, with $HOME expanded, so the root is Films/Kestrova
    // here and Videos/Kestrova in the tests that do not write it. It must be in place before the
    // first creation.
    write_file(home.home() / ".config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Films\"\n");
    const fs::path root = home.home() / "Films/Kestrova";

    auto first = call_returning(&ve_ffi_fn_create_project, arg("My Film"));
    ASSERT_EQ(first.code, 0) << error_of(first).message;
    // The reference returned by a creation carries 0 as its modified time; a real time appears
    // only when the project is listed, as checked further down.
    EXPECT_EQ(result_of<FfiProjectRef>(first), (FfiProjectRef{"My Film", (root / "My Film").string(), 0}));
    EXPECT_EQ(test::listed_projects().front().path, (root / "My Film").string());

    auto second = call_returning(&ve_ffi_fn_create_project, arg("My Film"));
    ASSERT_EQ(second.code, 0) << error_of(second).message;
    EXPECT_EQ(result_of<FfiProjectRef>(second), (FfiProjectRef{"My Film", (root / "My Film 2").string(), 0}));
    auto listed = test::listed_projects();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].path, (root / "My Film 2").string());
    EXPECT_EQ(listed[0].name, "My Film");
    EXPECT_GT(listed[0].modified_unix, 0);
    EXPECT_EQ(listed[1].path, (root / "My Film").string());

    // Each is a project the store opens, named as typed.
    auto store = ve_project::ProjectStore::open(root / "My Film 2");
    ASSERT_TRUE(store.has_value()) << store.error();
    EXPECT_EQ(store->manifest.name, "My Film");
    EXPECT_EQ(store->repository.current_branch, "main");
}

// Folder and manifest names are cleaned by different rules. A character that is not allowed
// becomes an underscore in the folder name but is dropped from the manifest's: "a/b:c" gives the
// folder a_b_c and the file abc.kestrova.
TEST(CreateProject, FolderNamesKeepLettersOfAnyScriptAndReplaceTheRest) {
    struct Case {
        std::string name;
        std::string folder;
        std::string manifest;
    };
    // The cases share one home, so their order matters: the empty name takes "Untitled", and the
    // blank one after it has to become "Untitled 2". Outer spaces are trimmed. Dropping the dash
    // leaves the two spaces around it in the manifest's file name, and ".." loses all its
    // characters there, so that name falls back to Untitled while the folder is "__".
    const std::vector<Case> cases = {
        {"a/b:c", "a_b_c", "abc.kestrova"},
        {"", "Untitled", "Untitled.kestrova"},
        {"   ", "Untitled 2", "Untitled.kestrova"},
        {"Café 1", "Café 1", "Café 1.kestrova"},
        {"  Ünïcödé — 映画  ", "Ünïcödé _ 映画", "Ünïcödé  映画.kestrova"},
        {"..", "__", "Untitled.kestrova"},
        {"tab\there", "tab_here", "tabhere.kestrova"},
    };
    UserFolders home;
    const fs::path root = home.home() / "Videos/Kestrova";
    for (const auto& c : cases) {
        auto out = call_returning(&ve_ffi_fn_create_project, arg(c.name));
        ASSERT_EQ(out.code, 0) << c.name << ": " << error_of(out).message;
        auto made = result_of<FfiProjectRef>(out);
        EXPECT_EQ(made.path, (root / c.folder).string()) << c.name;
        EXPECT_EQ(made.name, c.name);
        EXPECT_EQ(made.modified_unix, 0);
        EXPECT_TRUE(fs::is_regular_file(root / c.folder / c.manifest)) << c.name;
        auto manifest = ve_project::read_manifest(root / c.folder / c.manifest);
        ASSERT_TRUE(manifest.has_value()) << c.name;
        // Cleaning touches file names only. The name inside the manifest stays exactly as typed,
        // even when it is empty or padded with spaces.
        EXPECT_EQ(manifest->name, c.name);
    }
}

TEST(CreateProject, TextThatIsNotUtf8IsReadWithReplacements) {
    // The interface refuses such a name before the body; the body still reads it safely.
    EXPECT_EQ(project_bodies::project_folder_name(std::string("bad\xff/", 5)), "bad__");
}

// A name of 400 bytes has to be cut, and the cut must already allow for the suffix. The second
// folder is the first one's name plus " 2", so for it to fit in 255 bytes the first may use at
// most 253.
TEST(CreateProject, LongNamesLeaveRoomForTheCounter) {
    UserFolders home;
    const std::string name(400, 'x');
    const std::string first = test::created_project(name);
    const std::string second = test::created_project(name);
    EXPECT_LE(fs::path(second).filename().string().size(), 255u);
    EXPECT_EQ(fs::path(second).filename().string(), fs::path(first).filename().string() + " 2");
}

TEST(CreateProject, WithoutAHomeNothingIsCreatedAnywhere) {
    UserFolders home;
    ve_test::TempDir work;
    const fs::path before = fs::current_path();
    // With an empty working directory, a fallback to a relative path would show up as an entry in
    // it. The directory belongs to the whole process, so it is put back before the assertions,
    // which may leave the test early.
    fs::current_path(work.path());
    // Both lookups answer with no value, so no home is found although UserFolders has set one up.
    // The body is called directly because the entry point takes only the project's name and leaves
    // no way to pass a lookup.
    ve_core::paths::SystemLookup homeless{[](std::string_view) { return std::optional<std::string>(); },
                                          [] { return std::optional<std::string>(); }};
    auto made = project_bodies::create_project_in("Trip", homeless, ve_core::paths::process_file_reader());
    fs::current_path(before);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), FfiError::io("HOME not set"));
    EXPECT_TRUE(fs::is_empty(work.path()));
    EXPECT_FALSE(fs::exists(home.home() / "Videos"));
    EXPECT_FALSE(fs::exists(recent_file(home)));
}

TEST(CreateProject, ARootThatCannotBeMadeFailsWithTheSystemsText) {
    UserFolders home;
    // A regular file named Videos stands in the path, so making Videos/Kestrova below it fails
    // with the system's error 20.
    write_file(home.home() / "Videos", "a file where the folder would go");
    auto out = call_returning(&ve_ffi_fn_create_project, arg("Trip"));
    EXPECT_EQ(out.code, 1);
    EXPECT_EQ(error_of(out), FfiError::io("Not a directory (os error 20)"));
}

TEST(ListProjects, LeavesOutMissingFoldersInStoredOrderAndAnswersEmptyWhenUnreadable) {
    UserFolders home;
    const std::string a = test::created_project("A");
    const std::string b = test::created_project("B");
    const std::string c = test::created_project("C");
    // The folder goes without a call to delete_project, so nothing has told the stored list about
    // it. The listing itself has to notice that the folder is missing.
    fs::remove_all(b);
    auto listed = test::listed_projects();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].path, c);
    EXPECT_EQ(listed[1].path, a);

    write_file(recent_file(home), "{ not json");
    auto out = call_returning(&ve_ffi_fn_list_projects);
    EXPECT_EQ(out.code, 0);
    // The encoded answer is nothing but a count of zero. A damaged list is therefore reported as
    // an empty one, not as an error.
    EXPECT_EQ(out.result, test::be32(0));
}

TEST(ListProjects, AnUnreadableListIsStartedAfreshByTheNextCreation) {
    UserFolders home;
    test::created_project("Old");
    write_file(recent_file(home), "{ not json");
    const std::string made = test::created_project("New");
    auto listed = test::listed_projects();
    // "Old" is no longer listed although its folder is still on disk: the damaged list is
    // replaced, and it is not rebuilt from the folders found.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].path, made);
}

TEST(RenameProject, WritesTheNewManifestFirstAndKeepsTheFolder) {
    UserFolders home;
    const std::string path = test::created_project("Old Name");
    test::created_project("Other");
    // The stray is a valid copy of the old manifest, so a rename that removed only the file it
    // replaces would leave two manifests. The folder with the same ending must survive, because
    // only files are cleared away.
    write_file(fs::path(path) / "Stray.kestrova", read_file(fs::path(path) / "Old Name.kestrova"));
    fs::create_directory(fs::path(path) / "Folder.kestrova");
    // The complete contents expected after the rename. Old Name.kestrova and Stray.kestrova are
    // absent because the rename removes both.
    const std::vector<std::string> kept_names = {".kestrova",       ".manifest.lock", ".project.vesk.lock",
                                                 "Folder.kestrova", "New.kestrova",   "project.vesk"};

    auto out = call_void(&ve_ffi_fn_rename_project, arg(path), arg("New"));
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    // A new name is neither an opening nor an edit: the project keeps its place.
    auto listed = test::listed_projects();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].path, path);
    EXPECT_EQ(listed[1].name, "New");
    // The locks that keep two renames and two writers apart stay, as every lock file does.
    EXPECT_EQ(test::file_names_in(path), kept_names);
    auto store = ve_project::ProjectStore::open(path);
    ASSERT_TRUE(store.has_value()) << store.error();
    EXPECT_EQ(store->manifest.name, "New");

    // A new name of the same file name still leaves one manifest: a stray one,
    // which a listing could take for the project's, goes too.
    write_file(fs::path(path) / "A Stray.kestrova", read_file(fs::path(path) / "New.kestrova"));
    // The exclamation mark is dropped from file names, so "New!" is written to New.kestrova again.
    // The old and new manifest are then the same file, and the clean-up must remove the stray
    // without removing what was just written.
    ASSERT_EQ(call_void(&ve_ffi_fn_rename_project, arg(path), arg("New!")).code, 0);
    EXPECT_EQ(test::file_names_in(path), kept_names);
    EXPECT_EQ(ve_project::ProjectStore::open(path)->manifest.name, "New!");
}

TEST(RenameProject, AFailedWriteKeepsTheOldManifest) {
    UserFolders home;
    const std::string path = test::created_project("Old Name");
    // A folder where the new manifest would go: the write cannot replace it.
    fs::create_directory(fs::path(path) / "New.kestrova");
    auto out = call_void(&ve_ffi_fn_rename_project, arg(path), arg("New"));
    EXPECT_EQ(out.code, 1);
    EXPECT_EQ(error_of(out).kind, FfiError::Kind::Io);
    EXPECT_TRUE(fs::is_regular_file(fs::path(path) / "Old Name.kestrova"));
    auto store = ve_project::ProjectStore::open(path);
    ASSERT_TRUE(store.has_value()) << store.error();
    EXPECT_EQ(store->manifest.name, "Old Name");
    // The stored list has to agree with the manifest, so its name may change only once the
    // manifest has been written.
    EXPECT_EQ(test::listed_projects().front().name, "Old Name");
}

TEST(CreateProject, ANewProjectStartsWithTheDefaultsForNewProjects) {
    struct Case {
        const char* name;
        double frame_rate;
        ve_project::PixelSize resolution;
        double expected_rate;
        ve_project::PixelSize expected_resolution;
    };
    // Rate and size are judged separately, but a size stands or falls as a pair: {0, 1080} becomes
    // 1920 by 1080 as a whole, while a rate of 1e9 falls back to 24 and leaves 8192 by 16 as it
    // is.
    const Case cases[] = {
        {"30 fps, 720p", 30.0, {1280, 720}, 30.0, {1280, 720}},
        {"25 fps, 4K", 25.0, {3840, 2160}, 25.0, {3840, 2160}},
        {"values no timeline holds", 0.0, {0, 1080}, 24.0, {1920, 1080}},
        {"a rate beyond any", 1e9, {8192, 16}, 24.0, {8192, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case keeps the settings of one case out of the next.
        UserFolders home;
        ve_project::UserSettings settings;
        settings.default_frame_rate = c.frame_rate;
        settings.default_resolution = c.resolution;
        // The settings must be saved before the project is created, since they supply the values a
        // new project starts with.
        ASSERT_TRUE(ve_project::save_settings(settings).has_value());
        const std::string path = test::created_project("Defaults");
        test::ForgetSessions forget{path};
        auto loaded = call_returning(&ve_ffi_fn_load_timeline, arg(path));
        ASSERT_EQ(loaded.code, 0) << error_of(loaded).message;
        const auto timeline = result_of<FfiTimeline>(loaded);
        EXPECT_EQ(timeline.frame_rate, c.expected_rate);
        EXPECT_EQ(timeline.width, c.expected_resolution.first);
        EXPECT_EQ(timeline.height, c.expected_resolution.second);
        EXPECT_TRUE(timeline.clips.empty());
    }
}

// The time listed for a project is the later of its last opening and the last write of its working
// file, and the newest comes first. The test moves the two apart by using a manual clock for
// openings and the real one for files.
TEST(ListProjects, TimeAndOrderFollowTheLastOpeningOrEditHoweverTheProjectWasOpened) {
    UserFolders home;
    using std::chrono::seconds;
    const auto start = std::chrono::system_clock::time_point(seconds(1'000'000'000));
    ve_core::ManualWallClock clock(start);
    ve_core::ScopedWallClock scoped(clock);
    const std::string a = test::created_project("A");
    clock.advance(seconds(60));
    const std::string b = test::created_project("B");
    test::ForgetSessions forget_a{a};
    test::ForgetSessions forget_b{b};
    // Created long before the clock's time, so that openings decide until an edit.
    for (const std::string& p : {a, b}) {
        // The working files were written just now by the real clock, far later than 1'000'000'000,
        // and would otherwise hide the opening times. Thirty years back puts them behind the
        // manual clock.
        fs::last_write_time(fs::path(p) / "project.vesk", fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 30));
    }
    auto order = [] {
        std::vector<std::pair<std::string, std::int64_t>> out;
        for (const auto& p : test::listed_projects()) out.emplace_back(p.name, p.modified_unix);
        return out;
    };
    using Order = std::vector<std::pair<std::string, std::int64_t>>;
    // Creating a project counts as opening it: B was made 60 seconds after A and therefore comes
    // first.
    EXPECT_EQ(order(), (Order{{"B", 1'000'000'060}, {"A", 1'000'000'000}}));

    clock.advance(seconds(60));
    // Loading the timeline is an opening, so A takes the clock's present time, 1'000'000'120, and
    // moves ahead of B.
    ASSERT_EQ(call_returning(&ve_ffi_fn_load_timeline, arg(a)).code, 0);
    EXPECT_EQ(order(), (Order{{"A", 1'000'000'120}, {"B", 1'000'000'060}}));

    clock.advance(seconds(60));
    ASSERT_EQ(call_void(&ve_ffi_fn_rename_project, arg(b), arg("B2")).code, 0);
    EXPECT_EQ(order(), (Order{{"A", 1'000'000'120}, {"B2", 1'000'000'060}})) << "a rename is no opening";

    // An edit saved now (the file's own time, far past the clock's) comes first.
    const std::int64_t before_edit = ve_core::unix_seconds(std::chrono::system_clock::now());
    // The timeline is built by hand because loading it from b would count as an opening and move b
    // to the front before anything was saved.
    FfiTimeline edited;
    edited.name = "B2";
    edited.frame_rate = 24;
    edited.width = 1920;
    edited.height = 1080;
    FfiSaveClip title;
    title.id = "5A2B3C4D-0000-4000-8000-000000000005";
    title.kind = "text";
    title.duration = 2;
    title.text = "Hello";
    title.font_size = 48;
    edited.clips.push_back(title);
    auto saved = call_void(&ve_ffi_fn_save_timeline, arg(b), test::arg_value(edited));
    ASSERT_EQ(saved.code, 0) << error_of(saved).message;
    auto listed = test::listed_projects();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].path, b);
    EXPECT_GE(listed[0].modified_unix, before_edit);
    EXPECT_EQ(listed[1].path, a);

    // A project folder opened from the folder picker, never listed, comes in first
    // under its manifest's name.
    ve_test::TempDir elsewhere;
    const fs::path copy = elsewhere.path() / "Copied";
    fs::copy(a, copy, fs::copy_options::recursive);
    test::ForgetSessions forget_copy{copy.string()};
    // The copied files and b's edit carry real times, so the manual clock has to pass them. An
    // hour ahead of the real clock makes this opening the latest event of all.
    clock.set(std::chrono::system_clock::now() + std::chrono::hours(1));
    ASSERT_EQ(call_returning(&ve_ffi_fn_load_timeline, arg(copy.string())).code, 0);
    listed = test::listed_projects();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].path, copy.string());
    // The name comes from the copied manifest, which still says "A", and not from the folder,
    // which is called "Copied".
    EXPECT_EQ(listed[0].name, "A");
}

TEST(RenameProject, RefusesWhatIsNoProject) {
    UserFolders home;
    ve_test::TempDir plain;
    auto out = call_void(&ve_ffi_fn_rename_project, arg(plain.path().string()), arg("New"));
    EXPECT_EQ(out.code, 1);
    // Finding the text at position 0 checks the beginning only, because the rest of the message
    // depends on the temporary folder's path.
    EXPECT_EQ(error_of(out).message.rfind("Project not found: ", 0), 0u) << error_of(out).message;
    // Renaming a project leaves lock files in its folder. None may appear here, so the folder has
    // to be recognised as no project before a lock is created.
    EXPECT_TRUE(fs::is_empty(plain.path()));

    auto relative = call_void(&ve_ffi_fn_rename_project, arg("Videos/Kestrova/x"), arg("New"));
    EXPECT_EQ(error_of(relative), FfiError::io("Project path is not absolute: 'Videos/Kestrova/x'"));
}

TEST(DeleteProject, RemovesTheFolderAndItsRecentEntry) {
    UserFolders home;
    const std::string keep = test::created_project("Keep");
    const std::string gone = test::created_project("Gone");
    // The stored entry has no trailing slash, so the path must be brought to the same form before
    // the entry can be found and removed.
    auto out = call_void(&ve_ffi_fn_delete_project, arg(gone + "/"));
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    EXPECT_FALSE(fs::exists(gone));
    auto listed = test::listed_projects();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].path, keep);
    // The listing skips missing folders and would show one project even if the entry had stayed.
    // Reading the stored list directly proves that the entry itself is gone.
    auto recent = ve_project::load_recent_projects();
    ASSERT_TRUE(recent.has_value());
    EXPECT_EQ(recent->projects.size(), 1u);
}

TEST(DeleteProject, ADeletedProjectStaysDeletedThoughItsSessionWasOpen) {
    UserFolders home;
    const std::string path = test::created_project("Gone");
    test::ForgetSessions forget{path};
    auto opened = call_returning(&ve_ffi_fn_current_timeline, arg(path));
    ASSERT_EQ(opened.code, 0) << error_of(opened).message;
    FfiTimeline edited = result_of<FfiTimeline>(opened);
    // The saved marker tells the old session's state from a fresh timeline: if the session
    // outlived the deletion, the marker would come back in the next answer.
    edited.markers.push_back(FfiMarker{"K1", 1.0, "Cut here", "#F97316"});
    ASSERT_EQ(call_void(&ve_ffi_fn_save_timeline, arg(path), test::arg_value(edited)).code, 0);

    ASSERT_EQ(call_void(&ve_ffi_fn_delete_project, arg(path)).code, 0);
    auto after = call_returning(&ve_ffi_fn_current_timeline, arg(path));
    ASSERT_EQ(after.code, 0) << error_of(after).message;
    EXPECT_TRUE(result_of<FfiTimeline>(after).markers.empty());
    // Saving must not bring the folder back. The temporary file cannot be created where no folder
    // exists, and that error is passed on.
    auto save = call_void(&ve_ffi_fn_save_timeline, arg(path), test::arg_value(edited));
    EXPECT_EQ(save.code, 1);
    EXPECT_EQ(error_of(save), FfiError::io("create tmp: No such file or directory (os error 2)"));
    EXPECT_FALSE(fs::exists(path));
}

TEST(DeleteProject, RefusesWhatIsNoProjectAndTouchesNothing) {
    UserFolders home;
    const std::string project = test::created_project("Kept");
    const std::string recent_before = read_file(recent_file(home));
    ve_test::TempDir other;
    const fs::path plain = other.mkdir("plain");
    write_file(plain / "notes.txt", "mine");
    // These are near misses for the project check: a file with the repository folder's name one
    // level down and, next, a link to a real project that ends like a manifest. Neither makes the
    // folder around it a project.
    write_file(plain / "nested/.kestrova", "a file, not the repository folder");
    fs::create_directory_symlink(project, plain / "link.kestrova");
    const fs::path file = other.write("file.kestrova", "a manifest-looking file, not a folder");

    struct Case {
        std::string path;
        std::string message;
    };
    // The refusals differ in kind: a path that exists but is no project, one that does not exist,
    // and one that is not absolute. The empty path counts as not absolute.
    const std::vector<Case> cases = {
        {plain.string(), "Not a project folder: " + plain.string()},
        {file.string(), "Not a project folder: " + file.string()},
        {(other.path() / "missing").string(), "No such file or directory (os error 2)"},
        {"", "Project path is not absolute: ''"},
        {"Videos/Kestrova/Kept", "Project path is not absolute: 'Videos/Kestrova/Kept'"},
    };
    for (const auto& c : cases) {
        auto out = call_void(&ve_ffi_fn_delete_project, arg(c.path));
        EXPECT_EQ(out.code, 1) << c.path;
        EXPECT_EQ(error_of(out), FfiError::io(c.message)) << c.path;
    }
    EXPECT_EQ(read_file(plain / "notes.txt"), "mine");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::exists(fs::path(project) / ".kestrova"));
    // The kept project is still listed, and the file is compared as a whole, so even a rewrite
    // that changed its text would be noticed.
    EXPECT_EQ(read_file(recent_file(home)), recent_before);
}

TEST(DeleteProject, ALinkIsRemovedAsALinkAndItsTargetStays) {
    UserFolders home;
    const std::string project = test::created_project("Target");
    ve_test::TempDir other;
    const fs::path link = other.path() / "link";
    fs::create_directory_symlink(project, link);
    auto out = call_void(&ve_ffi_fn_delete_project, arg(link.string()));
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    // symlink_status looks at the link itself. A plain exists on the path would follow the link
    // and could not tell a removed link from one whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_TRUE(fs::is_regular_file(fs::path(project) / "Target.kestrova"));

    // Links inside a removed project are removed, never followed.
    const std::string outer = test::created_project("Outer");
    fs::create_directory_symlink(project, fs::path(outer) / "inside");
    ASSERT_EQ(call_void(&ve_ffi_fn_delete_project, arg(outer)).code, 0);
    EXPECT_FALSE(fs::exists(outer));
    EXPECT_TRUE(fs::is_regular_file(fs::path(project) / "Target.kestrova"));
}

// A manifest-named file or a working file alone makes no project: either is
// easily put in any folder. The store does.
TEST(DeleteProject, OnlyAFolderHoldingTheStoreIsAProject) {
    UserFolders home;
    ve_test::TempDir other;
    struct Case {
        std::vector<std::string> files;
        bool project;
    };
    // The .kestrova folder alone is not enough, as the case with only notes in it shows. Either
    // HEAD or something under objects makes it a store, and then the deletion takes everything in
    // the folder, clip.mov included.
    const std::vector<Case> cases = {
        {{"Film.kestrova"}, false},
        {{"project.vesk"}, false},
        {{"Film.kestrova", "project.vesk", "clip.mov"}, false},
        {{".kestrova/notes"}, false},
        {{".kestrova/HEAD"}, true},
        {{".kestrova/objects/x", "clip.mov"}, true},
    };
    for (const auto& c : cases) {
        const fs::path folder = other.mkdir("p");
        for (const auto& f : c.files) write_file(folder / f, "x");
        auto out = call_void(&ve_ffi_fn_delete_project, arg(folder.string()));
        EXPECT_EQ(out.code, c.project ? 0 : 1) << c.files.front() << ": " << error_of(out).message;
        if (!c.project) {
            EXPECT_EQ(error_of(out), FfiError::io("Not a project folder: " + folder.string()));
        }
        EXPECT_EQ(fs::exists(folder), !c.project) << c.files.front();
        // Every case uses the same folder name, so a refused folder has to be cleared or its files
        // would count in the next case. After a successful deletion there is nothing left and the
        // call does nothing.
        fs::remove_all(folder);
    }
}

// Throws where a test would assert, because the fatal assertions of GoogleTest can only be used in
// functions that return void. The test framework reports the exception as a failure of the calling
// test.
std::string project_json(const ve_core::Project& p) {
    auto text = ve_core::write_project_json(p);
    if (!text.has_value()) throw std::runtime_error("write_project_json");
    return *text;
}

TEST(LoadProject, FlattensTheActiveSequence) {
    UserFolders home;
    ve_test::TempDir dir;
    ve_core::Project p = ve_core::Project::make("Film");
    auto media = ve_core::MediaItem::make("/m/beach.mov");
    media.id = "m1";
    media.name = "Beach";
    p.media_pool.emplace(media.id, media);
    ve_core::Sequence s = ve_core::Sequence::make("Cut");
    // A new sequence already has one video and one audio track, so this addition makes the two
    // video tracks expected below.
    s.video_tracks.push_back(ve_core::Track::new_video(1));
    s.push_video_clip(ve_core::VideoClip::make("m1", 1, 2.0, 3.0));
    // No media item has the id "gone", so the clip cannot take its name from the pool and appears
    // under the plain name "clip".
    s.push_video_clip(ve_core::VideoClip::make("gone", 0, 0.0, 1.5));
    s.push_audio_clip(ve_core::AudioClip::make("m1", 0, 1.0, 10.0));
    s.push_text_clip(ve_core::TextClip::make(2, "Title", 0.0, 20.0));
    // The active index selects the second sequence; "Other" comes first so that simply taking the
    // first one would fail the test.
    p.sequences = {ve_core::Sequence::make("Other"), s};
    p.active_sequence_index = 1;
    const fs::path file = dir.write("film.json", project_json(p));

    auto out = call_returning(&ve_ffi_fn_load_project, arg(file.string()));
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    auto seq = result_of<FfiSequence>(out);
    EXPECT_EQ(seq.name, "Cut");
    EXPECT_DOUBLE_EQ(seq.duration, s.duration());
    EXPECT_EQ(seq.video_tracks, 2u);
    EXPECT_EQ(seq.audio_tracks, 1u);
    // Video clips come before audio clips, each kind in the order it was added. The text clip is
    // left out of the list.
    EXPECT_EQ(seq.clips, (Seq<FfiClip>{{"Beach", "video", 1, 2.0, 3.0},
                                       {"clip", "video", 0, 0.0, 1.5},
                                       {"Beach", "audio", 0, 1.0, 10.0}}));
}

TEST(LoadProject, AProjectWithoutSequencesIsEmptyAndBadFilesFail) {
    UserFolders home;
    ve_test::TempDir dir;
    ve_core::Project p = ve_core::Project::make("None");
    p.sequences.clear();
    const fs::path empty = dir.write("empty.json", project_json(p));
    auto out = call_returning(&ve_ffi_fn_load_project, arg(empty.string()));
    ASSERT_EQ(out.code, 0) << error_of(out).message;
    // The name is the fixed word "Empty", not the project's own name "None", so the caller gets a
    // usable answer with zero counts.
    EXPECT_EQ(result_of<FfiSequence>(out), (FfiSequence{"Empty", 0, 0, 0, {}}));

    // The array is never closed, so the file can be read but not parsed. That is a Parse error,
    // while a missing file or a folder gives an Io error with the system's text.
    const fs::path text = dir.write("notes.json", "[1, 2");
    auto bad = call_returning(&ve_ffi_fn_load_project, arg(text.string()));
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(error_of(bad).kind, FfiError::Kind::Parse);
    EXPECT_FALSE(error_of(bad).message.empty());

    auto missing = call_returning(&ve_ffi_fn_load_project, arg((dir.path() / "missing.json").string()));
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(error_of(missing), FfiError::io("No such file or directory (os error 2)"));

    auto folder = call_returning(&ve_ffi_fn_load_project, arg(dir.path().string()));
    EXPECT_EQ(error_of(folder), FfiError::io("Is a directory (os error 21)"));
}

TEST(ProjectPreviewMedia, ThePoolsFirstVideoOrImageInKeyOrder) {
    UserFolders home;
    ve_test::TempDir dir;
    auto with_media = [](std::vector<std::tuple<std::string, std::string, bool>> items) {
        ve_core::Project p = ve_core::Project::make("P");
        for (auto& [id, path, still] : items) {
            auto m = ve_core::MediaItem::make(path);
            m.id = id;
            m.is_still = still;
            p.media_pool.emplace(id, m);
        }
        return p;
    };
    struct Case {
        std::string folder;
        ve_core::Project project;
        test::Bytes expected;
    };
    // The answer is a single 0 for no preview, or a 1 followed by the path. In the mixed case "a"
    // is audio and is skipped, so "b" wins although "c" was added first. The ending's case does
    // not matter, the still flag outweighs an audio ending, and a path without an ending is
    // accepted.
    const std::vector<Case> cases = {
        {"audio", with_media({{"a", "/m/song.mp3", false}, {"b", "/m/voice.WAV", false}}), {0}},
        {"mixed",
         with_media({{"c", "/m/z.mov", false}, {"a", "/m/song.m4a", false}, {"b", "/m/still.png", false}}),
         test::concat({{1}, test::wire_string("/m/still.png")})},
        {"still", with_media({{"a", "/m/song.mp3", true}, {"b", "/m/clip.mp4", false}}),
         test::concat({{1}, test::wire_string("/m/song.mp3")})},
        {"noext", with_media({{"a", "/m/recording", false}}), test::concat({{1}, test::wire_string("/m/recording")})},
    };
    for (const auto& c : cases) {
        const fs::path folder = dir.mkdir(c.folder);
        test::write_working_file(folder, c.project);
        auto out = call_returning(&ve_ffi_fn_project_preview_media, arg(folder.string()));
        EXPECT_EQ(out.code, 0) << c.folder;
        EXPECT_EQ(out.result, c.expected) << c.folder;
    }

    const fs::path none = dir.mkdir("no-working-file");
    const fs::path damaged = dir.mkdir("damaged");
    write_file(damaged / "project.vesk", "not a document");
    // A preview is optional, so a missing or damaged working file and an empty or relative path
    // all give code 0 with no preview, where the other operations would report an error.
    for (const std::string& path : {none.string(), damaged.string(), std::string(), std::string("relative")}) {
        auto out = call_returning(&ve_ffi_fn_project_preview_media, arg(path));
        EXPECT_EQ(out.code, 0) << path;
        EXPECT_EQ(out.result, test::Bytes{0}) << path;
    }
}

}  // namespace
}  // namespace ve_ffi::project_operations_test
