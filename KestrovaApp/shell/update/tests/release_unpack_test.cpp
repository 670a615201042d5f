/*
 * Runs unpackRelease on real zstd-compressed tar archives and checks what reaches the disk. The
 * tests take the entry list of a good release, add to it or spoil it, write it as an archive and
 * unpack it below an empty install folder. On success they look at the modes, links and contents
 * of the staged folder. On refusal they compare the error text, in most tests in full, and check
 * that the install folder is still empty. The limits on entries and bytes and input that is no
 * archive are covered too.
 */
#include "shell/update/release_unpack.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "release_fixture.hpp"
#include "ve_test/temp_dir.hpp"

namespace kestrova::shell::update {
namespace {

using test::ArchiveEntry;
using test::EntryType;

using test::platform;

// The archive lies beside the install folder, not in it, so an empty parent() after a refusal
// really means that nothing was left behind. GoogleTest makes a new fixture object for each test,
// so tests do not see each other's files.
class ReleaseUnpack : public ::testing::Test {
protected:
    // The stream is a temporary that closes at the end of its statement, so the archive is
    // complete on disk before the path is returned. A second call in the same test truncates and
    // replaces the first archive.
    std::filesystem::path writeArchive(const std::vector<ArchiveEntry>& entries) {
        const auto path = tmp.path() / "download.tar.zst";
        std::ofstream(path, std::ios::binary) << test::buildArchive(entries);
        return path;
    }
    // The parent that receives the staged folder, beside which nothing may appear.
    std::filesystem::path parent() const { return tmp.path() / "install"; }

    // The folder must exist before the checks with namesIn, which returns an empty list for a
    // missing folder as well as for an empty one.
    void SetUp() override { std::filesystem::create_directories(parent()); }

    ve_test::TempDir tmp;
};

// Uses lstat, so a symbolic link reports its own mode and not that of its target. The mask 07777
// keeps the setuid, setgid and sticky bits, so a file left at 04755 would not pass for 0755. If
// lstat fails the zeroed struct gives 0, which matches none of the expected modes.
mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

TEST_F(ReleaseUnpack, UnpacksTheTopFolderIntoAPrivateStagedFolder) {
    auto staged = unpackRelease(writeArchive(test::releaseEntries("0.3.0", platform)), parent(), "0.3.0", platform);
    ASSERT_TRUE(staged.has_value()) << staged.error().text();
    EXPECT_EQ(staged->parent_path(), parent());
    // The staged folder takes the place of the archive's top folder: kestrova/bin/kestrova ends up
    // as bin/kestrova directly below it.
    EXPECT_TRUE(staged->filename().string().starts_with(".kestrova-staged-"));
    EXPECT_EQ(modeOf(*staged), 0755u);
    EXPECT_EQ(modeOf(*staged / "bin" / "kestrova"), 0755u);
    EXPECT_EQ(modeOf(*staged / "lib" / "libkestrova.so"), 0644u);
    // The link text must arrive as written in the archive, relative and unresolved, because the
    // staged folder has another name than the top folder in the archive.
    EXPECT_EQ(std::filesystem::read_symlink(*staged / "lib" / "libkestrova.so.1"), "libkestrova.so");
    EXPECT_EQ(test::readFile(*staged / "lib" / "libkestrova.so"), "library 0.3.0");
}

TEST_F(ReleaseUnpack, SetuidAndOddPermissionsAreMasked) {
    auto entries = test::releaseEntries("0.3.0", platform);
    // The additions go after the complete release, so their parent folders bin and lib have
    // already been listed.
    entries.push_back({"kestrova/bin/helper", EntryType::File, "x", 04755, {}});
    entries.push_back({"kestrova/lib/data", EntryType::File, "y", 02666, {}});
    entries.push_back({"kestrova/lib/sticky/", EntryType::Folder, {}, 01777, {}});
    auto staged = unpackRelease(writeArchive(entries), parent(), "0.3.0", platform);
    ASSERT_TRUE(staged.has_value()) << staged.error().text();
    // Each expected mode equals the archived one masked with 0755: 04755 gives 0755, 02666 gives
    // 0644 and 01777 gives 0755. The special bits go, and so does write access for group and
    // others.
    EXPECT_EQ(modeOf(*staged / "bin" / "helper"), 0755u);
    EXPECT_EQ(modeOf(*staged / "lib" / "data"), 0644u);
    EXPECT_EQ(modeOf(*staged / "lib" / "sticky"), 0755u);
}

// One row of the refusal tables in the two tests below.
struct Refusal {
    // Printed with a failed check, since the rows of a table share the same assertions.
    const char* name;
    std::vector<ArchiveEntry> extra;  // appended to a good release
    // The whole error text, compared exactly, so a change of wording in the unpacker has to be
    // repeated here.
    std::string expected;
    bool replaceMarker = false;
};

TEST_F(ReleaseUnpack, RefusalsNameTheEntryAndWriteNothingOutside) {
    // Each bad entry follows a full release, so entries that are fine on their own come first and
    // the refusal must also leave no trace of them. In "entry below a link" the link to "." stays
    // inside and is acceptable, so the error names the file below it. In "control character" the
    // newline in the name comes out as "?" in the message. In "given twice" the path was already
    // listed by the good release, and the text is that of EEXIST on Linux.
    const std::vector<Refusal> cases = {
        {"parent step", {{"kestrova/../evil", EntryType::File, "x", 0644, {}}},
         "update archive rejected: kestrova/../evil: the path has an empty, \".\" or \"..\" component"},
        {"absolute", {{"/etc/x", EntryType::File, "x", 0644, {}}}, "update archive rejected: /etc/x: the path is absolute"},
        {"other top folder", {{"other/x", EntryType::File, "x", 0644, {}}},
         "update archive rejected: other/x: the entry lies outside the folder kestrova/"},
        {"link out", {{"kestrova/lib/l", EntryType::Link, {}, 0777, "../../../x"}},
         "update archive rejected: kestrova/lib/l: the link points outside the program folder"},
        {"entry below a link",
         {{"kestrova/lib/m", EntryType::Link, {}, 0777, "."}, {"kestrova/lib/m/y", EntryType::File, "y", 0644, {}}},
         "update archive rejected: kestrova/lib/m/y: the entry lies below a symbolic link"},
        {"absolute link", {{"kestrova/lib/a", EntryType::Link, {}, 0777, "/etc/passwd"}},
         "update archive rejected: kestrova/lib/a: the link target is absolute"},
        {"hard link", {{"kestrova/lib/h", EntryType::HardLink, {}, 0644, "kestrova/lib/libkestrova.so"}},
         "update archive rejected: kestrova/lib/h: hard links are not accepted"},
        {"character device", {{"kestrova/lib/null", EntryType::CharDevice, {}, 0666, {}}},
         "update archive rejected: kestrova/lib/null: character devices are not accepted"},
        {"FIFO", {{"kestrova/lib/pipe", EntryType::Fifo, {}, 0644, {}}},
         "update archive rejected: kestrova/lib/pipe: FIFOs are not accepted"},
        {"control character", {{"kestrova/lib/a\nb", EntryType::File, "x", 0644, {}}},
         "update archive rejected: kestrova/lib/a?b: the path holds a control character"},
        {"given twice", {{"kestrova/lib/libkestrova.so", EntryType::File, "again", 0644, {}}},
         "update archive rejected: kestrova/lib/libkestrova.so: File exists (os error 17)"},
    };
    for (const auto& c : cases) {
        auto entries = test::releaseEntries("0.3.0", platform);
        entries.insert(entries.end(), c.extra.begin(), c.extra.end());
        auto staged = unpackRelease(writeArchive(entries), parent(), "0.3.0", platform);
        // A fatal check, because the next line reads the error, which is there only after a
        // refusal. It ends the whole test, so later rows do not run.
        ASSERT_FALSE(staged.has_value()) << c.name;
        EXPECT_EQ(staged.error().text(), c.expected) << c.name;
        EXPECT_TRUE(test::namesIn(parent()).empty()) << c.name;
        EXPECT_FALSE(std::filesystem::exists(tmp.path() / "evil")) << c.name;
        // This is where the "link out" target would lead: from lib inside the staged folder,
        // "../../../x" climbs past the staged folder and the install folder and names x beside
        // them.
        EXPECT_FALSE(std::filesystem::exists(tmp.path() / "x")) << c.name;
    }
}

// Link targets have to be judged by where they lead once other links are resolved, not by their
// text. The rows that must fail come first, then links that wander but stay inside.
TEST_F(ReleaseUnpack, LinksAreFollowedThroughOtherLinksAndMayNotLeave) {
    using E = ArchiveEntry;
    // Only the link's own name gets the top folder in front. The target is stored as given and
    // counts from the folder that holds the link.
    const auto link = [](std::string name, std::string target) {
        return E{"kestrova/" + name, EntryType::Link, {}, 0777, std::move(target)};
    };
    const E folderD{"kestrova/d/", EntryType::Folder, {}, 0755, {}};
    const std::string outside = "update archive rejected: kestrova/esc: the link points outside the program folder";
    // In the first row d/up leads to the top folder, so "d/up/.." leaves it, although the text
    // alone looks like d. The second row lists d/up after the link that uses it, so a check made
    // while reading in order would not know it yet. In the fourth row esc only passes through d/e,
    // and the error names d/e, the link that itself leaves. The last row is a loop, which has to
    // end in an error and not in endless following.
    const std::vector<Refusal> cases = {
        {"up through a link to the top", {folderD, link("d/up", ".."), link("esc", "d/up/..")}, outside},
        {"the link gone through listed later", {folderD, link("esc", "d/up/../x"), link("d/up", "..")}, outside},
        {"a long chain to /etc",
         {folderD, link("d/up", ".."), link("esc", "d/up/d/up/d/up/d/up/../../../../../../../../../../../../etc")},
         outside},
        {"a chain of links each one level up",
         {folderD, link("d/up", ".."), link("d/e", "up/d/up/.."), link("esc", "d/e/x")},
         "update archive rejected: kestrova/d/e: the link points outside the program folder"},
        {"links naming each other", {link("a", "b"), link("esc", "a"), link("b", "a")},
         "update archive rejected: kestrova/a: the link goes through too many links"},
    };
    for (const auto& c : cases) {
        auto entries = test::releaseEntries("0.3.0", platform);
        entries.insert(entries.end(), c.extra.begin(), c.extra.end());
        auto staged = unpackRelease(writeArchive(entries), parent(), "0.3.0", platform);
        ASSERT_FALSE(staged.has_value()) << c.name;
        EXPECT_EQ(staged.error().kind(), UpdateErrorKind::ArchiveRejected) << c.name;
        EXPECT_EQ(staged.error().text(), c.expected) << c.name;
        EXPECT_TRUE(test::namesIn(parent()).empty()) << c.name;
    }

    // Chains that stay inside unpack as before.
    auto entries = test::releaseEntries("0.3.0", platform);
    entries.push_back(folderD);
    entries.push_back(link("d/up", ".."));
    // From lib, ".." is the top folder and d/up leads back to it, so the target is
    // lib/libkestrova.so.1, itself a link to the library. Reading the file below goes through all
    // three links.
    entries.push_back(link("lib/so", "../d/up/lib/libkestrova.so.1"));
    // Each d/up returns to the top folder, so this link points at the top folder itself and
    // top/lib is the same folder as lib.
    entries.push_back(link("top", "d/up/d/up"));
    auto staged = unpackRelease(writeArchive(entries), parent(), "0.3.0", platform);
    ASSERT_TRUE(staged.has_value()) << staged.error().text();
    EXPECT_EQ(test::readFile(*staged / "lib" / "so"), "library 0.3.0");
    EXPECT_EQ(test::readFile(*staged / "top" / "lib" / "libkestrova.so"), "library 0.3.0");
}

TEST_F(ReleaseUnpack, TheResultMustBeTheAnnouncedRelease) {
    auto withoutMarker = test::releaseEntries("0.3.0", platform);
    // The marker is the last entry that releaseEntries returns, so this removes the marker and
    // nothing else.
    withoutMarker.pop_back();
    auto staged = unpackRelease(writeArchive(withoutMarker), parent(), "0.3.0", platform);
    ASSERT_FALSE(staged.has_value());
    EXPECT_EQ(staged.error().text(),
              "update archive rejected: kestrova/share/kestrova/release.json: the release marker is missing or unreadable");

    staged = unpackRelease(writeArchive(test::releaseEntries("0.2.9", platform)), parent(), "0.3.0", platform);
    ASSERT_FALSE(staged.has_value());
    EXPECT_EQ(staged.error().text(),
              "update archive rejected: kestrova/share/kestrova/release.json: the release is 0.2.9, not 0.3.0");

    // The version is right and only the platform differs. Just the refusal is checked here, not
    // its text.
    staged = unpackRelease(writeArchive(test::releaseEntries("0.3.0", "linux-aarch64")), parent(), "0.3.0", platform);
    ASSERT_FALSE(staged.has_value());

    auto notExecutable = test::releaseEntries("0.3.0", platform);
    // Index 2 is kestrova/bin/kestrova in the order of releaseEntries; a change of that order
    // would spoil another entry instead.
    notExecutable[2].perm = 0644;
    staged = unpackRelease(writeArchive(notExecutable), parent(), "0.3.0", platform);
    ASSERT_FALSE(staged.has_value());
    EXPECT_EQ(staged.error().text(), "update archive rejected: kestrova/bin/kestrova: the program is missing or not executable");
    // One check serves the four refusals above, since they share this folder and a leftover of an
    // earlier one would still be here.
    EXPECT_TRUE(test::namesIn(parent()).empty());
}

TEST_F(ReleaseUnpack, MoreThanFiftyThousandEntriesAreRefused) {
    auto entries = test::releaseEntries("0.3.0", platform);
    entries.push_back({"kestrova/many/", EntryType::Folder, {}, 0755, {}});
    // The release has 9 entries and the folder makes 10, so the first file is many/10. Each file
    // is named after the number of entries before it, so many/50000 is entry 50001, the first one
    // over the limit and the one the error names.
    while (entries.size() < 50'001) {
        entries.push_back({"kestrova/many/" + std::to_string(entries.size()), EntryType::File, {}, 0644, {}});
    }
    auto staged = unpackRelease(writeArchive(entries), parent(), "0.3.0", platform);
    ASSERT_FALSE(staged.has_value());
    EXPECT_EQ(staged.error().text(), "update archive rejected: kestrova/many/50000: more than 50000 entries");
    EXPECT_TRUE(test::namesIn(parent()).empty());
}

TEST_F(ReleaseUnpack, TooManyBytesAreRefused) {
    UnpackLimits limits;
    limits.maxBytes = 100;
    // The program of 200 bytes is the first entry with any data, so it is the one that passes the
    // limit of 100 and is named in the error.
    auto staged = unpackRelease(writeArchive(test::releaseEntries("0.3.0", platform, 200)), parent(), "0.3.0", platform, limits);
    ASSERT_FALSE(staged.has_value());
    EXPECT_EQ(staged.error().text(), "update archive rejected: kestrova/bin/kestrova: the archive unpacks to more than 100 bytes");
}

TEST_F(ReleaseUnpack, GarbageIsAnErrorNotACrash) {
    // The last sample begins like a real archive and breaks off after 100 bytes, so the failure
    // comes from the cut and not from an unknown format.
    const std::string samples[] = {"", "not an archive at all", std::string(4096, '\0'),
                                   test::buildArchive(test::releaseEntries("0.3.0", platform)).substr(0, 100)};
    for (const auto& s : samples) {
        const auto path = tmp.path() / "garbage";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << s;
        auto staged = unpackRelease(path, parent(), "0.3.0", platform);
        ASSERT_FALSE(staged.has_value());
        // Only the start of the text is compared, because the reason that follows may differ
        // between the samples.
        EXPECT_TRUE(staged.error().text().starts_with("update archive rejected: ")) << staged.error().text();
        EXPECT_TRUE(test::namesIn(parent()).empty());
    }
}

}  // namespace
}  // namespace kestrova::shell::update
