#pragma once
// Pull requests of a repository: one file `pull_requests/<id>.json` each under
// `.kestrova`, and the moves of their status (Open → Approved; Open, Approved or
// Closed → Closed; Open or Approved → Merged). Ids are checked before any path is
// made from them, so a peer's id never reaches outside that folder.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve_core/json/timestamp.hpp"
#include "ve_project/project_error.hpp"
#include "ve_project/version/pull_request.hpp"
#include "ve_project/version/repository.hpp"

namespace ve_project {

// One entry of a listing; `created_at` beyond the calendar's range is the epoch.
struct PullRequestSummary {
    std::string id;
    std::string source_branch;
    std::string target_branch;
    std::string title;
    std::string author;
    PullRequestStatus status = PullRequestStatus::Open;
    std::uint64_t commits_ahead = 0;
    bool is_remote = false;
    std::optional<std::string> remote_peer;
    ve_core::json::Timestamp created_at;
    friend bool operator==(const PullRequestSummary&, const PullRequestSummary&) = default;
};

namespace version {

// "pr-<seconds>-<source with every / made ->".
std::string pull_request_id(std::int64_t seconds, std::string_view source);

// Commits on the source's first-parent chain down to (not counting) the target's
// tip; the whole chain when the target has no commits.
ProjectResult<std::uint64_t> commits_ahead(const Repository& repo, std::string_view source, std::string_view target);

// Who proposes a pull request from another copy: the name it gave, and the
// short form of the peer it came from.
struct RemoteAuthor {
    std::string name;
    std::string peer;
};

// A new Open record by the effective user (or, from a collaborator, by `remote`),
// written to its file.
ProjectResult<PullRequest> create_pull_request(const Repository& repo, std::string_view source,
                                               std::string_view target, std::string_view title,
                                               const std::optional<RemoteAuthor>& remote = std::nullopt);
ProjectResult<PullRequest> approve_pull_request(const Repository& repo, std::string_view id);
ProjectResult<PullRequest> close_pull_request(const Repository& repo, std::string_view id);

// Refuses a record that may not be merged: a status other than Open or Approved,
// or a source equal to its target.
ProjectResult<void> check_mergeable(const PullRequest& request);
// Marks the record Merged by the effective user, writes it and logs the commit.
ProjectResult<PullRequest> mark_merged(const Repository& repo, PullRequest request, const ObjectHash& commit);

// Newest first by creation time; files that do not parse are left out.
ProjectResult<std::vector<PullRequestSummary>> list_pull_requests(const Repository& repo);
// "Pull request '{}' not found" for a missing file or an id that is no valid id.
ProjectResult<PullRequest> read_pull_request(const Repository& repo, std::string_view id);
// Replaces the record's file durably, making the folder when needed.
ProjectResult<void> write_pull_request(const Repository& repo, const PullRequest& request);

}  // namespace version
}  // namespace ve_project
