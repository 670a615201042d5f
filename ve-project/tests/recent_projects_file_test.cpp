/*
 * Checks the list of recently opened projects both in memory and as recent_projects.json in the
 * user's data folder. The in-memory tests cover how adding and removing match paths, put the
 * newest entry first and apply the limit. The file tests set up separate user folders, then load,
 * save or update the list and look at the result and at what is on disk, including two processes
 * writing at once. Loading does more than parse: it can repair the stored limit and it finds out
 * which folders still exist.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "support/user_folders.hpp"
#include "ve_core/wall_clock.hpp"
#include "ve_project/settings/recent_projects.hpp"
#include "ve_test/child_processes.hpp"

namespace ve_project {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::UserFolders;
using testing::write_file;
namespace fs = std::filesystem;

// Gives a clock standing at s seconds after the system clock's epoch, so the time stamped by add
// can be compared exactly.
ve_core::ManualWallClock clock_at(std::int64_t s) {
    return ve_core::ManualWallClock(std::chrono::system_clock::time_point(std::chrono::seconds(s)));
}

// Builds an entry without going through add, so tests can start from lists that add would not
// produce, such as one holding the same folder twice.
RecentProject entry(std::string path, std::string name = "p") {
    RecentProject p;
    p.path = std::move(path);
    p.name = std::move(name);
    p.last_opened = ve_core::json::Timestamp{1000, 0};
    p.folder_exists = true;
    return p;
}

TEST(RecentProjectsFile, NoFileGivesEmptyListAndWritesNothing) {
    UserFolders folders;
    auto list = load_recent_projects();
    ASSERT_TRUE(list.has_value()) << list.error();
    EXPECT_TRUE(list->projects.empty());
    EXPECT_EQ(list->limit, 20u);
    // Even the data folder must not appear: merely looking at the list leaves no trace on disk.
    EXPECT_FALSE(fs::exists(folders.data_dir()));
}

TEST(RecentProjectsFile, SameFolderWrittenDifferentlyLeavesOneEntryFirst) {
    auto clock = clock_at(2'000'000'000);
    // Replaces the wall clock for the rest of this test; add takes last_opened from it.
    ve_core::ScopedWallClock use(clock);
    RecentProjects list;
    // The second and third entries name the same folder. Adding it once more must remove both, so
    // four entries become 4 - 2 + 1 = 3, and the others keep their order.
    list.projects = {entry("/p/b"), entry("/p/a"), entry("/p//a"), entry("/p/c")};
    // Set on the old entry to show that add starts a new entry and does not carry details over
    // from the one it replaces.
    list.projects[1].frame_rate = 30.0;
    list.add("/p/a/", "A");
    ASSERT_EQ(list.projects.size(), 3u);
    EXPECT_EQ(list.projects[0].path, "/p/a/");
    EXPECT_EQ(list.projects[0].name, "A");
    EXPECT_EQ(list.projects[0].last_opened.seconds, 2'000'000'000);
    EXPECT_FALSE(list.projects[0].frame_rate.has_value());
    EXPECT_TRUE(list.projects[0].folder_exists);
    EXPECT_EQ(list.projects[1].path, "/p/b");
    EXPECT_EQ(list.projects[2].path, "/p/c");
}

TEST(RecentProjectsFile, PathEquality) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Doubled slashes, a trailing slash and a dot inside the path make no difference. A leading
    // dot, letter case, a parent step and being absolute or relative do: "/p/../a" is not reduced
    // to "/a", because the comparison works on the written path.
    const Case cases[] = {
        {"/p/a", "/p/a/", true},   {"/p/a", "/p//a", true},  {"/p/./a", "/p/a", true},
        {"/p/a", "/P/a", false},   {"/p/../a", "/a", false}, {"./a", "a", false},
        {"a/./b", "a/b", true},    {"/", "//", true},        {"/a", "a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(RecentProjectsFile, LimitDropsTheOldest) {
    RecentProjects list;
    list.limit = 3;
    // Entries run from newest to oldest, so with a limit of 3 the fourth entry after the add, "/a"
    // at the end, is the one dropped.
    list.projects = {entry("/c"), entry("/b"), entry("/a")};
    list.add("/d", "D");
    ASSERT_EQ(list.projects.size(), 3u);
    EXPECT_EQ(list.projects[0].path, "/d");
    EXPECT_EQ(list.projects[1].path, "/c");
    EXPECT_EQ(list.projects[2].path, "/b");
}

TEST(RecentProjectsFile, RemoveOfUnknownPathChangesNothing) {
    RecentProjects list;
    list.projects = {entry("/c"), entry("/b")};
    // Comparing the whole list also catches a change in order or in the limit.
    auto before = list;
    list.remove("/zzz");
    EXPECT_EQ(list, before);
    // Removal uses the same path matching as adding, so the trailing slash still finds "/c".
    list.remove("/c/");
    ASSERT_EQ(list.projects.size(), 1u);
    EXPECT_EQ(list.projects[0].path, "/b");
}

TEST(RecentProjectsFile, StoredLimitZeroIsRepairedOnLoad) {
    UserFolders folders;
    auto file = folders.data_dir() / "recent_projects.json";
    write_file(file, R"({"projects": [], "limit": 0})");
    auto list = load_recent_projects();
    ASSERT_TRUE(list.has_value()) << list.error();
    EXPECT_EQ(list->limit, 20u);
    // The repaired limit is also written back to the file by the load, not just returned.
    EXPECT_NE(read_file(file).find("\"limit\": 20"), std::string::npos);
}

TEST(RecentProjectsFile, TwoInstancesAddingAtOnceKeepEveryProject) {
    UserFolders folders;
    // The children are separate processes, so a lock inside one process would not be enough. Each
    // adds ten folders of its own, and their changes must not overwrite each other between one's
    // read and its write.
    auto statuses = ve_test::run_in_children(2, [](int which) {
        for (int i = 0; i < 10; ++i) {
            const std::string folder = "/p/" + std::to_string(which) + "/" + std::to_string(i);
            auto added = update_recent_projects([&](RecentProjects& list) {
                list.add(folder, folder);
                return true;
            });
            // A failed expectation in a child would not fail the parent's test, so the outcome
            // travels back as the return value.
            if (!added.has_value()) return 1;
        }
        return 0;
    });
    EXPECT_EQ(statuses, (std::vector<int>{0, 0}));
    auto loaded = load_recent_projects();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // 2 times 10 entries just fit the default limit of 20, so a smaller count means an addition
    // was lost, not trimmed.
    EXPECT_EQ(loaded->projects.size(), 20u);
    EXPECT_EQ(testing::temporaries_in(folders.data_dir()), 0u);
}

TEST(RecentProjectsFile, MalformedFilesFailWithInvalidFormat) {
    UserFolders folders;
    auto file = folders.data_dir() / "recent_projects.json";
    // In turn: the required projects key is absent, the JSON is cut off, and an entry lacks its
    // required name and time.
    for (std::string_view text : {R"({"limit": 5})", "{", R"({"projects": [{"path": "/a"}]})"}) {
        write_file(file, text);
        auto list = load_recent_projects();
        ASSERT_FALSE(list.has_value()) << text;
        // rfind with position 0 tests for a prefix; the rest of the message depends on the case.
        EXPECT_EQ(list.error().text().rfind("Invalid project format: ", 0), 0u) << list.error();
    }
    // Unlike projects, limit may be missing and then becomes 20.
    write_file(file, R"({"projects": []})");
    auto no_limit = load_recent_projects();
    ASSERT_TRUE(no_limit.has_value());
    EXPECT_EQ(no_limit->limit, 20u);
}

TEST(RecentProjectsFile, RemovedFolderIsLoadedButNotExisting) {
    UserFolders folders;
    TempDir projects;
    fs::create_directories(projects.path() / "kept");
    fs::create_directories(projects.path() / "gone");
    RecentProjects list;
    list.add(projects.path() / "gone", "Gone");
    list.add(projects.path() / "kept", "Kept");
    ASSERT_TRUE(save_recent_projects(list).has_value());
    // Removed after the save, so the difference can only be found by looking at the disk during
    // the load. The entry itself stays in the list; existing() filters it out.
    fs::remove(projects.path() / "gone");

    auto loaded = load_recent_projects();
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    ASSERT_EQ(loaded->projects.size(), 2u);
    auto existing = loaded->existing();
    ASSERT_EQ(existing.size(), 1u);
    EXPECT_EQ(existing[0]->name, "Kept");
}

TEST(RecentProjectsFile, SavedListRoundTripsWithoutTemporaryFile) {
    UserFolders folders;
    RecentProjects list;
    list.limit = 7;
    list.add("/p/one", "One");
    // A frame rate that is not finite does not block saving: it is stored as null and comes back
    // as absent.
    list.projects[0].frame_rate = std::numeric_limits<double>::quiet_NaN();
    list.projects[0].resolution = std::pair<std::uint32_t, std::uint32_t>{640, 480};
    ASSERT_TRUE(save_recent_projects(list).has_value());
    EXPECT_EQ(testing::temporaries_in(folders.data_dir()), 0u);
    auto text = read_file(folders.data_dir() / "recent_projects.json");
    EXPECT_NE(text.find("\"frame_rate\": null"), std::string::npos);
    EXPECT_NE(text.back(), '\n');
    auto loaded = load_recent_projects();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->limit, 7u);
    ASSERT_EQ(loaded->projects.size(), 1u);
    EXPECT_FALSE(loaded->projects[0].frame_rate.has_value());
    EXPECT_EQ(loaded->projects[0].resolution, (std::pair<std::uint32_t, std::uint32_t>{640, 480}));
}

TEST(RecentProjectsFile, PathThatIsNotUtf8FailsToSave) {
    UserFolders folders;
    RecentProjects list;
    // 0xFF cannot occur in UTF-8. The save is refused here, since replacing the byte would store a
    // path that names a different folder.
    list.add("/p/\xFF", "x");
    auto r = save_recent_projects(list);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "Serialization error: path contains invalid UTF-8 characters");
}

TEST(RecentProjectsFile, LocationFollowsHomeAndDataVariables) {
    TempDir root;
    RecentProjects list;
    list.add("/p", "P");
    {
        ScopedEnv home("HOME", (root.path() / "h").string());
        // With the data variable unset, the location falls back to .local/share under the home
        // folder.
        ScopedEnv data("XDG_DATA_HOME", std::nullopt);
        ASSERT_TRUE(save_recent_projects(list).has_value());
        EXPECT_TRUE(fs::exists(root.path() / "h/.local/share/kestrova/recent_projects.json"));
    }
    {
        ScopedEnv home("HOME", (root.path() / "h2").string());
        ScopedEnv data("XDG_DATA_HOME", (root.path() / "d").string());
        ASSERT_TRUE(save_recent_projects(list).has_value());
        EXPECT_TRUE(fs::exists(root.path() / "d/kestrova/recent_projects.json"));
        // When XDG_DATA_HOME is set it decides alone, so the home folder is not even created.
        EXPECT_FALSE(fs::exists(root.path() / "h2"));
    }
}

TEST(RecentProjectsFile, UnreadableFileIsAnIoError) {
    UserFolders folders;
    // A folder in the file's place makes the read fail for any user, whereas removing permissions
    // would not stop root.
    fs::create_directories(folders.data_dir() / "recent_projects.json");
    auto r = load_recent_projects();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "Failed to read project: Is a directory (os error 21)");
}

}  // namespace
}  // namespace ve_project
