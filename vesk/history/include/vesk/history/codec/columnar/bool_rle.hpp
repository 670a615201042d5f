#pragma once
// Boolean columns: alternating run lengths (LEB128), the first run false, so a column
// starting with true starts with a zero-length run.
#include <cstdint>
#include <optional>
#include <vector>

#include "vesk/history/codec/columnar/rle.hpp"

namespace vesk::columnar {

class BoolRleEncoder {
public:
    void push(bool v);
    ByteVec finish() &&;

private:
    ByteVec out_;
    std::uint64_t count_ = 0;
    bool last_ = false;
};

ByteVec encode_bool_column(const std::vector<bool>& values);

class BoolRleDecoder {
public:
    using value_type = bool;
    explicit BoolRleDecoder(ByteSpan bytes) noexcept : r_(bytes) {}

    std::optional<bool> next();
    ColResult<std::optional<bool>> try_next() { return step(true); }
    ColResult<TakeResult<bool>> take_n_finalize(std::uint64_t n);
    ColResult<std::vector<bool>> decode_all(std::uint64_t max = kMaxColumnElements);
    ByteSpan rest() const noexcept { return r_.rest(); }

    // Rows left in the current run without reading further, and their value: a reader
    // can pass over them at once.
    std::uint64_t run_left() const noexcept { return left_; }
    bool run_value() const noexcept { return value_; }
    // Passes over k ≤ run_left() rows.
    void skip_in_run(std::uint64_t k) noexcept { left_ -= k; }

private:
    ColResult<std::optional<bool>> step(bool strict);
    ColResult<std::uint64_t> count_available(std::uint64_t want) const;

    compact::Reader r_;
    std::uint64_t left_ = 0;
    bool value_ = true;  // the first length read flips it to false
};

}  // namespace vesk::columnar
