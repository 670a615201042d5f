/*
 * Checks how a project's view state is stored as a small JSON file in the cache folder. The tests
 * go through write and read for the whole path, place raw bytes in the file to see what read
 * refuses, and call encode and parse directly for exact numbers. Those that touch files hold a
 * ScopedCacheHome first, so that the store works under its root.
 */
#include "editor_model/session/view_state_store.hpp"

#include "session_test_support.hpp"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

namespace kestrova::editor_model::testing {
namespace {

const std::string tripPath = "/home/a/Videos/Kestrova/Trip";

// Replaces the whole file. The stream closes on return, so a read that follows sees all the bytes.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ViewStateStore, FilesAreNamedByTheDigestOfThePathText) {
    ScopedCacheHome cache;
    EXPECT_EQ(ViewStateStore::fileName(tripPath),
              "ba47b1576f19fe426120054160792f6ac2f25ab06ac36836a6598b7bb75578b0.json");
    // The path is digested as text and not normalised, so a trailing slash gives another file.
    EXPECT_EQ(ViewStateStore::fileName(tripPath + "/"),
              "29715c79860c49348460e51693f661aeae28033c6b2afd75e848e88c502afe7d.json");
    auto file = ViewStateStore::file(tripPath);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(*file, std::filesystem::path(cache.root()) / "kestrova" / "viewstate" /
                         "ba47b1576f19fe426120054160792f6ac2f25ab06ac36836a6598b7bb75578b0.json");
    // Asking for the file also leaves its folder in place. The read test below relies on that,
    // because ofstream creates no folders.
    EXPECT_TRUE(std::filesystem::is_directory(file->parent_path()));
}

TEST(ViewStateStore, WritesOneCompactObjectThatReadsBack) {
    ScopedCacheHome cache;
    const ProjectViewState state{120.5, 7.25, 400, 250, 310};
    ASSERT_TRUE(ViewStateStore::write(tripPath, state));
    EXPECT_EQ(ViewStateStore::read(tripPath), state);
    const std::string text = readFile(*ViewStateStore::file(tripPath));
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find(' '), std::string::npos);
    auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(text));
    EXPECT_EQ(doc.object().keys().size(), 5);
}

TEST(ViewStateStore, NonFiniteValuesWriteNothing) {
    ScopedCacheHome cache;
    ProjectViewState state;
    ASSERT_TRUE(ViewStateStore::write(tripPath, state));
    ProjectViewState bad = state;
    bad.playhead = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(ViewStateStore::write(tripPath, bad));
    // A refused write must leave the earlier file as it was.
    EXPECT_EQ(ViewStateStore::read(tripPath), state);
}

TEST(ViewStateStore, ReadsOnlyCompleteNumericStates) {
    ScopedCacheHome cache;
    // The closing brace is left off so that cases can append further keys.
    const std::string good =
        R"({"rightPanelWidth":900,"pxPerSec":1,"playhead":-3,"timelineHeight":100,"leftPanelWidth":150)";
    std::string padded = good;
    // Adds 71,680 filler characters. The JSON is valid and a short extra key is accepted, so size
    // alone is the reason for refusal.
    padded.append(R"(,"pad":")").append(70 * 1024, 'x').append("\"}");
    std::vector<std::pair<std::string, bool>> cases;
    cases.emplace_back(good + "}", true);
    cases.emplace_back(good + R"(,"extra":"x"})", true);
    cases.emplace_back(R"({"pxPerSec":1,"playhead":-3,"timelineHeight":100,"leftPanelWidth":150})", false);
    cases.emplace_back(R"({"rightPanelWidth":900,"pxPerSec":1,"playhead":"0","timelineHeight":100,"leftPanelWidth":150})",
                       false);
    cases.emplace_back(R"({"rightPanelWidth":900,"pxPerSec":1,"playhead":null,"timelineHeight":100,"leftPanelWidth":150})",
                       false);
    cases.emplace_back("[1,2,3,4,5]", false);
    cases.emplace_back("not json", false);
    cases.emplace_back("", false);
    cases.emplace_back(padded, false);
    for (const auto& [bytes, valid] : cases) {
        // Cut to 80 characters so that the padded case does not flood the output.
        SCOPED_TRACE(bytes.substr(0, 80));
        writeFile(*ViewStateStore::file(tripPath), bytes);
        EXPECT_EQ(ViewStateStore::read(tripPath).has_value(), valid);
    }
}

// What is written must read back bit for bit, at the edges of the number range too,
// and numbers the reader cannot hold as finite doubles are refused, never clamped.
TEST(ViewStateStore, EncodedStatesReadBackExactly) {
    constexpr double max = std::numeric_limits<double>::max();
    constexpr double tiny = std::numeric_limits<double>::denorm_min();
    const std::vector<ProjectViewState> states = {
        {70, 0, 320, 300, 300},
        {max, -max, tiny, -tiny, 0.1},
        {1e-300, 123456789.123456789, 1.0 / 3.0, 2.5e15, 9007199254740993.0},
    };
    for (const auto& state : states) {
        const std::string bytes = ViewStateStore::encode(state);
        SCOPED_TRACE(bytes);
        const auto back = ViewStateStore::parse(bytes);
        ASSERT_TRUE(back.has_value());
        // Comparing bytes tells 0 from -0, which == does not. It works only while the struct has
        // no padding.
        EXPECT_EQ(std::memcmp(&*back, &state, sizeof state), 0);
    }
    // The largest finite double is about 1.8e308, so these are valid JSON numbers without a finite
    // double value.
    for (const char* number : {"1e400", "-1e400", "1e99999999999"}) {
        // Doubled braces print as single ones; the lone pair takes the number.
        const std::string bytes = fmt::format(
            R"({{"pxPerSec":{},"playhead":0,"timelineHeight":1,"leftPanelWidth":1,"rightPanelWidth":1}})", number);
        SCOPED_TRACE(bytes);
        EXPECT_FALSE(ViewStateStore::parse(bytes).has_value());
    }
}

}  // namespace
}  // namespace kestrova::editor_model::testing
