/*
 * Writes text as a quoted JSON literal, escaping control bytes, quotes and backslashes, and in the
 * lossy form also replacing invalid UTF-8. Both forms share one template whose stop set decides
 * where the scan halts; bytes between two stops are copied as a block through a TextSink. The
 * append functions hold the sink for one call, and its destructor trims the string to what was
 * written. The size count reads the same escape table as the writer, so the two must change
 * together.
 */
#include "ve_core/json/string_escape.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "ve_core/json/string_scan.hpp"
#include "text_sink.hpp"
#include "ve_core/utf8.hpp"

namespace ve_core::json {
namespace {

// 0: copy; otherwise the letter after the backslash ('u' for \u00xx).
constexpr std::array<char, 256> escape_table = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 'u';
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}();

void put_escape(detail::TextSink& sink, unsigned char c) {
    const char esc = escape_table[c];
    if (esc != 'u') {
        const char pair[2] = {'\\', esc};
        sink.append(pair, 2);
        return;
    }
    static constexpr char hex[] = "0123456789abcdef";
    const char six[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
    sink.append(six, 6);
}

// Runs between the bytes that need a closer look are copied whole.
template <detail::Stop S>
bool put_literal(detail::TextSink& sink, std::string_view text) {
    const char* data = text.data();
    const std::size_t n = text.size();
    std::size_t q = detail::run_end<S>(data, 0, n);
    if (q == n) {
        // Most texts: nothing to escape or repair.
        char* p = sink.room(n + 2);
        *p++ = '"';
        // An empty view may carry a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (n > 0) std::memcpy(p, data, n);
        p += n;
        *p++ = '"';
        sink.done(p);
        return true;
    }
    bool valid = true;
    sink.put('"');
    std::size_t p = 0;
    for (;;) {
        sink.append(data + p, q - p);
        if (q == n) break;
        const auto b = static_cast<unsigned char>(data[q]);
        if (b < 0x80) {
            put_escape(sink, b);
            p = q + 1;
        } else if (const std::size_t w = detail::utf8_length(reinterpret_cast<const unsigned char*>(data + q), n - q);
                   w != 0) {
            // Valid sequences (accented names) stay on the inline check.
            sink.append(data + q, w);
            p = q + w;
        } else {
            // The full decoder has the last word: a sequence the inline check turned down may
            // still be valid and is then copied unchanged.
            const utf8::Sequence s = utf8::sequence_at(text, q);
            if (s.valid) {
                sink.append(data + q, s.length);
            } else {
                sink.append("\xEF\xBF\xBD", 3);
                valid = false;
            }
            p = q + s.length;
        }
        q = detail::run_end<S>(data, p, n);
    }
    sink.put('"');
    return valid;
}

}  // namespace

namespace detail {

void put_quoted(TextSink& sink, std::string_view text) { put_literal<Stop::Escapes>(sink, text); }

bool put_quoted_lossy(TextSink& sink, std::string_view text) {
    return put_literal<Stop::EscapesAndNonAscii>(sink, text);
}

}  // namespace detail

void append_quoted(std::string& out, std::string_view text) {
    detail::TextSink sink(out);
    detail::put_quoted(sink, text);
}

bool append_quoted_lossy(std::string& out, std::string_view text) {
    detail::TextSink sink(out);
    return detail::put_quoted_lossy(sink, text);
}

std::size_t quoted_size(std::string_view text) noexcept {
    std::size_t size = text.size() + 2;
    const char* data = text.data();
    const std::size_t n = text.size();
    for (std::size_t p = detail::run_end<detail::Stop::Escapes>(data, 0, n); p < n;
         p = detail::run_end<detail::Stop::Escapes>(data, p + 1, n)) {
        size += escape_table[static_cast<unsigned char>(data[p])] == 'u' ? 5 : 1;
    }
    return size;
}

}  // namespace ve_core::json
