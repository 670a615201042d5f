#pragma once
// Merging a source branch into the current branch: the content comes from the
// branch document mirror field by field when both branches are in it, else the
// source tip's project is taken whole; the result is stored as a merge commit.
// No merge reports conflicts.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ve_core/project.hpp"
#include "ve_project/project_error.hpp"
#include "ve_project/storage/project_store.hpp"
#include "ve_project/version/object_hash.hpp"

namespace ve_project {

// The merged project and its JSON form (the merge commit's snapshot).
struct MergeContent {
    std::vector<std::uint8_t> json;
    ve_core::Project project;
};

// Changes the mirror (its current document gains the source's changes) but
// writes nothing to the object store. Mirror failures are logged and the source
// tip's project is returned instead.
ProjectResult<MergeContent> merge_vesk(ProjectStore& store, std::string_view source);

namespace version {

// A commit on the current branch with the snapshot, the current tip as parent
// and the source tip as merge parent. A current branch without commits cannot
// receive a merge.
ProjectResult<ObjectHash> merge_commit(const Repository& repo, std::string_view source,
                                       std::span<const std::uint8_t> json);

}  // namespace version
}  // namespace ve_project
