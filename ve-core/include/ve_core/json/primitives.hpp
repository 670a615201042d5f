#pragma once
// Value readers shared by many records. Each reads one value at the source's
// position; text and byte input go through the same source.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ve_core/json/source.hpp"
#include "ve_core/json/value.hpp"

namespace ve_core::json {

Result<std::optional<std::string>> read_json_optional_string(Source& s);
Result<std::optional<std::string>> read_json_optional_path(Source& s);
Result<std::optional<bool>> read_json_optional_bool(Source& s);
Result<std::optional<std::uint8_t>> read_json_optional_u8(Source& s);
Result<std::optional<std::uint32_t>> read_json_optional_u32(Source& s);
Result<std::optional<std::uint64_t>> read_json_optional_u64(Source& s);
Result<std::optional<__int128>> read_json_optional_i128(Source& s);
// Any JSON number as the nearest 32-bit float; beyond its range, infinity.
Result<std::optional<float>> read_json_optional_f32(Source& s);
Result<std::optional<std::int32_t>> read_json_optional_i32(Source& s);
// Any JSON value kept whole, or none for null.
Result<std::optional<Value>> read_json_optional_value(Source& s);
Result<double> read_json_f64(Source& s);
Result<std::uint64_t> read_json_u64(Source& s);
Result<std::uint16_t> read_json_u16(Source& s);
Result<std::vector<float>> read_json_f32_list(Source& s);
Result<std::vector<std::pair<double, double>>> read_json_f64_pair_list(Source& s);
Result<std::vector<std::string>> read_json_string_list(Source& s);

}  // namespace ve_core::json
