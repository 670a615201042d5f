// The analysis flows' rules that read no state: cost, windows and keys, error
// texts, range labels, and the reading of highlight answers.
#include "assistant/analysis/consent_flow.hpp"
#include "assistant/analysis/highlight_flow.hpp"
#include "assistant/analysis/indexing_flow.hpp"
#include "assistant/analysis/question_flow.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrova::assistant {
namespace analysis_rules_tests {

// Pins exact results of functions called directly on ConsentFlow, IndexingFlow, QuestionFlow and
// HighlightFlow, without creating a flow object. Most tests walk a local table of inputs and
// expected values and stream the input into the failure message, so a failing row can be told from
// its neighbours. The highlight tests follow an answer in stages: a line is parsed into times and
// a title, placed in the source as a moment, then sorted and thinned. The tests share no state, so
// their order does not matter. The small helpers only build inputs; u() reads literals as UTF-8,
// which the dashes, curly quotes and non-Latin titles need.
QString u(const char* text) { return QString::fromUtf8(text); }

TEST(ConsentCost, SevenCreditsPerHundredSecondsInWholeMilliseconds) {
    struct Case {
        double seconds;
        std::int64_t cost;
        std::int64_t estimate;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The cost rounds up: 30 s is 2.1 credits and costs 3, 240 s is 16.8 and costs 17. The
    // expected estimates fit one per full 240 s with a minimum of 1, so 600 s gives 2. Zero,
    // negative, NaN and infinite lengths fall back to 1 and 1.
    const Case cases[] = {
        {30, 3, 1},     {600, 42, 2}, {3600, 252, 15}, {0.3, 1, 1}, {100, 7, 1}, {200, 14, 1},
        {nan, 1, 1},    {-5, 1, 1},   {0, 1, 1},       {inf, 1, 1},
        {240, 17, 1},   {480, 34, 2}, {100.001, 8, 1},  // a thousandth of a second more costs a credit more
    };
    for (const Case& c : cases) {
        const ConsentCost cost = ConsentFlow::consentCost(c.seconds);
        EXPECT_EQ(cost.cost, c.cost) << c.seconds;
        EXPECT_EQ(cost.estimate, c.estimate) << c.seconds;
        // Even a NaN or infinite length must yield a finite number of minutes.
        EXPECT_TRUE(std::isfinite(cost.minutes)) << c.seconds;
        EXPECT_GE(cost.minutes, 0.01) << c.seconds;
    }
    EXPECT_DOUBLE_EQ(ConsentFlow::consentCost(90).minutes, 1.5);
    // 0.3 s would be 0.005 minutes, so the lower bound of 0.01 applies.
    EXPECT_DOUBLE_EQ(ConsentFlow::consentCost(0.3).minutes, 0.01);
    // The stored minutes give the same cost back.
    EXPECT_EQ(ConsentFlow::consentCost(ConsentFlow::consentCost(600).minutes * 60).cost, 42);
}

TEST(AnalysisWindows, OneUpToAnHourElseParts) {
    struct Case {
        double sourceIn;
        double duration;
        QList<AnalysisWindow> windows;
    };
    // Up to 3600 s stays one window, passed through unchanged even when the length is zero or
    // negative. Beyond that the pieces are 3300 s and the last takes the rest: 3601 s from 100
    // gives 3300 s at 100 and 301 s at 3400. An exact multiple such as 19800 s leaves no empty
    // seventh piece, and NaN gives no windows.
    const Case cases[] = {
        {10, 3600, {{10, 3600}}},
        {0, 0, {{0, 0}}},
        {5, -3, {{5, -3}}},
        {0, 3600.5, {{0, 3300}, {3300, 300.5}}},
        {100, 3601, {{100, 3300}, {3400, 301}}},
        {0, 19800, {{0, 3300}, {3300, 3300}, {6600, 3300}, {9900, 3300}, {13200, 3300}, {16500, 3300}}},
        {0, std::numeric_limits<double>::quiet_NaN(), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(IndexingFlow::segmentWindows(c.sourceIn, c.duration), c.windows) << c.duration;
    EXPECT_EQ(IndexingFlow::segmentWindows(0, 19800.5).size(), 7);
    // An endless length stops as soon as it is known to be too long.
    EXPECT_EQ(IndexingFlow::segmentWindows(0, std::numeric_limits<double>::infinity()).size(), 7);
}

TEST(AnalysisWindows, KeysNamesAndLabels) {
    const QString path = u("/media/a|b.mp4");
    EXPECT_EQ(IndexingFlow::cacheKey(path, {0, 3600}, 0, 1), u("/media/a|b.mp4|0|3600"));
    // Start and length are cut to whole seconds, not rounded: 30.7 becomes 30.
    EXPECT_EQ(IndexingFlow::cacheKey(path, {12.9, 30.7}, 0, 1), u("/media/a|b.mp4|12|30"));
    // The suffix appears only when there are several windows. It counts from 0, while the names
    // and labels below count from 1.
    EXPECT_EQ(IndexingFlow::cacheKey(path, {0, 3300}, 0, 2), u("/media/a|b.mp4|0|3300|s0"));
    EXPECT_EQ(IndexingFlow::cacheKey(path, {3300, 301}, 1, 2), u("/media/a|b.mp4|3300|301|s1"));
    // Cutting goes toward zero, so -0.5 is written as 0, without a sign.
    EXPECT_EQ(IndexingFlow::cacheKey(path, {-0.5, 0.5}, 0, 1), u("/media/a|b.mp4|0|0"));
    EXPECT_EQ(IndexingFlow::indexName(u("Intro"), 0, 1), u("Intro"));
    EXPECT_EQ(IndexingFlow::indexName(u("Intro"), 0, 2), u("Intro · part 1"));
    EXPECT_EQ(IndexingFlow::indexName(u("Intro"), 1, 2), u("Intro · part 2"));
    EXPECT_EQ(IndexingFlow::windowLabel(0, 1), QString());
    EXPECT_EQ(IndexingFlow::windowLabel(0, 2), u("part 1/2 · "));
    EXPECT_EQ(IndexingFlow::windowLabel(2, 3), u("part 3/3 · "));
}

TEST(FriendlyAnalyzeError, FirstMatchingRowInOrderIgnoringCase) {
    struct Case {
        const char* error;
        const char* text;
    };
    // The first row matches both the size and the timeout wording, which fixes that size is tested
    // before timeout. Unknown and empty errors get the general text.
    const Case cases[] = {
        {"HTTP 413 then timed out", "“Intro” is too large to analyze. Try a shorter section."},
        {"payload too large", "“Intro” is too large to analyze. Try a shorter section."},
        {"Insufficient credits", "You don't have enough credits to analyze “Intro”."},
        {"status 402", "You don't have enough credits to analyze “Intro”."},
        {"Please Sign In", "Please sign in again to analyze video."},
        {"session expired", "Please sign in again to analyze video."},
        {"401 unauthorized", "Please sign in again to analyze video."},
        {"forbidden 403", "Please sign in again to analyze video."},
        {"the request TIMED OUT", "Analyzing “Intro” timed out. Please try again."},
        {"Timeout", "Analyzing “Intro” timed out. Please try again."},
        {"disk on fire", "Couldn't analyze “Intro”. Please try again."},
        {"", "Couldn't analyze “Intro”. Please try again."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IndexingFlow::friendlyAnalyzeError(u(c.error), u("Intro")), u(c.text)) << c.error;
    }
    // A name with its own placeholders is shown as it is.
    EXPECT_EQ(IndexingFlow::friendlyAnalyzeError(u("x"), u("%1 %2")), u("Couldn't analyze “%1 %2”. Please try again."));
}

TEST(QuestionRanges, MinutesRoundedHalvesAwayFromZero) {
    EXPECT_EQ(QuestionFlow::rangeLabel(0, 3300), u("0–55 min"));
    EXPECT_EQ(QuestionFlow::rangeLabel(3300, 3300), u("55–110 min"));
    EXPECT_EQ(QuestionFlow::rangeLabel(6600, 1400), u("110–133 min"));
    // Start and end are rounded separately: 90 s is 1.5 minutes and shows as 2, the end at 150 s
    // is 2.5 and shows as 3. Rounding halves to even would show 2–2.
    EXPECT_EQ(QuestionFlow::rangeLabel(90, 60), u("2–3 min"));
}

TEST(HighlightLines, ReadAsStartEndAndTitle) {
    struct Case {
        const char* line;
        std::optional<HighlightLine> want;
    };
    // Seconds need two digits, so 12:5 fails, but their range is not checked: 1:75 reads as 60 +
    // 75 = 135. An end before its start also passes here; momentsFromAnswer deals with it. A
    // separator with nothing after it gives the title Highlight, whereas a line that stops at the
    // second time is rejected.
    const Case cases[] = {
        {"1:05 | 1:48 | The pivot to studio software", HighlightLine{65, 108, u("The pivot to studio software")}},
        {"- 0:30 – 1:10: **Title**", HighlightLine{30, 70, u("Title")}},
        {"1:02:03 | 1:03:00 | X", HighlightLine{3723, 3780, u("X")}},
        {"12:5 | 0:20 | X", std::nullopt},
        {"0:10 | 0:20 |", HighlightLine{10, 20, u("Highlight")}},
        {"3. 10:00 - 12:30 • Launch day", HighlightLine{600, 750, u("Launch day")}},
        {"\t 0:01 to 0:09 ## Opening shot. \t", HighlightLine{1, 9, u("Opening shot")}},
        {"1:75 | 2:00 | Loose fields", HighlightLine{135, 120, u("Loose fields")}},
        {"no times here", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"0:10 0:20", std::nullopt},  // no title
    };
    for (const Case& c : cases) EXPECT_EQ(HighlightFlow::parseHighlightLine(u(c.line)), c.want) << c.line;
}

TEST(HighlightLines, Timestamps) {
    EXPECT_EQ(HighlightFlow::parseTimestamp(u("1:05")), 65.0);
    EXPECT_EQ(HighlightFlow::parseTimestamp(u(" 1:02:03\t")), 3723.0);
    // Empty fields are skipped, so this still counts as two parts. One part or four are refused.
    EXPECT_EQ(HighlightFlow::parseTimestamp(u("1::05")), 65.0);
    EXPECT_EQ(HighlightFlow::parseTimestamp(u("5")), std::nullopt);
    EXPECT_EQ(HighlightFlow::parseTimestamp(u("1:2:3:4")), std::nullopt);
    EXPECT_EQ(HighlightFlow::parseTimestamp(u("a:05")), std::nullopt);
}

// The second argument is a length, not an end time.
AnalyzedSegment window(double start, double dur) {
    AnalyzedSegment s;
    s.index.video_id = "v";
    s.startSec = start;
    s.durSec = dur;
    return s;
}

TEST(HighlightMoments, ClampedPlacedAndLabelled) {
    // The introduction and blank lines yield no moments, and the answer's order is kept; sorting
    // is left to keepDistinct.
    auto moments = HighlightFlow::momentsFromAnswer(
        u("Here you go:\n1:05 | 1:48 | The pivot to studio software\n\n0:10 | 0:11 | Short\n0:00 | 5:00 | Long\n"
          "0:30 | 0:20 | Backwards\n9:00 | 9:30 | Past the end"),
        window(0, 400), 0);
    ASSERT_EQ(moments.size(), 5);
    EXPECT_EQ(moments[0], (HighlightMoment{65, 43, u("The pivot to studio software"), u("1:05–1:48")}));
    // Lengths are held between 4 and 120 s: this one lasts 1 s and is stretched to 4, and the next
    // is cut from 300 to 120. The label shows the adjusted end.
    EXPECT_EQ(moments[1], (HighlightMoment{10, 4, u("Short"), u("0:10–0:14")}));
    EXPECT_EQ(moments[2], (HighlightMoment{0, 120, u("Long"), u("0:00–2:00")}));
    EXPECT_EQ(moments[3], (HighlightMoment{30, 4, u("Backwards"), u("0:30–0:34")}));
    // The end is first limited to the window's 400 s, which leaves 400 - 540, a negative length,
    // so the minimum of 4 applies instead of the 30 s asked for. The start is not moved back.
    EXPECT_EQ(moments[4], (HighlightMoment{540, 4, u("Past the end"), u("9:00–9:04")}));

    // The second of two windows: times in the window move to the source.
    auto second = HighlightFlow::momentsFromAnswer(u("0:05 | 0:35 | X\n6:45 | 7:00 | Y"), window(3300, 3300), 0);
    ASSERT_EQ(second.size(), 2);
    EXPECT_DOUBLE_EQ(second[0].sourceStart, 3305);
    EXPECT_EQ(second[0].label, u("55:05–55:35"));
    EXPECT_DOUBLE_EQ(second[1].sourceStart, 3705);
    EXPECT_EQ(second[1].label, u("1:01:45–1:02:00"));
    // Labels count from the first window's start, not from the file's.
    auto shifted = HighlightFlow::momentsFromAnswer(u("1:02:05 | 1:02:15 | Z"), window(100, 4000), 100);
    ASSERT_EQ(shifted.size(), 1);
    EXPECT_DOUBLE_EQ(shifted[0].sourceStart, 3825);
    EXPECT_TRUE(shifted[0].label.startsWith(u("1:02:05")));
}

HighlightMoment at(double start, const char* title) { return HighlightMoment{start, 10, u(title), QString()}; }

TEST(HighlightMoments, SortedDistinctAndAtMostEight) {
    // Spacing is measured from the last moment kept, not the last one seen: c lies only 0.5 s
    // after b, but b was dropped, so c is compared with a.
    auto kept = HighlightFlow::keepDistinct({at(10, "b"), at(12.5, "d"), at(8.5, "a"), at(10.5, "c"), at(10.5, "e")});
    ASSERT_EQ(kept.size(), 3);
    EXPECT_EQ(kept[0].title, u("a"));  // b, 1.5 s after a, goes
    EXPECT_EQ(kept[1].title, u("c"));  // 2 s after a: stays, and comes before e, which it ties
    EXPECT_EQ(kept[2].title, u("d"));  // 2 s after c: stays

    QList<HighlightMoment> ten;
    // Added latest first, so the checks below show that sorting precedes the limit: the earliest
    // eight stay, 0 to 210, and 240 and 270 go.
    for (int i = 9; i >= 0; --i) ten << at(i * 30, "m");
    const auto eight = HighlightFlow::keepDistinct(ten);
    ASSERT_EQ(eight.size(), 8);
    EXPECT_DOUBLE_EQ(eight.first().sourceStart, 0);
    EXPECT_DOUBLE_EQ(eight.last().sourceStart, 210);
}

TEST(HighlightPrompt, FourLinesOfFixedText) {
    const QString prompt = HighlightFlow::highlightPrompt();
    // Counts UTF-8 bytes, not characters; any change to the prompt's wording must update this
    // number.
    EXPECT_EQ(prompt.toUtf8().size(), 399);
    EXPECT_EQ(prompt.count(QLatin1Char('\n')), 3);
    // The prompt's closing example is the same line that the parsing test reads, so the format
    // asked for and the format understood stay in step.
    EXPECT_TRUE(prompt.endsWith(u("1:05 | 1:48 | The pivot to studio software")));
}

TEST(HighlightFiles, SafeTitles) {
    struct Case {
        const char* title;
        const char* safe;
    };
    // Letters and digits of any of these scripts stay, while punctuation, slashes and line breaks
    // are removed without a space in their place. Outer whitespace is trimmed but an inner tab
    // survives. If nothing is left, the title is Highlight.
    const Case cases[] = {
        {"Wow: it works!", "Wow it works"},
        {"../../etc/passwd", "etcpasswd"},
        {"Café déjà vu", "Café déjà vu"},
        {"東京 の 夜", "東京 の 夜"},
        {"٣ أشياء", "٣ أشياء"},
        {"  \t tabs\tinside \t", "tabs\tinside"},
        {"***", "Highlight"},
        {"", "Highlight"},
        {"a\nb", "ab"},
    };
    for (const Case& c : cases) EXPECT_EQ(HighlightFlow::safeTitle(u(c.title)), u(c.safe)) << c.title;
    EXPECT_LE(HighlightFlow::safeTitle(QString(500, QLatin1Char('x'))).size(), 100);
}

}  // namespace analysis_rules_tests
}  // namespace kestrova::assistant
