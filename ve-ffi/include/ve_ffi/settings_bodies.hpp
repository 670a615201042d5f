#pragma once
// Bodies of the settings operations: the settings window's flat record over the
// stored user settings, which hold more than the window shows.
#include "ve_core/expected.hpp"
#include "ve_ffi/records.hpp"
#include "ve_project/settings/user_settings.hpp"

namespace ve_ffi::settings_bodies {

// Never fails: settings that cannot be loaded read as the defaults.
FfiSettings settings_get();

// Loads, overwrites the window's fields and saves. A file that exists but cannot be
// loaded is left untouched and reported, never replaced by defaults.
ve_core::expected<void, FfiError> settings_set(FfiSettings v);

// The conversions, one field table each way.
FfiSettings to_ffi(const ve_project::UserSettings& s);
void apply_ffi(ve_project::UserSettings& s, const FfiSettings& v);

}  // namespace ve_ffi::settings_bodies
