/*
 * Checks the JSON text of the recent projects list without touching the file system. Texts go
 * through read_recent_projects_json and are judged by message or by value, and lists built in
 * memory go through write_recent_projects_json and back. Together the tests fix which members may
 * be missing, how times are normalised, and what is left out of the stored form.
 */
#include <gtest/gtest.h>

#include <limits>

#include "records_test_support.hpp"
#include "ve_project/settings/recent_projects.hpp"

namespace ve_project {
namespace {

using testing::message_of;
using testing::value_of;

TEST(RecentProjectsJson, ReadingRules) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"projects":[]})", "ok"},
        {"{}", "missing field `projects`"},
        {"[]", "invalid length 0, expected struct RecentProjects with 2 elements"},
        {R"({"projects":null})", "invalid type: null, expected a sequence"},
        {R"({"projects":[["/p","n"]]})", "invalid length 2, expected struct RecentProject with 6 elements"},
        {R"({"projects":[["/p","n","2025-01-01T10:00:00+02:00"]]})", "ok"},
        {R"({"projects":[{"path":"/p","name":"n","last_opened":5}]})",
         "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
        {R"({"projects":[{"path":"/p","name":"n"}]})", "missing field `last_opened`"},
        {R"({"projects":[{"path":"/p","name":"n","last_opened":"2025-13-01T00:00:00Z"}]})",
         "input is out of range"},
    };
    // An entry in array form needs its first three elements, path, name and time; two are refused,
    // while three are enough and the other three default to absent. A month of 13 has the right
    // shape for a date, so it gets a range message instead of a format one.
    for (const auto& c : cases) EXPECT_EQ(message_of(read_recent_projects_json(c.text)), c.message) << c.text;
    EXPECT_EQ(value_of(read_recent_projects_json(R"({"projects":[]})")).limit, 20u);
}

TEST(RecentProjectsJson, ShortArrayEntryReadsAndIsWrittenInUtc) {
    auto list = value_of(read_recent_projects_json(R"({"projects":[["/p","n","2025-01-01T10:00:00+02:00"]]})"));
    ASSERT_EQ(list.projects.size(), 1u);
    const auto& entry = list.projects[0];
    EXPECT_FALSE(entry.thumbnail_path || entry.resolution || entry.frame_rate);
    // The missing members are written out as explicit nulls and the defaulted limit as 20, so a
    // short input grows to the full form. The time 10:00 at +02:00 is written as 08:00 in UTC.
    EXPECT_EQ(value_of(write_recent_projects_json(list)), R"({
  "projects": [
    {
      "path": "/p",
      "name": "n",
      "last_opened": "2025-01-01T08:00:00Z",
      "thumbnail_path": null,
      "resolution": null,
      "frame_rate": null
    }
  ],
  "limit": 20
})");
}

TEST(RecentProjectsJson, FullEntryRoundTripsAndNeverStoresFolderExists) {
    RecentProjects list;
    RecentProject e;
    e.path = "/home/u/Films/One";
    e.name = "One";
    e.last_opened = ve_core::json::Timestamp::from_civil(2025, 3, 7, 14, 5, 9, 250'000'000);
    e.thumbnail_path = "/home/u/Films/One/thumb.png";
    e.resolution = std::pair<std::uint32_t, std::uint32_t>{3840, 2160};
    e.frame_rate = 29.97;
    // Set to true so that the text search below would find it if the writer stored it.
    e.folder_exists = true;
    list.projects.push_back(e);
    list.limit = 7;

    auto text = value_of(write_recent_projects_json(list));
    EXPECT_EQ(text.find("folder_exists"), std::string::npos);
    // 250'000'000 nanoseconds are written as three decimals, .250, not as nine digits.
    EXPECT_NE(text.find("\"last_opened\": \"2025-03-07T14:05:09.250Z\""), std::string::npos);
    auto back = value_of(read_recent_projects_json(text));
    // The flag describes the disk and not the record, so it reads as false. It is then set by hand
    // so that the comparison covers the remaining members.
    EXPECT_FALSE(back.projects[0].folder_exists);
    back.projects[0].folder_exists = true;
    EXPECT_EQ(back, list);
}

TEST(RecentProjectsJson, NonFiniteFrameRateIsWrittenNullAndReadsAbsent) {
    RecentProjects list;
    RecentProject e;
    e.path = "/p";
    e.name = "n";
    // Null stands for both a missing and a non-finite rate, so NaN does not come back as NaN.
    e.frame_rate = std::numeric_limits<double>::quiet_NaN();
    list.projects.push_back(e);
    auto text = value_of(write_recent_projects_json(list));
    EXPECT_NE(text.find("\"frame_rate\": null"), std::string::npos);
    EXPECT_FALSE(value_of(read_recent_projects_json(text)).projects[0].frame_rate.has_value());

    // The same list now also has a path that is not UTF-8. That fails the whole write, while the
    // bad frame rate alone did not.
    list.projects[0].path = "/p/\xFF";
    EXPECT_EQ(message_of(write_recent_projects_json(list)), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace ve_project
