/*
 * Builds small folder trees on disk and checks which files the repository walk reports, in what
 * order, and where it stops. The functions that list UI files, read selected files, collect
 * components and scan for a brief are run on some of the same trees, to show that they keep to the
 * same bounds. Where a real file system can't easily show the behaviour, a list hook on the opened
 * root counts folder listings or refuses them.
 */
#include "ve_brain/demo/repo_walk.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ve_brain/demo/brief_scan.hpp"
#include "ve_brain/demo/component_sources.hpp"
#include "ve_brain/demo/ui_files.hpp"
#include "ve_test/temp_dir.hpp"

namespace ve_brain::demo {
namespace {

namespace stdfs = std::filesystem;

// Keeps the walk's order, since the tests compare order as well as content.
std::vector<std::string> rels(const std::vector<RepoEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.rel);
    return out;
}

// Files of a folder come before its subfolders, and a folder is finished before its sibling
// starts: src/deep/z.tsx precedes app/x.tsx. The order matters because the limits cut off whatever
// comes last.
TEST(RepoWalk, RootFilesFirstThenFoldersInDescendingOrder) {
    ve_test::TempDir tmp;
    tmp.write("b.tsx", "b");
    tmp.write("a.tsx", "a");
    tmp.write("app/x.tsx", "x");
    tmp.write("src/y.tsx", "y");
    tmp.write("src/deep/z.tsx", "z");
    EXPECT_EQ(rels(walk_repository(tmp.path())),
              (std::vector<std::string>{"a.tsx", "b.tsx", "src/y.tsx", "src/deep/z.tsx", "app/x.tsx"}));
}

TEST(RepoWalk, SkipsDependencyAndDotFoldersButNotSuchFiles) {
    ve_test::TempDir tmp;
    tmp.write("node_modules/p/index.tsx", "x");
    tmp.write("src/node_modules/q.tsx", "x");
    tmp.write("src/.storybook/s.tsx", "x");
    tmp.write(".storybook/t.tsx", "x");
    tmp.write("dist/out.tsx", "x");
    tmp.write(".env", "SECRET=1");
    // A plain file with the name of a skipped folder is kept, as is the dot file above.
    tmp.write("vendor", "file");
    // One file whose name contains a backslash; it is reported with a forward slash.
    tmp.write("x\\y.tsx", "x");
    EXPECT_EQ(rels(walk_repository(tmp.path())), (std::vector<std::string>{".env", "vendor", "x/y.tsx"}));
}

TEST(RepoWalk, StopsAtTheFileLimitAndTheFolderLimit) {
    ve_test::TempDir tmp;
    // Starting at 100,000 gives all names six digits, so name order equals number order and the
    // one file over the limit is 105000.tsx.
    for (int i = 0; i < 5'001; ++i) tmp.write("f/" + std::to_string(100'000 + i) + ".tsx", "x");
    const auto entries = walk_repository(tmp.path());
    ASSERT_EQ(entries.size(), 5'000u);
    EXPECT_EQ(entries.back().rel, "f/104999.tsx");
    EXPECT_EQ(list_ui_files(tmp.path()).size(), max_listed_files);
    for (const auto& f : list_ui_files(tmp.path())) EXPECT_NE(f.rel, "f/105000.tsx");

    ve_test::TempDir empty;
    // With the root this makes nine folders and no files, so the listing count is what shows that
    // the walk stopped at three.
    empty.mkdir("a/b/c/d/e/f");
    empty.mkdir("g/h");
    auto root = ve_core::fs::ConfinedRoot::open(empty.path());
    ASSERT_TRUE(root);
    std::size_t listings = 0;
    root->set_list_hook([&](const stdfs::path&) {
        ++listings;
        return true;
    });
    EXPECT_TRUE(walk_repository(*root, WalkLimits{.max_files = 5'000, .max_directories = 3}).empty());
    EXPECT_EQ(listings, 3u);
}

TEST(RepoWalk, StaysInsideTheRepositoryAndVisitsEachFolderOnce) {
    ve_test::TempDir outside;
    outside.write("outside/page.tsx", "export default 1");
    outside.write("readme-target.md", "# Leak\n\nLeaked tagline.\n");
    ve_test::TempDir tmp;
    const auto repo = tmp.mkdir("repo");
    tmp.write("repo/src/components/Hero.tsx", "export const Hero = 1");
    // The links cover different cases: ext, leak.tsx and README.md point outside the repository,
    // loop leads back to its root, alias names a sibling folder, and gone.tsx has no target.
    stdfs::create_symlink(outside.path() / "outside", repo / "src/ext");
    stdfs::create_symlink("/etc/hostname", repo / "src/leak.tsx");
    stdfs::create_symlink(outside.path() / "readme-target.md", repo / "README.md");
    stdfs::create_symlink("..", repo / "src/loop");
    stdfs::create_symlink("components", repo / "src/alias");
    stdfs::create_symlink("missing.tsx", repo / "src/gone.tsx");
    // Opening a pipe for reading normally blocks until a writer appears, so the walk and the
    // reader must pass over it.
    ASSERT_EQ(::mkfifo((repo / "src/pipe.tsx").c_str(), 0600), 0);

    // components and alias are the same folder, so Hero.tsx appears once, under the name that
    // sorts first.
    EXPECT_EQ(rels(walk_repository(repo)), (std::vector<std::string>{"src/alias/Hero.tsx"}));
    const auto listed = list_ui_files(repo);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].rel, "src/alias/Hero.tsx");
    // These paths are requested directly, without coming from a walk, so the reader has to refuse
    // them by itself.
    EXPECT_TRUE(read_selected_files(repo, {"src/leak.tsx", "src/ext/page.tsx", "src/pipe.tsx"}, 1 << 20).empty());
    const auto brief = scan_repository(repo.string());
    // The linked README contributes nothing: the name is that of the folder and the tagline stays
    // absent.
    EXPECT_EQ(brief.name, "repo");
    EXPECT_FALSE(brief.tagline);
}

TEST(RepoWalk, MissingRootsAndUnlistableFoldersGiveNothing) {
    ve_test::TempDir tmp;
    tmp.write("file.tsx", "x");
    EXPECT_TRUE(walk_repository(tmp.path() / "missing").empty());
    EXPECT_TRUE(walk_repository(tmp.path() / "file.tsx").empty());
    EXPECT_TRUE(list_ui_files(tmp.path() / "missing").empty());
    EXPECT_TRUE(collect_components(tmp.path() / "missing", grounding_budget_bytes).empty());

    tmp.write("locked/hidden.tsx", "x");
    tmp.write("open/shown.tsx", "x");
    auto root = ve_core::fs::ConfinedRoot::open(tmp.path());
    ASSERT_TRUE(root);
    // Refusing the listing through the hook works even for a test run as root, whom permission
    // bits would not stop. The sibling folder must still be walked.
    root->set_list_hook([](const stdfs::path& dir) { return dir.filename() != "locked"; });
    EXPECT_EQ(rels(walk_repository(*root)), (std::vector<std::string>{"file.tsx", "open/shown.tsx"}));
}

}  // namespace
}  // namespace ve_brain::demo
