#pragma once
// Bodies of the project operations: the project browser's list, creating,
// renaming and deleting project folders, reading a project file, and the picture
// of a project's card. None of them uses the task runtime.
#include <filesystem>
#include <string>
#include <string_view>

#include "ve_core/expected.hpp"
#include "ve_core/paths.hpp"
#include "ve_ffi/records.hpp"

namespace ve_ffi::project_bodies {

// The library's version text.
Str engine_version();

// A fixed sequence for trying the timeline view without a project.
FfiSequence sample_sequence();

// The recent projects whose folders exist, the one last opened or edited first,
// each with the time of that; empty when the list cannot be read.
Seq<FfiProjectRef> list_projects();

// Puts the project folder first in the recent list, opened now, under its manifest's
// name when it is not listed yet. A list that cannot be written is only logged.
void note_opened(const std::filesystem::path& folder);

// A new project folder in the user's projects folder, first in the recent list.
ve_core::expected<FfiProjectRef, FfiError> create_project(Str name);
// The same with the lookups that say where the projects folder is; without a home
// folder it fails with "HOME not set" and creates nothing anywhere.
ve_core::expected<FfiProjectRef, FfiError> create_project_in(std::string_view name,
                                                             const ve_core::paths::SystemLookup& system,
                                                             const ve_core::paths::FileReader& read_file);

// The folder name a project name gets: letters and digits of any script, spaces,
// "-" and "_" kept, every other character "_", white space trimmed, "Untitled"
// when nothing is left. Long names are cut to leave room for a counter.
std::string project_folder_name(std::string_view name);

// Renames the project (its manifest), not its folder.
ve_core::expected<void, FfiError> rename_project(Str path, Str new_name);

// Removes a project folder, or a link standing at `path`, and forgets it.
ve_core::expected<void, FfiError> delete_project(Str path);

// The active sequence of a project stored as one JSON file, flattened.
ve_core::expected<FfiSequence, FfiError> load_project(Str path);

// The first video or image file of the project's media pool, read from its
// working file without opening a session; absent when there is none.
Opt<Str> project_preview_media(Str project_path);

}  // namespace ve_ffi::project_bodies
