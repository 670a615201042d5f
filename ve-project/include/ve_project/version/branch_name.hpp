#pragma once
// The one check of the names that become file names under the repository
// folder: branch names (references under `refs/heads/`) and pull-request ids
// (files under `pull_requests/`). Every name is checked before a path is made
// from it, so no name reaches outside its folder.
#include <cstddef>
#include <string_view>

namespace ve_project {

inline constexpr std::size_t max_branch_name_bytes = 128;
inline constexpr std::size_t max_pull_request_id_bytes = 160;

// At most 128 bytes of UTF-8: segments separated by single "/", each non-empty,
// not beginning with "." (so never "." or ".."), made of ASCII letters, digits,
// ".", "_", "-" and letters or digits of other scripts. Names carry a
// collaborator's own name unchanged ("review-café-1712345678").
bool is_valid_branch_name(std::string_view name) noexcept;

// One segment of the branch-name rule, up to 160 bytes ("pr-", the seconds,
// "-" and a branch name with "/" made "-").
bool is_valid_pull_request_id(std::string_view id) noexcept;

}  // namespace ve_project
