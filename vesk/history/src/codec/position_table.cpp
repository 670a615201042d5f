/*
 * Packs a sorted list of byte strings by storing, for each one, how many leading bytes it shares
 * with the string before it and the bytes that follow. The encoder turns the strings into
 * two-column rows, and the decoder turns stored bytes back into such rows without joining them. A
 * separate step joins them in order, since each row after the first needs the full string rebuilt
 * just before it.
 */
#include "vesk/history/codec/position_table.hpp"

#include <algorithm>
#include <tuple>

#include "vesk/history/codec/columnar/table.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {

ByteVec encode_position_table(std::span<const ByteVec> sorted_positions) {
    std::vector<std::tuple<std::uint64_t, ByteVec>> rows;
    rows.reserve(sorted_positions.size());
    const ByteVec* prev = nullptr;
    for (const ByteVec& p : sorted_positions) {
        // For "abc" followed by "abd" the second row is (2, "d"). The first string has nothing to
        // share with, so it keeps 0 and all its bytes.
        std::size_t common = 0;
        if (prev != nullptr) {
            const std::size_t n = std::min(prev->size(), p.size());
            while (common < n && (*prev)[common] == p[common]) ++common;
        }
        rows.emplace_back(common, ByteVec(p.begin() + static_cast<std::ptrdiff_t>(common), p.end()));
        prev = &p;
    }
    auto bytes = columnar::encode_table_record<columnar::RleColumn<std::uint64_t>, columnar::PlainColumn<ByteVec>>(rows);
    VESK_CHECK(bytes.has_value(), "position table cannot be written");
    return std::move(*bytes);
}

Result<std::vector<PositionRow>> decode_position_table(ByteSpan bytes) {
    auto rows = columnar::decode_table_record<columnar::RleColumn<std::uint64_t>, columnar::PlainColumn<ByteVec>>(bytes);
    if (!rows.has_value()) return ve_core::unexpected(vesk_error_from_columnar(ColumnarError::serialize(rows.error())));
    std::vector<PositionRow> out;
    out.reserve(rows->size());
    for (auto& [prefix, rest] : *rows) out.push_back(PositionRow{prefix, std::move(rest)});
    return out;
}

Result<std::vector<ByteVec>> rebuild_positions(std::span<const PositionRow> rows) {
    std::vector<ByteVec> out;
    out.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PositionRow& row = rows[i];
        if (i == 0) {
            out.push_back(row.rest);
            continue;
        }
        const ByteVec& prev = out.back();
        // Damaged input can claim more shared bytes than the previous string has; without this
        // check the copy below would read past its end.
        if (row.common_prefix > prev.size()) {
            return ve_core::unexpected(VeskError::of(VeskError::Kind::DecodeDataCorruptionError));
        }
        ByteVec p;
        p.reserve(static_cast<std::size_t>(row.common_prefix) + row.rest.size() + 1);
        p.insert(p.end(), prev.begin(), prev.begin() + static_cast<std::ptrdiff_t>(row.common_prefix));
        p.insert(p.end(), row.rest.begin(), row.rest.end());
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace vesk
