/*
 * Decides which names may serve as branch names and pull request ids. Both go through one check of
 * length, UTF-8 and characters; a branch name may also have several parts joined by "/", each
 * checked alone.
 */
#include "ve_project/version/branch_name.hpp"

#include "ve_core/unicode.hpp"
#include "ve_core/utf8.hpp"

namespace ve_project {
namespace {

bool is_name_character(char32_t c) noexcept {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    }
    return ve_core::unicode::is_letter_or_digit(c);
}

// Refusing a leading dot also rules out "." and "..", so a name used as a path cannot climb out of
// its folder: "a/../b" fails at its second part.
bool is_valid_segment(std::string_view segment) noexcept {
    if (segment.empty() || segment.front() == '.') return false;
    for (std::size_t pos = 0; pos < segment.size();) {
        // decode_at moves `pos` past the character; is_valid_name has checked the UTF-8 before.
        if (!is_name_character(ve_core::utf8::decode_at(segment, pos))) return false;
    }
    return true;
}

bool is_valid_name(std::string_view name, std::size_t max_bytes, bool segments) noexcept {
    if (name.empty() || name.size() > max_bytes || !ve_core::utf8::is_valid(name)) return false;
    if (!segments) return is_valid_segment(name);
    for (;;) {
        std::size_t slash = name.find('/');
        // Without a slash this takes the whole rest. "a/" leaves an empty last part, which is
        // refused.
        if (!is_valid_segment(name.substr(0, slash))) return false;
        if (slash == std::string_view::npos) return true;
        name.remove_prefix(slash + 1);
    }
}

}  // namespace

bool is_valid_branch_name(std::string_view name) noexcept { return is_valid_name(name, max_branch_name_bytes, true); }

bool is_valid_pull_request_id(std::string_view id) noexcept {
    return is_valid_name(id, max_pull_request_id_bytes, false);
}

}  // namespace ve_project
