#pragma once
// Reply bodies and request texts can be megabytes of base64: a log record quotes
// at most the first 500 characters, and says how long the whole was when it cut.
#include <cstddef>
#include <string>
#include <string_view>

namespace ve_brain::providers {

inline constexpr std::size_t log_excerpt_chars = 500;

// `text` with invalid UTF-8 replaced; when it holds more than `max_chars`
// characters, its first `max_chars` followed by " … (<n> bytes)", n being the
// size of the whole `text`. Never splits a character.
std::string log_excerpt(std::string_view text, std::size_t max_chars = log_excerpt_chars);

// The first `count` characters of `text`, invalid UTF-8 replaced first.
std::string first_chars(std::string_view text, std::size_t count);

// `url` without its query ("?" and what follows).
std::string_view without_query(std::string_view url) noexcept;

}  // namespace ve_brain::providers
