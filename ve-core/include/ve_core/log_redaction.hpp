#pragma once
// What may go into a log line from texts that can hold secrets: request paths that
// carry a link's token, and texts a server sent back (which may echo a token).
#include <span>
#include <string>
#include <string_view>

namespace ve_core::log {

// A run of token characters (letters, digits, "-._~+/=") at least 16 long that
// holds both a letter and a digit: what keys, tokens and ids look like, and
// what ordinary words do not.
bool is_token_shaped(std::string_view run) noexcept;

// `text` with every token-shaped run replaced by "***".
std::string mask_token_shaped(std::string_view text);

// A request path for the log: the segment after a "review" segment (a review
// link's token) and every token-shaped segment become "***".
std::string loggable_path(std::string_view path);

// `text` with every occurrence of each secret replaced by `mark`: the secret as
// it is and as a JSON string would carry it ("/" written "\/" included). Secrets
// shorter than `min_bytes` are left alone, so that a short value cannot blank out
// ordinary words.
std::string remove_secrets(std::string text, std::span<const std::string> secrets, std::string_view mark,
                           std::size_t min_bytes = 3);

// A server's text for the log: its first line, token-shaped runs masked and cut
// to 200 bytes, then its whole length: "{line} ({n} bytes)". The exact `secrets`
// the caller holds (tokens it sent, which a server may echo whatever their shape)
// are removed from the whole text first.
std::string loggable_server_text(std::string_view text, std::span<const std::string> secrets = {});

}  // namespace ve_core::log
