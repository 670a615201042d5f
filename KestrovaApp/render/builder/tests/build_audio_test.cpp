/*
 * Builds small timelines and checks the audio half of the composition: the gain, ramps and pan of
 * the mix inputs, and the tracks those inputs point to. A build without dissolves always makes one
 * video track first, even when no clip is visual, so audio tracks start at index 1 with id 2.
 */
#include "support/timeline_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace kestrova::render::testing {
namespace {

TEST(AudioPass, GainFromDecibels) {
    struct Case {
        double db;
        // Gain is 10^(dB/20) capped at 2: 6 dB gives 1.995 and stays just below the cap, while 10
        // dB would give 3.16 and is cut to 2.
        float gain;
    } cases[] = {{0, 1.0f}, {-6, 0.50118721f}, {6, 1.9952623f}, {10, 2.0f}, {-60, 0.001f}};
    for (const auto& c : cases) {
        Timeline t;
        t.clip(t.sound("s.wav", 10), "S", 0, 4).volumeDb = c.db;
        auto r = t.build();
        const AudioMix* mix = built(r).look->audio.get();
        ASSERT_NE(mix, nullptr);
        EXPECT_FLOAT_EQ(mix->inputs.at(0).gain, c.gain) << c.db;
    }
}

TEST(AudioPass, RampAndPanTable) {
    struct Probe {
        double t;
        float gainShare;  // of the clip's gain
    };
    struct Case {
        const char* name;
        std::function<void(Timeline&)> setup;
        std::vector<Probe> probes;
    };
    // Outside its ramps an input holds the nearest ramp's end value: full gain at 2 s although the
    // first clip starts at 3, and silence at 8 s after the second clip's fade. That clip has 6 s
    // of media in a 10 s slot, so its fade-out runs from 4 to 6.
    const Case cases[] = {
        {"fade in", [](Timeline& t) { t.clip(t.sound("s.wav", 20), "S", 3, 4).fadeIn = 1; },
         {{2, 1}, {3, 0}, {3.5, 0.5f}, {4, 1}, {6, 1}}},
        {"fade out ends where the placed audio ends",
         [](Timeline& t) { t.clip(t.sound("s.wav", 6), "S", 0, 10).fadeOut = 2; },
         {{3.9, 1}, {4, 1}, {5, 0.5f}, {6, 0}, {8, 0}}},
        {"overlapping fades take the lower",
         [](Timeline& t) {
             // Four seconds of media put the fade-in at 0 to 3 and the fade-out at 1 to 4. They
             // cross at 2 s, where both give 2/3; at 3.5 s the fade-out alone gives 0.5/3.
             auto& c = t.clip(t.sound("s.wav", 4), "S", 0, 10);
             c.fadeIn = 3;
             c.fadeOut = 3;
         },
         {{2, 2.0f / 3}, {0.5, 1.0f / 6}, {3.5, 1.0f / 6}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline t;
        c.setup(t);
        auto r = t.build();
        const AudioMixInput& in = built(r).look->audio->inputs.at(0);
        for (const Probe& p : c.probes) EXPECT_NEAR(gainAt(in, p.t), p.gainShare * in.gain, 1e-6) << p.t;
    }

    Timeline t;
    t.clip(t.sound("s.wav", 6), "S", 0, 10).fadeOut = 2;
    auto r = t.build();
    EXPECT_EQ(built(r).composition->tracks[1].segments.at(0).target.duration, MediaTime::fromSeconds(6));

    // A pan of 0.01 or less to either side leaves the gains unset. Beyond that only the opposite
    // side is lowered, so 0.3 takes the left to 0.7.
    for (auto [pan, expected] : {std::pair<double, std::optional<PanGains>>{0.01, std::nullopt},
                                 {-0.005, std::nullopt},
                                 {0.3, PanGains{0.7f, 1}},
                                 {-1, PanGains{1, 0}}}) {
        Timeline p;
        p.clip(p.sound("s.wav", 6), "S", 0, 2).pan = pan;
        auto pr = p.build();
        const auto& got = built(pr).look->audio->inputs.at(0).pan;
        ASSERT_EQ(got.has_value(), expected.has_value()) << pan;
        if (got) {
            EXPECT_FLOAT_EQ(got->left, expected->left) << pan;
            EXPECT_FLOAT_EQ(got->right, expected->right) << pan;
        }
    }
}

TEST(AudioPass, TracksAndMixInputs) {
    {
        Timeline t;
        t.clip(t.video("a.mp4", 10), "V", 0, 4);
        auto r = t.build();
        EXPECT_EQ(built(r).look->audio, nullptr);
    }
    {
        Timeline t;
        // The fresh id matches no media item, so the clip is dropped before it gets a track, and
        // only the video track remains.
        t.clip(t.sound("s.wav", 10), "S", 0, 4).mediaId = QUuid::createUuid();
        auto r = t.build();
        EXPECT_EQ(built(r).look->audio, nullptr);
        EXPECT_EQ(built(r).composition->tracks.size(), 1u);
    }
    {
        Timeline t;
        const auto a = t.sound("a.wav", 10), b = t.sound("b.wav", 10);
        t.clip(a, "A", 1, 4).volumeDb = -6;
        t.clip(b, "B", 1, 4);
        auto r = t.build();
        const BuiltComposition& bc = built(r);
        ASSERT_EQ(bc.composition->tracks.size(), 3u);
        // Both clips start at 1 s, so an empty segment fills the gap and the media is the last
        // segment, not the first.
        EXPECT_EQ(bc.composition->tracks[1].segments.back().source->path, "/media/a.wav");
        EXPECT_EQ(bc.composition->tracks[2].segments.back().source->path, "/media/b.wav");
        ASSERT_EQ(bc.look->audio->inputs.size(), 2u);
        EXPECT_EQ(bc.look->audio->inputs[0].track, 2);
        EXPECT_EQ(bc.look->audio->inputs[1].track, 3);
    }
    {
        // Speed is not read: the audio consumes its timeline length.
        Timeline t;
        auto& c = t.clip(t.sound("s.wav", 20), "S", 0, 4);
        c.speed = 2;
        c.reverse = true;
        auto r = t.build();
        const Segment& s = built(r).composition->tracks[1].segments.at(0);
        EXPECT_EQ(s.sourceRange.duration, MediaTime::fromSeconds(4));
        EXPECT_EQ(s.target.duration, MediaTime::fromSeconds(4));
    }
    {
        // A file without sound keeps its (empty) track and gets no mix input.
        Timeline t;
        t.clip(t.media("mute.mp4", MediaKind::audio, ProbeInfo{1, 0, 10}), "M", 0, 4);
        t.clip(t.sound("s.wav", 10), "S", 0, 4);
        auto r = t.build();
        const BuiltComposition& bc = built(r);
        ASSERT_EQ(bc.composition->tracks.size(), 3u);
        EXPECT_TRUE(bc.composition->tracks[1].segments.empty());
        ASSERT_EQ(bc.look->audio->inputs.size(), 1u);
        // The silent file's empty track still used up id 2, so the only input must name track 3.
        EXPECT_EQ(bc.look->audio->inputs[0].track, 3);
    }
}

}  // namespace
}  // namespace kestrova::render::testing
