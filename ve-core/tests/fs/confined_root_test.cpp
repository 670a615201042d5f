#include "ve_core/fs/confined_root.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "ve_test/temp_dir.hpp"

namespace ve_core::fs {
namespace {

namespace stdfs = std::filesystem;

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
    stdfs::create_symlink("dir", tmp.path() / "repo/alias");
    stdfs::create_symlink("a.tsx", tmp.path() / "repo/link.tsx");
    ASSERT_EQ(::mkfifo((tmp.path() / "repo/pipe.tsx").c_str(), 0600), 0);

    auto root = ConfinedRoot::open(tmp.path() / "repo");
    ASSERT_TRUE(root);
    auto listed = root->list(root->path());
    ASSERT_TRUE(listed);
    EXPECT_EQ(names(*listed), (std::vector<std::string>{"B.tsx", "a.tsx", "alias", "b.tsx", "dir", "link.tsx"}));
    const auto& alias = (*listed)[2];
    EXPECT_EQ(alias.kind, EntryKind::Directory);
    EXPECT_TRUE(alias.through_link);
    EXPECT_EQ(alias.identity, (*listed)[4].identity);
    EXPECT_EQ((*listed)[5].path, root->path() / "a.tsx");
}

TEST(ConfinedRoot, ResolvesOnlyInsideTheRoot) {
    ve_test::TempDir tmp;
    tmp.write("repo/src/a.tsx", "a");
    tmp.write("other.tsx", "o");
    auto root = ConfinedRoot::open(tmp.path() / "repo");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->resolve("src/a.tsx"), root->path() / "src/a.tsx");
    EXPECT_EQ(root->resolve("src/../src/a.tsx"), root->path() / "src/a.tsx");
    EXPECT_FALSE(root->resolve("../other.tsx"));
    EXPECT_FALSE(root->resolve(tmp.path() / "other.tsx"));
    EXPECT_FALSE(root->resolve("src/missing.tsx"));
    EXPECT_TRUE(root->contains(root->path()));
    EXPECT_FALSE(root->contains(root->path().string() + "-sibling"));
}

TEST(ConfinedRoot, ReadsBoundedUtf8Text) {
    ve_test::TempDir tmp;
    tmp.write("ok.txt", "héllo");
    tmp.write("bad.txt", std::string("a\xff", 2));
    tmp.write("big.txt", std::string(11, 'x'));
    tmp.write("edge.txt", std::string(10, 'x'));
    ASSERT_EQ(::mkfifo((tmp.path() / "pipe").c_str(), 0600), 0);
    stdfs::create_symlink("ok.txt", tmp.path() / "link.txt");
    auto root = ConfinedRoot::open(tmp.path());
    ASSERT_TRUE(root);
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
    root->set_list_hook([](const stdfs::path& dir) { return dir.filename() != "a"; });
    EXPECT_TRUE(root->list(root->path()));
    EXPECT_FALSE(root->list(root->path() / "a"));
}

}  // namespace
}  // namespace ve_core::fs
