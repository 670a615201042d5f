/*
 * Walks a repository, ranks the files with listed extensions and returns the best of them with
 * their sizes.
 */
#include "ve_brain/demo/ui_files.hpp"

#include <algorithm>

#include "ve_brain/demo/screen_score.hpp"

namespace ve_brain::demo {

// The result points into entries, which must outlive it and not be resized meanwhile.
std::vector<RankedEntry> rank_entries(const std::vector<RepoEntry>& entries,
                                      const std::vector<std::string_view>& extensions) {
    std::vector<RankedEntry> ranked;
    for (const auto& e : entries) {
        if (e.rel.empty() || !has_extension(ascii_lower(e.rel), extensions)) continue;
        ranked.push_back({screen_score(e.rel), &e});
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const RankedEntry& a, const RankedEntry& b) {
        if (a.score != b.score) return a.score > b.score;
        // Equal scores fall back to the path, so the order doesn't depend on how the walk found
        // the files.
        return a.entry->rel < b.entry->rel;
    });
    return ranked;
}

// A root that can't be opened gives an empty list, not an error.
std::vector<RepoFile> list_ui_files(const std::filesystem::path& root) {
    auto confined = ve_core::fs::ConfinedRoot::open(root);
    if (!confined) return {};
    return list_ui_files(*confined);
}

std::vector<RepoFile> list_ui_files(const ve_core::fs::ConfinedRoot& root, const WalkLimits& limits) {
    const auto entries = walk_repository(root, limits);
    const auto ranked = rank_entries(entries, listed_extensions());
    std::vector<RepoFile> out;
    out.reserve(std::min(ranked.size(), max_listed_files));
    for (const auto& r : ranked) {
        // The cap comes after ranking, so the lowest ranked files are the ones dropped, and their
        // sizes are not read.
        if (out.size() == max_listed_files) break;
        out.push_back({r.entry->rel, root.file_size(r.entry->path).value_or(0), r.score > 4});
    }
    return out;
}

}  // namespace ve_brain::demo
