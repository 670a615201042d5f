#pragma once
// The history of the current branch: its commits from the tip along first
// parents, newest first. Only commit records are read, never snapshots.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ve_core/json/timestamp.hpp"
#include "ve_project/project_error.hpp"
#include "ve_project/version/commit_record.hpp"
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

// Where a walk of the history stopped short: the commit that could not be read
// (none when the branch's reference itself could not be), its file, and why.
struct HistoryGap {
    std::optional<ObjectHash> commit;
    std::filesystem::path file;
    ProjectError error;
};

// The commits of a history that could be read, newest first, and where the walk
// stopped short, if it did: one damaged object hides only itself and what lies
// beyond it on the first-parent chain.
struct ReadableHistory {
    std::vector<CommitInfo> commits;
    std::optional<HistoryGap> gap;
};

namespace version {

// Whole Unix seconds as a UTC time; beyond the calendar's range (years -262143
// to 262142) the epoch.
ve_core::json::Timestamp timestamp_or_epoch(std::int64_t seconds);

// Reads the commits from `tip` along first parents, newest first, handing each
// to `visit` until it returns false or a commit has no parent. Only commit
// records are read, one at a time; one that cannot be read fails the walk.
ProjectResult<void> walk_first_parents(const Repository& repo, const ObjectHash& tip,
                                       const std::function<bool(const ObjectHash&, CommitRecord&)>& visit);

// Empty when the branch has no readable tip; a commit on the chain that cannot
// be read fails the whole listing with its error. Merge parents are not followed.
ProjectResult<std::vector<CommitInfo>> history(const Repository& repo);

// The same, keeping what can be read: empty without a reference; a reference that
// cannot be read, or a commit on the chain that cannot, ends the list with a gap.
ReadableHistory readable_history(const Repository& repo);

}  // namespace version
}  // namespace ve_project
