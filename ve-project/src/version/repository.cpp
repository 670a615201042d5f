#include "ve_project/version/repository.hpp"

#include <fmt/format.h>

#include "../files/project_files.hpp"
#include "ve_core/durable_file.hpp"
#include "ve_core/unicode.hpp"
#include "ve_core/utf8.hpp"
#include "ve_project/version/branch_name.hpp"

namespace ve_project {
namespace {

Repository at_root(const std::filesystem::path& project_folder, std::string branch) {
    Repository repo;
    repo.root = project_folder / ".kestrova";
    repo.objects = repo.root / "objects";
    repo.refs = repo.root / "refs";
    repo.current_branch = std::move(branch);
    return repo;
}

}  // namespace

std::string branch_from_head_text(std::string_view text) {
    if (!text.starts_with(head_ref_prefix)) return std::string(default_branch);
    text.remove_prefix(head_ref_prefix.size());
    if (!ve_core::utf8::is_valid(text)) return std::string(default_branch);
    std::string_view name = ve_core::unicode::trim(text);
    if (!is_valid_branch_name(name)) return std::string(default_branch);
    return std::string(name);
}

ProjectResult<ObjectHash> parse_reference_text(std::string_view text) {
    if (ve_core::utf8::is_valid(text)) text = ve_core::unicode::trim(text);
    return parse_object_hash(text);
}

ProjectError invalid_branch_name(std::string_view name) {
    return ProjectError::version_control(fmt::format("Invalid branch name '{}'", ve_core::utf8::lossy(name)));
}

ProjectResult<ObjectHash> Repository::read_branch_tip(std::string_view branch) const {
    auto missing = [&] {
        return ve_core::unexpected(
            ProjectError::commit_not_found(fmt::format("No commits on branch '{}'", ve_core::utf8::lossy(branch))));
    };
    if (!is_valid_branch_name(branch)) return missing();
    auto text = files::read_bytes_if_present(refs / "heads" / branch);
    if (!text.has_value()) return ve_core::unexpected(text.error());
    if (!text->has_value()) return missing();
    return parse_reference_text(**text);
}

ProjectResult<void> Repository::write_branch_ref(std::string_view branch, const ObjectHash& tip) const {
    if (!is_valid_branch_name(branch)) return ve_core::unexpected(invalid_branch_name(branch));
    std::filesystem::path target = refs / "heads" / branch;
    std::filesystem::path temporary = target.parent_path() / ("." + target.filename().native() + ".tmp");
    auto written = ve_core::write_file_durably(target, temporary, hash_to_hex(tip));
    if (!written.has_value()) return ve_core::unexpected(files::io_error(written.error()));
    return {};
}

bool Repository::has_reference(std::string_view branch) const {
    return is_valid_branch_name(branch) && files::metadata_readable(refs / "heads" / branch);
}

ProjectResult<void> Repository::write_head(std::string_view branch) const {
    std::string text(head_ref_prefix);
    text += branch;
    auto written = ve_core::write_file_durably(root / "HEAD", root / "HEAD.tmp", text);
    if (!written.has_value()) return ve_core::unexpected(files::io_error(written.error()));
    return {};
}

ProjectResult<Repository> init_repository(const std::filesystem::path& project_folder) {
    Repository repo = at_root(project_folder, std::string(default_branch));
    for (const auto& folder : {repo.objects, repo.refs / "heads", repo.refs / "tags"}) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return ve_core::unexpected(ProjectError::io(ec));
    }
    if (auto head = repo.write_head(default_branch); !head.has_value()) return ve_core::unexpected(head.error());
    return repo;
}

ProjectResult<Repository> read_head(const std::filesystem::path& project_folder) {
    Repository repo = at_root(project_folder, {});
    if (!files::metadata_readable(repo.root)) return ve_core::unexpected(ProjectError::not_found(repo.root));
    auto text = files::read_bytes_if_present(repo.root / "HEAD");
    if (!text.has_value()) return ve_core::unexpected(text.error());
    if (!text->has_value()) {
        return ve_core::unexpected(ProjectError::io(std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    repo.current_branch = branch_from_head_text(**text);
    return repo;
}

}  // namespace ve_project
