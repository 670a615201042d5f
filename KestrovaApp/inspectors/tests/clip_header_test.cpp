/*
 * Checks what a clip's header says about it: a summary line of kind, lane and length, the choice
 * of tile, and labelled rows of timecodes. Each test builds clips with clipOf and passes them
 * straight to the function under test, with no window involved. Values that need an odd track,
 * length or source start are written through edit() after the clip is built.
 */
#include "inspectors/clip_header.hpp"

#include "inspector_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrova::inspectors {
namespace {

using namespace testing;

// Lanes are stored from zero and shown from one, so lane 2 reads V3. Audio takes the letter A; the
// other three kinds share V.
TEST(HeaderSummary, NamesKindLaneAndLength) {
    EXPECT_EQ(headerSummary(clipOf(MediaKind::video, 0, 0, 5)), "Video  \u00B7  V1  \u00B7  0:05.00");
    EXPECT_EQ(headerSummary(clipOf(MediaKind::text, 2, 0, 3)), "Text  \u00B7  V3  \u00B7  0:03.00");
    EXPECT_EQ(headerSummary(clipOf(MediaKind::audio, 0, 0, 2.5)), "Audio  \u00B7  A1  \u00B7  0:02.50");
    EXPECT_EQ(headerSummary(clipOf(MediaKind::image, 4, 0, 5)), "Image  \u00B7  V5  \u00B7  0:05.00");
}

TEST(HeaderSummary, ExtremeLaneAndLengthStillRead) {
    TimelineClip c = clipOf(MediaKind::video);
    // The largest 32-bit track: adding one for display must happen in a wider type, or it would
    // overflow. The length, which is not a number, reads as zero.
    c.edit().track = 2147483647;
    c.edit().duration = std::nan("");
    EXPECT_EQ(headerSummary(c), "Video  \u00B7  V2147483648  \u00B7  0:00.00");
}

TEST(HeaderTile, FollowsKindThenThumbnails) {
    const auto thumbs = solidThumbs(Qt::red);
    // Text and audio are given thumbnails as well, which shows that their kind decides first. Only
    // video and image look at thumbnails, and fall back to film without them.
    EXPECT_EQ(headerTile(clipOf(MediaKind::text, 0, 0, 3, thumbs)), HeaderTile::textMark);
    EXPECT_EQ(headerTile(clipOf(MediaKind::audio, 0, 0, 3, thumbs)), HeaderTile::waveform);
    EXPECT_EQ(headerTile(clipOf(MediaKind::video, 0, 0, 3)), HeaderTile::film);
    EXPECT_EQ(headerTile(clipOf(MediaKind::image, 0, 0, 3)), HeaderTile::film);
    EXPECT_EQ(headerTile(clipOf(MediaKind::video, 0, 0, 3, thumbs)), HeaderTile::thumbnail);
    EXPECT_EQ(headerTile(clipOf(MediaKind::image, 0, 0, 3, thumbs)), HeaderTile::thumbnail);
}

TEST(InfoRows, TrimInOnlyForVideoAndAudio) {
    auto labels = [](const TimelineClip& c) {
        std::vector<std::string> out;
        for (const auto& row : infoRows(c)) out.push_back(row.label);
        return out;
    };
    // Images count with text here: they have a start and a duration but no trim row.
    const std::vector<std::string> two{"Start", "Duration"};
    const std::vector<std::string> three{"Start", "Duration", "Trim in"};
    EXPECT_EQ(labels(clipOf(MediaKind::text)), two);
    EXPECT_EQ(labels(clipOf(MediaKind::image)), two);
    EXPECT_EQ(labels(clipOf(MediaKind::video)), three);
    EXPECT_EQ(labels(clipOf(MediaKind::audio)), three);
}

TEST(InfoRows, ValuesAreTimecodes) {
    // 59.996 rounds up to 60.00 seconds, which must carry into the minutes as 1:00.00 and not read
    // 0:60.00. 65.237 rounds to 1:05.24.
    TimelineClip c = clipOf(MediaKind::video, 0, 59.996, 65.237);
    // A negative source start reads as zero, without a minus sign.
    c.edit().sourceIn = -2;
    const auto rows = infoRows(c);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (InfoRow{"Start", "1:00.00"}));
    EXPECT_EQ(rows[1], (InfoRow{"Duration", "1:05.24"}));
    EXPECT_EQ(rows[2], (InfoRow{"Trim in", "0:00.00"}));
}

}  // namespace
}  // namespace kestrova::inspectors
