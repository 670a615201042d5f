#pragma once
// A project folder opened for version control: its manifest, its object-store
// repository and, when it has one, the branch document mirror. Each operation
// opens one afresh and drops it; it takes no locks and keeps nothing between
// calls. The mirror never fails an operation: its failures are logged.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <optional>
#include <utility>
#include <string_view>
#include <vector>

#include "ve_core/change.hpp"
#include "ve_core/project.hpp"
#include "ve_project/project_error.hpp"
#include "ve_project/storage/project_manifest.hpp"
#include "ve_project/version/history.hpp"
#include "ve_project/version/repository.hpp"
#include "ve_project/version/vesk_vcs.hpp"

namespace ve_project {

struct ProjectStore {
    std::filesystem::path folder;
    ProjectManifest manifest;
    Repository repository;
    std::optional<VeskVcs> mirror;

    // A missing folder or `.kestrova` is NotFound with its path; a mirror that
    // cannot be opened is logged and left out.
    static ProjectResult<ProjectStore> open(const std::filesystem::path& folder);
    // Makes the store's folders, a new manifest for `name` and the repository (on
    // main); no mirror until the first commit. Over an existing project the
    // manifest is replaced and `HEAD` reset; objects, references and the mirror stay.
    static ProjectResult<ProjectStore> create(const std::filesystem::path& folder, std::string_view name);

    // `.kestrova/vesk`.
    std::filesystem::path mirror_root() const;

    // Puts a branch's project (its tip's snapshot bytes) in place as the working
    // file. A branch switch calls it before `HEAD` moves, so that the branch
    // `HEAD` names is always the one on disk; its failure leaves `HEAD` alone.
    using PlaceSnapshot = std::function<ProjectResult<void>(std::span<const std::uint8_t> snapshot)>;

    ProjectResult<std::vector<std::string>> branches() const;
    // A new branch at the current tip, without switching; the mirror forks its
    // current document into the branch's file and stays where it is.
    ProjectResult<void> create_branch(std::string_view name);
    // A new branch at `base`'s tip (empty: the current branch) and switches to it.
    // Returns the base tip's snapshot when the base was not the current branch,
    // after handing it to `place`. Every check and read comes before the reference
    // is written, and `place` before `HEAD`; a failure after the reference was
    // made takes it back.
    ProjectResult<std::optional<std::vector<std::uint8_t>>> create_branch_from(std::string_view name,
                                                                              std::string_view base,
                                                                              const PlaceSnapshot& place = {});
    // Reads the branch tip's snapshot, hands it to `place`, then switches both
    // `HEAD`s; returns the snapshot bytes.
    ProjectResult<std::vector<std::uint8_t>> checkout(std::string_view branch, const PlaceSnapshot& place = {});

    ProjectResult<std::vector<CommitInfo>> history() const;
    // What can be read of the history, and where it stops short (see history.hpp).
    ReadableHistory readable_history() const;
    ProjectResult<std::vector<std::uint8_t>> head_project() const;
    ProjectResult<std::vector<ve_core::Change>> diff_commits(const ObjectHash& older, const ObjectHash& newer) const;

    // Merges the source branch into the current one (see merge.hpp) and records
    // the merge commit; returns the merged project for the caller to adopt. A
    // source equal to the current branch, or a current branch without commits, is
    // refused before the mirror changes.
    ProjectResult<ve_core::Project> merge_branch(std::string_view source);
    // Merges a pull request's source into its target: the record's status is
    // checked first, then the target is checked out (both `HEAD`s) when it is not
    // current, then the branch is merged as above and the record marked Merged.
    ProjectResult<ve_core::Project> merge_pull_request(std::string_view id);

    // The mirror's branch names; "VeskVcs not initialised" without a mirror, and
    // the mirror's failures as VersionControl with its text.
    ProjectResult<std::vector<std::string>> mirror_branches() const;
    // The mirror's merge of the source into its current branch, failing as above.
    ProjectResult<ve_core::Project> mirror_merge(std::string_view source);

    // Commits the project into the mirror, creating the mirror on the current
    // branch when there is none. Failures are logged only.
    void mirror_commit(const ve_core::Project& project);

private:
    // The merged project and the merge commit's hash.
    ProjectResult<std::pair<ve_core::Project, ObjectHash>> merge_recorded(std::string_view source);
};

}  // namespace ve_project
