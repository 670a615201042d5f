/*
 * Manages a repository's folder layout, its HEAD file and the branch references under refs/heads.
 * The Repository methods that take a branch reference pass the name through confined_reference,
 * which refuses invalid names and links that lead outside. References hold a commit hash as hex
 * text, and HEAD holds a prefix followed by a branch name. init_repository sets up the folders and
 * HEAD, while read_head rebuilds a Repository from what is on disk. Changes to references do not
 * take the branch lock themselves; callers get it from lock_branch.
 */
#include "ve_project/version/repository.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "../files/project_files.hpp"
#include "ve_core/fs/confined_root.hpp"
#include "ve_core/unicode.hpp"
#include "ve_core/utf8.hpp"
#include "ve_project/version/branch_name.hpp"

namespace ve_project {
namespace {

// Only puts paths together and touches no file, so it serves both a new repository and one about
// to be read.
Repository at_root(const std::filesystem::path& project_folder, std::string branch) {
    Repository repo;
    repo.root = project_folder / ".kestrova";
    repo.objects = repo.root / "objects";
    repo.refs = repo.root / "refs";
    repo.current_branch = std::move(branch);
    return repo;
}

}  // namespace

// Has no error result: a missing prefix, invalid UTF-8 or an invalid name all give the default
// branch. The prefix followed by "dev" and a newline gives "dev".
std::string branch_from_head_text(std::string_view text) {
    if (!text.starts_with(head_ref_prefix)) return std::string(default_branch);
    text.remove_prefix(head_ref_prefix.size());
    if (!ve_core::utf8::is_valid(text)) return std::string(default_branch);
    std::string_view name = ve_core::unicode::trim(text);
    if (!is_valid_branch_name(name)) return std::string(default_branch);
    return std::string(name);
}

ProjectResult<ObjectHash> parse_reference_text(std::string_view text) {
    // Trimming is done only on valid UTF-8. Other text goes on unchanged and is rejected by
    // parse_object_hash, because it holds bytes that are not hex digits.
    if (ve_core::utf8::is_valid(text)) text = ve_core::unicode::trim(text);
    return parse_object_hash(text);
}

namespace {

// Where a branch's reference file is, its folders resolved inside `.kestrova`: a
// linked folder (or a linked reference) that leads out of the repository refuses the
// branch with "Invalid branch name". A folder that does not exist yet is kept as
// named (a write then fails for it, a read finds no reference).
ProjectResult<std::filesystem::path> confined_reference(const Repository& repo, std::string_view branch) {
    if (!is_valid_branch_name(branch)) return ve_core::unexpected(invalid_branch_name(branch));
    const std::filesystem::path relative = std::filesystem::path("refs") / "heads" / branch;
    const std::filesystem::path named = repo.root / relative;
    auto root = ve_core::fs::ConfinedRoot::open(repo.root);
    // Without an opened root nothing can be resolved, so the plain path goes back and the caller's
    // own file access decides the outcome.
    if (!root) return named;
    const auto folder = relative.parent_path();
    std::filesystem::path resolved_folder;
    // Only the folder part is resolved here. For branch "a/b" that is refs/heads/a, and "b" is
    // appended afterwards.
    if (auto inside = root->resolve(folder)) {
        resolved_folder = std::move(*inside);
    } else if (files::metadata_readable(repo.root / folder) || files::link_present(repo.root / folder)) {
        return ve_core::unexpected(invalid_branch_name(branch));
    } else {
        return named;
    }
    std::filesystem::path file = resolved_folder / relative.filename();
    // A link at the last step is read through, so it must stay inside too.
    if (files::link_present(file) && !root->resolve(relative)) return ve_core::unexpected(invalid_branch_name(branch));
    return file;
}

}  // namespace

ProjectError invalid_branch_name(std::string_view name) {
    return ProjectError::version_control(fmt::format("Invalid branch name '{}'", ve_core::utf8::lossy(name)));
}

ProjectResult<ObjectHash> Repository::read_branch_tip(std::string_view branch) const {
    auto missing = [&] {
        return ve_core::unexpected(
            ProjectError::commit_not_found(fmt::format("No commits on branch '{}'", ve_core::utf8::lossy(branch))));
    };
    // Reading answers an invalid name with "No commits on branch", whereas the writing methods
    // report "Invalid branch name" through confined_reference.
    if (!is_valid_branch_name(branch)) return missing();
    auto file = confined_reference(*this, branch);
    if (!file.has_value()) return ve_core::unexpected(file.error());
    auto text = files::read_bytes_if_present(*file);
    if (!text.has_value()) return ve_core::unexpected(text.error());
    if (!text->has_value()) return missing();
    return parse_reference_text(**text);
}

ProjectResult<void> Repository::write_branch_ref(std::string_view branch, const ObjectHash& tip) const {
    // The returned path serves only as a check. The write itself uses the file name relative to
    // the folder that store_folder opens.
    auto file = confined_reference(*this, branch);
    if (!file.has_value()) return ve_core::unexpected(file.error());
    const auto named = reference_path(branch);
    auto folder = files::store_folder(named.parent_path(), false);
    if (!folder.has_value()) return ve_core::unexpected(folder.error());
    // Older versions wrote through ".<branch>.tmp" and "HEAD.tmp".
    ve_core::remove_stale_leftover_at(*folder, "." + named.filename().native() + ".tmp");
    auto written = ve_core::write_file_durably_at(*folder, named.filename().native(), hash_to_hex(tip));
    if (!written.has_value()) return ve_core::unexpected(files::io_error(written.error()));
    return {};
}

ProjectResult<void> Repository::create_branch_ref(std::string_view branch, const ObjectHash& tip) const {
    auto file = confined_reference(*this, branch);
    if (!file.has_value()) return ve_core::unexpected(file.error());
    const auto named = reference_path(branch);
    // Unlike write_branch_ref, this passes true to store_folder, because a new branch such as
    // "a/b" may need the folder "a" made first.
    auto folder = files::store_folder(named.parent_path(), true);
    if (!folder.has_value()) return ve_core::unexpected(folder.error());
    // An empty folder left where branches "<name>/..." were deleted by hand goes.
    (void)::unlinkat(folder->fd(), named.filename().c_str(), AT_REMOVEDIR);
    // Refusing an existing target makes the write itself decide whether the branch is new, so no
    // separate existence check can go out of date in between.
    auto written = ve_core::write_file_durably_at(*folder, named.filename().native(), hash_to_hex(tip), 0644,
                                                  ve_core::ExistingTarget::Refuse);
    if (written.has_value()) return {};
    if (written.error().code == std::errc::file_exists) {
        return ve_core::unexpected(ProjectError::version_control(
            fmt::format("Branch '{}' already exists", ve_core::utf8::lossy(branch))));
    }
    return ve_core::unexpected(files::io_error(written.error()));
}

ProjectResult<void> Repository::remove_created_branch_ref(std::string_view branch) const {
    auto file = confined_reference(*this, branch);
    if (!file.has_value()) return ve_core::unexpected(file.error());
    const auto named = reference_path(branch);
    auto folder = files::store_folder(named.parent_path(), false);
    if (!folder.has_value()) return ve_core::unexpected(folder.error());
    // A reference that is already gone counts as removed, so undoing a creation twice is no error.
    if (::unlinkat(folder->fd(), named.filename().c_str(), 0) != 0 && errno != ENOENT) {
        return ve_core::unexpected(ProjectError::io_at(named, std::error_code(errno, std::generic_category())));
    }
    return {};
}

// A caller that reads a tip and then writes a new one needs to hold this lock across both steps,
// as neither method takes it.
ProjectResult<ve_core::FileLock> Repository::lock_branch(std::string_view branch) const {
    auto file = confined_reference(*this, branch);
    if (!file.has_value()) return ve_core::unexpected(file.error());
    return files::lock_in_store(reference_path(branch));
}

bool Repository::has_reference(std::string_view branch) const {
    auto file = confined_reference(*this, branch);
    // A folder of longer names ("a" holding "a/b") is no reference.
    return file.has_value() && files::metadata_readable(*file) && !std::filesystem::is_directory(*file);
}

// The name is not validated here. An invalid one would be written as given and read back by
// branch_from_head_text as the default branch.
ProjectResult<void> Repository::write_head(std::string_view branch) const {
    std::string text(head_ref_prefix);
    text += branch;
    auto folder = files::store_folder(root, false);
    if (!folder.has_value()) return ve_core::unexpected(folder.error());
    // Taken before the leftover is removed and held until the function returns, so two writers
    // that both use this lock do not overlap.
    auto lock = ve_core::FileLock::acquire_at(*folder, "HEAD");
    if (!lock.has_value()) return ve_core::unexpected(ProjectError::io(lock.error()));
    ve_core::remove_stale_leftover_at(*folder, "HEAD.tmp");
    auto written = ve_core::write_file_durably_at(*folder, "HEAD", text);
    if (!written.has_value()) return ve_core::unexpected(files::io_error(written.error()));
    return {};
}

// Creates folders and HEAD but no commit, so the default branch has no reference afterwards.
// Running it on an existing repository points HEAD back to the default branch.
ProjectResult<Repository> init_repository(const std::filesystem::path& project_folder) {
    Repository repo = at_root(project_folder, std::string(default_branch));
    for (const auto& folder : {repo.objects, repo.refs / "heads", repo.refs / "tags"}) {
        if (auto made = files::store_folder(folder, true); !made.has_value()) return ve_core::unexpected(made.error());
    }
    // HEAD is written last, so a failure while making the folders returns before HEAD is touched.
    if (auto head = repo.write_head(default_branch); !head.has_value()) return ve_core::unexpected(head.error());
    return repo;
}

ProjectResult<Repository> read_head(const std::filesystem::path& project_folder) {
    Repository repo = at_root(project_folder, {});
    // A missing repository folder reports not_found, while a folder without HEAD reports an I/O
    // error that names the HEAD path.
    if (!files::metadata_readable(repo.root)) return ve_core::unexpected(ProjectError::not_found(repo.root));
    const auto head = repo.root / "HEAD";
    auto text = files::read_bytes_if_present(head);
    if (!text.has_value()) return ve_core::unexpected(text.error().naming(head));
    if (!text->has_value()) {
        return ve_core::unexpected(ProjectError::io_at(head, std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    repo.current_branch = branch_from_head_text(**text);
    return repo;
}

}  // namespace ve_project
