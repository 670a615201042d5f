/*
 * Takes a release through both ends, the tool that packs and signs it and the code that checks and
 * unpacks it, to show that they agree. The first test follows a small installed tree into an
 * archive, a signed manifest entry, an offer and a staged folder. The second checks that bad input
 * to the tool comes back as an error value.
 */
#include "shell/update/release_archive.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "release_fixture.hpp"
#include "shell/update/release_marker.hpp"
#include "shell/update/release_unpack.hpp"
#include "shell/update/update_check.hpp"
#include "ve_test/temp_dir.hpp"

namespace kestrova::shell::update {
namespace {

using test::platform;

TEST(ReleaseArchive, WhatTheToolPacksAndSignsTheInstallerAccepts) {
    ve_test::TempDir tmp;
    const auto install = tmp.path() / "installed";
    std::filesystem::create_directories(install / "bin");
    std::filesystem::create_directories(install / "lib");
    std::ofstream(install / "bin" / "kestrova") << "program";
    std::filesystem::permissions(install / "bin" / "kestrova", std::filesystem::perms(0755));
    std::ofstream(install / "lib" / "libkestrova.so.1") << "library";
    // The target is relative, so the link still points inside the tree after unpacking elsewhere.
    // The target text is expected back unchanged below.
    std::filesystem::create_symlink("libkestrova.so.1", install / "lib" / "libkestrova.so");

    const auto archive = tmp.path() / "kestrova-0.3.0.tar.zst";
    ASSERT_TRUE(writeReleaseArchive(install, archive, "0.3.0", platform).has_value());
    auto entry = signedManifestEntry(archive, test::testKey().privatePem, "0.3.0", platform, "https://example.com/k.tar.zst");
    ASSERT_TRUE(entry.has_value()) << entry.error();

    // The printed entry, under a manifest's version, is offered by the check.
    std::string body = *entry;
    // Inserted right after the first brace, with its own trailing comma, so the entry's fields
    // follow the version in the same JSON object.
    body.insert(body.find('{') + 1, R"("version":"0.3.0",)");
    CheckSettings settings;
    settings.platform = platform;
    // Older than the manifest's 0.3.0, so there is something to offer.
    settings.localVersion = "0.2.0";
    settings.key = test::testKey().publicKey;
    auto offer = offerFromManifest(body, settings);
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(offer->archive.size, std::filesystem::file_size(archive));

    const auto parent = tmp.path() / "parent";
    std::filesystem::create_directories(parent);
    // Version and platform are the ones given when packing, and the same archive file is read that
    // was signed.
    auto staged = unpackRelease(archive, parent, "0.3.0", platform);
    ASSERT_TRUE(staged.has_value()) << staged.error().text();
    EXPECT_EQ(test::readFile(*staged / "bin" / "kestrova"), "program");
    EXPECT_EQ(std::filesystem::read_symlink(*staged / "lib" / "libkestrova.so"), "libkestrova.so.1");
    EXPECT_EQ(readMarker(*staged)->version, "0.3.0");
    // The installed tree itself has no marker: only the archive carries one.
    EXPECT_FALSE(readMarker(install).has_value());
}

TEST(ReleaseArchive, ToolErrorsAreValues) {
    ve_test::TempDir tmp;
    EXPECT_FALSE(writeReleaseArchive(tmp.path() / "missing", tmp.path() / "out.tar.zst", "0.3.0", platform).has_value());
    std::ofstream(tmp.path() / "a") << "x";
    // The file exists here, so the key text is the one thing wrong; in the next line the key is
    // good and the file is missing.
    EXPECT_FALSE(signedManifestEntry(tmp.path() / "a", "not a key", "0.3.0", platform, "https://example.com/a").has_value());
    EXPECT_FALSE(signedManifestEntry(tmp.path() / "none", test::testKey().privatePem, "0.3.0", platform, "https://e.com/a").has_value());
}

}  // namespace
}  // namespace kestrova::shell::update
