#pragma once
// Reading projects back out of commits: the current branch's head, and the
// readable changes between two commits.
#include <cstdint>
#include <vector>

#include "ve_core/change.hpp"
#include "ve_project/project_error.hpp"
#include "ve_project/version/repository.hpp"

namespace ve_project {

// The snapshot bytes (project JSON) of the current branch's tip; CommitNotFound
// "No commits on branch '{}'" before the first commit.
ProjectResult<std::vector<std::uint8_t>> head_project(const Repository& repo);

// The changes from the project of `older` to that of `newer`. A snapshot that
// is no project is Serialization with the JSON reader's text.
ProjectResult<std::vector<ve_core::Change>> diff_commits(const Repository& repo, const ObjectHash& older,
                                                         const ObjectHash& newer);

}  // namespace ve_project
