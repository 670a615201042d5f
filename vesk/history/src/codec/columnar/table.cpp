/*
 * Reads the framing of column tables and records, where a leading count may exceed what the caller
 * knows but may not fall short of it. Column failures are logged at debug level by a separate
 * function.
 */
#include "vesk/history/codec/columnar/table.hpp"

#include "ve_core/log.hpp"

namespace vesk::columnar {

// Malformed input is refused with an error value; the refused import logs once.
void report_column_error(const ColumnarError& e) {
    ve_core::log::logger("vesk::history").debug("Column Deserialize Error: {}", e.debug());
}

CompactError column_failed() { return CompactError::custom("column could not be decoded"); }
CompactError too_few_columns() { return CompactError::custom("table holds fewer columns than expected"); }
CompactError too_few_fields() { return CompactError::custom("record holds fewer fields than expected"); }

ve_core::expected<std::vector<ByteSpan>, CompactError> read_table_columns(compact::Reader& r, std::size_t known) {
    auto count = r.u64();
    if (!count.has_value()) return ve_core::unexpected(count.error());
    if (*count < known) return ve_core::unexpected(too_few_columns());
    std::vector<ByteSpan> out;
    out.reserve(known);
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto col = r.bytes();
        if (!col.has_value()) return ve_core::unexpected(col.error());
        // Columns past the known ones are still read, so the reader ends after the whole table,
        // but their bytes are dropped.
        if (i < known) out.push_back(*col);
    }
    return out;
}

// Returns the stored count, with the fields themselves still unread, so the caller can tell how
// many lie beyond the known ones.
ve_core::expected<std::uint64_t, CompactError> read_record_fields(compact::Reader& r, std::size_t known) {
    auto count = r.u64();
    if (!count.has_value()) return ve_core::unexpected(count.error());
    if (*count < known) return ve_core::unexpected(too_few_fields());
    return *count;
}

}  // namespace vesk::columnar
