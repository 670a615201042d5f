/*
 * Checks where clips land in time: the stretch of the track they fill, the stretch of media they
 * read and how long their layer lasts. Track segments are turned into whole ticks so that tables
 * can state them exactly, and log lines are captured where a clip or canvas cannot be used. Bad
 * input is expected to shrink, skip or empty the result while the build itself still succeeds.
 */
#include "support/timeline_fixture.hpp"

#include "ve_core/log.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace kestrova::render::testing {
namespace {

// One segment in ticks of 1/600 s; a gap has no source.
struct Seg {
    std::int64_t from, to;
    // Stays -1 for a gap, so a gap never compares equal to a segment that reads from 0.
    std::int64_t srcFrom = -1, srcTo = -1;
    friend bool operator==(const Seg&, const Seg&) = default;
};

// GoogleTest prints values through this operator, which makes a mismatch in the table readable.
std::ostream& operator<<(std::ostream& os, const Seg& s) {
    return os << "[" << s.from << ", " << s.to << ") <- [" << s.srcFrom << ", " << s.srcTo << ")";
}

std::vector<Seg> segmentsOf(const Track& track) {
    std::vector<Seg> out;
    for (const Segment& s : track.segments) {
        // Segments may carry different time scales, so both ends are brought to 600 before they
        // are compared. The end is exclusive.
        Seg seg{s.target.start.rescaled(600).value, s.target.end().rescaled(600).value};
        if (s.source) {
            seg.srcFrom = s.sourceRange.start.rescaled(600).value;
            seg.srcTo = s.sourceRange.end().rescaled(600).value;
        }
        out.push_back(seg);
    }
    return out;
}

std::vector<std::string> lines(const ve_core::log::Capture& capture) {
    std::vector<std::string> out;
    for (const auto& r : capture.records()) {
        // Keeps the renderer's own messages, so logging from elsewhere cannot upset the exact
        // comparisons.
        if (r.target == "kestrova::render") out.push_back(r.message);
    }
    return out;
}

TEST(BuildTiming, NoClipsBuildsNothing) {
    Timeline t;
    t.video("a.mp4", 10);
    auto r = t.build();
    // Nothing to build is a success that holds a null pointer, not an error, so callers have to
    // check for both.
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->get(), nullptr);
}

TEST(BuildTiming, VideoPlacementTable) {
    struct Case {
        const char* name;
        std::function<void(Timeline&)> setup;
        std::vector<Seg> track1;
        // End in seconds of the topmost clip in the last instruction that shows one.
        double layerEnd;
    };
    // At 600 ticks a second, 4 s at speed 2 fill [0, 2400) and read [0, 4800). A clip of 3 s
    // placed at -1 loses its first second, so it fills [0, 1200) and reads from 600. Speeds of 0
    // and below count as 1, which keeps the division by speed meaningful.
    const Case cases[] = {
        {"a clip at 2 s leaves a gap before it",
         [](Timeline& t) { t.clip(t.video("a.mp4", 20), "A", 2, 3); },
         {{0, 1200}, {1200, 3000, 0, 1800}}, 5},
        {"speed 2 consumes twice its length",
         [](Timeline& t) { t.clip(t.video("a.mp4", 20), "A", 0, 4).speed = 2; },
         {{0, 2400, 0, 4800}}, 4},
        {"speed 2 with 5 s left after sourceIn",
         [](Timeline& t) {
             // From 5 s on the 10 s file has 5 s left, which speed 2 uses up in 2.5 s, so the clip
             // ends before the 4 s asked for and its layer with it.
             auto& c = t.clip(t.video("a.mp4", 10), "A", 0, 4);
             c.speed = 2;
             c.sourceIn = 5;
         },
         {{0, 1500, 3000, 6000}}, 2.5},
        {"speed 0 places like 1",
         [](Timeline& t) { t.clip(t.video("a.mp4", 20), "A", 0, 4).speed = 0; },
         {{0, 2400, 0, 2400}}, 4},
        {"speed -1 places like 1",
         [](Timeline& t) { t.clip(t.video("a.mp4", 20), "A", 0, 4).speed = -1; },
         {{0, 2400, 0, 2400}}, 4},
        {"unknown media length stands in with the clip's own stretch",
         [](Timeline& t) { t.clip(t.video("a.mp4", 0), "A", 0, 4).speed = 2; },
         {{0, 2400, 0, 4800}}, 4},
        {"a very short clip is placed for 0.1 s",
         [](Timeline& t) { t.clip(t.video("a.mp4", 20), "A", 0, 0.05); },
         {{0, 60, 0, 60}}, 0.1},
        {"a clip before 0 plays from 0 with its media advanced",
         [](Timeline& t) { t.clip(t.video("a.mp4", 20), "A", -1, 3); },
         {{0, 1200, 600, 1800}}, 2},
        {"a clip ending by 0 is skipped",
         [](Timeline& t) {
             const auto v = t.video("a.mp4", 20);
             t.clip(v, "gone", -3, 3);
             t.clip(v, "A", 1, 1);
         },
         {{0, 600}, {600, 1200, 0, 600}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline t;
        c.setup(t);
        auto r = t.build();
        const BuiltComposition& b = built(r);
        ASSERT_GE(b.composition->tracks.size(), 1u);
        EXPECT_EQ(segmentsOf(b.composition->tracks[0]), c.track1);
        const auto& instructions = b.look->video->instructions;
        ASSERT_FALSE(instructions.empty());
        const CompInstruction* last = nullptr;
        // Instructions over gaps have no clips, so the last one that shows something is looked
        // for.
        for (const auto& in : instructions) {
            if (!in.clips.empty()) last = &in;
        }
        ASSERT_NE(last, nullptr);
        EXPECT_NEAR(last->clips.back().end, c.layerEnd, 1e-9);
        EXPECT_EQ(b.look->video->kind, VideoCompositionKind::plain);
    }
}

TEST(BuildTiming, SourceTimeFollowsSpeed) {
    Timeline t;
    t.clip(t.video("a.mp4", 20), "A", 0, 4).speed = 2;
    auto r = t.build();
    const Track& track = built(r).composition->tracks[0];
    const Segment* s = track.segmentAt(MediaTime::fromSeconds(1));
    ASSERT_NE(s, nullptr);
    // One second into the clip at speed 2 lies 2 s into the media.
    EXPECT_EQ(s->sourceTimeAt(MediaTime::fromSeconds(1)), MediaTime::fromSeconds(2));
}

TEST(BuildTiming, SourceStartingPastTheEndIsLoggedAndKeepsItsLayer) {
    // The capture has to exist before the build, whose messages it collects.
    ve_core::log::Capture capture;
    Timeline t;
    t.clip(t.video("a.mp4", 12), "A", 0, 4).sourceIn = 13;
    auto r = t.build();
    const BuiltComposition& b = built(r);
    EXPECT_TRUE(b.composition->tracks[0].segments.empty());
    EXPECT_EQ(lines(capture), std::vector<std::string>{"[preview] video insert err: source range starts after the "
                                                       "end of the media consumed=0.1 srcDur=12.0"});
    // The track gets no segment, yet the clip still stands in the instruction: a layer does not
    // prove that there is material below it.
    const CompInstruction* at0 = b.look->video->instructionAt(0);
    ASSERT_NE(at0, nullptr);
    ASSERT_EQ(at0->clips.size(), 1u);
    EXPECT_EQ(at0->clips[0].clip->name, "A");
}

TEST(BuildTiming, ClipsWithoutPicturesAreSkipped) {
    ve_core::log::Capture capture;
    Timeline t;
    // The item claims to be a video, but the probe finds no video track, and the probe's answer
    // decides.
    const auto voice = t.media("voice.wav", MediaKind::video, ProbeInfo{0, 1, 8});
    t.clip(voice, "V", 0, 2);
    auto& orphan = t.clip(t.video("a.mp4", 5), "orphan", 3, 1);
    // This clip's media is not in the snapshot. It is dropped silently, as the single expected log
    // line belongs to voice.wav.
    orphan.mediaId = QUuid::createUuid();
    auto r = t.build();
    const BuiltComposition& b = built(r);
    EXPECT_EQ(lines(capture), std::vector<std::string>{"[preview] no video track for voice.wav"});
    EXPECT_TRUE(b.composition->tracks[0].segments.empty());
    for (const auto& in : b.look->video->instructions) EXPECT_TRUE(in.clips.empty());
}

TEST(BuildTiming, OutlandishNumbersFromALoadedProjectStillBuild) {
    Timeline t;
    const auto v = t.video("a.mp4", 20);
    t.clip(v, "far", 1e300, 1e300);
    t.clip(v, "negative length", 2, -1);
    t.clip(v, "before the media", 3, 1).sourceIn = -5;
    auto& odd = t.clip(v, "odd speed", 4, 1);
    // Comparisons with NaN are false, so a speed check written the wrong way round would let it
    // through into the times.
    odd.speed = std::numeric_limits<double>::quiet_NaN();
    odd.transInKind = "dissolve";
    odd.transInDur = 1e300;
    t.clip(t.sound("s.wav", 5), "loud", 0, 1).volumeDb = 1e300;
    auto r = t.build();
    const BuiltComposition& b = built(r);
    EXPECT_FALSE(describe(b).empty());
    // The gain is capped at 2, however many decibels the project asks for.
    EXPECT_FLOAT_EQ(b.look->audio->inputs.at(0).gain, 2.0f);
    const Segment* before = b.composition->tracks[0].segmentAt(MediaTime::fromSeconds(3.5));
    ASSERT_NE(before, nullptr);
    // A sourceIn of -5 is raised to the start of the media.
    EXPECT_EQ(before->sourceRange.start, MediaTime::zero());
}

TEST(BuildTiming, UnrenderableCanvasBuildsNothing) {
    // A width of zero, a width too large and a height too large each give the same null result as
    // an empty timeline, so the log line is what tells the cases apart.
    for (auto [w, h] : {std::pair<qint64, qint64>{0, 1080}, {20000, 1080}, {1920, 16385}}) {
        ve_core::log::Capture capture;
        Timeline t;
        t.clip(t.video("a.mp4", 5), "A", 0, 5);
        t.snap.width = w;
        t.snap.height = h;
        auto r = t.build();
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->get(), nullptr);
        EXPECT_EQ(lines(capture), std::vector<std::string>{"[preview] canvas size " + std::to_string(w) + "x" +
                                                           std::to_string(h) + " cannot be rendered"});
    }
}

}  // namespace
}  // namespace kestrova::render::testing
