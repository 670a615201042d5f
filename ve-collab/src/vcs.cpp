/*
 * Files edits submitted by peers as review branches with pull requests, and sends this side's own
 * edits and pull-request updates. A handler coroutine drains received messages and, on the host,
 * hands each submission to `handle_submit` through `run_blocking`. That function holds the
 * folder's lock while it creates a branch, commits the snapshot, switches back and opens the pull
 * request. The sending functions take `edit_sync` from the active session under its lock and
 * release the lock before they go on.
 */
#include "ve_collab/vcs.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <spdlog/logger.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "ve_collab/hex_text.hpp"
#include "ve_collab/session.hpp"
#include "ve_collab/vcs_message.hpp"
#include "ve_core/invariant.hpp"
#include "ve_core/log.hpp"
#include "ve_core/runtime.hpp"
#include "ve_core/unicode.hpp"
#include "ve_core/utf8.hpp"
#include "ve_core/wall_clock.hpp"
#include "ve_project/storage/project_store.hpp"
#include "ve_project/version/branch_name.hpp"
#include "ve_project/version/commit_project.hpp"
#include "ve_project/version/pull_requests.hpp"
#include "ve_project/vesk_codec/reader.hpp"

namespace ve_collab {
namespace {

spdlog::logger& session_log() { return ve_core::log::logger("ve_collab::session"); }

// Standard output, whole lines, as the host's operator reads them.
void print_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Flushed per line, so the text shows at once even when the output is a pipe and not a
    // terminal.
    std::fflush(stdout);
}

std::int64_t unix_seconds_now() {
    const auto since = ve_core::system_wall_clock().now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before 1970 counts as 0.
    return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

asio::awaitable<void> pause(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    // Taking the error here makes a cancelled timer end the pause instead of throwing.
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace

// The tail is built first, so that shortening eats into the name only and the time and number
// survive. "Ann Lee!" at 1700000000 with `n` 2 gives "review-AnnLee-1700000000-2".
std::string review_branch_name(std::string_view name, std::int64_t unix_secs, int n) {
    std::string tail = fmt::format("-{}", unix_secs < 0 ? 0 : unix_secs);
    if (n > 1) tail += fmt::format("-{}", n);
    constexpr std::string_view head = "review-";
    const std::size_t room = ve_project::max_branch_name_bytes - head.size() - tail.size();
    const std::string text = ve_core::utf8::lossy(name);
    std::string kept;
    for (std::size_t pos = 0; pos < text.size();) {
        // `decode_at` moves `pos` past the character, which is what lets the `continue` below make
        // progress.
        const char32_t c = ve_core::utf8::decode_at(text, pos);
        if (!ve_core::unicode::is_letter_or_digit(c)) continue;
        std::string one;
        ve_core::utf8::append(one, c);
        // Counts bytes but cuts between characters: with one byte of room left, a two-byte letter
        // is left out whole.
        if (kept.size() + one.size() > room) break;
        kept += one;
    }
    std::string branch = std::string(head) + (kept.empty() ? std::string("peer") : kept) + tail;
    // Letters the branch rule does not take (some combining forms) fall back.
    if (!ve_project::is_valid_branch_name(branch)) branch = std::string(head) + "peer" + tail;
    return branch;
}

std::string submitter_name(std::string_view name) {
    const std::string text = ve_core::utf8::lossy(name);
    std::string kept;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = ve_core::utf8::decode_at(text, pos);
        // Drops control characters, including line breaks, so the name stays on one line.
        if (c < 0x20 || (c >= 0x7f && c < 0xa0)) continue;
        if (kept.size() + (pos - start) > MAX_SUBMITTER_NAME_BYTES) break;
        kept.append(text, start, pos - start);
    }
    // Trimming follows the length cut, so a cut just after a space leaves no blank at the end. A
    // name with nothing left becomes "Collaborator".
    const std::string_view trimmed = ve_core::unicode::trim(kept);
    return trimmed.empty() ? std::string("Collaborator") : std::string(trimmed);
}

// Returns nothing on success and the failure's text otherwise. `fail` has already logged and
// printed that text, so a caller may drop it.
std::optional<std::string> handle_submit(const std::filesystem::path& project_folder, std::string_view name,
                                         std::string_view title, std::span<const std::uint8_t> snapshot,
                                         std::optional<EndpointId> from) {
    auto fail = [](std::string text) -> std::optional<std::string> {
        session_log().warn("Review submission not filed: {}", text);
        print_line(fmt::format("[collab] handle_submit failed: {}", text));
        return text;
    };
    // Decoded before the lock is taken and the store opened, so an unreadable snapshot leaves the
    // project folder untouched.
    auto project = ve_project::project_from_vesk_bytes(snapshot);
    if (!project.has_value()) return fail(project.error().message);

    // Held until the function returns, because the folder's current branch changes twice on the
    // way. Being declared before `store`, it is released after the store is destroyed.
    auto folder_lock = lock_version_control(project_folder);
    auto store = ve_project::ProjectStore::open(project_folder);
    if (!store.has_value()) return fail(store.error().text());
    const std::string remembered = store->repository.current_branch;
    const std::int64_t now = unix_seconds_now();
    std::string branch = review_branch_name(name, now);
    // Two submissions under one name in the same second would collide, so the second gets "-2",
    // the next "-3" and so on up to "-1000".
    for (int n = 2; store->repository.has_reference(branch) && n <= 1000; ++n) branch = review_branch_name(name, now, n);
    const std::string author = submitter_name(name);
    if (auto created = store->create_branch(branch); !created.has_value()) return fail(created.error().text());
    if (auto switched = store->checkout(branch); !switched.has_value()) return fail(switched.error().text());

    // From here on the folder's head is on the review branch: every way out
    // switches it back first.
    auto fail_on_branch = [&](std::string text) -> std::optional<std::string> {
        // A failed switch back is only logged; the caller still gets the error that led here.
        if (auto back = store->checkout(remembered); !back.has_value()) {
            session_log().warn("Could not switch back to {}: {}", remembered, back.error().text());
        }
        return fail(std::move(text));
    };
    if (auto committed = ve_project::commit_project(*store, *project, title, author); !committed.has_value()) {
        return fail_on_branch(committed.error().text());
    }
    // The switch back comes before the pull request is made, so a failure there can use plain
    // `fail`.
    if (auto back = store->checkout(remembered); !back.has_value()) return fail_on_branch(back.error().text());
    const ve_project::version::RemoteAuthor remote{author, from ? short_peer_id(*from) : std::string()};
    auto pr = ve_project::version::create_pull_request(store->repository, branch, remembered, title, remote);
    if (!pr.has_value()) return fail(pr.error().text());
    session_log().info("Filed review branch {} with pull request {}", branch, pr->id);
    return std::nullopt;
}

asio::awaitable<void> handle_vcs_messages(std::shared_ptr<EditSync> sync, std::string project_path, bool is_host,
                                          std::shared_ptr<std::atomic<bool>> running) {
    auto& runtime = ve_core::runtime::engine_runtime();
    // A null flag ends the loop at once. The flag is read between batches, so a batch already
    // drained is worked through even after it turns false.
    while (running && running->load()) {
        std::vector<ReceivedVcs> batch = sync->vcs_messages().drain();
        if (batch.empty()) {
            co_await pause(VCS_HANDLER_IDLE_WAIT);
            continue;
        }
        for (ReceivedVcs& received : batch) {
            auto* submit = std::get_if<SubmitPeerEdit>(&received.message);
            // Other kinds of message, and every message on a side that is not the host, are taken
            // off the queue and dropped.
            if (submit == nullptr || !is_host) continue;
            // Named before the wait: a temporary inside a co_await expression is not
            // safe with every compiler.
            auto file_submission = [folder = std::filesystem::path(project_path), message = std::move(*submit),
                                    from = received.from]() {
                (void)handle_submit(folder, message.name, message.title, message.snapshot, from);
                return 0;
            };
            // Waiting for each submission before starting the next files them one at a time, in
            // the order they were drained.
            co_await ve_core::runtime::run_blocking(runtime, std::move(file_submission));
        }
    }
}

void spawn_vcs_handler(std::shared_ptr<EditSync> sync, std::string project_path, bool is_host,
                       std::shared_ptr<std::atomic<bool>> running, std::function<void(std::string_view)> on_failure) {
    ve_core::runtime::engine_runtime().spawn(
        "collab version-control messages",
        handle_vcs_messages(std::move(sync), std::move(project_path), is_host, std::move(running)),
        std::move(on_failure));
}

ve_core::expected<void, std::string> collab_submit_edit(
    std::string_view project_path, std::string_view title, std::string_view name,
    const std::function<std::optional<Bytes>(std::string_view)>& export_snapshot) {
    // Blocking a runtime worker could stall the very thread the send needs, so such a call is
    // refused before any work is done.
    if (ve_core::runtime::engine_runtime().on_worker_thread()) {
        ve_core::invariant_failed(
            ve_core::runtime::RuntimeError{ve_core::runtime::RuntimeErrorKind::NestedBlockOn, {}}.text());
    }
    std::shared_ptr<EditSync> sync;
    {
        // The lock covers only this copy. The shared pointer keeps the sync object alive through
        // the export and the send, even if the session ends meanwhile.
        auto active = active_collab().lock();
        if (!active->has_value()) return ve_core::unexpected(std::string("no session"));
        sync = (*active)->session.edit_sync;
    }
    std::optional<Bytes> snapshot = export_snapshot(project_path);
    if (!snapshot) return ve_core::unexpected(std::string("no project"));
    VcsMessage message = SubmitPeerEdit{std::string(name), std::string(title), std::move(*snapshot)};
    auto sent = ve_core::runtime::engine_runtime().block_on(broadcast_vcs(std::move(sync), std::move(message)));
    // Two results are nested: the outer one tells whether `block_on` could run at all, the inner
    // one whether the broadcast worked.
    if (!sent.has_value()) ve_core::invariant_failed(sent.error().text());
    // An inner failure and a count of zero give the caller the same text.
    if (!sent->has_value() || **sent == 0) return ve_core::unexpected(std::string(not_delivered_text));
    return {};
}

// Having no session is not an error here; the caller simply gets no notice.
std::optional<PeerNotice> pull_request_update_send(std::string_view id, std::string_view status) {
    std::shared_ptr<EditSync> sync;
    {
        auto active = active_collab().lock();
        if (!active->has_value()) return std::nullopt;
        sync = (*active)->session.edit_sync;
    }
    return vcs_notice(std::move(sync), PullRequestUpdate{std::string(id), std::string(status)});
}

}  // namespace ve_collab
