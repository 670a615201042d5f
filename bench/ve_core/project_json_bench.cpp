// Throughput of the project's JSON form on synthetic projects built with a
// fixed seed: small (about 100 KB), medium (about 15 MB), large (about 150 MB).
#include <benchmark/benchmark.h>

#include <map>
#include <random>

#include "ve_core/json/reader.hpp"
#include "ve_core/project.hpp"

namespace {

using namespace ve_core;

struct Shape {
    int video_clips;
    int audio_clips;
    int text_clips;
    int waveform;
    int markers;
    int media;
    bool rich;  // keyframes, effects and a transition on every video clip
};

Project build(const Shape& shape) {
    std::mt19937_64 rng(1234);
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
        c.media_id = "media-" + std::to_string(i % std::max(shape.media, 1));
        c.timeline_start = real();
        c.timeline_duration = real();
        c.source_in = real();
        c.source_out = real();
        c.speed = 1.0;
        c.transform.opacity = 0.85f;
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
        for (int k = 0; k < shape.waveform; ++k) c.waveform.push_back(static_cast<float>(rng() % 10000) / 10000.0f);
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

const Shape& shape(int which) {
    static const Shape shapes[] = {
        {50, 50, 10, 100, 10, 20, true},
        {2000, 1000, 0, 1000, 200, 500, true},
        {10000, 5000, 0, 4000, 200, 500, true},
    };
    return shapes[which];
}

const char* shape_name(int which) {
    static const char* names[] = {"small", "medium", "large"};
    return names[which];
}

const std::string& project_text(int which) {
    static std::map<int, std::string> texts;
    auto& t = texts[which];
    if (t.empty()) t = write_project_json(build(shape(which))).value();
    return t;
}

// Into a buffer kept between writes: measures the writer, not the fresh pages
// a growing buffer costs (see BM_project_write_fresh_buffer for those).
void BM_project_write(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const Project p = build(shape(which));
    std::string buffer;
    (void)write_project_json(p, buffer);
    for (auto _ : state) {
        (void)write_project_json(p, buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetLabel(shape_name(which));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_project_write)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_project_write_fresh_buffer(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const Project p = build(shape(which));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = write_project_json(p);
        bytes = text->size();
        benchmark::DoNotOptimize(text->data());
    }
    state.SetLabel(shape_name(which));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_project_write_fresh_buffer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_project_read(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const std::string& text = project_text(which);
    for (auto _ : state) {
        auto p = read_project_json(text);
        if (!p) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(p);
    }
    state.SetLabel(shape_name(which));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_project_read)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

AudioClip waveform_clip() {
    AudioClip c;
    c.id = "a";
    c.media_id = "m";
    std::mt19937 rng(5);
    for (int i = 0; i < 1'000'000; ++i) c.waveform.push_back(static_cast<float>(rng() % 100000) / 100000.0f);
    return c;
}

void BM_waveform_write(benchmark::State& state) {
    const AudioClip c = waveform_clip();
    for (auto _ : state) {
        json::Writer w;
        write_audio_clip_json(w, c);
        benchmark::DoNotOptimize(w.text().data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 1'000'000));
}
BENCHMARK(BM_waveform_write)->Unit(benchmark::kMillisecond);

void BM_waveform_read(benchmark::State& state) {
    json::Writer w;
    write_audio_clip_json(w, waveform_clip());
    const std::string text = w.text();
    for (auto _ : state) {
        json::Reader r(text);
        auto c = read_audio_clip_json(r);
        benchmark::DoNotOptimize(c);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 1'000'000));
}
BENCHMARK(BM_waveform_read)->Unit(benchmark::kMillisecond);

}  // namespace
