#pragma once
// Tables of rows written as columns. A record is a LEB128 field count and its fields;
// a table field is a LEB128 column count, then each column as length and bytes. A
// reader needs at least the fields and columns it knows, reads those and leaves the
// rest; a column that fails is reported on the error log and fails the read with the
// compact encoding's custom error.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "vesk/history/codec/columnar/bool_rle.hpp"
#include "vesk/history/codec/columnar/delta_of_delta.hpp"
#include "vesk/history/codec/columnar/delta_rle.hpp"
#include "vesk/history/codec/columnar/rle.hpp"

namespace vesk::columnar {

// Column strategies as table column types.
template <class T>
struct RleColumn {
    using value_type = T;
    using Decoder = RleDecoder<T>;
    static ColResult<ByteVec> encode(const std::vector<T>& v) { return encode_rle_column<T>(v); }
    static ColResult<Decoder> decoder(ByteSpan b) { return Decoder(b); }
};
struct BoolRleColumn {
    using value_type = bool;
    using Decoder = BoolRleDecoder;
    static ColResult<ByteVec> encode(const std::vector<bool>& v) { return encode_bool_column(v); }
    static ColResult<Decoder> decoder(ByteSpan b) { return Decoder(b); }
};
template <class T>
struct DeltaRleColumn {
    using value_type = T;
    using Decoder = DeltaRleDecoder<T>;
    static ColResult<ByteVec> encode(const std::vector<T>& v) { return encode_delta_rle_column<T>(v); }
    static ColResult<Decoder> decoder(ByteSpan b) { return Decoder(b); }
};
struct DeltaOfDeltaColumn {
    using value_type = std::int64_t;
    using Decoder = DeltaOfDeltaDecoder;
    static ColResult<ByteVec> encode(const std::vector<std::int64_t>& v) { return encode_delta_of_delta_column(v); }
    static ColResult<Decoder> decoder(ByteSpan b) { return Decoder::create(b); }
};

// A plain column: the compact list of the values (count, then each value).
template <class T>
class PlainDecoder {
public:
    using value_type = T;
    static ColResult<PlainDecoder> create(ByteSpan b) {
        PlainDecoder d(b);
        auto n = d.r_.u64();
        if (!n.has_value()) return ser_fail(n.error());
        d.left_ = *n;
        return d;
    }
    ColResult<std::optional<T>> try_next() {
        if (left_ == 0) return std::optional<T>();
        auto v = ValueCodec<T>::read(r_);
        if (!v.has_value()) return ser_fail(v.error());
        --left_;
        return std::optional<T>(std::move(*v));
    }
    ColResult<std::vector<T>> decode_all(std::uint64_t max = kMaxColumnElements) {
        if (left_ > max) return too_many_elements(max);
        std::vector<T> out;
        out.reserve(compact::reserve_bounded(left_, sizeof(T), r_.remaining()));
        while (true) {
            auto v = try_next();
            if (!v.has_value()) return col_fail(v.error());
            if (!v->has_value()) return out;
            out.push_back(std::move(**v));
        }
    }

private:
    explicit PlainDecoder(ByteSpan b) : r_(b) {}
    compact::Reader r_;
    std::uint64_t left_ = 0;
};
template <class T>
struct PlainColumn {
    using value_type = T;
    using Decoder = PlainDecoder<T>;
    static ColResult<ByteVec> encode(const std::vector<T>& v) {
        ByteVec out;
        compact::write_u64(out, v.size());
        for (const auto& x : v) ValueCodec<T>::write(out, x);
        return out;
    }
    static ColResult<Decoder> decoder(ByteSpan b) { return Decoder::create(b); }
};

// Two bytes every strategy reads as an empty column.
inline constexpr std::uint8_t kEmptyColumnFallback[] = {0, 0};

// Writes "Column Deserialize Error: " and the error's Debug form on the error log.
void report_column_error(const ColumnarError& e);
CompactError column_failed();
CompactError too_few_columns();
CompactError too_few_fields();

// Writes one table field: column count, then each column as length and bytes.
template <class... Cols>
ve_core::expected<bool, CompactError> encode_table(ByteVec& out,
                                                  const std::vector<std::tuple<typename Cols::value_type...>>& rows) {
    ByteVec columns[sizeof...(Cols)];
    bool ok = true;
    ColumnarError failure = ColumnarError::unknown();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        auto one = [&]<std::size_t K, class Col>() {
            if (!ok) return;
            std::vector<typename Col::value_type> column;
            column.reserve(rows.size());
            for (const auto& row : rows) column.push_back(std::get<K>(row));
            auto bytes = Col::encode(column);
            if (!bytes.has_value()) {
                ok = false;
                failure = bytes.error();
                return;
            }
            columns[K] = std::move(*bytes);
        };
        (one.template operator()<I, Cols>(), ...);
    }(std::index_sequence_for<Cols...>{});
    if (!ok) return ve_core::unexpected(CompactError::custom(failure.display()));
    compact::write_u64(out, sizeof...(Cols));
    for (const auto& c : columns) compact::write_bytes(out, c);
    return true;
}

// The known columns of a table field (extra columns are skipped).
ve_core::expected<std::vector<ByteSpan>, CompactError> read_table_columns(compact::Reader& r, std::size_t known);

// Reads a table field eagerly: every known column decoded whole, rows zipped to the
// shortest column.
template <class... Cols>
ve_core::expected<std::vector<std::tuple<typename Cols::value_type...>>, CompactError> decode_table(
    compact::Reader& r) {
    using Row = std::tuple<typename Cols::value_type...>;
    auto spans = read_table_columns(r, sizeof...(Cols));
    if (!spans.has_value()) return ve_core::unexpected(spans.error());
    std::tuple<std::vector<typename Cols::value_type>...> columns;
    std::optional<ColumnarError> failure;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        auto one = [&]<std::size_t K, class Col>() {
            if (failure.has_value()) return;
            auto dec = Col::decoder((*spans)[K]);
            if (!dec.has_value()) {
                failure = dec.error();
                return;
            }
            auto all = dec->decode_all();
            if (!all.has_value()) {
                failure = all.error();
                return;
            }
            std::get<K>(columns) = std::move(*all);
        };
        (one.template operator()<I, Cols>(), ...);
    }(std::index_sequence_for<Cols...>{});
    if (failure.has_value()) {
        report_column_error(*failure);
        return ve_core::unexpected(column_failed());
    }
    std::vector<Row> rows;
    std::size_t n = std::apply([](const auto&... c) { return std::min({c.size()...}); }, columns);
    rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        rows.push_back(std::apply([i](const auto&... c) { return Row(c[i]...); }, columns));
    }
    return rows;
}

// A table read row by row: each column keeps its bytes and a decoder in its initial state.
template <class... Cols>
class LazyTable {
public:
    using Row = std::tuple<typename Cols::value_type...>;
    explicit LazyTable(std::tuple<typename Cols::Decoder...> decoders) : decoders_(std::move(decoders)) {}

    // The next row; nothing once any column ends.
    ColResult<std::optional<Row>> next_row() {
        std::tuple<std::optional<typename Cols::value_type>...> cells;
        std::optional<ColumnarError> failure;
        bool ended = false;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            auto one = [&]<std::size_t K>() {
                if (failure.has_value() || ended) return;
                auto v = std::get<K>(decoders_).try_next();
                if (!v.has_value()) {
                    failure = v.error();
                } else if (!v->has_value()) {
                    ended = true;
                } else {
                    std::get<K>(cells) = std::move(*v);
                }
            };
            (one.template operator()<I>(), ...);
        }(std::index_sequence_for<Cols...>{});
        if (failure.has_value()) return col_fail(*failure);
        if (ended) return std::optional<Row>();
        return std::optional<Row>(std::apply([](auto&... c) { return Row(std::move(*c)...); }, cells));
    }

private:
    std::tuple<typename Cols::Decoder...> decoders_;
};

template <class... Cols>
ve_core::expected<LazyTable<Cols...>, CompactError> decode_table_lazily(compact::Reader& r) {
    auto spans = read_table_columns(r, sizeof...(Cols));
    if (!spans.has_value()) return ve_core::unexpected(spans.error());
    std::optional<ColumnarError> failure;
    auto make = [&]<std::size_t... I>(std::index_sequence<I...>) {
        auto one = [&]<std::size_t K, class Col>() -> typename Col::Decoder {
            auto dec = Col::decoder((*spans)[K]);
            if (!dec.has_value()) {
                if (!failure.has_value()) failure = dec.error();
                // Any decoder will do: the table is refused below.
                auto empty = Col::decoder(ByteSpan(kEmptyColumnFallback));
                return std::move(*empty);
            }
            return std::move(*dec);
        };
        return std::tuple<typename Cols::Decoder...>{one.template operator()<I, Cols>()...};
    };
    auto decoders = make(std::index_sequence_for<Cols...>{});
    if (failure.has_value()) {
        report_column_error(*failure);
        return ve_core::unexpected(column_failed());
    }
    return LazyTable<Cols...>(std::move(decoders));
}

// A record of one table field: field count 1, then the table.
template <class... Cols>
ve_core::expected<ByteVec, CompactError> encode_table_record(
    const std::vector<std::tuple<typename Cols::value_type...>>& rows) {
    ByteVec out;
    compact::write_u64(out, 1);
    auto ok = encode_table<Cols...>(out, rows);
    if (!ok.has_value()) return ve_core::unexpected(ok.error());
    return out;
}

// Reads the field count of a record; fewer than `known` fields fail.
ve_core::expected<std::uint64_t, CompactError> read_record_fields(compact::Reader& r, std::size_t known);

template <class... Cols>
ve_core::expected<std::vector<std::tuple<typename Cols::value_type...>>, CompactError> decode_table_record(
    ByteSpan bytes) {
    compact::Reader r(bytes);
    auto fields = read_record_fields(r, 1);
    if (!fields.has_value()) return ve_core::unexpected(fields.error());
    return decode_table<Cols...>(r);
}

}  // namespace vesk::columnar
