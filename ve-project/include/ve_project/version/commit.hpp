#pragma once
// Commits of the object store: the project snapshot and the commit record are
// objects; the branch reference names the newest record.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ve_project/project_error.hpp"
#include "ve_project/version/commit_record.hpp"
#include "ve_project/version/repository.hpp"

namespace ve_project {

// Stores the snapshot and a record on top of the current branch's tip (a root
// commit when the branch has no reference yet), with the clock's whole seconds
// and the effective user as author (or `author` when given: a collaborator's
// work), then moves the branch. A reference that cannot be read, or that names a
// commit missing from the store, fails the commit naming the reference and is
// left as it is: a new root commit would drop the branch's history. A merge
// records the source tip as `merge_parent`. A text the record cannot hold is
// Serialization and leaves the reference alone.
ProjectResult<ObjectHash> create_commit(const Repository& repo, std::string_view message,
                                        std::span<const std::uint8_t> snapshot,
                                        const std::optional<ObjectHash>& merge_parent = std::nullopt,
                                        std::optional<std::string_view> author = std::nullopt);

// The record stored under `hash`, checked before it is trusted; a record that
// does not check is Serialization.
ProjectResult<CommitRecord> read_commit(const std::filesystem::path& objects, const ObjectHash& hash);

// The snapshot bytes (the project's JSON) of a commit.
ProjectResult<std::vector<std::uint8_t>> commit_snapshot(const Repository& repo, const ObjectHash& commit);

}  // namespace ve_project
