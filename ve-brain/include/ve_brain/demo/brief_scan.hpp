#pragma once
// Condenses a product's repository into its brief, reading only files inside
// it. Never fails: whatever cannot be read or understood is left out.
#include <filesystem>
#include <string_view>

#include "ve_brain/demo/product_brief.hpp"
#include "ve_brain/demo/repo_walk.hpp"

namespace ve_brain::demo {

inline constexpr std::size_t max_features = 8;
inline constexpr std::size_t max_fonts = 6;
inline constexpr std::size_t max_radii = 6;
inline constexpr std::size_t colours_collected = 32;
inline constexpr std::size_t colours_kept = 16;

ProductBrief scan_repository(std::string_view repo_path);
ProductBrief scan_repository(std::string_view repo_path, const ve_core::fs::ConfinedRoot& root,
                             const WalkLimits& limits = {});

// The product name a folder path gives: its last component, or "Product".
std::string name_from_path(std::string_view repo_path);

}  // namespace ve_brain::demo
