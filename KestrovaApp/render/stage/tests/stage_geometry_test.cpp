#include "render/stage/stage_geometry.hpp"

#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrova::render {
namespace {

TEST(CanvasRect, FitsTheProjectShapeInsideTheInsets) {
    struct Case {
        QSizeF area;
        double w, h;
        QRectF expected;
    };
    const Case cases[] = {
        // Portrait: 744 x 544 available, height-bound.
        {{800, 600}, 1080, 1920, QRectF(28 + (744 - 306) / 2.0, 28, 306, 544)},
        // Landscape 16:9 in a wide area: height-bound.
        {{1016, 596}, 1920, 1080, QRectF(28 + (960 - 960) / 2.0, 28, 960, 540)},
        // A height below 1 reads as 16:9.
        {{1016, 596}, 1920, 0, QRectF(28, 28, 960, 540)},
        {{1016, 596}, 1920, 0.5, QRectF(28, 28, 960, 540)},
    };
    for (const Case& c : cases) {
        const QRectF r = canvasRect(c.area, c.w, c.h);
        EXPECT_NEAR(r.x(), c.expected.x(), 0.01) << c.w << "x" << c.h;
        EXPECT_NEAR(r.y(), c.expected.y(), 0.01);
        EXPECT_NEAR(r.width(), c.expected.width(), 0.01);
        EXPECT_NEAR(r.height(), c.expected.height(), 0.01);
    }
    EXPECT_NEAR(canvasRect({800, 600}, 1080, 1920).width(), 306, 0.5);
    EXPECT_NEAR(canvasRect({800, 600}, 1080, 1920).height(), 544, 0.5);
}

TEST(CanvasRect, IsEmptyWhenNothingFits) {
    EXPECT_TRUE(canvasRect({50, 600}, 1920, 1080).isEmpty());
    EXPECT_TRUE(canvasRect({0, 0}, 1920, 1080).isEmpty());
    EXPECT_TRUE(canvasRect({qInf(), 600}, 1920, 1080).isEmpty());
}

TEST(CaptionPixelSize, FollowsTheExportProportionOnTheShownCanvas) {
    struct Case {
        double fontSize, projectHeight, shown, expected;
    };
    const Case cases[] = {
        {48, 1080, 540, 24},             // 16:9 on a 960 x 540 canvas: the stage width / 1920 rule
        {48, 1920, 544, 24.178},         // portrait 1080 x 1920 on 306 x 544: not 48 x 306 / 1920 = 7.65
        {4, 1080, 1080, 8},              // never below the export's floor of 8 pixels
        {48, 0, 540, 24},                // no project height reads as 1080
        {48, 1080, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(captionPixelSize(c.fontSize, c.projectHeight, c.shown), c.expected, 0.01)
            << c.fontSize << " " << c.projectHeight << " " << c.shown;
    }
}

TEST(PointsForPixels, KeepsTheFractionOfACaptionSize) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? std::round(screen->logicalDotsPerInchY()) : 96.0;
    for (double pixels : {24.0, 42.6667, 8.0, 85.3333}) {
        EXPECT_NEAR(pointsForPixels(pixels) * dpi / 72.0, pixels, 1e-9) << pixels;
    }
    // A whole size lays out at exactly that many pixels.
    QFont font;
    font.setPointSizeF(pointsForPixels(24));
    EXPECT_EQ(QFontInfo(font).pixelSize(), 24);
    for (double bad : {0.0, -3.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(pointsForPixels(bad), 0) << bad;
    }
}

}  // namespace
}  // namespace kestrova::render
