#pragma once
// The history of the current branch: its commits from the tip along first
// parents, newest first. Only commit records are read, never snapshots.
#include <optional>
#include <string>
#include <vector>

#include "ve_core/json/timestamp.hpp"
#include "ve_project/project_error.hpp"
#include "ve_project/version/repository.hpp"

namespace ve_project {

struct CommitInfo {
    ObjectHash hash{};
    std::string message;
    std::string author;
    // Whole seconds in UTC; a stored time beyond the calendar's range
    // (years -262143 to 262142) reads as the epoch.
    ve_core::json::Timestamp time;
    std::optional<ObjectHash> parent;
    bool is_merge = false;
    friend bool operator==(const CommitInfo&, const CommitInfo&) = default;
};

namespace version {

// Empty when the branch has no readable tip; a commit on the chain that cannot
// be read fails the whole listing with its error. Merge parents are not followed.
ProjectResult<std::vector<CommitInfo>> history(const Repository& repo);

}  // namespace version
}  // namespace ve_project
