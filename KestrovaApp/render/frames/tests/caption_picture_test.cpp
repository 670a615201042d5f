/*
 * Tests captions from the clip's fields to the pixels on the canvas. The helper caption builds a
 * text clip and lets a case edit it, and draw turns it into an optional picture with a position;
 * many tests compare two such pictures that differ in one field. Others lay the picture over a
 * frame through Stage. The last ones check that packing a picture loses no pixel, draws like the
 * unpacked picture and saves memory.
 */
#include "render/frames/caption_picture.hpp"
#include "render_fixture.hpp"

#include <QGuiApplication>
#include <QPainter>

namespace kestrova::render::testing {
namespace {

// The edit runs last, so it can override the text and switch the shadow back on. The shadow starts
// off to keep it out of the sizes measured below.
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
    // The expected size is fontSize * height / 1080, but at least 8: 48 at 2160 gives 96, while 4
    // at 1080 is raised to 8, and a size that is not a number also ends at 8.
    EXPECT_DOUBLE_EQ(captionPixelSize(4, 1080), 8);
    EXPECT_DOUBLE_EQ(captionPixelSize(48, 2160), 96);
    EXPECT_DOUBLE_EQ(captionPixelSize(std::nan(""), 1080), 8);
    EXPECT_DOUBLE_EQ(captionFont(*caption([](auto& f) { f.fontSize = 4; }), 1080).pointSizeF(), 8);
    EXPECT_DOUBLE_EQ(captionFont(*caption([](auto& f) { f.fontSize = 48; }), 2160).pointSizeF(), 96);
    // Laid out at 72 dpi, a point is a pixel.
    auto small = draw([](auto& f) { f.fontSize = 4; f.bgColor = std::nullopt; });
    auto large = draw([](auto& f) { f.fontSize = 40; f.bgColor = std::nullopt; });
    ASSERT_TRUE(small && large);
    // Size 4 is drawn at 8, so size 40 should be 40 / 8 = 5 times as high. The 4 pixels taken off
    // both heights are treated as a part that does not grow with the font, and the wide tolerance
    // allows for rounded line heights.
    EXPECT_NEAR(static_cast<double>(large->image().height() - 4) / (small->image().height() - 4), 5.0, 1.0);
}

TEST(CaptionPicture, FontsAreFoundByFamilyInAnyCase) {
    // Needs DejaVu Serif among the fonts Qt can find. The family comes back in its proper
    // spelling, not as the clip wrote it.
    const QFont named = captionFont(*caption([](auto& f) { f.font = "dejavu serif"; }), 1080);
    EXPECT_EQ(named.family(), QStringLiteral("DejaVu Serif"));
    const QFont unknown = captionFont(*caption([](auto& f) { f.font = "No Such Family 42"; }), 1080);
    EXPECT_EQ(unknown.family(), QGuiApplication::font().family());
    const QFont styled = captionFont(*caption([](auto& f) { f.bold = true; f.italic = true; }), 1080);
    EXPECT_TRUE(styled.bold());
    EXPECT_TRUE(styled.italic());
}

TEST(CaptionPicture, NoTextNoPicture) {
    // Null text, empty text and a canvas without area each give an empty optional, so callers must
    // test it before using the picture.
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
    EXPECT_EQ(empty->image().width() - none->image().width(), 24);
    // The picture is wider but its opaque part is not, which shows that the padding stayed clear.
    EXPECT_EQ(opaqueBounds(empty->image()).width(), opaqueBounds(none->image()).width());

    // A threshold of 1 also counts the thin antialiased rim, so the rectangle reaches the true
    // edges of the box.
    const QRect box = opaqueBounds(black->image(), 1);
    ASSERT_FALSE(box.isEmpty());
    // The corner pixel of the bounds is clear because the box is rounded. Seven pixels further in
    // both ways the curve is passed and the fill is solid; the text is black too, so a glyph there
    // could not change the reading.
    EXPECT_EQ(qAlpha(black->image().pixel(box.topLeft())), 0);
    const QRgb inside = black->image().pixel(box.topLeft() + QPoint(7, 7));
    EXPECT_EQ(qAlpha(inside), 255);
    EXPECT_EQ(qRed(inside), 0);
}

TEST(CaptionPicture, ColoursFallBack) {
    auto bad = draw([](auto& f) { f.color = "zz"; });
    ASSERT_TRUE(bad);
    // The unreadable colour should give white text. One fully covered pixel inside a glyph is
    // enough proof, so the search stops at the first.
    bool white = false;
    const QImage badImage = bad->image();
    for (int y = 0; y < badImage.height() && !white; ++y)
        for (int x = 0; x < badImage.width() && !white; ++x) white = badImage.pixel(x, y) == qRgba(255, 255, 255, 255);
    EXPECT_TRUE(white);

    // All three have a stroke width of 5. A missing colour and a malformed one must give the same
    // picture, and the red stroke shows that the width alone would have been visible, so the
    // equality means something.
    auto plain = draw([](auto& f) { f.strokeColor = std::nullopt; f.strokeWidth = 5; });
    auto badStroke = draw([](auto& f) { f.strokeColor = "#12345"; f.strokeWidth = 5; });
    auto stroked = draw([](auto& f) { f.strokeColor = "#FF0000"; f.strokeWidth = 5; });
    ASSERT_TRUE(plain && badStroke && stroked);
    EXPECT_EQ(plain->image(), badStroke->image());
    EXPECT_NE(plain->image(), stroked->image());
}

TEST(CaptionPicture, PositionIsTheBoxCentre) {
    auto left = draw([](auto& f) { f.posX = 0; f.posY = 0.5; f.bgColor = "#0000FF"; });
    ASSERT_TRUE(left);
    const QRect box = opaqueBounds(left->image());
    // The box may sit inside a larger picture, so its offset within the picture is added to the
    // picture's own position. With posX 0 the centre is at x = 0, and posY 0.5 gives 0.5 * 1080 =
    // 540.
    const double centreX = left->topLeft.x() + box.left() + box.width() / 2.0;
    const double centreY = left->topLeft.y() + box.top() + box.height() / 2.0;
    EXPECT_NEAR(centreX, 0, 1.5);
    EXPECT_NEAR(centreY, 540, 1.5);

    // Composited, only the right half lands on the canvas.
    Stage stage(1920, 1080, QColor(0, 0, 0));
    const VideoFrame& out = stage.draw({}, {TextOverlay{0, 1, *left}}, 0.5);
    // Four pixels below the box's top is padding above the glyphs, so plain blue is expected. The
    // second probe is 3 pixels past the right edge, which lies half a box width from x = 0, and
    // must be bare canvas.
    EXPECT_TRUE(near(rgba(out, 2, 540 - box.height() / 2 + 4), {0, 0, 255, 255}, 1));
    EXPECT_TRUE(near(rgba(out, box.width() / 2 + 3, 540), {0, 0, 0, 255}, 0));
}

TEST(CaptionPicture, LongTextWrapsWithinTheMaximumWidth) {
    QString text;
    while (text.size() < 300) text += QStringLiteral("words that wrap ");
    // The piece is 16 characters long, so the loop stops at 19 pieces or 304 characters, and this
    // cuts the text to exactly 300.
    text.truncate(300);
    auto pic = draw([&](auto& f) { f.text = text; f.bgColor = "#202020"; });
    auto one = draw([](auto& f) { f.text = QStringLiteral("words"); f.bgColor = "#202020"; });
    ASSERT_TRUE(pic && one);
    const QRect box = opaqueBounds(pic->image());
    // The text may take 0.9 * 1920 = 1728 pixels; the padding adds 24 and rounding 1, so the limit
    // is 1753.
    EXPECT_LE(box.width(), 0.9 * 1920 + 24 + 1);
    // Both boxes include the padding once. Two lines would therefore stay under twice the height
    // of one, and passing it takes at least three.
    EXPECT_GT(box.height(), 2 * opaqueBounds(one->image()).height());
}

TEST(CaptionPicture, ShadowDarkensBelowTheGlyphs) {
    auto plain = draw([](auto& f) { f.shadow = false; f.fontSize = 60; });
    auto shaded = draw([](auto& f) { f.shadow = true; f.fontSize = 60; });
    ASSERT_TRUE(plain && shaded);
    Stage stage(1920, 1080, QColor(128, 128, 128));
    const VideoFrame& a = stage.draw({}, {TextOverlay{0, 1, *plain}}, 0);
    // The first frame is still read after this second draw, so the stage must not reuse its buffer
    // here.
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
    // The shadow may only darken the grey around the glyphs. A single lighter pixel would mean
    // that it changed more than the ground, for example the text drawn over it.
    EXPECT_EQ(lighter, 0);
}

TEST(CaptionPicture, PainterServesTheBuilder) {
    CaptionPainter painter;
    auto pic = painter.paint(caption([](auto&) {}), 1280, 720);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->image().format(), QImage::Format_ARGB32_Premultiplied);
}

// The frame a caption gives when its whole picture is blended source over by the
// painter, the way an unpacked picture would be.
QImage paintedOver(const VideoFrame& under, const TextPicture& picture) {
    QImage out = under.image().copy();
    QPainter painter(&out);
    painter.drawImage(picture.topLeft, picture.image());
    return out;
}

TEST(CaptionPicture, PackedCaptionsDrawLikeTheirPictures) {
    struct Case {
        const char* name;
        std::function<void(TimelineClipFields&)> edit;
    };
    // The cases go from text alone to several translucent layers, and the last is centred on x =
    // 0, so half of it must be clipped.
    const std::vector<Case> cases = {
        {"plain white", [](auto& f) { f.bgColor = std::nullopt; }},
        {"translucent box, outline and shadow",
         [](auto& f) {
             f.bgColor = "#00000080";
             f.strokeColor = "#000000";
             f.strokeWidth = 2;
             f.shadow = true;
         }},
        {"coloured layers",
         [](auto& f) {
             f.color = "#FFD000";
             f.bgColor = "#2040C0D0";
             f.strokeColor = "#E02020";
             f.strokeWidth = 6;
             f.shadow = true;
             f.fontSize = 70;
         }},
        {"cut by the left edge", [](auto& f) { f.posX = 0; f.bgColor = "#FFFFFF"; f.color = "#101010"; }},
    };
    // A ramp lies below the captions so that blending is tried against many different values, not
    // one flat colour.
    auto ramp = rampScene(AV_PIX_FMT_YUV420P, 1920, 1080);
    const TimelineClip under = videoClip();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pic = draw(c.edit);
        ASSERT_TRUE(pic);
        Stage stage(1920, 1080, QColor(40, 90, 160));
        // The same layer is drawn twice, without and with the caption. The expected image is built
        // from the first frame, so errors in drawing the video itself cancel out.
        const VideoFrame& bare = stage.draw({Layer{&*under, SourceFrame{ramp.get(), {}}, 0, 10, 0}}, {}, 0);
        const VideoFrame& captioned =
            stage.draw({Layer{&*under, SourceFrame{ramp.get(), {}}, 0, 10, 0}}, {TextOverlay{0, 1, *pic}}, 0);
        const QImage want = paintedOver(bare, *pic);
        int changed = 0;
        for (int y = 0; y < 1080; ++y) {
            for (int x = 0; x < 1920; ++x) {
                const QRgb w = want.pixel(x, y);
                const auto got = rgba(captioned, x, y);
                // One level of rounding is allowed in each channel. The assertion ends the test at
                // the first bad pixel, where an expectation could report up to 1920 * 1080
                // failures.
                ASSERT_TRUE(near(got, {qRed(w), qGreen(w), qBlue(w), qAlpha(w)}, 1)) << x << ", " << y;
                if (got != rgba(bare, x, y)) ++changed;
            }
        }
        // If neither way had drawn the caption, the comparison above would still pass; this rules
        // that out.
        EXPECT_GT(changed, 500);
    }
}

TEST(CaptionPicture, PackingKeepsEveryPixel) {
    struct Case {
        const char* name;
        QSize size;
        std::function<QRgb(int x, int y)> pixel;
    };
    // The cases range from no ink to more colours than a small table could hold: few shades has
    // 200 greys plus clear, thousands has 256 * 100 = 25600 colours. In the last, blue tells apart
    // what red and green repeat: x = 300, y = 260 gives 44, 4 and 1 * 2 + 1 = 3.
    const std::vector<Case> cases = {
        {"empty", {30, 20}, [](int, int) { return QRgb(0); }},
        {"one dot", {30, 20}, [](int x, int y) { return x == 7 && y == 13 ? qRgba(10, 20, 30, 40) : 0; }},
        {"flat rows longer than a run", {20000, 3}, [](int x, int) { return x < 19990 ? qRgba(0, 0, 0, 128) : 0; }},
        {"few shades", {300, 40}, [](int x, int y) { return (x + y) % 7 == 0 ? 0 : qRgba(x % 200, x % 200, x % 200, 200); }},
        {"thousands of colours", {300, 300}, [](int x, int y) { return qRgba(x % 256, y % 100, 0, 255); }},
        {"every colour different", {400, 400}, [](int x, int y) { return qRgba(x % 256, y % 256, (x / 256) * 2 + y / 256, 255); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image(c.size, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            // Values go in as they are, without qPremultiply, so a case must keep each colour
            // channel at or below its alpha.
            for (int x = 0; x < image.width(); ++x) line[x] = c.pixel(x, y);
        }
        const PackedPicture packed = PackedPicture::pack(image);
        EXPECT_EQ(packed.size(), image.size());
        EXPECT_TRUE(packed.unpack() == image);
    }
    // A null image must pack to a null picture.
    EXPECT_TRUE(PackedPicture::pack(QImage()).isNull());
}

TEST(CaptionPicture, PackedCaptionsAreSmall) {
    auto pic = draw(
        [](auto& f) {
            f.text = QStringLiteral("Caption number 12 of the talk");
            f.fontSize = 44;
            f.bgColor = "#00000080";
            f.strokeColor = "#000000";
            f.strokeWidth = 2;
            f.shadow = true;
        },
        {3840, 2160});
    ASSERT_TRUE(pic);
    // Unpacked, a pixel takes 4 bytes, so the limit of a quarter means less than one byte per
    // pixel on average.
    const double raw = 4.0 * pic->pixels.width() * pic->pixels.height();
    EXPECT_LT(static_cast<double>(pic->pixels.byteSize()), raw / 4);
}

}  // namespace
}  // namespace kestrova::render::testing
