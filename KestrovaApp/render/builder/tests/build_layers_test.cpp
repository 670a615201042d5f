#include "support/timeline_fixture.hpp"

#include "composition_diagram.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace kestrova::render::testing {
namespace {

const BuiltComposition& built(const BuildResult& r) {
    EXPECT_TRUE(r.has_value());
    EXPECT_NE(r->get(), nullptr);
    return **r;
}

// Clip names of the instruction at t, bottom first.
std::vector<std::string> drawnAt(const BuiltComposition& b, double t) {
    std::vector<std::string> names;
    const CompInstruction* in = b.look->video->instructionAt(t);
    if (in == nullptr) return names;
    for (const CompClip& c : in->clips) names.push_back(c.clip->name.toStdString());
    return names;
}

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
    return 0;
}

TEST(Dissolves, LengthTable) {
    struct Case {
        const char* name;
        std::function<void(Timeline&)> setup;
        double dissolve;  // into the second clip; 0 means the single-track layout
    };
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
        EXPECT_EQ(b.composition->tracks.size(), c.dissolve > 0 ? 2u : 1u);
    }
}

Timeline threeInARow(bool firstMissing) {
    Timeline t;
    const auto x = t.video("x.mp4", 20), y = t.video("y.mp4", 20), z = t.video("z.mp4", 20);
    auto& xc = t.clip(x, "X", 0, 5);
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
    const Segment* z = b.composition->track(1)->segmentAt(MediaTime::fromSeconds(9));
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->target.start, MediaTime::fromSeconds(9));
    EXPECT_EQ(z->sourceRange.start, MediaTime::zero());
    EXPECT_EQ(z->sourceRange.duration, MediaTime::fromSeconds(6));

    const CompClip* y = compClip(b, "Y");
    const CompClip* zc = compClip(b, "Z");
    ASSERT_TRUE(y && zc);
    EXPECT_EQ(std::tuple(y->start, y->end, y->dissolveDur), std::tuple(5.0, 10.0, 0.0));
    EXPECT_EQ(std::tuple(zc->start, zc->end, zc->dissolveDur), std::tuple(9.0, 15.0, 1.0));

    const auto& ins = b.look->video->instructions;
    ASSERT_EQ(ins.size(), 4u);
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
    EXPECT_EQ(trackAt(b, 3, "/media/q.mp4"), 2);
    EXPECT_EQ(trackAt(b, 12, "/media/p.mp4"), 1);
    const auto& q = b.composition->tracks[1].segments;
    ASSERT_EQ(q.size(), 2u);
    EXPECT_TRUE(q[0].isEmpty());
    EXPECT_EQ(q[0].target.end(), MediaTime::fromSeconds(2));
    // R starts exactly where it was put: Q did not push it later.
    EXPECT_EQ(b.composition->tracks[0].segmentAt(MediaTime::fromSeconds(10))->target.start,
              MediaTime::fromSeconds(10));
    EXPECT_EQ(drawnAt(b, 3), (std::vector<std::string>{"P", "Q"}));
    EXPECT_TRUE(writeCompositionArtifacts(b, KESTROVA_TEST_ARTIFACTS_DIR, "overlap_two_lanes"));

    Timeline swapped = make(1, 0);
    auto r2 = swapped.build();
    EXPECT_EQ(drawnAt(built(r2), 3), (std::vector<std::string>{"Q", "P"}));
}

TEST(Layers, DissolvingInFromAHigherLaneDrawsTheIncomingClipLast) {
    Timeline t;
    const auto a = t.video("a.mp4", 30), b = t.video("b.mp4", 30);
    t.clip(a, "OUT", 0, 5, 1);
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
    t.clip(b, "FIRST", 1, 3);
    t.clip(a, "SECOND", 1, 3);
    auto r = t.build();
    EXPECT_EQ(drawnAt(built(r), 2), (std::vector<std::string>{"FIRST", "SECOND"}));
}

}  // namespace
}  // namespace kestrova::render::testing
