/*
 * Offers ready-made functions that each read one JSON value into a fixed C++ type. Every one picks
 * a kind, which holds the reading rules, and a result type, and leaves the work to read_as.
 */
#include "ve_core/json/primitives.hpp"

#include "ve_core/json/kinds.hpp"

namespace ve_core::json {
namespace {

// K::read fills a T in place and reports success separately; this turns the pair into one Result.
// K and T are both spelled out by the callers, so they must be changed together. On failure the
// partly filled value is dropped and only the error goes back.
template <class K, class T>
Result<T> read_as(Source& s) {
    T value{};
    auto r = K::read(s, value);
    if (!r) return ve_core::unexpected(r.error());
    return value;
}

}  // namespace

Result<std::optional<std::string>> read_json_optional_string(Source& s) {
    return read_as<kind::Optional<kind::String>, std::optional<std::string>>(s);
}
// The result type is the same as for a plain string; only the kind differs, so the compiler will
// not notice if the two are swapped.
Result<std::optional<std::string>> read_json_optional_path(Source& s) {
    return read_as<kind::Optional<kind::Path>, std::optional<std::string>>(s);
}
Result<std::optional<bool>> read_json_optional_bool(Source& s) {
    return read_as<kind::Optional<kind::Bool>, std::optional<bool>>(s);
}
Result<std::optional<std::uint8_t>> read_json_optional_u8(Source& s) {
    return read_as<kind::Optional<kind::U8>, std::optional<std::uint8_t>>(s);
}
Result<std::optional<std::uint32_t>> read_json_optional_u32(Source& s) {
    return read_as<kind::Optional<kind::U32>, std::optional<std::uint32_t>>(s);
}
Result<std::optional<std::uint64_t>> read_json_optional_u64(Source& s) {
    return read_as<kind::Optional<kind::U64>, std::optional<std::uint64_t>>(s);
}
Result<std::optional<__int128>> read_json_optional_i128(Source& s) {
    return read_as<kind::Optional<kind::I128>, std::optional<__int128>>(s);
}
// This uses PlainF32 where the list reader below uses F32. Both fill a float, so the choice of
// kind is the only thing that tells them apart.
Result<std::optional<float>> read_json_optional_f32(Source& s) {
    return read_as<kind::Optional<kind::PlainF32>, std::optional<float>>(s);
}
Result<std::optional<std::int32_t>> read_json_optional_i32(Source& s) {
    return read_as<kind::Optional<kind::I32>, std::optional<std::int32_t>>(s);
}
Result<std::optional<Value>> read_json_optional_value(Source& s) {
    return read_as<kind::Optional<kind::JsonValue>, std::optional<Value>>(s);
}
Result<double> read_json_f64(Source& s) { return read_as<kind::F64, double>(s); }
Result<std::uint64_t> read_json_u64(Source& s) { return read_as<kind::U64, std::uint64_t>(s); }
Result<std::uint16_t> read_json_u16(Source& s) { return read_as<kind::U16, std::uint16_t>(s); }
Result<std::vector<float>> read_json_f32_list(Source& s) {
    return read_as<kind::List<kind::F32>, std::vector<float>>(s);
}
Result<std::vector<std::pair<double, double>>> read_json_f64_pair_list(Source& s) {
    return read_as<kind::List<kind::Pair<kind::F64>>, std::vector<std::pair<double, double>>>(s);
}
Result<std::vector<std::string>> read_json_string_list(Source& s) {
    return read_as<kind::List<kind::String>, std::vector<std::string>>(s);
}

}  // namespace ve_core::json
