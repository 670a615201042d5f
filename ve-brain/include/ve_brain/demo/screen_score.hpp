#pragma once
// How screen-like a UI source file looks from its path alone: the one ranking
// shared by the file listing and the automatic collection.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ve_brain::demo {

std::int32_t screen_score(std::string_view rel);

// Text with ASCII letters lower-cased and every other byte kept.
std::string ascii_lower(std::string_view text);

// Whether the lower-cased path ends with one of `extensions`.
bool has_extension(std::string_view lower_rel, const std::vector<std::string_view>& extensions) noexcept;

// The extensions the listing offers, and the ones collected for grounding.
const std::vector<std::string_view>& listed_extensions();
const std::vector<std::string_view>& collected_extensions();

}  // namespace ve_brain::demo
