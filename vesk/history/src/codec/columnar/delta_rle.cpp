/*
 * Adds and subtracts 128-bit integers, clamping to the type's limits instead of overflowing.
 */
#include "vesk/history/codec/columnar/delta_rle.hpp"

namespace vesk::columnar {

namespace {
constexpr Int128 kMax = static_cast<Int128>(~UInt128(0) >> 1);
constexpr Int128 kMin = -kMax - 1;
}  // namespace

Int128 saturating_add(Int128 a, Int128 b) noexcept {
    Int128 r;
    // Addition overflows only when both operands share a sign, so b alone picks the limit.
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax : kMin;
    return r;
}

Int128 saturating_sub(Int128 a, Int128 b) noexcept {
    Int128 r;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kMax : kMin;
    return r;
}

}  // namespace vesk::columnar
