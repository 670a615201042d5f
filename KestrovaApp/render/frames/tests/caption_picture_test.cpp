#include "render/frames/caption_picture.hpp"
#include "render_fixture.hpp"

#include <QGuiApplication>

namespace kestrova::render::testing {
namespace {

TimelineClip caption(const std::function<void(TimelineClipFields&)>& edit) {
    TimelineClip c = TimelineClip::newText(0);
    c.edit().text = QStringLiteral("Hello there");
    c.edit().shadow = false;
    edit(c.edit());
    return c;
}

std::optional<TextPicture> draw(const std::function<void(TimelineClipFields&)>& edit, QSize canvas = {1920, 1080}) {
    return textCIImage(*caption(edit), canvas);
}

// The rectangle of pixels whose alpha is at least `alpha`.
QRect opaqueBounds(const QImage& image, int alpha = 128) {
    QRect r;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) >= alpha) r = r.united(QRect(x, y, 1, 1));
        }
    }
    return r;
}

TEST(CaptionPicture, FontSizeFollowsTheCanvasHeight) {
    EXPECT_DOUBLE_EQ(captionPixelSize(4, 1080), 8);
    EXPECT_DOUBLE_EQ(captionPixelSize(48, 2160), 96);
    EXPECT_DOUBLE_EQ(captionPixelSize(std::nan(""), 1080), 8);
    EXPECT_DOUBLE_EQ(captionFont(*caption([](auto& f) { f.fontSize = 4; }), 1080).pointSizeF(), 8);
    EXPECT_DOUBLE_EQ(captionFont(*caption([](auto& f) { f.fontSize = 48; }), 2160).pointSizeF(), 96);
    // Laid out at 72 dpi, a point is a pixel.
    auto small = draw([](auto& f) { f.fontSize = 4; f.bgColor = std::nullopt; });
    auto large = draw([](auto& f) { f.fontSize = 40; f.bgColor = std::nullopt; });
    ASSERT_TRUE(small && large);
    EXPECT_NEAR(static_cast<double>(large->image.height() - 4) / (small->image.height() - 4), 5.0, 1.0);
}

TEST(CaptionPicture, FontsAreFoundByFamilyInAnyCase) {
    const QFont named = captionFont(*caption([](auto& f) { f.font = "dejavu serif"; }), 1080);
    EXPECT_EQ(named.family(), QStringLiteral("DejaVu Serif"));
    const QFont unknown = captionFont(*caption([](auto& f) { f.font = "No Such Family 42"; }), 1080);
    EXPECT_EQ(unknown.family(), QGuiApplication::font().family());
    const QFont styled = captionFont(*caption([](auto& f) { f.bold = true; f.italic = true; }), 1080);
    EXPECT_TRUE(styled.bold());
    EXPECT_TRUE(styled.italic());
}

TEST(CaptionPicture, NoTextNoPicture) {
    EXPECT_FALSE(draw([](auto& f) { f.text = std::nullopt; }));
    EXPECT_FALSE(draw([](auto& f) { f.text = QString(); }));
    EXPECT_FALSE(draw([](auto&) {}, QSize(0, 0)));
}

TEST(CaptionPicture, BoxPaddingAndCorners) {
    auto none = draw([](auto& f) { f.bgColor = std::nullopt; });
    auto empty = draw([](auto& f) { f.bgColor = QString(); });
    auto black = draw([](auto& f) { f.bgColor = "#000000"; f.color = "#000000"; });
    ASSERT_TRUE(none && empty && black);
    // An empty box colour pads by 12k on each side and fills nothing.
    EXPECT_EQ(empty->image.width() - none->image.width(), 24);
    EXPECT_EQ(opaqueBounds(empty->image).width(), opaqueBounds(none->image).width());

    const QRect box = opaqueBounds(black->image, 1);
    ASSERT_FALSE(box.isEmpty());
    EXPECT_EQ(qAlpha(black->image.pixel(box.topLeft())), 0);
    const QRgb inside = black->image.pixel(box.topLeft() + QPoint(7, 7));
    EXPECT_EQ(qAlpha(inside), 255);
    EXPECT_EQ(qRed(inside), 0);
}

TEST(CaptionPicture, ColoursFallBack) {
    auto bad = draw([](auto& f) { f.color = "zz"; });
    ASSERT_TRUE(bad);
    bool white = false;
    for (int y = 0; y < bad->image.height() && !white; ++y)
        for (int x = 0; x < bad->image.width() && !white; ++x) white = bad->image.pixel(x, y) == qRgba(255, 255, 255, 255);
    EXPECT_TRUE(white);

    auto plain = draw([](auto& f) { f.strokeColor = std::nullopt; f.strokeWidth = 5; });
    auto badStroke = draw([](auto& f) { f.strokeColor = "#12345"; f.strokeWidth = 5; });
    auto stroked = draw([](auto& f) { f.strokeColor = "#FF0000"; f.strokeWidth = 5; });
    ASSERT_TRUE(plain && badStroke && stroked);
    EXPECT_EQ(plain->image, badStroke->image);
    EXPECT_NE(plain->image, stroked->image);
}

TEST(CaptionPicture, PositionIsTheBoxCentre) {
    auto left = draw([](auto& f) { f.posX = 0; f.posY = 0.5; f.bgColor = "#0000FF"; });
    ASSERT_TRUE(left);
    const QRect box = opaqueBounds(left->image);
    const double centreX = left->topLeft.x() + box.left() + box.width() / 2.0;
    const double centreY = left->topLeft.y() + box.top() + box.height() / 2.0;
    EXPECT_NEAR(centreX, 0, 1.5);
    EXPECT_NEAR(centreY, 540, 1.5);

    // Composited, only the right half lands on the canvas.
    Stage stage(1920, 1080, QColor(0, 0, 0));
    const VideoFrame& out = stage.draw({}, {TextOverlay{0, 1, *left}}, 0.5);
    EXPECT_TRUE(near(rgba(out, 2, 540 - box.height() / 2 + 4), {0, 0, 255, 255}, 1));
    EXPECT_TRUE(near(rgba(out, box.width() / 2 + 3, 540), {0, 0, 0, 255}, 0));
}

TEST(CaptionPicture, LongTextWrapsWithinTheMaximumWidth) {
    QString text;
    while (text.size() < 300) text += QStringLiteral("words that wrap ");
    text.truncate(300);
    auto pic = draw([&](auto& f) { f.text = text; f.bgColor = "#202020"; });
    auto one = draw([](auto& f) { f.text = QStringLiteral("words"); f.bgColor = "#202020"; });
    ASSERT_TRUE(pic && one);
    const QRect box = opaqueBounds(pic->image);
    EXPECT_LE(box.width(), 0.9 * 1920 + 24 + 1);
    EXPECT_GT(box.height(), 2 * opaqueBounds(one->image).height());
}

TEST(CaptionPicture, ShadowDarkensBelowTheGlyphs) {
    auto plain = draw([](auto& f) { f.shadow = false; f.fontSize = 60; });
    auto shaded = draw([](auto& f) { f.shadow = true; f.fontSize = 60; });
    ASSERT_TRUE(plain && shaded);
    Stage stage(1920, 1080, QColor(128, 128, 128));
    const VideoFrame& a = stage.draw({}, {TextOverlay{0, 1, *plain}}, 0);
    const VideoFrame& b = stage.draw({}, {TextOverlay{0, 1, *shaded}}, 0);
    int darker = 0, lighter = 0;
    for (int y = 0; y < 1080; ++y) {
        for (int x = 0; x < 1920; ++x) {
            const int pa = rgba(a, x, y)[0], pb = rgba(b, x, y)[0];
            if (pb < pa) ++darker;
            if (pb > pa) ++lighter;
        }
    }
    EXPECT_GT(darker, 200);
    EXPECT_EQ(lighter, 0);
}

TEST(CaptionPicture, PainterServesTheBuilder) {
    CaptionPainter painter;
    auto pic = painter.paint(caption([](auto&) {}), 1280, 720);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->image.format(), QImage::Format_ARGB32_Premultiplied);
}

}  // namespace
}  // namespace kestrova::render::testing
