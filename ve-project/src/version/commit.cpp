/*
 * Creates commits on a repository's current branch and reads them back through the object store.
 * Creating one takes the branch lock, settles the parent, stores the snapshot bytes, stores a
 * record holding the snapshot's hash, and moves the branch reference last. Reading goes the other
 * way: a commit hash leads to a record, and the record's snapshot hash leads to the stored project
 * bytes. A failing step returns its error at once, so the reference moves only after both objects
 * are written.
 */
#include "ve_project/version/commit.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "ve_core/log.hpp"
#include "ve_core/utf8.hpp"
#include "ve_core/wall_clock.hpp"
#include "ve_project/version/login_name.hpp"
#include "ve_project/version/object_store.hpp"

namespace ve_project {
namespace {

// Paths and branch names need not be valid UTF-8, so both go through the lossy conversion before
// they enter the message.
ProjectError damaged_reference(const Repository& repo, std::string_view what) {
    const std::string& branch = repo.current_branch;
    return ProjectError::version_control(fmt::format("The reference {} of branch '{}' {}",
                                                     ve_core::utf8::lossy(repo.reference_path(branch).native()),
                                                     ve_core::utf8::lossy(branch), what));
}

// The tip a new commit goes on: none for a branch without a reference yet.
ProjectResult<std::optional<ObjectHash>> parent_for_commit(const Repository& repo) {
    auto tip = repo.read_branch_tip(repo.current_branch);
    if (!tip.has_value()) {
        // Only this error kind means a branch with no commits yet. Treating other read failures
        // the same way would start a new root commit and cut the branch off from its history.
        if (tip.error().kind() == ProjectError::Kind::CommitNotFound) return std::optional<ObjectHash>{};
        return ve_core::unexpected(damaged_reference(repo, "cannot be read: " + tip.error().detail()));
    }
    struct stat info {};
    // Checks that the tip's object file can be found, not that its contents decode, so a new
    // commit is not chained to a missing parent.
    if (::stat(object_path(repo.objects, *tip).c_str(), &info) != 0) {
        return ve_core::unexpected(damaged_reference(repo, "names the missing commit " + hash_to_hex(*tip)));
    }
    return std::optional<ObjectHash>(*tip);
}

}  // namespace

ProjectResult<ObjectHash> create_commit(const Repository& repo, std::string_view message,
                                        std::span<const std::uint8_t> snapshot,
                                        const std::optional<ObjectHash>& merge_parent,
                                        std::optional<std::string_view> author) {
    // Held from reading the tip to moving it, so a commit made meanwhile by another
    // thread or running instance becomes this one's parent instead of being lost.
    auto lock = repo.lock_branch(repo.current_branch);
    if (!lock.has_value()) return ve_core::unexpected(lock.error());
    auto parent = parent_for_commit(repo);
    if (!parent.has_value()) return ve_core::unexpected(parent.error());
    auto snapshot_hash = write_object(repo.objects, snapshot);
    if (!snapshot_hash.has_value()) return ve_core::unexpected(snapshot_hash.error());

    CommitRecord record;
    record.snapshot = *snapshot_hash;
    record.parent = *parent;
    record.merge_parent = merge_parent;
    record.timestamp = ve_core::unix_now();
    record.author = author ? std::string(*author) : effective_login_name();
    record.message = std::string(message);

    auto bytes = serialize_commit_record(record);
    if (!bytes.has_value()) return ve_core::unexpected(ProjectError::serialization(bytes.error().text()));
    auto commit = write_object(repo.objects, *bytes);
    if (!commit.has_value()) return ve_core::unexpected(commit.error());
    // This has to come last: a failure before this point leaves the branch at its old tip, with at
    // most some unreferenced objects in the store.
    if (auto moved = repo.write_branch_ref(repo.current_branch, *commit); !moved.has_value()) {
        return ve_core::unexpected(moved.error());
    }
    ve_core::log::logger("ve_project::version")
        .info("Created commit {} on branch '{}'", hash_to_hex(*commit).substr(0, 8), repo.current_branch);
    return *commit;
}

ProjectResult<CommitRecord> read_commit(const std::filesystem::path& objects, const ObjectHash& hash) {
    auto bytes = read_object(objects, hash);
    if (!bytes.has_value()) return ve_core::unexpected(bytes.error());
    auto record = deserialize_commit_record(*bytes);
    // Bytes that do not decode surface as a serialization error, while a failed object read keeps
    // the store's own error.
    if (!record.has_value()) return ve_core::unexpected(ProjectError::serialization(record.error().text()));
    return std::move(*record);
}

ProjectResult<std::vector<std::uint8_t>> commit_snapshot(const Repository& repo, const ObjectHash& commit) {
    auto record = read_commit(repo.objects, commit);
    if (!record.has_value()) return ve_core::unexpected(record.error());
    return read_object(repo.objects, record->snapshot);
}

}  // namespace ve_project
