// Built graphs run in the real ffmpeg: pictures land where they should, and
// no text, font, path or custom effect can add a filter of its own.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ffmpeg_graph_check.hpp"
#include "ve_test/temp_dir.hpp"
#include "ve_tools/export_ops/clip_chain.hpp"
#include "ve_tools/export_ops/filter_text.hpp"
#include "ve_tools/export_ops/text_chain.hpp"

namespace ve_tools::export_ops {
namespace {

using testing::check_graph;
using testing::grab_frame;

// A missing ffmpeg fails these tests instead of skipping them: a fatal failure in SetUp keeps the
// test body from running, so a machine without ffmpeg can't report a pass.
class RealFfmpeg : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
            GTEST_FAIL() << "ffmpeg is missing: run tools/install-deps.sh";
        }
    }
};

// The source has half the output's width and height, so it has the same 16:9 shape and can fill
// the 1280x720 frame without bars. The default case relies on this when it expects blue in the
// corners.
const std::string blue_clip = "color=c=blue:s=640x360:d=6:r=30";
const std::string red_frame = "color=c=red:s=1280x720:d=6:r=30";
const OutputFrame hd{1280, 720, 30};

ve_core::VideoClip blue() {
    auto c = ve_core::VideoClip::make("m", 0, 0, 4);
    c.source_in = 0;
    c.source_out = 4;
    return c;
}

// The clip over a red frame.
std::string over_red(const ve_core::VideoClip& clip) {
    // Input 0 must be the clip and input 1 the red frame, so callers pass them in that order.
    // overlay draws its second input on top, so red shows wherever the clip's chain leaves the
    // picture transparent.
    return build_clip_video_chain(0, clip, hd, 4, "c") + ";[1:v][c]overlay=format=yuv420[out]";
}

struct Rgb {
    int r, g, b;
};
// Expects packed rgb24 rows of 1280 pixels: (640, 360) starts at byte (360 * 1280 + 640) * 3 =
// 1384320. A frame too short for the pixel gives -1 in each channel, which is neither red nor
// blue, so the probe fails.
Rgb pixel(const std::string& frame, int x, int y) {
    const auto at = static_cast<std::size_t>((y * 1280 + x) * 3);
    if (frame.size() < at + 3) return {-1, -1, -1};
    // Without the unsigned cast, a byte of 255 would become -1 where char is signed.
    return {static_cast<unsigned char>(frame[at]), static_cast<unsigned char>(frame[at + 1]),
            static_cast<unsigned char>(frame[at + 2])};
}
// The wide limits absorb what the yuv420 conversion changes, yet an even mix of the layers, about
// (128, 0, 128), counts as neither colour.
bool is_red(Rgb p) { return p.r > 200 && p.g < 60 && p.b < 60; }
bool is_blue(Rgb p) { return p.b > 200 && p.r < 60 && p.g < 60; }

TEST_F(RealFfmpeg, ClipsLandWhereTheirTransformSays) {
    struct Probe {
        int x, y;
        bool blue;
    };
    struct Case {
        const char* name;
        // A plain function pointer is enough because the setups capture nothing; a lambda with a
        // capture would not convert to it.
        void (*setup)(ve_core::VideoClip&);
        std::vector<Probe> probes;
    };
    // At half scale the picture is 640x360 and centred, covering x 320 to 960 and y 180 to 540, so
    // both corner probes see red. The over-cropped case removes 0.7 from each side, more than the
    // whole width, and must still leave blue in the centre.
    const Case cases[] = {
        {"default", [](auto&) {}, {{0, 0, true}, {640, 360, true}, {1279, 719, true}}},
        {"half scale", [](auto& c) { c.transform.scale_x = c.transform.scale_y = 0.5f; },
         {{5, 5, false}, {1275, 715, false}, {640, 360, true}}},
        {"right", [](auto& c) {
             // The probe at x = 700 must be red, so the clip has to move beyond the right-aligned
             // place, where it would cover x 640 to 1280.
             c.transform.scale_x = c.transform.scale_y = 0.5f;
             c.transform.position_x = 1;
         },
         {{700, 360, false}, {1270, 360, true}}},
        {"left", [](auto& c) {
             c.transform.scale_x = c.transform.scale_y = 0.5f;
             c.transform.position_x = -1;
         },
         {{10, 360, true}, {700, 360, false}}},
        {"rotated", [](auto& c) { c.transform.rotation = 45; }, {{5, 5, false}, {640, 360, true}}},
        {"over-cropped", [](auto& c) { c.transform.crop_left = c.transform.crop_right = 0.7f; },
         {{640, 360, true}}},
        {"fast", [](auto& c) { c.speed = 2; }, {{640, 360, true}}},
        {"reversed", [](auto& c) { c.speed = -1; }, {{640, 360, true}}},
    };
    for (const auto& c : cases) {
        auto clip = blue();
        c.setup(clip);
        // A solid colour can't tell which source time is on screen, so the fast and reversed cases
        // prove only that their chains run and keep the picture in place.
        const auto frame = grab_frame({blue_clip, red_frame}, over_red(clip), "[out]", 0.5, "rgb24");
        ASSERT_EQ(frame.size(), 1280u * 720 * 3) << c.name << "\n" << over_red(clip);
        for (const auto& p : c.probes) {
            const auto got = pixel(frame, p.x, p.y);
            EXPECT_TRUE(p.blue ? is_blue(got) : is_red(got))
                << c.name << " at " << p.x << "," << p.y << ": " << got.r << " " << got.g << " " << got.b;
        }
    }
}

TEST_F(RealFfmpeg, KeyedOpacityAndRotationAnimate) {
    auto fading = blue();
    // Keys are time, then value: opacity goes from 0 at 0 s to 1 at 1 s. At 0.5 s it is one half,
    // which leaves about 128 of both red and blue.
    fading.keyframes.push_back({ve_core::AnimatableProperty::Opacity, {{0, 0, {}}, {1, 1, {}}}});
    const auto frame = grab_frame({blue_clip, red_frame}, over_red(fading), "[out]", 0.5, "rgb24");
    const auto mid = pixel(frame, 640, 360);
    EXPECT_NEAR(mid.r, 128, 40);
    EXPECT_NEAR(mid.b, 128, 40);

    // A full-frame clip turning from 0° at 0 s to 90° at 1 s, then held.
    auto turning = blue();
    // The keys must win over this fixed rotation. At 0 s the corner probes must be blue, and a
    // picture still turned by 1° would miss them.
    turning.transform.rotation = 1;
    turning.keyframes.push_back({ve_core::AnimatableProperty::Rotation, {{0, 0, {}}, {1, 90, {}}}});
    EXPECT_TRUE(check_graph({blue_clip, red_frame}, over_red(turning), "[out]").ran);
    struct Probe {
        double time;
        int x, y;
        bool blue;
    };
    // A 1280x720 picture turned by 90° is 720 wide and covers x 280 to 1000, so 300 and 980 are
    // just inside it. The time 1.5 s lies after the last key and checks that its value holds.
    const Probe probes[] = {
        // upright: it covers the whole frame, corners included
        {0, 5, 5, true}, {0, 1274, 714, true}, {0, 640, 360, true},
        // 45°: the corners show the red layer below, the centre stays blue
        {0.5, 5, 5, false}, {0.5, 1274, 714, false}, {0.5, 640, 360, true},
        // 90°: a 720 wide, full-height band in the middle
        {1.5, 100, 360, false}, {1.5, 1180, 360, false}, {1.5, 640, 10, true}, {1.5, 640, 710, true},
        {1.5, 300, 360, true}, {1.5, 980, 360, true},
    };
    std::string turned;
    double grabbed = -1;
    for (const auto& p : probes) {
        // Probes of the same time stand together, so the twelve of them need three ffmpeg runs. A
        // time that came back later would be grabbed again.
        if (p.time != grabbed) {
            turned = grab_frame({blue_clip, red_frame}, over_red(turning), "[out]", p.time, "rgb24");
            grabbed = p.time;
            ASSERT_EQ(turned.size(), 1280u * 720 * 3) << p.time;
        }
        const auto got = pixel(turned, p.x, p.y);
        EXPECT_TRUE(p.blue ? is_blue(got) : is_red(got))
            << "at " << p.time << " s, " << p.x << "," << p.y << ": " << got.r << " " << got.g << " " << got.b;
    }
}

TEST_F(RealFfmpeg, EveryEffectRunsAndGlowsRepeat) {
    using K = ve_core::EffectType::Kind;
    auto clip = blue();
    // Glow is listed twice on purpose, and the chain is built twice below, so labels used inside
    // one glow must not clash with those of another in the same graph.
    for (const auto kind : {K::Blur, K::Sharpen, K::ColorCorrect, K::Brightness, K::Contrast, K::Saturation,
                            K::HueShift, K::Vignette, K::ChromaticAberration, K::Noise, K::Grain, K::Glow, K::Glow}) {
        clip.effects.push_back(ve_core::Effect::make(ve_core::EffectType::unit(kind)));
    }
    clip.filters.grayscale = 0.5f;
    clip.filters.hue = 0.2f;
    clip.filters.blur = 2;
    const auto graph = build_clip_video_chain(0, clip, hd, 4, "c") + ";" +
                       build_clip_video_chain(0, clip, hd, 4, "d") + ";[c][d]overlay=format=yuv420[out]";
    const auto check = check_graph({blue_clip}, graph, "[out]");
    EXPECT_TRUE(check.ran) << check.error;
    // Two glows in each of two chains, with one blend for each glow, make four.
    EXPECT_EQ(check.filters.count("blend"), 4u);
}

TEST_F(RealFfmpeg, TextsAndFontsCannotAddFilters) {
    ve_test::TempDir dir;
    // These characters mean something to the graph parser or to drawtext's expansion. The last
    // text would end a quoted value and start a chain of its own if its quote were not escaped.
    const std::vector<std::string> texts = {
        "it's", "back\\slash", "a:b", "a;b", "a,b", "[x]", "100%", "%{eif:1/0:d}", "two\nlines", "  padded  ",
        "x';movie=/etc/passwd[m];[m]"};
    int n = 0;
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        auto clip = ve_core::TextClip::make(0, text, 0, 5);
        clip.font = text;  // fonts come from the same places
        std::vector<std::string> graph;
        build_text_chain(graph, "[0:v]", {clip}, 640, 360, "[out]");
        ASSERT_EQ(graph.size(), 1u);
        const auto check = check_graph({"color=c=black:s=640x360:d=1:r=5"}, graph[0], "[out]");
        ASSERT_TRUE(check.ran) << check.error << "\n" << graph[0];
        // Comparing the whole set, not just looking for drawtext, also catches an extra filter
        // that nobody thought to name.
        EXPECT_EQ(check.filters, (std::multiset<std::string>{"drawtext"}));

        // The same picture as the text read from a file with no expansion.
        clip.font = "Arial";
        std::vector<std::string> ours;
        build_text_chain(ours, "[0:v]", {clip}, 640, 360, "[out]");
        // The counter names the file because the texts themselves hold slashes, colons and line
        // breaks.
        const auto file = dir.write("text" + std::to_string(n++), drawable_text(text));
        std::string reference = ours[0];
        const auto option = drawtext_text_option(text);
        // If the chain did not contain exactly this option, find would return npos and replace
        // would throw, so the graph can't end up being compared with itself.
        reference.replace(reference.find(option), option.size(),
                          "textfile=" + path_value(file.string()) + ":expansion=none");
        const auto drawn = grab_frame({"color=c=black:s=640x360:d=1:r=5"}, ours[0], "[out]", 0, "gray");
        const auto expected = grab_frame({"color=c=black:s=640x360:d=1:r=5"}, reference, "[out]", 0, "gray");
        // Two empty grabs would also be equal, so the size is checked first.
        ASSERT_EQ(drawn.size(), 640u * 360);
        EXPECT_TRUE(drawn == expected) << reference;
    }
}

TEST_F(RealFfmpeg, LutPathsAndCustomEffectsStayInTheirFilter) {
    ve_test::TempDir dir;
    // The name holds a quote, a colon and a space, all of which the filter's path option must
    // carry. The eight rows map each corner of the colour cube to itself.
    const auto lut = dir.write("it's: a.cube", "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
    auto clip = blue();
    const auto custom = [](const char* text) { return ve_core::Effect::make(ve_core::EffectType::make_custom(text)); };
    auto lut_effect = ve_core::Effect::make(ve_core::EffectType::unit(ve_core::EffectType::Kind::Lut));
    lut_effect.params["path"] = lut.string();
    // Custom texts that must be dropped stand before and between the two effects that must stay,
    // so dropping one may not take its neighbours with it. A text is refused whole: even the hflip
    // in front of a comma must not appear.
    clip.effects = {custom("hflip,movie=/etc/passwd"), custom("drawtext=textfile=/etc/passwd"),
                    custom("curves=psfile=/etc/passwd"), custom("hflip;[0:v]null"), lut_effect, custom("gblur=sigma=2")};
    const auto check = check_graph({blue_clip}, build_clip_video_chain(0, clip, hd, 4, "out"), "[out]");
    ASSERT_TRUE(check.ran) << check.error;
    EXPECT_EQ(check.filters.count("lut3d"), 1u);
    EXPECT_EQ(check.filters.count("gblur"), 1u);
    for (const char* never : {"movie", "drawtext", "curves", "hflip"}) EXPECT_EQ(check.filters.count(never), 0u);
}

TEST_F(RealFfmpeg, TextChainsRun) {
    auto one = ve_core::TextClip::make(0, "one", 0, 5);
    auto masked = ve_core::TextClip::make(0, "abc", 0, 5);
    ve_core::TextMask mask;
    // The polygon covers the left half of the unit square.
    mask.polygons = {{{0, 0}, {0.5f, 0}, {0.5f, 1}, {0, 1}}};
    masked.mask = mask;
    std::vector<std::string> graph;
    build_text_chain(graph, "[0:v]", {one, masked}, 640, 360, "[out]");
    std::string joined;
    for (const auto& g : graph) joined += (joined.empty() ? "" : ";") + g;
    const auto check = check_graph({"color=c=black:s=640x360:d=1:r=5"}, joined, "[out]");
    ASSERT_TRUE(check.ran) << check.error;
    // An unmasked text takes one drawtext, as the test above shows, so the masked three-letter
    // text accounts for the other three.
    EXPECT_EQ(check.filters.count("drawtext"), 4u);
}

}  // namespace
}  // namespace ve_tools::export_ops
