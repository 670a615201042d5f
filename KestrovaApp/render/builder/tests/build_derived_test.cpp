/*
 * Drives buildComposition over still images and reversed clips, which need derived media, and
 * checks which file and which source range end up on the first track. The tests set a result or a
 * failure on the Timeline's derived service before building, since the build asks it for the path
 * to play. Without that service images drop out and reversed clips play forwards.
 */
#include "support/timeline_fixture.hpp"

#include <gtest/gtest.h>

namespace kestrova::render::testing {
namespace {

TEST(DerivedMediaSeam, DefaultsLeaveImagesOutAndPlayReversedClipsForwards) {
    Timeline t;
    t.derived.reset();
    t.clip(t.media("still.png", MediaKind::image, ProbeInfo{1, 0, 0}), "I", 0, 3);
    auto& rev = t.clip(t.video("a.mp4", 20), "R", 3, 2);
    rev.reverse = true;
    rev.sourceIn = 4;
    auto r = buildComposition(t.snap, BuildOptions{true}, BuildServices{t.probe, nullptr, nullptr});
    const Track& track = built(r).composition->tracks[0];
    ASSERT_EQ(track.segments.size(), 2u);
    // The image leaves just its 3 s as a gap, and the reversed clip follows, reading a.mp4 from
    // its own sourceIn.
    EXPECT_TRUE(track.segments[0].isEmpty());
    EXPECT_EQ(track.segments[1].source->path, "/media/a.mp4");
    EXPECT_EQ(track.segments[1].sourceRange.start, MediaTime::fromSeconds(4));
}

TEST(DerivedMediaSeam, StillsCoverTheirWholeLengthWhateverTheSpeed) {
    Timeline t;
    t.derived->stills = true;
    auto& c = t.clip(t.media("still.png", MediaKind::image, ProbeInfo{}), "I", 1, 4);
    c.speed = 2;
    c.sourceIn = 7;
    t.snap.width = 1280;
    t.snap.height = 720;
    auto r = t.build();
    const Track& track = built(r).composition->tracks[0];
    ASSERT_EQ(track.segments.size(), 2u);
    const Segment& s = track.segments[1];
    EXPECT_EQ(s.source, Source::still("/media/still.png", 1280, 720));
    // Neither speed 2 nor sourceIn 7 shifts a still: it covers 1 s to 1 + 4 = 5 s.
    EXPECT_EQ(s.target.start, MediaTime::fromSeconds(1));
    EXPECT_EQ(s.target.end(), MediaTime::fromSeconds(5));
}

TEST(DerivedMediaSeam, ReversedRendersPlayFromTheirStart) {
    Timeline t;
    t.derived->reversedPath = "/media/rev.mp4";
    t.probe->table["/media/rev.mp4"] = ProbeInfo{1, 0, 2};
    auto& c = t.clip(t.video("a.mp4", 20), "R", 0, 2);
    c.reverse = true;
    c.sourceIn = 5;
    auto r = t.build();
    const Segment& s = built(r).composition->tracks[0].segments.at(0);
    EXPECT_EQ(s.source->path, "/media/rev.mp4");
    // The rendered file holds just the reversed stretch, so sourceIn 5 no longer applies and
    // reading starts at 0.
    EXPECT_EQ(s.sourceRange.start, MediaTime::zero());
    EXPECT_EQ(s.sourceRange.duration, MediaTime::fromSeconds(2));
}

TEST(DerivedMediaSeam, AFailedRenderFailsOnlyAnExport) {
    Timeline t;
    t.derived->failure = "Couldn't render the reversed clip";
    auto& c = t.clip(t.video("a.mp4", 20), "R", 0, 2);
    c.reverse = true;
    c.sourceIn = 5;
    auto exported = t.build(true);
    ASSERT_FALSE(exported.has_value());
    EXPECT_EQ(exported.error().kind, BuildErrorKind::DerivedMediaFailed);
    EXPECT_EQ(exported.error().text(), "Couldn't render the reversed clip");

    // The same failure in a preview falls back to the original file from sourceIn.
    auto preview = t.build(false);
    const Segment& s = built(preview).composition->tracks[0].segments.at(0);
    EXPECT_EQ(s.source->path, "/media/a.mp4");
    EXPECT_EQ(s.sourceRange.start, MediaTime::fromSeconds(5));
}

}  // namespace
}  // namespace kestrova::render::testing
