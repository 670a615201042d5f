/*
 * Tests a clip's colour controls and blur in two ways. The colour formulas run on tiny layers one
 * row high: layerOf stores the colours, filtered applies the clip's look once or several times,
 * and at reads a pixel back for comparison with computed values. The neutral clip and the blur are
 * checked on whole frames drawn through Stage, where the results depend on neighbouring pixels or
 * must match byte for byte.
 */
#include "render/frames/frame_looks.hpp"
#include "render/frames/source_converter.hpp"
#include "render_fixture.hpp"

#include <cmath>

namespace kestrova::render::testing {
namespace {

// A one-row layer of the given colours, opaque.
LayerImage layerOf(const std::vector<Rgb>& colours) {
    LayerImage img;
    img.width = static_cast<int>(colours.size());
    img.height = 1;
    img.stride = alignedStride(img.width);
    img.buffer.reserve(static_cast<std::size_t>(img.stride));
    for (std::size_t i = 0; i < colours.size(); ++i) {
        std::uint8_t* p = img.row(0) + 4 * i;
        // The bytes lie in the order blue, green, red, alpha, so 120, 100, 80 is stored as 80,
        // 100, 120, 255. The reader below swaps them back, and the two must change together.
        p[0] = colours[i][2];
        p[1] = colours[i][1];
        p[2] = colours[i][0];
        p[3] = 255;
    }
    return img;
}

std::array<int, 4> at(const LayerImage& img, int x) {
    const std::uint8_t* p = img.row(0) + 4 * x;
    return {p[2], p[1], p[0], p[3]};
}

LayerImage filtered(const std::vector<Rgb>& colours, const std::function<void(TimelineClipFields&)>& edit,
                    int times = 1) {
    LayerImage img = layerOf(colours);
    const TimelineClip clip = lookClip(edit);
    FilterScratch scratch;
    // Each pass works on the 8-bit result of the one before, so rounding errors add up over
    // several passes.
    for (int i = 0; i < times; ++i) ciColorFilters(img, *clip, 1, scratch);
    return img;
}

double luma601(const std::array<int, 4>& c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; }

TEST(ColourFilters, NeutralClipLeavesTheConvertedSourceUntouched) {
    auto scene = paintedScene(AV_PIX_FMT_YUV420P, 1920, 1080, [](int x, int y) {
        return Rgb{static_cast<std::uint8_t>(x % 256), static_cast<std::uint8_t>(y % 256), static_cast<std::uint8_t>((x + y) % 256)};
    });
    SourceConverter converter;
    LayerImage direct;
    // Source and target are both 1920 x 1080, so no scaling takes part and the drawn frame can be
    // expected to match exactly.
    ASSERT_TRUE(converter.convert(*scene, {}, CodedRect{0, 0, 1920, 1080}, 1920, 1080, direct).has_value());
    Stage stage;
    const VideoFrame& out = stage.drawClip(videoClip(), scene.get());
    // Borrows the layer's buffer without copying, so direct must stay alive and unchanged during
    // the comparison.
    const VideoFrame view{direct.width, direct.height, direct.stride, direct.buffer.data()};
    EXPECT_TRUE(sameBytes(out, view));
}

struct ColourCase {
    const char* name;
    std::function<void(TimelineClipFields&)> edit;
    Rgb input;
    std::function<void(const std::array<int, 4>&)> check;
};

TEST(ColourFilters, ControlsFollowTheirFormulas) {
    const auto grey = [](const std::array<int, 4>& c) {
        EXPECT_EQ(c[0], c[1]);
        EXPECT_EQ(c[1], c[2]);
    };
    const Rgb pink{200, 40, 90};
    // The grey value of pink is 42.5 + 28.6 + 6.5 = 77.6. These weights are not those of luma601
    // above, so the two must not be swapped.
    const double l = 0.2125 * 200 + 0.7154 * 40 + 0.0721 * 90;
    // Grayscale 0.5 and saturation 0.5 leave 0.5 * 0.5 = 0.25 of the colour: red becomes 77.6 +
    // 0.25 * 122.4 = 108. Brightness adds 0.1 * 255 to 100, and 125.5 rounds to 126. Contrast
    // doubles the distance from 127.5, so 64 goes to 0.5, and 192 goes to 256.5 and is cut to 255.
    const std::vector<ColourCase> cases{
        {"grayscale 1, saturation 1", [](auto& f) { f.grayscale = 1; }, pink, grey},
        {"grayscale 1, saturation 2", [](auto& f) { f.grayscale = 1; f.saturation = 2; }, pink, grey},
        {"grayscale 1, saturation 0.3", [](auto& f) { f.grayscale = 1; f.saturation = 0.3; }, pink, grey},
        {"saturation 0.5 with grayscale 0.5", [](auto& f) { f.grayscale = 0.5; f.saturation = 0.5; }, pink,
         [&](const std::array<int, 4>& c) {
             EXPECT_TRUE(near(c, {static_cast<int>(std::lround(l + 0.25 * (200 - l))),
                                  static_cast<int>(std::lround(l + 0.25 * (40 - l))),
                                  static_cast<int>(std::lround(l + 0.25 * (90 - l))), 255}));
         }},
        {"brightness 0.1 on grey 100", [](auto& f) { f.brightness = 0.1; }, Rgb{100, 100, 100},
         [](const std::array<int, 4>& c) { EXPECT_TRUE(near(c, {126, 126, 126, 255}, 0)); }},
        {"contrast 2 on grey 64", [](auto& f) { f.contrast = 2; }, Rgb{64, 64, 64},
         [](const std::array<int, 4>& c) { EXPECT_LE(c[0], 1); EXPECT_LE(c[2], 1); }},
        {"contrast 2 on grey 192", [](auto& f) { f.contrast = 2; }, Rgb{192, 192, 192},
         [](const std::array<int, 4>& c) { EXPECT_TRUE(near(c, {255, 255, 255, 255}, 0)); }},
        {"a non-finite brightness is neutral", [](auto& f) { f.brightness = std::nan(""); }, pink,
         [](const std::array<int, 4>& c) { EXPECT_TRUE(near(c, {200, 40, 90, 255}, 0)); }},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(at(filtered({c.input}, c.edit), 0));
    }
}

TEST(ColourFilters, HueTurnsIAndQAndKeepsLuma) {
    // The colours are mild so that no turn pushes a channel out of range, since clipping would
    // shift the luma. A half turn takes each channel to twice the luma less itself: 120, 100, 80
    // has luma 103.7 and becomes about 87, 107, 127. The last colour is grey and has nothing to
    // turn.
    const std::vector<Rgb> colours{{120, 100, 80}, {90, 130, 110}, {100, 100, 140}, {140, 110, 120}, {128, 128, 128}};
    const LayerImage plus1 = filtered(colours, [](auto& f) { f.hue = 1; });
    const LayerImage minus1 = filtered(colours, [](auto& f) { f.hue = -1; });
    const LayerImage full = filtered(colours, [](auto& f) { f.hue = 2; });
    const LayerImage halfTwice = filtered(colours, [](auto& f) { f.hue = 0.5; }, 2);
    for (int i = 0; i < static_cast<int>(colours.size()); ++i) {
        SCOPED_TRACE(i);
        const auto& c = colours[static_cast<std::size_t>(i)];
        const std::array<int, 4> source{c[0], c[1], c[2], 255};
        // Hue 1 and -1 are half turns in opposite directions and so meet, 2 is a full turn back to
        // the source, and 0.5 applied twice equals 1. That last pair gets a wider tolerance
        // because it is rounded twice.
        EXPECT_TRUE(near(at(plus1, i), at(minus1, i)));
        EXPECT_TRUE(near(at(full, i), source));
        EXPECT_TRUE(near(at(halfTwice, i), at(plus1, i), 2));
        EXPECT_NEAR(luma601(at(plus1, i)), luma601(source), 1.0);
    }
    // A quarter turn really changes a colour.
    const LayerImage quarter = filtered({colours[0]}, [](auto& f) { f.hue = 0.5; });
    EXPECT_FALSE(near(at(quarter, 0), {120, 100, 80, 255}, 4));
}

TEST(ColourFilters, BlurThresholdAndEdges) {
    auto edge = edgeScene(AV_PIX_FMT_RGB24, 1920, 1080);
    Stage stage;
    const VideoFrame& sharp = stage.drawClip(videoClip(), edge.get());
    const VideoFrame& tiny = stage.drawClip(lookClip([](auto& f) { f.blur = 0.01; }), edge.get());
    const VideoFrame& slight = stage.drawClip(lookClip([](auto& f) { f.blur = 0.02; }), edge.get());
    // The cut-off for blur lies between the two values: 0.01 must change no byte, while 0.02 must
    // already mix the pixels on both sides of the edge between 959 and 960. Pixel 400 is too far
    // from the edge to change.
    EXPECT_TRUE(sameBytes(sharp, tiny));
    EXPECT_FALSE(near(rgba(slight, 959, 540), rgba(sharp, 959, 540), 0));
    EXPECT_FALSE(near(rgba(slight, 960, 540), rgba(sharp, 960, 540), 0));
    EXPECT_TRUE(near(rgba(slight, 400, 540), rgba(sharp, 400, 540), 0));

    auto square = squareScene(AV_PIX_FMT_RGB24, 1920, 1080, 200);
    const VideoFrame& soft = stage.drawClip(lookClip([](auto& f) { f.blur = 10; }), square.get());
    // The corners must stay pure white. A blur that took in clear or black pixels from beyond the
    // picture would darken them first.
    for (auto [x, y] : {std::pair{0, 0}, {1919, 0}, {0, 1079}, {1919, 1079}}) {
        EXPECT_TRUE(near(rgba(soft, x, y), {255, 255, 255, 255}, 0)) << x << "," << y;
    }
    // The square's middle is still dark, its rim softened.
    EXPECT_LT(rgba(soft, 960, 540)[0], 10);
    // The square is 200 wide around x = 960, so 860 is on its left rim, where dark and white mix.
    // The wide range accepts a soft value but neither a hard edge nor a lost square.
    const int rim = rgba(soft, 960 - 100, 540)[0];
    EXPECT_GT(rim, 60);
    EXPECT_LT(rim, 200);
}

}  // namespace
}  // namespace kestrova::render::testing
