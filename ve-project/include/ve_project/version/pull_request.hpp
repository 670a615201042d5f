#pragma once
// One pull request, stored as its own JSON file in the project folder.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ve_core/json/kinds.hpp"

namespace ve_project {

// Stored with capitalised spellings.
enum class PullRequestStatus { Open, Approved, Merged, Closed };

struct PullRequest {
    std::string id;
    std::string source_branch;
    std::string target_branch;
    std::string title;
    std::string author;
    PullRequestStatus status = PullRequestStatus::Open;
    std::int64_t created_at = 0;  // unix time, seconds
    std::int64_t updated_at = 0;
    std::uint64_t commits_ahead = 0;
    std::optional<std::string> reviewer;
    bool is_remote = false;
    std::optional<std::string> remote_peer;
    friend bool operator==(const PullRequest&, const PullRequest&) = default;
};

// The whole text of a pull-request file.
ve_core::json::Result<PullRequest> read_pull_request_json(std::string_view text);
// The pretty form; plain texts and integers only, so it cannot fail.
std::string write_pull_request_json(const PullRequest& request);

}  // namespace ve_project

template <>
struct ve_core::json::EnumNames<ve_project::PullRequestStatus> {
    static constexpr std::string_view names[] = {"Open", "Approved", "Merged", "Closed"};
};
