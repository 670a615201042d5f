/*
 * Gets project snapshots out of commits, as the stored bytes of the current branch's tip or as the
 * list of changes between two commits.
 */
#include "ve_project/version/snapshots.hpp"

#include "ve_core/diff.hpp"
#include "ve_core/project.hpp"
#include "ve_project/version/commit.hpp"

namespace ve_project {
namespace {

ProjectResult<ve_core::Project> read_commit_project(const Repository& repo, const ObjectHash& commit) {
    auto bytes = commit_snapshot(repo, commit);
    if (!bytes.has_value()) return ve_core::unexpected(bytes.error());
    auto project = ve_core::Project::from_json_bytes(*bytes);
    // A snapshot that does not parse becomes a serialization error, while a failure to fetch it
    // keeps its own error.
    if (!project.has_value()) return ve_core::unexpected(ProjectError::serialization(project.error().text()));
    return std::move(*project);
}

}  // namespace

ProjectResult<std::vector<std::uint8_t>> head_project(const Repository& repo) {
    auto tip = repo.read_branch_tip(repo.current_branch);
    if (!tip.has_value()) return ve_core::unexpected(tip.error());
    // The bytes are returned without being parsed, so malformed JSON is not noticed here.
    return commit_snapshot(repo, *tip);
}

ProjectResult<std::vector<ve_core::Change>> diff_commits(const Repository& repo, const ObjectHash& older,
                                                         const ObjectHash& newer) {
    // The older commit is loaded first, so its error is the one returned when both fail. It is
    // also the first argument to diff_projects, which sets the direction of the changes.
    auto before = read_commit_project(repo, older);
    if (!before.has_value()) return ve_core::unexpected(before.error());
    auto after = read_commit_project(repo, newer);
    if (!after.has_value()) return ve_core::unexpected(after.error());
    return ve_core::diff_projects(*before, *after);
}

}  // namespace ve_project
