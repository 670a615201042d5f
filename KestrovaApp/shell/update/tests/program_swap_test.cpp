/*
 * Checks that replacing the program folder either puts the new release in place or leaves the old
 * one as it was, and that clean-up spares what the updater did not make. The fixture builds an
 * installed tree and unpacks release 0.3.0 beside it; the swap tests then compare tree hashes to
 * see which tree ended up where. Refused system calls are imitated by replacing members of
 * SwapOperations. The Leftovers tests lay out their own folders and call removeLeftovers()
 * directly.
 */
#include "shell/update/program_swap.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "release_fixture.hpp"
#include "shell/update/leftovers.hpp"
#include "shell/update/release_marker.hpp"
#include "shell/update/release_unpack.hpp"
#include "ve_test/temp_dir.hpp"

namespace kestrova::shell::update {
namespace {

using test::platform;

class ProgramSwap : public ::testing::Test {
protected:
    void SetUp() override {
        root = test::makeInstallTree(tmp.path(), platform);
        const auto archive = tmp.path() / "a.tar.zst";
        // The temporary stream is closed at the end of this statement, so the archive is complete
        // on disk before unpackRelease() reads it.
        std::ofstream(archive, std::ios::binary) << test::buildArchive(test::releaseEntries("0.3.0", platform));
        staged = unpackRelease(archive, root.parent_path(), "0.3.0", platform).value();
        // Both hashes are taken before a swap, so they identify the trees later whatever their
        // paths are.
        oldHash = test::treeHash(root);
        newHash = test::treeHash(staged);
    }

    std::vector<std::string> siblings() const { return test::namesIn(root.parent_path()); }

    ve_test::TempDir tmp;
    std::filesystem::path root;
    std::filesystem::path staged;
    std::string oldHash;
    std::string newHash;
};

TEST_F(ProgramSwap, ExchangeInstallsAndKeepsTheOldVersionAside) {
    auto old = swapProgramFolder(root, staged, platform);
    ASSERT_TRUE(old.has_value()) << old.error().text();
    EXPECT_EQ(readMarker(root)->version, "0.3.0");
    EXPECT_EQ(test::treeHash(root), newHash);
    EXPECT_TRUE(old->filename().string().starts_with(".kestrova-old-"));
    EXPECT_EQ(test::treeHash(*old), oldHash);
    // The new program folder and the old one set aside; the staged name must be gone.
    EXPECT_EQ(siblings().size(), 2u);
}

TEST_F(ProgramSwap, TwoRenamesWhenTheFilesystemRefusesTheExchange) {
    SwapOperations ops = SwapOperations::system();
    // An operation reports failure by returning the errno value itself. With the exchange refused,
    // the swap has to move the installed folder aside and then move the staged one in.
    ops.exchange = [](const auto&, const auto&) { return EINVAL; };
    auto old = swapProgramFolder(root, staged, platform, ops);
    ASSERT_TRUE(old.has_value()) << old.error().text();
    EXPECT_EQ(test::treeHash(root), newHash);
    EXPECT_EQ(test::treeHash(*old), oldHash);
}

TEST_F(ProgramSwap, AFailedSecondRenameRestoresTheInstalledFolder) {
    SwapOperations ops = SwapOperations::system();
    ops.exchange = [](const auto&, const auto&) { return ENOSYS; };
    int calls = 0;
    auto real = ops.rename;
    // Call 1 moves the installed folder aside, call 2 should bring the new one in and is refused,
    // and later calls work again so that the old folder can be moved back.
    ops.rename = [&](const auto& a, const auto& b) { return ++calls == 2 ? EACCES : real(a, b); };
    auto old = swapProgramFolder(root, staged, platform, ops);
    ASSERT_FALSE(old.has_value());
    EXPECT_EQ(old.error().text(), "could not replace the program folder: Permission denied (os error 13)");
    EXPECT_EQ(test::treeHash(root), oldHash);
    // The staged tree is left whole as well; removing it is up to the caller, as
    // UpdateInstaller::run() does.
    EXPECT_EQ(test::treeHash(staged), newHash);
}

TEST_F(ProgramSwap, AnUnmarkedRootIsNeverReplaced) {
    std::filesystem::remove(root / "share" / "kestrova" / "release.json");
    // Hashed after the marker is removed, so that the removal itself does not count as a change.
    const auto before = test::treeHash(root);
    auto old = swapProgramFolder(root, staged, platform);
    ASSERT_FALSE(old.has_value());
    EXPECT_EQ(test::treeHash(root), before);
}

TEST(Leftovers, OnlyMarkedRealFoldersAndDownloadsAreRemoved) {
    ve_test::TempDir tmp;
    const auto root = test::makeInstallTree(tmp.path(), platform);
    const auto parent = root.parent_path();
    const auto marked = [&](const std::string& name) {
        const auto dir = parent / name;
        std::filesystem::create_directories(dir / "share" / "kestrova");
        std::ofstream(dir / "share" / "kestrova" / "release.json") << writeMarker("0.1.0", platform);
        std::ofstream(dir / "payload") << "old";
        return dir;
    };
    // These two are real folders with a known prefix and a marker, so they are the ones that must
    // go.
    marked(".kestrova-old-A");
    marked(".kestrova-staged-S");
    // Has a marker but no known prefix, and is also the target of the .kestrova-old-B link. It
    // must survive both ways, with its payload.
    const auto target = marked("elsewhere");
    std::filesystem::create_directory_symlink(target, parent / ".kestrova-old-B");
    // The prefix alone is not enough: without a marker the folder may belong to someone else.
    std::filesystem::create_directories(parent / ".kestrova-old-C");
    std::ofstream(parent / ".kestrova-old-C" / "mine") << "not ours";
    const auto updates = tmp.path() / "updates";
    std::filesystem::create_directories(updates);
    std::ofstream(updates / "kestrova-update-1.tar.zst") << "partial";
    std::ofstream(updates / "keep-me") << "other";

    removeLeftovers(root, updates);

    // Of the entries in the parent only A and S are gone. The link B stays too, because it is not
    // a real folder.
    EXPECT_EQ(test::namesIn(parent), (std::vector<std::string>{".kestrova-old-B", ".kestrova-old-C", "elsewhere", "kestrova"}));
    EXPECT_TRUE(std::filesystem::exists(target / "payload"));
    EXPECT_TRUE(std::filesystem::exists(parent / ".kestrova-old-C" / "mine"));
    EXPECT_EQ(test::namesIn(updates), std::vector<std::string>{"keep-me"});
}

TEST(Leftovers, RemovalNeverFollowsALinkInside) {
    ve_test::TempDir tmp;
    const auto root = test::makeInstallTree(tmp.path(), platform);
    const auto outside = tmp.path() / "outside";
    std::filesystem::create_directories(outside);
    std::ofstream(outside / "precious") << "keep";
    const auto old = root.parent_path() / ".kestrova-old-L";
    std::filesystem::create_directories(old / "share" / "kestrova");
    std::ofstream(old / "share" / "kestrova" / "release.json") << writeMarker("0.1.0", platform);
    // The old folder is marked and will be removed, so a removal that went through this link would
    // delete the file outside it.
    std::filesystem::create_directory_symlink(outside, old / "link");
    // This updates folder does not exist, which must not keep the old program folder from being
    // removed.
    removeLeftovers(root, tmp.path() / "none");
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_TRUE(std::filesystem::exists(outside / "precious"));
}

}  // namespace
}  // namespace kestrova::shell::update
