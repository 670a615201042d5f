/*
 * Checks the rules behind the director's texts: sizes, folders, filter matches, scene numbers,
 * durations and totals, then the duration stepper and the choice of phase. The functions under
 * test turn plain values into plain values, so there is no fixture and no order between the tests.
 * The byte, filter and stepper tables stream their input into the failure message, so a broken row
 * names itself.
 */
#include "demos/director/director_labels.hpp"
#include "demos/director/director_phase.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace kestrova::demos {
namespace {

TEST(DirectorLabels, ByteLabelsHaveNoUnitAboveKilobytes) {
    // Kilobytes are whole units of 1024 rounded down: 2047 still reads 1 KB, and 10'485'760 / 1024
    // gives 10240 KB rather than 10 MB.
    const std::vector<std::pair<std::uint64_t, const char*>> cases{
        {0, "0 B"}, {1023, "1023 B"}, {1024, "1 KB"}, {2047, "1 KB"}, {2048, "2 KB"}, {10'485'760, "10240 KB"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(byteLabel(bytes).toStdString(), text) << bytes;
}

TEST(DirectorLabels, FoldersOfPaths) {
    EXPECT_EQ(folderText("page.tsx"), "/");
    EXPECT_EQ(folderText("src/app/dashboard/page.tsx"), "src/app/dashboard");
    // A leading slash leaves nothing before the last slash, so the folder is empty; the "/" above
    // stands for a path with no slash at all.
    EXPECT_EQ(folderText("/page.tsx"), "");
}

TEST(DirectorLabels, TheFilterSearchesTheWholePathIgnoringCase) {
    struct Case {
        const char* query;
        const char* rel;
        bool matches;
    };
    // Spaces and tabs around the query are dropped, and a query left empty matches. The slash
    // counts as text: "app/" is not found in "App.tsx".
    const std::vector<Case> cases{
        {"", "src/app/page.tsx", true},
        {"   ", "src/app/page.tsx", true},
        {" DASH ", "src/app/dashboard/page.tsx", true},
        {"\tdash\t", "src/app/dashboard/page.tsx", true},
        {"app/", "src/app/dashboard/page.tsx", true},
        {"app/", "src/components/App.tsx", false},
        {"app/", "mobile/APP/Home.swift", true},
        {"dash\n", "src/app/dashboard/page.tsx", false},  // line breaks stay in the query
        {"ΟΔΟΣ", "src/οδος/page.tsx", true},               // case folding beyond ASCII
        {"cafe", "src/café/page.tsx", false},              // accents count
        {"settings", "src/app/page.tsx", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fileMatches(QString::fromUtf8(c.query), QString::fromUtf8(c.rel)), c.matches)
            << "\"" << c.query << "\" in " << c.rel;
    }
}

TEST(DirectorLabels, SceneNumbersDurationsAndTotals) {
    EXPECT_EQ(sceneNumberText(0), "01");
    EXPECT_EQ(sceneNumberText(8), "09");
    EXPECT_EQ(sceneNumberText(9), "10");
    EXPECT_EQ(sceneNumberText(10), "11");
    EXPECT_EQ(durationText(6), "6.0s");
    EXPECT_EQ(durationText(12.5), "12.5s");
    struct Total {
        int scenes;
        double seconds;
        const char* text;
    };
    // Halves round up: 6 + 6.5 + 4 = 16.5 gives 17 and 2.5 gives 3, where rounding to even would
    // give 16 and 2. The words stay plural for one.
    const std::vector<Total> totals{{3, 6 + 6.5 + 4, "3 scenes · 17 seconds"},
                                    {3, 2.5, "3 scenes · 3 seconds"},
                                    {1, 1.0, "1 scenes · 1 seconds"},
                                    {2, 14.49, "2 scenes · 14 seconds"},
                                    {0, 0, "0 scenes · 0 seconds"}};
    for (const auto& t : totals) EXPECT_EQ(totalsText(t.scenes, t.seconds).toStdString(), t.text);
    EXPECT_EQ(groundingText(4, 0), "4 components · 0 references");
}

TEST(DirectorLabels, TheStepperMovesHalfSecondsWithinItsBounds) {
    struct Step {
        double from;
        int direction;
        double to;
        const char* label;
    };
    // The step is added first and the sum is then held to 1.0 to 30.0: 29.8 + 0.5 = 30.3 becomes
    // 30.0, and 45.0 - 0.5 = 44.5 does too. Not-a-number ends at 1.5, so it cannot stick in a
    // scene.
    const std::vector<Step> steps{
        {4.099999904632568, +1, 4.599999904632568, "4.6s"},
        {29.8, +1, 30.0, "30.0s"},
        {30.0, +1, 30.0, "30.0s"},
        {1.2, -1, 1.0, "1.0s"},
        {1.0, -1, 1.0, "1.0s"},
        {6.0, -1, 5.5, "5.5s"},
        {45.0, -1, 30.0, "30.0s"},
        {std::numeric_limits<double>::quiet_NaN(), +1, 1.5, "1.5s"},
    };
    for (const auto& s : steps) {
        const double to = stepDuration(s.from, s.direction);
        EXPECT_DOUBLE_EQ(to, s.to) << s.from;
        EXPECT_EQ(durationText(to).toStdString(), s.label) << s.from;
    }
}

TEST(DirectorPhase, ChosenInOrderFromTheState) {
    struct Case {
        DirectorState state;
        DirectorPhase phase;
    };
    // Either of the first two flags means planning, even with the later ones set; then the third
    // decides for review and the fourth for the picker. With no flag set, failure is left.
    const std::vector<Case> cases{
        {{true, false, false, false}, DirectorPhase::planning},
        {{false, true, false, true}, DirectorPhase::planning},
        {{true, false, true, true}, DirectorPhase::planning},
        {{false, false, true, true}, DirectorPhase::review},
        {{false, false, false, true}, DirectorPhase::picker},
        {{false, false, false, false}, DirectorPhase::failure},
    };
    for (const auto& c : cases) EXPECT_EQ(rawValue(directorPhase(c.state)), rawValue(c.phase));
}

}  // namespace
}  // namespace kestrova::demos
