/*
 * Turns a handful of counts into a complete in-memory Project with one sequence. Two tables supply
 * the counts, shape() by index and store_shape() by preset, and build() does the rest. It seeds
 * its generator afresh on each call and draws for media, video clips, audio clips and markers in
 * that order, so equal shapes give equal projects, while changing an earlier count alters the
 * values of later items.
 */
#pragma once
// Project shapes shared by the engine benchmarks (fixed seed): small, medium, large.
#include <algorithm>
#include <random>
#include <string>

#include "ve_core/project.hpp"

namespace bench_projects {

using namespace ve_core;

// The tables below fill this by position, so reordering fields would silently change the
// benchmarks. Entries that leave out the last field get its default.
struct Shape {
    int video_clips;
    int audio_clips;
    int text_clips;
    int waveform;
    int markers;
    int media;
    bool rich;  // keyframes, effects and a transition on every video clip
    int waveform_clips = -1;  // how many audio clips carry the waveform; -1: all
};

inline Project build(const Shape& shape) {
    std::mt19937_64 rng(1234);
    // Gives 0 to 999.999 in steps of 0.001; a remainder of 29,970 becomes 29.97. Each call is
    // independent, so clip times follow no order and source_out may lie below source_in.
    auto real = [&] { return static_cast<double>(rng() % 1'000'000) / 1000.0; };
    Project p;
    p.id = "6f1c0d2e-8a4b-4c3d-9e2f-0123456789ab";
    p.name = "Benchmark project";
    p.path = "/home/editor/Videos/Kestrova/Benchmark";
    for (int i = 0; i < shape.media; ++i) {
        MediaItem m;
        m.id = "media-" + std::to_string(i);
        m.path = "/home/editor/footage/clip_" + std::to_string(i) + ".mov";
        m.name = "clip_" + std::to_string(i) + ".mov";
        m.duration = real();
        m.video_streams.push_back({0, 1920, 1080, 29.97, "h264"});
        m.audio_streams.push_back({1, 2, 48000, "aac"});
        // A full 64-bit draw, so the file size can be far larger than a double can hold exactly.
        m.cached_file_size = rng();
        m.cached_file_mtime_ns = static_cast<__int128>(rng());
        p.media_pool[m.id] = m;
    }
    Sequence s;
    s.id = "sequence-1";
    s.name = "Main";
    s.frame_rate = 29.97;
    s.resolution = {1920, 1080};
    s.video_tracks.push_back({"v1", TrackKind::Video, "V1", false, false, 80});
    s.audio_tracks.push_back({"a1", TrackKind::Audio, "A1", false, false, 60});
    for (int i = 0; i < shape.video_clips; ++i) {
        VideoClip c;
        c.id = "video-" + std::to_string(i);
        // Clips share the media in turn: with 5 media, clip 7 uses media-2. The max avoids a
        // remainder by zero when the shape has no media; the clips then name a media-0 that is not
        // in the pool.
        c.media_id = "media-" + std::to_string(i % std::max(shape.media, 1));
        c.timeline_start = real();
        c.timeline_duration = real();
        c.source_in = real();
        c.source_out = real();
        c.speed = 1.0;
        c.transform.opacity = 0.85f;
        // Adds 2 tracks of 10 keyframes, at times 0 to 4.5, and 2 effects to each clip. That takes
        // 24 more draws per clip, so switching it also changes the values of the clips that
        // follow.
        if (shape.rich) {
            for (auto property : {AnimatableProperty::Opacity, AnimatableProperty::ScaleX}) {
                KeyframeTrack t{property, {}};
                for (int k = 0; k < 10; ++k) t.keyframes.push_back({k * 0.5, real(), Interpolation::EaseInOut});
                c.keyframes.push_back(t);
            }
            for (int e = 0; e < 2; ++e) {
                c.effects.push_back(Effect{"effect-" + std::to_string(e), EffectType::unit(EffectType::Kind::Blur), true,
                                           {{"radius", real()}, {"amount", real()}, {"mode", std::string("soft")}}});
            }
            c.transition_in = Transition{TransitionKind::CrossDissolve, 0.5, TransitionDirection::Left, Easing::EaseInOut};
        }
        s.video_clips.push_back(std::move(c));
    }
    for (int i = 0; i < shape.audio_clips; ++i) {
        AudioClip c;
        c.id = "audio-" + std::to_string(i);
        c.media_id = "media-" + std::to_string(i % std::max(shape.media, 1));
        c.timeline_start = real();
        c.timeline_duration = real();
        c.source_out = real();
        c.source_duration = real();
        // A negative limit gives every audio clip samples; a limit of 20 gives them to clips 0 to
        // 19 and leaves the others empty.
        bool with_waveform = shape.waveform_clips < 0 || i < shape.waveform_clips;
        for (int k = 0; with_waveform && k < shape.waveform; ++k) {
            c.waveform.push_back(static_cast<float>(rng() % 10000) / 10000.0f);
        }
        s.audio_clips.push_back(std::move(c));
    }
    for (int i = 0; i < shape.text_clips; ++i) {
        TextClip t;
        t.id = "text-" + std::to_string(i);
        t.text = "Title \"" + std::to_string(i) + "\" \xE2\x80\x94 caf\xC3\xA9";
        t.font = "Inter";
        t.font_size = 48;
        t.color = "#FFFFFF";
        s.text_clips.push_back(t);
    }
    for (int i = 0; i < shape.markers; ++i) {
        s.markers.push_back({"marker-" + std::to_string(i), real(), "Marker", SequenceMarkerColor::Orange, std::nullopt});
    }
    p.sequences.push_back(std::move(s));
    return p;
}

// The index is not checked and must be 0, 1 or 2. Samples grow fastest between sizes: 50 x 100 =
// 5,000, then 1,000,000, then 5,000 x 4,000 = 20,000,000.
inline const Shape& shape(int which) {
    static const Shape shapes[] = {
        {50, 50, 10, 100, 10, 20, true},
        {2000, 1000, 0, 1000, 200, 500, true},
        {10000, 5000, 0, 4000, 200, 500, true},
    };
    return shapes[which];
}

// The project sizes every store benchmark uses. S: 10 clips, 5 media. M: 300
// clips, 50 media, 30 markers, 20 audio clips with 10,000-peak waveforms. L:
// 2,000 clips, 200 media, 200 markers, 50 audio clips with 20,000 peaks.
enum class StorePreset { S, M, L };

inline const char* store_preset_name(StorePreset p) {
    switch (p) {
        case StorePreset::S: return "S";
        case StorePreset::M: return "M";
        case StorePreset::L: return "L";
    }
    return "?";
}

// Clip totals add up video, audio and text: 200 + 80 + 20 = 300 for M.
inline Shape store_shape(StorePreset p) {
    switch (p) {
        case StorePreset::S: return {6, 3, 1, 0, 0, 5, false};
        case StorePreset::M: return {200, 80, 20, 10000, 30, 50, true, 20};
        case StorePreset::L: return {1400, 500, 100, 20000, 200, 200, true, 50};
    }
    return {};
}

}  // namespace bench_projects
