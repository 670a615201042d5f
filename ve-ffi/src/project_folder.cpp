/*
 * Tells whether a folder already holds a project, and turns a plain folder into one unless that
 * would take in a user folder. make_project_folder goes through its checks in order (existing
 * project, directory, user folder) and only then creates anything. Paths are compared name by
 * name, both as written and with symbolic links resolved. project_entry stands apart: it splits a
 * path into a resolved parent and a last name. Nothing is cached, so each call looks at the file
 * system afresh.
 */
#include "ve_ffi/project_folder.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "ve_core/log.hpp"
#include "ve_core/os_error.hpp"
#include "ve_core/path_component.hpp"
#include "ve_core/paths.hpp"
#include "ve_core/utf8.hpp"
#include "ve_ffi/project_error_conversion.hpp"
#include "ve_project/storage/manifest_file.hpp"
#include "ve_project/storage/project_store.hpp"
#include "ve_project/version/repository.hpp"

namespace ve_ffi {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> resolved(const fs::path& p) {
    // With a null buffer realpath allocates the result itself, so it has to be freed here. It
    // fails when any part of the path is missing.
    char* real = ::realpath(p.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    fs::path out(real);
    std::free(real);
    return out;
}

// The path's names, empty and "." ones dropped.
std::vector<std::string> names_of(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p.relative_path()) {
        if (!part.native().empty() && part.native() != ".") out.push_back(part.native());
    }
    return out;
}

// Whether `inner` is `outer` or lies below it, name by name (".." taken as a name).
bool is_within(const fs::path& inner, const fs::path& outer) {
    const auto in = names_of(inner);
    const auto out = names_of(outer);
    // An outer path with no names, such as "/", passes this test and the loop, so it contains
    // every path.
    if (out.size() > in.size()) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (in[i] != out[i]) return false;
    }
    return true;
}

// The folder made canonical as far as it exists, the rest kept as written.
fs::path canonical_as_far_as_it_goes(const fs::path& p) {
    // Names move from the end of `existing` to the front of `rest` until realpath succeeds. With
    // /a/link pointing to /b and nothing below it, /a/link/new/x gives /b/new/x.
    fs::path existing = p;
    fs::path rest;
    while (!existing.empty() && existing != existing.root_path()) {
        if (auto real = resolved(existing)) return rest.empty() ? *real : *real / rest;
        rest = rest.empty() ? existing.filename() : existing.filename() / rest;
        existing = existing.parent_path();
    }
    return p;
}

FfiError os_failure(int error_number) {
    return FfiError::io(ve_core::os_error_text(std::error_code(error_number, std::generic_category())));
}

}  // namespace

bool is_project_folder(const fs::path& folder) {
    std::error_code ec;
    const fs::path store = folder / ".kestrova";
    // The status is taken without following links, so a symbolic link in the store's place does
    // not count. A missing or unreadable store fails here too.
    if (fs::symlink_status(store, ec).type() != fs::file_type::directory) return false;
    for (const char* part : {"HEAD", "objects", "refs"}) {
        // One of the three is enough, so a partly filled store already counts as a project.
        if (fs::exists(fs::symlink_status(store / part, ec))) return true;
    }
    return false;
}

std::optional<fs::path> user_folder_within(const fs::path& folder) {
    const fs::path real = canonical_as_far_as_it_goes(folder);
    for (const auto& dir : ve_core::paths::user_folders()) {
        // The user folder is the inner path here: /home is caught because /home/u/Documents lies
        // below it, while /home/u/Documents/film is not.
        if (is_within(dir, folder) || is_within(dir, real)) return dir;
        if (auto dir_real = resolved(dir); dir_real && (is_within(*dir_real, folder) || is_within(*dir_real, real))) {
            return dir;
        }
    }
    return std::nullopt;
}

ve_core::expected<ProjectEntry, FfiError> project_entry(std::string_view path) {
    const auto names = names_of(fs::path(path));
    // A path ending in ".." has no last name of its own to give the entry.
    if (names.empty() || names.back() == "..") {
        return ve_core::unexpected(FfiError::io(fmt::format("Not a project folder: {}", path)));
    }
    fs::path parent = "/";
    // Stops before the last name, which is never resolved and so may be missing or a link.
    // "/a/./b/" gives the parent /a and the name b.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) parent /= names[i];
    auto real = resolved(parent);
    // errno still holds realpath's error; any call put between the two could change it.
    if (!real) return ve_core::unexpected(os_failure(errno));
    return ProjectEntry{std::move(*real), names.back()};
}

ve_core::expected<void, FfiError> make_project_folder(const fs::path& folder) {
    // Comes before the user folder check, so a folder that is already a project is accepted
    // wherever it lies.
    if (is_project_folder(folder)) return {};
    struct stat info {};
    // A missing folder stays missing; what is not a folder fails the caller's write.
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
    if (auto user = user_folder_within(folder)) {
        return ve_core::unexpected(FfiError::io(fmt::format("Refusing to make {} a project: it is or holds the user folder {}",
                                                            ve_core::utf8::lossy(folder.native()),
                                                            ve_core::utf8::lossy(user->native()))));
    }
    // With a readable manifest only the repository is added, and the project is not created anew.
    if (ve_project::read_manifest(folder).has_value()) {
        if (auto repo = ve_project::init_repository(folder); !repo.has_value()) {
            return ve_core::unexpected(io_error(repo.error()));
        }
    } else {
        std::string name(ve_core::last_path_component(folder.native()));
        if (name.empty()) name = "Untitled";
        auto store = ve_project::ProjectStore::create(folder, ve_core::utf8::lossy(name));
        if (!store.has_value()) return ve_core::unexpected(io_error(store.error()));
    }
    ve_core::log::logger("ve_ffi").info("made {} a project folder", ve_core::utf8::lossy(folder.native()));
    return {};
}

}  // namespace ve_ffi
