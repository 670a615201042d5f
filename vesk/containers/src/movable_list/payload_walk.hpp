#pragma once
// The one reader of a movable list's state part (the layout is described in
// snapshot.hpp). It walks the items in list order and hands each to the caller, so
// the state builder and the read-only view refuse exactly the same bytes.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vesk/containers/movable_list/state.hpp"
#include "vesk/history/codec/columnar/bool_rle.hpp"
#include "vesk/history/codec/columnar/delta_rle.hpp"
#include "vesk/history/codec/compact.hpp"

namespace vesk::movable_list_payload {

inline constexpr std::uint64_t kGroups = 4;
inline constexpr Lamport kMaxLamport = std::numeric_limits<Lamport>::max();
// The caches count items in signed 32 bits.
inline constexpr std::uint64_t kMaxItems = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());

inline VeskError failed(const std::string& what) {
    return VeskError::decode_error("Decode movable list failed: " + what);
}
inline VeskError bool_column_failed() { return VeskError::decode_error("Unexpected BoolRle data"); }
// A column that fails: the columnar error's own form when it is a decode error; a
// malformed number inside a column is one too, whatever kind the conversion gives it.
inline VeskError column_failed(ColumnarError e) {
    VeskError v = vesk_error_from_columnar(e);
    if (v.kind() == VeskError::Kind::DecodeError) return v;
    return failed("bad column data: " + e.display());
}

// One group: its column count (at least `known`), then the columns; extra columns are
// skipped.
inline Result<std::vector<ByteSpan>> read_group(compact::Reader& r, std::size_t known, const char* name) {
    auto count = r.u64();
    if (!count.has_value()) return ve_core::unexpected(column_failed(ColumnarError::serialize(count.error())));
    if (*count < known) return ve_core::unexpected(failed(fmt::format("too few columns in the {} group", name)));
    std::vector<ByteSpan> out;
    out.reserve(known);
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto col = r.bytes();
        if (!col.has_value()) return ve_core::unexpected(column_failed(ColumnarError::serialize(col.error())));
        if (i < known) out.push_back(*col);
    }
    return out;
}

// Next row of an integer column: a value, none at the column's end, or the error.
template <class Dec>
Result<std::optional<typename Dec::value_type>> next_row(Dec& d) {
    auto v = d.try_next();
    if (!v.has_value()) return ve_core::unexpected(column_failed(v.error()));
    return *v;
}

inline Result<std::optional<bool>> next_flag(columnar::BoolRleDecoder& d) {
    auto v = d.try_next();
    if (!v.has_value()) return ve_core::unexpected(bool_column_failed());
    return *v;
}

// An (peer, lamport) row of the element or value id groups.
struct IdColumns {
    columnar::DeltaRleDecoder<std::uint64_t> peer;
    columnar::DeltaRleDecoder<std::uint32_t> lamport;

    Result<IdLp> next(const std::vector<PeerID>& peers, const char* name) {
        auto p = next_row(peer);
        if (!p.has_value()) return ve_core::unexpected(p.error());
        auto l = next_row(lamport);
        if (!l.has_value()) return ve_core::unexpected(l.error());
        if (!p->has_value() || !l->has_value()) return ve_core::unexpected(failed(fmt::format("missing {} row", name)));
        if (**p >= peers.size()) return ve_core::unexpected(failed("peer index out of the peer table"));
        if (**l == kMaxLamport) return ve_core::unexpected(failed(fmt::format("{} lamport out of range", name)));
        return IdLp{peers[static_cast<std::size_t>(**p)], **l};
    }
};

// A visible item as the payload states it; its value is the `value_index`-th of the
// value part.
struct VisibleRow {
    IdLp elem_id;
    IdLp value_id;
    std::size_t value_index = 0;
};

// Walks the items in list order: `on_visible(IdFull, const VisibleRow&)` for each
// visible one and `on_dead(IdFull)` for each dead one; either may refuse with an
// error, which ends the walk. Every item is charged to `budget` when one is given.
// `value_count` is how many values the value part holds.
template <class OnVisible, class OnDead>
Result<void> walk(ByteSpan state_bytes, std::size_t value_count, compact::DecodeBudget* budget,
                  OnVisible&& on_visible, OnDead&& on_dead) {
    compact::Reader r(state_bytes);

    auto peer_count = r.u64();
    if (!peer_count.has_value()) return ve_core::unexpected(failed("malformed peer count"));
    std::vector<PeerID> peers;
    peers.reserve(compact::reserve_bounded(*peer_count, 8, r.remaining()));
    for (std::uint64_t i = 0; i < *peer_count; ++i) {
        auto b = r.take(8);
        if (!b.has_value()) return ve_core::unexpected(VeskError::decode_error("failed to fill whole buffer"));
        PeerID p = 0;
        for (int k = 0; k < 8; ++k) p |= static_cast<PeerID>((*b)[static_cast<std::size_t>(k)]) << (8 * k);
        peers.push_back(p);
    }

    auto groups = r.u64();
    if (!groups.has_value()) return ve_core::unexpected(failed("malformed group count"));
    if (*groups < kGroups) return ve_core::unexpected(failed("fewer than 4 column groups"));
    auto records = read_group(r, 3, "record");
    if (!records.has_value()) return ve_core::unexpected(records.error());
    auto item_ids = read_group(r, 3, "item id");
    if (!item_ids.has_value()) return ve_core::unexpected(item_ids.error());
    auto elem_ids = read_group(r, 2, "element id");
    if (!elem_ids.has_value()) return ve_core::unexpected(elem_ids.error());
    auto value_ids = read_group(r, 2, "value id");
    if (!value_ids.has_value()) return ve_core::unexpected(value_ids.error());

    columnar::DeltaRleDecoder<std::uint64_t> dead_col((*records)[0]);
    columnar::BoolRleDecoder item_is_element_col((*records)[1]);
    columnar::BoolRleDecoder element_is_value_col((*records)[2]);
    columnar::DeltaRleDecoder<std::uint64_t> item_peer_col((*item_ids)[0]);
    columnar::DeltaRleDecoder<std::int32_t> item_counter_col((*item_ids)[1]);
    columnar::DeltaRleDecoder<std::int32_t> item_lamport_col((*item_ids)[2]);
    IdColumns elem_cols{columnar::DeltaRleDecoder<std::uint64_t>((*elem_ids)[0]),
                        columnar::DeltaRleDecoder<std::uint32_t>((*elem_ids)[1])};
    IdColumns value_cols{columnar::DeltaRleDecoder<std::uint64_t>((*value_ids)[0]),
                         columnar::DeltaRleDecoder<std::uint32_t>((*value_ids)[1])};

    std::uint64_t items = 0;
    auto next_item_id = [&]() -> Result<IdFull> {
        if (items >= kMaxItems) return ve_core::unexpected(failed("more list items than a list can hold"));
        if (budget != nullptr) {
            auto ok = budget->charge(1);
            if (!ok.has_value()) return ve_core::unexpected(ok.error());
        }
        auto p = next_row(item_peer_col);
        if (!p.has_value()) return ve_core::unexpected(p.error());
        auto c = next_row(item_counter_col);
        if (!c.has_value()) return ve_core::unexpected(c.error());
        auto d = next_row(item_lamport_col);
        if (!d.has_value()) return ve_core::unexpected(d.error());
        if (!p->has_value() || !c->has_value() || !d->has_value()) {
            return ve_core::unexpected(failed("missing item id row"));
        }
        if (**p >= peers.size()) return ve_core::unexpected(failed("peer index out of the peer table"));
        // lamport = counter + (lamport − counter), modulo 2^32 as written.
        const std::int64_t sum = static_cast<std::int64_t>(**c) + static_cast<std::int64_t>(**d);
        const auto lamport = static_cast<Lamport>(static_cast<std::uint64_t>(sum));
        if (lamport == kMaxLamport) return ve_core::unexpected(failed("item lamport out of range"));
        ++items;
        return IdFull{peers[static_cast<std::size_t>(**p)], lamport, **c};
    };

    std::size_t next_value = 0;
    // Visible records without dead items whose every column sits inside a run: a list
    // built by appending is a few long runs, passed over run by run. The same checks
    // run in the same order and the callbacks see the same rows; whatever is not plain
    // (a run ending, a value out of its range, the last value) goes row by row.
    auto steady_records = [&]() -> std::uint64_t {
        if (dead_col.steady_left() == 0 || dead_col.steady_step() != 0 || dead_col.last() != 0) return 0;
        if (item_is_element_col.run_left() == 0 || !item_is_element_col.run_value()) return 0;
        if (element_is_value_col.run_left() == 0 || !element_is_value_col.run_value()) return 0;
        if (item_peer_col.steady_left() == 0 || item_peer_col.steady_step() != 0) return 0;
        if (item_peer_col.last() >= peers.size()) return 0;
        std::uint64_t m = std::min({dead_col.steady_left(), item_is_element_col.run_left(),
                                    element_is_value_col.run_left(), item_peer_col.steady_left(),
                                    item_counter_col.steady_left(), item_lamport_col.steady_left()});
        m = std::min<std::uint64_t>(m, value_count - std::min(next_value, value_count));
        m = std::min(m, kMaxItems - items);
        if (m == 0 || !item_counter_col.steady_in_range(m) || !item_lamport_col.steady_in_range(m)) return 0;
        return m;
    };

    for (bool first = true;; first = false) {
        if (!first) {
            if (const std::uint64_t m = steady_records(); m > 0) {
                const PeerID peer = peers[static_cast<std::size_t>(item_peer_col.last())];
                const std::int64_t counter0 = item_counter_col.last();
                const std::int64_t diff0 = item_lamport_col.last();
                const auto counter_step = static_cast<std::int64_t>(item_counter_col.steady_step());
                const auto diff_step = static_cast<std::int64_t>(item_lamport_col.steady_step());
                for (std::uint64_t j = 1; j <= m; ++j) {
                    if (budget != nullptr) {
                        auto ok = budget->charge(1);
                        if (!ok.has_value()) return ve_core::unexpected(ok.error());
                    }
                    const std::int64_t counter = counter0 + counter_step * static_cast<std::int64_t>(j);
                    const std::int64_t sum = counter + diff0 + diff_step * static_cast<std::int64_t>(j);
                    const auto lamport = static_cast<Lamport>(static_cast<std::uint64_t>(sum));
                    if (lamport == kMaxLamport) return ve_core::unexpected(failed("item lamport out of range"));
                    ++items;
                    const IdFull id{peer, lamport, static_cast<Counter>(counter)};
                    const VisibleRow row{id.idlp(), id.idlp(), next_value++};
                    auto ok = on_visible(id, row);
                    if (!ok.has_value()) return ok;
                }
                dead_col.skip_steady(m);
                item_is_element_col.skip_in_run(m);
                element_is_value_col.skip_in_run(m);
                item_peer_col.skip_steady(m);
                item_counter_col.skip_steady(m);
                item_lamport_col.skip_steady(m);
                continue;
            }
        }
        auto dead = next_row(dead_col);
        if (!dead.has_value()) return ve_core::unexpected(dead.error());
        auto item_is_element = next_flag(item_is_element_col);
        if (!item_is_element.has_value()) return ve_core::unexpected(item_is_element.error());
        auto element_is_value = next_flag(element_is_value_col);
        if (!element_is_value.has_value()) return ve_core::unexpected(element_is_value.error());
        // The records end with the first column that ends.
        if (!dead->has_value() || !item_is_element->has_value() || !element_is_value->has_value()) break;
        if (!first) {
            auto id = next_item_id();
            if (!id.has_value()) return ve_core::unexpected(id.error());
            VisibleRow row{id->idlp(), id->idlp(), 0};
            if (!**item_is_element) {
                auto e = elem_cols.next(peers, "element id");
                if (!e.has_value()) return ve_core::unexpected(e.error());
                row.elem_id = *e;
            }
            row.value_id = row.elem_id;
            if (!**element_is_value) {
                auto v = value_cols.next(peers, "value id");
                if (!v.has_value()) return ve_core::unexpected(v.error());
                row.value_id = *v;
            }
            if (next_value >= value_count) return ve_core::unexpected(failed("fewer values than visible records"));
            row.value_index = next_value++;
            auto ok = on_visible(*id, row);
            if (!ok.has_value()) return ok;
        }
        for (std::uint64_t k = 0; k < **dead; ++k) {
            auto id = next_item_id();
            if (!id.has_value()) return ve_core::unexpected(id.error());
            auto ok = on_dead(*id);
            if (!ok.has_value()) return ok;
        }
    }
    return {};
}

}  // namespace vesk::movable_list_payload
