/*
 * Compares drawAffine with QPainter's smooth transform over the same ground, and checks that
 * degenerate transforms and zero opacity leave the target as it was. Both drawings start from
 * equal images made by ground, and frameOf lets drawAffine write straight into a QImage's memory.
 * Pixels well inside both drawings are compared by level, while the edges are only compared by the
 * area covered.
 */
#include "render/frames/affine_draw.hpp"
#include "render_fixture.hpp"

#include <QPainter>

namespace kestrova::render::testing {
namespace {

// A smooth picture with colour in every channel and a translucent middle,
// premultiplied. Smooth, because the painter weighs neighbours more coarsely than
// we do, which shows as differences of a few levels across hard edges only.
QImage pattern(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // Alpha is lowest in the middle row: with h = 180, row 0 gives 140 + 115 = 255, row 90
            // gives 140 and row 179 gives 253.
            const int a = 140 + 115 * std::abs(2 * y - h) / h;
            // Dividing by w - 1 and h - 1 lets the last column and row reach 255, so both sizes
            // must be above 1.
            line[x] = qPremultiply(qRgba(x * 255 / (w - 1), y * 255 / (h - 1), (x + y) * 255 / (w + h), a));
        }
    }
    return image;
}

QImage ground(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(30, 120, 60));
    return image;
}

// The frame borrows the image's pixels and owns nothing: the image must outlive it and must not be
// reassigned meanwhile. bits() detaches a shared image first, so writes do not reach its copies.
VideoFrame frameOf(QImage& image) {
    VideoFrame f;
    f.width = image.width();
    f.height = image.height();
    f.stride = static_cast<int>(image.bytesPerLine());
    f.data = image.bits();
    return f;
}

// Whether every pixel within `margin` of (x, y) is drawn alike by both: pixels near
// the picture's edges are antialiased differently, and are checked apart.
bool interior(const QImage& a, const QImage& b, const QImage& bare, int x, int y, int margin) {
    for (int dy = -margin; dy <= margin; ++dy) {
        for (int dx = -margin; dx <= margin; ++dx) {
            const int px = x + dx, py = y + dy;
            if (px < 0 || py < 0 || px >= a.width() || py >= a.height()) return false;
            if (a.pixel(px, py) == bare.pixel(px, py) || b.pixel(px, py) == bare.pixel(px, py)) return false;
        }
    }
    return true;
}

TEST(AffineDraw, MatchesThePaintersSmoothTransform) {
    struct Case {
        const char* name;
        double rotation;
        double sx, sy;
        double opacity;
        QRect source;
    };
    const std::vector<Case> cases = {
        {"15 degrees", 15, 1, 1, 1, QRect(0, 0, 320, 180)},
        {"minus 33 degrees, shrunk", -33, 0.6, 0.6, 1, QRect(0, 0, 320, 180)},
        {"200 degrees, enlarged", 200, 1.7, 1.7, 1, QRect(0, 0, 320, 180)},
        {"reflected and faded", 48, -0.9, -0.9, 0.55, QRect(0, 0, 320, 180)},
        {"part of the picture, stretched", 70, 1.3, 0.8, 1, QRect(40, 20, 200, 120)},
    };
    const QImage picture = pattern(320, 180);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Points go through these calls last to first: the source's centre moves to the origin, is
        // scaled and turned, and lands at (320, 240). QRect::center() is in whole pixels, (159,
        // 89) for 320 x 180, which does no harm as both drawings share the transform.
        QTransform t;
        t.translate(320, 240);
        t.rotate(c.rotation);
        t.scale(c.sx, c.sy);
        t.translate(-c.source.center().x(), -c.source.center().y());

        QImage ours = ground(640, 480);
        VideoFrame target = frameOf(ours);
        drawAffine(target, picture.constBits(), static_cast<int>(picture.bytesPerLine()), c.source, t, c.opacity);

        QImage theirs = ground(640, 480);
        {
            // The scope ends the painting before the pixels of theirs are read.
            QPainter painter(&theirs);
            painter.setRenderHints(QPainter::SmoothPixmapTransform | QPainter::Antialiasing);
            painter.setOpacity(c.opacity);
            painter.setTransform(t);
            painter.drawImage(QRectF(c.source), picture, QRectF(c.source));
        }
        const QImage bare = ground(640, 480);
        long inside = 0, drawnOurs = 0, drawnTheirs = 0;
        int worstInside = 0;
        for (int y = 0; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) {
                const QRgb a = ours.pixel(x, y), b = theirs.pixel(x, y);
                drawnOurs += a != bare.pixel(x, y);
                drawnTheirs += b != bare.pixel(x, y);
                if (!interior(ours, theirs, bare, x, y, 2)) continue;
                ++inside;
                const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                        std::abs(qBlue(a) - qBlue(b))});
                worstInside = std::max(worstInside, d);
            }
        }
        // Without enough interior pixels the next check would pass on nothing, since worstInside
        // starts at 0.
        EXPECT_GT(inside, 5000);
        EXPECT_LE(worstInside, 5);
        // The edges land in the same place: both cover about the same area.
        EXPECT_NEAR(static_cast<double>(drawnOurs) / drawnTheirs, 1.0, 0.03);
    }
}

TEST(AffineDraw, DrawsNothingOutsideOrWhenFlat) {
    const QImage picture = pattern(64, 64);
    // The cases are a picture far off the 200 x 100 target, one with no width and so no inverse,
    // one 64 * 1e-9 pixels wide, and one with a coefficient that is not a number.
    const QImage bare = ground(200, 100);
    QTransform away;
    away.translate(5000, -3000);
    away.rotate(10);
    QTransform flat;
    flat.scale(0, 1);
    QTransform speck;
    speck.translate(100, 50);
    speck.scale(1e-9, 1e-9);
    const QTransform broken(std::nan(""), 0, 0, 1, 0, 0);
    for (const QTransform& t : {away, flat, speck, broken}) {
        QImage out = ground(200, 100);
        VideoFrame target = frameOf(out);
        drawAffine(target, picture.constBits(), static_cast<int>(picture.bytesPerLine()), QRect(0, 0, 64, 64), t, 1);
        EXPECT_TRUE(out == bare);
    }
    // This turn keeps part of the picture on the target, for example its point (32, 32) near (12,
    // 44), so only the zero opacity can leave the ground bare.
    QTransform t;
    t.rotate(30);
    QImage out = ground(200, 100);
    VideoFrame target = frameOf(out);
    drawAffine(target, picture.constBits(), static_cast<int>(picture.bytesPerLine()), QRect(0, 0, 64, 64), t, 0);
    EXPECT_TRUE(out == bare);
}

}  // namespace
}  // namespace kestrova::render::testing
