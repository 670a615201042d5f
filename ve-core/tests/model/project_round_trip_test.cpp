/*
 * Builds random but reproducible projects and checks that writing and reading them loses nothing.
 * Generator fills a Project from the top down, its helpers drawing from one shared random engine;
 * the round-trip test writes the result, reads it through both entry points and writes it again.
 * The other tests cover the edges: values the writer refuses, numbers too large for a float,
 * insertion order in maps, and unknown or escaped keys.
 */
#include "model_test_support.hpp"
#include "ve_core/project.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

namespace ve_core {
namespace {

// A failing seed can be rerun alone, since one build gives the same project for it each time.
// Adding, removing or moving a draw changes what is generated after it. Braced lists evaluate left
// to right, but the order of calls in an argument list such as emplace_back(f64(), f64()) is up to
// the compiler, so another build may give a different project.
class Generator {
public:
    explicit Generator(std::uint64_t seed) : rng_(seed) {}

    Project project() {
        Project p;
        p.id = text();
        p.name = text();
        if (coin()) p.path = "/media/" + text();
        for (int i = 0, n = count(3); i < n; ++i) {
            MediaItem m = media_item();
            // Ids may repeat, the empty text for instance; the later item then replaces the
            // earlier one, and key and id still agree.
            p.media_pool[m.id] = m;
        }
        // Gives one to three sequences; the writing test that edits sequences[0] relies on there
        // being at least one. The active index below runs from 0 to 3 and may lie past the end,
        // which the reader accepts.
        for (int i = 0, n = count(2) + 1; i < n; ++i) p.sequences.push_back(sequence());
        p.active_sequence_index = rng_() % 4;
        return p;
    }

private:
    bool coin() { return rng_() % 2 == 0; }
    // Both ends are included: count(3) takes the remainder by 4 and gives 0 to 3.
    int count(int max) { return static_cast<int>(rng_() % static_cast<unsigned>(max + 1)); }

    std::string text() {
        // Mixes characters that JSON must escape with UTF-8 sequences of two, three and four
        // bytes. Each piece is valid UTF-8 by itself, so any joining of them is too; generated
        // paths need this, as the writer refuses a path with invalid UTF-8.
        static const char* pieces[] = {"a", "clip", " ", "\"", "\\", "\t", "\n", "\x01", "\x1f", "\x7f", "/",
                                       "\xC3\xA9", "\xE2\x98\x83", "\xF0\x9F\x98\x80", "id", "\r", "\b"};
        std::string s;
        for (int i = 0, n = count(6); i < n; ++i) s += pieces[rng_() % std::size(pieces)];
        return s;
    }
    // Favours the edges: negative zero, the largest value and the smallest subnormal, then exact
    // eighths such as 12345 / 8 = 1543.125. Remainders 4 and 5 take random bits and draw again on
    // NaN or infinity, which the writer refuses. Negative zero compares equal to zero, so a sign
    // lost in reading would show only in the rewritten bytes.
    double f64() {
        switch (rng_() % 6) {
            case 0: return -0.0;
            case 1: return std::numeric_limits<double>::max();
            case 2: return std::numeric_limits<double>::denorm_min();
            case 3: return static_cast<double>(rng_() % 100000) / 8.0;
            default: {
                double d;
                do d = std::bit_cast<double>(rng_());
                while (!std::isfinite(d));
                return d;
            }
        }
    }
    float f32() {
        switch (rng_() % 5) {
            case 0: return -0.0f;
            case 1: return std::numeric_limits<float>::max();
            case 2: return std::numeric_limits<float>::denorm_min();
            default: {
                float f;
                do f = std::bit_cast<float>(static_cast<std::uint32_t>(rng_()));
                while (!std::isfinite(f));
                return f;
            }
        }
    }
    std::optional<std::string> maybe_text() { return coin() ? std::optional(text()) : std::nullopt; }
    // N must be the number of enumerators, counted from 0 without gaps. Nothing checks it against
    // the enum: too small a number leaves values untested, too large a one makes values without a
    // name.
    template <class E, std::size_t N>
    E pick() { return static_cast<E>(rng_() % N); }

    MediaItem media_item() {
        MediaItem m;
        m.id = text();
        m.path = "/" + text();
        m.name = text();
        m.duration = f64();
        for (int i = 0, n = count(2); i < n; ++i) {
            m.video_streams.push_back({rng_(), static_cast<std::uint32_t>(rng_()), static_cast<std::uint32_t>(rng_()), f64(), text()});
        }
        for (int i = 0, n = count(2); i < n; ++i) {
            m.audio_streams.push_back({rng_(), static_cast<std::uint16_t>(rng_()), static_cast<std::uint32_t>(rng_()), text()});
        }
        m.content_description = maybe_text();
        m.cached_content_hash = maybe_text();
        if (coin()) m.cached_file_size = rng_();
        // One draw, taken as signed, forms the upper 64 bits and another fills the lower 64, so
        // negative times occur: an upper half of -1 with a lower half of 0 is minus 2 to the power
        // 64.
        if (coin()) m.cached_file_mtime_ns = (static_cast<__int128>(static_cast<std::int64_t>(rng_())) << 64) | rng_();
        m.is_still = coin();
        return m;
    }
    std::vector<KeyframeTrack> keyframe_tracks() {
        std::vector<KeyframeTrack> v;
        for (int i = 0, n = count(2); i < n; ++i) {
            KeyframeTrack t{pick<AnimatableProperty, 8>(), {}};
            // Times are neither sorted nor made unique, so the round trip also shows that
            // keyframes keep the order they were given.
            for (int j = 0, m = count(3); j < m; ++j) t.keyframes.push_back({f64(), f64(), pick<Interpolation, 6>()});
            v.push_back(t);
        }
        return v;
    }
    std::vector<Effect> effects() {
        std::vector<Effect> v;
        for (int i = 0, n = count(2); i < n; ++i) {
            Effect e;
            e.id = text();
            // Custom effects carry their own text and are made separately; pick draws the unit
            // kinds 0 to 17.
            e.effect_type = coin() ? EffectType::make_custom(text()) : EffectType::unit(pick<EffectType::Kind, 18>());
            e.enabled = coin();
            for (int j = 0, m = count(3); j < m; ++j) {
                // Covers numbers, bools and texts as parameter values. A repeated key overwrites
                // the earlier value, so there may be fewer than m entries.
                switch (rng_() % 3) {
                    case 0: e.params[text()] = f64(); break;
                    case 1: e.params[text()] = coin(); break;
                    default: e.params[text()] = text();
                }
            }
            v.push_back(e);
        }
        return v;
    }
    std::optional<Transition> transition() {
        if (coin()) return std::nullopt;
        return Transition{pick<TransitionKind, 7>(), f64(), pick<TransitionDirection, 4>(), pick<Easing, 4>()};
    }
    PolygonList polygons() {
        PolygonList list;
        for (int i = 0, n = count(2); i < n; ++i) {
            MaskPolygon poly;
            for (int j = 0, m = count(3); j < m; ++j) poly.emplace_back(f32(), f32());
            list.push_back(poly);
        }
        return list;
    }
    std::vector<KeepRange> keep_ranges() {
        std::vector<KeepRange> v;
        for (int i = 0, n = count(2); i < n; ++i) v.emplace_back(f64(), f64());
        return v;
    }
    Track track() { return {text(), pick<TrackKind, 2>(), text(), coin(), coin(), f32()}; }
    VideoClip video_clip() {
        VideoClip c;
        c.id = text();
        c.media_id = text();
        c.track_index = rng_();
        c.timeline_start = f64();
        c.timeline_duration = f64();
        c.source_in = f64();
        c.source_out = f64();
        c.speed = f64();
        c.source_duration = f64();
        c.linked_audio_id = maybe_text();
        c.transform = {f32(), f32(), f32(), f32(), f32(), f32(), f32(), f32(), f32(), f32()};
        c.transition_in = transition();
        c.transition_out = transition();
        c.keyframes = keyframe_tracks();
        c.effects = effects();
        c.filters = {f32(), f32(), f32(), f32(), f32(), f32()};
        c.group_id = maybe_text();
        if (coin()) {
            VideoMask m{text(), text(), {}};
            for (int i = 0, n = count(2); i < n; ++i) m.keyframes.emplace_back(f64(), polygons());
            c.mask = m;
        }
        c.keep_ranges = keep_ranges();
        c.is_still = coin();
        return c;
    }
    AudioClip audio_clip() {
        AudioClip c;
        c.id = text();
        c.media_id = text();
        c.track_index = rng_();
        c.timeline_start = f64();
        c.timeline_duration = f64();
        c.source_in = f64();
        c.source_out = f64();
        c.volume = f32();
        c.pan = f32();
        c.is_muted = coin();
        c.linked_video_id = maybe_text();
        for (int i = 0, n = count(5); i < n; ++i) c.waveform.push_back(f32());
        c.source_duration = f64();
        c.fade_in = f64();
        c.fade_out = f64();
        c.keyframes = keyframe_tracks();
        c.effects = effects();
        c.group_id = maybe_text();
        c.keep_ranges = keep_ranges();
        return c;
    }
    TextClip text_clip() {
        TextClip c;
        c.id = text();
        c.track_index = rng_();
        c.timeline_start = f64();
        c.timeline_duration = f64();
        c.text = text();
        c.font = text();
        c.font_size = f32();
        c.color = text();
        c.background_color = maybe_text();
        c.align = pick<TextAlign, 3>();
        c.vertical_align = pick<VerticalAlign, 3>();
        c.position_x = f32();
        c.position_y = f32();
        c.opacity = f32();
        c.bold = coin();
        c.italic = coin();
        c.stroke_color = maybe_text();
        c.stroke_width = f32();
        c.shadow = coin();
        if (coin()) c.mask = TextMask{polygons(), coin(), f32(), text(), coin(), {}};
        return c;
    }
    CaptionConfig captions() {
        CaptionConfig c;
        c.enabled = coin();
        c.style = pick<CaptionStyle, 4>();
        c.language = maybe_text();
        auto& o = c.overrides;
        if (coin()) o.font = text();
        if (coin()) o.font_size = static_cast<std::uint32_t>(rng_());
        if (coin()) o.primary_color = Rgba{1, 2, 3, 255};
        if (coin()) o.back_color = Rgba{0, 0, 0, 0};
        if (coin()) o.bold = coin();
        if (coin()) o.outline = f32();
        if (coin()) o.border_style = static_cast<std::uint8_t>(rng_());
        if (coin()) o.margin_v = static_cast<std::uint32_t>(rng_());
        return c;
    }
    Sequence sequence() {
        Sequence s;
        s.id = text();
        s.name = text();
        s.frame_rate = f64();
        s.resolution = {static_cast<std::uint32_t>(rng_()), static_cast<std::uint32_t>(rng_())};
        for (int i = 0, n = count(2); i < n; ++i) s.video_tracks.push_back(track());
        for (int i = 0, n = count(2); i < n; ++i) s.audio_tracks.push_back(track());
        for (int i = 0, n = count(2); i < n; ++i) s.video_clips.push_back(video_clip());
        for (int i = 0, n = count(2); i < n; ++i) s.audio_clips.push_back(audio_clip());
        for (int i = 0, n = count(2); i < n; ++i) s.text_clips.push_back(text_clip());
        for (int i = 0, n = count(2); i < n; ++i) {
            s.markers.push_back({text(), f64(), text(), pick<SequenceMarkerColor, 9>(), maybe_text()});
        }
        for (int i = 0, n = count(1); i < n; ++i) s.groups.push_back({text(), text(), {text()}, {}, {text(), text()}});
        s.captions = captions();
        return s;
    }

    std::mt19937_64 rng_;
};

// Equal values alone could hide a lost sign or unstable formatting, so the second writing must
// match the first byte for byte. Generator(seed).project() rebuilds a failing case.
TEST(ProjectRoundTrip, SeededProjectsReadBackEqualAndRewriteTheSameBytes) {
    for (std::uint64_t seed = 1; seed <= 300; ++seed) {
        Project p = Generator(seed).project();
        auto text = write_project_json(p);
        ASSERT_TRUE(text.has_value()) << seed << ": " << text.error().text();
        auto back = read_project_json(*text);
        ASSERT_TRUE(back.has_value()) << seed << ": " << back.error().text();
        ASSERT_EQ(*back, p) << seed;
        ASSERT_EQ(write_project_json(*back).value(), *text) << seed;
        auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
        ASSERT_EQ(Project::from_json_bytes(bytes).value(), p);
    }
}

TEST(ProjectWriting, FailsForValuesTheReaderCouldNotTakeBack) {
    // Reduced to one sequence with one default video clip and one default audio clip, so the
    // indexes used below exist. This base must itself write without error, or a failure could not
    // be put down to the single value changed in each copy.
    Project base = Generator(7).project();
    base.sequences.resize(1);
    auto& seq = base.sequences[0];
    seq.video_clips.assign(1, VideoClip{});
    seq.audio_clips.assign(1, AudioClip{});

    auto failure = [](const Project& p) {
        auto w = write_project_json(p);
        return w.has_value() ? std::string("ok") : w.error().text();
    };
    EXPECT_EQ(failure(base), "ok");

    Project bad_path = base;
    bad_path.path = std::string("/x/\xFF");
    EXPECT_EQ(failure(bad_path), "path contains invalid UTF-8 characters");
    Project bad_media = base;
    bad_media.media_pool["m"] = MediaItem{};
    // These bytes are an overlong two-byte form of the slash, which UTF-8 forbids although they
    // have the shape of a lead and a continuation byte.
    bad_media.media_pool["m"].path = "\xC0\xAF";
    EXPECT_EQ(failure(bad_media), "path contains invalid UTF-8 characters");
    Project nan_speed = base;
    nan_speed.sequences[0].video_clips[0].speed = std::nan("");
    EXPECT_EQ(failure(nan_speed), "number `speed` is not finite");
    Project inf_wave = base;
    // The first sample is finite, so the check has to look beyond it; the message names the field
    // and not the position.
    inf_wave.sequences[0].audio_clips[0].waveform = {0.5f, std::numeric_limits<float>::infinity()};
    EXPECT_EQ(failure(inf_wave), "number `waveform` is not finite");
    Project nan_param = base;
    // For an effect parameter the message carries the parameter's own key.
    nan_param.sequences[0].video_clips[0].effects = {Effect{"e", EffectType::unit(EffectType::Kind::Blur), true, {{"radius", std::nan("")}}}};
    EXPECT_EQ(failure(nan_param), "number `radius` is not finite");
}

TEST(ProjectReading, ThirtyTwoBitOverflowIsClamped) {
    // 1e39 is above the largest float, about 3.4e38, but fits a double, so it is clamped with its
    // sign kept. 1e400 is beyond even a double, about 1.8e308, and is an error.
    std::string clip =
        R"({"id":"c","media_id":"m","track_index":0,"timeline_start":0,"timeline_duration":5,"source_in":0,"source_out":5,"speed":1,"transform":[1e39,-1e39,0,0,0,1,0,0,0,0]})";
    auto c = testing::read_ok<VideoClip>(clip, read_video_clip_json);
    EXPECT_EQ(c.transform.scale_x, std::numeric_limits<float>::max());
    EXPECT_EQ(c.transform.scale_y, -std::numeric_limits<float>::max());
    json::Writer w;
    write_video_clip_json(w, c);
    EXPECT_NE(w.text().find(R"("scale_x":3.4028235e+38,"scale_y":-3.4028235e+38)"), std::string::npos);
    // find returns the first match, so only scale_x is changed.
    clip.replace(clip.find("1e39"), 4, "1e400");
    EXPECT_EQ(testing::read_message(clip, read_video_clip_json), "number out of range");
}

TEST(ProjectWriting, EqualProjectsGiveEqualBytesWhateverTheInsertionOrder) {
    Project a = Generator(11).project();
    Project b = a;
    b.media_pool.clear();
    // Walking backwards inserts the entries in the opposite order; the bytes may depend on the
    // content alone, not on how the map was filled.
    for (auto it = a.media_pool.rbegin(); it != a.media_pool.rend(); ++it) b.media_pool.insert(*it);
    for (auto& seq : b.sequences) {
        for (auto& clip : seq.video_clips) {
            for (auto& e : clip.effects) {
                EffectParams reversed;
                for (auto it = e.params.rbegin(); it != e.params.rend(); ++it) reversed.insert(*it);
                e.params = reversed;
            }
        }
    }
    EXPECT_EQ(write_project_json(a).value(), write_project_json(b).value());
}

// The escaped first key decodes to id, while Id differs in case and is skipped. Skipped values may
// be nested 200 deep, repeat a key or hold a byte that is not UTF-8. That byte is joined on from
// an ordinary literal because raw strings leave escapes unprocessed.
TEST(ProjectReading, KeysMatchExactlyAfterUnescapingAndExtraKeysAreSkipped) {
    std::string deep = std::string(200, '[') + std::string(200, ']');
    std::string text = R"({"\u0069d":"p","Id":"skipped","name":"n","x":)" + deep + R"(,"x":1,"y":"a)" + "\xFF" +
                       R"(","media_pool":{},"sequences":[],"active_sequence_index":0})";
    auto p = read_project_json(text);
    ASSERT_TRUE(p.has_value()) << p.error().text();
    EXPECT_EQ(p->id, "p");

    // Both entry points must agree on each text, either in the value or in the whole error.
    const std::string fixtures[] = {
        text,
        R"({"id":"p","id":"q"})",
        R"(["p","n",null,{"m":["m","/a","a",1,[],[],null,null,null,5,true]},[],0])",
        "{\"id\":\"\xFF\"}",
        R"({"id":"p","name":"n","media_pool":{},"sequences":[["s","S",24,[1,1],[],[],[],[],[],[],[],[true,"boxed"]]],"active_sequence_index":0})",
    };
    for (const auto& f : fixtures) {
        auto from_text = read_project_json(f);
        auto from_bytes = Project::from_json_bytes(std::span(reinterpret_cast<const std::uint8_t*>(f.data()), f.size()));
        // This has to stop the test on a mismatch, because the branches below look only at
        // from_text before using from_bytes.
        ASSERT_EQ(from_text.has_value(), from_bytes.has_value()) << f;
        if (from_text) {
            EXPECT_EQ(*from_text, *from_bytes);
        } else {
            EXPECT_EQ(from_text.error(), from_bytes.error());
        }
    }
}

}  // namespace
}  // namespace ve_core
