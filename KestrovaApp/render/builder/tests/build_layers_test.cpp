/*
 * Checks how clips are spread over tracks and cut into drawing instructions when they touch,
 * dissolve or overlap. The helpers read a built composition from two sides: trackAt looks at the
 * tracks that carry the material, while drawnAt and compClip look at the instructions that say
 * what is drawn and in which order. Both sides have to agree, because a dissolve lengthens the
 * incoming clip backwards and so needs a second track. The last test builds random timelines and
 * compares the instructions with a slow, plain calculation.
 */
#include "support/timeline_fixture.hpp"

#include "composition_diagram.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>

namespace kestrova::render::testing {
namespace {

// Clip names of the instruction at t, bottom first.
std::vector<std::string> drawnAt(const BuiltComposition& b, double t) {
    // The list is empty both when no instruction is found and when the instruction found shows no
    // clip.
    std::vector<std::string> names;
    const CompInstruction* in = b.look->video->instructionAt(t);
    if (in == nullptr) return names;
    for (const CompClip& c : in->clips) names.push_back(c.clip->name.toStdString());
    return names;
}

// A clip that spans several instructions is repeated in them, and the first copy is returned. Its
// start and end are those of the whole clip, not of that instruction. The pointer leads into b, so
// b has to outlive it.
const CompClip* compClip(const BuiltComposition& b, const std::string& name) {
    for (const auto& in : b.look->video->instructions) {
        for (const auto& c : in.clips) {
            if (c.clip->name.toStdString() == name) return &c;
        }
    }
    return nullptr;
}

// Which track carries the material of the clip at composition time t.
TrackId trackAt(const BuiltComposition& b, double t, const std::string& path) {
    for (const Track& tr : b.composition->tracks) {
        const Segment* s = tr.segmentAt(MediaTime::fromSeconds(t));
        if (s && s->source && s->source->path == path) return tr.id;
    }
    // 0 means that no track has this file at t, as the ids checked in these tests start at 1.
    return 0;
}

TEST(Dissolves, LengthTable) {
    struct Case {
        const char* name;
        std::function<void(Timeline&)> setup;
        double dissolve;  // into the second clip; 0 means the single-track layout
    };
    // Puts P at 0 and C after it, with a dissolve of 1 s asked for. The returned setup runs after
    // this call has ended, so it captures the numbers by value.
    auto pair = [](double prevLength, double gap, double sourceIn, double speed, const char* kind) {
        return [=](Timeline& t) {
            const auto a = t.video("a.mp4", 30), b = t.video("b.mp4", 30);
            t.clip(a, "P", 0, prevLength);
            auto& c = t.clip(b, "C", prevLength + gap, 4);
            c.sourceIn = sourceIn;
            c.speed = speed;
            c.transInKind = kind;
            c.transInDur = 1;
        };
    };
    // The incoming clip needs earlier material to overlap with: sourceIn 0.4 allows 0.4 s of the 1
    // s asked for, and sourceIn 0 allows none. A clip before of 0.5 s caps it at 0.45 s, so the
    // dissolve stays shorter than that clip. A raised speed, a gap of 0.1 s or a differently cased
    // kind gives no dissolve at all.
    const Case cases[] = {
        {"limited by the material before sourceIn", pair(5, 0, 0.4, 1, "dissolve"), 0.4},
        {"no material before sourceIn", pair(5, 0, 0, 1, "dissolve"), 0},
        {"limited by the clip before", pair(0.5, 0, 2, 1, "dissolve"), 0.45},
        {"the clip plays faster", pair(5, 0, 2, 1.5, "dissolve"), 0},
        {"a gap before the clip", pair(5, 0.1, 2, 1, "dissolve"), 0},
        {"another case of the word", pair(5, 0, 2, 1, "Dissolve"), 0},
        {"the full length", pair(5, 0, 2, 1, "dissolve"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline t;
        c.setup(t);
        auto r = t.build();
        const BuiltComposition& b = built(r);
        const CompClip* in = compClip(b, "C");
        ASSERT_NE(in, nullptr);
        EXPECT_NEAR(in->dissolveDur, c.dissolve, 1e-9);
        // A transition kind other than "none" asks for a look even when it makes no dissolve.
        EXPECT_EQ(b.look->video->kind,
                  c.dissolve > 0 ? VideoCompositionKind::transition : VideoCompositionKind::look);
        // During a dissolve both files are read at the same moment, which one track cannot hold,
        // so the second track appears just when the clips overlap.
        EXPECT_EQ(b.composition->tracks.size(), c.dissolve > 0 ? 2u : 1u);
    }
}

Timeline threeInARow(bool firstMissing) {
    Timeline t;
    const auto x = t.video("x.mp4", 20), y = t.video("y.mp4", 20), z = t.video("z.mp4", 20);
    auto& xc = t.clip(x, "X", 0, 5);
    // A fresh random id matches no media item, so X stays in the clip list but has nothing to
    // place.
    if (firstMissing) xc.mediaId = QUuid::createUuid();
    t.clip(y, "Y", 5, 5);
    auto& zc = t.clip(z, "Z", 10, 5);
    zc.sourceIn = 1;
    zc.transInKind = "dissolve";
    zc.transInDur = 1;
    return t;
}

TEST(Dissolves, ThreeClipsAlternateTracksAndSplitInstructions) {
    Timeline t = threeInARow(false);
    auto r = t.build();
    const BuiltComposition& b = built(r);
    EXPECT_EQ(trackAt(b, 1, "/media/x.mp4"), 1);
    EXPECT_EQ(trackAt(b, 6, "/media/y.mp4"), 2);
    EXPECT_EQ(trackAt(b, 9.5, "/media/z.mp4"), 1);
    // The 1 s dissolve pulls Z forward: it starts at 10 - 1 = 9 s, reads from 1 - 1 = 0 s and
    // lasts 5 + 1 = 6 s. Its start in the source and on the timeline must move by the same amount,
    // or the picture would jump where the dissolve ends.
    const Segment* z = b.composition->track(1)->segmentAt(MediaTime::fromSeconds(9));
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->target.start, MediaTime::fromSeconds(9));
    EXPECT_EQ(z->sourceRange.start, MediaTime::zero());
    EXPECT_EQ(z->sourceRange.duration, MediaTime::fromSeconds(6));

    const CompClip* y = compClip(b, "Y");
    const CompClip* zc = compClip(b, "Z");
    ASSERT_TRUE(y && zc);
    // Y keeps its end at 10 while Z already starts at 9, and this shared second is the dissolve.
    EXPECT_EQ(std::tuple(y->start, y->end, y->dissolveDur), std::tuple(5.0, 10.0, 0.0));
    EXPECT_EQ(std::tuple(zc->start, zc->end, zc->dissolveDur), std::tuple(9.0, 15.0, 1.0));

    const auto& ins = b.look->video->instructions;
    ASSERT_EQ(ins.size(), 4u);
    // The cuts fall at the clips' starts and ends, 0, 5, 9, 10 and 15, so the dissolve gets an
    // instruction of its own with both clips in it.
    const std::vector<std::pair<double, double>> ranges = {{0, 5}, {5, 9}, {9, 10}, {10, 15}};
    for (std::size_t i = 0; i < ins.size(); ++i) {
        EXPECT_EQ(std::pair(ins[i].start, ins[i].end), ranges[i]) << i;
        EXPECT_EQ(ins[i].timeRange.start, MediaTime::fromSeconds(ranges[i].first));
    }
    EXPECT_EQ(drawnAt(b, 2), std::vector<std::string>{"X"});
    EXPECT_EQ(drawnAt(b, 6), std::vector<std::string>{"Y"});
    EXPECT_EQ(drawnAt(b, 9.5), (std::vector<std::string>{"Y", "Z"}));
    EXPECT_EQ(drawnAt(b, 12), std::vector<std::string>{"Z"});
    EXPECT_EQ(b.look->video->kind, VideoCompositionKind::transition);
    EXPECT_TRUE(writeCompositionArtifacts(b, KESTROVA_TEST_ARTIFACTS_DIR, "dissolve_three_in_a_row"));
}

TEST(Dissolves, AClipWithoutMediaKeepsItsIndex) {
    Timeline t = threeInARow(true);
    auto r = t.build();
    const BuiltComposition& b = built(r);
    // The track follows from the clip's place in the row, not from what was placed before it. X
    // has no media but still counts, so Y stays on track 2 and Z on track 1, as in the test above.
    EXPECT_EQ(trackAt(b, 6, "/media/y.mp4"), 2);
    EXPECT_EQ(trackAt(b, 9.5, "/media/z.mp4"), 1);
}

TEST(Layers, OverlappingClipsStackByLane) {
    auto make = [](int pLane, int qLane) {
        Timeline t;
        const auto m = t.video("p.mp4", 30);
        const auto q = t.video("q.mp4", 30);
        t.clip(m, "P", 0, 10, pLane);
        t.clip(q, "Q", 2, 2, qLane);
        // R carries on with the file of P at the point where P stops, so on screen the two are one
        // run with Q laid over part of it.
        t.clip(m, "R", 10, 5, pLane).sourceIn = 10;
        t.clip(t.sound("s.wav", 30), "S", 0, 3);
        return t;
    };
    Timeline t = make(0, 1);
    auto r = t.build();
    const BuiltComposition& b = built(r);
    ASSERT_EQ(b.composition->tracks.size(), 3u);
    EXPECT_EQ(b.composition->tracks[1].id, 2);
    EXPECT_EQ(b.composition->tracks[1].type, MediaType::video);
    EXPECT_EQ(b.composition->tracks[2].type, MediaType::audio);  // audio after every video track
    EXPECT_EQ(trackAt(b, 1, "/media/p.mp4"), 1);
    // Q overlaps P in time, so it moves to the second track, and R, which overlaps nothing,
    // returns to the first.
    EXPECT_EQ(trackAt(b, 3, "/media/q.mp4"), 2);
    EXPECT_EQ(trackAt(b, 12, "/media/p.mp4"), 1);
    const auto& q = b.composition->tracks[1].segments;
    ASSERT_EQ(q.size(), 2u);
    // Segments fill their track from 0, so the 2 s before Q are an empty segment.
    EXPECT_TRUE(q[0].isEmpty());
    EXPECT_EQ(q[0].target.end(), MediaTime::fromSeconds(2));
    // R starts exactly where it was put: Q did not push it later.
    EXPECT_EQ(b.composition->tracks[0].segmentAt(MediaTime::fromSeconds(10))->target.start,
              MediaTime::fromSeconds(10));
    EXPECT_EQ(drawnAt(b, 3), (std::vector<std::string>{"P", "Q"}));
    EXPECT_TRUE(writeCompositionArtifacts(b, KESTROVA_TEST_ARTIFACTS_DIR, "overlap_two_lanes"));

    // With the lanes exchanged the drawing order turns round, although starts and model order are
    // the same: the lane decides first.
    Timeline swapped = make(1, 0);
    auto r2 = swapped.build();
    EXPECT_EQ(drawnAt(built(r2), 3), (std::vector<std::string>{"Q", "P"}));
}

TEST(Layers, DissolvingInFromAHigherLaneDrawsTheIncomingClipLast) {
    Timeline t;
    const auto a = t.video("a.mp4", 30), b = t.video("b.mp4", 30);
    t.clip(a, "OUT", 0, 5, 1);
    // IN lies on the lower lane and would be drawn below OUT by lane alone. The dissolve overlaps
    // them from 4 s to 5 s, and there the incoming clip has to be on top to fade in over the
    // other.
    auto& in = t.clip(b, "IN", 5, 5, 0);
    in.sourceIn = 2;
    in.transInKind = "dissolve";
    in.transInDur = 1;
    auto r = t.build();
    EXPECT_EQ(drawnAt(built(r), 4.5), (std::vector<std::string>{"OUT", "IN"}));
}

TEST(Layers, EqualStartsOnOneLaneKeepModelOrder) {
    Timeline t;
    const auto a = t.video("a.mp4", 30), b = t.video("b.mp4", 30);
    // Lane and start are equal, so just the order of adding is left to decide, and a sort that
    // does not keep equal elements in order would break this.
    t.clip(b, "FIRST", 1, 3);
    t.clip(a, "SECOND", 1, 3);
    auto r = t.build();
    EXPECT_EQ(drawnAt(built(r), 2), (std::vector<std::string>{"FIRST", "SECOND"}));
}

// Long random timelines, in any model order, against the instructions worked out
// plainly: every clip's start and end (with 0 and the duration) cut the timeline,
// stretches of 0.5 ms or less show nothing of their own, and a stretch shows each
// clip that covers it, lane by lane, earlier starts below.
TEST(Layers, RandomTimelinesCutAndStackAsWorkedOutPlainly) {
    // The fixed seed repeats the same timelines, so a failing round can be run again.
    std::mt19937 rng(23);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Timeline t;
        // Clip lengths run from 0.5 s to 4.4 s, so some clips on the 4 s file ask for more than it
        // has and end early.
        const auto a = t.video("a.mp4", 30), b = t.video("b.mp4", 4), s = t.sound("s.wav", 30);
        std::vector<std::function<void(Timeline&)>> clips;
        double at = 0;
        for (int i = 0; i < 60; ++i) {
            const std::string name = "C" + std::to_string(i);
            const double start = at, length = 0.5 + (rng() % 40) / 10.0;
            const int lane = rng() % 5 == 0 ? 1 : 0;
            const bool dissolve = rng() % 6 == 0;
            const MediaItem item = rng() % 3 == 0 ? b : a;
            // The clips are added later and perhaps in another order, so the lambda keeps copies
            // of this step's values while the loop moves on.
            clips.push_back([=](Timeline& tl) {
                auto& f = tl.clip(item, name, start, length, lane);
                if (dissolve) {
                    f.sourceIn = 1;
                    f.transInKind = "dissolve";
                    f.transInDur = 0.5;
                }
            });
            // Mostly end to end; sometimes overlapping, sometimes after a gap.
            at += rng() % 4 == 0 ? length * 0.5 + 0.013 : length + (rng() % 3 == 0 ? 0.3 : 0);
        }
        // Long clips over most of the others, their ends far out of order; with many of
        // them the boundaries are too far out of order to be put right one by one.
        for (int k = 0; k < round; ++k) {
            clips.push_back([=](Timeline& tl) {
                // Lanes 2 and 3 take turns, above lanes 0 and 1 of the short clips.
                tl.clip(a, "LONG" + std::to_string(k), 0.25 + 0.01 * k, at * (0.9 - 0.01 * k), 2 + k % 2);
            });
        }
        clips.push_back([=](Timeline& tl) { tl.clip(s, "SOUND", 1, 5); });
        // Odd rounds shuffle the model order, so the build cannot count on clips arriving by start
        // time.
        if (round % 2 == 1) std::shuffle(clips.begin(), clips.end(), rng);
        for (auto& add : clips) add(t);

        auto r = t.build();
        const BuiltComposition& built = **r;
        const VideoComposition& video = *built.look->video;
        // Gathers the clips once by their unique names. Starts and ends are taken as built, after
        // dissolves and short media have changed them, so this test judges the cutting and
        // stacking, not the placing.
        std::vector<const CompClip*> all;
        std::set<std::string> seen;
        for (const CompInstruction& in : video.instructions) {
            for (const CompClip& c : in.clips) {
                if (seen.insert(c.clip->name.toStdString()).second) all.push_back(&c);
            }
        }
        std::vector<double> cuts{0.0, built.composition->duration.seconds()};
        for (const CompClip* c : all) {
            cuts.push_back(c->start);
            cuts.push_back(c->end);
        }
        std::sort(cuts.begin(), cuts.end());
        // unique drops neighbouring equal values, so it needs the sorted list. Cuts that differ by
        // a hair stay and are passed over below.
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        std::size_t k = 0;
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
            const double from = cuts[i], to = cuts[i + 1];
            // A skipped sliver must not advance k, or the stretches after it would be compared
            // with the wrong instructions.
            if (!(to - from > 0.0005)) continue;
            ASSERT_LT(k, video.instructions.size());
            const CompInstruction& in = video.instructions[k++];
            EXPECT_EQ(in.start, from);
            EXPECT_EQ(in.end, to);
            std::vector<std::string> want, got;
            for (const CompClip* c : all) {
                // A clip belongs to the stretch if it covers all of it, with 0.1 ms of slack at
                // both ends for a clip edge that falls in a skipped sliver.
                if (c->start <= from + 0.0001 && c->end >= to - 0.0001) want.push_back(c->clip->name.toStdString());
            }
            for (const CompClip& c : in.clips) got.push_back(c.clip->name.toStdString());
            std::vector<std::string> sortedGot = got;
            // Sorting the names compares which clips are shown, leaving their order to the loop
            // below.
            std::sort(want.begin(), want.end());
            std::sort(sortedGot.begin(), sortedGot.end());
            EXPECT_EQ(sortedGot, want) << from;
            // Comparing neighbours is enough, since an order that holds between neighbours holds
            // for the whole stack.
            for (std::size_t j = 1; j < in.clips.size(); ++j) {
                const CompClip& below = in.clips[j - 1];
                const CompClip& above = in.clips[j];
                EXPECT_TRUE(below.lane < above.lane || (below.lane == above.lane && below.start <= above.start))
                    << from;
            }
        }
        // Instructions left over here would mean that the build cut the timeline more often than
        // the plain calculation.
        EXPECT_EQ(k, video.instructions.size());
    }
}

}  // namespace
}  // namespace kestrova::render::testing
