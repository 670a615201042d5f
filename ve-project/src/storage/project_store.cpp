/*
 * Ties a project folder's manifest, its repository and an optional VeskVcs mirror into one store.
 * Branch creation and checkout act on the repository first, whose result decides the call, and
 * then repeat the step on the mirror, where a failure is only logged. Merges compute their content
 * first and then record it as a repository commit. The operations share repository.current_branch,
 * which decides what a merge goes into and which branch a new one starts from by default.
 */
#include "ve_project/storage/project_store.hpp"

#include <system_error>

#include "../files/project_files.hpp"
#include "ve_core/log.hpp"
#include "ve_project/storage/manifest_file.hpp"
#include "ve_project/version/branches.hpp"
#include "ve_project/version/commit.hpp"
#include "ve_project/version/merge.hpp"
#include "ve_project/version/pull_requests.hpp"
#include "ve_project/version/snapshots.hpp"

namespace ve_project {
namespace {

spdlog::logger& store_log() { return ve_core::log::logger("ve_project"); }

ProjectError no_mirror() { return ProjectError::version_control("VeskVcs not initialised"); }

}  // namespace

std::filesystem::path ProjectStore::mirror_root() const { return repository.root / "vesk"; }

// The metadata, the manifest and the head must all be readable, or there is no store. The mirror
// is optional and is looked for last.
ProjectResult<ProjectStore> ProjectStore::open(const std::filesystem::path& folder) {
    if (!files::metadata_readable(folder)) return ve_core::unexpected(ProjectError::not_found(folder));
    auto manifest = read_manifest(folder);
    if (!manifest.has_value()) return ve_core::unexpected(manifest.error());
    auto repository = read_head(folder);
    if (!repository.has_value()) return ve_core::unexpected(repository.error());

    // Built without a mirror at first, because mirror_root() needs the repository's root.
    ProjectStore store{folder, std::move(*manifest), std::move(*repository), std::nullopt};
    const auto root = store.mirror_root();
    // No mirror folder leaves `mirror` empty without a word; one that fails to open leaves it
    // empty with a warning. Either way the next mirror_commit tries to initialise a mirror at this
    // root.
    if (files::metadata_readable(root)) {
        auto mirror = VeskVcs::open(root);
        if (mirror.has_value()) {
            store.mirror.emplace(std::move(*mirror));
        } else {
            store_log().warn("VeskVcs at {} could not be opened ({}); falling back to legacy VCS", root.string(),
                             mirror.error().message);
        }
    }
    return store;
}

// Lays out the object and reference folders first, then writes the manifest, then initialises the
// repository inside that layout. The new store has no mirror; the first mirror_commit makes it.
ProjectResult<ProjectStore> ProjectStore::create(const std::filesystem::path& folder, std::string_view name) {
    const auto root = folder / ".kestrova";
    std::error_code ec;
    // A folder that already exists is no error here, so a project can be created in one the user
    // has made.
    std::filesystem::create_directories(folder, ec);
    if (ec) return ve_core::unexpected(ProjectError::io(ec));
    for (const auto& dir : {root / "objects", root / "refs" / "heads", root / "refs" / "tags"}) {
        if (auto made = files::store_folder(dir, true); !made.has_value()) return ve_core::unexpected(made.error());
    }
    auto manifest = ProjectManifest::create(std::string(name));
    if (auto written = write_manifest(manifest, folder); !written.has_value()) {
        return ve_core::unexpected(written.error());
    }
    auto repository = init_repository(folder);
    if (!repository.has_value()) return ve_core::unexpected(repository.error());
    return ProjectStore{folder, std::move(manifest), std::move(*repository), std::nullopt};
}

ProjectResult<std::vector<std::string>> ProjectStore::branches() const { return version::list_branches(repository); }

// Starts the branch at the current branch's tip and stays on the current branch. Once the
// reference exists the call succeeds, whatever the mirror answers.
ProjectResult<void> ProjectStore::create_branch(std::string_view name) {
    if (auto made = version::create_branch(repository, name); !made.has_value()) return made;
    if (mirror) {
        if (auto forked = mirror->fork_branch(name); !forked.has_value()) {
            store_log().warn("VeskVcs mirror create_branch({}): {}", name, forked.error().message);
        }
    }
    return {};
}

// Creates `name` at the tip of `base` and switches to it. The result holds the base's snapshot
// only when the base is not the current branch. On "main", an empty base means "main": nothing is
// placed and the result is empty. With base "dev", the snapshot of dev's tip is handed to `place`
// and returned.
ProjectResult<std::optional<std::vector<std::uint8_t>>> ProjectStore::create_branch_from(std::string_view name,
                                                                                        std::string_view base,
                                                                                        const PlaceSnapshot& place) {
    const std::string previous = repository.current_branch;
    // An own copy, because set_head below overwrites repository.current_branch while the mirror
    // still needs the base's name afterwards.
    const std::string effective(base.empty() ? std::string_view(previous) : base);

    // version::create_branch_from makes the same check again; making it here refuses a bad or
    // taken name before a snapshot is read.
    if (auto fresh = version::check_new_branch(repository, name); !fresh.has_value()) {
        return ve_core::unexpected(fresh.error());
    }
    std::optional<std::vector<std::uint8_t>> snapshot;
    if (effective != previous) {
        // An unreadable tip is reported by the creation below, before it writes.
        if (auto tip = repository.read_branch_tip(effective); tip.has_value()) {
            // Read before the reference is made, so a snapshot that cannot be read leaves no
            // branch to take back.
            auto bytes = commit_snapshot(repository, *tip);
            if (!bytes.has_value()) return ve_core::unexpected(bytes.error());
            snapshot = std::move(*bytes);
        }
    }
    if (auto made = version::create_branch_from(repository, name, effective); !made.has_value()) {
        return ve_core::unexpected(made.error());
    }
    // A switch that fails after the new reference was made takes it back: the call
    // reports failure, so no branch it made may stay behind.
    const auto undo = [&](const ProjectError& error) {
        // A removal that fails is only logged; the caller still gets the error that stopped the
        // switch.
        if (auto removed = repository.remove_created_branch_ref(name); !removed.has_value()) {
            store_log().warn("branch '{}' stays after its switch failed: {}", name, removed.error().text());
        }
        return ve_core::unexpected(error);
    };
    // Placed before the head moves, so when placing fails the head still names the previous branch
    // and only the new reference has to go.
    if (snapshot && place) {
        if (auto placed = place(*snapshot); !placed.has_value()) return undo(placed.error());
    }
    if (auto moved = version::set_head(repository, name); !moved.has_value()) return undo(moved.error());
    // Comes last, when the repository has already switched; undoing that for the mirror's sake
    // would lose a finished branch.
    if (mirror) {
        if (auto forked = mirror->create_branch(name, effective); !forked.has_value()) {
            store_log().warn("VeskVcs create_branch({}): {}", name, forked.error().message);
        }
    }
    return snapshot;
}

// Reads the snapshot, places it, then moves the head. A branch that cannot be read or placed
// therefore never becomes the current one. The bytes are returned as well, for callers that pass
// no `place`.
ProjectResult<std::vector<std::uint8_t>> ProjectStore::checkout(std::string_view branch, const PlaceSnapshot& place) {
    auto snapshot = version::branch_snapshot(repository, branch);
    if (!snapshot.has_value()) return ve_core::unexpected(snapshot.error());
    if (place) {
        if (auto placed = place(*snapshot); !placed.has_value()) return ve_core::unexpected(placed.error());
    }
    if (auto moved = version::set_head(repository, branch); !moved.has_value()) {
        return ve_core::unexpected(moved.error());
    }
    // When this fails the mirror stays on its own branch while the repository is on the new one,
    // so the warning names both.
    if (mirror) {
        if (auto moved = mirror->checkout(branch); !moved.has_value()) {
            store_log().warn("VeskVcs mirror checkout({}) skipped: {}; VeskVcs head remains '{}'", branch,
                             moved.error().message, mirror->current_branch());
        }
    }
    return snapshot;
}

ProjectResult<std::vector<CommitInfo>> ProjectStore::history() const { return version::history(repository); }

ReadableHistory ProjectStore::readable_history() const { return version::readable_history(repository); }

ProjectResult<std::vector<std::uint8_t>> ProjectStore::head_project() const {
    // The qualification is needed: inside the class the plain name finds this member, which takes
    // no repository, and hides the free function. The same holds for diff_commits below.
    return ve_project::head_project(repository);
}

ProjectResult<std::vector<ve_core::Change>> ProjectStore::diff_commits(const ObjectHash& older,
                                                                       const ObjectHash& newer) const {
    return ve_project::diff_commits(repository, older, newer);
}

// The same merge as merge_recorded, for callers that have no use for the commit's hash.
ProjectResult<ve_core::Project> ProjectStore::merge_branch(std::string_view source) {
    auto merged = merge_recorded(source);
    if (!merged.has_value()) return ve_core::unexpected(merged.error());
    return std::move(merged->first);
}

// Merges `source` into the current branch. merge_vesk yields the content twice, as JSON for the
// commit and as a project for the caller; the commit's hash goes back too, because
// merge_pull_request needs it.
ProjectResult<std::pair<ve_core::Project, ObjectHash>> ProjectStore::merge_recorded(std::string_view source) {
    // Both refusals come before the mirror is touched, so a merge that could not
    // be recorded leaves the branch documents as they were.
    if (source == repository.current_branch) {
        return ve_core::unexpected(ProjectError::version_control("cannot merge a branch into itself"));
    }
    // Only whether the tip can be read matters here; its value is not used. A current branch
    // without a commit is refused at this point.
    if (auto tip = repository.read_branch_tip(repository.current_branch); !tip.has_value()) {
        return ve_core::unexpected(tip.error());
    }
    auto content = merge_vesk(*this, source);
    if (!content.has_value()) return ve_core::unexpected(content.error());
    auto commit = version::merge_commit(repository, source, content->json);
    if (!commit.has_value()) return ve_core::unexpected(commit.error());
    return std::pair{std::move(content->project), *commit};
}

// Reads and checks the request, makes its target current, merges its source into it and marks the
// request merged. The store stays on the target branch afterwards.
ProjectResult<ve_core::Project> ProjectStore::merge_pull_request(std::string_view id) {
    // Everything that can refuse the request is checked before anything changes,
    // and the content is computed into the target once it is current.
    auto request = version::read_pull_request(repository, id);
    if (!request.has_value()) return ve_core::unexpected(request.error());
    if (auto mergeable = version::check_mergeable(*request); !mergeable.has_value()) {
        return ve_core::unexpected(mergeable.error());
    }
    // merge_recorded always merges into the current branch, so the target has to be current first.
    // The checkout passes no `place`, and its snapshot is dropped because the merged project is
    // what the caller gets.
    if (repository.current_branch != request->target_branch) {
        if (auto moved = checkout(request->target_branch); !moved.has_value()) {
            return ve_core::unexpected(moved.error());
        }
    }
    auto merged = merge_recorded(request->source_branch);
    if (!merged.has_value()) return ve_core::unexpected(merged.error());
    // Has to follow the merge, since marking takes the hash of the merge commit.
    if (auto marked = version::mark_merged(repository, std::move(*request), merged->second); !marked.has_value()) {
        return ve_core::unexpected(marked.error());
    }
    return std::move(merged->first);
}

// Lists the mirror's own branches, which can differ from branches() when an earlier mirror step
// failed. Here the mirror is what was asked for, so its errors are returned and not just logged.
ProjectResult<std::vector<std::string>> ProjectStore::mirror_branches() const {
    if (!mirror) return ve_core::unexpected(no_mirror());
    auto names = mirror->branches();
    if (!names.has_value()) return ve_core::unexpected(ProjectError::version_control(names.error().message));
    return std::move(*names);
}

// Merges through the mirror alone: no commit is recorded in the repository, unlike merge_branch.
ProjectResult<ve_core::Project> ProjectStore::mirror_merge(std::string_view source) {
    if (!mirror) return ve_core::unexpected(no_mirror());
    auto merged = mirror->merge(source);
    if (!merged.has_value()) return ve_core::unexpected(ProjectError::version_control(merged.error().message));
    return std::move(*merged);
}

// Returns nothing, because a mirror that fails must not fail the caller's own commit; problems go
// to the log.
void ProjectStore::mirror_commit(const ve_core::Project& project) {
    if (mirror) {
        if (auto committed = mirror->commit(project); !committed.has_value()) {
            store_log().warn("VeskVcs mirror commit failed: {}", committed.error().message);
        }
        return;
    }
    const auto root = mirror_root();
    // Without a mirror this call makes one from the project, named after the current branch, and
    // no separate commit follows. If it fails, `mirror` stays empty and the next call tries again.
    auto made = VeskVcs::init(root, project, repository.current_branch);
    if (made.has_value()) {
        store_log().info("initialised VeskVcs at {}", root.string());
        mirror.emplace(std::move(*made));
    } else {
        store_log().warn("VeskVcs init failed at {}: {}", root.string(), made.error().message);
    }
}

}  // namespace ve_project
