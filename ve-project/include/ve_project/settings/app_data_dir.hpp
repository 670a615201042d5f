#pragma once
// The folder holding `settings.json` and `recent_projects.json`.
#include <filesystem>
#include <optional>

#include "ve_core/paths.hpp"

namespace ve_project {

// The application data folder of ve_core::paths; none when the user has no
// home folder. Creates nothing.
std::optional<std::filesystem::path> app_data_dir(
    const ve_core::paths::SystemLookup& system = ve_core::paths::SystemLookup::process());

}  // namespace ve_project
