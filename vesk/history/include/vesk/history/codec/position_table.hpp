#pragma once
// The position table of sibling keys, shared by change blocks and tree states: the
// sorted, distinct keys as common-prefix rows, written as a record of one table
// (prefix lengths run-length coded, rests as a plain column).
#include <cstdint>
#include <span>
#include <vector>

#include "vesk/primitives/byte_span.hpp"
#include "vesk/primitives/error.hpp"

namespace vesk {

struct PositionRow {
    std::uint64_t common_prefix = 0;
    ByteVec rest;
    friend bool operator==(const PositionRow&, const PositionRow&) = default;
};

ByteVec encode_position_table(std::span<const ByteVec> sorted_positions);
// Column failures come back as the engine's column error conversion.
Result<std::vector<PositionRow>> decode_position_table(ByteSpan bytes);
// The full positions in row order. The first row is its rest; a later row takes the
// first common_prefix bytes of the position before it. A prefix longer than that
// position is DecodeDataCorruptionError.
Result<std::vector<ByteVec>> rebuild_positions(std::span<const PositionRow> rows);

}  // namespace vesk
