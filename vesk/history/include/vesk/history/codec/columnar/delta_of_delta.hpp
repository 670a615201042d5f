#pragma once
// Integer columns whose steps change slowly (timestamps): a tag byte, the zigzag head,
// a valid-bits byte for the final byte, then prefix codes of each delta of delta,
// packed most significant bit first.
#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <limits>
#include <optional>
#include <vector>

#include "vesk/history/codec/columnar/rle.hpp"

namespace vesk::columnar {

class DeltaOfDeltaEncoder {
public:
    // Fails when a delta or a delta of delta leaves 64 bits; the encoder keeps its state.
    ColResult<bool> push(std::int64_t v);
    ByteVec finish() &&;

private:
    void push_bits(std::uint64_t value, unsigned n);

    std::optional<std::int64_t> head_;
    std::int64_t prev_ = 0;
    std::int64_t prev_delta_ = 0;
    std::vector<std::uint64_t> words_{0};
    unsigned used_ = 0;
    bool has_codes_ = false;
};

ColResult<ByteVec> encode_delta_of_delta_column(std::span<const std::int64_t> values);

class DeltaOfDeltaDecoder {
public:
    using value_type = std::int64_t;
    // A decoder over the column, or the fault of its header.
    static ColResult<DeltaOfDeltaDecoder> create(ByteSpan bytes);

    // The next element, nothing at the end, or an error for a code cut short.
    ColResult<std::optional<std::int64_t>> try_next();
    std::optional<std::int64_t> next() {
        auto v = try_next();
        if (!v.has_value()) return std::nullopt;
        return *v;
    }
    // n elements (as T: std::int64_t or std::uint32_t) and the bytes after the stream.
    template <class T>
    ColResult<TakeResult<T>> take_n_finalize(std::uint64_t n) {
        TakeResult<T> out;
        // Every element after the head takes at least one bit.
        std::uint64_t room = (head_.has_value() ? 1 : 0) + (bits_ - pos_);
        out.values.reserve(static_cast<std::size_t>(std::min(n, room)));
        for (std::uint64_t i = 0; i < n; ++i) {
            auto v = try_next();
            if (!v.has_value()) return col_fail(v.error());
            if (!v->has_value()) return rle_fail(fmt::format("The elements of decoder is less than n ({})", n));
            std::int64_t x = **v;
            if constexpr (std::is_same_v<T, std::uint32_t>) {
                if (x < 0 || x > std::int64_t{UINT32_MAX}) {
                    return rle_fail(fmt::format("{} cannot be safely converted from i128", x));
                }
            }
            out.values.push_back(static_cast<T>(x));
        }
        out.rest = stream_.subspan(static_cast<std::size_t>(std::min<std::uint64_t>((pos_ + 7) / 8, stream_.size())));
        return out;
    }
    // Bounded by the input: every element after the head takes at least one bit.
    ColResult<std::vector<std::int64_t>> decode_all(std::uint64_t max = kMaxColumnElements);

private:
    DeltaOfDeltaDecoder() = default;
    ColResult<std::uint64_t> read_bits(unsigned n);

    std::optional<std::int64_t> head_;
    std::int64_t prev_ = 0;
    std::int64_t prev_delta_ = 0;
    ByteSpan stream_;
    std::uint64_t bits_ = 0;  // readable bits of the stream
    std::uint64_t pos_ = 0;
};

}  // namespace vesk::columnar
