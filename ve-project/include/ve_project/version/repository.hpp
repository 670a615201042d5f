#pragma once
// A project's version control over its object store: the `.kestrova` folder,
// its branch references `refs/heads/<branch>` (the tip commit's hash text, no
// line end) and `HEAD` ("ref: refs/heads/<branch>"). One is opened for each
// operation; `HEAD` is the only lasting record of the current branch.
#include <filesystem>
#include <string>
#include <string_view>

#include "ve_core/file_lock.hpp"
#include "ve_project/project_error.hpp"
#include "ve_project/version/object_hash.hpp"

namespace ve_project {

struct Repository {
    std::filesystem::path root;     // <project folder>/.kestrova
    std::filesystem::path objects;  // <root>/objects
    std::filesystem::path refs;     // <root>/refs
    std::string current_branch;

    // Where the branch's reference is, as named (the name is not checked).
    std::filesystem::path reference_path(std::string_view branch) const { return refs / "heads" / std::string(branch); }

    // The branch's tip. A missing reference, or a name that could never have
    // one, is CommitNotFound "No commits on branch '{}'"; content that is no
    // hash is InvalidFormat.
    ProjectResult<ObjectHash> read_branch_tip(std::string_view branch) const;

    // Replaces the branch's reference atomically. Folders of names with "/" must
    // exist already. A linked folder under `refs/heads` leading out of the
    // repository refuses the branch ("Invalid branch name '{}'").
    ProjectResult<void> write_branch_ref(std::string_view branch, const ObjectHash& tip) const;

    // Makes the branch's reference, and the folders of a name with "/", only where
    // none is: of two creators (threads or running instances) one gets "Branch '{}'
    // already exists".
    ProjectResult<void> create_branch_ref(std::string_view branch, const ObjectHash& tip) const;

    // Takes back a reference this caller has just made with create_branch_ref,
    // when what was to follow it failed. Only the reference goes.
    ProjectResult<void> remove_created_branch_ref(std::string_view branch) const;

    // The lock under which a branch's reference is read, moved on and written, so
    // that two committers (threads or running instances) each build on the other.
    ProjectResult<ve_core::FileLock> lock_branch(std::string_view branch) const;

    // Whether a reference (not a folder of longer names) is at the branch's path
    // (false for invalid names).
    bool has_reference(std::string_view branch) const;

    // Replaces `HEAD` atomically, under its lock, with the branch's line.
    ProjectResult<void> write_head(std::string_view branch) const;
};

inline constexpr std::string_view head_ref_prefix = "ref: refs/heads/";
inline constexpr std::string_view default_branch = "main";

// Makes `.kestrova/objects`, `refs/heads` and `refs/tags` under the folder and
// sets `HEAD` to main (replacing any `HEAD` there was).
ProjectResult<Repository> init_repository(const std::filesystem::path& project_folder);

// Opens the folder's repository. No `.kestrova` is NotFound with its path; a
// `HEAD` that cannot be read is Io naming it. A `HEAD` that names no valid branch
// (a bare hash, a name leaving the folder) opens on main.
ProjectResult<Repository> read_head(const std::filesystem::path& project_folder);

// The branch `HEAD`'s text names, or main when it names none validly.
std::string branch_from_head_text(std::string_view text);

// The hash a reference file's text holds, surrounding white space ignored.
ProjectResult<ObjectHash> parse_reference_text(std::string_view text);

// "Invalid branch name '{}'" as VersionControl, the name shown as UTF-8.
ProjectError invalid_branch_name(std::string_view name);

}  // namespace ve_project
