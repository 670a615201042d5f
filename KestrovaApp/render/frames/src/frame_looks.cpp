/*
 * Applies a clip's colour and blur settings to a layer's pixels, and works out where and how
 * strongly the layer is drawn. The colour settings are folded into one affine map, so a single
 * pass over the pixels applies them together. The blur follows as three box passes per axis, close
 * to a Gaussian. Both work in place on premultiplied pixels. Temporary rows, sums and the spare
 * image come from the caller's FilterScratch, so two blurs running at once need separate ones.
 */
#include "render/frames/frame_looks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

namespace kestrova::render {
namespace {

using editor_model::TimelineClipFields;

// A bad value never reaches a pixel loop: it reads as the field's neutral value.
double finiteOr(double v, double neutral) { return std::isfinite(v) ? v : neutral; }

// Grayscale takes away a share of the saturation: 1.5 with grayscale 0.4 gives 0.9, and grayscale
// 1 gives 0.
double effectiveSaturation(const TimelineClipFields& c) {
    return finiteOr(c.saturation, 1) * (1 - finiteOr(c.grayscale, 0));
}

bool controlsNeeded(const TimelineClipFields& c) {
    return finiteOr(c.brightness, 0) != 0 || finiteOr(c.contrast, 1) != 1 || effectiveSaturation(c) != 1;
}

using Mat3 = std::array<std::array<double, 3>, 3>;

Mat3 multiply(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
}

// Adjugate over determinant. The determinant must not be zero, which holds for the fixed YIQ
// matrix colourAffine passes.
Mat3 inverse(const Mat3& m) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Mat3 r{};
    r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return r;
}

// The colour steps as one affine map on R, G, B in 0…1: out = m x c + offset.
struct Affine {
    Mat3 m{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    std::array<double, 3> offset{0, 0, 0};
};

Affine colourAffine(const TimelineClipFields& c) {
    Affine a;
    if (controlsNeeded(c)) {
        const double s = effectiveSaturation(c);
        const double b = finiteOr(c.brightness, 0);
        const double k = finiteOr(c.contrast, 1);
        constexpr std::array<double, 3> luma{0.2125, 0.7154, 0.0721};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) a.m[i][j] = k * ((1 - s) * luma[j] + (i == j ? s : 0.0));
            // Contrast pivots on mid grey after brightness is added: k x (c + b - 0.5) + 0.5. With
            // b 0.1 and k 1.2 the offset is 0.12 - 0.1 = 0.02, and an input of 0.5 becomes 0.62.
            a.offset[i] = k * b + 0.5 * (1 - k);
        }
    }
    const double hue = finiteOr(c.hue, 0);
    if (hue != 0) {
        const Mat3 toYiq{{{0.299, 0.587, 0.114}, {0.595716, -0.274453, -0.321263}, {0.211456, -0.522591, 0.311135}}};
        const double angle = hue * std::numbers::pi;
        const double cs = std::cos(angle), sn = std::sin(angle);
        const Mat3 rotate{{{1, 0, 0}, {0, cs, -sn}, {0, sn, cs}}};
        const Mat3 h = multiply(inverse(toYiq), multiply(rotate, toYiq));
        a.m = multiply(h, a.m);
        // Hue acts on the result of the controls, so it has to turn their offset too: h x (m x c +
        // o) = (h x m) x c + h x o.
        std::array<double, 3> o{0, 0, 0};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) o[i] += h[i][j] * a.offset[j];
        a.offset = o;
    }
    return a;
}

// Premultiplied pixels: the constant term scales with alpha, which is exact.
void applyAffine(LayerImage& layer, const Affine& a) {
    constexpr double one = 4096;
    // Far beyond any useful look every result saturates anyway; the bound keeps the
    // fixed-point sums inside 32 bits.
    constexpr double bound = 64;
    std::int32_t m[3][3];
    std::int32_t o[3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m[i][j] = static_cast<std::int32_t>(std::lround(std::clamp(a.m[i][j], -bound, bound) * one));
        }
        // An offset of 0.02 becomes 82. At alpha 255 that adds 82 x 255 = 20910, which the
        // rounding shift by 12 turns into 5 levels.
        o[i] = static_cast<std::int32_t>(std::lround(std::clamp(a.offset[i], -bound, bound) * one));
    }
    // Whole pixels as words with uniform arithmetic, so the loop vectorises.
    for (int y = 0; y < layer.height; ++y) {
        auto* __restrict px = reinterpret_cast<std::uint32_t*>(layer.row(y));
        const int n = layer.width;
        for (int x = 0; x < n; ++x) {
            const std::uint32_t v = px[x];
            const std::int32_t b = static_cast<std::int32_t>(v & 255), g = static_cast<std::int32_t>((v >> 8) & 255),
                               r = static_cast<std::int32_t>((v >> 16) & 255), al = static_cast<std::int32_t>(v >> 24);
            const std::int32_t nr = (m[0][0] * r + m[0][1] * g + m[0][2] * b + o[0] * al + 2048) >> 12;
            const std::int32_t ng = (m[1][0] * r + m[1][1] * g + m[1][2] * b + o[1] * al + 2048) >> 12;
            const std::int32_t nb = (m[2][0] * r + m[2][1] * g + m[2][2] * b + o[2] * al + 2048) >> 12;
            // The ceiling is the pixel's alpha, not 255, because a premultiplied colour may not
            // exceed its alpha.
            const auto cr = static_cast<std::uint32_t>(std::min(std::max(nr, 0), al));
            const auto cg = static_cast<std::uint32_t>(std::min(std::max(ng, 0), al));
            const auto cb = static_cast<std::uint32_t>(std::min(std::max(nb, 0), al));
            px[x] = cb | (cg << 8) | (cr << 16) | (v & 0xFF000000u);
        }
    }
}

// One box pass: an integer radius plus a fractional weight on the two pixels just
// outside it, so its variance matches what the Gaussian asks for exactly.
struct Box {
    int radius = 0;
    float edge = 0;  // weight of the pixels at radius + 1
    float inv = 1;   // 1 / total weight
};

// Variances of successive blurs add up, so each of the three passes takes a third of sigma
// squared. A box of radius r has variance r(r + 1) / 3, and ideal is the largest whole radius
// within that share. For sigma 3 the share is 3, the formula gives 2.54 and r is 2.
std::array<Box, 3> boxesFor(double sigma, int length) {
    std::array<Box, 3> boxes{};
    const double v = sigma * sigma / 3;
    for (int i = 0; i < 3; ++i) {
        const double ideal = std::floor((std::sqrt(12 * v + 1) - 1) / 2);
        int r = 0;
        double alpha = 0;
        // The negated test also sends an infinite or NaN radius to the capped branch, away from
        // the int cast.
        if (!(ideal < length - 1)) {
            r = std::max(length - 1, 0);  // wider than the layer: capped at its size
        } else {
            r = static_cast<int>(ideal);
            // Solves for the edge weight that lifts the variance to v. For sigma 3 it is (15 - 10)
            // / (18 - 6) = 0.417, so the total weight is 5.83.
            alpha = (v * (2 * r + 1) - r * (r + 1.0) * (2 * r + 1) / 3) / (2.0 * (r + 1) * (r + 1) - 2 * v);
            alpha = std::clamp(alpha, 0.0, 1.0);
        }
        // Any blur above the threshold shows next to an edge.
        if (i == 0 && r == 0) alpha = std::max(alpha, 1.0 / 64);
        boxes[static_cast<std::size_t>(i)] = Box{r, static_cast<float>(alpha),
                                                 static_cast<float>(1.0 / (2 * r + 1 + 2 * alpha))};
    }
    return boxes;
}

// Along a row of n pixels (4 channels each), `in` to `out`.
void boxRow(const std::uint8_t* __restrict in, std::uint8_t* __restrict out, int n, const Box& box) {
    const int r = box.radius;
    std::int32_t s[4] = {0, 0, 0, 0};
    // Fills the window for pixel 0. Positions outside the row repeat the end pixel, so borders do
    // not fade out.
    for (int k = -r; k <= r; ++k) {
        const int i = std::min(std::max(k, 0), n - 1);
        for (int c = 0; c < 4; ++c) s[c] += in[4 * i + c];
    }
    for (int i = 0; i < n; ++i) {
        const int lo = std::max(i - r - 1, 0), hi = std::min(i + r + 1, n - 1), drop = std::max(i - r, 0);
        for (int c = 0; c < 4; ++c) {
            const float e = static_cast<float>(in[4 * lo + c] + in[4 * hi + c]);
            out[4 * i + c] = static_cast<std::uint8_t>((static_cast<float>(s[c]) + box.edge * e) * box.inv + 0.5f);
            // Sliding the sum makes the cost per pixel independent of the radius. With r 1 and
            // values 10, 20, 30 it starts at 10 + 10 + 20 = 40 and moves to 40 + 30 - 10 = 60.
            s[c] += in[4 * hi + c] - in[4 * drop + c];
        }
    }
}

// Down the columns: `in` rows to `out` rows, with running sums per column.
void boxColumns(const std::uint8_t* in, int inStride, std::uint8_t* out, int outStride, int width, int height,
                const Box& box, std::vector<std::int32_t>& sums) {
    const int r = box.radius;
    const int n = width * 4;
    // One running sum per byte column lets the pass walk memory row by row instead of jumping a
    // stride per pixel.
    sums.assign(static_cast<std::size_t>(n), 0);
    std::int32_t* __restrict s = sums.data();
    auto row = [&](int y) { return in + static_cast<std::ptrdiff_t>(std::min(std::max(y, 0), height - 1)) * inStride; };
    for (int k = -r; k <= r; ++k) {
        const std::uint8_t* __restrict p = row(k);
        for (int j = 0; j < n; ++j) s[j] += p[j];
    }
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* __restrict lo = row(y - r - 1);
        const std::uint8_t* __restrict hi = row(y + r + 1);
        const std::uint8_t* __restrict drop = row(y - r);
        std::uint8_t* __restrict o = out + static_cast<std::ptrdiff_t>(y) * outStride;
        for (int j = 0; j < n; ++j) {
            const float e = static_cast<float>(lo[j] + hi[j]);
            o[j] = static_cast<std::uint8_t>((static_cast<float>(s[j]) + box.edge * e) * box.inv + 0.5f);
            s[j] += hi[j] - drop[j];
        }
    }
}

}  // namespace

bool colourNeeded(const TimelineClipFields& clip) { return controlsNeeded(clip) || finiteOr(clip.hue, 0) != 0; }

bool blurNeeded(const TimelineClipFields& clip) { return finiteOr(clip.blur, 0) > 0.01; }

// Rows first, then columns, since a Gaussian is separable. An unusable size or sigma leaves the
// picture as it is.
void boxBlur(std::uint8_t* data, int width, int height, int stride, double sigma, FilterScratch& scratch) {
    if (width < 1 || height < 1 || !(sigma > 0) || !std::isfinite(sigma)) return;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    scratch.rowA.resize(rowBytes);
    scratch.rowB.resize(rowBytes);
    const auto across = boxesFor(sigma, width);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* line = data + static_cast<std::ptrdiff_t>(y) * stride;
        // The input and output of a pass must not overlap, hence the route from line through rowA
        // and rowB back to line.
        boxRow(line, scratch.rowA.data(), width, across[0]);
        boxRow(scratch.rowA.data(), scratch.rowB.data(), width, across[1]);
        boxRow(scratch.rowB.data(), line, width, across[2]);
    }
    const auto down = boxesFor(sigma, height);
    const int tmpStride = alignedStride(width);
    std::uint8_t* tmp = scratch.image.reserve(static_cast<std::size_t>(tmpStride) * static_cast<std::size_t>(height));
    boxColumns(data, stride, tmp, tmpStride, width, height, down[0], scratch.sums);
    boxColumns(tmp, tmpStride, data, stride, width, height, down[1], scratch.sums);
    // An odd number of column passes ends in tmp, so the result is copied back. Copying rowBytes
    // leaves the stride padding in data alone.
    boxColumns(data, stride, tmp, tmpStride, width, height, down[2], scratch.sums);
    for (int y = 0; y < height; ++y) {
        std::memcpy(data + static_cast<std::ptrdiff_t>(y) * stride, tmp + static_cast<std::ptrdiff_t>(y) * tmpStride,
                    rowBytes);
    }
}

void ciColorFilters(LayerImage& layer, const TimelineClipFields& clip, double pixelsPerSourcePixel,
                    FilterScratch& scratch) {
    if (layer.width < 1 || layer.height < 1) return;
    if (colourNeeded(clip)) applyAffine(layer, colourAffine(clip));
    if (blurNeeded(clip)) {
        // The blur is given in source pixels: a blur of 4 on a layer at 0.5 pixels per source
        // pixel runs with sigma 2.
        const double k = std::isfinite(pixelsPerSourcePixel) && pixelsPerSourcePixel > 0 ? pixelsPerSourcePixel : 1;
        boxBlur(layer.buffer.data(), layer.width, layer.height, layer.stride, clip.blur * k, scratch);
    }
}

Placement ciPlace(QSizeF extent, const TimelineClipFields& clip, const Canvas& canvas) {
    Placement p;
    const double w = extent.width(), h = extent.height();
    if (!(w > 0) || !(h > 0)) return p;
    auto frac = [](double v) { return std::clamp(finiteOr(v, 0), 0.0, 1.0); };
    const double cl = frac(clip.cropLeft), cr = frac(clip.cropRight), ct = frac(clip.cropTop),
                 cb = frac(clip.cropBottom);
    QRectF crop(0, 0, w, h);
    if (cl > 0 || cr > 0 || ct > 0 || cb > 0) {
        // Crops that meet or cross still keep 2 percent: on a width of 1000, left 0.6 and right
        // 0.6 leave 20 pixels from 600.
        const double cw = w * std::max(1 - cl - cr, 0.02);
        const double ch = h * std::max(1 - ct - cb, 0.02);
        // The bottom crop keeps the kept part's lower edge; y runs down here.
        crop = QRectF(cl * w, h * (1 - cb) - ch, cw, ch).intersected(QRectF(0, 0, w, h));
    }
    // A left or bottom crop of 1 puts the kept strip outside the picture, which makes the
    // intersection empty.
    if (!(crop.width() > 0) || !(crop.height() > 0)) return p;
    const double sc = canvas.effectiveScale();
    const double fit = std::min(canvas.height / crop.height(), canvas.width / crop.width());
    // Beyond a 10000-fold zoom one source pixel covers the canvas many times over.
    constexpr double maxZoom = 1e4;
    p.scale = std::clamp(finiteOr(clip.scale, 1), -maxZoom, maxZoom) * fit * sc;
    p.crop = crop;
    // Position 0 is the middle and 1 or -1 puts the centre on an edge: on a 1920 wide canvas, 1
    // gives 960 x 2 = 1920 before sc.
    p.centre = QPointF(canvas.width / 2.0 * (1 + finiteOr(clip.tPosX, 0)) * sc,
                       canvas.height / 2.0 * (1 + finiteOr(clip.tPosY, 0)) * sc);
    p.rotation = std::fmod(finiteOr(clip.rotation, 0), 360.0);
    const double opacity = finiteOr(clip.opacity, 1);
    p.opacity = opacity < 0.999 ? std::max(opacity, 0.0) : 1.0;
    p.visible = p.scale != 0 && std::isfinite(p.scale);
    return p;
}

// Overlapping fades take the lower factor. With start 2 and a fade-in of 0.5, t 2.1 gives 0.2.
// Other transition kinds and times that are not finite give 1.
double fadeFactor(const TimelineClipFields& clip, double t, double start, double end) {
    if (!std::isfinite(t) || !std::isfinite(start) || !std::isfinite(end)) return 1;
    double a = 1;
    const double in = finiteOr(clip.transInDur, 0);
    if (clip.transInKind == QLatin1String("fade") && in > 0 && t < start + in) {
        a = std::clamp((t - start) / in, 0.0, 1.0);
    }
    const double out = finiteOr(clip.transOutDur, 0);
    if (clip.transOutKind == QLatin1String("fade") && out > 0 && t > end - out) {
        a = std::min(a, std::max((end - t) / out, 0.0));
    }
    return a;
}

}  // namespace kestrova::render
