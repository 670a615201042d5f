// What the waveform view paints: the faint line without levels, nothing out of
// view, and one bar per visible column standing on the baseline.
#include "timeline/waveform_item.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <vector>

namespace kestrova::timeline {
namespace {

QImage canvas() {
    QImage image(400, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    return image;
}

TEST(WaveformPaint, EmptyLevelsDrawOnlyAFaintLine) {
    QImage image = canvas();
    {
        QPainter painter(&image);
        EXPECT_EQ(WaveformItem::paintWave(painter, {}, 400, visiblePart(0, 400, 0, 400), 40, 0), 0);
    }
    EXPECT_NEAR(std::max(qRed(image.pixel(200, 38)), qRed(image.pixel(200, 39))), qRound(255 * 0.18), 1);
    EXPECT_EQ(qRed(image.pixel(200, 36)), 0);
    EXPECT_EQ(qRed(image.pixel(200, 20)), 0);
}

TEST(WaveformPaint, BarsStandOnTheBaselineForVisibleColumnsOnly) {
    std::vector<float> levels(100, 1.0f);
    levels[50] = 0.0f;
    QImage image = canvas();
    {
        QPainter painter(&image);
        EXPECT_EQ(WaveformItem::paintWave(painter, levels, 1000, visiblePart(0, 1000, 300, 700), 40, 0), 401);
        EXPECT_EQ(WaveformItem::paintWave(painter, levels, 1000, visiblePart(2000, 1000, 300, 700), 40, 0), 0);
    }
    const int bright = qRound(255 * 0.62);
    EXPECT_NEAR(qRed(image.pixel(10, 1)), bright, 1) << "a full bar reaches H - 2 from the baseline";
    EXPECT_EQ(qRed(image.pixel(10, 0)), 0);
    EXPECT_EQ(qRed(image.pixel(10, 39)), 0) << "the baseline is H - 1";
    // Columns 500...509 show the silent level: the 0.6-point floor.
    EXPECT_LT(qRed(image.pixel(205, 30)), 10);
}

}  // namespace
}  // namespace kestrova::timeline
