#pragma once
// Integer columns that grow by steady steps: the run-length column of the 128-bit
// differences, the first taken from 0.
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "vesk/history/codec/columnar/rle.hpp"

namespace vesk::columnar {

Int128 saturating_add(Int128 a, Int128 b) noexcept;
Int128 saturating_sub(Int128 a, Int128 b) noexcept;

template <class T>
class DeltaRleEncoder {
public:
    void push(T x) {
        Int128 v = static_cast<Int128>(x);
        rle_.push(saturating_sub(v, prev_));
        prev_ = v;
    }
    ByteVec finish() && { return std::move(rle_).finish(); }

private:
    RleEncoder<Int128> rle_;
    Int128 prev_ = 0;
};

template <class T>
ByteVec encode_delta_rle_column(std::span<const T> values) {
    DeltaRleEncoder<T> enc;
    for (T v : values) enc.push(v);
    return std::move(enc).finish();
}

template <class T>
class DeltaRleDecoder {
public:
    using value_type = T;
    explicit DeltaRleDecoder(ByteSpan bytes) noexcept : rle_(bytes) {}

    std::optional<T> next() {
        auto v = try_next();
        if (!v.has_value()) return std::nullopt;
        return *v;
    }
    ColResult<std::optional<T>> try_next() { return convert(rle_.try_next()); }

    ColResult<std::vector<T>> decode_all(std::uint64_t max = kMaxColumnElements) {
        auto diffs = rle_.decode_all(max);
        if (!diffs.has_value()) return col_fail(diffs.error());
        std::vector<T> out;
        out.reserve(diffs->size());
        for (Int128 d : *diffs) {
            auto v = apply(d);
            if (!v.has_value()) return col_fail(v.error());
            out.push_back(*v);
        }
        return out;
    }

    ColResult<TakeResult<T>> take_n_finalize(std::uint64_t n) {
        auto diffs = rle_.take_n_finalize(n);
        if (!diffs.has_value()) return col_fail(diffs.error());
        TakeResult<T> out;
        out.values.reserve(diffs->values.size());
        for (Int128 d : diffs->values) {
            auto v = apply(d);
            if (!v.has_value()) return col_fail(v.error());
            out.values.push_back(*v);
        }
        out.rest = diffs->rest;
        return out;
    }

    // The last value given (0 before the first), the rows left in the current run of
    // one step and that step: a reader can pass over such rows at once.
    T last() const noexcept { return static_cast<T>(total_); }
    std::uint64_t steady_left() const noexcept { return rle_.repeat_left(); }
    Int128 steady_step() const noexcept { return rle_.repeat_value(); }
    // Whether the next k ≤ steady_left() rows are all values of T, computed exactly
    // (no saturation can occur); when not, the rows are read one by one for the error.
    bool steady_in_range(std::uint64_t k) const noexcept {
        const Int128 d = rle_.repeat_value();
        constexpr Int128 kLimit = Int128{1} << 64;
        if (d > kLimit || d < -kLimit || k > (std::uint64_t{1} << 32)) return false;
        // Values move linearly from the last one (in range) to the k-th.
        const Int128 end = total_ + d * static_cast<Int128>(k);
        return end >= static_cast<Int128>(std::numeric_limits<T>::min()) &&
               end <= static_cast<Int128>(std::numeric_limits<T>::max());
    }
    // Passes over k rows checked by steady_in_range.
    void skip_steady(std::uint64_t k) noexcept {
        total_ += rle_.repeat_value() * static_cast<Int128>(k);
        rle_.skip_in_repeat(k);
    }

private:
    ColResult<std::optional<T>> convert(ColResult<std::optional<Int128>> d) {
        if (!d.has_value()) return col_fail(d.error());
        if (!d->has_value()) return std::optional<T>();
        auto v = apply(**d);
        if (!v.has_value()) return col_fail(v.error());
        return std::optional<T>(*v);
    }
    ColResult<T> apply(Int128 d) {
        total_ = saturating_add(total_, d);
        if (total_ < static_cast<Int128>(std::numeric_limits<T>::min()) ||
            total_ > static_cast<Int128>(std::numeric_limits<T>::max())) {
            return rle_fail(int128_to_string(total_) + " cannot be safely converted from i128");
        }
        return static_cast<T>(total_);
    }

    RleDecoder<Int128> rle_;
    Int128 total_ = 0;
};

}  // namespace vesk::columnar
