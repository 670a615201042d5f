#include "render/frames/affine_draw.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrova::render {
namespace {

constexpr std::uint32_t kLow = 0x00FF00FFu;

// a + (b - a) f / 256 on all four bytes at once, two lanes of 16 bits at a time.
inline std::uint32_t mix(std::uint32_t a, std::uint32_t b, std::uint32_t f) {
    const std::uint32_t g = 256 - f;
    const std::uint32_t rb = (((a & kLow) * g + (b & kLow) * f) >> 8) & kLow;
    const std::uint32_t ag = ((((a >> 8) & kLow) * g + ((b >> 8) & kLow) * f) >> 8) & kLow;
    return rb | (ag << 8);
}

inline std::uint32_t scaled(std::uint32_t s, std::uint32_t f) {
    const std::uint32_t rb = (((s & kLow) * f) >> 8) & kLow;
    const std::uint32_t ag = ((((s >> 8) & kLow) * f) >> 8) & kLow;
    return rb | (ag << 8);
}

// s + d (255 - alpha(s)) / 255, rounded, on premultiplied bytes.
inline std::uint32_t over(std::uint32_t s, std::uint32_t d) {
    const std::uint32_t inverse = 255u - (s >> 24);
    std::uint32_t rb = (d & kLow) * inverse + 0x00800080u;
    rb = ((rb + ((rb >> 8) & kLow)) >> 8) & kLow;
    std::uint32_t ag = ((d >> 8) & kLow) * inverse + 0x00800080u;
    ag = (ag + ((ag >> 8) & kLow)) & ~kLow;
    return s + (rb | ag);
}

// The bilinear mix of the 2 x 2 pixels at `at` (the second row `stride` bytes on),
// fx and fy in 256ths: first down, then across, each rounded down.
inline std::uint32_t bilinear(const std::uint8_t* at, int stride, std::uint32_t fx, std::uint32_t fy) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i top = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)), zero);
    const __m128i bottom = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + stride)), zero);
    const __m128i down = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(top, _mm_set1_epi16(static_cast<short>(256 - fy))),
                                                      _mm_mullo_epi16(bottom, _mm_set1_epi16(static_cast<short>(fy)))),
                                        8);
    const __m128i across = _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<short>(256 - fx)),
                                              _mm_set1_epi16(static_cast<short>(fx)));
    __m128i sum = _mm_mullo_epi16(down, across);
    sum = _mm_srli_epi16(_mm_add_epi16(sum, _mm_srli_si128(sum, 8)), 8);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(sum, sum)));
#else
    std::uint32_t a, b, c, d;
    std::memcpy(&a, at, 4);
    std::memcpy(&b, at + 4, 4);
    std::memcpy(&c, at + stride, 4);
    std::memcpy(&d, at + stride + 4, 4);
    return mix(mix(a, c, fy), mix(b, d, fy), fx);
#endif
}

// Fixed point with 32 fraction bits: exact enough over any row, and floor is a shift.
constexpr double kOne = 4294967296.0;

// The stretch [first, last] of i where a + i·d lies in (lo, hi); widened by a pixel,
// since the pixels themselves decide at the edges.
void span(double a, double d, double lo, double hi, double& first, double& last) {
    if (std::fabs(d) < 1e-12) {
        if (!(a > lo - 1 && a < hi + 1)) {
            first = 1;
            last = 0;
        }
        return;
    }
    double i0 = (lo - a) / d, i1 = (hi - a) / d;
    if (i0 > i1) std::swap(i0, i1);
    first = std::max(first, std::floor(i0) - 1);
    last = std::min(last, std::ceil(i1) + 1);
}

}  // namespace

void drawAffine(VideoFrame& target, const std::uint8_t* picture, int stride, QRect source,
                const QTransform& toTarget, double factor) {
    if (target.data == nullptr || picture == nullptr || source.isEmpty() || !(factor > 0)) return;
    bool invertible = false;
    const QTransform back = toTarget.inverted(&invertible);
    if (!invertible || !toTarget.isAffine()) return;
    // A picture shrunk below a millionth of a pixel shows nothing, and the
    // fixed-point steps below would overflow.
    const double du = back.m11(), dv = back.m12();
    if (!(std::fabs(du) < 1e6 && std::fabs(dv) < 1e6 && std::fabs(back.m21()) < 1e6 && std::fabs(back.m22()) < 1e6 &&
          std::fabs(back.dx()) < 1e9 && std::fabs(back.dy()) < 1e9)) {
        return;
    }
    const QRectF reach = toTarget.mapRect(QRectF(source)).adjusted(-1, -1, 1, 1);
    const QRectF canvas(0, 0, target.width, target.height);
    const QRectF box = reach.intersected(canvas);
    if (box.isEmpty()) return;
    const int y0 = std::max(0, static_cast<int>(std::floor(box.top())));
    const int y1 = std::min(target.height, static_cast<int>(std::ceil(box.bottom())));
    const int x0 = std::max(0, static_cast<int>(std::floor(box.left())));
    const int x1 = std::min(target.width, static_cast<int>(std::ceil(box.right())));

    const std::uint32_t fq = static_cast<std::uint32_t>(std::lround(std::clamp(factor, 0.0, 1.0) * 256));
    const int L = source.left(), T = source.top(), R = source.right() + 1, B = source.bottom() + 1;
    // Sample positions are taken from pixel centres on both sides.
    const auto dU = static_cast<std::int64_t>(std::llround(du * kOne));
    const auto dV = static_cast<std::int64_t>(std::llround(dv * kOne));

    auto tap = [&](int x, int y) -> std::uint32_t {
        if (x < L || x >= R || y < T || y >= B) return 0;
        std::uint32_t v;
        std::memcpy(&v, picture + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * 4, 4);
        return v;
    };

    // Tiles of the target: a turned row walks across many picture rows, so row by
    // row would touch a new cache line and page every few pixels; a tile reads a
    // compact patch of the picture instead.
    constexpr int kTileRows = 32, kTileColumns = 64;
    double rowU[kTileRows], rowV[kTileRows];
    int rowFirst[kTileRows], rowLast[kTileRows];
    for (int ty = y0; ty < y1; ty += kTileRows) {
        const int rows = std::min(kTileRows, y1 - ty);
        int tileFirst = x1, tileLast = x0 - 1;
        for (int r = 0; r < rows; ++r) {
            const QPointF start = back.map(QPointF(x0 + 0.5, ty + r + 0.5));
            rowU[r] = start.x() - 0.5;
            rowV[r] = start.y() - 0.5;
            double first = 0, last = x1 - x0 - 1;
            span(rowU[r], du, L - 1, R, first, last);
            span(rowV[r], dv, T - 1, B, first, last);
            rowFirst[r] = first > last ? 1 : static_cast<int>(first);
            rowLast[r] = first > last ? 0 : static_cast<int>(last);
            if (rowFirst[r] <= rowLast[r]) {
                tileFirst = std::min(tileFirst, rowFirst[r]);
                tileLast = std::max(tileLast, rowLast[r]);
            }
        }
        for (int tx = tileFirst; tx <= tileLast; tx += kTileColumns) {
            for (int r = 0; r < rows; ++r) {
                const int i0 = std::max(rowFirst[r], tx), i1 = std::min(rowLast[r], tx + kTileColumns - 1);
                if (i0 > i1) continue;
                auto U = static_cast<std::int64_t>(std::llround((rowU[r] + i0 * du) * kOne));
                auto V = static_cast<std::int64_t>(std::llround((rowV[r] + i0 * dv) * kOne));
                auto* __restrict out = reinterpret_cast<std::uint32_t*>(target.row(ty + r)) + x0;
                for (int i = i0; i <= i1; ++i, U += dU, V += dV) {
                    const int sx = static_cast<int>(U >> 32), sy = static_cast<int>(V >> 32);
                    const auto fx = static_cast<std::uint32_t>((U >> 24) & 255);
                    const auto fy = static_cast<std::uint32_t>((V >> 24) & 255);
                    std::uint32_t p;
                    if (sx >= L && sx + 1 < R && sy >= T && sy + 1 < B) {
                        p = bilinear(picture + static_cast<std::ptrdiff_t>(sy) * stride +
                                         static_cast<std::ptrdiff_t>(sx) * 4,
                                     stride, fx, fy);
                    } else {
                        if (sx < L - 1 || sx >= R || sy < T - 1 || sy >= B) continue;
                        p = mix(mix(tap(sx, sy), tap(sx, sy + 1), fy), mix(tap(sx + 1, sy), tap(sx + 1, sy + 1), fy), fx);
                    }
                    if (fq < 256) p = scaled(p, fq);
                    if (p == 0) continue;
                    out[i] = (p >> 24) == 255 ? p : over(p, out[i]);
                }
            }
        }
    }
}

}  // namespace kestrova::render
