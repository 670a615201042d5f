// Grouping spoken words into caption clips over one timeline clip.
#include "assistant/subtitles/caption_builder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace kestrova::assistant {
namespace {

using editor_model::MediaKind;
using ve_ffi::FfiTranscriptWord;

// Stands in for a missing time, both in a word's start or end and, in the last test, in the clip's
// own duration. Ordinary range comparisons with it are false, so such input needs a check of its
// own.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// A word that starts and ends at infinity does not end before it starts, so the rule against
// reversed times would not drop it.
constexpr double inf = std::numeric_limits<double>::infinity();

// Times are timeline seconds, after the placement has been applied. The text is checked against
// both the text and the name of the resulting clip.
struct Caption {
    double start;
    double duration;
    std::string text;
};

// One row of the table: words go in with source file seconds, and the wanted captions are listed
// in the order the builder returns them.
struct Case {
    const char* what;
    CaptionPlacement placement;
    std::vector<FfiTranscriptWord> words;
    std::vector<Caption> want;
};

// A clip at 10 s on the timeline playing 20 s of its file from 2 s.
constexpr CaptionPlacement plain{10, 2, 20, 1, false, 3};
// A clip at 100 s playing 5 s of timeline at double speed from the file's start.
constexpr CaptionPlacement fast{100, 0, 5, 2, false, 1};
// Source 0-10 s plays from its end within 5 s of timeline. A word at 8-9 s is therefore heard from
// (10 - 9) / 2 = 0.5 s to (10 - 8) / 2 = 1 s, which is 100.5 to 101 on the timeline.
constexpr CaptionPlacement fastBackwards{100, 0, 5, 2, true, 1};
// The sign gives the direction and the magnitude the rate, with the reverse flag left off. A word
// at 2-3 s is heard from (10 - 3) / 2 = 3.5 s.
constexpr CaptionPlacement negativeSpeed{100, 0, 5, -2, false, 1};

TEST(BuildCaptionClips, GroupsWordsByTheRules) {
    // Several rows sit on a boundary. The out-point is exclusive: the plain clip ends at source 2
    // + 20 = 22 s, so a word starting at 22.0 is dropped, while one spoken 21-23 s is cut to one
    // second. The word that takes a span to 3 s still joins the caption it closes. The 0.4 s
    // minimum may overlap the next caption, as "hi!" does, running to 11.4 s while "you?" starts
    // at 11.3 s. Backwards clips return captions in source order, so timeline starts fall from
    // 103.5 to 100.5.
    const Case cases[] = {
        {"seven words within 3 s make one caption; the eighth starts the next",
         plain,
         {{"a", 2.0, 2.2}, {"b", 2.3, 2.5}, {"c", 2.6, 2.8}, {"d", 2.9, 3.1}, {"e", 3.2, 3.4}, {"f", 3.5, 3.7},
          {"g", 3.8, 4.0}, {"h", 4.1, 4.3}},
         {{10.0, 2.0, "a b c d e f g"}, {12.1, 0.4, "h"}}},
        {"a comma does not close a caption",
         plain,
         {{"hi,", 3.0, 3.2}, {"there", 3.3, 3.5}},
         {{11.0, 0.5, "hi, there"}}},
        {"an exclamation mark and a question mark do",
         plain,
         {{"hi!", 3.0, 3.2}, {"you?", 3.3, 3.5}, {"yes", 3.6, 4.4}},
         {{11.0, 0.4, "hi!"}, {11.3, 0.4, "you?"}, {11.6, 0.8, "yes"}}},
        {"a span of 3 s closes the caption",
         plain,
         {{"long", 2.0, 2.5}, {"pause", 4.9, 5.1}, {"next", 5.2, 5.6}},
         {{10.0, 3.1, "long pause"}, {13.2, 0.4, "next"}}},
        {"a one-word caption lasts 0.4 s",
         plain,
         {{"ok", 4.0, 4.1}},
         {{12.0, 0.4, "ok"}}},
        {"a word starting before the in-point is dropped, even ending inside the clip",
         plain,
         {{"early", 1.9, 2.5}, {"late", 2.5, 3.0}},
         {{10.5, 0.5, "late"}}},
        {"a word starting before the out-point stays; its caption ends at the clip's end",
         plain,
         {{"end", 21.0, 23.0}, {"after", 22.0, 22.5}},
         {{29.0, 1.0, "end"}}},
        {"words given out of order come out in start order",
         plain,
         {{"b", 3.0, 3.2}, {"a", 2.5, 2.7}, {"c", 3.3, 3.4}},
         {{10.5, 0.9, "a b c"}}},
        {"words with a time that is not a number, or ending before they start, are dropped",
         plain,
         {{"x", nan, 3.0}, {"y", 3.0, nan}, {"z", inf, inf}, {"w", 3.5, 3.0}, {"kept", 4.0, 4.5}},
         {{12.0, 0.5, "kept"}}},
        {"a clip at double speed takes twice its length of source",
         fast,
         {{"six", 6.0, 7.0}, {"eight", 8.0, 9.0}, {"beyond", 10.0, 10.5}},
         {{103.0, 1.5, "six eight"}}},
        {"a word at source 8 s of a double-speed clip starts at 4 s",
         fast,
         {{"eight.", 8.0, 9.0}},
         {{104.0, 0.5, "eight."}}},
        {"played backwards, that word is heard ending at 1 s",
         fastBackwards,
         {{"eight.", 8.0, 9.0}},
         {{100.5, 0.5, "eight."}}},
        {"a negative speed plays backwards too",
         negativeSpeed,
         {{"eight.", 8.0, 9.0}, {"two.", 2.0, 3.0}},
         {{103.5, 0.5, "two."}, {100.5, 0.5, "eight."}}},
        {"a speed of 0 counts as 1",
         CaptionPlacement{0, 0, 5, 0, false, 1},
         {{"four", 4.0, 4.5}, {"six", 6.0, 6.5}},
         {{4.0, 0.5, "four"}}},
        {"no words, no captions", plain, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = buildCaptionClips(c.words, c.placement);
        // Stops here on a mismatch, because the loop below uses the index of a result to read the
        // wanted list.
        ASSERT_EQ(got.size(), static_cast<qsizetype>(c.want.size()));
        for (qsizetype i = 0; i < got.size(); ++i) {
            const Caption& want = c.want[static_cast<std::size_t>(i)];
            SCOPED_TRACE(want.text);
            // A tolerance is needed because sums such as 10 + (4.1 - 2.0) are not exact in binary
            // floating point.
            EXPECT_NEAR(got[i]->start, want.start, 1e-9);
            EXPECT_NEAR(got[i]->duration, want.duration, 1e-9);
            EXPECT_EQ(got[i]->text, QString::fromStdString(want.text));
            EXPECT_EQ(got[i]->name, QString::fromStdString(want.text));
            EXPECT_EQ(got[i]->track, c.placement.track);
        }
    }
}

// Each word ends in a full stop, which closes its caption, so three words give three clips to
// compare. The look is compared exactly because these values are set, not computed.
TEST(BuildCaptionClips, CaptionsLookAlikeAndEachHasItsOwnIds) {
    const auto got = buildCaptionClips({{"one.", 3.0, 3.5}, {"two.", 4.0, 4.5}, {"three.", 5.0, 5.5}}, plain);
    ASSERT_EQ(got.size(), 3);
    // Clip ids and media ids share one set, so a clip whose two ids were equal would also be
    // caught.
    std::set<QUuid> ids;
    for (const auto& clip : got) {
        const auto& f = *clip;
        EXPECT_EQ(f.kind, MediaKind::text);
        EXPECT_EQ(f.sourceIn, 0);
        // The subtitle job tests recognise captions by this size. If it changes, their captions()
        // helper has to change with it.
        EXPECT_EQ(f.fontSize, 42);
        EXPECT_EQ(f.posX, 0.5);
        EXPECT_EQ(f.posY, 0.85);
        EXPECT_EQ(f.color, QStringLiteral("#FFFFFF"));
        EXPECT_FALSE(f.bgColor.has_value());
        EXPECT_TRUE(f.bold);
        EXPECT_FALSE(f.italic);
        EXPECT_TRUE(f.shadow);
        EXPECT_EQ(f.align, QStringLiteral("center"));
        EXPECT_EQ(f.speed, 1);
        EXPECT_FALSE(f.reverse);
        EXPECT_EQ(f.opacity, 1);
        EXPECT_EQ(f.scale, 1);
        EXPECT_EQ(f.contrast, 1);
        EXPECT_EQ(f.saturation, 1);
        EXPECT_EQ(f.font, QString());
        EXPECT_FALSE(f.linkId.has_value());
        EXPECT_FALSE(f.strokeColor.has_value());
        EXPECT_EQ(f.transInKind, QStringLiteral("none"));
        EXPECT_EQ(f.transOutKind, QStringLiteral("none"));
        EXPECT_TRUE(f.thumbs.empty());
        EXPECT_TRUE(f.waveform.empty());
        EXPECT_FALSE(f.id.isNull());
        EXPECT_FALSE(f.mediaId.isNull());
        ids.insert(f.id);
        ids.insert(f.mediaId);
    }
    // Three captions with two ids each; one repeated id would leave five or fewer.
    EXPECT_EQ(ids.size(), 6u);
}

// A test for zero or less would let the not-a-number length through, since that comparison is
// false for it. The word starts after the in-point, so the clip's length is what rules it out.
TEST(BuildCaptionClips, AClipWithoutLengthGetsNone) {
    for (double duration : {0.0, -1.0, nan}) {
        EXPECT_TRUE(buildCaptionClips({{"word", 0.5, 0.6}}, CaptionPlacement{0, 0, duration, 1, false, 1}).isEmpty());
    }
}

}  // namespace
}  // namespace kestrova::assistant
