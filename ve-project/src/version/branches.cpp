/*
 * Lists, creates and switches branches, which are reference files under refs/heads. Creation
 * checks the name, reads the tip to start from and writes the new reference, leaving the current
 * branch alone. Switching writes the head before it updates current_branch in memory, so a failed
 * write leaves the repository object on its old branch.
 */
#include "ve_project/version/branches.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ve_core/log.hpp"
#include "ve_core/utf8.hpp"
#include "ve_project/version/branch_name.hpp"
#include "ve_project/version/commit.hpp"

namespace ve_project::version {
namespace {

spdlog::logger& version_log() { return ve_core::log::logger("ve_project::version"); }

ProjectError branch_not_found(std::string_view branch) {
    // The name may be any bytes a caller passed, so it is made valid UTF-8 for the message.
    // already_exists needs no such step, as its name has passed the validity check.
    return ProjectError::branch_not_found(ve_core::utf8::lossy(branch));
}

ProjectError already_exists(std::string_view name) {
    return ProjectError::version_control(fmt::format("Branch '{}' already exists", name));
}

// Adds the branches under `folder` (a folder below refs/heads) to `out`.
// Linked folders are not entered, and names stop growing at the longest valid
// name, so the walk always ends.
ProjectResult<void> collect(const std::filesystem::path& folder, const std::string& prefix,
                            std::vector<std::string>& out) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return ve_core::unexpected(ProjectError::io(ec));
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return ve_core::unexpected(ProjectError::io(ec));
        // Names grow with the depth of the walk: prefix "feature/" and file "login" give
        // "feature/login".
        std::string name = prefix + it->path().filename().native();
        if (name.size() > max_branch_name_bytes || !ve_core::utf8::is_valid(name)) continue;
        auto status = it->symlink_status(ec);
        if (ec) return ve_core::unexpected(ProjectError::io(ec));
        // A link is no branch the store made, wherever it points.
        if (std::filesystem::is_symlink(status)) continue;
        if (std::filesystem::is_directory(status)) {
            // A folder whose own name could not be part of a branch name, such as one with a
            // leading dot, is skipped with all that lies below it.
            if (!is_valid_branch_name(it->path().filename().native())) continue;
            if (auto inner = collect(it->path(), name + "/", out); !inner.has_value()) return inner;
            continue;
        }
        if (is_valid_branch_name(name)) out.push_back(std::move(name));
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if
    // finished; only this check tells a broken listing from a complete one.
    if (ec) return ve_core::unexpected(ProjectError::io(ec));
    return {};
}

}  // namespace

// The reference must exist already, so a new branch is created before the head is moved to it.
ProjectResult<void> set_head(Repository& repo, std::string_view branch) {
    if (!repo.has_reference(branch)) return ve_core::unexpected(branch_not_found(branch));
    if (auto head = repo.write_head(branch); !head.has_value()) return head;
    repo.current_branch = std::string(branch);
    return {};
}

// Gives the names sorted, because a directory is listed in no fixed order. Files "dev" and
// "feature/login" with the current branch "main" give dev, feature/login, main.
ProjectResult<std::vector<std::string>> list_branches(const Repository& repo) {
    std::vector<std::string> names;
    std::filesystem::path heads = repo.refs / "heads";
    std::error_code ec;
    if (std::filesystem::exists(heads, ec)) {
        if (auto listed = collect(heads, "", names); !listed.has_value()) return ve_core::unexpected(listed.error());
    } else if (ec) {
        // A missing folder does not set `ec`, so this is a real failure to look; without the
        // folder the list holds just the current branch.
        return ve_core::unexpected(ProjectError::io(ec));
    }
    // The current branch may have no reference file yet, as before its first commit, and is listed
    // all the same.
    if (std::find(names.begin(), names.end(), repo.current_branch) == names.end()) {
        names.push_back(repo.current_branch);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Refuses an invalid name, a taken one, and one that would need a path to be both a file and a
// folder. It writes nothing, so it can be called ahead of the creation.
ProjectResult<void> check_new_branch(const Repository& repo, std::string_view name) {
    if (!is_valid_branch_name(name)) return ve_core::unexpected(invalid_branch_name(name));
    if (repo.has_reference(name)) return ve_core::unexpected(already_exists(name));
    // References are files and "/" makes folders: "a/b" cannot sit beside a branch
    // "a", nor "a" beside branches "a/...".
    for (std::size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
        // For "a/b/c" this tests "a" and then "a/b".
        const std::string_view prefix = name.substr(0, slash);
        if (repo.has_reference(prefix)) {
            return ve_core::unexpected(ProjectError::version_control(
                fmt::format("Branch '{}' cannot be created beside the branch '{}'", name, prefix)));
        }
    }
    std::error_code ec;
    const auto folder = repo.refs / "heads" / std::string(name);
    // An empty folder does not block the name. One that cannot be read does, since is_empty then
    // answers false.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec)) &&
        !std::filesystem::is_empty(folder, ec)) {
        return ve_core::unexpected(ProjectError::version_control(
            fmt::format("Branch '{}' cannot be created beside the branches under '{}/'", name, name)));
    }
    return {};
}

// Starts the new branch at the current branch's tip, so at least one commit has to exist.
ProjectResult<void> create_branch(const Repository& repo, std::string_view name) {
    if (auto fresh = check_new_branch(repo, name); !fresh.has_value()) return fresh;
    auto tip = repo.read_branch_tip(repo.current_branch);
    if (!tip.has_value()) {
        return ve_core::unexpected(ProjectError::version_control("Cannot create branch: no commits yet. Commit first."));
    }
    // Only the reference is written; the repository is const here, and switching is left to
    // set_head.
    if (auto written = repo.create_branch_ref(name, *tip); !written.has_value()) return written;
    version_log().info("Created branch '{}'", name);
    return {};
}

ProjectResult<void> create_branch_from(const Repository& repo, std::string_view name, std::string_view base) {
    if (auto fresh = check_new_branch(repo, name); !fresh.has_value()) return fresh;
    auto tip = repo.read_branch_tip(base);
    if (!tip.has_value()) {
        return ve_core::unexpected(ProjectError::version_control(
            fmt::format("Base branch '{}' has no commits", ve_core::utf8::lossy(base))));
    }
    if (auto written = repo.create_branch_ref(name, *tip); !written.has_value()) return written;
    version_log().info("Created branch '{}' from '{}'", name, base);
    return {};
}

// Looks for the reference first, so an unknown branch is reported as such and not as a tip that
// cannot be read.
ProjectResult<std::vector<std::uint8_t>> branch_snapshot(const Repository& repo, std::string_view branch) {
    if (!repo.has_reference(branch)) return ve_core::unexpected(branch_not_found(branch));
    auto tip = repo.read_branch_tip(branch);
    if (!tip.has_value()) return ve_core::unexpected(tip.error());
    return commit_snapshot(repo, *tip);
}

// The snapshot is read before the head is written, so a branch whose content cannot be read does
// not become current. ProjectStore::checkout takes the same steps through branch_snapshot and
// set_head, to place the snapshot between them.
ProjectResult<std::vector<std::uint8_t>> checkout(Repository& repo, std::string_view branch) {
    auto snapshot = branch_snapshot(repo, branch);
    if (!snapshot.has_value()) return ve_core::unexpected(snapshot.error());
    if (auto head = repo.write_head(branch); !head.has_value()) return ve_core::unexpected(head.error());
    repo.current_branch = std::string(branch);
    return std::move(*snapshot);
}

}  // namespace ve_project::version
