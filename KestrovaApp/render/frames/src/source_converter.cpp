/*
 * Cuts a region out of a decoded libav picture and delivers it upright as BGRA at a requested
 * size. Upright rectangles are mapped to coded pixels by codedRectFor, which may widen them, and
 * uprightRectOf tells what the widened region really covers. Then convert or convertInto goes
 * through scale, which takes a cached swscale context, points it at the region and, if needed,
 * turns the result in a second step. The context cache and the turned_ picture change during a
 * conversion, so one converter must not run two at once.
 */
#include "render/frames/source_converter.hpp"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrova::render {
namespace {

// The scaler's own limit on either side of a picture.
constexpr int kMaxSide = 16384;
// Each combination of format, sizes and colour handling needs a context of its own; past this
// many, the least recently used is dropped.
constexpr std::size_t kCachedScalers = 8;

using Unexpected = ve_core::unexpected<ConvertError>;

Unexpected fail(ConvertErrorKind kind, std::string detail = {}) {
    return Unexpected(ConvertError{kind, std::move(detail)});
}

// Rounds to the nearest quarter turn, clockwise: -90 becomes 270, 44 becomes 0 and 45 becomes 90.
// From 315 up the division gives 4, which the modulo wraps to 0.
int quarterTurn(int rotationCw) {
    int r = rotationCw % 360;
    if (r < 0) r += 360;
    return ((r + 45) / 90 % 4) * 90;
}

// A missing ratio or one beyond 100 to 1 either way counts as square pixels, so later divisions by
// it stay sound.
double sampleAspect(const AVFrame& frame) {
    const AVRational sar = frame.sample_aspect_ratio;
    if (sar.num <= 0 || sar.den <= 0) return 1.0;
    const double r = av_q2d(sar);
    return r > 0.01 && r < 100 ? r : 1.0;
}

// Null means the format cannot be used. Code that runs after a successful checkFrame relies on a
// descriptor being there.
const AVPixFmtDescriptor* readableFormat(const AVFrame& frame) {
    const auto format = static_cast<AVPixelFormat>(frame.format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (desc == nullptr) return nullptr;
    // Bit-packed and hardware pictures cannot be cut by moving plane pointers.
    if (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)) return nullptr;
    if (sws_isSupportedInput(format) <= 0) return nullptr;
    return desc;
}

ve_core::expected<void, ConvertError> checkFrame(const AVFrame& frame) {
    if (frame.width < 1 || frame.height < 1 || frame.width > kMaxSide || frame.height > kMaxSide) {
        return fail(ConvertErrorKind::BadFrame, std::to_string(frame.width) + "x" + std::to_string(frame.height));
    }
    if (frame.data[0] == nullptr) return fail(ConvertErrorKind::BadFrame, "no picture data");
    if (readableFormat(frame) == nullptr) {
        const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame.format));
        return fail(ConvertErrorKind::UnsupportedFormat, name ? name : std::to_string(frame.format));
    }
    return {};
}

struct Frame2D {
    double displayW = 0;  // after the sample aspect, before turning
    double displayH = 0;
    double sar = 1;
    int turn = 0;
    bool mirrored = false;
};

// The sample aspect stretches the width alone: 1440 x 1080 with 4:3 pixels displays as 1920 x
// 1080.
Frame2D geometry(const AVFrame& frame, SourceOrientation o) {
    Frame2D g;
    g.sar = sampleAspect(frame);
    g.displayW = frame.width * g.sar;
    g.displayH = frame.height;
    g.turn = quarterTurn(o.rotationCw);
    g.mirrored = o.mirrored;
    return g;
}

// Upright display point to coded pixel coordinates.
QPointF toCoded(const Frame2D& g, QPointF p) {
    double x = 0, y = 0;
    switch (g.turn) {
        // On a 1920 x 1080 picture, upright (1080, 0), the top right corner, maps to display (0,
        // 0): a clockwise turn moves the top left corner there.
        case 90: x = p.y(); y = g.displayH - p.x(); break;
        case 180: x = g.displayW - p.x(); y = g.displayH - p.y(); break;
        case 270: x = g.displayW - p.y(); y = p.x(); break;
        default: x = p.x(); y = p.y(); break;
    }
    // The mirror belongs to the picture before it is turned, so it is undone last here and applied
    // first in toUpright.
    if (g.mirrored) x = g.displayW - x;
    return {x / g.sar, y};
}

// Exact inverse of toCoded; a change to one turn case or to the mirror order has to be made in
// both.
QPointF toUpright(const Frame2D& g, QPointF coded) {
    double x = coded.x() * g.sar;
    const double y = coded.y();
    if (g.mirrored) x = g.displayW - x;
    switch (g.turn) {
        case 90: return {g.displayH - y, x};
        case 180: return {g.displayW - x, g.displayH - y};
        case 270: return {y, g.displayW - x};
        default: return {x, y};
    }
}

// Snaps [lo, hi) outward to whole pixels on a grid of `step`, inside [0, size), at least one pixel.
std::pair<int, int> snapSpan(double lo, double hi, int size, int step) {
    constexpr double eps = 1e-6;
    // The tolerance keeps rounding noise from adding a pixel: an upper end of 10.0000001 stays 10
    // instead of growing to 11.
    double a = std::floor(lo + eps), b = std::ceil(hi - eps);
    if (!std::isfinite(a)) a = 0;
    if (!std::isfinite(b)) b = size;
    int ia = static_cast<int>(std::clamp(a, 0.0, static_cast<double>(size)));
    int ib = static_cast<int>(std::clamp(b, 0.0, static_cast<double>(size)));
    if (ib <= ia) {
        if (ia >= size) ia = size - 1;
        ib = ia + 1;
    }
    ia = ia / step * step;
    // With step 2 and size 101, the span 3.2 to 10.5 becomes 3 to 11 and then 2 to 12. An upper
    // end of 101 would round to 102, so it is cut back to the size.
    ib = std::min(size, (ib + step - 1) / step * step);
    return {ia, ib};
}

void premultiply(LayerImage& img) {
    for (int y = 0; y < img.height; ++y) {
        std::uint8_t* __restrict p = img.row(y);
        for (int x = 0; x < img.width; ++x) {
            const unsigned a = p[4 * x + 3];
            for (int c = 0; c < 3; ++c) {
                // Rounded division by 255 without dividing: 200 at alpha 128 gives 25728, plus its
                // own high byte 100 is 25828, and the shift leaves 100.
                const unsigned v = p[4 * x + c] * a + 128;
                p[4 * x + c] = static_cast<std::uint8_t>((v + (v >> 8)) >> 8);
            }
        }
    }
}

// Copies the display-oriented picture `in` into `out` turned upright.
void turn(const LayerImage& in, const Frame2D& g, std::uint8_t* out, int width, int height, int outStride) {
    const std::ptrdiff_t dw = in.width, dh = in.height, rowPx = in.stride / 4;
    // Display x = ax u + bx v + cx and y = ay u + by v + cy for upright (u, v).
    std::ptrdiff_t ax = 1, bx = 0, cx = 0, ay = 0, by = 1, cy = 0;
    switch (g.turn) {
        case 90: ax = 0; bx = 1; cx = 0; ay = -1; by = 0; cy = dh - 1; break;
        case 180: ax = -1; bx = 0; cx = dw - 1; ay = 0; by = -1; cy = dh - 1; break;
        case 270: ax = 0; bx = -1; cx = dw - 1; ay = 1; by = 0; cy = 0; break;
        default: break;
    }
    if (g.mirrored) {
        // Mirroring replaces x with dw - 1 - x, which negates both steps and reflects the start.
        ax = -ax;
        bx = -bx;
        cx = dw - 1 - cx;
    }
    // The map becomes one start index and two strides in pixels, signed because a turn can walk
    // backwards. For 90 degrees the walk starts in the bottom left pixel; u moves up a row and v
    // moves one pixel right.
    const std::ptrdiff_t origin = cx + cy * rowPx, stepU = ax + ay * rowPx, stepV = bx + by * rowPx;
    const auto* src = reinterpret_cast<const std::uint32_t*>(in.buffer.data());
    for (int v = 0; v < height; ++v) {
        auto* __restrict dst = reinterpret_cast<std::uint32_t*>(out + static_cast<std::ptrdiff_t>(v) * outStride);
        const std::uint32_t* s = src + origin + v * stepV;
        for (int u = 0; u < width; ++u) dst[u] = s[u * stepU];
    }
}

}  // namespace

std::string_view display_text(ConvertErrorKind kind) {
    switch (kind) {
        case ConvertErrorKind::UnsupportedFormat: return "The picture's pixel format cannot be read.";
        case ConvertErrorKind::BadFrame: return "The decoded picture is empty or too large.";
        case ConvertErrorKind::ScalerFailed: return "The picture could not be scaled.";
    }
    return "The picture could not be converted.";
}

SourceConverter::SourceConverter(SourceConverter&& other) noexcept
    : cache_(std::move(other.cache_)), turned_(std::move(other.turned_)), made_(other.made_) {
    // The contexts are owned here now; an entry left in the other cache would be freed a second
    // time.
    other.cache_.clear();
}

SourceConverter& SourceConverter::operator=(SourceConverter&& other) noexcept {
    if (this != &other) {
        // The contexts held so far must go before the cache is replaced, or they would leak.
        freeAll();
        cache_ = std::move(other.cache_);
        turned_ = std::move(other.turned_);
        made_ = other.made_;
        other.cache_.clear();
    }
    return *this;
}

SourceConverter::~SourceConverter() { freeAll(); }

void SourceConverter::freeAll() {
    for (Cached& c : cache_) sws_freeContext(c.context);
    cache_.clear();
}

ve_core::expected<QSizeF, ConvertError> SourceConverter::uprightSize(const AVFrame& frame,
                                                                     SourceOrientation orientation) {
    auto ok = checkFrame(frame);
    if (!ok.has_value()) return Unexpected(ok.error());
    const Frame2D g = geometry(frame, orientation);
    return (g.turn == 90 || g.turn == 270) ? QSizeF(g.displayH, g.displayW) : QSizeF(g.displayW, g.displayH);
}

ve_core::expected<CodedRect, ConvertError> SourceConverter::codedRectFor(const AVFrame& frame,
                                                                         SourceOrientation orientation,
                                                                         const QRectF& upright) {
    auto ok = checkFrame(frame);
    if (!ok.has_value()) return Unexpected(ok.error());
    const Frame2D g = geometry(frame, orientation);
    // Turning and mirroring can swap which corner comes first, so the spans below are built from
    // the smaller and larger coordinate.
    const QPointF a = toCoded(g, upright.topLeft());
    const QPointF b = toCoded(g, upright.bottomRight());
    const AVPixFmtDescriptor* desc = readableFormat(frame);
    const bool rgb = (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    // Subsampled chroma can be cut only at whole chroma samples. For 4:2:0 the step is 2 both
    // ways, so the region starts on even pixels and may be larger than asked for.
    const int stepX = rgb ? 1 : (1 << desc->log2_chroma_w);
    const int stepY = rgb ? 1 : (1 << desc->log2_chroma_h);
    const auto [x0, x1] = snapSpan(std::min(a.x(), b.x()), std::max(a.x(), b.x()), frame.width, stepX);
    const auto [y0, y1] = snapSpan(std::min(a.y(), b.y()), std::max(a.y(), b.y()), frame.height, stepY);
    return CodedRect{x0, y0, x1 - x0, y1 - y0};
}

// Does not check the frame, so pass one that codedRectFor or uprightSize has accepted.
QRectF SourceConverter::uprightRectOf(const AVFrame& frame, SourceOrientation orientation, const CodedRect& coded) {
    const Frame2D g = geometry(frame, orientation);
    const QPointF a = toUpright(g, QPointF(coded.x, coded.y));
    const QPointF b = toUpright(g, QPointF(coded.x + coded.width, coded.y + coded.height));
    return QRectF(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                  QPointF(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

// Returns a context the cache still owns: the caller must not free it, and a later call may evict
// it. Returns null if swscale cannot make one.
SwsContext* SourceConverter::scalerFor(const AVFrame& frame, int srcW, int srcH, int dstW, int dstH) {
    const int range = frame.color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    int colorspace = frame.colorspace;
    if (colorspace == AVCOL_SPC_UNSPECIFIED || colorspace == AVCOL_SPC_RESERVED) {
        // An untagged picture is taken as BT.709 from 720 lines up and as SMPTE 170M below. The
        // full frame height decides, not srcH, so a small crop of an HD picture keeps the same
        // colours.
        colorspace = frame.height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    }
    for (std::size_t i = 0; i < cache_.size(); ++i) {
        const Cached& c = cache_[i];
        if (c.format == frame.format && c.srcW == srcW && c.srcH == srcH && c.dstW == dstW && c.dstH == dstH &&
            c.colorspace == colorspace && c.range == range) {
            // Keeps the most recently used entry in front: a hit on the third of a, b, c, d gives
            // c, a, b, d.
            if (i != 0) std::rotate(cache_.begin(), cache_.begin() + static_cast<std::ptrdiff_t>(i),
                                    cache_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return cache_.front().context;
        }
    }
    SwsContext* ctx = sws_getContext(srcW, srcH, static_cast<AVPixelFormat>(frame.format), dstW, dstH,
                                     AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (ctx == nullptr) return nullptr;
    ++made_;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    // RGB input needs no YUV matrix, so the scaler's defaults stay in place.
    if (desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB)) {
        int* inv = nullptr;
        int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
        int* table = nullptr;
        if (sws_getColorspaceDetails(ctx, &inv, &srcRange, &table, &dstRange, &brightness, &contrast,
                                     &saturation) >= 0) {
            const int* coeffs = sws_getCoefficients(colorspace);
            // yuvj formats carry full range in the format itself; keep what the scaler chose.
            sws_setColorspaceDetails(ctx, coeffs, range ? 1 : srcRange, coeffs, 1, brightness, contrast, saturation);
        }
    }
    // The back entry is the least recently used. It leaves before the insert, so the cache holds
    // at most kCachedScalers contexts.
    if (cache_.size() >= kCachedScalers) {
        sws_freeContext(cache_.back().context);
        cache_.pop_back();
    }
    cache_.insert(cache_.begin(), Cached{frame.format, srcW, srcH, dstW, dstH, colorspace, range, ctx});
    return ctx;
}

// An unknown format counts as not opaque.
bool SourceConverter::opaqueFormat(const AVFrame& frame) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    return desc != nullptr && !(desc->flags & AV_PIX_FMT_FLAG_ALPHA);
}

ve_core::expected<void, ConvertError> SourceConverter::convert(const AVFrame& frame, SourceOrientation orientation,
                                                               const CodedRect& region, int width, int height,
                                                               LayerImage& out) {
    // Checked here as well as in scale, because the buffer is sized from these values before scale
    // runs.
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
        return fail(ConvertErrorKind::ScalerFailed, std::to_string(width) + "x" + std::to_string(height));
    }
    out.width = width;
    out.height = height;
    out.stride = alignedStride(width);
    out.buffer.reserve(static_cast<std::size_t>(out.stride) * static_cast<std::size_t>(height));
    auto done = scale(frame, orientation, region, width, height, out.buffer.data(), out.stride);
    if (!done.has_value()) return done;
    out.opaque = opaqueFormat(frame);
    // swscale delivers straight alpha, while the layer filters work on premultiplied pixels.
    if (!out.opaque) premultiply(out);
    return {};
}

ve_core::expected<void, ConvertError> SourceConverter::convertInto(const AVFrame& frame,
                                                                   SourceOrientation orientation,
                                                                   const CodedRect& region, int width, int height,
                                                                   std::uint8_t* dst, int stride) {
    // This path writes straight into the caller's memory with no premultiply step, so it turns
    // away formats that carry alpha.
    if (!opaqueFormat(frame)) return fail(ConvertErrorKind::UnsupportedFormat, "a picture with alpha");
    if (dst == nullptr || stride < width * 4) return fail(ConvertErrorKind::BadFrame, "no room for the picture");
    return scale(frame, orientation, region, width, height, dst, stride);
}

ve_core::expected<void, ConvertError> SourceConverter::scale(const AVFrame& frame, SourceOrientation orientation,
                                                             const CodedRect& region, int width, int height,
                                                             std::uint8_t* out, int outStride) {
    auto ok = checkFrame(frame);
    if (!ok.has_value()) return Unexpected(ok.error());
    // The plane pointers below are moved by this region, so one reaching past the picture would
    // read outside its memory.
    if (region.x < 0 || region.y < 0 || region.width < 1 || region.height < 1 ||
        region.x + region.width > frame.width || region.y + region.height > frame.height) {
        return fail(ConvertErrorKind::BadFrame, "region outside the picture");
    }
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
        return fail(ConvertErrorKind::ScalerFailed, std::to_string(width) + "x" + std::to_string(height));
    }
    const Frame2D g = geometry(frame, orientation);
    const bool sideways = g.turn == 90 || g.turn == 270;
    // Scaling happens before turning, so a sideways picture swaps the sides: a 1080 x 1920 request
    // is scaled to 1920 x 1080 first.
    const int dw = sideways ? height : width;
    const int dh = sideways ? width : height;

    SwsContext* ctx = scalerFor(frame, region.width, region.height, dw, dh);
    if (ctx == nullptr) return fail(ConvertErrorKind::ScalerFailed, "no scaler for these sizes");

    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    const bool rgb = (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    const bool pal = (desc->flags & AV_PIX_FMT_FLAG_PAL) != 0;
    const std::uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    int strides[4] = {0, 0, 0, 0};
    for (int p = 0; p < 4; ++p) {
        if (frame.data[p] == nullptr) continue;
        strides[p] = frame.linesize[p];
        if (pal && p == 1) {  // the palette is not a picture plane
            planes[p] = frame.data[p];
            continue;
        }
        int step = 0;
        bool chroma = false;
        for (int c = 0; c < desc->nb_components; ++c) {
            if (desc->comp[c].plane != p) continue;
            step = std::max(step, desc->comp[c].step);
            // In packed YUV one plane holds luma and chroma. A single chroma component is enough
            // to make the plane move in chroma units, with the largest step: for YUYV, x 10 is 5
            // units of 4 bytes, or 20 bytes.
            if (!rgb && (c == 1 || c == 2)) chroma = true;
        }
        const int sx = chroma ? desc->log2_chroma_w : 0;
        const int sy = chroma ? desc->log2_chroma_h : 0;
        // For NV12 and a region at (10, 6), luma moves 6 rows and 10 bytes, and the shared chroma
        // plane 3 rows and 5 x 2 = 10 bytes. A region off the chroma grid would shift colour
        // against luma.
        planes[p] = frame.data[p] + static_cast<std::ptrdiff_t>(region.y >> sy) * frame.linesize[p] +
                    static_cast<std::ptrdiff_t>(region.x >> sx) * step;
    }

    const bool turned = g.turn != 0 || g.mirrored;
    std::uint8_t* direct = out;
    int directStride = outStride;
    // An upright picture is scaled straight into out. Otherwise the scaler writes to turned_,
    // which keeps its buffer between calls.
    if (turned) {
        turned_.width = dw;
        turned_.height = dh;
        turned_.stride = alignedStride(dw);
        turned_.buffer.reserve(static_cast<std::size_t>(turned_.stride) * static_cast<std::size_t>(dh));
        direct = turned_.buffer.data();
        directStride = turned_.stride;
    }
    std::uint8_t* dst[4] = {direct, nullptr, nullptr, nullptr};
    int dstStride[4] = {directStride, 0, 0, 0};
    // The pointers already start at the region, so the slice begins at row 0 and spans the height
    // the context was made for.
    const int rows = sws_scale(ctx, planes, strides, 0, region.height, dst, dstStride);
    if (rows <= 0) return fail(ConvertErrorKind::ScalerFailed, "the scaler gave no rows");
    if (turned) turn(turned_, g, out, width, height, outStride);
    return {};
}

}  // namespace kestrova::render
