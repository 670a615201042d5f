/*
 * Opens a project folder as a session around a vesk document, and moves changes between that
 * document, the working file and remote peers. Saving has two stages: a snapshot is exported and
 * staged with the WorkingFile, which returns a ticket, and the PendingFileWrite later flushes that
 * ticket to disk. Exchange with peers rests on version vectors, with last_sent_ recording what has
 * already been exchanged, guarded by its own mutex. Opening takes the folder's lock before
 * reading, and the session carries that lock into its WorkingFile.
 */
#include "ve_project/session/project_session.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../files/project_files.hpp"
#include "working_file.hpp"
#include "ve_core/durable_file.hpp"
#include "ve_core/utf8.hpp"
#include "ve_project/vesk_codec/diff_writer.hpp"
#include "ve_project/vesk_codec/messages.hpp"
#include "ve_project/vesk_codec/reader.hpp"
#include "vesk/document/doc_api.hpp"

namespace ve_project {
namespace {

using vesk_codec::inner_text;
using vesk_codec::mapping_failure;
using vesk_codec::MappingResult;
namespace msg = vesk_codec::msg;

constexpr std::string_view working_file = "project.vesk";

vesk::VeskDoc new_auto_commit_doc() {
    vesk::VeskDoc doc = vesk::doc_api::new_doc();
    // From here on edits gather in an open transaction, which is why the code below calls commit
    // after writing.
    doc.start_auto_commit();
    return doc;
}

// Whether `now` holds a counter above `since` for some peer.
bool has_changes_since(const vesk::VersionVector& now, const vesk::VersionVector& since) {
    // Peers found only in `since` do not matter. With now {A:5, B:2} and since {A:5, B:1}, B makes
    // the answer true.
    for (const auto& [peer, counter] : now.entries()) {
        if (counter > since.get(peer)) return true;
    }
    return false;
}

}  // namespace

// Blocks until the ticket's snapshot or a newer one is on disk, or its write has failed. The
// shared file_ lets this run even after the session object is gone.
vesk_codec::MappingResult<void> PendingFileWrite::write() const { return file_->flush(ticket_); }

// The WorkingFile is built from path_, as `path` has been moved from by then. This needs path_
// declared ahead of file_, because members are initialised in declaration order.
ProjectSession::ProjectSession(std::filesystem::path path, vesk::VeskDoc doc,
                               std::shared_ptr<const WorkingFileLock> lock)
    : path_(std::move(path)), file_(std::make_shared<WorkingFile>(path_, std::move(lock))), doc_(std::move(doc)) {}

MappingResult<PendingFileWrite> ProjectSession::stage_working_file() {
    auto snapshot = doc_.export_(vesk::ExportMode::snapshot());
    if (!snapshot) return mapping_failure(msg::vesk_snapshot_export, inner_text(snapshot.error()));
    // Staging only queues the bytes and gives them a ticket; the disk is not touched until write
    // is called.
    return PendingFileWrite(file_, file_->stage(std::move(*snapshot)));
}

// After this, writes not yet started fail. The returned lock has to be kept alive by a caller that
// wants to hold the folder without a gap.
std::shared_ptr<const WorkingFileLock> ProjectSession::close_file() { return file_->close(); }

MappingResult<ve_core::Project> ProjectSession::project() const { return vesk_codec::read_project(doc_); }

MappingResult<void> ProjectSession::apply_project(const ve_core::Project& project) {
    // A failure returns before the commit, and stage_save then stages no snapshot.
    if (auto written = vesk_codec::write_project(doc_, project); !written) return written;
    doc_.commit();
    return {};
}

MappingResult<PendingFileWrite> ProjectSession::stage_save(const ve_core::Project& project) {
    if (auto applied = apply_project(project); !applied) return ve_core::unexpected(applied.error());
    return stage_working_file();
}

MappingResult<void> ProjectSession::save_project(const ve_core::Project& project) {
    auto pending = stage_save(project);
    if (!pending) return ve_core::unexpected(pending.error());
    return pending->write();
}

MappingResult<void> ProjectSession::write_working_file() {
    auto pending = stage_working_file();
    if (!pending) return ve_core::unexpected(pending.error());
    return pending->write();
}

std::optional<vesk::ByteVec> ProjectSession::export_snapshot(bool full) {
    // Held from reading last_sent_ to advancing it, so two exports at once cannot both send the
    // same range.
    std::lock_guard lock(last_sent_mutex_);
    // Writes still in the open transaction belong to what is sent.
    doc_.commit();
    const vesk::VersionVector now = doc_.oplog_vv();
    // An empty vector as the starting point makes the export cover the whole history.
    const vesk::VersionVector from = full ? vesk::VersionVector{} : last_sent_;
    // An updates export of no change is still a non-empty blob: decide on versions.
    if (!full && !has_changes_since(now, from)) return std::nullopt;
    auto bytes = doc_.export_(vesk::ExportMode::updates(from));
    // last_sent_ has not moved yet, so the same changes are offered again by the next export.
    if (!bytes) return std::nullopt;
    // Uses the versions read before the export, so the mark never claims more than was asked for.
    last_sent_ = now;
    return std::move(*bytes);
}

MappingResult<bool> ProjectSession::import_remote(std::span<const std::uint8_t> bytes) {
    auto merged = merge_remote(bytes);
    if (!merged) return ve_core::unexpected(merged.error());
    // False means the bytes held nothing new, and no file write was made.
    if (!*merged) return false;
    if (auto written = (*merged)->write(); !written) return ve_core::unexpected(written.error());
    return true;
}

MappingResult<std::optional<PendingFileWrite>> ProjectSession::merge_remote(std::span<const std::uint8_t> bytes) {
    const vesk::VersionVector before = doc_.oplog_vv();
    // A peer's bytes are checked whole before the document takes them.
    auto imported = doc_.import_untrusted(bytes);
    if (!imported) return mapping_failure(msg::import_remote, inner_text(imported.error()));
    doc_.commit();
    const vesk::VersionVector after = doc_.oplog_vv();
    // Equal versions mean the peer sent only known changes, so there is nothing to stage.
    if (after == before) return std::nullopt;
    auto snapshot = doc_.export_(vesk::ExportMode::snapshot());
    if (!snapshot) return mapping_failure(msg::export_, inner_text(snapshot.error()));
    // Only what the peer brought counts as exchanged; local edits stay unsent.
    // The document holds it from here on, whatever becomes of the file write.
    {
        std::lock_guard lock(last_sent_mutex_);
        for (const auto& [peer, counter] : after.entries()) {
            // With before {A:10, B:4} and after {A:10, B:7}, only B is raised, to 7. A's edits
            // stay above its mark in last_sent_ if they were not sent yet.
            if (counter > before.get(peer)) last_sent_.raise_to(peer, counter);
        }
    }
    return PendingFileWrite(file_, file_->stage(std::move(*snapshot)));
}

MappingResult<vesk::ByteVec> ProjectSession::export_() {
    auto snapshot = doc_.export_(vesk::ExportMode::snapshot());
    if (!snapshot) return mapping_failure(msg::snapshot_export, inner_text(snapshot.error()));
    return std::move(*snapshot);
}

vesk::VersionVector ProjectSession::last_sent() const {
    std::lock_guard lock(last_sent_mutex_);
    return last_sent_;
}

// Walks the path from its end: "/home/u/proj/./" yields an empty part, then ".", both skipped,
// then "proj".
std::string project_name_for_folder(const std::filesystem::path& folder) {
    // The last component, ignoring trailing separators and "." components.
    std::string_view text = folder.native();
    std::string_view last;
    while (!text.empty()) {
        const auto slash = text.rfind('/');
        std::string_view part = slash == std::string_view::npos ? text : text.substr(slash + 1);
        text = slash == std::string_view::npos ? std::string_view{} : text.substr(0, slash);
        if (part.empty() || part == ".") continue;
        last = part;
        break;
    }
    // A path such as "/" or "." leaves no component, and ".." names no folder by itself.
    if (last.empty() || last == "..") return "Untitled";
    return ve_core::utf8::lossy(last);
}

// The folder's lock for a session opening now: refused while another process holds
// it; none, for the first write to take, when it cannot be had for another reason,
// or when the folder is no project yet (nothing is made in a folder that is none
// until something is saved into it).
MappingResult<std::shared_ptr<const WorkingFileLock>> lock_for_opening(const std::filesystem::path& folder) {
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link under either name marks the
    // folder as a project.
    const bool project = std::filesystem::exists(std::filesystem::symlink_status(folder / working_file, ec)) ||
                         std::filesystem::exists(std::filesystem::symlink_status(folder / ".kestrova", ec));
    if (!project) return nullptr;
    auto lock = lock_working_file(folder);
    if (lock) return std::move(*lock);
    if (lock.error().held_elsewhere) return mapping_failure("{}", project_open_elsewhere_text);
    // The session opens without a lock, and WorkingFile tries again before its first write.
    return nullptr;
}

MappingResult<OpenedProject> load_project_vesk(const std::filesystem::path& folder) {
    // Taken before the read: no other window replaces the file from here on.
    auto lock = lock_for_opening(folder);
    if (!lock) return ve_core::unexpected(lock.error());
    std::filesystem::path path = folder / working_file;
    vesk::VeskDoc doc = new_auto_commit_doc();

    auto bytes = files::read_bytes_if_present(path);
    if (!bytes) {
        const auto& e = bytes.error();
        // Failures raised through io_message carry no system code, so their detail text is used
        // instead.
        return mapping_failure(msg::read_project_vesk, e.os_error() ? inner_text(e.os_error()) : e.detail());
    }
    // No working file yet: a fresh project named after the folder is written into the document
    // only. Nothing reaches the disk until a save.
    if (!bytes->has_value()) {
        ve_core::Project project = ve_core::Project::make(project_name_for_folder(folder));
        if (auto written = vesk_codec::write_project(doc, project); !written) {
            return ve_core::unexpected(written.error());
        }
        doc.commit();
        return OpenedProject{std::make_shared<ProjectSession>(std::move(path), std::move(doc), std::move(*lock)),
                             std::move(project)};
    }

    const std::string& raw = **bytes;
    const auto* data = reinterpret_cast<const std::uint8_t*>(raw.data());
    // The snapshot is loaded before anything touches the root.
    auto imported = doc.import(std::span<const std::uint8_t>(data, raw.size()));
    // An unreadable file ends the opening here rather than being treated as a new project, and the
    // lock is released on return.
    if (!imported) return mapping_failure(msg::import_project_vesk, inner_text(imported.error()));
    auto project = vesk_codec::read_project(doc);
    if (!project) return ve_core::unexpected(project.error());
    return OpenedProject{std::make_shared<ProjectSession>(std::move(path), std::move(doc), std::move(*lock)),
                         std::move(*project)};
}

MappingResult<std::shared_ptr<ProjectSession>> blank_project_session(const std::filesystem::path& folder) {
    auto lock = lock_for_opening(folder);
    if (!lock) return ve_core::unexpected(lock.error());
    // Any existing working file is left unread, and the document starts without project content.
    return std::make_shared<ProjectSession>(folder / working_file, new_auto_commit_doc(), std::move(*lock));
}

MappingResult<void> write_project_vesk_atomic(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes) {
    // Older versions wrote through this one fixed name.
    std::filesystem::path leftover = path;
    // Turns "project.vesk" into "project.vesk.tmp".
    leftover.replace_extension("vesk.tmp");
    (void)ve_core::remove_stale_leftover(leftover);
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto written = ve_core::write_file_durably(path, view, 0666);
    if (written) return {};
    const auto& e = written.error();
    const std::string cause = inner_text(e.code);
    // Each step of the durable write has its own message; Rename leaves the switch and takes the
    // final return.
    switch (e.step) {
    case ve_core::DurableStep::Create:
        return mapping_failure(msg::create_tmp, cause);
    case ve_core::DurableStep::Write:
        return mapping_failure(msg::write_tmp, cause);
    case ve_core::DurableStep::Sync:
        return mapping_failure(msg::fsync_tmp, cause);
    case ve_core::DurableStep::Rename:
        break;
    }
    return mapping_failure(msg::rename_tmp, cause);
}

}  // namespace ve_project
