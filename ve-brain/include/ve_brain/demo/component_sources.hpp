#pragma once
// The component sources that ground scene synthesis: the files the user
// picked, or the best-ranked UI files within a byte budget.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ve_brain/demo/repo_walk.hpp"

namespace ve_brain::demo {

struct ComponentFile {
    std::string rel;
    std::string source;  // the whole file, untrimmed

    friend bool operator==(const ComponentFile&, const ComponentFile&) = default;
};

inline constexpr std::size_t max_collected_files = 24;
// What the planning operation passes as the budget.
inline constexpr std::uint64_t grounding_budget_bytes = 196'608;

std::vector<ComponentFile> collect_components(const std::filesystem::path& root, std::uint64_t budget);
std::vector<ComponentFile> collect_components(const ve_core::fs::ConfinedRoot& root, std::uint64_t budget,
                                              const WalkLimits& limits = {});

// Reads the selected paths in the caller's order. A path is read only when the
// listing could have offered it: relative, no empty, "." or ".." component, no
// skipped or dot folder, a listed extension, and inside the repository.
std::vector<ComponentFile> read_selected_files(const std::filesystem::path& root,
                                               const std::vector<std::string>& selected, std::uint64_t budget);

// Whether a selected path passes the checks above that need no file system.
bool is_selectable_path(std::string_view rel);

}  // namespace ve_brain::demo
