/*
 * Checks where a clip's picture lands on the canvas and what shows around it. A Stage draws one
 * clip over a plain background, and the tests compare pixels inside and outside the expected
 * edges. The first test runs a table of cases, each on its own Stage; the others look at extreme
 * crops, at the size of the converted picture under zoom, and at an output smaller than the
 * canvas.
 */
#include "render_fixture.hpp"

namespace kestrova::render::testing {
namespace {

const std::array<int, 4> kRed{255, 0, 0, 255};
const std::array<int, 4> kGreen{0, 255, 0, 255};
const Rgb kBlue{0, 0, 255};

struct Probe {
    int x, y;
    std::array<int, 4> colour;
    // Largest difference per channel; 0 demands the exact colour, while the YUV pictures are given
    // 3.
    int tolerance = 1;
};

struct PlaceCase {
    const char* name;
    // A function, so each picture is made only when its case runs and is freed after it.
    std::function<Scene()> scene;
    std::function<void(TimelineClipFields&)> edit;
    std::vector<Probe> probes;
    SourceOrientation orientation{};
    // Red stands out against blue and white; a case with red in its picture must choose another
    // colour, as the turned one does with green.
    QColor background = QColor(255, 0, 0);
};

TEST(Placement, FitPositionCropTurnAndOpacity) {
    const std::array<int, 4> blue{0, 0, 255, 255};
    const std::array<int, 4> white{255, 255, 255, 255};
    // The portrait source is scaled by 0.5625 to a width of 607.5, from 656.25 to 1263.75, hence
    // the probes at 654 and 657 and at 1262 and 1265. A position of 1 moves the centre by half the
    // canvas: with tPosX -1 it lies at 0 and the picture ends at 960, between the probes at 959
    // and 961.
    const std::vector<PlaceCase> cases{
        {"a 1280x720 source fills the canvas", [] { return solidScene(AV_PIX_FMT_YUV420P, 1280, 720, kBlue); },
         [](auto&) {},
         {{0, 0, blue, 3}, {1919, 0, blue, 3}, {0, 1079, blue, 3}, {1919, 1079, blue, 3}}},
        {"a portrait source is centred between bars",
         [] { return solidScene(AV_PIX_FMT_YUV420P, 1080, 1920, kBlue); }, [](auto&) {},
         {{600, 540, kRed}, {1300, 540, kRed}, {700, 540, blue, 3}, {657, 540, blue, 3}, {1262, 540, blue, 3},
          {654, 540, kRed}, {1265, 540, kRed}}},
        {"tPosX 1 puts the centre on the right edge",
         [] { return solidScene(AV_PIX_FMT_YUV420P, 1920, 1080, kBlue); }, [](auto& f) { f.tPosX = 1; },
         {{900, 540, kRed}, {1000, 540, blue, 3}, {1919, 540, blue, 3}}},
        {"tPosY -1 puts the centre on the top edge",
         [] { return solidScene(AV_PIX_FMT_YUV420P, 1920, 1080, kBlue); }, [](auto& f) { f.tPosY = -1; },
         {{960, 500, blue, 3}, {960, 600, kRed}}},
        {"rotation 90 turns a picture clockwise",
         [] { return halvesScene(AV_PIX_FMT_RGB24, 1920, 1080, Rgb{255, 0, 0}, kBlue); },
         [](auto& f) { f.rotation = 90; },
         {{960, 300, kRed, 2}, {960, 800, blue, 2}, {300, 540, kGreen}},
         {},
         QColor(0, 255, 0)},
        {"opacity 0.5 of white over black", [] { return solidScene(AV_PIX_FMT_RGB24, 1920, 1080, {255, 255, 255}); },
         [](auto& f) { f.opacity = 0.5; },
         {{960, 540, {128, 128, 128, 255}}},
         {},
         QColor(0, 0, 0)},
        {"opacity 0.9995 counts as opaque", [] { return solidScene(AV_PIX_FMT_RGB24, 1920, 1080, {255, 255, 255}); },
         [](auto& f) { f.opacity = 0.9995; },
         {{960, 540, white, 0}},
         {},
         QColor(0, 0, 0)},
        {"a phone stream turned 90 degrees shows upright, 607.5 wide",
         [] { return halvesScene(AV_PIX_FMT_YUV420P, 1920, 1080, Rgb{255, 255, 255}, kBlue); }, [](auto&) {},
         {{650, 540, kRed}, {1270, 540, kRed}, {662, 300, white, 3}, {1258, 800, blue, 3}},
         SourceOrientation{90, false}},
        {"a clip moved half off the canvas is cut at its edge",
         [] { return solidScene(AV_PIX_FMT_RGB24, 1920, 1080, {255, 255, 255}); }, [](auto& f) { f.tPosX = -1; },
         {{0, 540, white, 0}, {959, 540, white, 0}, {961, 540, kRed, 0}}},
        {"scale 0 draws nothing", [] { return solidScene(AV_PIX_FMT_RGB24, 1920, 1080, {255, 255, 255}); },
         [](auto& f) { f.scale = 0; },
         {{960, 540, kRed, 0}}},
        {"a negative scale reflects through the centre",
         [] { return halvesScene(AV_PIX_FMT_RGB24, 1920, 1080, Rgb{255, 255, 255}, kBlue); },
         [](auto& f) { f.scale = -1; },
         {{300, 540, blue, 2}, {1600, 540, white, 2}}},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        Stage stage(1920, 1080, c.background);
        auto scene = c.scene();
        const VideoFrame& out = stage.drawClip(lookClip(c.edit), scene.get(), 0, c.orientation);
        for (const Probe& p : c.probes) EXPECT_TRUE(near(rgba(out, p.x, p.y), p.colour, p.tolerance)) << p.x << "," << p.y;
    }
}

TEST(Placement, CropsKeepAStripOfTwoPercent) {
    auto ramp = rampScene(AV_PIX_FMT_RGB24, 1000, 500);
    Stage stage(1920, 1080, QColor(0, 255, 0));
    // The crops add up to 1.2, yet 2 percent stays: 20 of 1000 columns, from 600 to 620. Fitted by
    // height they grow by 1080 / 500 = 2.16 to 43.2 px. The red in the middle, from column 610, is
    // 610 x 255 / 999 = 155.
    const VideoFrame& out = stage.drawClip(lookClip([](auto& f) { f.cropLeft = 0.6; f.cropRight = 0.6; }), ramp.get());
    int first = -1, last = -1;
    for (int x = 0; x < 1920; ++x) {
        // The ramp has no green and the background is full green, so low green marks the picture.
        if (rgba(out, x, 540)[1] < 128) {
            if (first < 0) first = x;
            last = x;
        }
    }
    const int width = last - first + 1;
    EXPECT_NEAR(width, 43, 1);
    EXPECT_NEAR((first + last + 1) / 2.0, 960, 1);
    EXPECT_NEAR(rgba(out, 960, 540)[0], 155, 3);
}

TEST(Placement, ZoomConvertsOnlyWhatLandsOnTheCanvas) {
    auto scene = rampScene(AV_PIX_FMT_YUV420P, 1920, 1080);
    Stage stage;
    stage.drawClip(lookClip([](auto& f) { f.scale = 3; }), scene.get());
    // The whole picture at scale 3 would be 5760 x 3240; the converted one may exceed the canvas
    // by only 8 px each way.
    const LayerImage& converted = stage.workspace.slot(0).image;
    EXPECT_LE(converted.width, 1920 + 8);
    EXPECT_LE(converted.height, 1080 + 8);
    EXPECT_EQ(stage.report.drawn, 1);
}

TEST(Placement, OutputScaleShrinksEverything) {
    auto scene = solidScene(AV_PIX_FMT_RGB24, 1920, 1080, {255, 255, 255});
    Stage stage(1920, 1080, QColor(255, 0, 0));
    stage.canvas.scale = 0.5;
    const VideoFrame& out = stage.drawClip(lookClip([](auto& f) { f.tPosX = 1; }), scene.get());
    ASSERT_EQ(out.width, 1920);  // the pool's frames; only 960 x 540 of it is drawn
    // The picture's left edge, at 960 on the full canvas, comes to 480 here, between the two
    // probes.
    EXPECT_TRUE(near(rgba(out, 470, 270), kRed, 0));
    EXPECT_TRUE(near(rgba(out, 500, 270), {255, 255, 255, 255}, 0));
}

}  // namespace
}  // namespace kestrova::render::testing
