/*
 * Makes text fit for logging by masking known secrets and anything shaped like a token. Known
 * secrets are matched literally in several spellings, while unknown ones are judged by length and
 * character mix. Paths are judged segment by segment; server text goes through both kinds of
 * masking and is then cut to one short line.
 */
#include "ve_core/log_redaction.hpp"

#include <fmt/format.h>

#include "ve_core/json/string_escape.hpp"
#include "ve_core/utf8.hpp"

namespace ve_core::log {
namespace {

constexpr std::size_t min_token_bytes = 16;
constexpr std::size_t max_line_bytes = 200;
constexpr std::string_view masked = "***";

bool is_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_token_char(char c) noexcept {
    return is_letter(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/' ||
           c == '=';
}

}  // namespace

// A run counts from 16 bytes up and needs both a letter and a digit, so a long plain word or a
// long number alone does not.
bool is_token_shaped(std::string_view run) noexcept {
    if (run.size() < min_token_bytes) return false;
    bool letter = false;
    bool digit = false;
    for (char c : run) {
        if (!is_token_char(c)) return false;
        letter = letter || is_letter(c);
        digit = digit || is_digit(c);
    }
    return letter && digit;
}

std::string mask_token_shaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        if (!is_token_char(text[at])) {
            out += text[at++];
            continue;
        }
        // Takes the longest possible run, so a token is judged whole. '/' and '=' belong to runs,
        // so a name joined to a token by '=' is masked with it.
        std::size_t end = at;
        while (end < text.size() && is_token_char(text[end])) ++end;
        const std::string_view run = text.substr(at, end - at);
        if (is_token_shaped(run)) {
            out += masked;
        } else {
            out += run;
        }
        at = end;
    }
    return out;
}

std::string loggable_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    bool after_review = false;
    std::size_t at = 0;
    for (;;) {
        const std::size_t slash = path.find('/', at);
        const std::string_view segment = path.substr(at, slash == std::string_view::npos ? slash : slash - at);
        // Percent-encoding keeps a token's shape but not its characters.
        std::string plain(segment);
        for (char& c : plain) {
            if (c == '%') c = '-';
        }
        // The segment after "review" is masked whatever its shape. The shape test uses the copy,
        // where abcdef%2F12345678 becomes abcdef-2F12345678 and counts as a token; an unmasked
        // segment is written as it came.
        if ((after_review && !segment.empty()) || is_token_shaped(plain)) {
            out += masked;
        } else {
            out += segment;
        }
        after_review = segment == "review";
        if (slash == std::string_view::npos) break;
        out += '/';
        at = slash + 1;
    }
    return out;
}

std::string remove_secrets(std::string text, std::span<const std::string> secrets, std::string_view mark,
                           std::size_t min_bytes) {
    for (const auto& secret : secrets) {
        if (secret.size() < min_bytes) continue;
        std::string quoted;
        ve_core::json::append_quoted(quoted, secret);
        std::string slashes = quoted.substr(1, quoted.size() - 2);
        // Inserting the backslash moves the slash to `at + 1`, so the search goes on from `at + 2`
        // to avoid finding it again.
        for (std::size_t at = slashes.find('/'); at != std::string::npos; at = slashes.find('/', at + 2)) {
            slashes.insert(at, 1, '\\');
        }
        // Covers the raw secret, its JSON-escaped form and that form with slashes written as \/,
        // so a/b is also found as a\/b.
        for (const std::string& form : {secret, quoted.substr(1, quoted.size() - 2), slashes}) {
            // Continues behind the inserted mark, so the mark itself is not searched.
            for (auto at = text.find(form); at != std::string::npos; at = text.find(form, at + mark.size())) {
                text.replace(at, form.size(), mark);
            }
        }
    }
    return text;
}

std::string loggable_server_text(std::string_view text, std::span<const std::string> secrets) {
    // Taken before any masking, so the logged count is the size of the text as received.
    const std::size_t length = text.size();
    // Runs on the full text, so a secret that spans a line break or the length limit is still
    // matched whole.
    const std::string plain = remove_secrets(std::string(text), secrets, masked);
    text = plain;
    const std::size_t end = text.find_first_of("\r\n");
    std::string line = mask_token_shaped(text.substr(0, end));
    // Cut only after masking: a token shortened first could drop below 16 bytes and slip through.
    if (line.size() > max_line_bytes) {
        line.resize(ve_core::utf8_prefix(line, max_line_bytes).size());
        line += "…";
    }
    return fmt::format("{} ({} bytes)", line, length);
}

}  // namespace ve_core::log
