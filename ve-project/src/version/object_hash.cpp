/*
 * Converts an ObjectHash to lowercase hex and back, taking letters of either case when parsing.
 */
#include "ve_project/version/object_hash.hpp"

namespace ve_project {
namespace {

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string hash_to_hex(const ObjectHash& hash) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(64, '0');
    for (std::size_t i = 0; i < hash.size(); ++i) {
        // The high half of each byte comes first: 0xA7 gives 'a' (0xA7 >> 4 is 10), then '7' (0xA7
        // & 15 is 7).
        out[2 * i] = digits[hash[i] >> 4];
        out[2 * i + 1] = digits[hash[i] & 15];
    }
    return out;
}

ProjectResult<ObjectHash> parse_object_hash(std::string_view text) {
    if (text.size() % 2 != 0) return ve_core::unexpected(ProjectError::invalid_format("Invalid hex length"));
    // Digits are checked before the full length, so "zz" reports "Invalid hex" and "ab" reports
    // "Invalid hash length". The conversion loop can then rely on hex_value not returning -1.
    for (char c : text) {
        if (hex_value(c) < 0) return ve_core::unexpected(ProjectError::invalid_format("Invalid hex"));
    }
    ObjectHash hash{};
    if (text.size() != 2 * hash.size()) {
        return ve_core::unexpected(ProjectError::invalid_format("Invalid hash length"));
    }
    for (std::size_t i = 0; i < hash.size(); ++i) {
        hash[i] = static_cast<std::uint8_t>(hex_value(text[2 * i]) * 16 + hex_value(text[2 * i + 1]));
    }
    return hash;
}

}  // namespace ve_project
