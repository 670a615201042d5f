#pragma once
// The UI source files a user picks from before a demo is planned, the most
// screen-like first.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ve_brain/demo/repo_walk.hpp"

namespace ve_brain::demo {

// Fields and order of the boundary record the demo operations hand over.
struct RepoFile {
    std::string rel;
    std::uint64_t bytes = 0;  // 0 when the file's metadata cannot be read
    bool suggested = false;   // screen score above 4

    friend bool operator==(const RepoFile&, const RepoFile&) = default;
};

inline constexpr std::size_t max_listed_files = 600;

struct RankedEntry {
    std::int32_t score;
    const RepoEntry* entry;
};

// The entries whose lower-cased `rel` has one of `extensions`, by score
// (highest first) then `rel` in byte order; equal texts keep walk order.
std::vector<RankedEntry> rank_entries(const std::vector<RepoEntry>& entries,
                                      const std::vector<std::string_view>& extensions);

std::vector<RepoFile> list_ui_files(const std::filesystem::path& root);
std::vector<RepoFile> list_ui_files(const ve_core::fs::ConfinedRoot& root, const WalkLimits& limits = {});

}  // namespace ve_brain::demo
