#include "ve_ffi/version_control_bodies.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ve_collab/version_control_lock.hpp"
#include "ve_core/diff.hpp"
#include "ve_ffi/project_error_conversion.hpp"
#include "ve_ffi/merge_base.hpp"
#include "ve_ffi/session_registry.hpp"
#include "ve_ffi/timeline_conversion.hpp"
#include "ve_project/version/commit.hpp"
#include "ve_project/version/commit_project.hpp"
#include "ve_project/version/pull_requests.hpp"

namespace ve_ffi::version_control {
namespace {

using ve_core::unexpected;

ve_core::json::Result<ve_core::Project> parse_project(std::span<const std::uint8_t> bytes) {
    return ve_core::Project::from_json_bytes(bytes);
}

// The live project of the folder's session, read under the session's lock, which is
// released before the store is touched.
ve_core::expected<ve_core::Project, FfiError> live_project(std::string_view project_path) {
    auto session = ensure_session(project_path);
    if (!session.has_value()) return unexpected(session.error());
    return read_session_project(**session);
}

// The project a commit recorded, or none when its snapshot cannot be read.
std::optional<ve_core::Project> commit_project_of(const ve_project::Repository& repo,
                                                  const ve_project::ObjectHash& commit) {
    auto bytes = ve_project::commit_snapshot(repo, commit);
    if (!bytes.has_value()) return std::nullopt;
    auto project = parse_project(*bytes);
    if (!project.has_value()) return std::nullopt;
    return std::move(*project);
}

// The last entry of a history that stops short: the commit that cannot be read
// (its hash, when known) and why, naming the file.
FfiCommit gap_record(const ve_project::HistoryGap& gap) {
    FfiCommit record;
    if (gap.commit) {
        record.hash = ve_project::hash_to_hex(*gap.commit);
        record.short_hash = record.hash.substr(0, 7);
    }
    // A missing object's text names its file already.
    const std::string why = gap.error.kind() == ve_project::ProjectError::Kind::NotFound
                                ? gap.error.text()
                                : gap.error.naming(gap.file).text();
    record.message = gap.commit ? "Unreadable commit, history before it not shown: " + why
                                : "Unreadable branch reference: " + why;
    return record;
}

void count_changes(const std::vector<ve_core::Change>& changes, FfiCommit& commit) {
    for (const auto& change : changes) {
        auto column = ve_core::history_count_class(change.kind());
        if (!column) continue;
        switch (*column) {
            case ve_core::ChangeClass::Added: ++commit.added; break;
            case ve_core::ChangeClass::Removed: ++commit.removed; break;
            case ve_core::ChangeClass::Modified: ++commit.modified; break;
        }
    }
}

// A timeline from the snapshot bytes a branch operation yields.
ve_core::expected<FfiTimeline, FfiError> adopt_snapshot(std::string_view project_path,
                                                        std::span<const std::uint8_t> bytes) {
    auto project = parse_project(bytes);
    if (!project.has_value()) return unexpected(FfiError::parse(project.error().text()));
    return adopt_project(project_path, *project);
}

// A branch switch of the store that puts the branch's project in the working file
// before `HEAD` moves. Should `HEAD` then fail to move, the project that was live
// goes back, so that the working file is the branch `HEAD` names either way.
class BranchSwitch {
public:
    explicit BranchSwitch(std::string_view project_path) : project_path_(project_path) {}

    ve_project::ProjectStore::PlaceSnapshot placer() {
        return [this](std::span<const std::uint8_t> snapshot) -> ve_project::ProjectResult<void> {
            auto project = parse_project(snapshot);
            if (!project.has_value()) return refuse(FfiError::parse(project.error().text()));
            // Read first: a working file that cannot be read is left as it is, and
            // the switch stops here.
            auto before = live_project(project_path_);
            if (!before.has_value()) return refuse(before.error());
            auto adopted = adopt_project(project_path_, *project);
            if (!adopted.has_value()) return refuse(adopted.error());
            previous_ = std::move(*before);
            timeline_ = std::move(*adopted);
            return {};
        };
    }

    // The error to report for a failed switch: the placing's own, or the store's
    // after the previous project was put back.
    FfiError failure(const ve_project::ProjectError& error) {
        if (placing_failure_) return std::move(*placing_failure_);
        if (previous_) (void)adopt_project(project_path_, *previous_);
        return io_error(error);
    }

    FfiTimeline take_timeline() { return std::move(*timeline_); }

private:
    ve_core::unexpected<ve_project::ProjectError> refuse(FfiError error) {
        auto marker = ve_project::ProjectError::io_message(error.message);
        placing_failure_ = std::move(error);
        return ve_core::unexpected(std::move(marker));
    }

    std::string project_path_;
    std::optional<FfiError> placing_failure_;
    std::optional<ve_core::Project> previous_;
    std::optional<FfiTimeline> timeline_;
};

// What the live project is compared with before the branch has a commit: a new
// project without tracks, so everything live shows as added. (A new project's
// default tracks carry ids of their own, and would show as removed.)
ve_core::Project fresh_base(std::string name) {
    ve_core::Project base = ve_core::Project::make(std::move(name));
    for (auto& s : base.sequences) {
        s.video_tracks.clear();
        s.audio_tracks.clear();
    }
    return base;
}

// Before a version-control operation writes into the folder: the live session, so
// that while another window holds the project the refusal comes before anything
// on disk changes.
ve_core::expected<void, FfiError> claim_folder(std::string_view project_path) {
    auto session = ensure_session(project_path);
    if (!session.has_value()) return unexpected(session.error());
    return {};
}

// Version-control work on one folder, the host's filing of peers' submissions
// included, runs one at a time.
std::unique_lock<std::mutex> lock_folder(std::string_view project_path) {
    return ve_collab::lock_version_control(std::filesystem::path(project_path));
}

}  // namespace

ve_core::expected<ve_project::ProjectStore, FfiError> open_project_store(std::string_view project_path) {
    auto folder = checked_project_path(project_path);
    if (!folder.has_value()) return unexpected(folder.error());
    auto store = ve_project::ProjectStore::open(*folder);
    if (!store.has_value()) return unexpected(io_error(store.error()));
    return std::move(*store);
}

ve_core::expected<FfiTimeline, FfiError> adopt_project(std::string_view project_path,
                                                       const ve_core::Project& project) {
    auto session = ensure_session(project_path);
    if (!session.has_value()) return unexpected(session.error());
    if (auto saved = save_session_project(**session, project); !saved.has_value()) return unexpected(saved.error());
    // The application takes this timeline in place of its own.
    FfiTimeline timeline = project_to_timeline(project);
    remember_merge_base(*session, timeline);
    return timeline;
}

FfiChange change_record(const ve_core::Change& change) {
    std::string text = change.text();
    if (text.size() >= 2 && (text.starts_with("+ ") || text.starts_with("- ") || text.starts_with("~ "))) {
        text.erase(0, 2);
    }
    return FfiChange{std::move(text), std::string(ve_core::change_class_text(change.change_class()))};
}

std::string_view pull_request_status_text(ve_project::PullRequestStatus status) {
    switch (status) {
        case ve_project::PullRequestStatus::Open: return "open";
        case ve_project::PullRequestStatus::Approved: return "approved";
        case ve_project::PullRequestStatus::Merged: return "merged";
        case ve_project::PullRequestStatus::Closed: return "closed";
    }
    return "open";
}

Seq<FfiChange> vc_status(Str project_path) {
    const auto folder_lock = lock_folder(project_path);
    // A folder that is not there has nothing pending (and gets no session).
    auto folder = checked_project_path(project_path);
    struct stat info {};
    if (!folder.has_value() || ::stat(folder->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
    auto live = live_project(project_path);
    // A working file that cannot be read is not "nothing to commit": say so.
    if (!live.has_value()) return {FfiChange{"Working file cannot be read: " + live.error().message, "modified"}};

    std::optional<ve_core::Project> head;
    if (auto store = open_project_store(project_path); store.has_value()) {
        if (auto bytes = store->head_project(); bytes.has_value()) {
            if (auto parsed = parse_project(*bytes); parsed.has_value()) head = std::move(*parsed);
        }
    }
    const ve_core::Project base = head ? std::move(*head) : fresh_base(live->name);
    std::vector<ve_core::Change> changes = ve_core::diff_projects(base, *live);

    // The comparison describes clips, tracks, markers and media only; any other
    // difference from the head is still something to commit.
    if (head && changes.empty()) {
        auto head_json = ve_core::write_project_json(base);
        auto live_json = ve_core::write_project_json(*live);
        if (head_json.has_value() && live_json.has_value() && *head_json != *live_json) {
            changes.push_back(ve_core::Change{ve_core::Change::OtherProjectChanges{}});
        }
    }

    Seq<FfiChange> out;
    out.reserve(changes.size());
    for (const auto& change : changes) out.push_back(change_record(change));
    return out;
}

ve_core::expected<void, FfiError> vc_commit(Str project_path, Str message) {
    const auto folder_lock = lock_folder(project_path);
    auto live = live_project(project_path);
    if (!live.has_value()) return unexpected(live.error());
    auto store = open_project_store(project_path);
    if (!store.has_value()) return unexpected(store.error());
    if (auto committed = ve_project::commit_project(*store, *live, message); !committed.has_value()) {
        return unexpected(io_error(committed.error()));
    }
    return {};
}

Seq<FfiCommit> vc_history(Str project_path) {
    const auto folder_lock = lock_folder(project_path);
    auto store = open_project_store(project_path);
    if (!store.has_value()) return {};
    // What can be read is listed; where the history stops short is named in a last
    // entry, so that damage shows instead of hiding the whole history.
    const auto readable = store->readable_history();

    Seq<FfiCommit> out;
    out.reserve(readable.commits.size() + 1);
    // Along the first-parent chain a commit's parent is the next entry: each
    // snapshot is read once, and at most two projects are held at a time.
    std::optional<ve_project::ObjectHash> carried_hash;
    std::optional<ve_core::Project> carried;
    for (const auto& entry : readable.commits) {
        FfiCommit commit;
        commit.hash = ve_project::hash_to_hex(entry.hash);
        commit.short_hash = commit.hash.substr(0, 7);
        commit.message = entry.message;
        commit.author = entry.author;
        commit.unix_time = entry.time.seconds;
        commit.is_merge = entry.is_merge;
        if (entry.parent) {
            std::optional<ve_core::Project> newer =
                carried_hash == entry.hash ? std::move(carried) : commit_project_of(store->repository, entry.hash);
            std::optional<ve_core::Project> older = commit_project_of(store->repository, *entry.parent);
            if (newer && older) count_changes(ve_core::diff_projects(*older, *newer), commit);
            carried_hash = *entry.parent;
            carried = std::move(older);
        }
        out.push_back(std::move(commit));
    }
    if (readable.gap) out.push_back(gap_record(*readable.gap));
    return out;
}

Seq<Str> vc_branches(Str project_path) {
    const auto folder_lock = lock_folder(project_path);
    auto store = open_project_store(project_path);
    if (!store.has_value()) return {};
    auto branches = store->branches();
    if (!branches.has_value()) return {};
    return std::move(*branches);
}

Str vc_current_branch(Str project_path) {
    const auto folder_lock = lock_folder(project_path);
    auto store = open_project_store(project_path);
    if (!store.has_value()) return "main";
    return std::move(store->repository.current_branch);
}

ve_core::expected<Opt<FfiTimeline>, FfiError> vc_create_branch(Str project_path, Str name, Str base) {
    const auto folder_lock = lock_folder(project_path);
    if (auto claimed = claim_folder(project_path); !claimed.has_value()) return unexpected(claimed.error());
    auto store = open_project_store(project_path);
    if (!store.has_value()) return unexpected(store.error());
    BranchSwitch change(project_path);
    auto created = store->create_branch_from(name, base, change.placer());
    if (!created.has_value()) return unexpected(change.failure(created.error()));
    // Branching from the current branch keeps the live document, uncommitted work included.
    if (!created->has_value()) return Opt<FfiTimeline>{};
    return Opt<FfiTimeline>{change.take_timeline()};
}

ve_core::expected<FfiTimeline, FfiError> vc_checkout(Str project_path, Str branch) {
    const auto folder_lock = lock_folder(project_path);
    if (auto claimed = claim_folder(project_path); !claimed.has_value()) return unexpected(claimed.error());
    auto store = open_project_store(project_path);
    if (!store.has_value()) return unexpected(store.error());
    BranchSwitch change(project_path);
    auto snapshot = store->checkout(branch, change.placer());
    if (!snapshot.has_value()) return unexpected(change.failure(snapshot.error()));
    return change.take_timeline();
}

ve_core::expected<FfiTimeline, FfiError> vc_merge(Str project_path, Str branch) {
    const auto folder_lock = lock_folder(project_path);
    if (auto claimed = claim_folder(project_path); !claimed.has_value()) return unexpected(claimed.error());
    auto store = open_project_store(project_path);
    if (!store.has_value()) return unexpected(store.error());
    auto merged = store->merge_branch(branch);
    if (!merged.has_value()) return unexpected(io_error(merged.error()));
    return adopt_project(project_path, *merged);
}

Seq<FfiPullRequest> vc_pull_requests(Str project_path) {
    const auto folder_lock = lock_folder(project_path);
    auto store = open_project_store(project_path);
    if (!store.has_value()) return {};
    auto listed = ve_project::version::list_pull_requests(store->repository);
    if (!listed.has_value()) return {};
    Seq<FfiPullRequest> out;
    out.reserve(listed->size());
    for (auto& pr : *listed) {
        out.push_back(FfiPullRequest{std::move(pr.id), std::move(pr.title), std::move(pr.author),
                                     std::move(pr.source_branch), std::move(pr.target_branch),
                                     std::string(pull_request_status_text(pr.status))});
    }
    return out;
}

ve_core::expected<void, FfiError> vc_approve_pr(Str project_path, Str pr_id) {
    const auto folder_lock = lock_folder(project_path);
    auto store = open_project_store(project_path);
    if (!store.has_value()) return unexpected(store.error());
    if (auto approved = ve_project::version::approve_pull_request(store->repository, pr_id); !approved.has_value()) {
        return unexpected(io_error(approved.error()));
    }
    return {};
}

ve_core::expected<void, FfiError> vc_close_pr(Str project_path, Str pr_id) {
    refuse_on_runtime_worker();
    {
        const auto folder_lock = lock_folder(project_path);
        auto store = open_project_store(project_path);
        if (!store.has_value()) return unexpected(store.error());
        if (auto closed = ve_project::version::close_pull_request(store->repository, pr_id); !closed.has_value()) {
            return unexpected(io_error(closed.error()));
        }
    }
    // The peers are told with the folder free: one that does not answer holds up
    // no other operation on the project, and the close stands whatever they do.
    (void)notify_pull_request_update(pr_id, "closed");
    return {};
}

ve_core::expected<FfiTimeline, FfiError> vc_merge_pr(Str project_path, Str pr_id) {
    refuse_on_runtime_worker();
    ve_core::expected<FfiTimeline, FfiError> adopted = unexpected(FfiError::io(""));
    {
        const auto folder_lock = lock_folder(project_path);
        if (auto claimed = claim_folder(project_path); !claimed.has_value()) return unexpected(claimed.error());
        auto store = open_project_store(project_path);
        if (!store.has_value()) return unexpected(store.error());
        auto merged = store->merge_pull_request(pr_id);
        if (!merged.has_value()) return unexpected(io_error(merged.error()));
        adopted = adopt_project(project_path, *merged);
    }
    // As for a close; the merge stands on disk even when the live session could
    // not take it, so the peers hear of it either way.
    (void)notify_pull_request_update(pr_id, "merged");
    return adopted;
}

}  // namespace ve_ffi::version_control
