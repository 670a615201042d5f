#include "ve_core/json/string_escape.hpp"

#include <array>
#include <cstdint>
#include <cstring>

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

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    const char* p = text.data();
    const char* end = p + text.size();
    const char* run = p;
    for (; p < end; ++p) {
        char esc = escape_table[static_cast<unsigned char>(*p)];
        if (esc == 0) continue;
        out.append(run, p);
        out.push_back('\\');
        out.push_back(esc);
        if (esc == 'u') {
            static constexpr char hex[] = "0123456789abcdef";
            unsigned char c = static_cast<unsigned char>(*p);
            out.append("00");
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
        run = p + 1;
    }
    out.append(run, end);
    out.push_back('"');
}

std::size_t quoted_size(std::string_view text) noexcept {
    std::size_t size = text.size() + 2;
    const char* p = text.data();
    const char* const end = p + text.size();
    // Eight bytes at a time: a word holding no quote, no backslash and no
    // control byte adds nothing, and most words of most texts are such.
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    for (; end - p >= 8; p += 8) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        const std::uint64_t quote = w ^ (ones * '"');
        const std::uint64_t slash = w ^ (ones * '\\');
        // A byte below 0x20, or one equal to either: exact for "any such byte".
        const std::uint64_t found = ((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) | ((slash - ones) & ~slash);
        if ((found & highs) == 0) continue;
        for (int i = 0; i < 8; ++i) {
            const char esc = escape_table[static_cast<unsigned char>(p[i])];
            if (esc != 0) size += esc == 'u' ? 5 : 1;
        }
    }
    for (; p < end; ++p) {
        const char esc = escape_table[static_cast<unsigned char>(*p)];
        if (esc != 0) size += esc == 'u' ? 5 : 1;
    }
    return size;
}

}  // namespace ve_core::json
