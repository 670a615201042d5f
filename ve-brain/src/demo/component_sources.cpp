/*
 * Gathers the text of a repository's source files under one byte budget, either by ranking what a
 * walk finds or by reading a caller's list of paths. Both ways read through a confined root and
 * end in the same acceptance step, which keeps the running total. Listed paths must also pass a
 * check of their spelling before they are resolved. A root that cannot be opened gives an empty
 * list.
 */
#include "ve_brain/demo/component_sources.hpp"

#include "ve_brain/demo/screen_score.hpp"
#include "ve_brain/demo/ui_files.hpp"
#include "ve_core/unicode.hpp"

namespace ve_brain::demo {

namespace {

// Adds the file when its text is readable, not blank and fits the budget.
bool try_accept(const ve_core::fs::ConfinedRoot& root, const std::filesystem::path& path, std::string rel,
                std::uint64_t budget, std::uint64_t& total, std::vector<ComponentFile>& out) {
    auto text = read_repo_text(root, path);
    if (!text || ve_core::unicode::is_blank(*text)) return false;
    // A file that does not fit is skipped and does not end the search. With a budget of 100 and 70
    // used, a file of 40 is passed over and a later one of 30 is still taken, filling the budget
    // exactly.
    if (total + text->size() > budget) return false;
    // Counted before the text is moved away on the next line.
    total += text->size();
    out.push_back({std::move(rel), std::move(*text)});
    return true;
}

}  // namespace

std::vector<ComponentFile> collect_components(const std::filesystem::path& root, std::uint64_t budget) {
    auto confined = ve_core::fs::ConfinedRoot::open(root);
    if (!confined) return {};
    return collect_components(*confined, budget);
}

std::vector<ComponentFile> collect_components(const ve_core::fs::ConfinedRoot& root, std::uint64_t budget,
                                              const WalkLimits& limits) {
    const auto entries = walk_repository(root, limits);
    std::vector<ComponentFile> out;
    std::uint64_t total = 0;
    // Entries are tried in rank order, so the budget goes to the higher-ranked files first.
    for (const auto& r : rank_entries(entries, collected_extensions())) {
        // The limit counts accepted files, not tried ones; blank or oversized files use up no
        // place.
        if (out.size() == max_collected_files) break;
        try_accept(root, r.entry->path, r.entry->rel, budget, total, out);
    }
    return out;
}

// Judges the spelling only and does not touch the disk. The path must be relative, with a listed
// extension and without empty, "." or ".." parts.
bool is_selectable_path(std::string_view rel) {
    if (rel.empty() || rel.front() == '/' || rel.find('\0') != std::string_view::npos) return false;
    if (!has_extension(ascii_lower(rel), listed_extensions())) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = rel.find('/', start);
        const std::string_view part = rel.substr(start, slash == std::string_view::npos ? rel.npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        // The last part is the file's name, so it returns before the folder test below.
        if (slash == std::string_view::npos) return true;
        if (is_skipped_directory(part)) return false;  // folders only; covers every dot folder
        start = slash + 1;
    }
}

std::vector<ComponentFile> read_selected_files(const std::filesystem::path& root,
                                               const std::vector<std::string>& selected, std::uint64_t budget) {
    auto confined = ve_core::fs::ConfinedRoot::open(root);
    if (!confined) return {};
    std::vector<ComponentFile> out;
    std::uint64_t total = 0;
    // The result keeps the caller's order. Only the budget limits the number of files, and a path
    // listed twice is read and counted twice.
    for (const auto& rel : selected) {
        if (!is_selectable_path(rel)) continue;
        auto path = confined->resolve(rel);
        if (!path) continue;
        try_accept(*confined, *path, rel, budget, total, out);
    }
    return out;
}

}  // namespace ve_brain::demo
