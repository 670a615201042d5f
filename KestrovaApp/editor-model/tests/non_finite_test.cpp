/*
 * Checks that NaN, infinite and out-of-range values do not reach the timeline or the canvas
 * settings. Edits given such a time change nothing and send no signal, a lane search falls back to
 * its start lane, and the canvas setters keep the previous value.
 */
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kestrova::editor_model {
namespace {

using testing::clipOn;
using testing::mediaItem;
using testing::SignalLog;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(NonFinite, TimesThatAreNotNumbersChangeNothing) {
    EditorModel m;
    const MediaItem image = mediaItem(MediaKind::image, 5);
    m.setMedia({image});
    const TimelineClip c = clipOn(MediaKind::video, 0, 0, 10);
    m.setClips({c});
    SignalLog log(m);
    for (double bad : {nan, inf, -inf}) {
        EXPECT_FALSE(m.addClip(image.id, 0, bad));
        m.addText(bad);
        m.split(c, bad);
        m.splitAtPlayhead(bad);
    }
    EXPECT_EQ(m.clips().size(), 1);
    EXPECT_FALSE(m.canUndo());
    EXPECT_EQ(log.total(), 0);
}

TEST(NonFinite, FreeLaneOfANonFiniteSpanIsTheStartLane) {
    EditorModel m;
    m.setClips({clipOn(MediaKind::video, 0, 0, 10)});
    // The start lane of -2 is raised to 0 first.
    EXPECT_EQ(m.firstFreeTrack(false, -2, nan, 1), 0);
    EXPECT_EQ(m.firstFreeTrack(false, 3, 0, inf), 3);
}

TEST(NonFinite, MediaOfUnknownLengthPlacesAFallbackClip) {
    EditorModel m;
    const MediaItem endless = mediaItem(MediaKind::image, inf);
    m.setMedia({endless});
    ASSERT_TRUE(m.addClip(endless.id, 0, 1));
    // An infinite length cannot be placed, so the clip gets 3 seconds.
    EXPECT_EQ(m.clips()[0]->duration, 3);
}

TEST(CanvasBounds, OutOfRangeValuesKeepThePreviousOne) {
    EditorModel m;
    SignalLog log(m);
    m.setProjWidth(5'000'000'000LL);
    m.setProjWidth(-1);
    m.setProjHeight(4'294'967'296LL);
    m.setFrameRate(nan);
    m.setFrameRate(inf);
    m.setFrameRate(0);
    m.setFrameRate(-24);
    EXPECT_EQ(m.projWidth(), 1920);
    EXPECT_EQ(m.projHeight(), 1080);
    EXPECT_EQ(m.frameRate(), 30);
    EXPECT_EQ(log.canvas, 0);
    // The largest accepted size is the largest unsigned 32-bit value; the height refused above is
    // one more. Zero is accepted for a size, though not for the frame rate.
    m.setProjWidth(4'294'967'295LL);
    m.setProjHeight(0);
    EXPECT_EQ(m.projWidth(), 4'294'967'295LL);
    EXPECT_EQ(m.projHeight(), 0);
}

}  // namespace
}  // namespace kestrova::editor_model
