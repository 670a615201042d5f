#include "ve_brain/providers/log_excerpt.hpp"

#include <fmt/format.h>

#include "ve_core/utf8.hpp"

namespace ve_brain::providers {

std::string first_chars(std::string_view text, std::size_t count) {
    // Every 4 bytes hold at least one character (an invalid byte run becomes one
    // replacement character), so a prefix of 4 * count + 4 bytes is always enough;
    // a sequence cut at its end only touches characters past `count`.
    const std::size_t window = count > (text.size() / 4) ? text.size() : 4 * count + 4;
    const std::string shown = ve_core::utf8::lossy(text.substr(0, window));
    return std::string(ve_core::utf8::first_scalars(shown, count));
}

std::string log_excerpt(std::string_view text, std::size_t max_chars) {
    const std::size_t window = max_chars > (text.size() / 4) ? text.size() : 4 * max_chars + 4;
    std::string shown = ve_core::utf8::lossy(text.substr(0, window));
    const std::string_view head = ve_core::utf8::first_scalars(shown, max_chars);
    if (head.size() == shown.size() && window >= text.size()) return shown;
    return fmt::format("{} \u2026 ({} bytes)", head, text.size());
}

std::string_view without_query(std::string_view url) noexcept {
    const std::size_t q = url.find('?');
    return q == std::string_view::npos ? url : url.substr(0, q);
}

}  // namespace ve_brain::providers
