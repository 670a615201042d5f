#pragma once
// Listing, creating and switching branches of a repository. Names are checked
// before any path is made from them (see branch_name.hpp).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ve_project/project_error.hpp"
#include "ve_project/version/repository.hpp"

namespace ve_project::version {

// Makes an existing branch current by replacing `HEAD`; BranchNotFound when
// it has no reference (or the name is invalid).
ProjectResult<void> set_head(Repository& repo, std::string_view branch);

// Every branch with a reference, plus the current one, in byte order. Entries
// whose names are no valid branch name (left-over temporary files among them)
// are skipped.
ProjectResult<std::vector<std::string>> list_branches(const Repository& repo);

// Whether `name` can be a new branch: a valid name without a reference yet
// ("Branch '{}' already exists" otherwise), neither inside a branch's name ("a/b"
// beside a branch "a") nor holding branches ("a" beside branches "a/...").
ProjectResult<void> check_new_branch(const Repository& repo, std::string_view name);

// A new branch at the current branch's tip; `HEAD` stays. The reference is made
// exclusively, so of two creators of one name (threads or running instances) the
// second is told the branch already exists.
ProjectResult<void> create_branch(const Repository& repo, std::string_view name);

// A new branch at `base`'s tip; `HEAD` stays.
ProjectResult<void> create_branch_from(const Repository& repo, std::string_view name, std::string_view base);

// The snapshot bytes of an existing branch's tip; nothing changes.
ProjectResult<std::vector<std::uint8_t>> branch_snapshot(const Repository& repo, std::string_view branch);

// Switches to the branch and returns its tip's snapshot bytes. The tip and the
// snapshot are read before `HEAD` moves, so a failure leaves it where it was.
ProjectResult<std::vector<std::uint8_t>> checkout(Repository& repo, std::string_view branch);

}  // namespace ve_project::version
