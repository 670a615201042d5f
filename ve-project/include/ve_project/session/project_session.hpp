#pragma once
// The live form of one project folder: its working document project.vesk, always in
// automatic-transaction mode, the file's path, and the version up to which the
// document's changes were last handed to (or brought in from) collaborating peers.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "ve_core/project.hpp"
#include "ve_project/session/working_file_lock.hpp"
#include "ve_project/vesk_codec/mapping_error.hpp"
#include "vesk/document/doc.hpp"

namespace ve_project {

class WorkingFile;

// A snapshot of the document taken for the working file and not yet written.
class PendingFileWrite {
public:
    // Returns once this snapshot, or a newer one of the same session, is on disk;
    // the failure of the write that would have carried it otherwise. Writes of
    // one session land in the order their snapshots were taken, and a newer
    // snapshot waiting stands in for older ones, so back-to-back changes cost one
    // durable write. May be called without the caller's session lock.
    vesk_codec::MappingResult<void> write() const;

private:
    friend class ProjectSession;
    PendingFileWrite(std::shared_ptr<WorkingFile> file, std::uint64_t ticket)
        : file_(std::move(file)), ticket_(ticket) {}

    std::shared_ptr<WorkingFile> file_;
    std::uint64_t ticket_ = 0;
};

class ProjectSession {
public:
    // `lock`: the session's hold on the folder's working-file lock; without one the
    // first write takes it.
    ProjectSession(std::filesystem::path path, vesk::VeskDoc doc,
                   std::shared_ptr<const WorkingFileLock> lock = nullptr);
    ProjectSession(const ProjectSession&) = delete;
    ProjectSession& operator=(const ProjectSession&) = delete;

    // The working file: the project folder joined with "project.vesk".
    const std::filesystem::path& path() const noexcept { return path_; }
    vesk::VeskDoc& doc() noexcept { return doc_; }
    const vesk::VeskDoc& doc() const noexcept { return doc_; }

    // The session's own lock, for work that must find or leave the document whole:
    // a save's writes and commit, a read of the project, a peer's merge. Nothing
    // here takes it; callers sharing the session across threads do. The file write
    // that follows a save or merge runs after it is released.
    [[nodiscard]] std::unique_lock<std::mutex> hold() { return std::unique_lock<std::mutex>(work_mutex_); }

    // The project as the document holds it now, read afresh on every call.
    vesk_codec::MappingResult<ve_core::Project> project() const;

    // Writes what differs into the document, commits, and replaces the working file
    // with a snapshot of the whole document. A failed write leaves its partial
    // writes in the open transaction for the next save to commit.
    vesk_codec::MappingResult<void> save_project(const ve_core::Project& project);

    // save_project in two steps, so that a caller holding the session's lock can
    // release it before the durable write: the document part and the snapshot,
    // then the write still to do.
    vesk_codec::MappingResult<PendingFileWrite> stage_save(const ve_core::Project& project);

    // The document part of save_project alone: what differs is written and
    // committed, the working file is left as it is. Edits made in quick
    // succession reach the document at once and the file once at the end.
    vesk_codec::MappingResult<void> apply_project(const ve_core::Project& project);

    // The file part of save_project alone: replaces the working file with a snapshot
    // of the document as it is now.
    vesk_codec::MappingResult<void> write_working_file();
    // write_working_file in two steps, for a caller holding the session's lock: the
    // document's snapshot taken now, then the write still to do.
    vesk_codec::MappingResult<PendingFileWrite> stage_working_file();

    // The updates not yet handed to peers (all of them when `full`), or none when
    // there is nothing new or the export fails; a successful export moves
    // `last_sent` to the current version.
    std::optional<vesk::ByteVec> export_snapshot(bool full);

    // Merges a peer's update or snapshot, commits and rewrites the working file;
    // true when the document's version moved. Bytes that bring nothing new write
    // nothing, so an idle peer's periodic full export costs no disk write.
    // Only the entries of peers the import advanced move in `last_sent`, so local
    // edits not yet exported still go out with the next update export.
    vesk_codec::MappingResult<bool> import_remote(std::span<const std::uint8_t> bytes);

    // import_remote in two steps, so that a caller holding a lock over the session
    // can release it before the durable write: the merge and the snapshot, then
    // the write still to do (none when the version did not move).
    vesk_codec::MappingResult<std::optional<PendingFileWrite>> merge_remote(std::span<const std::uint8_t> bytes);

    // Refuses every later write of the working file and waits for one under way:
    // for a session that is replaced or dropped while a write may still be
    // pending. Hands back the session's hold on the folder's lock, for a caller
    // that opens the folder again at once and must not let another window in.
    std::shared_ptr<const WorkingFileLock> close_file();

    // A full snapshot of the document; nothing in the session changes.
    vesk_codec::MappingResult<vesk::ByteVec> export_();

    vesk::VersionVector last_sent() const;

private:
    std::filesystem::path path_;
    std::shared_ptr<WorkingFile> file_;
    vesk::VeskDoc doc_;
    std::mutex work_mutex_;
    mutable std::mutex last_sent_mutex_;
    vesk::VersionVector last_sent_;
};

struct OpenedProject {
    std::shared_ptr<ProjectSession> session;
    ve_core::Project project;
};

// Opens the project folder's working file, or, when it has none, starts a new
// project named after the folder ("Untitled" when the path has no last component or
// ends in "..") without writing anything. The folder's working-file lock is taken
// first when the folder is a project (it holds project.vesk or a store): while
// another process holds it the open is refused with project_open_elsewhere_text.
// A folder that is none yet gets its lock with its first save. On failure
// nothing on disk changes.
vesk_codec::MappingResult<OpenedProject> load_project_vesk(const std::filesystem::path& folder);

// A session over an empty document for the folder's working file, nothing read
// or written: what a project joined from a peer starts from, so that nothing it
// was created with competes with the peer's project when the two merge. Refused
// as load_project_vesk is while another process holds the folder.
vesk_codec::MappingResult<std::shared_ptr<ProjectSession>> blank_project_session(const std::filesystem::path& folder);

// The new project's name for a folder path.
std::string project_name_for_folder(const std::filesystem::path& folder);

// Replaces the working file through a temporary of a unique name beside it:
// written, flushed to the device, then renamed over it. No folder is created, so a
// project folder deleted meanwhile stays deleted; on failure the temporary is
// removed and the old file is as it was. A "project.vesk.tmp" that an older
// version left behind is removed once it is stale. Two processes never write one
// file through this at once: the session's writes hold the folder's lock.
vesk_codec::MappingResult<void> write_project_vesk_atomic(const std::filesystem::path& path,
                                                         std::span<const std::uint8_t> bytes);

}  // namespace ve_project
