/*
 * Rates how likely a source path is to be a whole product screen rather than a small building
 * block or a test, using the path text alone. The path is lower-cased once, then independent rules
 * add or subtract points, and the total may be negative. The extension lists and has_extension let
 * a caller filter paths by file type.
 */
#include "ve_brain/demo/screen_score.hpp"

#include <array>

namespace ve_brain::demo {

namespace {

bool contains(std::string_view text, std::string_view part) noexcept { return text.find(part) != std::string_view::npos; }

}  // namespace

// Changes A to Z alone, so the bytes of multi-byte UTF-8 characters stay intact.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The path must already be lower-cased, since the comparison is exact.
bool has_extension(std::string_view lower_rel, const std::vector<std::string_view>& extensions) noexcept {
    for (auto ext : extensions) {
        if (lower_rel.ends_with(ext)) return true;
    }
    return false;
}

const std::vector<std::string_view>& listed_extensions() {
    static const std::vector<std::string_view> v = {".tsx", ".jsx", ".vue", ".svelte", ".astro", ".html"};
    return v;
}

const std::vector<std::string_view>& collected_extensions() {
    static const std::vector<std::string_view> v = {".tsx", ".jsx", ".vue", ".svelte", ".astro"};
    return v;
}

// For example, "src/app/dashboard/page.tsx" gets 7 for the page file, 3 for "dashboard" and 2 for
// "/app/", 12 in total.
std::int32_t screen_score(std::string_view rel) {
    static constexpr std::array<std::string_view, 13> screen_words = {
        "editor", "dashboard", "feature", "showcase", "hero",  "landing", "mock",
        "canvas", "timeline",  "workspace", "studio", "preview", "panel"};
    static constexpr std::array<std::string_view, 20> primitives = {
        "button", "input",  "label",  "badge",  "card",     "separator", "accordion",
        "tooltip", "dialog", "dropdown", "checkbox", "switch", "select", "popover",
        "avatar", "skeleton", "slider", "tabs", "toast", "sheet"};
    const std::string lower = ascii_lower(rel);
    const std::string_view p = lower;
    std::int32_t score = 0;
    if (p.ends_with("/page.tsx") || p.ends_with("/page.jsx")) score += 7;
    for (auto w : screen_words) {
        // Matches anywhere in the path, directories included, but a word counts once however often
        // it occurs.
        if (contains(p, w)) score += 3;
    }
    // The second test catches a top-level components directory, which has no slash before it in a
    // relative path.
    if (contains(p, "/components/") || p.starts_with("components/")) score += 2;
    if (contains(p, "/pages/") || contains(p, "/app/") || contains(p, "/routes/")) score += 2;
    if (contains(p, "/src/")) score += 1;
    if (contains(p, "/ui/") || contains(p, "/primitives/")) score -= 8;
    for (auto name : primitives) {
        const std::size_t n = name.size() + 5;  // "/" name ".tsx"
        // The whole file name must match: "src/ui/button.tsx" has 17 characters and n is 11, so
        // the slash is found at index 6 and "button" follows it. "icon-button.tsx" is not hit. The
        // size test comes first because the unsigned subtraction would otherwise wrap around.
        if (p.size() >= n && p[p.size() - n] == '/' && p.substr(p.size() - n + 1, name.size()) == name &&
            (p.ends_with(".tsx") || p.ends_with(".jsx"))) {
            score -= 6;
        }
    }
    // One penalty of 10, even when several of these patterns match.
    if (contains(p, ".test.") || contains(p, ".spec.") || contains(p, ".stories.") || p.ends_with("/layout.tsx")) {
        score -= 10;
    }
    return score;
}

}  // namespace ve_brain::demo
