/*
 * Turns numbers, text, font names, paths and colours into strings that fit inside an ffmpeg filter
 * graph. Text goes through its layers from the inside out: unwanted control characters are
 * dropped, text expansion is escaped, then the option value, and last the whole is quoted for the
 * graph parser. ffmpeg undoes these layers in the opposite order, so skipping or swapping one
 * changes what the inner parser sees.
 */
#include "ve_tools/export_ops/filter_text.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "ve_core/invariant.hpp"

namespace ve_tools::export_ops {
namespace {

// Stays a template so that a float is not widened first: 0.1f gives "0.1", while the same value as
// a double would give "0.10000000149011612".
template <class Float>
std::string shortest_fixed(Float value) {
    if (!std::isfinite(value)) ve_core::invariant_failed("a non-finite number reached an ffmpeg argument");
    // The longest fixed form of a double is under 330 characters.
    char buffer[400];
    // With no precision given, to_chars writes the shortest digits that read back as the same
    // value. It adds no terminating null, so the string is built from r.ptr.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (r.ec != std::errc()) ve_core::invariant_failed("number text does not fit");
    return std::string(buffer, r.ptr);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_edge_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string plain(double value) { return shortest_fixed(value); }
std::string plain(float value) { return shortest_fixed(value); }
std::string plain(std::int64_t value) { return fmt::format("{}", value); }
std::string plain(std::uint64_t value) { return fmt::format("{}", value); }

std::string fixed(double value, int digits) {
    if (!std::isfinite(value)) ve_core::invariant_failed("a non-finite number reached an ffmpeg argument");
    return fmt::format("{:.{}f}", value, digits);
}

std::string escape_expansion(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\' || c == '%') out += '\\';
        out += c;
    }
    return out;
}

std::string escape_option(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // ffmpeg trims bare whitespace at the ends of a value, so a space needs its backslash
        // there and not in the middle.
        const bool at_edge = i == 0 || i + 1 == text.size();
        if (c == '\\' || c == '\'' || c == ':' || (at_edge && is_edge_space(c))) out += '\\';
        out += c;
    }
    return out;
}

std::string quote_for_graph(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'') {
            // A backslash does not escape inside single quotes, so the quote is closed, an escaped
            // one is written and a new quote is opened: a'b becomes 'a'\''b'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

std::string drawable_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, the bytes of non-ASCII UTF-8 are negative and would fall under
        // 0x20 without this cast.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\n' && c != '\t') continue;
        out += c;
    }
    return out;
}

std::string drawtext_text_option(std::string_view text) {
    return "text=" + quote_for_graph(escape_option(escape_expansion(drawable_text(text))));
}

std::string font_value(std::string_view font) {
    std::string pattern;
    for (const char c : drawable_text(font)) {
        if (c == '\\' || c == '-' || c == ':' || c == ',') pattern += '\\';
        pattern += c;
    }
    return quote_for_graph(escape_option(pattern));
}

std::string path_value(std::string_view path) { return quote_for_graph(escape_option(path)); }

// Strips leading # signs and adds full alpha to six digits: #FF8000 becomes 0xFF8000FF. Other
// lengths or a non-hex digit give opaque white.
std::string ffmpeg_color(std::string_view color) {
    const auto first = color.find_first_not_of('#');
    const std::string_view digits = first == std::string_view::npos ? std::string_view() : color.substr(first);
    if (digits.size() != 6 && digits.size() != 8) return "0xFFFFFFFF";
    for (const char c : digits) {
        if (!is_hex(c)) return "0xFFFFFFFF";
    }
    return digits.size() == 8 ? fmt::format("0x{}", digits) : fmt::format("0x{}FF", digits);
}

}  // namespace ve_tools::export_ops
