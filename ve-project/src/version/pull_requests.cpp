/*
 * Keeps pull requests as one JSON file each under the repository's pull_requests folder and moves
 * them through their statuses. Creating, approving, closing and marking as merged all end in
 * write_pull_request, and the changed request is returned only after that write has succeeded.
 * Approving and closing load the stored request by id first, whereas mark_merged works on the
 * request its caller passes in. Merging is split up: check_mergeable tests the request, the caller
 * makes the commit, and mark_merged records the outcome. No branch reference is changed here.
 */
#include "ve_project/version/pull_requests.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "../files/project_files.hpp"
#include "ve_core/log.hpp"
#include "ve_core/wall_clock.hpp"
#include "ve_project/version/branch_name.hpp"
#include "ve_project/version/history.hpp"
#include "ve_project/version/login_name.hpp"

namespace ve_project::version {
namespace {

namespace fs = std::filesystem;

spdlog::logger& version_log() { return ve_core::log::logger("ve_project::version"); }

fs::path pull_request_folder(const Repository& repo) { return repo.root / "pull_requests"; }

ProjectError not_found(std::string_view id) {
    return ProjectError::version_control(fmt::format("Pull request '{}' not found", id));
}

std::string_view status_name(PullRequestStatus status) { return ve_core::json::enum_name(status); }

// The reviewer and time of a status change.
void change_status(PullRequest& request, PullRequestStatus status) {
    request.status = status;
    // The reviewer is the local login name for closing and merging as well as for approving, and
    // it replaces the one recorded before.
    request.reviewer = effective_login_name();
    request.updated_at = ve_core::unix_now();
}

}  // namespace

// The id also serves as a file name inside one folder, so slashes are replaced: 1700000000 and
// "feature/login" give "pr-1700000000-feature-login".
std::string pull_request_id(std::int64_t seconds, std::string_view source) {
    std::string name(source);
    std::replace(name.begin(), name.end(), '/', '-');
    return fmt::format("pr-{}-{}", seconds, name);
}

// Counts commits along first parents from the source tip until the target tip is met. With source
// history C3, C2, C1, T and the target at T, the result is 3; with both tips equal it is 0. If the
// target tip is not on that line, nothing stops the count early and every commit walked is
// included.
ProjectResult<std::uint64_t> commits_ahead(const Repository& repo, std::string_view source, std::string_view target) {
    auto source_tip = repo.read_branch_tip(source);
    if (!source_tip.has_value()) return ve_core::unexpected(source_tip.error());
    // An unreadable target tip is no error here: the comparison below is skipped and the walk runs
    // to its own end. An unreadable source tip does fail.
    auto target_tip = repo.read_branch_tip(target);
    std::uint64_t count = 0;
    auto walked = walk_first_parents(repo, *source_tip, [&](const ObjectHash& hash, const CommitRecord&) {
        if (target_tip.has_value() && hash == *target_tip) return false;
        ++count;
        return true;
    });
    if (!walked.has_value()) return ve_core::unexpected(walked.error());
    return count;
}

ProjectResult<PullRequest> create_pull_request(const Repository& repo, std::string_view source,
                                               std::string_view target, std::string_view title,
                                               const std::optional<RemoteAuthor>& remote) {
    // Existence is checked before equality, so naming the same unknown branch twice reports
    // branch_not_found.
    for (auto branch : {source, target}) {
        if (!repo.has_reference(branch)) return ve_core::unexpected(ProjectError::branch_not_found(std::string(branch)));
    }
    if (source == target) {
        return ve_core::unexpected(ProjectError::version_control("Source and target branches must be different"));
    }
    auto ahead = commits_ahead(repo, source, target);
    if (!ahead.has_value()) return ve_core::unexpected(ahead.error());
    // The clock is read once, so the seconds in the id, created_at and updated_at are the same
    // value.
    const std::int64_t now = ve_core::unix_now();
    PullRequest request;
    request.id = pull_request_id(now, source);
    request.source_branch = std::string(source);
    request.target_branch = std::string(target);
    request.title = std::string(title);
    // A request from a remote author carries that author's name; otherwise the local login name is
    // used.
    request.author = remote ? remote->name : effective_login_name();
    if (remote) {
        request.is_remote = true;
        request.remote_peer = remote->peer;
    }
    request.created_at = now;
    request.updated_at = now;
    request.commits_ahead = *ahead;
    if (auto written = write_pull_request(repo, request); !written.has_value()) {
        return ve_core::unexpected(written.error());
    }
    version_log().info("Created pull request '{}': {} -> {}", request.id, source, target);
    return request;
}

ProjectResult<PullRequest> approve_pull_request(const Repository& repo, std::string_view id) {
    auto request = read_pull_request(repo, id);
    if (!request.has_value()) return request;
    // Approval is accepted only from Open, so approving the same request a second time fails and
    // leaves the first reviewer and time in place.
    if (request->status != PullRequestStatus::Open) {
        return ve_core::unexpected(ProjectError::version_control(
            fmt::format("PR '{}' is not open (status: {})", id, status_name(request->status))));
    }
    change_status(*request, PullRequestStatus::Approved);
    if (auto written = write_pull_request(repo, *request); !written.has_value()) {
        return ve_core::unexpected(written.error());
    }
    version_log().info("Approved pull request '{}'", id);
    return request;
}

ProjectResult<PullRequest> close_pull_request(const Repository& repo, std::string_view id) {
    auto request = read_pull_request(repo, id);
    if (!request.has_value()) return request;
    // Merged is the only status refused. Closing a request that is already closed succeeds and
    // records a new reviewer and time.
    if (request->status == PullRequestStatus::Merged) {
        return ve_core::unexpected(ProjectError::version_control(fmt::format("PR '{}' is already merged", id)));
    }
    change_status(*request, PullRequestStatus::Closed);
    if (auto written = write_pull_request(repo, *request); !written.has_value()) {
        return ve_core::unexpected(written.error());
    }
    version_log().info("Closed pull request '{}'", id);
    return request;
}

// Looks only at the request's own fields. Whether the two branches still exist is not examined,
// and an approval is not required, since Open passes too.
ProjectResult<void> check_mergeable(const PullRequest& request) {
    if (request.status != PullRequestStatus::Open && request.status != PullRequestStatus::Approved) {
        return ve_core::unexpected(ProjectError::version_control(
            fmt::format("PR '{}' cannot be merged (status: {})", request.id, status_name(request.status))));
    }
    // create_pull_request already refuses equal branches, but a request read from disk has not
    // been through that check.
    if (request.source_branch == request.target_branch) {
        return ve_core::unexpected(ProjectError::version_control("cannot merge a branch into itself"));
    }
    return {};
}

// The status is not tested here, so check_mergeable has to come first. The commit hash appears
// only in the log line, as its first 8 hex digits, and is not stored in the request.
ProjectResult<PullRequest> mark_merged(const Repository& repo, PullRequest request, const ObjectHash& commit) {
    change_status(request, PullRequestStatus::Merged);
    if (auto written = write_pull_request(repo, request); !written.has_value()) {
        return ve_core::unexpected(written.error());
    }
    version_log().info("Merged pull request '{}' -> commit {}", request.id, hash_to_hex(commit).substr(0, 8));
    return request;
}

ProjectResult<std::vector<PullRequestSummary>> list_pull_requests(const Repository& repo) {
    std::vector<PullRequestSummary> out;
    const auto folder = pull_request_folder(repo);
    // A repository without the folder has no pull requests yet, which gives an empty list and no
    // error.
    if (!files::metadata_readable(folder)) return out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return ve_core::unexpected(ProjectError::io(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().extension() != ".json") continue;
        auto text = files::read_text(it->path());
        if (!text.has_value()) return ve_core::unexpected(text.error());
        auto request = read_pull_request_json(*text);
        // A file that can be read but not parsed is left out, so one damaged request does not hide
        // the others. A file that cannot be read fails the whole list.
        if (!request.has_value()) continue;
        out.push_back({std::move(request->id), std::move(request->source_branch), std::move(request->target_branch),
                       std::move(request->title), std::move(request->author), request->status,
                       request->commits_ahead, request->is_remote, std::move(request->remote_peer),
                       timestamp_or_epoch(request->created_at)});
    }
    // A failed increment turns the iterator into the end iterator and so leaves the loop quietly;
    // only this check tells an error from a finished listing.
    if (ec) return ve_core::unexpected(ProjectError::io(ec));
    // Newest first. Requests with equal seconds keep the order in which the directory listed them,
    // which is unspecified.
    std::stable_sort(out.begin(), out.end(), [](const PullRequestSummary& a, const PullRequestSummary& b) {
        return a.created_at.seconds > b.created_at.seconds;
    });
    return out;
}

ProjectResult<PullRequest> read_pull_request(const Repository& repo, std::string_view id) {
    // The id becomes part of a path below, so it is checked before use. A malformed id gets the
    // same answer as an unknown one.
    if (!is_valid_pull_request_id(id)) return ve_core::unexpected(not_found(id));
    auto text = files::read_text_if_present(pull_request_folder(repo) / (std::string(id) + ".json"));
    if (!text.has_value()) return ve_core::unexpected(text.error());
    // The outer result carries a failed read, the inner optional an absent file; only the latter
    // means "not found".
    if (!text->has_value()) return ve_core::unexpected(not_found(id));
    auto request = read_pull_request_json(**text);
    if (!request.has_value()) {
        return ve_core::unexpected(ProjectError::serialization(fmt::format("Failed to parse PR: {}", request.error().text())));
    }
    return std::move(*request);
}

ProjectResult<void> write_pull_request(const Repository& repo, const PullRequest& request) {
    // Applies the same test as read_pull_request, so a request that gets written can be looked up
    // again by its id.
    if (!is_valid_pull_request_id(request.id)) return ve_core::unexpected(not_found(request.id));
    auto folder = files::store_folder(pull_request_folder(repo), true);
    if (!folder.has_value()) return ve_core::unexpected(folder.error());
    auto written = ve_core::write_file_durably_at(*folder, request.id + ".json", write_pull_request_json(request));
    if (!written.has_value()) return ve_core::unexpected(files::io_error(written.error()));
    return {};
}

}  // namespace ve_project::version
