/*
 * Turns version text into a list of numbers and compares two such lists to tell whether one
 * version is newer. versionParts() cleans the text and cuts it at the dots, readPiece() reads the
 * cuts, and isNewer() compares them from left to right. Odd input raises no error: a piece that is
 * not a number counts as 0.
 */
#include "shell/update/version_compare.hpp"

#include <algorithm>
#include <charconv>

#include "ve_core/product_version.hpp"

namespace kestrova::shell::update {
namespace {

// Empty pieces are dropped, so "1..2" gives two pieces and an empty text gives none. The views
// point into the caller's text, which must outlive them.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto at = text.find(separator);
        std::string_view piece = text.substr(0, at);
        if (!piece.empty()) out.push_back(piece);
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return out;
}

// A signed base-10 number and nothing else; anything else (overflow too) reads 0.
std::int64_t readPiece(std::string_view piece) {
    std::string_view digits = piece;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    // Read with the sign so that the most negative value still fits.
    std::string text = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

}  // namespace

std::vector<std::int64_t> versionParts(std::string_view version) {
    while (!version.empty() && (version.front() == ' ' || version.front() == '\t')) version.remove_prefix(1);
    while (!version.empty() && (version.back() == ' ' || version.back() == '\t')) version.remove_suffix(1);
    std::string text;
    // A 'v' is dropped wherever it stands, and the text from the dash on is cut below:
    // "v0.3.0-rc1" becomes "0.3.0" and then the numbers 0, 3, 0.
    for (char c : version) {
        if (c != 'v') text.push_back(c);
    }
    std::string_view kept = text;
    auto dashed = pieces(kept, '-');
    if (!dashed.empty()) kept = dashed.front();
    std::vector<std::int64_t> out;
    for (auto piece : pieces(kept, '.')) out.push_back(readPiece(piece));
    return out;
}

bool isNewer(std::string_view a, std::string_view b) {
    const auto x = versionParts(a);
    const auto y = versionParts(b);
    const std::size_t n = std::max(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i) {
        // The shorter list is filled up with 0, so "1.2" and "1.2.0" are equal. Numbers are
        // compared, not text, so "0.10.0" is newer than "0.9.0".
        const std::int64_t p = i < x.size() ? x[i] : 0;
        const std::int64_t q = i < y.size() ? y[i] : 0;
        if (p != q) return p > q;
    }
    return false;
}

std::string localVersion() {
    return std::string(ve_core::product_version());
}

}  // namespace kestrova::shell::update
