/*
 * Reads a variant that carries no data and gives its index in the caller's list of names. Both "a"
 * and {"a": null} are accepted, and both forms look the name up through match_variant, so they
 * report an unknown name alike.
 */
#include "ve_core/json/kinds.hpp"

namespace ve_core::json {

Result<std::size_t> match_variant(Source& s, std::string_view name, std::span<const std::string_view> names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].size() == name.size() && names[i] == name) return i;
    }
    return ve_core::unexpected(s.error_at_last_value(unknown_variant_message(name, names)));
}

Result<std::size_t> read_unit_variant(Source& s, std::span<const std::string_view> names) {
    std::string scratch;
    int c = s.peek();
    if (c == '"') {
        auto name = s.read_string_view(scratch, "variant identifier");
        if (!name) return ve_core::unexpected(name.error());
        return match_variant(s, *name, names);
    }
    if (c != '{') {
        if (c < 0) return ve_core::unexpected(s.error_here(msg::eof_value, ErrorKind::Eof));
        return ve_core::unexpected(s.error_here(msg::expected_value, ErrorKind::Syntax));
    }
    auto open = s.begin_object("");
    if (!open) return ve_core::unexpected(open.error());
    if (s.peek() != '"') return ve_core::unexpected(s.invalid_type("variant identifier"));
    auto name = s.read_string_view(scratch, "variant identifier");
    if (!name) return ve_core::unexpected(name.error());
    // Looked up before the colon is read, so an unknown name is reported at the name and ahead of
    // any fault in what follows it.
    auto index = match_variant(s, *name, names);
    if (!index) return index;
    auto colon = s.expect_colon();
    if (!colon) return ve_core::unexpected(colon.error());
    auto is_null = s.read_null();
    if (!is_null) return ve_core::unexpected(is_null.error());
    if (!*is_null) return ve_core::unexpected(s.invalid_type("unit"));
    // Checked before end_object so that a second member, as in {"a": null, "b": null}, is reported
    // as an expected value at the comma.
    if (s.peek() != '}') return ve_core::unexpected(s.error_here(msg::expected_value, ErrorKind::Syntax));
    auto close = s.end_object();
    if (!close) return ve_core::unexpected(close.error());
    return index;
}

}  // namespace ve_core::json
