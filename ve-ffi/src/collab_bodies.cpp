#include "ve_ffi/collab_bodies.hpp"

#include <memory>
#include <utility>

#include "ve_collab/presence.hpp"
#include "ve_collab/session.hpp"
#include "ve_collab/vcs.hpp"
#include "ve_core/log.hpp"
#include "ve_ffi/session_registry.hpp"

namespace ve_ffi {
namespace {

using ve_core::unexpected;

FfiPeer peer_record(ve_collab::PresenceEntry entry) {
    return FfiPeer{std::move(entry.id), std::move(entry.name), true, entry.playhead, std::move(entry.selected),
                   entry.cursor};
}

Seq<FfiPeer> peer_records(std::vector<ve_collab::PresenceEntry> entries) {
    Seq<FfiPeer> out;
    out.reserve(entries.size());
    for (auto& e : entries) out.push_back(peer_record(std::move(e)));
    return out;
}

// Makes sure the project's live session is open.
ve_core::expected<void, FfiError> open_live_session(std::string_view project_path) {
    auto session = ensure_session(project_path);
    if (!session.has_value()) return unexpected(session.error());
    return {};
}

// Puts an empty session in the registry for the folder; the one it replaces is
// closed, its last write on disk.
ve_core::expected<void, FfiError> start_blank_session(std::string_view project_path) {
    auto folder = checked_project_path(project_path);
    if (!folder.has_value()) return unexpected(folder.error());
    auto blank = ve_project::blank_project_session(*folder);
    if (!blank.has_value()) return unexpected(FfiError::io(std::move(blank.error().message)));
    replace_session(project_path, std::move(*blank));
    return {};
}

}  // namespace

ve_core::expected<bool, std::string> RegistryProjectLink::import_update(std::span<const std::uint8_t> bytes) {
    const std::span<const std::uint8_t> one[] = {bytes};
    return import_updates(one).at(0);
}

std::vector<ve_core::expected<bool, std::string>> RegistryProjectLink::import_updates(
    std::span<const std::span<const std::uint8_t>> updates) {
    std::vector<ve_core::expected<bool, std::string>> results;
    results.reserve(updates.size());
    std::optional<ve_project::PendingFileWrite> pending;
    {
        auto session = find_session(project_path_);
        if (!session) {
            for (std::size_t i = 0; i < updates.size(); ++i) results.push_back(unexpected(std::string("no project")));
            return results;
        }
        auto held = session->hold();
        for (std::span<const std::uint8_t> bytes : updates) {
            auto merged = session->merge_remote(bytes);
            if (!merged.has_value()) {
                results.push_back(unexpected(merged.error().message));
                continue;
            }
            results.push_back(merged->has_value());
            // The newest snapshot carries every earlier one.
            if (*merged) pending = std::move(*merged);
        }
    }
    if (pending) {
        // The document took the updates whatever becomes of the file: they stay
        // reported as changes, so the application reads them, and the failed write is
        // reported on its own. The next write of the session carries them to disk.
        if (auto written = pending->write(); !written.has_value()) {
            ve_core::log::logger("ve_collab::sync_edits")
                .warn("[edit_sync] merged a peer's edit, but the working file was not written: {}",
                      written.error().message);
        }
    }
    return results;
}

std::optional<ve_collab::Bytes> RegistryProjectLink::export_update(bool full) {
    auto session = find_session(project_path_);
    if (!session) return std::nullopt;
    auto held = session->hold();
    return session->export_snapshot(full);
}

ve_core::expected<std::vector<ve_core::MediaItem>, std::string> RegistryProjectLink::media_items() {
    auto session = find_session(project_path_);
    if (!session) return unexpected(std::string("no project"));
    {
        // A joined project starts as an empty document waiting for the host's: it has
        // no media of its own yet, which is no failure.
        auto held = session->hold();
        if (session->doc().oplog_vv().empty()) return std::vector<ve_core::MediaItem>{};
    }
    auto project = read_session_project(*session);
    if (!project.has_value()) return unexpected(project.error().message);
    std::vector<ve_core::MediaItem> items;
    items.reserve(project->media_pool.size());
    for (const auto& [id, item] : project->media_pool) items.push_back(item);
    return items;
}

std::optional<ve_collab::Bytes> export_live_snapshot(std::string_view project_path) {
    auto session = find_session(project_path);
    if (!session) return std::nullopt;
    auto held = session->hold();
    auto exported = session->export_();
    if (!exported.has_value()) return std::nullopt;
    return ve_collab::Bytes(exported->begin(), exported->end());
}

namespace collab {

ve_core::expected<Str, FfiError> collab_start(Str project_path) {
    // Refused before the project is touched.
    if (ve_collab::collab_active()) return unexpected(FfiError::io(std::string(ve_collab::already_active_text)));
    if (auto opened = open_live_session(project_path); !opened.has_value()) return unexpected(opened.error());
    auto code = ve_collab::collab_start(project_path, std::make_shared<RegistryProjectLink>(project_path));
    if (!code.has_value()) return unexpected(FfiError::io(code.error()));
    return std::move(*code);
}

ve_core::expected<void, FfiError> collab_join(Str code, Str project_path) {
    if (ve_collab::collab_active()) return unexpected(FfiError::io(std::string(ve_collab::already_active_text)));
    // The joined project starts from nothing but the host's: a project of its own
    // would merge with the host's, and whichever of the two root layouts won would
    // hide the other's timeline on every peer.
    if (auto blank = start_blank_session(project_path); !blank.has_value()) return unexpected(blank.error());
    auto joined = ve_collab::collab_join(code, project_path, std::make_shared<RegistryProjectLink>(project_path));
    if (!joined.has_value()) {
        // The folder's session is what it was: its project as it is on disk.
        (void)reopen_session(project_path);
        return unexpected(FfiError::io(joined.error()));
    }
    return {};
}

void collab_stop() { ve_collab::collab_stop(); }

FfiCollabInfo collab_info() {
    ve_collab::CollabInfo info = ve_collab::collab_info();
    return FfiCollabInfo{info.active, info.is_host, std::move(info.state), std::move(info.code),
                         peer_records(std::move(info.peers)), info.revision};
}

Seq<FfiPeer> collab_presence() { return peer_records(ve_collab::collab_presence()); }

void collab_set_presence(Str name, F64 playhead, Str selected, F64 cursor) {
    ve_collab::collab_set_presence(name, playhead, selected, cursor);
}

void collab_share_media(Str path) { ve_collab::collab_share_media(path); }

ve_core::expected<void, FfiError> collab_submit_edit(Str project_path, Str title, Str name) {
    auto sent = ve_collab::collab_submit_edit(project_path, title, name, &export_live_snapshot);
    if (!sent.has_value()) return unexpected(FfiError::io(sent.error()));
    return {};
}

std::optional<std::string> received_media(std::string_view media_id, std::string_view file_name) {
    return ve_collab::received_media_path(media_id, file_name);
}

std::optional<std::filesystem::path> received_media_folder() { return ve_collab::blob_folder(); }

std::unique_ptr<PullRequestUpdateSend> pull_request_update(std::string_view id, std::string_view status) {
    auto send = ve_collab::pull_request_update_send(id, status);
    if (!send) return nullptr;
    return std::make_unique<PullRequestUpdateSend>(PullRequestUpdateSend{std::move(send->delivery), std::move(send->task)});
}

}  // namespace collab
}  // namespace ve_ffi
