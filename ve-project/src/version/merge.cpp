/*
 * Works out the content of a merge and records a merge as a commit, in two steps that the caller
 * joins. merge_vesk first asks the store's mirror for a merged project and otherwise takes the
 * project at the source branch's tip. version::merge_commit writes whatever JSON bytes it is given
 * onto the current branch and does no merging of its own.
 */
#include "ve_project/version/merge.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ve_core/log.hpp"
#include "ve_project/version/commit.hpp"

namespace ve_project {
namespace {

ProjectResult<MergeContent> source_tip_content(const Repository& repo, std::string_view source) {
    auto tip = repo.read_branch_tip(source);
    if (!tip.has_value()) return ve_core::unexpected(tip.error());
    auto bytes = commit_snapshot(repo, *tip);
    if (!bytes.has_value()) return ve_core::unexpected(bytes.error());
    auto project = ve_core::Project::from_json_bytes(*bytes);
    if (!project.has_value()) return ve_core::unexpected(ProjectError::serialization(project.error().text()));
    return MergeContent{std::move(*bytes), std::move(*project)};
}

// A failure to list the mirror's branches counts as the branch being absent, so merge_vesk goes to
// its fallback and returns no error for it.
bool mirror_has_branch(const ProjectStore& store, std::string_view source) {
    auto names = store.mirror_branches();
    return names.has_value() && std::find(names->begin(), names->end(), source) != names->end();
}

}  // namespace

ProjectResult<MergeContent> merge_vesk(ProjectStore& store, std::string_view source) {
    auto& log = ve_core::log::logger("ve_project");
    if (store.mirror) {
        if (mirror_has_branch(store, source)) {
            auto merged = store.mirror_merge(source);
            if (merged.has_value()) {
                log.info("merge_vesk: per-field CRDT merge of '{}' into '{}' OK", source,
                         store.repository.current_branch);
                // From here on the mirror's merge has succeeded, so a serialization failure is
                // returned as an error and does not lead to the fallback.
                auto json = ve_core::write_project_json(*merged);
                if (!json.has_value()) {
                    return ve_core::unexpected(ProjectError::serialization(json.error().text()));
                }
                return MergeContent{std::vector<std::uint8_t>(json->begin(), json->end()), std::move(*merged)};
            }
            log.warn("merge_vesk of '{}' failed ({}); falling back to legacy", source, merged.error().text());
        } else {
            log.warn(
                "VeskVcs missing branch '{}'; falling back to legacy merge (per-field CRDT merge unavailable for "
                "this project until both branches have been touched post-migration)",
                source);
        }
    }
    // The fallback combines nothing: the result is the source tip's project as it stands, without
    // changes that exist only on the current branch.
    return source_tip_content(store.repository, source);
}

namespace version {

ProjectResult<ObjectHash> merge_commit(const Repository& repo, std::string_view source,
                                       std::span<const std::uint8_t> json) {
    // Tested first so that an unknown branch reports branch_not_found, while a known one with an
    // unreadable tip reports the error of that read.
    if (!repo.has_reference(source)) return ve_core::unexpected(ProjectError::branch_not_found(std::string(source)));
    auto source_tip = repo.read_branch_tip(source);
    if (!source_tip.has_value()) return ve_core::unexpected(source_tip.error());
    // Checked before anything is written; the commit itself takes the tip again
    // under the branch lock.
    if (auto tip = repo.read_branch_tip(repo.current_branch); !tip.has_value()) {
        return ve_core::unexpected(tip.error());
    }
    auto commit = create_commit(repo, fmt::format("Merge branch '{}'", source), json, *source_tip);
    if (!commit.has_value()) return ve_core::unexpected(commit.error());
    ve_core::log::logger("ve_project::version")
        .info("Merged branch '{}' into '{}'", source, repo.current_branch);
    return *commit;
}

}  // namespace version
}  // namespace ve_project
