/*
 * Converts between colour text and Rgba. Parsing trims the ends, reads what is left as one
 * hexadecimal number and cuts it into bytes by text length; writing goes the other way, one
 * component at a time, after replacing colours that are not finite.
 */
#include "shell/uikit/color_text.hpp"

#include <cmath>
#include <cstdint>

namespace kestrova::shell::uikit {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Reads the whole text as one unsigned number in base 16, accepting one leading
// "+" the way the usual unsigned number parse does.
std::optional<std::uint64_t> readHex(std::string_view digits) {
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        // With any of the top four bits set, the shift below would push a digit out of the 64
        // bits, so the text is refused.
        if (value > (UINT64_MAX >> 4)) return std::nullopt;
        value = (value << 4) | static_cast<std::uint64_t>(d);
    }
    return value;
}

double byteAt(std::uint64_t value, int shift) { return static_cast<double>((value >> shift) & 0xFF) / 255.0; }

// NaN fails both comparisons and would reach the cast, so hexString replaces non-finite colours
// before calling this.
int toByte(double component) {
    double clamped = component < 0 ? 0 : (component > 1 ? 1 : component);
    return static_cast<int>(std::round(clamped * 255.0));  // halves away from zero
}

}  // namespace

std::optional<Rgba> parseColorText(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    // Only one "#" is taken off; a second one reaches hexDigit and makes the text invalid.
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;

    auto value = readHex(text);
    if (!value) return std::nullopt;
    // The sign, when present, counts as one of the characters.
    if (text.size() == 8) {
        // Red sits highest: FF880080 shifted right by 24 leaves FF, and by 16 with the mask leaves
        // 88.
        return Rgba{byteAt(*value, 24), byteAt(*value, 16), byteAt(*value, 8), byteAt(*value, 0)};
    }
    if (text.size() == 6) {
        return Rgba{byteAt(*value, 16), byteAt(*value, 8), byteAt(*value, 0), 1.0};
    }
    return std::nullopt;
}

std::string hexString(const Rgba& colour, bool opacity) {
    static constexpr char digits[] = "0123456789ABCDEF";
    bool finite = std::isfinite(colour.red) && std::isfinite(colour.green) && std::isfinite(colour.blue) &&
                  std::isfinite(colour.opacity);
    // One non-finite component turns the whole colour opaque black, not just its own channel.
    Rgba c = finite ? colour : Rgba{0, 0, 0, 1};

    std::string out;
    out.reserve(9);
    out.push_back('#');
    auto put = [&](double component) {
        int byte = toByte(component);
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0xF]);
    };
    put(c.red);
    put(c.green);
    put(c.blue);
    if (opacity) put(c.opacity);
    return out;
}

}  // namespace kestrova::shell::uikit
