/*
 * Forwards to the core path lookup; callers handle an empty result as having no data folder.
 */
#include "ve_project/settings/app_data_dir.hpp"

namespace ve_project {

std::optional<std::filesystem::path> app_data_dir(const ve_core::paths::SystemLookup& system) {
    return ve_core::paths::data_dir(system);
}

}  // namespace ve_project
