#pragma once
// The manifest file of a project folder: "<project name>.kestrova".
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "ve_project/project_error.hpp"
#include "ve_project/storage/project_manifest.hpp"

namespace ve_project {

// The manifest's file name for a project name: letters and digits of any script,
// spaces, "-" and "_" kept, everything else dropped, white space trimmed, cut to
// the whole characters that fit a file name, then ".kestrova". A name that keeps
// nothing gives "Untitled.kestrova".
std::string manifest_file_name(std::string_view project_name);

// `path` is the manifest file itself (extension exactly "kestrova") or the project
// folder, whose first "*.kestrova" entry is read.
ProjectResult<ProjectManifest> read_manifest(const std::filesystem::path& path);

// Writes the manifest durably into `folder` under the name derived from its `name`.
// The folder must exist; a manifest under an older name is left alone.
ProjectResult<void> write_manifest(const ProjectManifest& manifest, const std::filesystem::path& folder);

// Read-modify-write of the manifest in `folder` under the folder's manifest lock,
// so that two writers (threads or running instances) take turns and the later one
// changes what the earlier one wrote. `change` edits the manifest as read and says
// whether to write it. A write puts the file of the manifest's name first and then
// removes every other manifest file of the folder, so one manifest remains. Returns the
// manifest as it now stands.
ProjectResult<ProjectManifest> update_manifest(const std::filesystem::path& folder,
                                               const std::function<bool(ProjectManifest&)>& change);

}  // namespace ve_project
