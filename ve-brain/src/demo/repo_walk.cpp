/*
 * Lists a repository's files within fixed limits and reads single files from it, going through a
 * ConfinedRoot for both. The walk keeps a stack of pending directories instead of recursing: a
 * directory's own files are output first, then its last pushed subdirectory is taken next. Each
 * entry pairs a cleaned-up relative name with the path used for opening the file.
 */
#include "ve_brain/demo/repo_walk.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "ve_core/utf8.hpp"

namespace ve_brain::demo {

namespace fs = ve_core::fs;

// The leading dot rule also covers hidden names outside the table, such as .github. Matching is
// case-sensitive: "Pods" is skipped, "pods" is not.
bool is_skipped_directory(std::string_view name) noexcept {
    static constexpr std::array<std::string_view, 19> skipped = {
        ".git", "node_modules", "target", "dist", "build", "out", ".next", ".svelte-kit", ".turbo", "venv",
        ".venv", ".vscode", ".idea", ".cache", "__pycache__", "coverage", "vendor", "Pods", "DerivedData"};
    if (!name.empty() && name.front() == '.') return true;
    return std::find(skipped.begin(), skipped.end(), name) != skipped.end();
}

// A root that cannot be opened gives an empty list, the same result as a repository without files.
std::vector<RepoEntry> walk_repository(const std::filesystem::path& root) {
    auto confined = fs::ConfinedRoot::open(root);
    if (!confined) return {};
    return walk_repository(*confined);
}

std::vector<RepoEntry> walk_repository(const fs::ConfinedRoot& root, const WalkLimits& limits) {
    struct Pending {
        std::filesystem::path path;
        std::string rel;  // raw bytes, "" for the root
    };
    std::vector<RepoEntry> out;
    std::vector<Pending> stack{{root.path(), {}}};
    // Seeded with the root, so a directory reached again under another path, the root included, is
    // not listed twice and a cycle cannot keep the walk going.
    std::set<fs::DirIdentity> listed{root.identity()};
    std::size_t listings = 0;
    while (!stack.empty() && listings < limits.max_directories) {
        Pending dir = std::move(stack.back());
        stack.pop_back();
        // Counted before listing, so a directory that fails to list still uses up part of the
        // limit.
        ++listings;
        auto entries = root.list(dir.path);
        if (!entries) continue;
        for (auto& e : *entries) {
            std::string rel = dir.rel.empty() ? e.name : dir.rel + "/" + e.name;
            if (e.kind == fs::EntryKind::Directory) {
                // A name that is not UTF-8 counts as the empty name, which is walked.
                bool valid = ve_core::utf8::is_valid(e.name);
                if (valid && is_skipped_directory(e.name)) continue;
                if (!listed.insert(e.identity).second) continue;
                stack.push_back({std::move(e.path), std::move(rel)});
                continue;
            }
            // Converted here, on the whole path, because rel must keep the raw bytes while it is
            // being joined.
            std::string text = ve_core::utf8::lossy(rel);
            std::replace(text.begin(), text.end(), '\\', '/');
            out.push_back({std::move(text), std::move(e.path)});
            if (out.size() >= limits.max_files) return out;
        }
    }
    return out;
}

// A file over the size limit gives an empty string, while any other refusal gives nullopt, so
// callers can tell the two apart.
std::optional<std::string> read_repo_text(const fs::ConfinedRoot& root, const std::filesystem::path& path) {
    auto text = root.read_text(path, max_read_bytes);
    if (text) return std::move(*text);
    if (text.error() == fs::ReadRefusal::TooLarge) return std::string();
    return std::nullopt;
}

}  // namespace ve_brain::demo
