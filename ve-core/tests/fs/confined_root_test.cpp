/*
 * Checks that a root folder gives access to what lies inside it and to nothing else, for listing,
 * resolving, reading, creating and removing. The tests build links that stay inside, leave the
 * root or dangle, along with pipes, and then look at the results and at the folder outside. Paths
 * for writing are opened first as a held folder, and files and locks are then made relative to
 * that handle. The tests of links and removal compare tree_of() snapshots of the outside folder,
 * which must be the same before and after.
 */
#include "ve_core/fs/confined_root.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ve_core/durable_file.hpp"
#include "ve_core/file_lock.hpp"
#include "ve_test/child_processes.hpp"

#include "ve_test/temp_dir.hpp"

namespace ve_core::fs {
namespace {

namespace stdfs = std::filesystem;

// Keeps the order of the listing, so comparing the result also checks the sorting.
std::vector<std::string> names(const std::vector<ListedEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

TEST(ConfinedRoot, OpensOnlyExistingFolders) {
    ve_test::TempDir tmp;
    tmp.write("file.txt", "x");
    EXPECT_TRUE(ConfinedRoot::open(tmp.path()).has_value());
    EXPECT_FALSE(ConfinedRoot::open(tmp.path() / "file.txt").has_value());
    EXPECT_FALSE(ConfinedRoot::open(tmp.path() / "missing").has_value());
    EXPECT_FALSE(ConfinedRoot::open("").has_value());
}

TEST(ConfinedRoot, ListingSortsByBytesAndFollowsOnlyLinksThatStayInside) {
    // A separate temporary folder, so links to it leave the root.
    ve_test::TempDir outside;
    outside.write("secret.tsx", "s");
    ve_test::TempDir tmp;
    tmp.write("repo/b.tsx", "b");
    tmp.write("repo/B.tsx", "B");
    tmp.write("repo/a.tsx", "a");
    tmp.write("repo/dir/inner.tsx", "i");
    stdfs::create_symlink(outside.path() / "secret.tsx", tmp.path() / "repo/leak.tsx");
    stdfs::create_symlink(outside.path(), tmp.path() / "repo/ext");
    stdfs::create_symlink(tmp.path() / "repo/missing", tmp.path() / "repo/gone.tsx");
    // A relative link target is read from the folder that holds the link, so this leads to
    // repo/dir.
    stdfs::create_symlink("dir", tmp.path() / "repo/alias");
    stdfs::create_symlink("a.tsx", tmp.path() / "repo/link.tsx");
    ASSERT_EQ(::mkfifo((tmp.path() / "repo/pipe.tsx").c_str(), 0600), 0);

    auto root = ConfinedRoot::open(tmp.path() / "repo");
    ASSERT_TRUE(root);
    auto listed = root->list(root->path());
    ASSERT_TRUE(listed);
    // Bytes put 'B' (0x42) before 'a' (0x61). Left out are the two links to the outside, the
    // dangling link and the pipe.
    EXPECT_EQ(names(*listed), (std::vector<std::string>{"B.tsx", "a.tsx", "alias", "b.tsx", "dir", "link.tsx"}));
    const auto& alias = (*listed)[2];
    EXPECT_EQ(alias.kind, EntryKind::Directory);
    EXPECT_TRUE(alias.through_link);
    // The link and the folder it leads to share one identity, so a caller walking the tree can
    // tell that it has reached the same folder twice.
    EXPECT_EQ(alias.identity, (*listed)[4].identity);
    // For a link, the path is the file it resolves to, while the name remains that of the link.
    EXPECT_EQ((*listed)[5].path, root->path() / "a.tsx");
}

TEST(ConfinedRoot, ResolvesOnlyInsideTheRoot) {
    ve_test::TempDir tmp;
    tmp.write("repo/src/a.tsx", "a");
    tmp.write("other.tsx", "o");
    auto root = ConfinedRoot::open(tmp.path() / "repo");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->resolve("src/a.tsx"), root->path() / "src/a.tsx");
    // A ".." is accepted here as long as the final path is still inside.
    EXPECT_EQ(root->resolve("src/../src/a.tsx"), root->path() / "src/a.tsx");
    EXPECT_FALSE(root->resolve("../other.tsx"));
    EXPECT_FALSE(root->resolve(tmp.path() / "other.tsx"));
    EXPECT_FALSE(root->resolve("src/missing.tsx"));
    EXPECT_TRUE(root->contains(root->path()));
    // The sibling's path begins with the same characters as the root's, so a plain string prefix
    // test would wrongly accept it.
    EXPECT_FALSE(root->contains(root->path().string() + "-sibling"));
}

TEST(ConfinedRoot, ReadsBoundedUtf8Text) {
    ve_test::TempDir tmp;
    tmp.write("ok.txt", "héllo");
    // The byte 0xff does not occur in valid UTF-8.
    tmp.write("bad.txt", std::string("a\xff", 2));
    tmp.write("big.txt", std::string(11, 'x'));
    tmp.write("edge.txt", std::string(10, 'x'));
    // Opening a pipe for reading normally waits for a writer, and there is none here, so the read
    // has to be refused without hanging.
    ASSERT_EQ(::mkfifo((tmp.path() / "pipe").c_str(), 0600), 0);
    stdfs::create_symlink("ok.txt", tmp.path() / "link.txt");
    auto root = ConfinedRoot::open(tmp.path());
    ASSERT_TRUE(root);
    // The limit counts bytes: "héllo" is five characters but six bytes. Exactly 10 bytes still
    // pass and 11 are too many.
    EXPECT_EQ(root->read_text(root->path() / "ok.txt", 10).value(), "héllo");
    EXPECT_EQ(root->read_text(root->path() / "edge.txt", 10).value(), std::string(10, 'x'));
    EXPECT_EQ(root->read_text(root->path() / "big.txt", 10).error(), ReadRefusal::TooLarge);
    EXPECT_EQ(root->read_text(root->path() / "bad.txt", 10).error(), ReadRefusal::NotUtf8);
    EXPECT_EQ(root->read_text(root->path() / "pipe", 10).error(), ReadRefusal::Unreadable);
    // Files are opened by their checked path, never through a link.
    EXPECT_EQ(root->read_text(root->path() / "link.txt", 10).error(), ReadRefusal::Unreadable);
    EXPECT_EQ(root->file_size(root->path() / "big.txt"), 11u);
    EXPECT_FALSE(root->file_size(root->path() / "pipe"));
}

TEST(ConfinedRoot, ListHookRefusesAFolder) {
    ve_test::TempDir tmp;
    tmp.write("a/x.txt", "x");
    auto root = ConfinedRoot::open(tmp.path());
    ASSERT_TRUE(root);
    // The hook is asked with the folder to be listed, and false refuses it. The root has another
    // name, so it can still be listed.
    root->set_list_hook([](const stdfs::path& dir) { return dir.filename() != "a"; });
    EXPECT_TRUE(root->list(root->path()));
    EXPECT_FALSE(root->list(root->path() / "a"));
}


std::string contents(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Everything below a folder, links listed as links: what must not change.
std::vector<std::string> tree_of(const stdfs::path& dir) {
    std::vector<std::string> out;
    // By default this iterator does not enter linked folders, so the walk stays below `dir` and
    // cannot loop.
    for (auto it = stdfs::recursive_directory_iterator(dir); it != stdfs::recursive_directory_iterator(); ++it) {
        std::string line = stdfs::relative(it->path(), dir).string();
        // Links are tested first because is_regular_file() follows them and would record the
        // contents of the target instead of the link.
        if (it->is_symlink()) line += " -> " + stdfs::read_symlink(it->path()).string();
        else if (it->is_regular_file()) line += " = " + contents(it->path());
        out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ConfinedRootWrites, LinksOnTheWayLeadOnlyToFoldersInside) {
    ve_test::TempDir outside;
    outside.write("keep.txt", "k");
    ve_test::TempDir tmp;
    tmp.mkdir("store/objects");
    stdfs::create_directory_symlink(outside.path(), tmp.path() / "store/linked");
    stdfs::create_directory_symlink(tmp.path() / "store/objects", tmp.path() / "store/inner");
    tmp.write("store/file", "f");
    auto root = ConfinedRoot::open(tmp.path());
    ASSERT_TRUE(root);
    // Taken before any attempt, so a folder created through a link would show up as a difference.
    const auto before = tree_of(outside.path());

    struct Case {
        stdfs::path relative;
        std::errc error;
    };
    stdfs::create_directory_symlink(outside.path() / "missing", tmp.path() / "store/dangling");
    // Read from "store", "../.." is the parent of the root, so this link climbs out without naming
    // an absolute path.
    stdfs::create_directory_symlink("../..", tmp.path() / "store/up");
    // Links that lead out or dangle give the symbolic link error, a file used as a folder gives
    // its own, and a path that is absolute or contains ".." is rejected as an argument, even when
    // it would end up inside.
    const std::vector<Case> cases = {
        {"store/linked", std::errc::too_many_symbolic_link_levels},
        {"store/linked/deeper", std::errc::too_many_symbolic_link_levels},
        {"store/dangling", std::errc::too_many_symbolic_link_levels},
        {"store/up/x", std::errc::too_many_symbolic_link_levels},
        {"store/file/xy", std::errc::not_a_directory},
        {"store/../store", std::errc::invalid_argument},
        {"/etc", std::errc::invalid_argument},
    };
    for (const auto& c : cases) {
        // Permission to create must not change the answer: the same error is expected whether
        // missing folders may be made or not.
        for (bool create : {false, true}) {
            auto opened = root->open_folder(c.relative, create);
            ASSERT_FALSE(opened.has_value()) << c.relative;
            EXPECT_EQ(opened.error(), c.error) << c.relative;
        }
    }
    EXPECT_EQ(tree_of(outside.path()), before);

    auto made = root->open_folder("store/objects/ab", true);
    ASSERT_TRUE(made.has_value()) << made.error().message();
    // The file is named relative to the opened folder, so the path is not walked a second time.
    ASSERT_TRUE(write_file_durably_at(*made, "cd", "object").has_value());
    EXPECT_EQ(contents(tmp.path() / "store/objects/ab/cd"), "object");
    // A link that stays inside leads where it points.
    auto through = root->open_folder("store/inner/ef", true);
    ASSERT_TRUE(through.has_value()) << through.error().message();
    ASSERT_TRUE(write_file_durably_at(*through, "gh", "inner").has_value());
    // The link "inner" points to "objects", so the new folder is created there.
    EXPECT_EQ(contents(tmp.path() / "store/objects/ef/gh"), "inner");
    EXPECT_FALSE(root->open_folder("store/missing", false).has_value());
    // With create set to false, a failed lookup must leave nothing behind.
    EXPECT_FALSE(stdfs::exists(tmp.path() / "store/missing"));
}

TEST(ConfinedRootWrites, RemovingAnEntryNeverFollowsItsLinks) {
    ve_test::TempDir outside;
    outside.write("keep.txt", "k");
    outside.write("sub/deep.txt", "d");
    ve_test::TempDir tmp;
    tmp.write("project/a/b/c.txt", "c");
    stdfs::create_directory_symlink(outside.path(), tmp.path() / "project/a/to-outside");
    stdfs::create_symlink(outside.path() / "keep.txt", tmp.path() / "project/file-link");
    stdfs::create_directory_symlink(outside.path(), tmp.path() / "link");
    ASSERT_EQ(::mkfifo((tmp.path() / "project/pipe").c_str(), 0600), 0);
    auto root = ConfinedRoot::open(tmp.path());
    ASSERT_TRUE(root);
    // The outside files are reachable through three links, and following any of them during
    // removal would change this snapshot.
    const auto before = tree_of(outside.path());

    // A false result means no error, so the checks below look at the disk to see that the entry is
    // gone.
    EXPECT_FALSE(root->remove_entry("project"));
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(tmp.path() / "project")));
    EXPECT_FALSE(root->remove_entry("link"));
    // symlink_status() looks at the link itself. Plain exists() follows it and would also answer
    // false for a link that is still there but dangles.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(tmp.path() / "link")));
    EXPECT_EQ(tree_of(outside.path()), before);
    // Gone already: nothing to do.
    EXPECT_FALSE(root->remove_entry("project"));
    // ".." names the parent of the root and must be rejected before anything is removed.
    EXPECT_EQ(root->remove_entry(".."), std::errc::invalid_argument);
}

TEST(ConfinedRootWrites, AnExclusiveWriteHasOneWinnerAcrossProcesses) {
    ve_test::TempDir tmp;
    tmp.mkdir("refs");
    auto root = ConfinedRoot::open(tmp.path());
    ASSERT_TRUE(root);
    constexpr int names = 60;
    // Each child reports, per name, whether its creation succeeded.
    const auto report = [&](int which) { return tmp.path() / ("report-" + std::to_string(which)); };
    auto statuses = ve_test::run_in_children(2, [&](int which) {
        // The root was opened before the children started, and each child opens its own handle on
        // the folder.
        auto folder = root->open_folder("refs", false);
        if (!folder.has_value()) return 1;
        std::string won;
        for (int i = 0; i < names; ++i) {
            // The contents are the child's number, so the file on disk later tells who created it.
            auto made = write_file_durably_at(*folder, "b" + std::to_string(i), std::to_string(which), 0644,
                                              ExistingTarget::Refuse);
            // Losing the race is the one failure allowed; any other error ends the child with
            // status 2.
            if (!made.has_value() && made.error().code != std::errc::file_exists) return 2;
            won += made.has_value() ? '1' : '0';
        }
        // Results go through a file because the parent cannot see a child's memory. Position i
        // holds '1' if this child created name i.
        std::ofstream(report(which)) << won;
        return 0;
    });
    ASSERT_EQ(statuses, (std::vector<int>{0, 0}));
    const std::string a = contents(report(0));
    const std::string b = contents(report(1));
    // The lengths are asserted first because the loop below indexes both strings.
    ASSERT_EQ(a.size(), static_cast<std::size_t>(names));
    ASSERT_EQ(b.size(), static_cast<std::size_t>(names));
    for (int i = 0; i < names; ++i) {
        // Exactly one winner means one '1' and one '0'. Equal characters mean that both created
        // the file or that neither did.
        EXPECT_NE(a[i], b[i]) << "name " << i << " created " << (a[i] == '1' ? "twice" : "never");
        // What is on disk is the winner's.
        EXPECT_EQ(contents(tmp.path() / "refs" / ("b" + std::to_string(i))), a[i] == '1' ? "0" : "1");
    }
    // The loser also had bytes to write, so its temporary must be gone as well.
    for (const auto& e : stdfs::directory_iterator(tmp.path() / "refs")) {
        EXPECT_FALSE(is_durable_temporary_name(e.path().filename().native())) << e.path();
    }
}

TEST(ConfinedRootWrites, LocksAreTakenInTheHeldFolder) {
    ve_test::TempDir outside;
    ve_test::TempDir tmp;
    tmp.mkdir("refs");
    auto root = ConfinedRoot::open(tmp.path());
    ASSERT_TRUE(root);
    auto folder = root->open_folder("refs", false);
    ASSERT_TRUE(folder.has_value());
    // The folder is swapped for a link after it was opened: the lock stays in it.
    stdfs::rename(tmp.path() / "refs", tmp.path() / "moved");
    stdfs::create_directory_symlink(outside.path(), tmp.path() / "refs");
    // Going through the path again would now follow the link and put the lock file outside; the
    // held folder still refers to the one that was renamed.
    auto lock = FileLock::acquire_at(*folder, "main");
    ASSERT_TRUE(lock.has_value()) << lock.error().message();
    EXPECT_TRUE(stdfs::exists(tmp.path() / "moved/.main.lock"));
    EXPECT_TRUE(stdfs::is_empty(outside.path()));
}

}  // namespace
}  // namespace ve_core::fs
