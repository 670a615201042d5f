/*
 * Renders title and call-to-action cards at 1280 by 720 and checks their layout by looking at
 * pixels. A scanning helper reports the first and last row that hold a matching colour, and the
 * tests compare those rows with fixed bands for the logo, headline, sub-line and button. No
 * reference pictures are compared; some cards are saved as artifacts for viewing.
 */
#include "demos/web/web_card.hpp"
#include "support/event_wait.hpp"

#include <QPainter>

#include <gtest/gtest.h>

namespace kestrova::demos {
namespace {

const QSize cardSize(1280, 720);

// The sum of the channels is compared: above 384 is bright, below 300 is dark. Values in between,
// such as the soft edges of letters, are neither.
bool bright(QRgb p) { return qRed(p) + qGreen(p) + qBlue(p) > 3 * 128; }
bool dark(QRgb p) { return qRed(p) + qGreen(p) + qBlue(p) < 3 * 100; }

// Rows [first, last] that hold a pixel passing `test`.
std::pair<int, int> rowsWith(const QImage& image, const std::function<bool(QRgb)>& test) {
    // Both stay -1 if no pixel passes, which the tests read as "nothing drawn". Rows count from
    // the top of the image passed in, so results from a cropped copy need the crop's offset added.
    int first = -1, last = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (!test(image.pixel(x, y))) continue;
            if (first < 0) first = y;
            last = y;
            break;
        }
    }
    return {first, last};
}

WebBrand brand(QColor bg, QColor accent = QColor(0x55, 0x55, 0x55)) {
    WebBrand b;
    b.title = QStringLiteral("Acme Rockets");
    b.tagline = QStringLiteral("Lift-off for everyone");
    b.bg = bg;
    b.accent = accent;
    return b;
}

// The colour has to keep blue above 200 and red below 50, as the logo test finds its rows by that
// rule.
QImage logo() {
    QImage image(96, 96, QImage::Format_RGB32);
    image.fill(QColor(0, 200, 255));
    return image;
}

TEST(Card, TitleWithoutALogo) {
    const QImage title = card(brand(Qt::black), QStringLiteral("Acme Rockets"), QStringLiteral("Lift-off for everyone"),
                              cardSize, false);
    ASSERT_EQ(title.size(), cardSize);
    const auto [top, bottom] = rowsWith(title, bright);
    EXPECT_GE(top, 320);
    EXPECT_LT(bottom, 470);
    const auto headline = rowsWith(title.copy(0, 320, 1280, 90), bright);
    EXPECT_GE(headline.first, 0) << "the headline is drawn";
    // The limit of 60 is lower than for the headline so that dimmer text is found too.
    const auto sub = rowsWith(title.copy(0, 410, 1280, 60), [](QRgb p) { return qRed(p) > 60; });
    EXPECT_GE(sub.first, 0) << "the sub-line is drawn";
    testing::saveArtifact(title, QStringLiteral("web-card-title.png"));

    const QImage bare = card(brand(Qt::black), QStringLiteral("Acme Rockets"), QString(), cardSize, false);
    // Looks at everything from row 410 down to the bottom edge, as 410 + 310 is 720.
    const auto lower = rowsWith(bare.copy(0, 410, 1280, 310), [](QRgb p) { return qRed(p) > 60; });
    EXPECT_EQ(lower.first, -1) << "no sub-line without a tagline";
}

TEST(Card, TextContrastsWithTheBackground) {
    const QImage white = card(brand(Qt::white), QStringLiteral("Acme"), QString(), cardSize, false);
    const auto text = rowsWith(white, dark);
    EXPECT_GE(text.first, 320);
    EXPECT_LT(text.second, 410);
    EXPECT_EQ(rowsWith(white, [](QRgb p) { return qRed(p) != qGreen(p) || qGreen(p) != qBlue(p); }).first, -1)
        << "black text on white, nothing coloured";
}

TEST(Card, CallToActionButton) {
    const QImage cta = card(brand(Qt::black, QColor(255, 0, 0)), QStringLiteral("Get started"),
                            QStringLiteral("Acme Rockets"), cardSize, true);
    // This point is on the button but left of its label; the next two lie just above and just
    // below it.
    EXPECT_EQ(cta.pixel(540, 532), qRgb(255, 0, 0));
    EXPECT_NE(cta.pixel(640, 500), qRgb(255, 0, 0));
    EXPECT_NE(cta.pixel(640, 565), qRgb(255, 0, 0));
    const QImage button = cta.copy(530, 504, 220, 56);
    // The red fill has no green or blue, so pixels high in both belong to the label. Adding 504
    // turns rows of the crop back into rows of the card.
    const auto label = rowsWith(button, [](QRgb p) { return qGreen(p) > 200 && qBlue(p) > 200; });
    ASSERT_GE(label.first, 0) << "the label is drawn";
    EXPECT_GE(label.first + 504, 516);
    EXPECT_LE(label.second + 504, 546);
}

TEST(Card, ALogoMovesEverything24RowsDown) {
    WebBrand b = brand(Qt::black, QColor(255, 0, 0));
    b.logo = logo();
    const QImage cta = card(b, QStringLiteral("Get started"), QStringLiteral("Acme Rockets"), cardSize, true);
    const auto logoRows = rowsWith(cta, [](QRgb p) { return qBlue(p) > 200 && qRed(p) < 50; });
    // 319 - 224 + 1 is 96, the full height of the logo. Its columns 592 to 687 are 96 wide too and
    // centred on 640.
    EXPECT_EQ(logoRows.first, 224);
    EXPECT_EQ(logoRows.second, 319);
    EXPECT_EQ(cta.pixel(592, 270), qRgb(0, 200, 255));
    EXPECT_EQ(cta.pixel(687, 270), qRgb(0, 200, 255));
    EXPECT_NE(cta.pixel(590, 270), qRgb(0, 200, 255));
    const auto headline = rowsWith(cta.copy(0, 320, 1280, 200), bright);
    // 344 is 320 + 24, and the button points below are those of the test without a logo, also
    // moved by 24: 532 to 556, 500 to 524 and 565 to 589.
    EXPECT_GE(headline.first + 320, 344);
    EXPECT_EQ(cta.pixel(540, 556), qRgb(255, 0, 0));
    EXPECT_NE(cta.pixel(640, 524), qRgb(255, 0, 0));
    EXPECT_NE(cta.pixel(640, 589), qRgb(255, 0, 0));
    testing::saveArtifact(cta, QStringLiteral("web-card-cta-logo.png"));
    b.logo = logo();
    testing::saveArtifact(card(b, b.title, b.tagline, cardSize, false), QStringLiteral("web-card-title-logo.png"));
}

}  // namespace
}  // namespace kestrova::demos
