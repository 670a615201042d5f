/*
 * Turns a clip's caption fields into a transparent picture holding the box, shadow, text and
 * outline, plus the canvas pixel where its top-left belongs. Lengths are given for a canvas 1080
 * pixels high and scaled to the real height. The text is laid out first, because the box, the
 * margin and the picture's size all follow from the measured lines. The same layout is then
 * painted at one shared origin for the shadow and the text, and its glyph shapes are stroked last.
 * A caption that is empty, off the scale or impossible to allocate gives no picture at all.
 */
#include "render/frames/caption_picture.hpp"

#include "render/frames/frame_looks.hpp"

#include "shell/uikit/color_text.hpp"

#include <QFontDatabase>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace kestrova::render {
namespace {

// 72 dots per inch: one point is one pixel, so fractional sizes stay exact.
constexpr int kDotsPerMeter72 = 2835;
// Nothing larger is drawn, whatever the clip asks for.
constexpr double kMaxFontPixels = 2000;
// A caption that would need a longer side than this is dropped, not scaled down.
constexpr int kMaxPictureSide = 16384;

// Absent and unreadable colours both come back empty, so callers need only one test. Channels are
// clamped to 0..1 and a non-finite channel becomes 0.
std::optional<QColor> colourOf(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    const auto rgba = shell::uikit::parseColorText(text->toStdString());
    if (!rgba) return std::nullopt;
    auto unit = [](double v) { return static_cast<float>(std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0); };
    return QColor::fromRgbF(unit(rgba->red), unit(rgba->green), unit(rgba->blue), unit(rgba->opacity));
}

// Returns a null image when allocation fails, which callers must test for. The fill is needed
// because a new QImage holds uninitialised memory.
QImage picture72(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return image;
    image.setDotsPerMeterX(kDotsPerMeter72);
    image.setDotsPerMeterY(kDotsPerMeter72);
    image.fill(Qt::transparent);
    return image;
}

// Matches the whole name regardless of case and returns the database's own spelling. An empty
// result tells captionFont to keep the application's family.
QString familyNamed(const QString& name) {
    if (name.isEmpty()) return {};
    const QStringList families = QFontDatabase::families();
    for (const QString& f : families) {
        if (f.compare(name, Qt::CaseInsensitive) == 0) return f;
    }
    return {};
}

double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

}  // namespace

// A size of 54 on a canvas 2160 high gives 108. The result stays within 8..2000, and a non-finite
// input or product ends up as 8.
double captionPixelSize(double fontSize, int canvasHeight) {
    const double size = finiteOr(fontSize, 0) * canvasHeight / 1080.0;
    return std::clamp(std::isfinite(size) ? size : 8.0, 8.0, std::max(8.0, kMaxFontPixels));
}

// The pixel size is set as a point size, which is only right on a 72 dots per inch device such as
// those made by picture72.
QFont captionFont(const editor_model::TimelineClipFields& clip, int canvasHeight) {
    QFont font = QGuiApplication::font();
    const QString family = familyNamed(clip.font);
    if (!family.isEmpty()) font.setFamily(family);
    font.setPointSizeF(captionPixelSize(clip.fontSize, canvasHeight));
    font.setBold(clip.bold);
    font.setItalic(clip.italic);
    return font;
}

std::optional<TextPicture> textCIImage(const editor_model::TimelineClipFields& clip, QSize canvas) {
    if (!clip.text || clip.text->isEmpty()) return std::nullopt;
    if (canvas.width() < 1 || canvas.height() < 1) return std::nullopt;
    const double W = canvas.width(), H = canvas.height();
    const double k = H / 1080.0;
    const QFont font = captionFont(clip, canvas.height());
    const double size = font.pointSizeF();
    const double maxW = 0.9 * W;

    QString text = *clip.text;
    // QTextLayout does not break at a plain newline; the line separator character forces the
    // break.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextOption option;
    if (clip.align == QLatin1String("left")) {
        option.setAlignment(Qt::AlignLeft);
    } else if (clip.align == QLatin1String("right")) {
        option.setAlignment(Qt::AlignRight);
    } else {
        option.setAlignment(Qt::AlignHCenter);
    }
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);

    // The layout takes its font metrics from this one-pixel picture, because the real one cannot
    // be sized until the lines are measured. Both have the same resolution, so the measurements
    // hold.
    QImage measure = picture72(1, 1);
    QTextLayout layout(text, font, &measure);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    double tw = 0, th = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(maxW);
        line.setPosition(QPointF(0, th));
        tw = std::max(tw, static_cast<double>(line.naturalTextWidth()));
        th += line.height();
    }
    layout.endLayout();

    const double p = clip.bgColor ? 12 * k : 0;
    const double innerW = std::min(tw, maxW);
    const double bw = innerW + 2 * p, bh = th + 2 * p;
    const double boxLeft = finiteOr(clip.posX, 0.5) * W - bw / 2;
    const double boxTop = finiteOr(clip.posY, 0.5) * H - bh / 2;

    const std::optional<QColor> strokeColour = colourOf(clip.strokeColor);
    const double strokeWidth = finiteOr(clip.strokeWidth, 0);
    const bool outline = strokeColour && strokeWidth > 0;
    const double pen = outline ? std::min(strokeWidth * k / 100 * size, size) : 0;
    const double shadowSigma = 1.5 * k;
    // Room for what spills outside the box: half the pen, or three sigmas of blur plus the
    // shadow's drop. With a shadow alone at height 1080 this is ceil(4.5 + 1) + 2 = 8.
    const double margin = std::ceil(std::max(pen / 2, clip.shadow ? 3 * shadowSigma + k : 0.0)) + 2;

    // Whole numbers, so the returned corner loses nothing when cast to int. The box keeps its
    // fraction inside the picture: boxLeft 100.4 with margin 8 gives left 92 and the box at 8.4.
    const double left = std::floor(boxLeft) - margin, top = std::floor(boxTop) - margin;
    const double pw = std::ceil(boxLeft + bw) + margin - left, ph = std::ceil(boxTop + bh) + margin - top;
    // The negated comparisons also reject NaN, and the bounds keep the casts to int below in
    // range.
    if (!std::isfinite(left) || !std::isfinite(top) || !(pw >= 1) || !(ph >= 1) || pw > kMaxPictureSide ||
        ph > kMaxPictureSide || std::fabs(left) > 1e8 || std::fabs(top) > 1e8) {
        return std::nullopt;
    }
    QImage image = picture72(static_cast<int>(pw), static_cast<int>(ph));
    if (image.isNull()) return std::nullopt;

    // Lines were laid out across maxW; the box is only as wide as the widest line.
    double shift = 0;
    // With maxW 900 and a widest line of 300, a centred line starts at 300 and a right-aligned one
    // at 600, so the shift is -300 or -600.
    if (option.alignment() & Qt::AlignRight) {
        shift = -(maxW - innerW);
    } else if (option.alignment() & Qt::AlignHCenter) {
        shift = -(maxW - innerW) / 2;
    }
    const QPointF box(boxLeft - left, boxTop - top);
    const QPointF origin = box + QPointF(p + shift, p);

    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    if (auto fill = colourOf(clip.bgColor)) {
        QPainterPath rounded;
        rounded.addRoundedRect(QRectF(box, QSizeF(bw, bh)), 6 * k, 6 * k);
        painter.fillPath(rounded, *fill);
    }
    if (clip.shadow) {
        QImage shade = picture72(image.width(), image.height());
        if (!shade.isNull()) {
            QPainter sp(&shade);
            sp.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
            sp.setPen(QColor(0, 0, 0, 153));
            layout.draw(&sp, origin + QPointF(0, k));
            // Painting must be finished before the blur works on the same bytes directly.
            sp.end();
            FilterScratch scratch;
            boxBlur(shade.bits(), shade.width(), shade.height(), static_cast<int>(shade.bytesPerLine()), shadowSigma,
                    scratch);
            painter.drawImage(0, 0, shade);
        }
    }
    painter.setPen(colourOf(clip.color).value_or(QColor(Qt::white)));
    layout.draw(&painter, origin);
    if (outline) {
        QPainterPath glyphs;
        for (const QGlyphRun& run : layout.glyphRuns()) {
            const QRawFont raw = run.rawFont();
            const auto indexes = run.glyphIndexes();
            const auto positions = run.positions();
            for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i) {
                glyphs.addPath(raw.pathForGlyph(indexes[i]).translated(positions[i]));
            }
        }
        // Glyph positions are relative to the layout, so the painter moves to the origin at which
        // the text was drawn.
        painter.translate(origin);
        painter.strokePath(glyphs, QPen(*strokeColour, pen, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
    // The painter must let go of the image before it is moved into the result.
    painter.end();
    return TextPicture{std::move(image), QPoint(static_cast<int>(left), static_cast<int>(top))};
}

}  // namespace kestrova::render
