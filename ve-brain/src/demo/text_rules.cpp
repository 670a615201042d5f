/*
 * Turns raw project text into display strings and recognises a few kinds of style value. The
 * helpers in the unnamed namespace test single ASCII characters, delete substrings and match
 * decimal numbers, and the public functions build on them and on the two strip functions. Those
 * two return views into the text they are given, so that text must outlive the result. No state is
 * shared, and input that doesn't fit yields an empty result, nullopt, false or the text left as it
 * was.
 */
#include "ve_brain/demo/text_rules.hpp"

#include <array>

#include "ve_brain/demo/screen_score.hpp"
#include "ve_core/unicode.hpp"

namespace ve_brain::demo {

namespace {

bool is_ascii_hex(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The search resumes where the erased part began, so "****" loses both pairs. The part must not be
// empty: find would keep matching it and the loop would not end.
void remove_all(std::string& text, std::string_view part) {
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
        text.erase(at, part.size());
    }
}

// [+-]? (d+ (. d*)? | . d+) ([eE] [+-]? d+)?
bool is_decimal_number(std::string_view s) noexcept {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_ascii_digit(s[i])) ++i, ++digits;
    }
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
    // "+" fail.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp = 0;
        while (i < s.size() && is_ascii_digit(s[i])) ++i, ++exp;
        if (exp == 0) return false;
    }
    // Anything left over refuses the text, so "10 " with its trailing space is not a number.
    return i == s.size();
}

}  // namespace

std::string_view strip_chars(std::string_view text, std::string_view chars) noexcept {
    const std::size_t first = text.find_first_not_of(chars);
    // Empty text and text made up only of the given characters both end here, so the last search
    // below surely finds something.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

std::string_view strip_trailing_chars(std::string_view text, std::string_view chars) noexcept {
    const std::size_t last = text.find_last_not_of(chars);
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

// For "@team/my-shop-web" the part after the last slash is "my-shop-web"; the suffix goes, and
// "my" and "shop" each pass through upper_first and are joined by a space.
std::string humanize_package_name(std::string_view name) {
    static constexpr std::array<std::string_view, 12> suffixes = {
        "-web", "-app", "-www", "-site", "-frontend", "-front", "-ui", "-client", "-marketing", "-landing",
        "-desktop", "-mobile"};
    const std::size_t slash = name.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    std::string_view base = ve_core::unicode::trim(last);
    for (auto suffix : suffixes) {
        if (base.ends_with(suffix)) {
            base.remove_suffix(suffix.size());
            // At most one suffix goes: "shop-app-web" keeps its "app".
            break;
        }
    }
    std::string out;
    std::size_t start = 0;
    while (start <= base.size()) {
        std::size_t end = base.find_first_of(" -_", start);
        if (end == std::string_view::npos) end = base.size();
        const std::string_view piece = base.substr(start, end - start);
        // Doubled or outer separators give empty pieces, which must not add spaces.
        if (!piece.empty()) {
            if (!out.empty()) out += ' ';
            out += ve_core::unicode::upper_first(piece);
        }
        start = end + 1;
    }
    // A name that is nothing but a suffix, such as "-web", leaves no pieces and comes back as it
    // was after the slash.
    return out.empty() ? std::string(last) : out;
}

std::string clean_markdown_inline(std::string_view line) {
    std::string text(line);
    remove_all(text, "**");
    remove_all(text, "`");
    for (;;) {
        // Each round replaces one link by its label. In "See [docs](x) now" open is 4, mid 9 and
        // close 12, which gives "See docs now". Every round shortens the text, so the loop ends.
        const std::size_t mid = text.find("](");
        const std::size_t open = text.find('[');
        if (mid == std::string::npos || open == std::string::npos || open > mid) break;
        const std::size_t close = text.find(')', mid + 2);
        if (close == std::string::npos) break;
        text = text.substr(0, open) + text.substr(open + 1, mid - open - 1) + text.substr(close + 1);
    }
    return std::string(ve_core::unicode::trim(strip_chars(text, "*")));
}

std::optional<TokenStatement> read_token_statement(std::string_view statement) {
    // Cutting after the last brace drops a selector in front: ":root { --radius: 8px;" gives the
    // key "--radius" and the value "8px".
    const std::size_t brace = statement.rfind('{');
    std::string_view s = brace == std::string_view::npos ? statement : statement.substr(brace + 1);
    s = ve_core::unicode::trim(strip_chars(ve_core::unicode::trim(s), "{}"));
    const std::size_t colon = s.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view key = ve_core::unicode::trim(s.substr(0, colon));
    key = ve_core::unicode::trim(strip_chars(key, "'\""));
    std::string_view value = ve_core::unicode::trim(s.substr(colon + 1));
    // Trailing punctuation has to go before the quotes: in "'8px'," the comma would otherwise
    // shield the closing quote.
    value = ve_core::unicode::trim(strip_trailing_chars(strip_chars(value, "{}"), ";,"));
    value = ve_core::unicode::trim(strip_chars(value, "'\""));
    if (key.empty() || value.empty()) return std::nullopt;
    return TokenStatement{key, value};
}

bool is_colour_value(std::string_view value) {
    if (!value.empty() && value.front() == '#') {
        const std::string_view digits = value.substr(1);
        const std::size_t n = digits.size();
        if (n != 3 && n != 4 && n != 6 && n != 8) return false;
        for (char c : digits) {
            if (!is_ascii_hex(c)) return false;
        }
        return true;
    }
    // Six characters are enough for the longest prefix, "oklch(". Only the opening is tested, not
    // the arguments or the closing parenthesis.
    const std::string lower = ascii_lower(value.substr(0, 6));
    for (std::string_view prefix : {"rgb(", "rgba(", "hsl(", "hsla(", "oklch("}) {
        if (std::string_view(lower).starts_with(prefix)) return true;
    }
    return false;
}

bool is_radius_value(std::string_view value) {
    if (!(value.ends_with("px") || value.ends_with("rem") || value.ends_with("em") || value.ends_with("%"))) {
        return false;
    }
    // Walks back over the unit, so "1.5rem" leaves "1.5" and "1e3px" leaves "1e3"; a bare "px"
    // leaves nothing and is refused.
    std::size_t end = value.size();
    while (end > 0 && (is_ascii_alpha(value[end - 1]) || value[end - 1] == '%')) --end;
    return is_decimal_number(value.substr(0, end));
}

}  // namespace ve_brain::demo
