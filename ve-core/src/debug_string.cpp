/*
 * Renders text as a double-quoted literal with escapes, appended to a caller's string or returned
 * as a new one. One loop walks the bytes, and each pass consumes a single ASCII byte, a whole
 * scalar or a malformed run.
 */
#include "ve_core/debug_string.hpp"

#include "ve_core/utf8.hpp"

#include <fmt/format.h>

namespace ve_core {

void append_debug_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        switch (b) {
            case '"': out.append("\\\""); ++i; continue;
            case '\\': out.append("\\\\"); ++i; continue;
            case '\t': out.append("\\t"); ++i; continue;
            case '\n': out.append("\\n"); ++i; continue;
            case '\r': out.append("\\r"); ++i; continue;
            case '\0': out.append("\\0"); ++i; continue;
            default: break;
        }
        if (b < 0x80) {
            fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", b);
            ++i;
            continue;
        }
        // Non-ASCII: keep valid scalars as they are, except the C1 controls;
        // bytes that are not UTF-8 show as the replacement character.
        std::string_view rest = text.substr(i);
        // A scalar takes at most four bytes, so this window is enough to judge the first one. An
        // error further in, such as a neighbour cut off by the window, leaves valid_up_to above 0
        // and waits for its own pass.
        auto bad = utf8::validate(rest.substr(0, std::min<std::size_t>(4, rest.size())));
        if (bad && bad->valid_up_to == 0) {
            out.append("\\u{fffd}");
            // Without an error length, the whole rest goes under one replacement mark and the loop
            // ends.
            i += bad->error_len.value_or(rest.size());
            continue;
        }
        std::size_t pos = i;
        char32_t c = utf8::decode_at(text, pos);
        if (c >= 0x80 && c <= 0x9F) {
            fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
            out.append(text.substr(i, pos - i));
        }
        i = pos;
    }
    out.push_back('"');
}

std::string debug_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_debug_quoted(out, text);
    return out;
}

}  // namespace ve_core
