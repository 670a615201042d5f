#pragma once
// What makes a folder a project, for the operations that remove folders or turn
// them into projects: a project holds this program's own store, and the user's
// own folders are never either.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ve_core/expected.hpp"
#include "ve_ffi/records.hpp"

namespace ve_ffi {

// A folder holding this program's store: a `.kestrova` folder (not a link) with
// its `HEAD`, `objects` or `refs`. A manifest-named file or a working file alone
// makes no project: either is easily put in any folder.
bool is_project_folder(const std::filesystem::path& folder);

// The user folder (see ve_core::paths::user_folders) that `folder` is or holds,
// compared both as written and with links resolved; none when there is none.
std::optional<std::filesystem::path> user_folder_within(const std::filesystem::path& folder);

// The entry a project path names, found without following a link at its end:
// "." and empty components dropped, the folder it lies in made canonical (links
// and ".." there resolved), the last name kept as written.
struct ProjectEntry {
    std::filesystem::path parent;
    std::string name;
    std::filesystem::path path() const { return parent / name; }
};
// Fails with the system's text when the folder it lies in does not exist, and
// with "Not a project folder: {path}" for a path naming no entry ("/", a last
// component "..").
ve_core::expected<ProjectEntry, FfiError> project_entry(std::string_view path);

// Makes an existing folder that is not a project into one, as create_project
// makes its new folder one: the store's folders, `HEAD` on main, and a manifest
// named after the folder when it has none. A user folder is refused ("Refusing to
// make {path} a project: it is or holds the user folder {folder}"); a missing
// folder is left missing (the caller's write then fails as for a deleted project).
ve_core::expected<void, FfiError> make_project_folder(const std::filesystem::path& folder);

}  // namespace ve_ffi
