/*
 * Composes one video frame for time t: layers are blended in the order given, then the captions
 * that are showing go on top. Each layer is reduced to a plan of placement, kept source part and
 * strength. Upright, unreflected layers take the whole-pixel route, which can decline an oversized
 * conversion and pass it to the general affine route. Painting of the background is put off until
 * something needs it, so it must be settled before any blend reads the target. A layer that cannot
 * be converted is counted and left out while the rest are still drawn. Converters and pictures
 * live in per-layer workspace slots, and the filter buffers are shared by all layers.
 */
#include "render/frames/compose_frame.hpp"

#include "render/frames/affine_draw.hpp"

#include "ve_core/log.hpp"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrova::render {
namespace {

// Above this many pixels for one layer, the axis-aligned path hands over to the
// general one, which caps its picture at twice the canvas diagonal.
constexpr double kMaxLayerAreaPerCanvas = 4;
// The aligned route declines a picture with a longer side than this; the transformed route clamps
// to it.
constexpr int kMaxLayerSide = 16384;

spdlog::logger& renderLog() { return ve_core::log::logger("kestrova::render::frames"); }

// Packs blue in the lowest byte and alpha in the highest, with the colours already multiplied by
// alpha. Red at half opacity becomes 0x80800000.
std::uint32_t premultipliedBgra(const QColor& c) {
    const QColor rgb = c.toRgb();
    const double a = std::clamp(static_cast<double>(rgb.alphaF()), 0.0, 1.0);
    auto ch = [&](float v) {
        return static_cast<std::uint32_t>(std::lround(std::clamp(static_cast<double>(v), 0.0, 1.0) * a * 255));
    };
    const auto alpha = static_cast<std::uint32_t>(std::lround(a * 255));
    return ch(rgb.blueF()) | (ch(rgb.greenF()) << 8) | (ch(rgb.redF()) << 16) | (alpha << 24);
}

// Clips to the target first, so a strip with no width or no height writes nothing.
void fillRect(VideoFrame& target, QRect r, std::uint32_t pixel) {
    r = r.intersected(QRect(0, 0, target.width, target.height));
    for (int y = r.top(); y <= r.bottom(); ++y) {
        auto* __restrict p = reinterpret_cast<std::uint32_t*>(target.row(y)) + r.left();
        const int n = r.width();
        for (int x = 0; x < n; ++x) p[x] = pixel;
    }
}

// The background is painted only where the first opaque layer leaves it showing.
struct Background {
    std::uint32_t pixel = 0;
    // True until the background has been dealt with. Whichever of ensure and around runs first
    // clears it, and later calls do nothing.
    bool pending = true;

    // Must run before anything is blended, since blending reads the target and would otherwise mix
    // in whatever it held before.
    void ensure(VideoFrame& target) {
        if (!pending) return;
        fillRect(target, QRect(0, 0, target.width, target.height), pixel);
        pending = false;
    }
    // For a caller about to overwrite every pixel of `covered`. The top and bottom strips span the
    // full width and the side strips only the covered rows, so no pixel is painted twice. QRect's
    // bottom and right are inclusive, hence the +1: with height 1080 and rows 140 to 939 covered,
    // the lower strip starts at 940 and is 140 high.
    void around(VideoFrame& target, QRect covered) {
        if (!pending) return;
        const int w = target.width, h = target.height;
        fillRect(target, QRect(0, 0, w, covered.top()), pixel);
        fillRect(target, QRect(0, covered.bottom() + 1, w, h - covered.bottom() - 1), pixel);
        fillRect(target, QRect(0, covered.top(), covered.left(), covered.height()), pixel);
        fillRect(target, QRect(covered.right() + 1, covered.top(), w - covered.right() - 1, covered.height()), pixel);
        pending = false;
    }
};

// Source over on premultiplied bytes, the source first scaled by f = fq / 256. Each
// loop is uniform over bytes or whole pixels, so the vectoriser takes all three.
void blendRow(std::uint8_t* __restrict dst, const std::uint8_t* __restrict src, int n, std::uint32_t fq,
              bool opaque, FilterScratch& scratch) {
    const std::size_t bytes = static_cast<std::size_t>(n) * 4;
    if (fq >= 256 && opaque) {
        std::memcpy(dst, src, bytes);
        return;
    }
    if (opaque) {
        // An opaque source at alpha f: every channel is d + (s - d) f.
        const auto f = static_cast<std::uint16_t>(fq), g = static_cast<std::uint16_t>(256 - fq);
        // The weights add up to 256, so the largest sum is 255 * 256 + 128 = 65408 and fits in 16
        // bits. For s = 200, d = 100 and f = 64 the sum is 32128, which shifts down to 125.
        for (std::size_t i = 0; i < bytes; ++i) {
            dst[i] = static_cast<std::uint8_t>(
                static_cast<std::uint16_t>(static_cast<std::uint16_t>(src[i] * f) + static_cast<std::uint16_t>(dst[i] * g) + 128u) >> 8);
        }
        return;
    }
    // The row buffers only grow here, so later rows of the same or a smaller width allocate
    // nothing.
    if (scratch.rowA.size() < bytes) scratch.rowA.resize(bytes);
    if (scratch.rowB.size() < bytes) scratch.rowB.resize(bytes);
    std::uint8_t* __restrict scaled = scratch.rowA.data();
    std::uint8_t* __restrict inverse = scratch.rowB.data();
    if (fq >= 256) {
        std::memcpy(scaled, src, bytes);
    } else {
        const auto f = static_cast<std::uint16_t>(fq);
        // Alpha is scaled along with the colours, which keeps the pixel premultiplied.
        for (std::size_t i = 0; i < bytes; ++i) {
            scaled[i] = static_cast<std::uint8_t>((static_cast<std::uint16_t>(src[i] * f) + 128u) >> 8);
        }
    }
    {
        const auto* __restrict s32 = reinterpret_cast<const std::uint32_t*>(scaled);
        auto* __restrict i32 = reinterpret_cast<std::uint32_t*>(inverse);
        // Copies 255 minus alpha into all four bytes of the pixel, so the blend below can treat
        // every byte alike without looking up its alpha.
        for (int x = 0; x < n; ++x) {
            const std::uint32_t v = 255u - (s32[x] >> 24);
            const std::uint32_t two = v | (v << 8);
            i32[x] = two | (two << 16);
        }
    }
    for (std::size_t i = 0; i < bytes; ++i) {
        const auto v = static_cast<std::uint16_t>(static_cast<std::uint16_t>(dst[i] * inverse[i]) + 128u);
        // Adding v >> 8 before the final shift gives a rounded division by 255: d = 200 with
        // inverse 127 gives v = 25528, then 25627 >> 8 = 100. The sum stays within a byte as long
        // as no source channel exceeds its alpha.
        dst[i] = static_cast<std::uint8_t>(scaled[i] + ((v + (v >> 8)) >> 8));
    }
}

// Blends the part of a picture (its top-left at (ox, oy) on the target) that lies in
// `clip`, a rectangle of target pixels.
void blendImage(VideoFrame& target, const std::uint8_t* data, int stride, int width, int height, int ox, int oy,
                QRect clip, double factor, bool opaque, FilterScratch& scratch) {
    // After both intersections every pixel visited exists in the target and in the picture, so the
    // row arithmetic below needs no further checks.
    clip = clip.intersected(QRect(0, 0, target.width, target.height)).intersected(QRect(ox, oy, width, height));
    if (clip.isEmpty()) return;
    // Strength is in 256ths, so full strength is exactly 256 and reaches blendRow's plain copy. A
    // factor of 0.5 becomes 128.
    const auto fq = static_cast<std::uint32_t>(std::lround(std::clamp(factor, 0.0, 1.0) * 256));
    for (int y = clip.top(); y <= clip.bottom(); ++y) {
        const std::uint8_t* s = data + static_cast<std::ptrdiff_t>(y - oy) * stride + (clip.left() - ox) * 4;
        blendRow(target.row(y) + clip.left() * 4, s, clip.width(), fq, opaque, scratch);
    }
}

// Limits the value to what an int can hold before rounding. Callers round edges, not sizes, so two
// layers that share an edge value meet on the same pixel.
int roundEdge(double v) {
    const double c = std::clamp(v, -1e9, 1e9);
    return static_cast<int>(std::lround(c));
}

// Worked out once per layer by composeFrame, so that both drawing routes start from the same
// numbers.
struct LayerPlan {
    // Borrowed from the layer, not owned.
    const AVFrame* frame;
    SourceOrientation orientation;
    QSizeF extent;
    Placement place;
    QRectF crop;        // the kept part, on whole source pixels
    double factor = 1;  // opacity, fades and dissolve
    // In source pixels, since needed() adds it to a source rectangle without scaling. Zero means
    // no blur.
    double blurSigma = 0;
};

// The part of the source to convert so that `r` comes out right. A sigma of 4 widens it by 13
// pixels on each side, even beyond the crop; the callers cut that surplus away when drawing.
// Without blur nothing outside the crop is read.
QRectF needed(const LayerPlan& plan, QRectF r) {
    if (plan.blurSigma > 0) {
        // The blur reads pixels around what shows, up to the source's own edge.
        const double m = 3 * plan.blurSigma + 1;
        r = r.adjusted(-m, -m, m, m).intersected(QRectF(QPointF(0, 0), plan.extent));
    } else {
        r = r.intersected(plan.crop);
    }
    return r;
}

// Only drawAligned returns tooLarge. In composeFrame it is both the starting value and the signal
// to try drawTransformed.
enum class Drawn { yes, hidden, failed, tooLarge };

// Returns the failed result so that a drawing route can log and leave in one statement.
// composeFrame calls it for the log alone and counts the skip itself.
Drawn convertFailed(const ConvertError& e) {
    renderLog().debug("layer left out: {} {}", display_text(e.kind), e.detail);
    return Drawn::failed;
}

// Straight placements: the rectangle's edges on whole canvas pixels, and only the
// part of the source that lands on the canvas converted, straight to its placed size.
Drawn drawAligned(VideoFrame& target, const LayerPlan& plan, const editor_model::TimelineClipFields& clip,
                  FrameWorkspace::Slot& slot, FilterScratch& filters, Background& background) {
    const Placement& p = plan.place;
    const QPointF cc = p.crop.center();
    const QRectF& c = plan.crop;
    // Offsets are taken from the centre of the requested crop, not the one grown to whole pixels,
    // so growing does not move the picture. A crop of 0..1920 centred on 960 at scale 0.5 lands on
    // 480..1440.
    const int dx0 = roundEdge(p.centre.x() + (c.left() - cc.x()) * p.scale);
    const int dx1 = roundEdge(p.centre.x() + (c.right() - cc.x()) * p.scale);
    const int dy0 = roundEdge(p.centre.y() + (c.top() - cc.y()) * p.scale);
    const int dy1 = roundEdge(p.centre.y() + (c.bottom() - cc.y()) * p.scale);
    if (dx1 <= dx0 || dy1 <= dy0) return Drawn::hidden;
    // QRect takes inclusive corners, so the far edges lose one.
    const QRect dest(QPoint(dx0, dy0), QPoint(dx1 - 1, dy1 - 1));
    const QRect visible = dest.intersected(QRect(0, 0, target.width, target.height));
    if (visible.isEmpty()) return Drawn::hidden;
    // Scales are taken again from the rounded edges and differ slightly from the placement's. All
    // later mapping uses them, so source edges land exactly on dest's edges.
    const double kx = (dx1 - dx0) / c.width();
    const double ky = (dy1 - dy0) / c.height();

    // Maps the visible canvas rectangle back into the source, so a strongly enlarged layer
    // converts only the piece that shows.
    const QRectF shown(c.left() + (visible.left() - dx0) / kx, c.top() + (visible.top() - dy0) / ky,
                       visible.width() / kx, visible.height() / ky);
    auto coded = SourceConverter::codedRectFor(*plan.frame, plan.orientation, needed(plan, shown));
    if (!coded.has_value()) return convertFailed(coded.error());
    const QRectF region = SourceConverter::uprightRectOf(*plan.frame, plan.orientation, *coded);
    // Where the converted region lands on the canvas. It can start outside `visible`, because the
    // region includes blur margins and whole-pixel growth.
    const int ox = dx0 + roundEdge((region.left() - c.left()) * kx);
    const int oy = dy0 + roundEdge((region.top() - c.top()) * ky);
    const int sw = std::max(1, dx0 + roundEdge((region.right() - c.left()) * kx) - ox);
    const int sh = std::max(1, dy0 + roundEdge((region.bottom() - c.top()) * ky) - oy);
    const double area = static_cast<double>(sw) * sh;
    // The limit is four canvases of pixels, with 4096 more so that very small canvases do not trip
    // it. Nothing has been written to the target yet, so the other route can start afresh.
    if (sw > kMaxLayerSide || sh > kMaxLayerSide ||
        area > kMaxLayerAreaPerCanvas * target.width * target.height + 4096.0) {
        return Drawn::tooLarge;
    }
    // An opaque, untouched layer covering exactly what shows, across whole rows, is
    // converted in place (the scaler may write a row's full stride).
    if (plan.factor >= 1 && !colourNeeded(clip) && !blurNeeded(clip) && SourceConverter::opaqueFormat(*plan.frame) &&
        QRect(ox, oy, sw, sh) == visible && ox == 0 && sw == target.width) {
        background.around(target, visible);
        auto converted = slot.converter.convertInto(*plan.frame, plan.orientation, *coded, sw, sh,
                                                    target.row(oy) + static_cast<std::ptrdiff_t>(ox) * 4, target.stride);
        if (!converted.has_value()) {
            background.ensure(target);
            fillRect(target, visible, background.pixel);
            return convertFailed(converted.error());
        }
        return Drawn::yes;
    }
    background.ensure(target);
    auto converted = slot.converter.convert(*plan.frame, plan.orientation, *coded, sw, sh, slot.image);
    if (!converted.has_value()) return convertFailed(converted.error());
    // The two scales can differ a little after rounding, so the filters are given their mean.
    ciColorFilters(slot.image, clip, (kx + ky) / 2, filters);
    // Clipping to `visible` discards the extra pixels that were converted only to feed the blur.
    blendImage(target, slot.image.buffer.data(), slot.image.stride, slot.image.width, slot.image.height, ox, oy,
               visible, plan.factor, slot.image.opaque, filters);
    return Drawn::yes;
}

// Any other placement: the crop converted at its placed size (at most twice the
// canvas diagonal) and drawn through the exact affine, sampled bilinearly.
Drawn drawTransformed(VideoFrame& target, const LayerPlan& plan, const editor_model::TimelineClipFields& clip,
                      FrameWorkspace::Slot& slot, FilterScratch& filters, Background& background) {
    background.ensure(target);
    const Placement& p = plan.place;
    const QRectF& c = plan.crop;
    const double s = std::fabs(p.scale);
    // s is the scale the viewer sees and k the scale converted at; the affine makes up the
    // difference. On a 1920x1080 canvas the cap is about 4406, so a crop 4000 wide at scale 3 is
    // converted at about 1.10 instead.
    double k = s;
    const double longest = std::max(c.width(), c.height()) * s;
    const double cap = 2 * std::hypot(static_cast<double>(target.width), static_cast<double>(target.height));
    if (longest > cap) k *= cap / longest;

    // Whatever the turn, the picture lies within its half-diagonal of its centre.
    const double reach = std::hypot(c.width(), c.height()) * s / 2;
    const QRectF around(p.centre - QPointF(reach, reach), p.centre + QPointF(reach, reach));
    // Tested before conversion, so a layer wholly off the canvas costs no scaling.
    if (!around.intersects(QRectF(0, 0, target.width, target.height))) return Drawn::hidden;

    auto coded = SourceConverter::codedRectFor(*plan.frame, plan.orientation, needed(plan, c));
    if (!coded.has_value()) return convertFailed(coded.error());
    const QRectF region = SourceConverter::uprightRectOf(*plan.frame, plan.orientation, *coded);
    const int sw = std::clamp(roundEdge(region.width() * k), 1, kMaxLayerSide);
    const int sh = std::clamp(roundEdge(region.height() * k), 1, kMaxLayerSide);
    // The scales actually reached once the size is rounded and clamped. The transform divides by
    // them, so the rounding does not alter the placed size.
    const double kx = sw / region.width(), ky = sh / region.height();
    auto converted = slot.converter.convert(*plan.frame, plan.orientation, *coded, sw, sh, slot.image);
    if (!converted.has_value()) return convertFailed(converted.error());
    ciColorFilters(slot.image, clip, (kx + ky) / 2, filters);

    // The crop, picture pixels from its top-left, lands centred on the placement
    // turned, scaled and perhaps reflected through its centre.
    const QPointF cc = c.center();
    const double sign = p.scale < 0 ? -1 : 1;
    // QTransform applies the last call to a point first: the crop's centre moves to the origin,
    // the picture is brought to its true size, turned, and then carried to the placement's centre.
    // A negative sign on both axes is the reflection through the centre.
    QTransform toCanvas;
    toCanvas.translate(p.centre.x(), p.centre.y());
    toCanvas.rotate(p.rotation);
    toCanvas.scale(sign * s / kx, sign * s / ky);
    toCanvas.translate((region.left() - cc.x()) * kx, (region.top() - cc.y()) * ky);
    const QRectF from((c.left() - region.left()) * kx, (c.top() - region.top()) * ky, c.width() * kx,
                      c.height() * ky);
    // Leaves out the blur margin and any other pixels converted beyond the crop, so they are not
    // drawn.
    const QRect kept = QRect(QPoint(roundEdge(from.left()), roundEdge(from.top())),
                             QPoint(roundEdge(from.right()) - 1, roundEdge(from.bottom()) - 1))
                           .intersected(QRect(0, 0, sw, sh));
    drawAffine(target, slot.image.buffer.data(), slot.image.stride, kept, toCanvas, plan.factor);
    return Drawn::yes;
}

// Whole turns such as 720 or -360 count as straight. A zero or negative scale does not, so
// reflected pictures take the general route.
bool straight(const Placement& p) { return p.scale > 0 && std::fmod(p.rotation, 360.0) == 0; }

// Source over of one packed caption whose picture's top-left lies at `at`; the same
// arithmetic as blendRow for a translucent source at full strength, so the bytes
// match the unpacked picture's exactly. Clear runs leave the target as it is.
void blendPacked(VideoFrame& target, const PackedPicture& picture, QPoint at) {
    const QRect drawn = picture.drawn().translated(at);
    const QRect visible = drawn.intersected(QRect(0, 0, target.width, target.height));
    if (visible.isEmpty()) return;
    // Columns are counted from the left of the drawn part. With that edge at -30, `from` is 30,
    // and index shift + 30 is the target's column 0.
    const int from = visible.left() - drawn.left(), to = visible.right() + 1 - drawn.left();
    for (int y = visible.top(); y <= visible.bottom(); ++y) {
        // Offsets from the row's start: the picture may begin left of the canvas.
        auto* line = reinterpret_cast<std::uint32_t*>(target.row(y));
        const int shift = drawn.left();
        picture.forEachRun(y - drawn.top(), [&](PackedPicture::RunKind kind, int x, int length,
                                                const std::uint8_t* data) {
            if (kind == PackedPicture::RunKind::clear) return;
            const int a = std::max(x, from), b = std::min(x + length, to);
            for (int i = a; i < b; ++i) {
                // A fill run holds one colour for its whole length, so its index is always 0;
                // other runs have one entry per pixel.
                const std::uint32_t s = picture.colourAt(data, kind == PackedPicture::RunKind::fill ? 0 : i - x);
                const std::uint32_t inverse = 255u - (s >> 24);
                if (inverse == 0) {
                    line[shift + i] = s;
                    continue;
                }
                const std::uint32_t d = line[shift + i];
                std::uint32_t out = 0;
                // This `shift` is a bit position and hides the column offset of the same name; the
                // line after the loop uses the outer one again.
                for (int shift = 0; shift < 32; shift += 8) {
                    const std::uint32_t v = ((d >> shift) & 255u) * inverse + 128u;
                    out |= ((((s >> shift) & 255u) + ((v + (v >> 8)) >> 8)) & 255u) << shift;
                }
                line[shift + i] = out;
            }
        });
    }
}

void drawTexts(VideoFrame& target, const Canvas& canvas, std::span<const TextOverlay> texts, double t) {
    const double sc = canvas.effectiveScale();
    for (const TextOverlay& text : texts) {
        // The end time is exclusive, so of two captions that meet at 5.0 only the second shows at
        // that moment.
        if (!(text.start <= t && t < text.end)) continue;
        const PackedPicture& pixels = text.picture.pixels;
        if (pixels.drawn().isEmpty()) continue;
        const QPoint at = text.picture.topLeft;
        // At scale 1 the packed runs are blended directly. Any other scale needs resampling, so
        // the picture goes through QPainter, with its position and size kept as fractions: a left
        // edge of 101 at scale 0.5 is placed at 50.5.
        if (sc == 1) {
            blendPacked(target, pixels, at);
            continue;
        }
        QImage surface = target.image();
        QPainter painter(&surface);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(at.x() * sc, at.y() * sc, pixels.width() * sc, pixels.height() * sc),
                          text.picture.image());
    }
}

}  // namespace

// Adds slots on demand. A layer position gets the same slot on each call, so its converter and
// picture can be reused from frame to frame.
FrameWorkspace::Slot& FrameWorkspace::slot(std::size_t i) {
    if (slots_.size() <= i) slots_.resize(i + 1);
    return slots_[i];
}

ComposeReport composeFrame(VideoFrame& target, const Canvas& canvas, const QColor& background,
                           std::span<const Layer> layers, std::span<const TextOverlay> texts, double t,
                           FrameWorkspace& workspace) {
    ComposeReport report;
    // Without a usable target nothing is drawn and no layer is counted.
    if (target.data == nullptr || target.width < 1 || target.height < 1) return report;
    Background ground{premultipliedBgra(background), true};

    for (std::size_t i = 0; i < layers.size(); ++i) {
        const Layer& layer = layers[i];
        if (layer.clip == nullptr || layer.source.frame == nullptr) {
            ++report.skipped;
            continue;
        }
        const auto& clip = *layer.clip;
        auto extent = SourceConverter::uprightSize(*layer.source.frame, layer.source.orientation);
        if (!extent.has_value()) {
            convertFailed(extent.error());
            ++report.skipped;
            continue;
        }
        LayerPlan plan{layer.source.frame, layer.source.orientation, *extent, ciPlace(*extent, clip, canvas), {}, 1, 0};
        double f = plan.place.opacity * fadeFactor(clip, t, layer.start, layer.end);
        // Ramps the layer in from its start: with start 10 and a length of 2, t = 10.5 gives 0.25.
        // Lengths that are tiny or not finite are ignored, which also keeps the division sound.
        if (layer.dissolveDur > 0.001 && std::isfinite(layer.dissolveDur) && t < layer.start + layer.dissolveDur) {
            f *= std::clamp((t - layer.start) / layer.dissolveDur, 0.0, 1.0);
        }
        // Nearly full strength is rounded up to exactly 1, because drawAligned converts in place
        // only at full strength.
        plan.factor = f < 0.999 ? std::max(f, 0.0) : 1.0;
        if (!plan.place.visible || plan.factor <= 0) {
            ++report.hidden;
            continue;
        }
        // The kept part grows outward to whole source pixels.
        auto coded = SourceConverter::codedRectFor(*plan.frame, plan.orientation, plan.place.crop);
        if (!coded.has_value()) {
            convertFailed(coded.error());
            ++report.skipped;
            continue;
        }
        plan.crop = SourceConverter::uprightRectOf(*plan.frame, plan.orientation, *coded);
        if (blurNeeded(clip)) plan.blurSigma = clip.blur;

        // Indexed by layer position, skipped layers included, so one layer dropping out does not
        // shift the slots of the others.
        FrameWorkspace::Slot& slot = workspace.slot(i);
        Drawn drawn = Drawn::tooLarge;
        if (straight(plan.place)) drawn = drawAligned(target, plan, clip, slot, workspace.filters(), ground);
        // Runs for placements that are not straight and for those the aligned route declined; a
        // hidden or failed result is final.
        if (drawn == Drawn::tooLarge) drawn = drawTransformed(target, plan, clip, slot, workspace.filters(), ground);
        switch (drawn) {
            case Drawn::yes: ++report.drawn; break;
            case Drawn::hidden: ++report.hidden; break;
            default: ++report.skipped; break;
        }
    }
    // Covers the case where no layer settled the background. It must come before the captions,
    // which blend with what is already there.
    ground.ensure(target);
    drawTexts(target, canvas, texts, t);
    return report;
}

}  // namespace kestrova::render
