#pragma once
// Committing a project: its six domain objects, its JSON snapshot and a commit
// record on the current branch, then the branch document mirror.
#include <optional>
#include <string_view>

#include "ve_core/project.hpp"
#include "ve_project/project_error.hpp"
#include "ve_project/storage/project_store.hpp"
#include "ve_project/version/object_hash.hpp"

namespace ve_project {

// Fails before the reference moves for a text too long to archive or a project
// the JSON writer refuses (a non-finite number); objects already written stay,
// unreferenced. The mirror never fails a commit. The author is the effective
// user unless `author` names the collaborator whose work this is.
ProjectResult<ObjectHash> commit_project(ProjectStore& store, const ve_core::Project& project,
                                         std::string_view message,
                                         std::optional<std::string_view> author = std::nullopt);

}  // namespace ve_project
