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
#include "ve_core/steady_clock.hpp"

namespace ve_collab {

inline constexpr std::chrono::milliseconds VCS_HANDLER_IDLE_WAIT{150};
// One submission per sending peer is handled in this span; more are dropped.
inline constexpr std::chrono::seconds SUBMISSION_INTERVAL{2};

// "review-{letters and digits of the name, or peer}-{secs}", the name part cut on
// a character boundary so the whole stays a valid branch name.
std::string review_branch_name(std::string_view name, std::int64_t unix_secs);

// Files one submission on the host. Failures are printed to standard output as
// "[collab] handle_submit failed: {}"; a failure after the switch to the review
// branch switches back first. Returns the failure's text, for tests.
std::optional<std::string> handle_submit(const std::filesystem::path& project_folder, std::string_view name,
                                         std::string_view title, std::span<const std::uint8_t> snapshot);

// Until `running` turns false, takes the waiting messages in order and files the
// host's submissions, one per peer per SUBMISSION_INTERVAL.
asio::awaitable<void> handle_vcs_messages(std::shared_ptr<EditSync> sync, std::string project_path, bool is_host,
                                          std::shared_ptr<std::atomic<bool>> running,
                                          std::shared_ptr<const ve_core::SteadyClock> clock);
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
