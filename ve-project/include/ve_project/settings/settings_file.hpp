#pragma once
// `settings.json` of the application-data folder. Tokens never reach the file:
// loading moves tokens of an older file into the token store and fills `auth`
// from the store; saving leaves them out.
#include "ve_project/project_error.hpp"
#include "ve_project/settings/user_settings.hpp"

namespace ve_project {

// The defaults when the file does not exist (nothing is written then).
ProjectResult<UserSettings> load_settings();

// Creates the folder when missing, then replaces the file durably through
// "settings.tmp". A non-finite required number fails with Serialization and writes
// nothing.
ProjectResult<void> save_settings(const UserSettings& settings);

}  // namespace ve_project
