#pragma once
// The one bounded, deterministic walk over a product's source repository that
// every repository reader of the demo generator goes through.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ve_core/fs/confined_root.hpp"

namespace ve_brain::demo {

// One regular file found by the walk.
struct RepoEntry {
    std::string rel;             // relative to the root, lossy UTF-8, "/" separators
    std::filesystem::path path;  // checked path inside the root, used to read the file
};

struct WalkLimits {
    std::size_t max_files = 5'000;
    // An endless tree of empty folders would never reach the file limit.
    std::size_t max_directories = 20'000;
};

// Largest file any repository reader reads; a larger one counts as empty text.
inline constexpr std::size_t max_read_bytes = 524'288;

// Folders the walk never enters (besides every name beginning with ".").
bool is_skipped_directory(std::string_view name) noexcept;

// Files in walk order: a folder's own files in name order, then its
// subfolders in descending name order, each depth first. Never fails; what
// cannot be listed is left out.
std::vector<RepoEntry> walk_repository(const std::filesystem::path& root);
std::vector<RepoEntry> walk_repository(const ve_core::fs::ConfinedRoot& root, const WalkLimits& limits = {});

// The file's text as the readers see it: empty when it is over
// `max_read_bytes`, nothing when it cannot be read or is not UTF-8.
std::optional<std::string> read_repo_text(const ve_core::fs::ConfinedRoot& root, const std::filesystem::path& path);

}  // namespace ve_brain::demo
