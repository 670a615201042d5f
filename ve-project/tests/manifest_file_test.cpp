/*
 * Tests reading and writing a project manifest, a JSON file with the extension .kestrova.
 * read_manifest takes either the file or the folder that holds it, and write_manifest derives the
 * file name from the project name through manifest_file_name. Most tests work in a TempDir and
 * either write JSON by hand and read it, or write a created manifest and read it back. Failures
 * are checked through the error's kind or text, and failed writes also for leaving no file behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "support/user_folders.hpp"
#include "ve_core/wall_clock.hpp"
#include "ve_project/storage/manifest_file.hpp"

namespace ve_project {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Tests edit copies of this text by searching it, so its line breaks and the place of frame_rate
// as the last key matter.
constexpr std::string_view required_only = R"({
  "kestrova_version": "1.0.0",
  "name": "Film",
  "created": "2025-01-01T10:00:00+02:00",
  "modified": "2025-01-02T00:00:00Z",
  "resolution": [1280, 720],
  "frame_rate": 25.0
})";

TEST(ManifestFile, RequiredKeysAloneReadWithDefaults) {
    TempDir dir;
    write_file(dir.path() / "Film.kestrova", required_only);
    auto m = read_manifest(dir.path());
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ(m->description, "");
    EXPECT_EQ(m->current_branch, "main");
    EXPECT_TRUE(m->media_paths.empty());
    EXPECT_TRUE(m->tags.empty());
    // Without a settings object the rate stays 0, whereas an empty object gives 48000.
    EXPECT_EQ(m->settings.audio_sample_rate, 0u);
    EXPECT_TRUE(m->custom.is_null());
    // 10:00 at +02:00 is 08:00 in UTC.
    EXPECT_EQ(m->created, ve_core::json::Timestamp::from_civil(2025, 1, 1, 8, 0, 0));
}

TEST(ManifestFile, EmptySettingsObjectReadsTheStandardSampleRate) {
    TempDir dir;
    std::string text(required_only);
    // Goes in just before the closing brace, after the last value, hence the leading comma.
    text.insert(text.rfind('}'), ",\"settings\":{}");
    write_file(dir.path() / "Film.kestrova", text);
    auto m = read_manifest(dir.path() / "Film.kestrova");
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ(m->settings.audio_sample_rate, 48000u);
}

TEST(ManifestFile, OffsetTimeIsWrittenBackInUtc) {
    TempDir dir;
    write_file(dir.path() / "Film.kestrova", required_only);
    auto m = read_manifest(dir.path());
    ASSERT_TRUE(m.has_value());
    // A second folder makes sure the text searched below comes from write_manifest and not from
    // the input file.
    TempDir out;
    ASSERT_TRUE(write_manifest(*m, out.path()).has_value());
    EXPECT_NE(read_file(out.path() / "Film.kestrova").find("\"created\": \"2025-01-01T08:00:00Z\""),
              std::string::npos);
}

TEST(ManifestFile, ReadFailures) {
    TempDir dir;
    std::string no_rate(required_only);
    // The comma before the key goes too, so the JSON stays well formed and the missing key is what
    // gets refused.
    no_rate.erase(no_rate.find(",\n  \"frame_rate\""), std::string_view(",\n  \"frame_rate\": 25.0").size());
    write_file(dir.path() / "a" / "Film.kestrova", no_rate);
    auto missing_rate = read_manifest(dir.path() / "a");
    ASSERT_FALSE(missing_rate.has_value());
    // rfind with position 0 tests for a prefix and leaves the rest of the message open.
    EXPECT_EQ(missing_rate.error().text().rfind("Invalid project format: ", 0), 0u) << missing_rate.error();

    // The extension is matched by case, so a folder holding just x.KESTROVA counts as having no
    // project.
    write_file(dir.path() / "b" / "x.KESTROVA", required_only);
    auto upper = read_manifest(dir.path() / "b");
    ASSERT_FALSE(upper.has_value());
    EXPECT_EQ(upper.error().text(), "Project not found: " + (dir.path() / "b").string());

    // A path that itself ends in .kestrova is treated as the manifest file, so its absence is an
    // I/O error and not "Project not found".
    auto nope = read_manifest(dir.path() / "b" / "Nope.kestrova");
    ASSERT_FALSE(nope.has_value());
    EXPECT_EQ(nope.error().text(), "Failed to read project: No such file or directory (os error 2)");

    fs::create_directories(dir.path() / "c" / "x.kestrova");
    auto is_dir = read_manifest(dir.path() / "c" / "x.kestrova");
    ASSERT_FALSE(is_dir.has_value());
    EXPECT_EQ(is_dir.error().text(), "Failed to read project: Is a directory (os error 21)");

    auto neither = read_manifest(dir.path() / "nothing-here");
    ASSERT_FALSE(neither.has_value());
    EXPECT_EQ(neither.error().kind(), ProjectError::Kind::NotFound);
}

TEST(ManifestFile, RepositoryFolderIsNeverTakenForAManifest) {
    TempDir dir;
    fs::create_directories(dir.path() / ".kestrova");
    auto r = read_manifest(dir.path());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ProjectError::Kind::NotFound);
}

TEST(ManifestFile, AFolderNamedLikeAManifestNeverHidesTheManifest) {
    TempDir dir;
    // These names sort on both sides of Film.kestrova, so stopping at the first or last match in
    // name order would pick a folder.
    for (const char* name : {"A.kestrova", "New.kestrova", "z.kestrova"}) fs::create_directories(dir.path() / name);
    write_file(dir.path() / "Film.kestrova", required_only);
    auto m = read_manifest(dir.path());
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ(m->name, "Film");
}

// Other characters are dropped without a substitute, so "My Film: Cut #2" loses the colon and the
// hash sign. White space at both ends is trimmed, and a name with nothing left becomes Untitled.
TEST(ManifestFile, FileNameKeepsLettersDigitsSpacesDashesUnderscores) {
    struct Case {
        std::string name;
        std::string file;
    };
    const Case cases[] = {
        {"My Film: Cut #2", "My Film Cut 2.kestrova"},
        {"  Intro  ", "Intro.kestrova"},
        {"Caf\xC3\xA9 1", "Caf\xC3\xA9 1.kestrova"},
        {"\xE6\x98\xA0\xE7\x94\xBB 2", "\xE6\x98\xA0\xE7\x94\xBB 2.kestrova"},
        {"a-b_c", "a-b_c.kestrova"},
        {"\xE2\x85\xA2 \xC2\xBD", "\xE2\x85\xA2 \xC2\xBD.kestrova"},  // letter and other numbers kept
        {"!!!", "Untitled.kestrova"},
        {"", "Untitled.kestrova"},
        {"\xC2\xA0 x \xE3\x80\x80", "x.kestrova"},  // Unicode white space trimmed
    };
    for (const auto& c : cases) EXPECT_EQ(manifest_file_name(c.name), c.file) << c.name;
}

TEST(ManifestFile, WrittenFileIsPrettyJsonWithoutTemporaryLeftBehind) {
    TempDir dir;
    auto m = ProjectManifest::create("My Film", ve_core::json::Timestamp::from_civil(2025, 3, 7, 14, 5, 9, 250'000'000));
    ASSERT_TRUE(write_manifest(m, dir.path()).has_value());
    const std::string expected = R"({
  "kestrova_version": "1.0.0",
  "name": "My Film",
  "description": "",
  "created": "2025-03-07T14:05:09.250Z",
  "modified": "2025-03-07T14:05:09.250Z",
  "resolution": [
    1920,
    1080
  ],
  "frame_rate": 24.0,
  "current_branch": "main",
  "media_paths": [],
  "settings": {
    "audio_sample_rate": 0,
    "auto_save": null,
    "generate_proxies": false,
    "proxy_resolution": null
  },
  "tags": [],
  "custom": null
})";
    // The whole text is compared, so key order, indentation, written-out nulls and 24.0 instead of
    // 24 are all part of the format.
    EXPECT_EQ(read_file(dir.path() / "My Film.kestrova"), expected);
    EXPECT_EQ(testing::temporaries_in(dir.path()), 0u);
    auto back = read_manifest(dir.path());
    ASSERT_TRUE(back.has_value());
    // The written sample rate of 0 must come back as 0; the 48000 default is for a settings object
    // without that key.
    EXPECT_EQ(*back, m);
}

TEST(ManifestFile, LongNamesAreCutToAFileNameAtACharacterBoundary) {
    const std::string e_acute = "\xc3\xa9";
    std::string accents;
    for (int i = 0; i < 150; ++i) accents += e_acute;
    // (name, file name)
    std::vector<std::pair<std::string, std::string>> cases;
    // 246 bytes and the nine of ".kestrova" make 255, the usual limit for a file name on Linux.
    cases.emplace_back(std::string(300, 'a'), std::string(246, 'a') + ".kestrova");
    // Two bytes per letter: 246 is even, so the cut falls after 123 whole letters.
    cases.emplace_back(accents, accents.substr(0, 246) + ".kestrova");
    // The x shifts the letters to odd positions. The next one would end at byte 247, so the cut
    // moves back to 245.
    cases.emplace_back("x" + accents, "x" + accents.substr(0, 244) + ".kestrova");
    // The cut at 246 would end in the space, which is trimmed as well, leaving 245.
    cases.emplace_back(std::string(245, 'a') + " " + std::string(10, 'b'), std::string(245, 'a') + ".kestrova");
    for (const auto& [name, file] : cases) {
        EXPECT_EQ(manifest_file_name(name), file);
        TempDir dir;
        auto m = ProjectManifest::create(name);
        auto written = write_manifest(m, dir.path());
        ASSERT_TRUE(written.has_value()) << written.error();
        auto back = read_manifest(dir.path());
        ASSERT_TRUE(back.has_value()) << back.error();
        // Shortening touches the file name alone; the JSON keeps the full project name.
        EXPECT_EQ(back->name, name);
    }
}

// The file is called Untitled.kestrova, yet the name read back comes from the JSON and is still
// "!!!".
TEST(ManifestFile, UntitledManifestReadsBack) {
    TempDir dir;
    auto m = ProjectManifest::create("!!!");
    ASSERT_TRUE(write_manifest(m, dir.path()).has_value());
    auto back = read_manifest(dir.path());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->name, "!!!");
}

TEST(ManifestFile, NewManifestReadsTheEngineClock) {
    ve_core::ManualWallClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
    // Declared after clock, so it is destroyed first and the clock outlives its use.
    ve_core::ScopedWallClock use(clock);
    auto m = ProjectManifest::create("x");
    EXPECT_EQ(m.created.seconds, 1'700'000'000);
    EXPECT_EQ(m.modified, m.created);
}

TEST(ManifestFile, WriteIntoMissingFolderFailsAndCreatesNothing) {
    TempDir dir;
    auto r = write_manifest(ProjectManifest::create("x"), dir.path() / "missing");
    ASSERT_FALSE(r.has_value());
    // I/O errors share one prefix, so a failed write also says "read".
    EXPECT_EQ(r.error().text(), "Failed to read project: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

// JSON has no number for NaN or infinity, so the write must fail, name the field and leave neither
// the manifest nor a temporary file.
TEST(ManifestFile, NonFiniteFrameRateWritesNothing) {
    TempDir dir;
    for (double rate : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        auto m = ProjectManifest::create("My Film");
        m.frame_rate = rate;
        auto r = write_manifest(m, dir.path());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().text().rfind("Serialization error: ", 0), 0u);
        EXPECT_NE(r.error().text().find("frame_rate"), std::string::npos);
        EXPECT_FALSE(fs::exists(dir.path() / "My Film.kestrova"));
        EXPECT_EQ(testing::temporaries_in(dir.path()), 0u);
    }
}

}  // namespace
}  // namespace ve_project
