/*
 * Builds a product brief from the files of a repository. One walk lists the entries, and each
 * reader takes that list and fills its own part of one shared brief: the manifest, the readme, the
 * style files, other languages' manifests and the logo. The order matters, because a later reader
 * replaces or yields to what an earlier one left: the readme's title takes the place of the
 * package name, and the stack is judged from file names only when the manifest gave none. A source
 * that is absent or cannot be read leaves its fields as they were, so the scan still answers with
 * a brief.
 */
#include "ve_brain/demo/brief_scan.hpp"

#include <algorithm>

#include "ve_brain/demo/screen_score.hpp"
#include "ve_brain/demo/text_rules.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/unicode.hpp"
#include "ve_core/utf8.hpp"

namespace ve_brain::demo {

namespace {

namespace fs = ve_core::fs;
using ve_core::unicode::trim;

// The match is exact and case-sensitive on the whole relative path, so "package.json" finds the
// one at the root and not "web/package.json". The pointer leads into `entries` and holds only
// while that vector is unchanged.
const RepoEntry* find_rel(const std::vector<RepoEntry>& entries, std::string_view rel) {
    for (const auto& e : entries) {
        if (e.rel == rel) return &e;
    }
    return nullptr;
}

// Fills name, description and stack from the root's package.json. Each is taken on its own, so a
// description that is not a string does not cost the brief its name.
void read_manifest(const fs::ConfinedRoot& root, const std::vector<RepoEntry>& entries, ProductBrief& brief) {
    const RepoEntry* manifest = find_rel(entries, "package.json");
    if (manifest == nullptr) return;
    auto text = read_repo_text(root, manifest->path);
    if (!text) return;
    auto value = ve_core::json::parse_value(*text);
    if (!value) return;
    if (const auto* name = value->find("name"); name != nullptr && name->is_string()) {
        brief.name = humanize_package_name(name->as_string());
    }
    if (const auto* d = value->find("description"); d != nullptr && d->is_string()) {
        const std::string_view trimmed = trim(d->as_string());
        if (!trimmed.empty()) brief.description = std::string(trimmed);
    }
    // These names are views into the parsed `value`, so they must not be used beyond its lifetime.
    std::vector<std::string_view> deps;
    for (const char* member : {"dependencies", "devDependencies"}) {
        const auto* group = value->find(member);
        if (group == nullptr || !group->is_object()) continue;
        for (const auto& [dep, _] : group->as_object()) deps.push_back(dep);
    }
    // The first pair whose package is present wins, so the order carries meaning. A project that
    // lists both "react" and "next" is "next", and plain "react" comes last because the frameworks
    // built on it usually list it too.
    static constexpr std::pair<std::string_view, std::string_view> stacks[] = {
        {"next", "next"},   {"@remix-run/react", "remix"}, {"svelte", "svelte"},          {"vue", "vue"},
        {"@angular/core", "angular"}, {"react-native", "react-native"}, {"expo", "react-native"},
        {"react", "react"}};
    for (const auto& [dep, stack] : stacks) {
        if (std::find(deps.begin(), deps.end(), dep) != deps.end()) {
            brief.stack = std::string(stack);
            return;
        }
    }
}

// Reads the first entry whose path begins with "readme" in any case. The text is taken line by
// line with two flags as the state: one says that the lines belong to a feature section, the other
// that a title was seen and its opening line is still awaited.
void read_readme(const fs::ConfinedRoot& root, const std::vector<RepoEntry>& entries, ProductBrief& brief) {
    const RepoEntry* readme = nullptr;
    for (const auto& e : entries) {
        if (ascii_lower(e.rel).starts_with("readme")) {
            readme = &e;
            break;
        }
    }
    if (readme == nullptr) return;
    auto text = read_repo_text(root, readme->path);
    if (!text) return;
    bool in_features = false;
    bool after_title = false;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t lf = rest.find('\n');
        std::string_view raw = rest.substr(0, lf);
        // A last line without a newline empties `rest`, which ends the loop after that line is
        // handled.
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        if (raw.ends_with('\r')) raw.remove_suffix(1);
        const std::string_view line = trim(raw);
        if (line.empty()) continue;
        if (line.starts_with("# ")) {
            if (!after_title) brief.name = clean_markdown_inline(line.substr(2));
            after_title = true;
        } else if (line.starts_with("## ") || line.starts_with("### ")) {
            // The length of the marker with its space: 3 for "## ", 4 for "### ".
            const std::size_t hashes = line.starts_with("## ") ? 3 : 4;
            // "## Key Features" switches collecting on, and the next heading of these two levels
            // without the word switches it off again.
            in_features = ascii_lower(line.substr(hashes)).find("feature") != std::string::npos;
        } else if (in_features) {
            // Inside a feature section only bullets count. Other lines there are dropped and
            // cannot become the tagline.
            if ((line.starts_with("- ") || line.starts_with("* ")) && brief.features.size() < max_features) {
                brief.features.push_back(clean_markdown_inline(line.substr(2)));
            }
        } else if (after_title) {
            // Badges, links, quotes, tables, lists and HTML are passed over without clearing
            // `after_title`, so the first line of prose below them is still found.
            if (std::string_view("#>|`-*![").find(line.front()) != std::string_view::npos) continue;
            std::string t = clean_markdown_inline(line);
            // A line of at most 120 bytes becomes the tagline. A longer one becomes the
            // description, but only if the manifest gave none: 200 bytes of prose are dropped when
            // package.json already has a description.
            if (t.size() <= 120 && !brief.tagline) {
                brief.tagline = std::move(t);
            } else if (!brief.description) {
                brief.description = std::move(t);
            }
            // Cleared even when the line was not stored, so at most one line of prose is
            // considered after a title.
            after_title = false;
        }
    }
}

// Decides by path alone which files are read for design tokens. "tailwind.config" counts anywhere
// in the path, the others only as an ending, so "src/my-theme.ts" is taken too.
bool is_token_file(std::string_view rel) {
    const std::string lower = ascii_lower(rel);
    const std::string_view p = lower;
    if (p.find("tailwind.config") != std::string_view::npos) return true;
    for (std::string_view end : {".css", ".scss", "theme.ts", "theme.js", "tokens.ts", "tokens.js"}) {
        if (p.ends_with(end)) return true;
    }
    return false;
}

bool is_plain_name(std::string_view key) {
    for (char c : key) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
        if (!ok) return false;
    }
    return true;
}

// Sorts declarations into colours, fonts and radii. It writes straight into the brief's tokens
// through a reference, so it must not outlive the brief. One collector serves all files, which
// keeps the numbering of made-up colour names running from file to file.
struct TokenCollector {
    DesignTokens& tokens;
    std::size_t generated = 0;

    void statement(std::string_view text) {
        auto st = read_token_statement(text);
        if (!st) return;
        // The value is tested before the key, so a colour declared under a key such as
        // "--font-color" is kept as a colour and does not reach the font rule.
        if (is_colour_value(st->value)) {
            colour(st->key, st->value);
            return;
        }
        const std::string key = ascii_lower(st->key);
        // "font-family" and "--font-sans" pass, "font-size" does not.
        if (key.find("font") != std::string::npos &&
            (key.find("family") != std::string::npos || key.starts_with("--font"))) {
            font(st->value);
        } else if (key.size() >= 5 &&
                   (key.find("radius") != std::string::npos || key.find("rounded") != std::string::npos)) {
            radius(st->value);
        }
    }

    // The first declaration of a name wins, and later ones are ignored. `value` must not be empty,
    // since its first character is read; statement() passes only values that is_colour_value()
    // accepted.
    void colour(std::string_view key, std::string_view value) {
        if (tokens.colors.size() >= colours_collected) return;
        std::string name;
        // "--brand" is stored as "brand". A key with other characters, such as a quote or a dot,
        // gets a numbered name instead, the first being "color-1".
        if (key.starts_with("--")) {
            name = key.substr(2);
        } else if (is_plain_name(key)) {
            name = key;
        } else {
            name = "color-" + std::to_string(++generated);
        }
        if (tokens.colors.contains(name)) return;
        // Hex digits mean the same in either case, so they are stored in lower case; other colour
        // forms keep their spelling.
        tokens.colors.emplace(std::move(name), value.front() == '#' ? ascii_lower(value) : std::string(value));
    }

    void font(std::string_view value) {
        // Enough are held once the brief's cut is reached, which saves a
        // duplicate check over every later declaration.
        if (tokens.fonts.size() >= max_fonts) return;
        // Only the first family of the list is kept, without quotes: "'Inter', sans-serif" gives
        // Inter. Without a comma the whole value is used.
        const std::size_t comma = value.find(',');
        const std::string_view family = trim(strip_chars(trim(value.substr(0, comma)), "'\""));
        // A var() reference names no family by itself, so it is left out, as is a name above 40
        // bytes.
        if (family.empty() || family.starts_with("var(") || family.size() > 40) return;
        const std::string lower = ascii_lower(family);
        // Names that differ only in case count as one font, and the spelling met first stays.
        for (const auto& f : tokens.fonts) {
            if (ascii_lower(f) == lower) return;
        }
        tokens.fonts.emplace_back(family);
    }

    void radius(std::string_view value) {
        if (tokens.radii.size() >= max_radii || !is_radius_value(value)) return;
        // Radii are compared as written, so "8px" and "0.5rem" are two entries.
        if (std::find(tokens.radii.begin(), tokens.radii.end(), value) != tokens.radii.end()) return;
        tokens.radii.emplace_back(value);
    }
};

// Visits the files in walk order, which settles which file's colour is kept when two declare the
// same name.
void read_tokens(const fs::ConfinedRoot& root, const std::vector<RepoEntry>& entries, ProductBrief& brief) {
    TokenCollector collector{brief.tokens};
    for (const auto& e : entries) {
        if (!is_token_file(e.rel)) continue;
        auto text = read_repo_text(root, e.path);
        if (!text) continue;
        std::string_view rest = *text;
        for (;;) {
            // A semicolon or a newline ends a statement, so several declarations on one line are
            // read apart. The piece after the last separator is handed over before the loop stops.
            const std::size_t cut = rest.find_first_of(";\n");
            collector.statement(rest.substr(0, cut));
            if (cut == std::string_view::npos) break;
            rest = rest.substr(cut + 1);
        }
    }
}

// Must run after read_manifest(), because a stack found there stands. The tests go from Flutter
// through Swift and Rust to Go, and the first that fits wins. A .swift file counts in any folder,
// the other markers only at the root.
void read_other_manifests(const std::vector<RepoEntry>& entries, ProductBrief& brief) {
    if (brief.stack) return;
    if (find_rel(entries, "pubspec.yaml") != nullptr) {
        brief.stack = "flutter";
        return;
    }
    for (const auto& e : entries) {
        if (std::string_view(e.rel).ends_with(".swift")) {  // covers "Package.swift"
            brief.stack = "swift";
            return;
        }
    }
    if (find_rel(entries, "Cargo.toml") != nullptr) {
        brief.stack = "rust";
    } else if (find_rel(entries, "go.mod") != nullptr) {
        brief.stack = "go";
    }
}

void find_logo(const std::vector<RepoEntry>& entries, ProductBrief& brief) {
    // The word is the outer loop, so a "logo" image is preferred to an "icon" image even when the
    // icon comes first: with "favicon.png" before "img/logo.svg" the result is "img/logo.svg". The
    // word may also stand in a folder's name.
    for (std::string_view word : {"logo", "icon"}) {
        for (const auto& e : entries) {
            const std::string lower = ascii_lower(e.rel);
            const std::string_view p = lower;
            const bool image = p.ends_with(".svg") || p.ends_with(".png") || p.ends_with(".webp") ||
                               p.ends_with(".jpg") || p.ends_with(".jpeg");
            if (image && p.find(word) != std::string_view::npos) {
                brief.logo = e.rel;
                return;
            }
        }
    }
}

// Surplus colours are removed from the end of the container's own order, not by where they were
// declared.
void apply_cuts(DesignTokens& tokens) {
    if (tokens.fonts.size() > max_fonts) tokens.fonts.resize(max_fonts);
    if (tokens.radii.size() > max_radii) tokens.radii.resize(max_radii);
    while (tokens.colors.size() > colours_kept) tokens.colors.erase(std::prev(tokens.colors.end()));
}

}  // namespace

// Takes the last part of the path: "/srv/app/" gives "app". For "/" nothing is left after the
// slash, so the answer is "Product", as it is for "." and ".." and for a name that is not valid
// UTF-8.
std::string name_from_path(std::string_view repo_path) {
    while (repo_path.size() > 1 && repo_path.ends_with('/')) repo_path.remove_suffix(1);
    const std::size_t slash = repo_path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? repo_path : repo_path.substr(slash + 1);
    if (last.empty() || last == "." || last == ".." || last == "/" || !ve_core::utf8::is_valid(last)) {
        return "Product";
    }
    return std::string(last);
}

ProductBrief scan_repository(std::string_view repo_path) {
    auto root = fs::ConfinedRoot::open(std::filesystem::path(std::string(repo_path)));
    // A root that cannot be opened is not an error to the caller; the brief then holds only the
    // name taken from the path.
    if (!root) {
        ProductBrief brief;
        brief.name = name_from_path(repo_path);
        return brief;
    }
    return scan_repository(repo_path, *root);
}

// Works on a root that is already open; `repo_path` serves only as the last source of a name.
ProductBrief scan_repository(std::string_view repo_path, const fs::ConfinedRoot& root, const WalkLimits& limits) {
    const auto entries = walk_repository(root, limits);
    ProductBrief brief;
    read_manifest(root, entries, brief);
    read_readme(root, entries, brief);
    read_tokens(root, entries, brief);
    read_other_manifests(entries, brief);
    find_logo(entries, brief);
    apply_cuts(brief.tokens);
    // Comes after the manifest and the readme, so the folder's name is used only if neither left
    // one.
    if (brief.name.empty()) brief.name = name_from_path(repo_path);
    return brief;
}

}  // namespace ve_brain::demo
