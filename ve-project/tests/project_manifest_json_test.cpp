/*
 * Checks how a project manifest is turned into JSON and read back, including the exact wording of
 * reading errors. The helper builds a valid object from required members plus some extra text, and
 * the tests feed such texts to read_manifest_json, comparing either the resulting manifest or the
 * error message. Manifests made in memory go the other way, through write_manifest_json, and are
 * compared with a stored fixture or searched for expected fragments. Reading accepts both an
 * object and a positional array, so several cases exist in both shapes.
 */
#include <gtest/gtest.h>

#include <limits>

#include "records_test_support.hpp"
#include "ve_project/storage/project_manifest.hpp"

namespace ve_project {
namespace {

using testing::fixture;
using testing::message_of;
using testing::value_of;

// A fixed time with a 250 ms fraction, so that manifests created from it can be compared with a
// stored file byte for byte.
const ve_core::json::Timestamp film_time = ve_core::json::Timestamp::from_civil(2025, 3, 7, 14, 5, 9, 250'000'000);

// The members every manifest needs, then `extra`.
std::string manifest_with(std::string_view extra) {
    // The text is left without its closing brace, so that extra can be appended as further
    // members. A key in extra that is already present here becomes a duplicate, which one of the
    // error cases relies on.
    std::string text =
        R"({"kestrova_version":"1.0.0","name":"n","created":"2025-01-01T00:00:00Z",)"
        R"("modified":"2025-01-01T00:00:00Z","resolution":[1920,1080],"frame_rate":24)";
    if (!extra.empty()) text += "," + std::string(extra);
    return text + "}";
}

TEST(ProjectManifestJson, NewManifestIsWrittenExactlyAndReadsBack) {
    auto m = ProjectManifest::create("My Film", film_time);
    auto text = value_of(write_manifest_json(m));
    // The comparison covers whitespace and key order as well as values, so a change of layout in
    // the writer needs a new fixture.
    EXPECT_EQ(text, fixture("new_manifest.json"));
    EXPECT_EQ(value_of(read_manifest_json(text)), m);
}

TEST(ProjectManifestJson, TheTwoProjectSettingsDefaults) {
    // Leaving settings out and giving an empty settings object are different inputs. Without the
    // key the value is a default-constructed ProjectSettings with sample rate 0; with an empty
    // object each missing member gets its reading default, so the rate is 48000.
    auto without = value_of(read_manifest_json(manifest_with("")));
    EXPECT_EQ(without.settings, ProjectSettings{});
    EXPECT_EQ(without.settings.audio_sample_rate, 0u);
    EXPECT_EQ(without.current_branch, "main");
    EXPECT_TRUE(without.custom.is_null());

    auto empty = value_of(read_manifest_json(manifest_with(R"("settings":{})")));
    EXPECT_EQ(empty.settings.audio_sample_rate, 48000u);
    EXPECT_FALSE(empty.settings.auto_save.has_value());
    EXPECT_FALSE(empty.settings.proxy_resolution.has_value());
    // An empty array is the positional form of settings with no elements, and it takes the same
    // member defaults as the empty object.
    EXPECT_EQ(value_of(read_manifest_json(manifest_with(R"("settings":[])"))).settings.audio_sample_rate, 48000u);
}

TEST(ProjectManifestJson, ReadingErrors) {
    // Pieces of the positional form, whose order is version, name, description, created, modified,
    // resolution, frame rate. The length in an error is the index of the first required element
    // that is absent. Two and three elements both give 3, because the description may be left out
    // but created, at index 3, may not; six elements give 6 for the frame rate.
    const std::string head = R"("1.0.0","n",)";
    const std::string times = R"("2025-01-01T00:00:00Z","2025-01-01T00:00:00Z",)";
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {manifest_with(R"("settings":null)"), "invalid type: null, expected struct ProjectSettings"},
        {"[" + head + R"("d",)" + times + "[1,2]]", "invalid length 6, expected struct ProjectManifest with 12 elements"},
        {R"(["1.0.0","n"])", "invalid length 3, expected struct ProjectManifest with 12 elements"},
        {R"(["1.0.0","n","d"])", "invalid length 3, expected struct ProjectManifest with 12 elements"},
        {"[" + head + R"("d",)" + times + "[1,2],25]", "ok"},
        {R"({"kestrova_version":"1","name":"n","created":"2025-01-01T00:00:00Z","modified":"2025-01-01T00:00:00Z","resolution":[1,2]})",
         "missing field `frame_rate`"},
        {manifest_with(R"("frame_rate":null)"), "duplicate field `frame_rate`"},
        {R"({"kestrova_version":"1","name":"n","created":"2025-01-01T00:00:00Z","modified":"2025-01-01T00:00:00Z","resolution":[1,2],"frame_rate":null})",
         "invalid type: null, expected f64"},
        {R"({"kestrova_version":"1","name":"n","created":"2025-01-01T00:00:00Z","modified":"2025-01-01T00:00:00Z","resolution":[1],"frame_rate":1})",
         "invalid length 1, expected a tuple of size 2"},
        {R"({"kestrova_version":"1","name":"n","created":"2025-01-01T00:00:00Z","modified":"2025-01-01T00:00:00Z","resolution":[1,2,3],"frame_rate":1})",
         "trailing characters"},
        {R"({"kestrova_version":"1","name":"n","created":"2025-01-01T00:00:00Z","modified":"2025-01-01T00:00:00Z","resolution":[-1,2],"frame_rate":1})",
         "invalid value: integer `-1`, expected u32"},
        {manifest_with(R"("media_paths":null)"), "invalid type: null, expected a sequence"},
        {manifest_with("") + " {}", "trailing characters"},
        {manifest_with("") + " \n", "ok"},
    };
    // The text is streamed on failure, since the table has no other label to tell which case
    // broke.
    for (const auto& c : cases) EXPECT_EQ(message_of(read_manifest_json(c.text)), c.message) << c.text;

    // Seven elements are the shortest array that reads; what follows the frame rate falls back to
    // defaults, with settings equal to those of an object that lacks the key.
    auto seven = value_of(read_manifest_json("[" + head + R"("d",)" + times + "[1,2],25]"));
    EXPECT_EQ(seven.description, "d");
    EXPECT_EQ(seven.settings, ProjectSettings{});
    EXPECT_TRUE(seven.tags.empty());
}

TEST(ProjectManifestJson, WrittenForms) {
    auto m = value_of(read_manifest_json(
        R"({"kestrova_version":"1.0.0","name":"n","created":"2025-01-01T10:00:00+01:00",)"
        R"("modified":"2025-01-01T10:00:00Z","resolution":[1,2],"frame_rate":30,"theme":"dark",)"
        R"("custom":{"b":1,"a":[true],"theme":"dark"}})"));
    // The input is chosen so that writing has to normalise it: 10:00 at +01:00 becomes 09:00 in
    // UTC, the integer 30 becomes 30.0, and the members of custom come out sorted by key.
    auto text = value_of(write_manifest_json(m));
    EXPECT_NE(text.find("\"created\": \"2025-01-01T09:00:00Z\","), std::string::npos) << text;
    EXPECT_NE(text.find("\"frame_rate\": 30.0,"), std::string::npos);
    EXPECT_NE(text.find(R"(  "custom": {
    "a": [
      true
    ],
    "b": 1,
    "theme": "dark"
  }
})"),
              std::string::npos)
        << text;
    // The unknown key is gone; only the one inside `custom` remains.
    EXPECT_EQ(text.find("\"theme\""), text.rfind("\"theme\""));
}

TEST(ProjectManifestJson, NonFiniteFrameRateFailsTheWrite) {
    auto m = ProjectManifest::create("x", film_time);
    // JSON has no notation for NaN. The manifest writer reports the field by name instead of
    // writing null.
    m.frame_rate = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(message_of(write_manifest_json(m)), "number `frame_rate` is not finite");
}

}  // namespace
}  // namespace ve_project
