#pragma once
// Version-control messages acted on: a joined peer submits its timeline to the
// host, which files it as a review branch with one commit and an open pull
// request into its current branch; closing or merging a pull request tells the
// peers, which drop the news.
#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ve_collab/record_codec.hpp"
#include "ve_collab/sync_edits.hpp"
#include "ve_collab/version_control_lock.hpp"
#include "ve_core/expected.hpp"

namespace ve_collab {

inline constexpr std::chrono::milliseconds VCS_HANDLER_IDLE_WAIT{150};
// Longest submitter name kept as a commit's and pull request's author, in bytes.
inline constexpr std::size_t MAX_SUBMITTER_NAME_BYTES = 128;

// "review-{letters and digits of the name, or peer}-{secs}", and for the n-th
// branch of that name and second "-{n}" after it; the name part cut on a
// character boundary so the whole stays a valid branch name.
std::string review_branch_name(std::string_view name, std::int64_t unix_secs, int n = 1);

// The author a submission is filed under: the name its sender gave, valid UTF-8
// without control characters, trimmed and cut to MAX_SUBMITTER_NAME_BYTES;
// "Collaborator" when nothing is left.
std::string submitter_name(std::string_view name);

// Files one submission on the host, authored by its sender (`from`, when known,
// is recorded as the pull request's remote peer). Two submissions in one second
// get branches of their own. Failures are printed to standard output as
// "[collab] handle_submit failed: {}"; a failure after the switch to the review
// branch switches back first. Returns the failure's text, for tests.
std::optional<std::string> handle_submit(const std::filesystem::path& project_folder, std::string_view name,
                                         std::string_view title, std::span<const std::uint8_t> snapshot,
                                         std::optional<EndpointId> from = std::nullopt);

// Until `running` turns false, takes the waiting messages in order and files
// every submission a host receives. Nothing is dropped for coming often: the
// peer's stream waits while earlier ones are filed.
asio::awaitable<void> handle_vcs_messages(std::shared_ptr<EditSync> sync, std::string project_path, bool is_host,
                                          std::shared_ptr<std::atomic<bool>> running);
void spawn_vcs_handler(std::shared_ptr<EditSync> sync, std::string project_path, bool is_host,
                       std::shared_ptr<std::atomic<bool>> running,
                       std::function<void(std::string_view)> on_failure = {});

// Sends the live project's snapshot (as `export_snapshot` makes it for the path;
// none when the project is not open) to the peers. Fails with "no session", "no
// project", or when no peer acknowledged the message.
ve_core::expected<void, std::string> collab_submit_edit(
    std::string_view project_path, std::string_view title, std::string_view name,
    const std::function<std::optional<Bytes>(std::string_view)>& export_snapshot);

inline constexpr std::string_view not_delivered_text = "submission not delivered: no connected peer received it";

// The notice of a pull request's new status for the session's peers; none
// without a session.
std::optional<PeerNotice> pull_request_update_send(std::string_view id, std::string_view status);

}  // namespace ve_collab
