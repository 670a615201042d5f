/*
 * Tests the way from a source frame to the canvas: different pixel formats, tiny, huge or
 * unreadable pictures, stream orientation and extreme look values. A case builds a scene, draws it
 * through a Stage and then reads single pixels or the stage's report, which counts a layer as
 * drawn, hidden or skipped. Unreadable sources must be skipped with the background left intact,
 * while odd look values on a readable source must not cause a skip.
 */
#include "render/frames/source_converter.hpp"
#include "render_fixture.hpp"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace kestrova::render::testing {
namespace {

TEST(Conversion, PixelFormatsOfOneColourAgree) {
    const Rgb colour{180, 90, 40};
    // The other formats are compared with this result rather than with the input colour, so the
    // loss of going through YUV is judged once, with a tolerance of 3, and the formats must then
    // agree within 2.
    auto reference = solidScene(AV_PIX_FMT_YUV444P, 640, 360, colour);
    Stage stage(640, 360);
    const auto want = rgba(stage.drawClip(videoClip(), reference.get()), 320, 180);
    EXPECT_TRUE(near(want, {180, 90, 40, 255}, 3));
    for (AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_RGB24,
                                 AV_PIX_FMT_YUVA420P}) {
        auto scene = solidScene(format, 640, 360, colour);
        const VideoFrame& out = stage.drawClip(videoClip(), scene.get());
        EXPECT_TRUE(near(rgba(out, 320, 180), want, 2)) << av_get_pix_fmt_name(format);
        // A second probe near the corner catches errors that show only at the picture's edge.
        EXPECT_TRUE(near(rgba(out, 3, 3), want, 2)) << av_get_pix_fmt_name(format);
    }
}

TEST(Conversion, OddSizesAndUnknownFormatsNeverCrash) {
    struct Case {
        const char* name;
        std::function<Scene()> scene;
        bool readable;
        bool probe;  // big enough on the canvas to look at its middle
    };
    // The 8193 x 4 picture shrinks by 320 / 8193, to about 0.16 pixels high, so it may cover no
    // whole pixel and its middle is not probed. The last three cases must be left out.
    const std::vector<Case> cases{
        {"1 x 1", [] { return solidScene(AV_PIX_FMT_YUV420P, 1, 1, {255, 255, 255}); }, true, true},
        {"3 x 2", [] { return solidScene(AV_PIX_FMT_YUV420P, 3, 2, {255, 255, 255}); }, true, true},
        {"8193 x 4", [] { return solidScene(AV_PIX_FMT_YUV420P, 8193, 4, {255, 255, 255}); }, true, false},
        {"unknown pixel format", [] { return unknownFormatScene(64, 64); }, false, false},
        {"no picture data", [] {
             Scene s = solidScene(AV_PIX_FMT_RGB24, 8, 8, {1, 2, 3});
             s->data[0] = nullptr;
             return s;
         }, false, false},
        {"absurd size", [] {
             // At 3 bytes per pixel this width makes a row of 3221225472 bytes, more than a 32-bit
             // signed int can hold.
             Scene s = solidScene(AV_PIX_FMT_RGB24, 8, 8, {1, 2, 3});
             s->width = 1 << 30;
             return s;
         }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene = c.scene();
        for (const char* look : {"plain", "turned", "blurred"}) {
            // A new stage for each look starts from a red canvas, so a picture that is left out
            // shows as untouched red.
            Stage stage(320, 180, QColor(255, 0, 0));
            const TimelineClip clip = lookClip([&](auto& f) {
                // Building a std::string makes this compare the text; two char pointers would
                // compare addresses.
                if (look == std::string("turned")) f.rotation = 30;
                if (look == std::string("blurred")) f.blur = 3;
            });
            const VideoFrame& out = stage.drawClip(clip, scene.get());
            // A readable picture is drawn, or lands on no whole pixel; any other is left out.
            EXPECT_EQ(stage.report.skipped, c.readable ? 0 : 1) << look;
            EXPECT_EQ(stage.report.drawn + stage.report.hidden, c.readable ? 1 : 0) << look;
            if (c.probe) {
                EXPECT_TRUE(near(rgba(out, 160, 90), {255, 255, 255, 255}, 3)) << look;
            }
            if (!c.readable) {
                EXPECT_TRUE(near(rgba(out, 160, 90), {255, 0, 0, 255}, 0)) << look;
            }
        }
    }
}

TEST(Conversion, AHugeBlurDoesNoMoreWorkThanALargeOne) {
    auto scene = squareScene(AV_PIX_FMT_YUV420P, 1920, 1080, 300);
    Stage stage;
    stage.drawClip(lookClip([](auto& f) { f.blur = 100; }), scene.get());
    // Copied as numbers before the second draw, because the slot belongs to the workspace and is
    // used again. An equal layer size for blur 100 and 1e6 shows that the work stops growing.
    const int w100 = stage.workspace.slot(0).image.width, h100 = stage.workspace.slot(0).image.height;
    stage.drawClip(lookClip([](auto& f) { f.blur = 1e6; }), scene.get());
    EXPECT_EQ(stage.workspace.slot(0).image.width, w100);
    EXPECT_EQ(stage.workspace.slot(0).image.height, h100);
    EXPECT_EQ(stage.report.drawn, 1);
}

TEST(Conversion, MirroredAndTurnedStreamsShowUpright) {
    // A picture whose top-left quarter is white, the rest blue, as coded.
    auto scene = paintedScene(AV_PIX_FMT_RGB24, 400, 200, [](int x, int y) {
        return x < 200 && y < 100 ? Rgb{255, 255, 255} : Rgb{0, 0, 255};
    });
    struct Case {
        SourceOrientation orientation;
        QPoint whiteAt;  // on an upright 400 x 400 canvas
    };
    // Turned a quarter, the 200-high picture fits a 400 canvas as 200 x 400, x 100..300.
    for (const Case& c : {Case{{0, false}, {50, 150}}, Case{{90, false}, {250, 50}}, Case{{180, false}, {350, 250}},
                          Case{{270, false}, {150, 350}}, Case{{0, true}, {350, 150}}}) {
        Stage stage(400, 400, QColor(0, 0, 0));
        const VideoFrame& out = stage.drawClip(videoClip(), scene.get(), 0, c.orientation);
        EXPECT_TRUE(near(rgba(out, c.whiteAt.x(), c.whiteAt.y()), {255, 255, 255, 255}, 2))
            << c.orientation.rotationCw << (c.orientation.mirrored ? " mirrored" : "");
    }
}

}  // namespace
}  // namespace kestrova::render::testing

namespace kestrova::render::testing {
namespace {

TEST(Conversion, ExtremeLookValuesGiveAFrame) {
    auto scene = rampScene(AV_PIX_FMT_YUV420P, 64, 36);
    const double huge = 1e300, nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    // The entry with values that are not numbers must stay last, as the check after the loop picks
    // it with back().
    const std::vector<std::pair<const char*, std::function<void(TimelineClipFields&)>>> cases{
        {"huge contrast and brightness", [&](auto& f) { f.contrast = 1e9; f.brightness = -1e9; f.hue = huge; }},
        {"huge zoom", [&](auto& f) { f.scale = huge; }},
        {"huge zoom, turned", [&](auto& f) { f.scale = -huge; f.rotation = 33; }},
        {"far away", [&](auto& f) { f.tPosX = huge; f.tPosY = -huge; f.rotation = huge; }},
        {"huge blur", [&](auto& f) { f.blur = huge; }},
        {"crops beyond the picture", [&](auto& f) { f.cropLeft = 5; f.cropTop = -3; f.cropBottom = 2; }},
        {"negative opacity", [&](auto& f) { f.opacity = -3; }},
        {"not a number anywhere", [&](auto& f) {
             f.scale = nan; f.tPosX = inf; f.rotation = nan; f.contrast = nan; f.saturation = inf; f.blur = nan;
             f.opacity = nan; f.cropLeft = nan; f.grayscale = nan; f.hue = -inf;
         }},
    };
    for (const auto& [name, edit] : cases) {
        SCOPED_TRACE(name);
        Stage stage(320, 180, QColor(255, 0, 0));
        stage.drawClip(lookClip(edit), scene.get());
        // The source is readable, so no look value may make it count as skipped. Whether it ends
        // up drawn or hidden, such as at negative opacity, is left open.
        EXPECT_EQ(stage.report.skipped, 0);
        EXPECT_EQ(stage.report.drawn + stage.report.hidden, 1);
    }
    // Values that are not numbers leave the picture as a neutral clip shows it.
    Stage a(320, 180), b(320, 180);
    const VideoFrame& neutral = a.drawClip(videoClip(), scene.get());
    const VideoFrame& bad = b.drawClip(lookClip(cases.back().second), scene.get());
    // Infinite values are in that case as well, so they too must act like the neutral setting,
    // down to the last byte.
    EXPECT_TRUE(sameBytes(neutral, bad));
}

}  // namespace
}  // namespace kestrova::render::testing
