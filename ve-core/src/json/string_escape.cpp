#include "ve_core/json/string_escape.hpp"

#include <array>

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
    for (const char c : text) {
        const char esc = escape_table[static_cast<unsigned char>(c)];
        if (esc != 0) size += esc == 'u' ? 5 : 1;
    }
    return size;
}

}  // namespace ve_core::json
